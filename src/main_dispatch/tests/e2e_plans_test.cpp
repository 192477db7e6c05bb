// The planning commands of the built program in temporary git repositories:
// plan targets of `new`, plan listings and `plan next`, batch files, plan
// scripts, decisions, milestones, epics, versions and the charter, with the
// exact texts, exit codes and store commits.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "kavel_fixture.hpp"

namespace {

namespace fs = std::filesystem;

// Description text for the issues filed from the command line; SetUp saves it as scope.md in the
// repository.
constexpr std::string_view kScope =
    "**Concrete change:** a\n**Main surface:** b\n**Proof of done:** c\n**Out of scope:** d\n";
// The same four fields as a TOML line for batch files. The doubled backslashes leave \n escapes
// for the TOML parser to turn into line breaks, while the last single \n ends the line itself and
// is not part of the value.
const std::string kScopeToml =
    "description = \"**Concrete change:** a\\n**Main surface:** b\\n**Proof of done:** c\\n**Out of scope:** d\"\n";
// Both refusal texts of `new`, for the backlog target and for a missing or unknown plan, contain
// these two lines, so they are kept in one place.
const std::string kForms =
    "--plan <existing-plan-name>\n--plan new:\"<name>\"\n";

// Counts the commits reachable from the store ref by asking git directly, independently of the
// program under test. std::stoul stops at the newline that ends git's output. A failed git run
// gives 0. Tests take the count before and after a group of commands and compare the two, so the
// absolute number does not matter.
std::size_t store_commit_count(const KavelRepo& repo) {
  platform::CommandSpec spec;
  spec.program = "git";
  spec.args = {"rev-list", "--count", "refs/kavel/store"};
  spec.cwd = repo.root;
  auto run = platform::run_command(spec);
  return run.succeeded() ? std::stoul(run.out) : 0;
}

// One run of the program: its arguments and the exact exit code, standard output and standard
// error expected from it.
struct Expect {
  std::vector<std::string> args;
  int code;
  std::string out;
  std::string err;
};

// Runs the cases in order against one repository, so a case sees what earlier ones stored and
// reordering a list can change its expected texts. The checks are EXPECTs: a mismatch is reported
// with the joined arguments as its label and the remaining cases still run, so one early failure
// can cause several later ones.
void expect_runs(const KavelRepo& repo, const std::vector<Expect>& cases) {
  for (const auto& c : cases) {
    std::string name;
    for (const auto& a : c.args) name += a + " ";
    auto run = repo.kavel(c.args);
    EXPECT_EQ(run.code, c.code) << name << "\n" << run.err;
    EXPECT_EQ(run.out, c.out) << name;
    EXPECT_EQ(run.err, c.err) << name;
  }
}

// An initialised repository whose issues are filed by the built program.
class PlanRepo : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so no test runs against a repository
  // that was not initialised. scope.md must exist before file_new is called, since that helper
  // names it on the command line.
  void SetUp() override {
    ASSERT_EQ(repo.kavel({"init"}).code, 0);
    repo.write("scope.md", std::string(kScope));
  }

  // Files an issue with fixed decisions, description and label. It does not check the result, so
  // callers assert on the returned code. Passing `extra` replaces the default instead of adding to
  // it: a caller that gives its own list has to include --depends-on itself, as the dependency
  // test does with {"--depends-on", "ISS-01"}.
  KavelRun file_new(const std::string& title, const std::string& plan,
                    std::vector<std::string> extra = {"--depends-on", "none"}) {
    std::vector<std::string> args{"new", title, "--plan", plan, "--decisions", "none", "--description-file",
                                  "scope.md", "--labels", "mid"};
    args.insert(args.end(), extra.begin(), extra.end());
    return repo.kavel(args);
  }

  // GoogleTest builds a new fixture object for each test, so each one gets its own repository and
  // its first issue is ISS-01.
  KavelRepo repo;
};

