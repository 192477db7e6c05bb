// The plan strip: which plan it shows, the rows it draws from that plan's
// entries, one card per row with its Earlier / Later / Remove menu, the
// "ALL PLANS" menu (use and drop a plan, with a confirmation before a plan
// with entries goes), "New plan…" and, while the window's issue list is
// narrowed, "Populate Plan". Called inside a
// ViewHost render; the menus and modals are keyed instances of the host.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/workspace/workspace.hpp"
#include "ui/plans/plan_actions.hpp"
#include "ui/plans/plan_rows.hpp"
#include "ui/view/element.hpp"

namespace ui::plans {

struct ShownPlan {
  std::optional<std::string> plan_id;  // none: the root plan
  std::string name;
  std::vector<model::records::PlanEntryStore> entries;
  friend bool operator==(const ShownPlan&, const ShownPlan&) = default;
};
// The active named plan (archived or not); else the root plan ("Default")
// while it holds an entry that is not a landed local issue; else the named
// plan holding the most recently finished local issue; else the root plan.
[[nodiscard]] ShownPlan shown_plan(const model::workspace::WorkspacePlan& plan,
                                   const std::vector<model::records::WorkspaceIssue>& issues);

// For each local issue id: done, declined or superseded.
using IssueFinishedMap = std::unordered_map<std::string, bool>;
[[nodiscard]] IssueFinishedMap issue_finished_map(const std::vector<model::records::WorkspaceIssue>& issues);
// Every entry (there is one at least) is a local issue that is finished.
[[nodiscard]] bool plan_is_complete(const std::vector<model::records::PlanEntryStore>& entries,
                                    const IssueFinishedMap& finished);

// Cards per page for a window `width` logical pixels wide (5 when unknown).
[[nodiscard]] std::size_t plan_columns(double width);
// At least one page, also for an empty plan.
[[nodiscard]] std::size_t plan_page_count(std::size_t rows, std::size_t columns);
// The page holding the first row that is not landed (0 when all are).
[[nodiscard]] std::size_t initial_plan_page(const std::vector<PlanStripRow>& rows, std::size_t columns);

// "01", "09", "123"; "—" for a row outside the plan.
[[nodiscard]] std::string plan_card_number(const std::optional<std::size_t>& index);
// "03 / 12": the rows whose issue is done over all rows, two digits at least.
[[nodiscard]] std::string plan_progress_text(const std::vector<PlanStripRow>& rows);

// One line of the "Add To Plan" picker: an issue of this project not done.
struct PlanPickerCandidate {
  std::string project_key;  // "local"
  std::string project_label;  // "Local"
  std::string issue_id;
  std::string title;
  friend bool operator==(const PlanPickerCandidate&, const PlanPickerCandidate&) = default;
};
[[nodiscard]] std::vector<PlanPickerCandidate> plan_picker_candidates(
    const std::vector<model::records::WorkspaceIssue>& issues);
// The query (untrimmed, ASCII letters lower-cased) is found in one of the
// candidate's four texts; an empty query matches all.
[[nodiscard]] bool picker_candidate_matches(const PlanPickerCandidate& candidate, std::string_view lowered_query);
// The first 40 candidates that match, in order.
[[nodiscard]] std::vector<PlanPickerCandidate> filter_picker_candidates(
    const std::vector<PlanPickerCandidate>& candidates, std::string_view query);

struct PlanStripProps {
  std::filesystem::path root;
  model::workspace::WorkspacePlan plan;
  std::vector<model::records::WorkspaceIssue> issues;
  // The linked projects whose issues are loaded (their blockers join the lane).
  std::vector<LinkedPlanSource> linked;
  // The window's client width in logical pixels (0: not known yet).
  double width = 0;
  // The issues "Populate Plan" puts at the head (not done), in order.
  std::vector<PlanEntry> populate_entries;
  // The window's issue list is narrowed (search, id prefix or status):
  // "Populate Plan" is offered.
  bool show_populate = false;
  // Reads the plan from the store again into the window.
  std::function<void()> reload;
  // One line about a failed action (an error when true).
  std::function<void(const std::string&, bool)> report;
  std::function<void(const std::string& project_key, const std::string& issue_id)> on_open_item;
};

[[nodiscard]] view::Node plan_strip(const PlanStripProps& props, const std::string& key = "plan-strip");

}  // namespace ui::plans
