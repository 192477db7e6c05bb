// The main area of the board: the sticky header over it (a banner while a
// linked project is shown, and the label filters), the content pane that
// holds the decision page, and the cross-project blockers of the plan strip
// turned into issue views, with a placeholder for one a linked store lacks.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/render/list_filters.hpp"
#include "ui/app/dashboard_state.hpp"
#include "ui/roadmap/roadmap_model.hpp"
#include "ui/view/element.hpp"

namespace ui::app {

// A linked project fetched into this workspace's .kavel/cache from its git
// remote (rather than opened from a checkout of its own).
[[nodiscard]] bool linked_project_synced(const LinkedProjectView& view);

[[nodiscard]] view::Node render_content_header(const FilterSignals& filters, const std::vector<std::string>& prefixes,
                                               const std::vector<std::pair<std::string, std::size_t>>& tallies,
                                               std::size_t filtered_count, const DashboardSignals& s);
[[nodiscard]] view::Node content_pane(bool board_visible, const DashboardSignals& s);

// The plan strip row as the blocker conversion reads it.
struct PlanStripRow {
  std::string project_key;
  std::string project_label;
  std::string issue_id;
  std::string title;
  bool blocker = false;
  model::records::IssueStatus status = model::records::IssueStatus::Active;
};

// The issue view of the home views. A blocker fills it as far as the
// plan strip row and the linked issue go; this project's issues also carry
// the owner's name, the ownership sentence and the landing.
struct HomeIssueView {
  std::string id;
  std::string title;
  std::string status_label;  // "ACTIVE"
  std::string status_key;    // "active"
  std::string date;          // recorded_at up to its "T"
  std::optional<std::string> project_label;
  std::optional<std::string> project_key;  // a linked project's key
  std::string description;
  std::string resolution;
  std::vector<std::string> labels;
  std::vector<std::string> files;
  std::vector<std::string> links;
  std::vector<std::string> depends_on;
  std::vector<std::string> decision_refs;
  std::optional<std::string> owner_id;
  std::optional<std::string> owner_name;  // the owner's registered name
  std::string ownership;                  // "Available", "You are working on this", ...
  std::optional<std::string> land_commit;
  std::optional<std::string> land_tree;
  std::optional<std::string> superseded_by;  // a retired issue's successor
  friend bool operator==(const HomeIssueView&, const HomeIssueView&) = default;
};

// This project's issues as the home views show them, oldest recorded first
// (by the recorded_at text; issues without one last, each group in list
// order), the ownership as `current_person` sees it. The Home issue index
// is built from this list, in this order.
[[nodiscard]] std::vector<HomeIssueView> build_sorted_issue_views(
    const std::vector<model::render::IssueRow>& rows, const std::vector<model::records::PersonRecord>& people,
    const std::optional<std::string>& current_person);

// The Home issue index over the dashboard's issues, in the order of
// build_sorted_issue_views.
[[nodiscard]] ui::roadmap::HomeIssueIndex home_issue_index(const Dashboard& d);

inline constexpr const char* kMissingBlockerText =
    "This blocking issue is referenced by a local dependency but isn't present in the linked project's store.";

[[nodiscard]] std::vector<HomeIssueView> collect_linked_blocker_views(const std::vector<PlanStripRow>& rows,
                                                                      const std::vector<LinkedProjectView>& linked);
// The blockers of the plan the window treats as active, as the plan strip
// finds them: issues of linked projects its entries depend on, a missing
// one as a placeholder.
[[nodiscard]] std::vector<HomeIssueView> active_plan_blocker_views(
    const model::workspace::WorkspacePlan& plan, const std::vector<model::records::WorkspaceIssue>& issues,
    const std::vector<LinkedProjectView>& linked, const std::filesystem::path& root);

}  // namespace ui::app