TEST_F(PlanRepo, NewRefusesMissingUnknownAndBacklogTargets) {
  const std::string none_yet = "Existing plans: (none yet \u2014 create one with new:\"<name>\")\n";
  // This text stops before the list of existing plans, because that list changes during the test:
  // none_yet is appended at first, and "Sprint one" once that plan exists.
  const std::string backlog =
      "Error: 'backlog' is a status, not a plan target (DEC-55).\n\nEvery new issue must declare a named plan home "
      "\u2014 choose an existing plan or create one:\n" + kForms +
      "\nTo set the issue's status, use --status backlog (separate from --plan).\n";
  const std::string accepted = "\n\nAccepted forms (DEC-55 \u2014 a named plan is required):\n" + kForms + "\n";
  const std::vector<std::string> rest{"--decisions", "none", "--depends-on", "none", "--description-file", "scope.md"};
  // Appends the remaining options to a copy of the head, so that the plan target is the sole
  // reason for a refusal. The head comes by value, which leaves `rest` and the caller's list
  // untouched.
  auto with = [&](std::vector<std::string> head) {
    head.insert(head.end(), rest.begin(), rest.end());
    return head;
  };
  // Counted after `init` and before the refusals, so whatever `init` stored is already included.
  const std::size_t commits = store_commit_count(repo);
  // A blank target is refused in the same words as an absent one. A bare `new:` without a name is
  // treated as an unknown plan instead of creating one, and the backlog check ignores case, as
  // "BackLog" shows.
  expect_runs(repo, {
                        {with({"new", "t"}), 1, "",
                         "Error: issue creation requires an explicit plan target." + accepted + none_yet},
                        {with({"new", "t", "--plan", "  "}), 1, "",
                         "Error: issue creation requires an explicit plan target." + accepted + none_yet},
                        {with({"new", "t", "--plan", "nowhere"}), 1, "",
                         "Error: unknown plan target 'nowhere'." + accepted + none_yet},
                        {with({"new", "t", "--plan", "new:"}), 1, "",
                         "Error: unknown plan target 'new:'." + accepted + none_yet},
                        {with({"new", "t", "--plan", "BackLog"}), 1, "", backlog + none_yet},
                    });
  EXPECT_EQ(store_commit_count(repo), commits) << "a refused issue commits nothing";

  // new:"<name>" creates the plan, makes it active and enrols the issue.
  auto created = file_new("Fix login", "new:\"  Sprint one \"");
  ASSERT_EQ(created.code, 0) << created.err;
  EXPECT_EQ(created.out, "Created [ISS-01] Fix login\n");
  // The padded name was stored trimmed, as the listing shows, and the star marks the active plan.
  // Plan names clash regardless of case: "sprint ONE" is refused because "Sprint one" exists. That
  // message stands alone, without the accepted forms or the list of plans.
  expect_runs(repo, {
                        {{"plan", "list-plans"}, 0, "  Backlog (0 items)\n* Sprint one (1 items)\n", ""},
                        {with({"new", "t", "--plan", "new:\"sprint ONE\""}), 1, "",
                         "Error: A plan named 'sprint ONE' already exists.\n"},
                        {with({"new", "t", "--plan", "backlog"}), 1, "", backlog + "Existing plans: Sprint one\n"},
                        {with({"new", "t", "--plan", "other"}), 1, "",
                         "Error: unknown plan target 'other'." + accepted + "Existing plans: Sprint one\n"},
                    });
  // An existing plan is also found regardless of case: "sprint one" joins "Sprint one", whose
  // count goes from 1 to 2 with no second plan created.
  auto second = file_new("Fix logout", "sprint one");
  ASSERT_EQ(second.code, 0) << second.err;
  expect_runs(repo, {{{"plan", "list-plans"}, 0, "  Backlog (0 items)\n* Sprint one (2 items)\n", ""}});
}

TEST_F(PlanRepo, ListingsAndNextFollowTheDependencies) {
  // ISS-03 waits for ISS-02, which waits for ISS-01.
  ASSERT_EQ(file_new("Base", "new:\"graph\"").code, 0);
  // The explicit list replaces the default "--depends-on none", so the option is passed once.
  ASSERT_EQ(file_new("Middle", "graph", {"--depends-on", "ISS-01"}).code, 0);
  ASSERT_EQ(file_new("Top", "graph", {"--depends-on", "ISS-02"}).code, 0);
  // The steps build on each other. The move turns the order 1, 2, 3 into 3, 1, 2; ISS-03 now leads
  // but waits for ISS-02, so `plan next` still answers ISS-01. Removing ISS-01 leaves 2 items, and
  // clearing leaves none while keeping the plan itself. An empty plan is a normal answer with exit
  // code 0, not an error.
  expect_runs(repo,
              {
                  {{"plan", "show"}, 0,
                   "Active plan: graph\n1. [BACKLOG][OPEN] local/ISS-01 \u2014 Base\n"
                   "2. [BACKLOG][BLOCKED] local/ISS-02 \u2014 Middle blocked by ISS-01\n"
                   "3. [BACKLOG][BLOCKED] local/ISS-03 \u2014 Top blocked by ISS-02\n",
                   ""},
                  {{"plan", "next"}, 0,
                   "Next plan item:\n  ref:    local/ISS-01\n  title:  Base\n  status: BACKLOG\n  queue:  OPEN\n"
                   "  tier:   mid\n  plan:   graph\n",
                   ""},
                  {{"plan", "move", "ISS-03", "--before", "ISS-01"}, 0,
                   "Moved local/ISS-03 before ISS-01 in plan 'graph'.\n", ""},
                  // A blocked entry at the head does not hide the ready one behind it.
                  {{"plan", "next"}, 0,
                   "Next plan item:\n  ref:    local/ISS-01\n  title:  Base\n  status: BACKLOG\n  queue:  OPEN\n"
                   "  tier:   mid\n  plan:   graph\n",
                   ""},
                  {{"plan", "remove", "ISS-01"}, 0, "Removed local/ISS-01 from plan 'graph'.\n", ""},
                  {{"plan", "list-plans"}, 0, "  Backlog (0 items)\n* graph (2 items)\n", ""},
                  {{"plan", "clear"}, 0, "Plan 'graph' cleared.\n", ""},
                  {{"plan", "next"}, 0, "Plan is empty.\n", ""},
              });
}

