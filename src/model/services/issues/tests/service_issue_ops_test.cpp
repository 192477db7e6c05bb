// Rename, move, delete, version assessment and retirement on real workspaces.
#include "model/services/issues/service_issue_ops.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "model/services/people/people_service.hpp"
#include "model/records/service_text.hpp"
#include "service_fixture.hpp"

namespace model::services::issues {

using namespace records;
using namespace workspace;
using namespace people;

namespace {

using Texts = std::vector<std::string>;

// The fixed document and timestamp make two issues built from the same arguments equal, so whole
// lists can be compared.
WorkspaceIssue make(std::string id, std::string title = "t") {
  WorkspaceIssue i;
  i.id = std::move(id);
  i.title = std::move(title);
  i.source_file = "issues-active.md";
  i.recorded_at = "2026-01-01T00:00:00Z";
  return i;
}

// Takes any result type that has a message in its error. Success becomes "ok", so a call that
// should have failed shows up as a plain text mismatch.
std::string error_of(const auto& r) { return r ? std::string("ok") : r.error().message; }

TEST(RenameIssueId, RefusalsChangeNothing) {
  // A bare number is refused as a target, though it is accepted as a source further down. Renaming
  // an issue to its own id is refused as well, because that id is already taken.
  const std::vector<std::tuple<std::string, std::string, std::string>> cases{
      {"fix 3", "CLI-01", "Malformed source id 'fix 3'"},
      {"FIX-03", "42", "Target id '42' must be a categorical id (e.g. ISS-42)"},
      {"FIX-09", "CLI-01", "Issue 'FIX-09' not found"},
      {"FIX-03", "FIX-04", "Issue 'FIX-04' already exists"},
      {"FIX-03", "FIX-03", "Issue 'FIX-03' already exists"},
  };
  for (const auto& [from, to, error] : cases) {
    std::vector<WorkspaceIssue> issues{make("FIX-03"), make("FIX-04")};
    // Compared after the call, so a refusal that had already rewritten part of the list would be
    // caught.
    const auto before = issues;
    EXPECT_EQ(error_of(rename_issue_id(issues, from, to)), error);
    EXPECT_EQ(issues, before);
  }
}

// A rename must follow the id through links, dependencies, both decomposition directions and the
// superseding issue, or those fields would point at an id that no longer exists.
TEST(RenameIssueId, RewritesEveryLocalReference) {
  std::vector<WorkspaceIssue> issues{make("FIX-03"), make("FIX-04"), make("42")};
  issues[0].decomposed_from = "FIX-04";
  // The second link carries an "ops:" prefix and so is not a local reference; it must stay as it
  // is when FIX-03 is renamed.
  issues[1].links = {"FIX-03", "ops:FIX-03"};
  issues[1].depends_on = {"FIX-03"};
  issues[1].decomposed_into = {"FIX-03", "42"};
  issues[2].superseded_by = "FIX-03";
  issues[2].decomposed_from = "FIX-03";
  ASSERT_TRUE(rename_issue_id(issues, "FIX-03", "CLI-01"));
  EXPECT_EQ(issues[0].id, "CLI-01");
  EXPECT_EQ(issues[1].links, (Texts{"CLI-01", "ops:FIX-03"}));
  EXPECT_EQ(issues[1].depends_on, Texts{"CLI-01"});
  EXPECT_EQ(issues[1].decomposed_into, (Texts{"CLI-01", "42"}));
  EXPECT_EQ(issues[2].superseded_by, "CLI-01");
  EXPECT_EQ(issues[2].decomposed_from, "CLI-01");
  // Renames a plain number and goes through the list changed above: decomposed_into was FIX-03,
  // 42, then CLI-01, 42, and now CLI-01, FIX-01.
  ASSERT_TRUE(rename_issue_id(issues, "42", "FIX-01"));
  EXPECT_EQ(issues[1].decomposed_into, (Texts{"CLI-01", "FIX-01"}));
}

TEST(MoveIssues, RefusalsAndCounts) {
  service_test::TempWorkspace temp;
  Workspace ws = temp.open();
  ws.issues = {make("FIX-01"), make("FIX-02")};
  struct Case {
    Texts ids;
    std::string target;
    std::string result;
  };
  // Malformed ids are reported before unknown ones, so the first row names BAD and not FIX-77.
  // Unknown ids are all listed together. In the last row the repeated id counts once, the
  // backslash becomes a slash and .md is added.
  const std::vector<Case> cases{
      {{"FIX-01", "BAD", "FIX-77"}, "archive", "Malformed issue id 'BAD'"},
      {{"FIX-77", "FIX-78"}, "archive", "Unknown issue id(s): FIX-77, FIX-78"},
      {{"FIX-01"}, "/abs", "Illegal document target '/abs': absolute paths are not allowed"},
      {{"FIX-01", "FIX-01"}, "archive\\2025", "1"},
  };
  // The rows share one workspace, so a refused move that still changed something would show in the
  // checks after the loop.
  for (const auto& c : cases) {
    // Issues are chosen either by id, with no predicate, or by a predicate with an empty id list,
    // as in the calls below.
    const auto r = move_issues_to_document(ws, nullptr, c.ids, c.target);
    EXPECT_EQ(r ? std::to_string(*r) : r.error().message, c.result);
  }
  EXPECT_EQ(ws.issues[0].source_file, "archive/2025.md");
  EXPECT_EQ(ws.issues[1].source_file, "issues-active.md");
  // A predicate that matches nothing is a success with a count of zero, not an error.
  const auto none = move_issues_to_document(ws, [](const WorkspaceIssue&) { return false; }, {}, "x");
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
  const auto all = move_issues_to_document(ws, [](const WorkspaceIssue&) { return true; }, {}, "done");
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, 2u);
  // The test makes no save call of its own, so finding done.md here shows that the move stored the
  // workspace itself.
  const Workspace reloaded = temp.open();
  ASSERT_EQ(reloaded.issues.size(), 2u);
  EXPECT_EQ(reloaded.issues[1].source_file, "done.md");
}

TEST(DeleteIssue, ConfirmationAnswers) {
  struct Case {
    std::string answer;
    bool deleted;
  };
  // The answer is trimmed and compared in any case, and just y or yes confirms. An empty line and
  // the end of input both count as no, so a run without input deletes nothing.
  const std::vector<Case> cases{{"Y\n", true}, {"  yes  \n", true}, {"YES", true}, {"ye\n", false},
                                {"n\n", false}, {"\n", false},       {"", false}};
  for (const auto& c : cases) {
    service_test::TempWorkspace temp;
    Workspace ws = temp.open();
    ws.issues = {make("FIX-01", "Doomed")};
    // Saved first, so that after a cancelled deletion the issue can be found again on disk.
    // Without this the reopened store would be empty for every answer.
    ASSERT_TRUE(save_workspace(ws));
    std::istringstream in(c.answer);
    std::ostringstream out;
    // Cancelling is a normal outcome, so the call succeeds for both answers and only the printed
    // text and the store differ.
    ASSERT_TRUE(cli_delete(ws, "FIX-01", false, in, out)) << c.answer;
    EXPECT_EQ(out.str(), "Delete [FIX-01] Doomed permanently? [y/N] " +
                             std::string(c.deleted ? "Deleted [FIX-01] Doomed\n" : "Deletion cancelled.\n"));
    EXPECT_EQ(temp.open().issues.empty(), c.deleted) << c.answer;
  }
}

TEST(DeleteIssue, MissingIssueAndForce) {
  service_test::TempWorkspace temp;
  Workspace ws = temp.open();
  ws.issues = {make("FIX-01", "Doomed")};
  // A yes is waiting in the input, so neither check below depends on a missing answer.
  std::istringstream in("y\n");
  std::ostringstream out;
  EXPECT_EQ(error_of(cli_delete(ws, "FIX-09", false, in, out)), "Issue FIX-09 not found");
  // The unknown id is found before the question is asked, so nothing is printed. It also leaves
  // the stream empty for the exact comparison after the forced deletion.
  EXPECT_EQ(out.str(), "");
  ASSERT_TRUE(cli_delete(ws, "FIX-01", true, in, out));
  EXPECT_EQ(out.str(), "Deleted [FIX-01] Doomed\n");
  EXPECT_EQ(in.tellg(), 0);  // standard input untouched when forced
}

TEST(VersionAssessment, ParseAndRecord) {
  // The impact is trimmed and lowered, which is why " Breaking " is quoted back as 'breaking'.
  // Facts are trimmed and blank ones dropped, but duplicates stay. A patch whose facts are all
  // blank therefore has none and is refused, while "none" needs no facts.
  const std::vector<std::tuple<std::string, Texts, std::string>> cases{
      {" Major ", {"removed --foo"}, "major:removed --foo"},
      {"patch", {" ", ""}, "a patch version impact requires at least one hard fact justifying it"},
      {"none", {}, "none:"},
      {"none", {" kept ", "", "kept"}, "none:kept,kept"},
      {" Breaking ", {"x"}, "invalid version impact 'breaking': expected one of none, patch, minor, major"},
  };
  for (const auto& [impact, facts, expected] : cases) {
    const auto r = parse_version_impact(impact, facts);
    std::string shown;
    if (r) {
      // Flattens the parsed value to one line for comparison: " kept ", "" and "kept" under none
      // give "none:kept,kept".
      shown = std::string(version_impact_name(r->impact)) + ":";
      for (std::size_t i = 0; i < r->facts.size(); ++i) shown += (i ? "," : "") + r->facts[i];
    } else {
      shown = r.error().message;
    }
    EXPECT_EQ(shown, expected);
  }
  service_test::TempWorkspace temp;
  Workspace ws = temp.open();
  ws.issues = {make("FIX-01")};
  // Both the impact and the id are wrong here, and the impact is reported, so parsing comes before
  // the issue lookup. The next line has a valid impact and reaches the lookup error.
  EXPECT_EQ(error_of(cli_version_assess(ws, "FIX-09", "breaking", {})),
            "invalid version impact 'breaking': expected one of none, patch, minor, major");
  EXPECT_EQ(error_of(cli_version_assess(ws, "FIX-09", "none", {})), "Issue FIX-09 not found");
  ASSERT_TRUE(cli_version_assess(ws, "FIX-01", "minor", {"new flag --x"}));
  // A second assessment replaces the first as a whole. If the two were merged, the fact recorded
  // with minor would still be there after reopening.
  ASSERT_TRUE(cli_version_assess(ws, "FIX-01", "none", {}));
  const Workspace reloaded = temp.open();
  ASSERT_TRUE(reloaded.issues[0].version_impact.has_value());
  EXPECT_EQ(reloaded.issues[0].version_impact->impact, VersionImpact::None);
  EXPECT_TRUE(reloaded.issues[0].version_impact->facts.empty());
}

// Goes through the refusals first, then retires the same issue twice under different acting
// persons, to show that ownership is released only by its owner.
TEST(Retirement, CommandCores) {
  service_test::TempWorkspace temp;
  Workspace ws = temp.open();
  ws.issues = {make("FIX-01"), make("FIX-02")};
  ws.people = {PersonRecord{"p1", "P One", {}, {}, {}}, PersonRecord{"p2", "P Two", {}, {}, {}}};
  ws.issues[0].owner_id = "p1";
  ASSERT_TRUE(save_workspace(ws));
  // FIX-01 has no labels, so shelving is refused although a reason is given.
  EXPECT_EQ(error_of(cli_shelve(ws, "FIX-01", "later")),
            "shelve requires the 'shelved' label on FIX-01 \u2014 add it (kavel edit FIX-01 --labels shelved) or use "
            "decline to retire a non-shelved issue");
  // Ids are trimmed before they are compared, so the trailing space does not hide that an issue
  // would supersede itself.
  EXPECT_EQ(error_of(cli_supersede(ws, temp.root(), "FIX-01", "FIX-01 ", "dup")), "an issue cannot supersede itself");
  EXPECT_EQ(error_of(cli_supersede(ws, temp.root(), "FIX-01", "FIX-99", "")), "Replacement issue FIX-99 not found");
  // A reason made of spaces counts as empty.
  EXPECT_EQ(error_of(cli_decline(ws, temp.root(), "FIX-01", "  ")), "declining an issue requires a non-empty reason");
  EXPECT_EQ(error_of(cli_decline(ws, temp.root(), "FIX-09", "x")), "Issue FIX-09 not found");

  // Owned by p1 while this machine acts as p2: retired, ownership kept.
  ASSERT_TRUE(set_current_person(ws, "p2"));
  const auto declined = cli_decline(ws, temp.root(), "FIX-01", " not needed ");
  ASSERT_TRUE(declined) << declined.error().message;
  // The returned flag is false because no worktree existed for this issue; it is true in the next
  // test, where one is removed.
  EXPECT_FALSE(*declined);
  Workspace reloaded = temp.open();
  EXPECT_EQ(reloaded.issues[0].status, IssueStatus::Declined);
  EXPECT_EQ(reloaded.issues[0].retire_reason, "not needed");
  EXPECT_EQ(reloaded.issues[0].owner_id, "p1");

  // Owned by the acting person: released with a stop entry.
  ASSERT_TRUE(set_current_person(ws, "p1"));
  // An issue that is already declined can still be superseded. The replacement id is trimmed and
  // stored as FIX-02.
  const auto superseded = cli_supersede(ws, temp.root(), "FIX-01", " FIX-02 ", "dup");
  ASSERT_TRUE(superseded) << superseded.error().message;
  reloaded = temp.open();
  EXPECT_EQ(reloaded.issues[0].superseded_by, "FIX-02");
  EXPECT_EQ(reloaded.issues[0].owner_id, std::nullopt);
  // One entry in total means that the earlier decline by p2 added nothing to the history. The
  // epoch below is likewise raised by this release alone.
  ASSERT_EQ(reloaded.issues[0].ownership_history.size(), 1u);
  EXPECT_EQ(reloaded.issues[0].ownership_history[0].kind, OwnershipTransitionKind::Stop);
  EXPECT_EQ(reloaded.issues[0].ownership_epoch, 1u);
}

TEST(Retirement, DirtyWorktreeRefusesAndStoresNothing) {
  service_test::TempWorkspace temp;
  Workspace ws = temp.open();
  ws.issues = {make("FIX-01")};
  ASSERT_TRUE(save_workspace(ws));
  // A new worktree branch needs a commit to start from, so the repository gets an empty one.
  ASSERT_TRUE(git::git_run(temp.root().string(), {"commit", "-q", "--allow-empty", "-m", "base"}));
  // The folder and the branch name both carry the issue id, and this is where the retirement looks
  // for work that would be lost.
  const auto worktree = temp.root() / ".kavel" / "worktrees" / "FIX-01";
  ASSERT_TRUE(git::git_run(temp.root().string(), {"worktree", "add", "-q", "-b", "kavel/FIX-01", worktree.string()}));
  {
    std::ofstream(worktree / "notes.txt") << "uncommitted";
  }
  const auto r = cli_decline(ws, temp.root(), "FIX-01", "no");
  ASSERT_FALSE(r);
  // The untracked file is named in the refusal, so new files count as work just as edits do.
  EXPECT_EQ(r.error().message, worktree_refusal_text("FIX-01", {"notes.txt"}, worktree));
  // Read from disk: the worktree check has to come before the status is stored, or a refused
  // decline would leave the issue retired.
  EXPECT_EQ(temp.open().issues[0].status, IssueStatus::Backlog);
  // With its one uncommitted file gone the worktree holds no work, and the same call now goes
  // through.
  std::filesystem::remove(worktree / "notes.txt");
  const auto again = cli_decline(ws, temp.root(), "FIX-01", "no");
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_TRUE(*again);
  EXPECT_FALSE(std::filesystem::exists(worktree));
  EXPECT_EQ(temp.open().issues[0].status, IssueStatus::Declined);
  // The branch is deleted along with the worktree. The "?" fallback keeps a failed git call from
  // passing for an empty branch list.
  EXPECT_EQ(git::git_output_bounded(temp.root().string(), {"branch", "--list", "kavel/FIX-01"}).value_or("?"), "");
}

TEST(Retirement, MalformedStoredIdNeverBecomesAPath) {
  service_test::TempWorkspace temp;
  Workspace ws = temp.open();
  // An id read from a damaged or hostile store that would leave the
  // worktrees folder if it were joined to a path.
  ws.issues = {make("../../victim")};
  const auto victim = temp.root() / "victim";
  std::filesystem::create_directories(victim);
  std::ofstream(victim / "keep.txt") << "keep";
  // The malformed id still names a stored issue, so declining it succeeds. Only the worktree step
  // is left out, which is why the flag is false and the folder stays untouched.
  const auto r = cli_decline(ws, temp.root() / ".kavel" / "x", "../../victim", "no");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(*r);
  EXPECT_TRUE(std::filesystem::exists(victim / "keep.txt"));
  // Both id forms are accepted, a category with a number and a bare number. The whole string has
  // to match, so surrounding spaces, a leading dash, a slash or an empty string are refused rather
  // than trimmed.
  EXPECT_TRUE(is_path_safe_issue_id("FIX-01"));
  EXPECT_TRUE(is_path_safe_issue_id("42"));
  for (const char* bad : {"", " FIX-01", "FIX-01 ", "../FIX-01", "-1", "FIX-01/x"})
    EXPECT_FALSE(is_path_safe_issue_id(bad)) << bad;
}

TEST(Retirement, RefusalText) {
  // The count covers all four files, but just the first three are named before the ellipsis.
  EXPECT_EQ(worktree_refusal_text("FIX-01", {"a", "b", "c", "d"}, "/w"),
            "refusing to delete the FIX-01 worktree: git reports it still holds 4 file(s) of work (a, b, c, \u2026) that "
            "no commit contains. Try `kavel finish FIX-01` (MCP: `kavel_stop`), which commits uncommitted work onto "
            "the execution branch, or commit/move it yourself. Worktree: /w");
  // The first 67 characters end right before the file count, so this compares the fixed opening
  // and leaves open how an empty list is worded.
  EXPECT_EQ(worktree_refusal_text("FIX-01", {}, "/w").substr(0, 67),
            "refusing to delete the FIX-01 worktree: git reports it still holds ");
}

}  // namespace
}  // namespace model::services::issues
