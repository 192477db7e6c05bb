// What the dashboard derives from its signals at each render, as pure
// functions: the issue rows and the filter pipeline over them, the project
// the content shows, the plan the window treats as active and its current
// entry, the neighbours and references the issue modal shows, and the
// figures the Home layout is handed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/time.hpp"
#include "model/records/hero_signals.hpp"
#include "model/render/list_filters.hpp"
#include "model/workspace/workspace.hpp"
#include "ui/app/dashboard_state.hpp"
#include "ui/plans/plan_rows.hpp"
#include "ui/plans/plan_strip.hpp"

namespace ui::app {

using IssueRow = model::render::IssueRow;

// One row per issue, in list order (badge and search text built once here).
[[nodiscard]] std::vector<IssueRow> build_issue_rows(const std::vector<model::records::WorkspaceIssue>& issues,
                                                     bool document_badges);

// ---- filters ----

struct FilterValues {
  std::string search_query;
  std::vector<std::string> label_filter;
  std::vector<std::string> category_filter;
  std::optional<model::records::IssueStatus> status_filter;
};
[[nodiscard]] FilterValues read_filters(const FilterSignals& filters);

// The id prefix, upper-cased, matches an entry of the list (ASCII case
// ignored); an empty list lets every row pass.
[[nodiscard]] bool issue_in_category_filter(const std::vector<std::string>& categories, const IssueRow& row);
// Query (trimmed, lower-cased), every chosen label, the status.
[[nodiscard]] bool row_passes_text_label_status(const IssueRow& row, std::string_view lowered_query,
                                                const FilterValues& filters);
// The rows that pass the category step and then the text, label and status
// step, as indexes into `rows`, in order.
[[nodiscard]] std::vector<std::size_t> visible_rows(const std::vector<IssueRow>& rows, const FilterValues& filters);
// The second pass for the plan strip: the text, label and status step alone.
[[nodiscard]] std::vector<std::size_t> plan_strip_rows(const std::vector<IssueRow>& rows, const FilterValues& filters);
// A search text of spaces counts: it was typed.
[[nodiscard]] bool filter_active(const FilterValues& filters);
[[nodiscard]] std::string_view search_placeholder(bool active);

// ---- content project ----

// "local" in any ASCII case names this project.
[[nodiscard]] bool is_local_project_key(std::string_view key);
struct ContentProject {
  std::string key;
  std::filesystem::path path;
  friend bool operator==(const ContentProject&, const ContentProject&) = default;
};
[[nodiscard]] ContentProject content_project(const std::optional<LinkedProjectView>& linked_view,
                                             const std::filesystem::path& root);

// ---- plans ----

// One state engine for every plan view: the plan strip's rows, the Home
// plan rail, the hero and the issue pane read their states through it.
using plans::PlanRowState;

struct ActivePlan {
  std::string name;
  std::vector<model::records::PlanEntryStore> entries;
  std::optional<std::string> id;  // none: the root sequence
  bool by_recency = false;
};
// The plan the plan strip shows (`plans::shown_plan`): the named plan the
// plan state makes active; else the root sequence ("Default") unless all
// its entries are done local issues (or it is empty), when the named plan
// holding the most recently finished local issue is shown (by_recency).
[[nodiscard]] ActivePlan active_plan_view(const model::workspace::WorkspacePlan& plan,
                                          const std::vector<model::records::WorkspaceIssue>& issues);
// The state of `issue` among the issues of its project (`project_key`):
// Landed for done and declined, Blocked while a dependency is not done,
// Ready once a resolution is written, else Open (`plans::plan_row_state`).
// A dependency keyed "local" names an issue of this workspace (`local_issues`),
// also from an issue of a linked project.
[[nodiscard]] PlanRowState plan_row_state(const model::records::WorkspaceIssue& issue,
                                          const std::vector<model::records::WorkspaceIssue>& project_issues,
                                          std::string_view project_key,
                                          const std::vector<model::records::WorkspaceIssue>& local_issues);
// An issue of this workspace.
[[nodiscard]] PlanRowState plan_row_state(const model::records::WorkspaceIssue& issue,
                                          const std::vector<model::records::WorkspaceIssue>& local_issues);

// The linked projects whose stores are loaded here, as the plan views take
// them.
[[nodiscard]] std::vector<plans::LinkedPlanSource> linked_plan_sources(const std::vector<LinkedProjectView>& linked);

// A plan entry with its issue (none when not found) and the issue list of
// its project (none when no linked project has its key); project_loaded is
// false for a linked project that is unknown or whose store is not here.
struct ResolvedPlanRow {
  const model::records::PlanEntryStore* entry = nullptr;
  const model::records::WorkspaceIssue* issue = nullptr;
  const std::vector<model::records::WorkspaceIssue>* project = nullptr;
  bool project_loaded = true;
};
// In dependency order: an entry after the entries its issue depends on.
[[nodiscard]] std::vector<ResolvedPlanRow> resolve_plan_rows(const std::vector<model::records::PlanEntryStore>& entries,
                                                             const std::vector<model::records::WorkspaceIssue>& issues,
                                                             const std::vector<LinkedProjectView>& linked);

struct PlanEntryPick {
  std::string project_key;
  std::string issue_id;
  std::string title;
  model::records::IssueStatus status = model::records::IssueStatus::Backlog;
  PlanRowState state = PlanRowState::Missing;
  friend bool operator==(const PlanEntryPick&, const PlanEntryPick&) = default;
};
// The first entry, in dependency order, whose issue is found and not landed.
[[nodiscard]] std::optional<PlanEntryPick> plan_rows_for_dashboard(
    const std::vector<model::records::PlanEntryStore>& entries,
    const std::vector<model::records::WorkspaceIssue>& issues, const std::vector<LinkedProjectView>& linked);

// ---- issue modal ----

// For every row, the issues it links to get the row's id, in row order.
[[nodiscard]] std::map<std::string, std::vector<std::string>> build_reverse_reference_index(
    const std::vector<IssueRow>& rows);
[[nodiscard]] std::optional<std::string> neighbour_row_id(const std::vector<const IssueRow*>& rows,
                                                          std::string_view issue_id, int offset);
struct IssueModalView {
  IssueRow row;
  std::vector<std::string> mentioned_by;
  std::optional<std::string> previous_id;
  std::optional<std::string> next_id;
};
[[nodiscard]] std::optional<IssueModalView> issue_modal_view(
    std::string_view selected_id, const std::vector<IssueRow>& all_rows, const std::vector<const IssueRow*>& visible,
    const std::map<std::string, std::vector<std::string>>& references);
[[nodiscard]] std::optional<model::records::WorkspaceIssue> find_issue_cloned(
    const std::vector<model::records::WorkspaceIssue>& issues, std::string_view issue_id);

// ---- Home figures ----

struct CurrentTask {
  std::string issue_id;
  PlanRowState state = PlanRowState::Open;
  friend bool operator==(const CurrentTask&, const CurrentTask&) = default;
};
struct HomeFigures {
  unsigned done_share = 0;  // percent, rounded down
  std::size_t active_count = 0;
  std::optional<CurrentTask> current_task;
  std::optional<std::string> current_issue_id;
  // calm, active, checking, syncing, waiting, ready, attention.
  std::uint8_t shell_activity_state = 0;
  friend bool operator==(const HomeFigures&, const HomeFigures&) = default;
};
[[nodiscard]] HomeFigures home_figures(const std::vector<model::records::WorkspaceIssue>& issues,
                                       const std::optional<PlanEntryPick>& current_plan_item,
                                       std::optional<model::records::HomeHeroActivitySignalKind> hero_kind);
[[nodiscard]] std::uint8_t shell_activity_state(std::optional<model::records::HomeHeroActivitySignalKind> hero_kind,
                                                const std::optional<CurrentTask>& current_task);
// "calm", "active", "checking", "syncing", "waiting", "ready", "attention".
[[nodiscard]] std::string_view shell_activity_word(std::uint8_t state);

// ---- hero activity ----

// The kind of the live hero activity signal (expires strictly after `now`):
// the greatest recorded_at, then operation_id, the later one in the list on
// a tie; none when no signal is live.
[[nodiscard]] std::optional<model::records::HomeHeroActivitySignalKind> current_hero_activity_kind(
    const std::vector<model::records::HomeHeroActivitySignalRecord>& records, const core::Timestamp& now);

// ---- long lists ----

// A long list shows a window of its rows, between two spacers that keep the
// scroll height of the whole list; the page reports where it is scrolled.
inline constexpr std::size_t kListWindowRows = 120;
inline constexpr std::size_t kListWindowStep = 20;
inline constexpr unsigned kIssueRowPx = 34;
// The first row to show for a list of `rows` scrolled to `scroll_top` of
// `scroll_height`: a step above the first visible row, on a step boundary
// (so small scrolls re-render nothing).
[[nodiscard]] std::size_t list_window_start(double scroll_top, double scroll_height, std::size_t rows);

// ---- layout ----

// The board layout only when KAVEL_LEGACY is exactly "1"; read at each call.
[[nodiscard]] bool legacy_layout_chosen();
// "--ui-scale:{}" with the scale in its shortest form ("1", "1.25").
[[nodiscard]] std::string ui_scale_style(float scale);

}  // namespace ui::app