TEST_F(PlanRepo, BatchFilesApplyAllOrNothing) {
  ASSERT_EQ(file_new("Base", "new:\"work\"").code, 0);
  const std::size_t commits = store_commit_count(repo);
  // Three commands that depend on their order: `new` gives the issue the key "child", and plan_add
  // refers to it as "@child" before it has a stored number. The edit of ISS-01 makes the batch
  // change an existing issue as well.
  const std::string good = "version = 1\n"
                           "[[command]]\nop = \"new\"\ntitle = \"Child\"\nkey = \"child\"\ndepends_on = \"ISS-01\"\n" +
                           kScopeToml +
                           "[[command]]\nop = \"plan_add\"\nrefs = \"@child\"\n"
                           "[[command]]\nop = \"edit\"\nid = \"ISS-01\"\ntitle = \"Base, renamed\"\n";
  repo.write("good.toml", good);
  // Extends the good batch, whose commands are 0 to 2, so the two bad ones are numbers 3 and 4.
  // Both are reported, which shows that validation goes on after the first failure, and the valid
  // commands ahead of them are not applied.
  repo.write("bad.toml", good + "[[command]]\nop = \"set\"\nid = \"ISS-09\"\nstatus = \"active\"\n"
                                "[[command]]\nop = \"set\"\nid = \"ISS-01\"\nstatus = \"done\"\n");
  // Both commands pass validation; the blank title is refused when the batch is applied, after the
  // first command has already reported OK. This reaches the apply stage, which bad.toml never
  // does.
  repo.write("unapplied.toml", "version = 1\n[[command]]\nop = \"set\"\nid = \"ISS-01\"\nstatus = \"active\"\n"
                               "[[command]]\nop = \"edit\"\nid = \"ISS-01\"\ntitle = \" \"\n");
  // Shared by the dry run and the real run, so both must print the same details, including the
  // number ISS-02. The dry run therefore foretells the number without using it up.
  const std::string new_line = "\u2192 ISS-02 title=\"Child\" status=BACKLOG document=issues-active.md labels=- "
                               "files=- links=- depends_on=ISS-01 decisions=- owner=- key=child\n";
  // Validation failures go to standard error in full. A failure while applying puts its [OK] and
  // [FAIL] lines on standard output and just the summary on standard error. The dry run prints
  // @child already resolved to local/ISS-02.
  expect_runs(repo, {
                        {{"batch", "bad.toml"}, 1, "",
                         "[FAIL] command[3]: op=set: issue 'ISS-09' not found\n"
                         "[FAIL] command[4]: op=set: use 'kavel land ISS-01' to mark an issue done\n"
                         "Error: Batch rejected: 2 of 5 command(s) failed validation\n"},
                        {{"batch", "good.toml", "--dry-run"}, 0,
                         "Dry run: 3 command(s) validated, no changes written.\n"
                         "[DRY]  command[0] op=new " + new_line +
                             "[DRY]  command[1] op=plan_add refs=local/ISS-02\n"
                             "[DRY]  command[2] op=edit id=ISS-01\n",
                         ""},
                        {{"batch", "unapplied.toml"}, 1,
                         "[OK]   set      ISS-01 \u2192 active\n[FAIL] edit     ISS-01: Issue title cannot be empty\n",
                         "Error: 1 command(s) failed during apply\n"},
                        {{"batch", "missing.toml"}, 1, "",
                         "Error: Failed to read missing.toml: No such file or directory\n"},
                    });
  EXPECT_EQ(store_commit_count(repo), commits) << "a refused, dry or failed batch commits nothing";
  // The listing still has 1 item, so the earlier batches left no issue in the plan. ISS-01 is
  // still BACKLOG in `plan show`, although unapplied.toml had reported it as set to active. After
  // the good batch its new title appears, and ISS-02 follows it, blocked by it.
  expect_runs(repo, {
                        {{"plan", "list-plans"}, 0, "  Backlog (0 items)\n* work (1 items)\n", ""},
                        {{"batch", "good.toml"}, 0,
                         "[OK]   new      " + new_line +
                             "[OK]   plan_add  1 entries\n[OK]   edit     ISS-01\n"
                             "Batch applied: 3 command(s) committed.\n",
                         ""},
                        {{"plan", "show"}, 0,
                         "Active plan: work\n1. [BACKLOG][OPEN] local/ISS-01 \u2014 Base, renamed\n"
                         "2. [BACKLOG][BLOCKED] local/ISS-02 \u2014 Child blocked by ISS-01\n",
                         ""},
                    });
  // The batch held three commands, yet the count rises by 1, so they reach the store together.
  EXPECT_EQ(store_commit_count(repo), commits + 1) << "one store write, one commit";

  // Standard input, named "-" or not named at all.
  const std::string piped = "version = 1\n[[command]]\nop = \"plan_remove\"\nid = \"ISS-02\"\n";
  // Both forms are dry runs, so ISS-02 is still in the plan when the second one asks to remove it.
  for (std::vector<std::string> args : {std::vector<std::string>{"batch", "-", "--dry-run"},
                                        std::vector<std::string>{"batch", "--dry-run"}}) {
    auto run = repo.kavel(args, piped);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "Dry run: 1 command(s) validated, no changes written.\n"
                       "[DRY]  command[0] op=plan_remove refs=local/ISS-02\n");
  }
  // A batch with a version but no commands succeeds and says so, even without --dry-run.
  auto empty = repo.kavel({"batch"}, "version = 1\n");
  EXPECT_EQ(empty.code, 0);
  EXPECT_EQ(empty.out, "Batch is empty \u2014 nothing to do.\n");
}

