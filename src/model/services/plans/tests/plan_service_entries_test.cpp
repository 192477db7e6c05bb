// Editing the active plan list on a real temporary workspace.
#include "model/services/plans/plan_service_entries.hpp"

#include <gtest/gtest.h>

#include "model/services/plans/plan_service.hpp"
#include "service_fixture.hpp"

namespace {
using namespace model::services::plans;

// Joins the issue ids with single spaces in list order, so one string comparison checks both
// content and order. The project key is dropped, and an empty list gives an empty string.
std::string ids(const std::vector<PlanEntry>& list) {
  std::string out;
  for (const auto& e : list) out += (out.empty() ? "" : " ") + e.issue_id;
  return out;
}

// Saves five issues that cover the four statuses the checks tell apart. It returns void because
// ASSERT_TRUE needs that; a failed save ends only this helper, and the calling test runs on.
void add_issues(const service_test::TempWorkspace& t) {
  auto ws = t.open();
  auto make = [](std::string id, model::records::IssueStatus s, std::vector<std::string> deps, std::vector<std::string> labels) {
    model::records::WorkspaceIssue i;
    i.id = id;
    i.title = id;
    i.status = s;
    i.depends_on = std::move(deps);
    i.labels = std::move(labels);
    return i;
  };
  // FIX-01 depends on FIX-02 but is listed first, so a populate that ignored dependencies would
  // give the wrong order.
  ws.issues = {make("FIX-01", model::records::IssueStatus::Backlog, {"FIX-02"}, {"ux"}),
               make("FIX-02", model::records::IssueStatus::Backlog, {}, {"ux"}),
               make("FIX-03", model::records::IssueStatus::Active, {}, {}),
               make("FIX-04", model::records::IssueStatus::Done, {}, {}),
               make("FIX-05", model::records::IssueStatus::Declined, {}, {})};
  ASSERT_TRUE(model::workspace::save_workspace(ws));
}

// Turns a result into "ok" or its error text, so successes and refusals can share one expected
// column.
std::string err_of(const auto& r) { return r ? "ok" : r.error().message; }

TEST(PlanEntries, RefsAndChecks) {
  EXPECT_EQ(plan_ref_text("  FIX-01 "), "local/FIX-01");
  EXPECT_EQ(plan_ref_text(" web/FIX-01 "), "web/FIX-01");
  // An empty project key gives no ref at all, while a second slash is kept: only the first one
  // splits, so "a/b/c" is key "a" and id "b/c".
  EXPECT_EQ(parse_plan_ref("/FIX-01"), std::nullopt);
  EXPECT_EQ(parse_plan_ref("a/b/c"), (PlanEntry{"a", "b/c"}));

  service_test::TempWorkspace t;
  add_issues(t);
  struct C { const char* key; const char* id; bool closed; const char* expected; };
  // The closed flag lets a done issue through: FIX-04 is refused with false and accepted with
  // true. The last row shows that the local project key is matched without regard to case.
  for (auto c : std::vector<C>{
           {"we b", "FIX-01", false, "Invalid plan ref 'we b/FIX-01': project key is malformed"},
           {"local", "not an id", false, "Invalid plan ref 'local/not an id': issue id is malformed"},
           {"web", "FIX-01", false, "Cannot add web/FIX-01 to plan: plan ownership is local; express linked blockers with canonical cross-project depends_on refs instead"},
           {"local", "FIX-09", false, "Cannot add local/FIX-09 to plan: local issue not found"},
           {"local", "FIX-04", false, "Cannot add local/FIX-04 to plan: done issues do not belong in the live sequence"},
           {"local", "FIX-05", false, "Cannot add local/FIX-05 to plan: retired issues do not belong in the live sequence"},
           {"local", "FIX-04", true, "ok"},
           {"LOCAL", "FIX-03", false, "ok"}})
    EXPECT_EQ(err_of(check_plan_ref(t.root(), c.key, c.id, c.closed)), c.expected) << c.key << "/" << c.id;
}

TEST(PlanEntries, AddMoveRemoveSetPopulate) {
  service_test::TempWorkspace t;
  add_issues(t);
  const auto& root = t.root();
  ASSERT_TRUE(plan_new(root, "Sprint"));
  ASSERT_TRUE(plan_add(root, "FIX-01", std::nullopt));
  ASSERT_TRUE(plan_add(root, "FIX-03", PlanAnchor{"FIX-01", AnchorSide::Before}));
  // Adding an entry that is already listed succeeds with changed false and ignores the new anchor:
  // FIX-03 stays before FIX-01.
  auto again = plan_add(root, "FIX-03", PlanAnchor{"FIX-01", AnchorSide::After});
  ASSERT_TRUE(again);
  EXPECT_FALSE(again->changed);
  EXPECT_EQ(err_of(plan_add(root, "FIX-02", PlanAnchor{"FIX-09", AnchorSide::After})), "Anchor local/FIX-09 is not in the plan.");
  EXPECT_EQ(ids(load_plan_state(root).named_plans[0].entries), "FIX-03 FIX-01");
  // The anchor is written as a full ref and the entry as a bare id, yet both are recognised as the
  // same entry.
  EXPECT_EQ(err_of(plan_move(root, "FIX-01", PlanAnchor{"local/FIX-01", AnchorSide::After})),
            "Cannot move an entry relative to itself.");
  ASSERT_TRUE(plan_move(root, "FIX-03", PlanAnchor{"FIX-01", AnchorSide::After}));
  EXPECT_EQ(ids(load_plan_state(root).named_plans[0].entries), "FIX-01 FIX-03");
  // Removing an id that is not in the list is a success without a change, not an error.
  auto removed = plan_remove(root, "FIX-07");
  ASSERT_TRUE(removed);
  EXPECT_FALSE(removed->changed);

  // The set is all or nothing. FIX-04 alone would be accepted, but the two bad ids reject the
  // whole call, and the message lists each with its reason.
  EXPECT_EQ(err_of(plan_set(root, {"FIX-04", "/x", "FIX-09"})),
            "plan set rejected 2 of 3 id(s); plan unchanged:\n  '/x': expected issue_id or project_key/issue_id\n  "
            "'FIX-09': Cannot add local/FIX-09 to plan: local issue not found");
  // A repeated id is stored once. Here a done issue is accepted, unlike in a check with the closed
  // flag off.
  auto set = plan_set(root, {"FIX-04", "FIX-04"});
  ASSERT_TRUE(set);
  EXPECT_TRUE(set->replaced_all);
  EXPECT_EQ(ids(load_plan_state(root).named_plans[0].entries), "FIX-04");

  // The label filter is trimmed, matched without regard to case, and its empty piece after the
  // comma is ignored. FIX-01 and FIX-02 carry "ux", hence the count of 2; FIX-02 comes first as
  // the dependency, and the existing FIX-04 ends up behind both.
  auto populated = plan_populate(root, std::string(" UX , "));
  ASSERT_TRUE(populated) << populated.error().message;
  EXPECT_EQ(populated->second, 2u);
  EXPECT_EQ(ids(load_plan_state(root).named_plans[0].entries), "FIX-02 FIX-01 FIX-04");
  // Clearing returns the name of the plan it emptied. The plan itself stays, which is why
  // named_plans[0] can still be read afterwards.
  EXPECT_EQ(*plan_clear(root), "Sprint");
  EXPECT_EQ(ids(load_plan_state(root).named_plans[0].entries), "");
}

}  // namespace
