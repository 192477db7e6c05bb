/*
 * Runs the plan edits against a real project store and checks three things together: the entries
 * stored afterwards, the fields of the returned result, and how many commits the store gained.
 * Merging populated entries is checked first on plain lists, without a store. The other tests
 * share a fixture whose plan "Login" holds ABC-1 to ABC-3, and they read the plan back from the
 * project after an edit instead of relying on the result alone.
 */
#include "ui/plans/plan_actions.hpp"

#include <gtest/gtest.h>

#include "model/services/plans/plan_service.hpp"
#include "store_project.hpp"

namespace ui::plans {
namespace {

using ui_store_test::StoreProject;

PlanEntry local(std::string id) { return {"local", std::move(id)}; }

std::vector<std::string> ids(const std::vector<PlanEntry>& entries) {
  // The key is left out only when it is exactly "local". An entry still stored under "LOCAL"
  // prints as "LOCAL:E", so the expectations also show whether the key was rewritten.
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.project_key == "local" ? e.issue_id : e.project_key + ":" + e.issue_id);
  return out;
}

// Fresh entries come first in their own order, then the current ones not already among them. With
// C, A, other:D and fresh A, B the result is A, B, C, other:D.
TEST(PlanPopulate, LocalIssuesGoFirstAndLinkedEntriesSurvive) {
  struct Case {
    std::string name;
    std::vector<PlanEntry> current, fresh;
    std::vector<std::string> expect;
  };
  // An empty fresh list skips the clean-up too, so "LOCAL:E" keeps its spelling there. With fresh
  // entries present the keys are lowered before comparing, which makes LOCAL:B and local:B one
  // entry.
  const std::vector<Case> cases = {
      {"planned issues move to the front, linked ones stay",
       {local("C"), local("A"), {"other", "D"}},
       {local("A"), local("B")},
       {"A", "B", "C", "other:D"}},
      {"an empty populate leaves the plan exactly as it was",
       {local("C"), {"other", "D"}, {"LOCAL", "E"}},
       {},
       {"C", "other:D", "LOCAL:E"}},
      {"LOCAL is stored as local, repeats once", {{"LOCAL", "A"}}, {{"LOCAL", "B"}, local("B")}, {"B", "A"}},
      {"a linked entry listed twice is kept once", {{"x", "1"}, {"x", "1"}}, {local("A")}, {"A", "x:1"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(populated_entries(c.current, c.fresh)), c.expect) << c.name;
}

class PlanActions : public ::testing::Test {
 protected:
  // ABC-4 gets an issue but no plan entry, so a later test can add it. A failed ASSERT here keeps
  // the test body from running on a half-built plan.
  void SetUp() override {
    for (const char* id : {"ABC-1", "ABC-2", "ABC-3", "ABC-4"}) project.add_issue(id);
    auto created = model::services::plans::plan_new(project.root(), "Login");
    ASSERT_TRUE(created) << created.error().text();
    plan_id = *created;
    for (const char* id : {"ABC-1", "ABC-2", "ABC-3"}) {
      auto added = add_plan_entry_from_strip(project.root(), plan_id, local(id));
      ASSERT_TRUE(added.saved) << plan_action_message(added);
    }
  }
  [[nodiscard]] std::vector<std::string> shown() const {
    // The state is a named local so that it outlives whatever target_entries hands back from it.
    auto state = project.plan();
    return ids(target_entries(state, plan_id));
  }
  StoreProject project;
  std::string plan_id;
};

// The cases run in order on one store, so each starts from the list the one before left. ABC-1, 2,
// 3 becomes 2, 1, 3, then 2, 3, 1, and the four refused moves leave it there. Reordering the cases
// breaks their indexes.
TEST_F(PlanActions, MovesAreCheckedAgainstThePlanAsStoredNow) {
  struct Case {
    std::string name;
    std::size_t index;
    // The entry the card believes it stands for. A move needs it to match what is stored at index;
    // otherwise it is refused.
    PlanEntry expected;
    bool earlier;
    bool saved;
    std::vector<std::string> after;
  };
  const std::vector<Case> cases = {
      {"earlier swaps with the entry before", 1, local("ABC-2"), true, true, {"ABC-2", "ABC-1", "ABC-3"}},
      {"later swaps with the entry after", 1, local("ABC-1"), false, true, {"ABC-2", "ABC-3", "ABC-1"}},
      {"the first cannot go earlier", 0, local("ABC-2"), true, false, {"ABC-2", "ABC-3", "ABC-1"}},
      {"the last cannot go later", 2, local("ABC-1"), false, false, {"ABC-2", "ABC-3", "ABC-1"}},
      {"a card drawn from a longer plan is refused", 5, local("ABC-9"), true, false, {"ABC-2", "ABC-3", "ABC-1"}},
      {"a card whose entry moved since is refused", 0, local("ABC-3"), false, false, {"ABC-2", "ABC-3", "ABC-1"}},
  };
  for (const auto& c : cases) {
    // Read again for each case, because an accepted move adds one commit and a refused one adds
    // none.
    const int commits = project.store_commits();
    auto result = move_plan_entry_from_strip(project.root(), plan_id, c.index, c.expected, c.earlier);
    EXPECT_EQ(result.saved, c.saved) << c.name << ": " << plan_action_message(result);
    EXPECT_EQ(result.error.has_value(), !c.saved) << c.name;
    EXPECT_EQ(shown(), c.after) << c.name;
    EXPECT_EQ(project.store_commits(), commits + (c.saved ? 1 : 0)) << c.name;
  }
}

TEST_F(PlanActions, EntryChangesLandInTheShownPlanOrTheRootWhenItIsGone) {
  ASSERT_TRUE(remove_plan_entry_from_strip(project.root(), plan_id, local("ABC-2")).saved);
  EXPECT_EQ(shown(), (std::vector<std::string>{"ABC-1", "ABC-3"}));
  // Adding a duplicate counts as saved, although the list stays the same.
  ASSERT_TRUE(add_plan_entry_from_strip(project.root(), plan_id, local("ABC-1")).saved);  // already there
  EXPECT_EQ(shown(), (std::vector<std::string>{"ABC-1", "ABC-3"}));
  // An id that names no plan sends the entry to the root list, and the "Login" plan is left
  // untouched.
  ASSERT_TRUE(add_plan_entry_from_strip(project.root(), std::string("plan-gone"), local("ABC-4")).saved);
  EXPECT_EQ(ids(project.plan().entries), std::vector<std::string>{"ABC-4"});
  EXPECT_EQ(shown(), (std::vector<std::string>{"ABC-1", "ABC-3"}));
}

TEST_F(PlanActions, UseDropAndCreateCommitTheStore) {
  int commits = project.store_commits();
  // The name is trimmed before it is stored, and the new plan becomes the active one.
  auto created = create_plan_from_strip(project.root(), "  Second  ");
  ASSERT_TRUE(created.saved) << plan_action_message(created);
  EXPECT_EQ(project.store_commits(), ++commits);
  EXPECT_EQ(model::services::plans::active_plan_name(project.plan()), "Second");

  EXPECT_TRUE(create_plan_from_strip(project.root(), "   ").error);
  // Names are compared without regard to case, so "second" collides with "Second". Neither refused
  // name adds a commit.
  EXPECT_TRUE(create_plan_from_strip(project.root(), "second").error);  // the name is taken
  EXPECT_EQ(project.store_commits(), commits);

  ASSERT_TRUE(use_plan_from_strip(project.root(), plan_id).saved);
  EXPECT_EQ(project.store_commits(), ++commits);
  EXPECT_EQ(model::services::plans::active_plan_name(project.plan()), "Login");
  EXPECT_TRUE(use_plan_from_strip(project.root(), "plan-none").error);

  // An empty plan goes at once.
  auto second = model::services::plans::find_plan(project.plan(), "Second")->plan_id;
  ASSERT_TRUE(drop_plan_from_strip(project.root(), second, false).saved);
  EXPECT_EQ(project.store_commits(), ++commits);
  EXPECT_EQ(model::services::plans::find_plan(project.plan(), "Second"), nullptr);
}

TEST_F(PlanActions, APlanWithEntriesIsDroppedOnlyOnceConfirmedOrIsArchived) {
  const int commits = project.store_commits();
  // Without confirmation a plan that has entries only yields the question and its entry count;
  // nothing is written.
  auto asked = drop_plan_from_strip(project.root(), plan_id, false);
  EXPECT_TRUE(asked.needs_confirmation);
  EXPECT_EQ(asked.entry_count, 3u);
  EXPECT_FALSE(asked.saved);
  EXPECT_EQ(project.store_commits(), commits);
  ASSERT_NE(model::services::plans::find_plan(project.plan(), plan_id), nullptr);

  ASSERT_TRUE(archive_plan_from_strip(project.root(), plan_id).saved);
  // The state is kept in a variable because the pointer from find_plan is used over the next
  // lines.
  const auto state = project.plan();
  const auto* archived = model::services::plans::find_plan(state, plan_id);
  ASSERT_NE(archived, nullptr);
  EXPECT_TRUE(archived->archived);
  EXPECT_EQ(archived->entries.size(), 3u);

  // Archiving does not protect a plan: a confirmed drop still removes it, entries included.
  // Archive and drop make one commit each, hence the two at the end.
  ASSERT_TRUE(drop_plan_from_strip(project.root(), plan_id, true).saved);
  EXPECT_EQ(model::services::plans::find_plan(project.plan(), plan_id), nullptr);
  EXPECT_EQ(project.store_commits(), commits + 2);
}

TEST_F(PlanActions, AChangeWhoseCommitFailsSaysItIsSavedButNotCommitted) {
  project.lock_store_ref();
  auto result = remove_plan_entry_from_strip(project.root(), plan_id, local("ABC-1"));
  // Unlocked before the first ASSERT, which could leave the test early with the lock still in
  // place.
  project.unlock_store_ref();
  EXPECT_TRUE(result.saved);
  // saved and commit_error are set together here: the entry is gone from the stored plan although
  // the store ref did not move.
  ASSERT_TRUE(result.commit_error);
  EXPECT_TRUE(plan_action_message(result).starts_with("Plan saved locally, not committed: ")) << plan_action_message(result);
  EXPECT_EQ(shown(), (std::vector<std::string>{"ABC-2", "ABC-3"}));
}

}  // namespace
}  // namespace ui::plans