TEST_F(PlanRepo, PlanScriptsMoveIssuesOnlyWithoutConflicts) {
  ASSERT_EQ(file_new("Base", "new:\"work\"").code, 0);
  ASSERT_EQ(file_new("Other", "work").code, 0);
  // The text match ignores case and looks at the title: "BASE" finds "Base" but not "Other". That
  // gives 2 actions and 1 match, because keep-doc matches no issue. In TOML, [action.match]
  // belongs to the last [[action]] above it, so the match applies to the move.
  repo.write("clean.toml", "version = 1\n[[action]]\ntype = \"keep-doc\"\nto = \"issues-active.md\"\n"
                           "[[action]]\ntype = \"move\"\nto = \"roadmap\"\n[action.match]\ntext = \"BASE\"\n");
  // ISS-01 exists and ISS-99 does not, so this script has one match and one conflict. The conflict
  // must hold back the valid move too.
  repo.write("conflict.toml", "version = 1\n[[action]]\ntype = \"move\"\nto = \"roadmap\"\n[action.match]\n"
                              "ids = [\"ISS-01\", \"ISS-99\"]\n");
  repo.write("v2.toml", "version = 2\naction = []\n");
  // The target leads out of the issues folder through "..", and the match table is empty. The
  // expected error concerns the target alone.
  repo.write("outside.toml", "version = 1\n[[action]]\ntype = \"move\"\nto = \"../../etc/x\"\n[action.match]\n");
  const std::size_t commits = store_commit_count(repo);
  // Used for the dry run and the real run of clean.toml; the dry run adds one closing line to it.
  const std::string clean_report = "Plan summary: 2 action(s), 1 issue match(es), 0 conflict(s)\n"
                                   "Keep doc issues-active.md\nmove -> roadmap (1)\n";
  // A conflict gives the same report and exit code with and without --dry-run. The summary is
  // printed to standard output even when the run fails, whereas an unsupported version, an
  // unreadable file or a refused target prints no summary at all.
  expect_runs(repo, {
                        {{"apply", "conflict.toml", "--dry-run"}, 1,
                         "Plan summary: 1 action(s), 1 issue match(es), 1 conflict(s)\n"
                         "Conflict: [ISS-99] does not exist\nmove -> roadmap (1)\n",
                         "Error: apply failed with 1 conflict(s)\n"},
                        {{"apply", "conflict.toml"}, 1,
                         "Plan summary: 1 action(s), 1 issue match(es), 1 conflict(s)\n"
                         "Conflict: [ISS-99] does not exist\nmove -> roadmap (1)\n",
                         "Error: apply failed with 1 conflict(s)\n"},
                        {{"apply", "v2.toml"}, 1, "", "Error: Unsupported plan version: 2\n"},
                        {{"apply", "nope.toml"}, 1, "", "Error: Failed to read nope.toml: No such file or directory\n"},
                        {{"apply", "outside.toml"}, 1, "",
                         "Error: Plan target '../../etc/x' must be a relative path inside the issues folder.\n"},
                        {{"apply", "clean.toml", "--dry-run"}, 0, clean_report + "Dry run: no files changed.\n", ""},
                    });
  // Covers the six runs above, including the real run of conflict.toml, so its matching issue was
  // not moved either.
  EXPECT_EQ(store_commit_count(repo), commits);
  expect_runs(repo, {
                        {{"apply", "clean.toml"}, 0, clean_report, ""},
                    });
  // The script has two actions but adds a single commit.
  EXPECT_EQ(store_commit_count(repo), commits + 1);
  auto archive = repo.kavel({"plan", "generate", "archive"});
  EXPECT_EQ(archive.code, 0);
  // Just the beginning is compared: a generated archive script declares version 1 and has no
  // actions here, where neither issue has been finished.
  EXPECT_TRUE(archive.out.starts_with("version = 1\naction = []")) << archive.out;
  auto rebalance = repo.kavel({"plan", "generate", "rebalance"});
  EXPECT_EQ(rebalance.code, 0);
  // The generated script is searched for its two targets instead of being compared as a whole, so
  // other parts of it may change without breaking the test.
  EXPECT_NE(rebalance.out.find("to = \"roadmap.md\""), std::string::npos) << rebalance.out;
  EXPECT_NE(rebalance.out.find("to = \"issues-active.md\""), std::string::npos) << rebalance.out;
  // `plan rebalance` has to print the same text as `plan generate rebalance`. Generating changes
  // nothing that would alter the second result.
  EXPECT_EQ(repo.kavel({"plan", "rebalance"}).out, rebalance.out);
}

