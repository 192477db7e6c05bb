// Planning a plan-apply script against a list of issues: lines, moves,
// counters, conflicts and the errors that stop the whole call.
#include "model/services/plans/plan_apply.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace model::services::plans {

using namespace records;

namespace {

using records::plan_script::PlanAction;
using records::plan_script::PlanMatch;
using Texts = std::vector<std::string>;

// Defaults leave labels empty and the title neutral, so a case matches by label or text only where
// it was set up to.
WorkspaceIssue issue(std::string id, std::string doc, IssueStatus status, Texts labels = {}, std::string title = "t") {
  WorkspaceIssue i;
  i.id = std::move(id);
  i.source_file = std::move(doc);
  i.status = status;
  i.labels = std::move(labels);
  i.title = std::move(title);
  return i;
}

// Four issues with different statuses and documents, so a filter can be told by which ids it
// picks. FEAT-01 has an empty document, which the cases treat as the active one. The order here is
// also the order expected in the moves.
std::vector<WorkspaceIssue> sample() {
  auto login = issue("FIX-01", "issues-active.md", IssueStatus::Active, {"ui"}, "LOGIN page crash");
  login.files = {"src/Auth/LoginForm.cpp"};
  return {login, issue("FIX-02", "issues-done.md", IssueStatus::Done, {"Perf"}),
          issue("FEAT-01", "", IssueStatus::Backlog), issue("FEAT-02", "archive/old.md", IssueStatus::Declined)};
}

// Target and match table stay optional, so a case can tell an absent value from an empty one; the
// two behave differently.
PlanAction action(std::string type, std::optional<std::string> to, std::optional<PlanMatch> match) {
  return PlanAction{std::move(type), std::move(to), std::move(match)};
}

// Builds a match with just the fields a case names, leaving the others unset and thus not
// filtering.
PlanMatch with(auto&& set) {
  PlanMatch m;
  set(m);
  return m;
}

// Runs each script on a fresh sample, so moves from one case cannot influence the next.
TEST(PlanApply, Reports) {
  struct Case {
    std::string name;
    std::vector<PlanAction> actions;
    // Order matters here: an unknown id is reported before its action's count line, while an issue
    // claimed by two actions is reported after the count line of the second.
    Texts lines;
    std::vector<PlanMove> moves;
    // Counts matches per action, including those that lose a conflict. Two actions on FIX-01 give
    // 2 matches and 1 conflict, but a single move.
    std::uint64_t matches;
    std::uint64_t conflicts;
  };
  const PlanMatch fix01 = with([](PlanMatch& m) { m.ids = {"FIX-01"}; });
  // Lines show the target as written, moves show the resolved document: "issues-backlog" is
  // printed as such but moves to "issues-backlog.md", and an empty target resolves to
  // "issues-active.md". Status words go through aliases: "closed" picks the Active issue FIX-01
  // and "Superseded" the Declined issue FEAT-02.
  const std::vector<Case> cases = {
      {"no actions", {}, {}, {}, 0, 0},
      {"keep-doc only reports", {action("keep-doc", "issues-active.md", fix01)}, {"Keep doc issues-active.md"}, {}, 0, 0},
      {"move without match table", {action("move", "x.md", std::nullopt)}, {"move -> x.md (0)"}, {}, 0, 0},
      {"unknown id is a conflict before the count",
       {action("move", "issues-backlog.md", with([](PlanMatch& m) { m.ids = {"FIX-01", "FIX-99"}; }))},
       {"Conflict: [FIX-99] does not exist", "move -> issues-backlog.md (1)"},
       {{"FIX-01", "issues-backlog.md"}},
       1,
       1},
      {"first action wins an issue",
       {action("move", "a.md", fix01), action("archive-doc", "b", fix01)},
       {"move -> a.md (1)", "archive-doc -> b (1)", "Conflict: [FIX-01] matched multiple actions"},
       {{"FIX-01", "a.md"}},
       2,
       1},
      {"target without extension moves to .md", {action("move", "issues-backlog", fix01)},
       {"move -> issues-backlog (1)"}, {{"FIX-01", "issues-backlog.md"}}, 1, 0},
      {"empty target is the active document", {action("move", "", fix01)}, {"move ->  (1)"},
       {{"FIX-01", "issues-active.md"}}, 1, 0},
      {"doc without extension",
       {action("move", "archive/done", with([](PlanMatch& m) { m.doc = "issues-done"; }))},
       {"move -> archive/done (1)"}, {{"FIX-02", "archive/done.md"}}, 1, 0},
      {"empty doc means the active document",
       {action("move", "w", with([](PlanMatch& m) { m.doc = ""; }))},
       {"move -> w (2)"}, {{"FIX-01", "w.md"}, {"FEAT-01", "w.md"}}, 2, 0},
      {"labels_any ignores case", {action("move", "u", with([](PlanMatch& m) { m.labels_any = {"UI", "perf"}; }))},
       {"move -> u (2)"}, {{"FIX-01", "u.md"}, {"FIX-02", "u.md"}}, 2, 0},
      {"ids compare exactly",
       {action("move", "u", with([](PlanMatch& m) { m.ids = {"fix-01"}; }))},
       {"Conflict: [fix-01] does not exist", "move -> u (0)"}, {}, 0, 1},
      {"text ignores ASCII case in title", {action("move", "t", with([](PlanMatch& m) { m.text = "Login"; }))},
       {"move -> t (1)"}, {{"FIX-01", "t.md"}}, 1, 0},
      {"text ignores ASCII case in file paths",
       {action("move", "t", with([](PlanMatch& m) { m.text = "auth/loginform"; }))},
       {"move -> t (1)"}, {{"FIX-01", "t.md"}}, 1, 0},
      {"empty text matches all", {action("move", "t", with([](PlanMatch& m) { m.text = ""; }))},
       {"move -> t (4)"},
       {{"FIX-01", "t.md"}, {"FIX-02", "t.md"}, {"FEAT-01", "t.md"}, {"FEAT-02", "t.md"}}, 4, 0},
      {"closed selects active issues", {action("move", "c", with([](PlanMatch& m) { m.statuses = {"closed"}; }))},
       {"move -> c (1)"}, {{"FIX-01", "c.md"}}, 1, 0},
      {"superseded selects declined issues",
       {action("archive-doc", "c", with([](PlanMatch& m) { m.statuses = {"Superseded"}; }))},
       {"archive-doc -> c (1)"}, {{"FEAT-02", "c.md"}}, 1, 0},
  };
  for (const auto& c : cases) {
    auto result = plan_apply(sample(), c.actions);
    // Has to be an assertion, since the lines below read the report. A failure ends the whole
    // test, so later cases do not run; the name in the message tells which one stopped it.
    ASSERT_TRUE(result) << c.name << ": " << result.error().message;
    EXPECT_EQ(result->lines, c.lines) << c.name;
    EXPECT_EQ(result->moves, c.moves) << c.name;
    // Counts the actions in the script, including keep-doc and those that select nothing.
    EXPECT_EQ(result->actions, c.actions.size()) << c.name;
    EXPECT_EQ(result->matches, c.matches) << c.name;
    EXPECT_EQ(result->conflicts, c.conflicts) << c.name;
  }
}

// One bad action fails the whole call, even after a good one, so no partial report comes back.
TEST(PlanApply, Errors) {
  struct Case {
    std::string name;
    std::vector<PlanAction> actions;
    std::string error;
  };
  // Expected texts also pin the order of the checks: "shuffle" without a target complains about
  // the missing `to`, not about the type. In "archive/../../x" the first ".." cancels "archive"
  // and the second climbs out of the folder, so a permitted first component does not help.
  const std::vector<Case> cases = {
      {"keep-doc without to", {action("keep-doc", std::nullopt, std::nullopt)}, "Action keep-doc is missing `to`"},
      {"missing to before the type test", {action("shuffle", std::nullopt, PlanMatch{})},
       "Action shuffle is missing `to`"},
      {"type is case-sensitive", {action("Move", "x", PlanMatch{})}, "Unsupported action type: Move"},
      {"error after earlier actions", {action("keep-doc", "a", std::nullopt), action("delete", "b", std::nullopt)},
       "Unsupported action type: delete"},
      // A script comes from outside: its targets must stay document names.
      {"absolute target", {action("move", "/etc/passwd", PlanMatch{})},
       "Plan target '/etc/passwd' must be a relative path inside the issues folder."},
      {"climbing target", {action("archive-doc", "archive/../../x", PlanMatch{})},
       "Plan target 'archive/../../x' must be a relative path inside the issues folder."},
  };
  for (const auto& c : cases) {
    auto result = plan_apply(sample(), c.actions);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message, c.error) << c.name;
  }
}

// No match table selects nothing, while an empty table has no condition to fail and selects each
// issue. Mixing up the two would turn an action without a filter into one that moves everything.
TEST(PlanApply, ActionWithoutMatchTableSelectsNothing) {
  EXPECT_FALSE(plan_match_issue(action("move", "x", std::nullopt), sample()[0]));
  EXPECT_TRUE(plan_match_issue(action("move", "x", PlanMatch{}), sample()[0]));
}

}  // namespace
}  // namespace model::services::plans
