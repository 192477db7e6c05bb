// The roadmap and epic detail views.
#include "model/services/releases/roadmap_service.hpp"

#include <gtest/gtest.h>

namespace {
using namespace model::records;
using namespace model::workspace;
using namespace model::services::releases;
using model::services::plans::NamedPlan;
using model::services::plans::PlanState;

WorkspaceIssue issue(std::string id, IssueStatus status) {
  WorkspaceIssue i;
  i.id = id;
  i.title = "T " + id;
  i.status = status;
  return i;
}

TEST(Roadmap, ListsUnfinishedPlans) {
  Workspace ws;
  ws.issues = {issue("A-01", IssueStatus::Done), issue("A-02", IssueStatus::Declined), issue("A-03", IssueStatus::Active)};
  MilestoneRecord m;
  m.milestone_id = "MS-01";
  m.title = "Beta";
  ws.milestones = {m};
  PlanState state;
  // p1 is hidden because its issues are all done or declined, and p3 because its last flag is set.
  // p2 stays with one active issue and shows 1/2. p4 has no issues but is still listed, and its
  // unknown milestone MS-09 is printed by id where p2 gets the title "Beta".
  state.named_plans = {NamedPlan{"p1", "Done work", {{"local", "A-01"}, {"local", "A-02"}}, std::nullopt, false},
                       NamedPlan{"p2", "Now", {{"local", "A-01"}, {"local", "A-03"}}, "MS-01", false},
                       NamedPlan{"p3", "Old", {}, std::nullopt, true},
                       NamedPlan{"p4", "Empty", {}, "MS-09", false}};
  EXPECT_EQ(roadmap_plans_text(ws, state), "## Roadmap\n\n1. **Now** — 1/2 done  →  Beta\n2. **Empty** — 0/0 done  →  MS-09\n");
  // Only the finished p1 remains, so the result is a plain message without the heading.
  state.named_plans.resize(1);
  EXPECT_EQ(roadmap_plans_text(ws, state), "No plans to show on the roadmap.");
}

TEST(Roadmap, EpicDetail) {
  Workspace ws;
  ws.epics = {EpicRecord{"FIX", "Fixes", "Small repairs", "MS-01"}};
  ws.issues = {issue("FIX-01", IssueStatus::Active), issue("FIXED-01", IssueStatus::Active), issue("FIX-02", IssueStatus::Done)};
  // The prefix is trimmed and uppercased before the lookup. FIXED-01 shares the letters but not
  // the hyphen after them, so the total is 2.
  EXPECT_EQ(*epic_detail_text(ws, " fix "),
            "## Epic FIX: Fixes\n\nSmall repairs\n\n**Milestone:** MS-01\n**Issues:** 2 total, 1 active, 1 done\n\n### "
            "Issues\n\n- [FIX-01] T FIX-01 (ACTIVE)\n- [FIX-02] T FIX-02 (DONE)\n");
  // The error quotes the normalised prefix, not the text that was passed in.
  EXPECT_EQ(epic_detail_text(ws, "docs").error().message, "Epic 'DOCS' not found");
}

}  // namespace