TEST_F(PlanRepo, DecisionCommands) {
  // The order matters: DEC-01 is accepted before it is superseded, and accepting it again
  // afterwards is refused. An ID must be written as DEC-N, so "dec-1" is rejected, unlike plan
  // names, where case is ignored. Asking for a missing decision exits with 0 and puts its message
  // on standard error. In the list the status is padded so titles line up: SUPERSEDED plus three
  // spaces and ACCEPTED plus five both take 13 characters.
  expect_runs(
      repo,
      {
          {{"decision", "new", "Use flock", "--decision", "Use flock."}, 0, "Created decision [DEC-01]\n", ""},
          {{"decision", "new", "Second", "--decision", "B.", "--status", "accepted"}, 0,
           "Created decision [DEC-02]\n", ""},
          {{"decision", "edit", "DEC-01", "--title", "Use flock(2)"}, 0, "Updated [DEC-01]\n", ""},
          {{"decision", "edit", "dec-1", "--title", "x"}, 1, "",
           "Error: 'dec-1' is not a valid decision ID (expected DEC-N)\n"},
          {{"decision", "accept", "DEC-01"}, 0, "Accepted [DEC-01]\n", ""},
          {{"decision", "supersede", "DEC-01", "DEC-01", "--reason", "why"}, 1, "",
           "Error: Decision DEC-01 cannot supersede itself\n"},
          {{"decision", "supersede", "DEC-01", "DEC-02", "--reason", "simpler"}, 0,
           "Superseded [DEC-01] \u2192 [DEC-02]\n", ""},
          {{"decision", "accept", "DEC-01"}, 1, "", "Error: Decision DEC-01 is superseded and cannot be accepted\n"},
          {{"decision", "list"}, 0, "[DEC-01] SUPERSEDED   Use flock(2)\n[DEC-02] ACCEPTED     Second\n", ""},
          {{"decision", "show", "DEC-09"}, 0, "", "Decision DEC-09 not found\n"},
          {{"decision", "adr", "DEC-09"}, 0, "", "Decision DEC-09 not found\n"},
      });
  auto shown = repo.kavel({"decision", "show", "DEC-01"});
  EXPECT_EQ(shown.code, 0);
  // The comparison stops where the recorded time begins, since that differs from run to run. The
  // link to the successor comes later in the text and is searched for separately.
  EXPECT_TRUE(shown.out.starts_with("[DEC-01] Use flock(2)\nStatus: SUPERSEDED\nRecorded: ")) << shown.out;
  EXPECT_NE(shown.out.find("\nSuperseded by: DEC-02\n"), std::string::npos) << shown.out;
  auto adr = repo.kavel({"decision", "adr", "DEC-02"});
  EXPECT_EQ(adr.code, 0);
  // The export is also compared up to its date and no further.
  EXPECT_TRUE(adr.out.starts_with("## DEC-02: Second\n\n**Status:** ACCEPTED\n**Date:** ")) << adr.out;
}

