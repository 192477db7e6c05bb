/*
 * Builds the model of Home's plan rail: the plan shown, its rows and cards, the plans to choose
 * from and the next task. The plan to show is settled first, and the rows, cards and next task all
 * follow from its entries. plan_complete supplies the flag on each choice.
 */
#include "ui/app/home_models.hpp"

#include <unordered_map>

#include "ui/app/dashboard_model.hpp"

namespace ui::app {

using model::records::IssueStatus;

// A plan without entries is complete; one with entries but no issues loaded is not. An entry is
// settled when its issue is done, declined or superseded, so Done, Declined and a superseded
// Active together give true, while one unknown id gives false.
bool plan_complete(const std::vector<model::records::PlanEntryStore>& entries,
                   const std::vector<model::records::WorkspaceIssue>& issues) {
  if (entries.empty()) return true;
  if (issues.empty()) return false;
  std::unordered_map<std::string_view, const model::records::WorkspaceIssue*> by_id;
  for (const auto& i : issues) by_id[i.id] = &i;
  for (const auto& e : entries) {
    auto found = by_id.find(e.issue_id);
    if (found == by_id.end()) return false;
    const auto& issue = *found->second;
    if (issue.status != IssueStatus::Done && issue.status != IssueStatus::Declined && !issue.superseded_by)
      return false;
  }
  return true;
}

home::PlanRailModel build_plan_rail_model(const model::workspace::WorkspacePlan& plan,
                                          const std::optional<std::string>& viewed_plan_id,
                                          const std::vector<model::records::WorkspaceIssue>& issues,
                                          const std::vector<LinkedProjectView>& linked) {
  home::PlanRailModel m;
  ActivePlan active = active_plan_view(plan, issues);
  m.active_plan_id = active.id.value_or("");
  std::string name = active.name;
  std::string id = m.active_plan_id;
  const std::vector<model::records::PlanEntryStore>* entries = &active.entries;
  // No viewed id keeps the active plan, an empty id means the default plan, and an id that matches
  // no named plan also leaves the active one.
  if (viewed_plan_id && *viewed_plan_id != m.active_plan_id) {
    if (viewed_plan_id->empty()) {
      name = "Default";
      id.clear();
      entries = &plan.entries;
    } else {
      for (const auto& p : plan.named_plans.plans)
        if (p.plan_id == *viewed_plan_id) {
          name = p.name;
          id = p.plan_id;
          entries = &p.entries;
          break;
        }
    }
  }
  m.plan_name = name;
  m.shown_plan_id = id;

  std::vector<home::PlanRailRow> rows;
  std::optional<std::string> missing_id;
  const auto sources = linked_plan_sources(linked);
  const plans::PlanRowStates states(issues, sources);
  for (const auto& r : resolve_plan_rows(*entries, issues, linked)) {
    home::PlanRailRow row;
    row.issue_id = r.entry->issue_id;
    row.project_loaded = r.project_loaded;
    if (r.issue) {
      row.status = r.issue->status;
      // The state is carried over by its number, so both enums must keep the same order.
      row.state = home::PlanExecState(states.state(r.entry->project_key, *r.project, *r.issue));
    } else if (!missing_id) {
      // Only the first missing entry is kept, as the fallback for the next task below.
      missing_id = is_local_project_key(r.entry->project_key) ? r.entry->issue_id
                                                              : r.entry->project_key + ":" + r.entry->issue_id;
    }
    rows.push_back(std::move(row));
  }
  home::fill_plan_cards(m, rows);

  m.plan_options.push_back({"", "Default", plan_complete(plan.entries, issues)});
  // Archived plans are not offered, though one already being viewed is still shown, as the lookup
  // above does not test for it.
  for (const auto& p : plan.named_plans.plans)
    if (!p.archived) m.plan_options.push_back({p.plan_id, p.name, plan_complete(p.entries, issues)});

  if (auto next = plan_rows_for_dashboard(*entries, issues, linked)) {
    m.next_task_id = is_local_project_key(next->project_key) ? next->issue_id : next->project_key + ":" + next->issue_id;
    m.next_task_title = next->title;
  } else if (missing_id) {
    m.next_task_id = missing_id;
    m.next_task_title = "Missing issue";
  }
  return m;
}

}  // namespace ui::app
