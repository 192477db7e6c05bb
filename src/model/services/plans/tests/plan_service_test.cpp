// Named plans and the plan target of a new issue, on real temporary
// workspaces; the texts are what users see.
#include "model/services/plans/plan_service.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "model/services/plans/plan_next.hpp"
#include "model/store/store_io.hpp"
#include "model/workspace/workspace_owner.hpp"
#include "service_fixture.hpp"

namespace {
using namespace model::services::plans;

// Ends right before the plan list, so each expected text is this constant plus either kNone or the
// names.
const std::string kForms =
    "\n\nAccepted forms (DEC-55 — a named plan is required):\n--plan <existing-plan-name>\n--plan new:\"<name>\"\n\n"
    "Existing plans: ";
const std::string kNone = "(none yet — create one with new:\"<name>\")";
// The word "backlog" has its own message, because it points to the status option instead of merely
// listing the accepted forms.
const std::string kBacklogText =
    "Error: 'backlog' is a status, not a plan target (DEC-55).\n\nEvery new issue must declare a named plan home — "
    "choose an existing plan or create one:\n--plan <existing-plan-name>\n--plan new:\"<name>\"\n\nTo set the "
    "issue's status, use --status backlog (separate from --plan).\nExisting plans: ";

// Flattens the three possible results into one string. An existing target shows the text as it was
// typed, not the plan's stored name or id; a new one shows the name after trimming and unquoting.
std::string outcome(const core::Result<PlanTarget>& r) {
  if (!r) return r.error().message;
  if (auto* e = std::get_if<ExistingPlanTarget>(&*r)) return "existing:" + e->text;
  return "new:" + std::get<NewPlanTarget>(*r).name;
}

TEST(PlanTarget, ValidatesWithExactTexts) {
  PlanState none;
  PlanState some;
  // An open plan, an archived one, and one whose name equals the reserved word, so that the two
  // meanings of "backlog" can be told apart.
  some.named_plans = {NamedPlan{"plan-auth-1", "Auth", {}, std::nullopt, false},
                      NamedPlan{"plan-old-2", "Old", {}, std::nullopt, true},
                      NamedPlan{"plan-backlog-3", "backlog", {}, std::nullopt, false}};
  // The list follows the stored order and marks archived plans. They still count as targets: "old"
  // is accepted below.
  const std::string some_list = "Auth, Old (archived), backlog";
  struct Case {
    const PlanState* state;
    std::optional<std::string> target;
    std::string expected;
  };
  // A bare "backlog" is refused even when a plan has that name, while "new:backlog" is judged by
  // the ordinary duplicate rule. A name missing after "new:", quoted or not, makes the target
  // unknown, but a single quote mark has no partner to strip and becomes the name itself. Plan
  // names and the "new:" prefix ignore case; plan ids do not, so "plan-auth-1" matches and
  // "PLAN-AUTH-1" fails.
  std::vector<Case> cases = {
      {&none, std::nullopt, "Error: issue creation requires an explicit plan target." + kForms + kNone},
      {&none, "   ", "Error: issue creation requires an explicit plan target." + kForms + kNone},
      {&none, "BACKLOG", kBacklogText + kNone},
      {&some, " Backlog ", kBacklogText + some_list},
      {&some, "new:backlog", "Error: A plan named 'backlog' already exists."},
      {&none, "new:backlog", "new:backlog"},
      {&none, "new:", "Error: unknown plan target 'new:'." + kForms + kNone},
      {&none, "new:\"\"", "Error: unknown plan target 'new:\"\"'." + kForms + kNone},
      {&none, "NEW: \"  Sprint 1 \" ", "new:Sprint 1"},
      {&none, "new:\"", "new:\""},
      {&some, "new:\"AUTH\"", "Error: A plan named 'AUTH' already exists."},
      {&some, "auth", "existing:auth"},
      {&some, "plan-auth-1", "existing:plan-auth-1"},
      {&some, "PLAN-AUTH-1", "Error: unknown plan target 'PLAN-AUTH-1'." + kForms + some_list},
      {&some, "old", "existing:old"},
      {&some, "Nope", "Error: unknown plan target 'Nope'." + kForms + some_list},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(validate_plan_target(*c.state, c.target)), c.expected) << c.target.value_or("<none>");
}

TEST(PlanTarget, EnrolsIntoExistingOrNewPlan) {
  PlanState state;
  state.named_plans = {NamedPlan{"plan-a-1", "A", {}, std::nullopt, false}};
  // The same issue is enrolled twice on purpose. The second call succeeds and adds nothing, so the
  // list below holds one entry.
  ASSERT_TRUE(resolve_new_issue_plan(state, ExistingPlanTarget{"a"}, "FIX-01", 5));
  ASSERT_TRUE(resolve_new_issue_plan(state, ExistingPlanTarget{"a"}, "FIX-01", 5));
  EXPECT_EQ(state.named_plans[0].entries, (std::vector<PlanEntry>{{"local", "FIX-01"}}));
  // Enrolling into an existing plan leaves the active plan as it was, here none. Creating a plan
  // for the issue, as below, also makes it active.
  EXPECT_FALSE(state.active_plan_id);
  ASSERT_TRUE(resolve_new_issue_plan(state, NewPlanTarget{"Sprint"}, "FIX-02", 7));
  // The id is built from the slug of the name and the number passed in: "Sprint" and 7 give
  // "plan-sprint-7". A fixed number keeps the result predictable.
  EXPECT_EQ(state.active_plan_id, "plan-sprint-7");
  EXPECT_EQ(state.named_plans[1].entries, (std::vector<PlanEntry>{{"local", "FIX-02"}}));
  // The clash is found without regard to case, and the message quotes the name as requested rather
  // than the stored "Sprint".
  EXPECT_EQ(resolve_new_issue_plan(state, NewPlanTarget{"sprint"}, "FIX-03", 8).error().message,
            "A plan named 'sprint' already exists.");
  EXPECT_EQ(resolve_new_issue_plan(state, ExistingPlanTarget{"gone"}, "FIX-03", 8).error().message,
            "No plan named 'gone'.");
}

TEST(PlanTarget, NewIssueEnrolmentOnARealWorkspace) {
  service_test::TempWorkspace ws;
  const auto& root = ws.root();
  EXPECT_EQ(check_new_issue_plan(root, std::nullopt).error().message,
            "Error: issue creation requires an explicit plan target." + kForms + kNone);
  // Checking only validates the target; the plan comes into being at enrolment. Otherwise the
  // enrolment below would meet its own plan and be refused.
  auto target = check_new_issue_plan(root, "new:\"Launch\"");
  ASSERT_TRUE(target);
  // Success is an empty optional here, and a value is the error text, the reverse of the result
  // types used elsewhere in these tests.
  EXPECT_EQ(enrol_new_issue(root, *target, "FIX-01"), std::nullopt);
  auto state = load_plan_state(root);
  ASSERT_EQ(state.named_plans.size(), 1u);
  EXPECT_EQ(active_plan_name(state), "Launch");
  EXPECT_EQ(state.named_plans[0].entries, (std::vector<PlanEntry>{{"local", "FIX-01"}}));
  // The same "new:" target again: the plan exists by now.
  EXPECT_EQ(enrol_new_issue(root, *target, "FIX-02"), "Error: A plan named 'Launch' already exists.");
  // Checked again after the plan exists, the plain name now gives an existing target, matched
  // without regard to case, and the second issue joins the same list.
  auto existing = check_new_issue_plan(root, "launch");
  ASSERT_TRUE(existing);
  EXPECT_EQ(enrol_new_issue(root, *existing, "FIX-02"), std::nullopt);
  EXPECT_EQ(load_plan_state(root).named_plans[0].entries.size(), 2u);
  EXPECT_EQ(check_new_issue_plan(root, "backlog").error().message, kBacklogText + "Launch");
}

TEST(PlanSlug, KeepsLettersAndDigits) {
  struct S { const char* name; const char* slug; };
  // Spaces and punctuation become one hyphen per character, and hyphens at the ends are trimmed:
  // ": " gives the double hyphen in "sprint-1--auth", and the final "!" disappears. The long dash
  // also counts as one character despite its several UTF-8 bytes, so "a — b" has three hyphens.
  // Lowercasing touches ASCII letters only, which leaves É as it is, and a name with nothing left
  // falls back to "plan".
  for (auto s : std::vector<S>{{"Sprint 1: Auth!", "sprint-1--auth"}, {"!!!", "plan"}, {"", "plan"},
                               {"Été 2025", "Été-2025"}, {"ÉTÉ", "ÉtÉ"}, {"a — b", "a---b"}})
    EXPECT_EQ(plan_slug(s.name), s.slug) << s.name;
}

TEST(NamedPlans, LifecycleOnARealWorkspace) {
  service_test::TempWorkspace ws;
  const auto& root = ws.root();
  auto id = plan_new(root, "Auth");
  ASSERT_TRUE(id) << id.error().message;
  // The rest of the id is not under the test's control, so only the prefix is compared.
  EXPECT_TRUE(id->starts_with("plan-auth-"));
  EXPECT_EQ(active_plan_name(load_plan_state(root)), "Auth");
  EXPECT_EQ(plan_new(root, "AUTH").error().message, "A plan named 'AUTH' already exists.");
  // Changing just the letter case of a plan's own name is no clash with itself, though creating a
  // second plan "AUTH" was refused above. The surrounding spaces are trimmed before storing.
  ASSERT_TRUE(plan_rename(root, "  AUTH "));
  EXPECT_EQ(active_plan_name(load_plan_state(root)), "AUTH");
  EXPECT_EQ(plan_rename(root, " ").error().message, "Plan name must not be empty.");

  auto state = load_plan_state(root);
  // Writes the entry through the state, so no issue FIX-01 has to exist in this workspace. The
  // helper must hand out the active plan's own list, or the append would not reach the save and
  // the delete below would succeed.
  append_to_plan(active_plan_entries(state), "local", "FIX-01");
  ASSERT_TRUE(save_plan_state(state, root));
  // The plan is found without regard to case, and the message uses its stored name and the
  // singular for one entry.
  EXPECT_EQ(plan_delete(root, "auth").error().message,
            "Plan 'AUTH' has 1 entry and cannot be deleted — completed and non-empty plans are permanent thematic "
            "history (DEC-26). Use `kavel plan archive AUTH` to retire it instead.");
  EXPECT_EQ(plan_use(root, "zzz").error().message,
            "No plan named 'zzz'. Use `kavel plan list-plans` to see available plans.");
  // The plan is found here, so the error is about the milestone. In the next check the plan lookup
  // fails, and its message quotes the argument with its spaces intact.
  EXPECT_EQ(plan_milestone(root, "auth", "M-9").error().message, "Milestone 'M-9' not found");
  EXPECT_EQ(plan_milestone(root, " nope ", std::nullopt).error().message, "Plan ' nope ' not found");

  // The plan is addressed by id this time. Archiving the active plan also clears the active id.
  ASSERT_TRUE(plan_archive(root, *id));
  state = load_plan_state(root);
  EXPECT_FALSE(state.active_plan_id);
  EXPECT_EQ(plan_use(root, "auth").error().message, "Plan 'AUTH' is archived, so it cannot be the active plan.");
  // Without an active plan, the name reported is that of the general list, "Backlog".
  EXPECT_EQ(active_plan_name(load_plan_state(root)), "Backlog");

  // The new plan becomes active and has no entries, so deletion is allowed and must clear the
  // active id as well.
  ASSERT_TRUE(plan_new(root, "Empty"));
  ASSERT_TRUE(plan_delete(root, "empty"));
  // Dropping removes the archived plan although it still holds FIX-01, the entry that made the
  // delete fail earlier.
  ASSERT_TRUE(plan_drop(root, "auth"));
  state = load_plan_state(root);
  EXPECT_TRUE(state.named_plans.empty());
  EXPECT_FALSE(state.active_plan_id);
}

// A workspace that files one issue, to be saved with its enrolment.
model::workspace::Workspace filing(const service_test::TempWorkspace& ws, const std::string& id) {
  model::workspace::Workspace workspace = ws.open();
  model::records::WorkspaceIssue issue;
  issue.id = id;
  issue.title = "Filed " + id;
  issue.source_file = "issues-active.md";
  workspace.issues.push_back(issue);
  return workspace;
}

// False both when the read fails and when it succeeds but finds no record, so a caller cannot tell
// the two apart.
bool shard_on_disk(const std::filesystem::path& root, const std::string& id) {
  auto shard = model::store::read_issue_shard(root, id);
  return shard && shard->has_value();
}

// The plan saved alone, in one write with the filing of the issue it
// enrols, and carried by a workspace save (land, hotfix, batch runs), which
// goes against the plan as it read it.
TEST(PlanState, SaveNeverOverwritesAConcurrentChange) {
  enum class Road { Alone, WithFiling, WorkspaceSave };
  for (const Road road : {Road::Alone, Road::WithFiling, Road::WorkspaceSave}) {
    SCOPED_TRACE(road == Road::Alone ? "alone" : road == Road::WithFiling ? "with a filing" : "workspace save");
    service_test::TempWorkspace ws;
    const auto& root = ws.root();
    const bool files_issue = road != Road::Alone;
    const auto workspace = files_issue ? filing(ws, "FIX-01") : model::workspace::Workspace{};
    // Both snapshots have to be read before the other writer saves; read later, they would already
    // contain "Theirs" and nothing would need merging. Each road saves just one of them, since the
    // workspace save takes its own plan state type.
    auto mine = load_plan_state(root);
    append_to_plan(mine.entries, "local", "FIX-01");
    auto carried = model::workspace::load_plan_state(root);
    model::workspace::append_to_plan(carried.entries, "local", "FIX-01");
    ASSERT_TRUE(plan_new(root, "Theirs"));  // another writer saves first
    auto saved = road == Road::Alone ? save_plan_state(mine, root)
                 : road == Road::WithFiling
                     ? save_workspace_and_plan_state(workspace, mine)
                     : model::workspace::save_workspace(workspace, model::workspace::SaveOptions::with_plan(carried));
    ASSERT_TRUE(saved) << saved.error().message;
    auto now = load_plan_state(root);
    // The result combines both sides: the named plan and the active id come from the other writer,
    // the list entry from this one. Neither save replaces the other.
    ASSERT_EQ(now.named_plans.size(), 1u);
    EXPECT_EQ(now.named_plans[0].name, "Theirs");
    EXPECT_EQ(now.active_plan_id, now.named_plans[0].plan_id);
    EXPECT_EQ(now.entries, (std::vector<PlanEntry>{{"local", "FIX-01"}}));
    // The record exists exactly for the two roads that file an issue; saving the plan alone must
    // not create one.
    EXPECT_EQ(shard_on_disk(root, "FIX-01"), files_issue);
  }
}

// A plan change the enrolment cannot merge with refuses the filing's whole
// write, as a lost race, before any record is written.
TEST(PlanState, AFilingWhoseEnrolmentCannotMergeWritesNothing) {
  service_test::TempWorkspace ws;
  const auto& root = ws.root();
  const auto workspace = filing(ws, "FIX-01");
  // Read before either plan is created, so both changes start from a state with no active plan.
  // Each then sets a different active id, which leaves no value that would honour both.
  auto mine = load_plan_state(root);
  ASSERT_TRUE(create_named_plan(mine, "Mine", now_millis()));  // made active here
  ASSERT_TRUE(plan_new(root, "Other"));                        // and another one active on disk
  auto saved = save_workspace_and_plan_state(workspace, mine);
  ASSERT_FALSE(saved);
  // The error has to be recognisable as a lost race, which separates it from other failed saves.
  EXPECT_TRUE(model::workspace::lost_save_race(saved.error())) << saved.error().message;
  // A refusal that came after the issue was written would leave FIX-01 on disk without its plan
  // entry.
  EXPECT_FALSE(shard_on_disk(root, "FIX-01"));
  auto now = load_plan_state(root);
  ASSERT_EQ(now.named_plans.size(), 1u);
  EXPECT_EQ(now.named_plans[0].name, "Other");
}

TEST(PlanState, KeepsOnlyLocalEntriesAndReadsTheOlderFile) {
  service_test::TempWorkspace ws;
  const auto& root = ws.root();
  std::filesystem::create_directories(root / ".kavel");
  // The stream is a temporary that closes at the end of this statement, so the text is on disk
  // before the load. Of its three entries, "LOCAL" is normalised to "local", "web" is dropped as
  // foreign, and the third then repeats the first, leaving one.
  std::ofstream(root / ".kavel" / "Plan.toml")
      << "[[entries]]\nproject_key = \"LOCAL\"\nissue_id = \"A\"\n[[entries]]\nproject_key = \"web\"\nissue_id = "
         "\"B\"\n[[entries]]\nproject_key = \"local\"\nissue_id = \"A\"\n";
  auto state = load_plan_state(root);
  EXPECT_EQ(state.entries, (std::vector<PlanEntry>{{"local", "A"}}));
  // Saving also removes the older file, so the reload below proves that the entry now lives
  // elsewhere.
  ASSERT_TRUE(save_plan_state(state, root));
  EXPECT_FALSE(std::filesystem::exists(root / ".kavel" / "Plan.toml"));
  EXPECT_EQ(load_plan_entries(root), (std::vector<PlanEntry>{{"local", "A"}}));

  // The checked load reports a missing workspace as a failure instead of returning an empty state.
  auto checked = load_plan_state_checked(root / "missing");
  EXPECT_FALSE(checked);
}

TEST(PlanState, CompletedActivePlanIsCleared) {
  PlanState state;
  state.named_plans = {NamedPlan{"p", "P", {{"local", "A"}, {"local", "B"}}, std::nullopt, false}};
  state.active_plan_id = "p";
  // An entry missing from the map counts as not done: B is unknown here, so the plan stays active.
  // The next call names B as unfinished with the same result, and only when both are done is the
  // active id cleared.
  EXPECT_FALSE(clear_completed_active_plan(state, {{"A", true}}));
  EXPECT_FALSE(clear_completed_active_plan(state, {{"A", true}, {"B", false}}));
  EXPECT_TRUE(clear_completed_active_plan(state, {{"A", true}, {"B", true}}));
  EXPECT_FALSE(state.active_plan_id);
  state.active_plan_id = "p";
  // The active plan is spared, so both of its entries remain. The general list counts as another
  // plan while "p" is active, which is why the same call further down empties it.
  remove_from_other_plans(state, "local", "A");
  EXPECT_EQ(state.named_plans[0].entries.size(), 2u);
  state.entries = {{"local", "A"}};
  remove_from_other_plans(state, "local", "A");
  EXPECT_TRUE(state.entries.empty());
}

// A landed issue goes right behind the last done entry of the list.
TEST(PlanState, ALandedIssueIsEnrolledBehindTheLastDoneEntry) {
  using model::records::IssueStatus;
  // The size must equal the number of status pairs below, because the loop uses one index for
  // both.
  std::vector<model::records::WorkspaceIssue> issues(4);
  const std::pair<const char*, IssueStatus> statuses[] = {
      {"A", IssueStatus::Done}, {"B", IssueStatus::Active}, {"C", IssueStatus::Done}, {"D", IssueStatus::Backlog}};
  for (std::size_t i = 0; i < issues.size(); ++i) std::tie(issues[i].id, issues[i].status) = statuses[i];
  struct Case {
    std::vector<std::string> list;
    std::string key, id;
    bool inserted;
    std::vector<std::string> after;
  };
  // In the first row C is the last done entry, at index 2, so E goes in at index 3, ahead of D; A
  // being done earlier does not matter. With no done entry, or an empty list, E goes to the end.
  // An id already listed or a foreign project key returns false and leaves the list as it was.
  const Case cases[] = {
      {{"A", "B", "C", "D"}, "local", "E", true, {"A", "B", "C", "E", "D"}},
      {{"B", "D"}, "LOCAL", "E", true, {"B", "D", "E"}},
      {{}, "local", "E", true, {"E"}},
      {{"A", "B"}, "local", "B", false, {"A", "B"}},
      {{"A", "B"}, "web", "E", false, {"A", "B"}},
  };
  for (const auto& c : cases) {
    std::vector<PlanEntry> entries;
    for (const auto& id : c.list) entries.push_back({"local", id});
    EXPECT_EQ(enrol_after_done(entries, c.key, c.id, issues), c.inserted) << c.id;
    std::vector<PlanEntry> after;
    for (const auto& id : c.after) after.push_back({"local", id});
    EXPECT_EQ(entries, after) << c.id;
  }
}

// The Backlog-only save leaves the named plans and the active id alone.
TEST(PlanState, SavingTheBacklogKeepsTheNamedPlans) {
  service_test::TempWorkspace ws;
  const auto& root = ws.root();
  auto state = load_plan_state(root);
  state.named_plans = {NamedPlan{"p", "P", {{"local", "A"}}, std::nullopt, false}};
  state.active_plan_id = "p";
  ASSERT_TRUE(save_plan_state(state, root));
  // The key "LOCAL" is stored as "local", as in a full save.
  ASSERT_TRUE(save_plan_entries({{"local", "B"}, {"LOCAL", "C"}}, root));
  auto saved = load_plan_state(root);
  EXPECT_EQ(saved.entries, (std::vector<PlanEntry>{{"local", "B"}, {"local", "C"}}));
  EXPECT_EQ(saved.named_plans, state.named_plans);
  EXPECT_EQ(saved.active_plan_id, "p");
  // A missing workspace root makes the save fail, even with an empty list.
  EXPECT_FALSE(save_plan_entries({}, root / "missing"));
}

}  // namespace
