/*
 * Checks how a plan, the local issues and the linked projects become the cards, count, options and
 * next task of the Home page's plan rail. The records are built in memory and handed straight to
 * build_plan_rail_model, so no store, window or executor takes part. One test follows entries into
 * linked projects, the other the choice of the shown plan and its next task.
 */
#include "ui/app/home_models.hpp"

#include <gtest/gtest.h>

namespace {

using namespace ui::app;
using model::records::IssueStatus;
using ui::home::PlanNodeState;

model::records::WorkspaceIssue issue(std::string id, IssueStatus status) {
  model::records::WorkspaceIssue i;
  i.id = std::move(id);
  // Built from i.id, since `id` has been moved from by now.
  i.title = "Title " + i.id;
  i.status = status;
  return i;
}
model::records::PlanEntryStore entry(std::string key, std::string id) {
  model::records::PlanEntryStore e;
  e.project_key = std::move(key);
  e.issue_id = std::move(id);
  return e;
}

TEST(HomePlanRailModel, LinkedProjectsThatAreNotLoadedShowAsUnknown) {
  model::workspace::WorkspacePlan plan;
  // Six entries give four cards. MISSING-1 and N-404 belong to projects that are loaded but lack
  // the issue, so they get none; F-1 and G-1 cannot be looked up and stay as Unknown.
  plan.entries = {entry("local", "A-1"), entry("far", "F-1"), entry("gone", "G-1"), entry("near", "N-1"),
                  entry("local", "MISSING-1"), entry("near", "N-404")};
  std::vector<model::records::WorkspaceIssue> issues = {issue("A-1", IssueStatus::Active)};
  LinkedProjectView far;  // known, but its store is not here
  far.key = "far";
  far.issues = {issue("F-1", IssueStatus::Active)};
  // Makes the F-1 held above count for nothing: it is Active there, yet its card must be Unknown.
  far.resolved = false;
  LinkedProjectView near;
  near.key = "near";
  near.issues = {issue("N-1", IssueStatus::Done)};
  near.resolved = true;
  auto m = build_plan_rail_model(plan, std::nullopt, issues, {far, near});
  // The done card comes first although N-1 is fourth in the plan.
  std::vector<ui::home::PlanRailCard> expected = {{"N-1", PlanNodeState::Done},
                                                  {"A-1", PlanNodeState::Active},
                                                  {"F-1", PlanNodeState::Unknown},
                                                  {"G-1", PlanNodeState::Unknown}};
  EXPECT_EQ(m.cards, expected);
  // Two of the four cards count, which fits the known N-1 and A-1 and leaves out the unknown ones.
  EXPECT_EQ(m.total_count, 2u);
  EXPECT_EQ(m.next_task_id, "A-1");
  EXPECT_EQ(m.next_task_title, "Title A-1");
}

TEST(HomePlanRailModel, TheViewedPlanItsOptionsAndTheNextTask) {
  model::workspace::WorkspacePlan plan;
  plan.entries = {entry("local", "R-1")};
  model::records::NamedPlanRecord alpha{"plan-alpha-1", "Alpha", {entry("local", "A-1"), entry("local", "A-2")}, false, {}};
  model::records::NamedPlanRecord old{"plan-old-2", "Old", {}, true, {}};
  model::records::NamedPlanRecord gone{"plan-gone-3", "Gone", {entry("local", "NOPE")}, false, {}};
  plan.named_plans.plans = {alpha, old, gone};
  plan.named_plans.active_plan_id = "plan-alpha-1";
  auto superseded = issue("A-1", IssueStatus::Backlog);
  // A-1 is still expected as the next task below, so being superseded does not make the rail skip
  // it.
  superseded.superseded_by = "A-2";
  std::vector<model::records::WorkspaceIssue> issues = {issue("R-1", IssueStatus::Done), superseded,
                                                        issue("A-2", IssueStatus::Backlog)};
  struct Case {
    std::optional<std::string> viewed;
    std::string name, shown;
    std::optional<std::string> next, title;
  } cases[] = {
      {std::nullopt, "Alpha", "plan-alpha-1", "A-1", "Title A-1"},
      {"plan-alpha-1", "Alpha", "plan-alpha-1", "A-1", "Title A-1"},
      {"", "Default", "", std::nullopt, std::nullopt},
      {"plan-nowhere", "Alpha", "plan-alpha-1", "A-1", "Title A-1"},
      {"plan-gone-3", "Gone", "plan-gone-3", "NOPE", "Missing issue"},
  };
  for (const auto& c : cases) {
    auto m = build_plan_rail_model(plan, c.viewed, issues, {});
    EXPECT_EQ(m.plan_name, c.name);
    EXPECT_EQ(m.shown_plan_id, c.shown);
    EXPECT_EQ(m.active_plan_id, "plan-alpha-1");
    EXPECT_EQ(m.next_task_id, c.next) << c.name;
    EXPECT_EQ(m.next_task_title, c.title) << c.name;
  }
  auto m = build_plan_rail_model(plan, std::nullopt, issues, {});
  // Old, the one plan whose record carries `true`, gets no option.
  std::vector<ui::home::PlanRailOption> options = {
      {"", "Default", true}, {"plan-alpha-1", "Alpha", false}, {"plan-gone-3", "Gone", false}};
  EXPECT_EQ(m.plan_options, options);
  // An empty plan counts as complete, but an entry whose issue cannot be found keeps a plan
  // incomplete.
  EXPECT_TRUE(plan_complete({}, {}));
  EXPECT_FALSE(plan_complete(plan.entries, {}));
}

}  // namespace
