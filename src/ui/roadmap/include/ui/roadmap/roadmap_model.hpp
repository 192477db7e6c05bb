// What the Home roadmap is drawn from: the named plans as progress rows,
// split into live plans (not archived, not complete) and completed plans
// (newest completion first), the project's version and its people; the
// Home issue index the rows resolve their ids through; and the filter over
// the plans' issues with its facet options. Pure functions, UI thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/workspace/workspace.hpp"

namespace ui::roadmap {

struct RoadmapPlanItem {
  std::string plan_id;
  std::string name;
  // The ids of the plan's local entries, in entry order.
  std::vector<std::string> issue_ids;
  std::uint64_t done = 0;
  std::uint64_t declined = 0;
  // Every entry, local or not.
  std::uint64_t total = 0;
  friend bool operator==(const RoadmapPlanItem&, const RoadmapPlanItem&) = default;
};

struct RoadmapModel {
  std::vector<RoadmapPlanItem> live_plans;
  std::vector<RoadmapPlanItem> completed_plans;
  std::string current_version;
  std::string version_source;
  std::vector<model::records::PersonRecord> people;
  friend bool operator==(const RoadmapModel&, const RoadmapModel&) = default;
};

// The issues are `workspace.issues`; nothing is written and nothing fails:
// an unreadable version source leaves current_version empty.
[[nodiscard]] RoadmapModel build_roadmap_model(const model::workspace::Workspace& workspace,
                                               const model::records::NamedPlansStore& plans);
// The dashboard's memo: the store's version and people read at `root`, the
// issues and plans the window holds; the empty model when the store cannot
// be read.
[[nodiscard]] RoadmapModel roadmap_for_window(const std::filesystem::path& root,
                                              const std::vector<model::records::WorkspaceIssue>& issues,
                                              const model::records::NamedPlansStore& plans);

// ---- the Home issue index -------------------------------------------------------

struct HomeIssueEntry {
  std::string issue_id;
  std::string title;
  std::string id_prefix;  // before the first "-", upper-cased
  std::vector<std::string> labels;
  std::string status;  // "active", "backlog", "done", "declined"
  std::optional<std::string> superseded_by;
  friend bool operator==(const HomeIssueEntry&, const HomeIssueEntry&) = default;
};

// Shared and immutable: two indexes are the same index when they share the
// list object.
struct HomeIssueIndex {
  std::shared_ptr<const std::vector<HomeIssueEntry>> list;
  std::shared_ptr<const std::map<std::string, std::size_t, std::less<>>> positions;
  friend bool operator==(const HomeIssueIndex& a, const HomeIssueIndex& b) { return a.list == b.list; }
};
// The entries in the order given (each entry's id_prefix filled in from its
// id); a later entry of an id is the one found.
[[nodiscard]] HomeIssueIndex build_home_issue_index(std::vector<HomeIssueEntry> entries);
[[nodiscard]] HomeIssueIndex build_home_issue_index(const std::vector<model::records::WorkspaceIssue>& issues);
[[nodiscard]] const HomeIssueEntry* home_issue_lookup(const HomeIssueIndex& index, std::string_view issue_id);

// ---- the filter -------------------------------------------------------------------

struct RoadmapFilter {
  std::string search;  // as typed
  std::string status;  // empty: all; active, backlog, done, declined
  std::string tier;    // empty: all; urgent, important, mid, later, shelved, none
  std::optional<std::string> id_prefix;
  std::optional<std::string> label;
  friend bool operator==(const RoadmapFilter&, const RoadmapFilter&) = default;
};

struct FacetCount {
  std::string value;
  std::uint64_t count = 0;
  friend bool operator==(const FacetCount&, const FacetCount&) = default;
};

[[nodiscard]] bool is_tier_label(std::string_view label);
// The search trimmed and lower-cased.
[[nodiscard]] std::string filter_query(const RoadmapFilter& filter);
[[nodiscard]] bool filtering(const RoadmapFilter& filter);
// Facets set: status, tier, id prefix, label (the search does not count).
[[nodiscard]] unsigned active_facet_count(const RoadmapFilter& filter);
// "search|status|tier|id_prefix|label"; the default filter gives "||||".
[[nodiscard]] std::string filter_signature(const RoadmapFilter& filter);
// The plans that keep a matching issue (narrowed to those issues; the
// counts stay whole), or whose name matches the search while no facet is
// set. Without a filter, every item unchanged.
[[nodiscard]] std::vector<RoadmapPlanItem> filter_plan_items(const std::vector<RoadmapPlanItem>& items,
                                                             const RoadmapFilter& filter,
                                                             const HomeIssueIndex& index);

struct FacetOptions {
  std::vector<FacetCount> id_prefixes;
  std::vector<FacetCount> labels;  // tier labels left out
};
// Over every issue any plan lists (unfiltered), each counted once; by
// count, largest first, then value.
[[nodiscard]] FacetOptions facet_options(const RoadmapModel& model, const HomeIssueIndex& index);

// ---- one plan's header ----------------------------------------------------------

// done / total rounded (0 for an empty plan), and declined * 100 / max(total, 1) truncated.
[[nodiscard]] unsigned done_percent(const RoadmapPlanItem& plan);
[[nodiscard]] unsigned retired_percent(const RoadmapPlanItem& plan);
// "3/4 done", "3/4 done · 1 retired", completed: "3 done · 1 retired".
[[nodiscard]] std::string plan_count_text(const RoadmapPlanItem& plan, bool completed);
// How a row shows an issue's status: its label and glyph.
struct IssueStatusLook {
  std::string label;
  std::string glyph;
  bool retired = false;
};
[[nodiscard]] IssueStatusLook issue_status_look(const HomeIssueEntry& entry);
inline constexpr std::size_t kCollapsedIssueRows = 8;

}  // namespace ui::roadmap
