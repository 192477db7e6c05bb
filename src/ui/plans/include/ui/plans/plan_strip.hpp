// The plan strip: which plan it shows, the rows it draws from that plan's
// entries, one card per row with its Earlier / Later / Remove menu, the
// "ALL PLANS" menu (use and drop a plan, with a confirmation before a plan
// with entries goes), "New plan…" and "Populate Plan". Called inside a
// ViewHost render; the menus and modals are keyed instances of the host.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/workspace/workspace.hpp"
#include "ui/plans/plan_actions.hpp"
#include "ui/view/element.hpp"

namespace ui::plans {

enum class PlanRowState : std::uint8_t { Open, Ready, Blocked, Landed, Missing };
[[nodiscard]] std::string_view plan_row_state_label(PlanRowState state, model::records::IssueStatus status);
[[nodiscard]] std::string_view plan_row_state_class(PlanRowState state, model::records::IssueStatus status);

struct PlanStripRow {
  std::optional<std::size_t> plan_index;  // place in the shown plan's entries
  std::string project_key;
  std::string issue_id;
  std::string title;
  model::records::IssueStatus status = model::records::IssueStatus::Backlog;
  PlanRowState state = PlanRowState::Missing;
  std::vector<std::string> blocked_by;  // open local dependencies
  friend bool operator==(const PlanStripRow&, const PlanStripRow&) = default;
};

// One row per entry, in entry order: an issue of this project is found by
// id; an entry of another project, or an id no issue has, is Missing.
[[nodiscard]] std::vector<PlanStripRow> build_plan_rows(const std::vector<model::records::PlanEntryStore>& entries,
                                                        const std::vector<model::records::WorkspaceIssue>& issues);

struct ShownPlan {
  std::optional<std::string> plan_id;  // none: the root plan
  std::string name;
  std::vector<model::records::PlanEntryStore> entries;
  friend bool operator==(const ShownPlan&, const ShownPlan&) = default;
};
// The active named plan when it is live, else the root plan ("Backlog").
[[nodiscard]] ShownPlan shown_plan(const model::workspace::WorkspacePlan& plan);

// Cards per page for a window `width` logical pixels wide (5 when unknown).
[[nodiscard]] std::size_t plan_columns(double width);
// At least one page, also for an empty plan.
[[nodiscard]] std::size_t plan_page_count(std::size_t rows, std::size_t columns);
// The page holding the first row that is not landed (0 when all are).
[[nodiscard]] std::size_t initial_plan_page(const std::vector<PlanStripRow>& rows, std::size_t columns);

// "01", "09", "123"; "—" for a row outside the plan.
[[nodiscard]] std::string plan_card_number(const std::optional<std::size_t>& index);

struct PlanStripProps {
  std::filesystem::path root;
  model::workspace::WorkspacePlan plan;
  std::vector<model::records::WorkspaceIssue> issues;
  // The window's client width in logical pixels (0: not known yet).
  double width = 0;
  // The issues "Populate Plan" puts at the head (not done), in order.
  std::vector<PlanEntry> populate_entries;
  // Reads the plan from the store again into the window.
  std::function<void()> reload;
  // One line about a failed action (an error when true).
  std::function<void(const std::string&, bool)> report;
  std::function<void(const std::string& project_key, const std::string& issue_id)> on_open_item;
};

[[nodiscard]] view::Node plan_strip(const PlanStripProps& props, const std::string& key = "plan-strip");

}  // namespace ui::plans