// Commands that said they did something they did not: an issue added with
// the local key in capitals sat in two plans, a blank or padded plan name was
// taken as it was, a switch to an archived plan changed nothing, a release
// was refused over its own pre-release, and a decision edit without a field
// reported an update.
TEST_F(PlanRepo, CommandsDoWhatTheySay) {
  ASSERT_EQ(file_new("Fix login", "new:\"Alpha\"").code, 0);
  ASSERT_EQ(file_new("Fix logout", "Alpha").code, 0);
  const std::size_t commits = store_commit_count(repo);
  // An empty name and one made of blanks and a tab are refused alike, so the name is trimmed
  // before it is checked.
  expect_runs(repo, {
                        {{"plan", "new-plan", ""}, 1, "", "Error: Plan name must not be empty.\n"},
                        {{"plan", "new-plan", " \t "}, 1, "", "Error: Plan name must not be empty.\n"},
                    });
  EXPECT_EQ(store_commit_count(repo), commits) << "a refused plan commits nothing";
  auto spacey = repo.kavel({"plan", "new-plan", "  Beta  "});
  ASSERT_EQ(spacey.code, 0) << spacey.err;
  // The id continues after "plan-beta-" with a part the test does not fix, so just the start is
  // compared. The name in the message has lost its padding.
  EXPECT_TRUE(spacey.out.starts_with("Created plan 'Beta' (id: plan-beta-")) << spacey.out;
  // Both issues begin in Alpha. Adding ISS-01 and then setting both must take them out of it,
  // which the counts 0 and 2 show; an issue sits in one plan at a time, however the "local/" key
  // is written. `plan use beta` echoes the name as typed, while the refusal for "alpha" gives the
  // stored spelling. Beta stays active after that refusal.
  expect_runs(repo, {
                        {{"plan", "add", "LOCAL/ISS-01"}, 0, "Added local/ISS-01 to plan 'Beta'.\n", ""},
                        {{"plan", "set", "Local/ISS-02", "ISS-01"}, 0, "Plan 'Beta' replaced.\n", ""},
                        {{"plan", "list-plans"}, 0, "  Backlog (0 items)\n  Alpha (0 items)\n* Beta (2 items)\n", ""},
                        {{"plan", "use", "beta"}, 0, "Switched to plan 'beta'.\n", ""},
                        {{"plan", "archive", "Alpha"}, 0,
                         "Archived plan 'Alpha'. It is hidden from the default list (use `kavel plan list-plans "
                         "--all`).\n",
                         ""},
                        {{"plan", "use", "alpha"}, 1, "",
                         "Error: Plan 'Alpha' is archived, so it cannot be the active plan.\n"},
                        {{"plan", "list-plans"}, 0, "  Backlog (0 items)\n* Beta (2 items)\n", ""},
                    });

  repo.write("VERSION", "2.0.0-rc.1\n");
  // Targets are ordered as semantic versions. Against 2.0.0-rc.1, rc.0 is lower, beta sorts before
  // rc, and an equal version is not greater. rc.1.1 is higher because it has one more field, and
  // rc.10 because 10 exceeds 1. Both of these are dry runs, so the current version is still rc.1
  // when 2.0.0 is applied. A release ranks above its own pre-releases, so rc.2 is refused
  // afterwards.
  expect_runs(repo, {
                        {{"version", "set-source", "VERSION", "--kind", "plaintext"}, 0,
                         "Version source set to VERSION (plaintext)\n", ""},
                        {{"version", "bump", "2.0.0-rc.0"}, 1, "",
                         "Error: Target version 2.0.0-rc.0 must be greater than current version 2.0.0-rc.1\n"},
                        {{"version", "bump", "2.0.0-beta"}, 1, "",
                         "Error: Target version 2.0.0-beta must be greater than current version 2.0.0-rc.1\n"},
                        {{"version", "bump", "2.0.0-rc.1"}, 1, "",
                         "Error: Target version 2.0.0-rc.1 must be greater than current version 2.0.0-rc.1\n"},
                        {{"version", "bump", "2.0.0-rc.1.1", "--dry-run"}, 0,
                         "Would update VERSION from 2.0.0-rc.1 to 2.0.0-rc.1.1\n", ""},
                        {{"version", "bump", "2.0.0-rc.10", "--dry-run"}, 0,
                         "Would update VERSION from 2.0.0-rc.1 to 2.0.0-rc.10\n", ""},
                        {{"version", "bump", "2.0.0"}, 0, "Updated VERSION from 2.0.0-rc.1 to 2.0.0\n", ""},
                        {{"version", "bump", "2.0.0-rc.2"}, 1, "",
                         "Error: Target version 2.0.0-rc.2 must be greater than current version 2.0.0\n"},
                    });
  // The bump replaced the version and kept the newline at the end of the file.
  EXPECT_EQ(repo.read("VERSION"), "2.0.0\n");

  ASSERT_EQ(repo.kavel({"decision", "new", "Use flock", "--decision", "Use flock."}).code, 0);
  // Counted after the decision was created, so that its commit is not mistaken for one made by the
  // edit without fields.
  const std::size_t before_edit = store_commit_count(repo);
  expect_runs(repo, {{{"decision", "edit", "DEC-01"}, 1, "",
                      "Error: decision edit DEC-01 needs at least one field option (such as --title or --decision); "
                      "nothing was changed\n"}});
  EXPECT_EQ(store_commit_count(repo), before_edit);
}

// Each message says a thing once and as it is: a batch refusal names its
// command once, a refused remove is not called an add, a missing version file
// gives the system's reason once, and the kind is echoed without its padding.
TEST_F(PlanRepo, MessagesSayEachThingOnce) {
  ASSERT_EQ(file_new("Base", "new:\"work\"").code, 0);
  // Op names are case-sensitive, so "NEW" is unknown. The second command is the one remove.toml
  // holds alone, where it is refused because ISS-77 does not exist; here just the unknown op is
  // reported, as 1 of 2.
  repo.write("ops.toml", "version = 1\n[[command]]\nop = \"NEW\"\n"
                         "[[command]]\nop = \"plan_remove\"\nrefs = \"ISS-77\"\n");
  repo.write("remove.toml", "version = 1\n[[command]]\nop = \"plan_remove\"\nrefs = \"ISS-77\"\n");
  // The message contains the full path, which depends on the temporary directory, so the expected
  // text is built from the repository root.
  const std::string missing = (repo.root / "VERSION").string();
  // set-source accepts VERSION although the file does not exist; the missing file shows when
  // `version get` reads it. The kind is trimmed and matched regardless of case, but echoed with
  // the capitals it was typed with.
  expect_runs(repo, {
                        {{"batch", "ops.toml"}, 1, "",
                         "[FAIL] command[0]: unknown op 'NEW'; valid ops: new, edit, set, plan_clear, plan_set, "
                         "plan_add, plan_remove\n"
                         "Error: Batch rejected: 1 of 2 command(s) failed validation\n"},
                        {{"batch", "remove.toml"}, 1, "",
                         "[FAIL] command[0]: op=plan_remove: cannot remove local/ISS-77 from plan: local issue not "
                         "found\n"
                         "Error: Batch rejected: 1 of 1 command(s) failed validation\n"},
                        {{"version", "set-source", "VERSION", "--kind", " Plaintext "}, 0,
                         "Version source set to VERSION (Plaintext)\n", ""},
                        {{"version", "get"}, 1, "",
                         "Error: Failed to read version file " + missing + ": No such file or directory\n"},
                    });
}

TEST_F(PlanRepo, MilestonesEpicsVersionsAndCharter) {
  ASSERT_EQ(file_new("Fix login", "new:\"rel\"").code, 0);
  // The file has fields before and after the version so that the final comparison can show they
  // were left as they were.
  repo.write("package.json", "{\n  \"name\": \"x\",\n  \"version\": \"1.0.0\",\n  \"private\": true\n}\n");
  // One running story in which later cases rely on earlier ones. `milestone check` fails over the
  // open issue, yet `close` succeeds. The prefixes " iss " and "42" both end up as ISS, hence the
  // duplicate. ISS-01 appears under the epic without any command linking them. In `version
  // assess`, blank facts are dropped: two facts with one blank count as 1, and a lone blank one
  // does not justify a patch. "none" needs no fact. An invalid impact is reported before the
  // missing ISS-09.
  expect_runs(
      repo,
      {
          {{"milestone", "list"}, 0, "No milestones.\n", ""},
          {{"milestone", "new", " Beta ", "--target-version", "2.0.0"}, 0, "Created milestone [MS-01] Beta\n", ""},
          {{"milestone", "new", "  "}, 1, "", "Error: Milestone title must not be empty\n"},
          {{"milestone", "link", "ISS-01", "MS-01"}, 0, "Linked [ISS-01] to milestone [MS-01]\n", ""},
          {{"milestone", "check", "MS-01"}, 1, "", "Error: Milestone MS-01 (Beta) has 1 open issue(s): ISS-01\n"},
          {{"milestone", "close", "MS-01"}, 0, "Closed milestone [MS-01]\n", ""},
          {{"milestone", "close", "MS-01"}, 1, "", "Error: Milestone MS-01 is already closed\n"},
          {{"milestone", "list"}, 0, "[MS-01] Beta [CLOSED] \u2192 v2.0.0\n", ""},
          {{"epic", "list"}, 0, "No epics declared. Use `kavel epic new <PREFIX> <name>`.\n", ""},
          {{"epic", "new", " iss ", "Issues", "--milestone-id", "MS-01"}, 0, "Created epic [ISS] Issues\n", ""},
          {{"epic", "new", "42", "Again"}, 1, "", "Error: Epic with prefix 'ISS' already exists\n"},
          {{"epic", "new", "", " "}, 1, "", "Error: Epic prefix must not be empty\n"},
          {{"epic", "list"}, 0, "[ISS] Issues \u2192 MS-01\n", ""},
          {{"epic", "show", "iss"}, 0,
           "## Epic ISS: Issues\n\n**Milestone:** MS-01\n**Issues:** 1 total, 0 active, 0 done\n\n### Issues\n\n"
           "- [ISS-01] Fix login (BACKLOG)\n",
           ""},
          {{"version", "get"}, 1, "", "Error: No version config set. Use `kavel version set-source` first.\n"},
          {{"version", "set-source", "package.json", "--kind", "yaml"}, 1, "",
           "Error: Unknown version source kind 'yaml'; expected: cargo, npm, plaintext\n"},
          {{"version", "set-source", "package.json", "--kind", "NPM"}, 0, "Version source set to package.json (NPM)\n",
           ""},
          {{"version", "get"}, 0, "1.0.0\n", ""},
          {{"version", "bump", "1.1.0", "--dry-run"}, 0, "Would update package.json from 1.0.0 to 1.1.0\n", ""},
          {{"version", "bump", "1.1.0"}, 0, "Updated package.json from 1.0.0 to 1.1.0\n", ""},
          {{"version", "get"}, 0, "1.1.0\n", ""},
          {{"version", "assess", "ISS-01", "--impact", " Major ", "--fact", "drops the v1 API", "--fact", " "}, 0,
           "Recorded major version impact for ISS-01 (1 fact(s))\n", ""},
          {{"version", "assess", "ISS-01", "--impact", "none"}, 0, "Recorded none version impact for ISS-01\n", ""},
          {{"version", "assess", "ISS-09", "--impact", "breaking"}, 1, "",
           "Error: invalid version impact 'breaking': expected one of none, patch, minor, major\n"},
          {{"version", "assess", "ISS-01", "--impact", "patch", "--fact", "  "}, 1, "",
           "Error: a patch version impact requires at least one hard fact justifying it\n"},
          {{"version", "assess", "ISS-09", "--impact", "minor", "--fact", "x"}, 1, "", "Error: Issue ISS-09 not found\n"},
          {{"charter", "show"}, 0, "No charter set. Create one with `kavel charter set --purpose ...`.\n", ""},
          {{"charter", "set", "--purpose", "Ship it"}, 0, "Charter set.\n", ""},
          {{"charter", "show"}, 0, "## Project Charter\n\n**Purpose:** Ship it\n", ""},
      });
  // The whole file is compared, so the bump must change the version value and keep the order,
  // indentation and other fields. The dry run before it left 1.0.0 in place, as the real bump's
  // message shows.
  EXPECT_EQ(repo.read("package.json"), "{\n  \"name\": \"x\",\n  \"version\": \"1.1.0\",\n  \"private\": true\n}\n");

  // The version source is a file of this repository: nothing outside it is
  // ever written.
  repo.write("../outside.txt", "1.0.0\n");
  // The same file is named once by a relative path and once by an absolute one, since a check for
  // ".." alone would miss the second. The error repeats the path as it was given.
  expect_runs(repo, {
                        {{"version", "set-source", "../outside.txt", "--kind", "plaintext"}, 1, "",
                         "Error: Version source file '../outside.txt' must be a file inside the workspace.\n"},
                        {{"version", "set-source", (repo.base / "outside.txt").string(), "--kind", "plaintext"}, 1, "",
                         "Error: Version source file '" + (repo.base / "outside.txt").string() +
                             "' must be a file inside the workspace.\n"},
                    });
  // Reads the file back from outside the repository root to confirm that the refused commands left
  // its contents alone.
  EXPECT_EQ(repo.read(repo.base / "outside.txt"), "1.0.0\n");
}

}  // namespace
