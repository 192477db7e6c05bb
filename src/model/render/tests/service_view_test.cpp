// Ownership summary, issue view and preflight report on real workspaces.
#include "model/render/service_view.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/fs.hpp"
#include "model/services/people/current_person.hpp"
#include "model/store/store_io.hpp"
#include "model/workspace/store_owner.hpp"
#include "service_fixture.hpp"

namespace model::render {

using namespace records;
using namespace store;
using namespace workspace;
using namespace services::people;
using namespace services::issues;

namespace {

using Texts = std::vector<std::string>;

// Carries the four headings that the resolution check looks for, the same four that the tests
// below expect in resolution_missing. One-letter bodies are enough for it to count as complete, so
// an issue with this text and a full scope reaches ready_to_land.
const std::string kResolution = "**What changed:** a\n**Why:** b\n**Verification:** c\n**Handoff:** d";

// Builds an issue whose timestamps fit its status: Active gets started_at, Done and Declined get
// closed_at, and Backlog gets neither. Owner, contracts and base commit stay unset, so a test that
// needs them sets them itself.
WorkspaceIssue make(std::string id, IssueStatus status = IssueStatus::Backlog) {
  WorkspaceIssue i;
  i.id = std::move(id);
  i.title = "t";
  i.status = status;
  i.source_file = "issues-active.md";
  i.recorded_at = "2026-01-01T00:00:00Z";
  if (status == IssueStatus::Active) i.started_at = "2026-01-01T00:00:00Z";
  if (status == IssueStatus::Done || status == IssueStatus::Declined) i.closed_at = "2026-01-02T00:00:00Z";
  return i;
}

// Runs ownership_line over a table of owner, finisher, current person and status, then checks the
// JSON form of an unowned issue.
TEST(OwnershipLine, States) {
  // The padded name must come out trimmed, as in "Ana is working on this", and the empty name must
  // fall back to the id, as in "bo is working on this".
  const std::vector<PersonRecord> people{{"ana", " Ana ", {}, {}, {}}, {"bo", "", {}, {}, {}}};
  struct Case {
    // An empty current means that no person is chosen. An owned active issue then reads as
    // "other", even though nobody else is known to be asking.
    std::optional<std::string> owner, completed_by, current;
    IssueStatus status;
    std::string state, label;
    Texts actions;
  };
  // The status is weighed before the owner: the fifth row is owned by ana, who is also the current
  // person, yet it reads "Done by bo" because completed_by names the finisher. A done issue
  // without a finisher reads plain "Done", and neither done row offers an action.
  const std::vector<Case> cases{
      {std::nullopt, std::nullopt, std::nullopt, IssueStatus::Backlog, "available", "Available", {"start"}},
      {"ana", std::nullopt, "ana", IssueStatus::Active, "mine", "You are working on this", {"stop", "handoff"}},
      {"ana", std::nullopt, std::nullopt, IssueStatus::Active, "other", "Ana is working on this", {"takeover"}},
      {"bo", std::nullopt, "ana", IssueStatus::Active, "other", "bo is working on this", {"takeover"}},
      {"ana", "bo", "ana", IssueStatus::Done, "done", "Done by bo", {}},
      {std::nullopt, std::nullopt, std::nullopt, IssueStatus::Done, "done", "Done", {}},
  };
  for (const auto& c : cases) {
    WorkspaceIssue i = make("FIX-01", c.status);
    i.owner_id = c.owner;
    i.completed_by = c.completed_by;
    // The same epoch goes into each row to show that it reaches the view unchanged, whatever the
    // state.
    i.ownership_epoch = 3;
    const auto view = ownership_line(i, people, c.current);
    EXPECT_EQ(view.state, c.state);
    EXPECT_EQ(view.label, c.label);
    EXPECT_EQ(view.allowed_actions, c.actions);
    EXPECT_EQ(view.ownership_epoch, 3u);
  }
  // With no owner and no epoch set, the JSON still carries all four keys, with the epoch as 0. The
  // text is compared whole, so key order and spacing count too.
  WorkspaceIssue free = make("FIX-01");
  EXPECT_EQ(core::to_compact_json(ownership_view_json(ownership_line(free, people, std::nullopt))),
            "{\"allowed_actions\":[\"start\"],\"label\":\"Available\",\"ownership_epoch\":0,\"state\":\"available\"}");
}

// Checks the parts of an issue view that depend on other issues in the workspace or on the current
// person. The issues are changed in memory and passed straight to issue_view, without a save in
// between.
TEST(IssueViewTest, SupersedesUmbrellaAndContracts) {
  service_test::TempWorkspace temp;
  Workspace ws = temp.open();
  ws.people = {{"ana", "Ana", {}, {}, {}}};
  ws.issues = {make("FIX-01", IssueStatus::Active), make("FIX-02", IssueStatus::Declined),
               make("FIX-03", IssueStatus::Declined), make("FIX-04", IssueStatus::Done)};
  ws.issues[0].owner_id = "ana";
  // FIX-04 is Done, so the only child of FIX-01 is finished and the umbrella counts as ready.
  ws.issues[0].decomposed_into = {"FIX-04"};
  // The link is stored on the replaced issue. The view of FIX-01 has to find it by searching the
  // other issues, and the expected list follows their order in the workspace.
  ws.issues[1].superseded_by = "FIX-01";
  ws.issues[2].superseded_by = "FIX-01";
  auto view = issue_view(ws, "FIX-01");
  ASSERT_TRUE(view);
  EXPECT_EQ(view->supersedes, (Texts{"FIX-02", "FIX-03"}));
  EXPECT_TRUE(view->umbrella_ready);
  EXPECT_FALSE(view->scope_complete);
  // The description was left empty, so the four scope parts are all reported missing, just as the
  // four resolution headings are.
  EXPECT_EQ(view->scope_missing.size(), 4u);
  EXPECT_EQ(view->resolution_missing, (Texts{"What changed", "Why", "Verification", "Handoff"}));
  EXPECT_EQ(view->ownership.state, "other");
  // Until this call there is no current person, which is why ana's own issue read as "other" just
  // above. The view is built again afterwards because the earlier one keeps its old state.
  ASSERT_TRUE(set_current_person(ws, "ana"));
  EXPECT_EQ(issue_view(ws, "FIX-01")->ownership.state, "mine");
  // A second child with a prefixed id, which matches no issue in this workspace, is enough to make
  // the umbrella not ready, although FIX-04 is still done.
  ws.issues[0].decomposed_into.push_back("ops:FIX-9");
  EXPECT_FALSE(issue_view(ws, "FIX-01")->umbrella_ready);
  // FIX-04 has no children. An empty list must not pass as "all children done", so it is not a
  // ready umbrella.
  EXPECT_FALSE(issue_view(ws, "FIX-04")->umbrella_ready);
  EXPECT_TRUE(issue_view(ws, "FIX-04")->supersedes.empty());
  EXPECT_FALSE(issue_view(ws, "FIX-09").has_value());
  const auto json = issue_view_json(*view);
  ASSERT_TRUE(json);
  EXPECT_EQ((*json)["supersedes"], core::Json(Texts{"FIX-02", "FIX-03"}));
}

// An empty headline must stay in the JSON as an empty string, and quotes and backslashes must be
// escaped. The expected texts are raw strings, so their backslashes are the ones that appear in
// the output.
TEST(ResultShapes, GoverningDecisionHeadline) {
  const std::vector<std::pair<services::decisions::GoverningDecision, std::string>> cases{
      {{"DEC-01", "Store stays outside the code branch"},
       R"({"decision_id":"DEC-01","headline":"Store stays outside the code branch"})"},
      {{"DEC-02", ""}, R"({"decision_id":"DEC-02","headline":""})"},
      {{"DEC-03", "quote \" and \\ stay text"}, R"({"decision_id":"DEC-03","headline":"quote \" and \\ stay text"})"},
  };
  for (const auto& [decision, want] : cases)
    EXPECT_EQ(core::to_compact_json(governing_decision_headline_json(decision)), want) << decision.decision_id;
}

// Follows four issues through preflight, from ready to land to already done, then checks which
// keys the JSON drops and how a dirty checkout is reported.
TEST(Preflight, ReadinessTable) {
  service_test::TempWorkspace temp;
  Workspace ws = temp.open();
  auto complete = make("FIX-01", IssueStatus::Active);
  complete.description = service_test::kScope;
  complete.resolution = kResolution;
  auto empty = make("FIX-02", IssueStatus::Active);
  auto done = make("FIX-03", IssueStatus::Done);
  auto no_resolution = make("FIX-04", IssueStatus::Active);
  no_resolution.description = service_test::kScope;
  ws.issues = {complete, empty, done, no_resolution};
  // preflight takes a path, not this object, so the issues must be on disk before it is called.
  ASSERT_TRUE(save_workspace(ws));
  // Commits what is there, so that the table starts from a settled checkout. A pending change to a
  // tracked file would add a blocker to the rows, as the end of this test shows.
  ASSERT_TRUE(git::git_run(temp.root().string(), {"add", "-A"}));
  ASSERT_TRUE(git::git_run(temp.root().string(), {"commit", "-q", "-m", "base"}));

  const auto missing = preflight(temp.root(), "FIX-09");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "issue FIX-09 not found");

  struct Case {
    std::string id;
    std::string readiness, next;
    // Empty for the rows that are not held up: a finished issue is not blocked, it only gets a
    // different next command.
    std::optional<std::string> blocked_reason;
    Texts blockers;
  };
  // The scope is judged before the resolution. FIX-02 lacks both, so its readiness, next command
  // and reason speak of the scope alone, while its blockers list both gaps. FIX-04 has a scope and
  // so falls through to the resolution.
  const std::vector<Case> cases{
      {"FIX-01", "ready_to_land", "kavel land FIX-01", std::nullopt, {}},
      {"FIX-02", "scope_incomplete", "kavel edit FIX-02 --description-file <file>", "scope contract is incomplete",
       {"Scope Contract incomplete (missing: Concrete change, Main surface, Proof of done, Out of scope)",
        "Resolution Contract incomplete (missing: What changed, Why, Verification, Handoff)"}},
      {"FIX-03", "already_done", "kavel plan next", std::nullopt, {}},
      {"FIX-04", "resolution_incomplete", "kavel edit FIX-04 --resolution-file <file>",
       "resolution contract is incomplete",
       {"Resolution Contract incomplete (missing: What changed, Why, Verification, Handoff)"}},
  };
  for (const auto& c : cases) {
    const auto r = preflight(temp.root(), c.id);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->readiness, c.readiness) << c.id;
    EXPECT_EQ(r->recommended_next, c.next) << c.id;
    // Turns the optional block into an optional reason, so that one comparison covers both whether
    // there is a block and what it says.
    EXPECT_EQ(r->blocked ? std::optional<std::string>(r->blocked->reason) : std::nullopt, c.blocked_reason) << c.id;
    // The blocked command is the landing itself, not the edit that recommended_next proposes.
    if (r->blocked) {
      EXPECT_EQ(r->blocked->commands, Texts{"kavel land " + c.id});
    }
    EXPECT_EQ(r->blockers, c.blockers) << c.id;
    EXPECT_EQ(r->not_evaluated.size(), 2u);
    // These issues have no base_commit, so there is nothing to measure a change against.
    EXPECT_FALSE(r->scope_preview.has_value());
  }
  // Empty blockers and an absent block are left out of the JSON, while not_evaluated stays because
  // it has entries. The status is written in upper case.
  const auto done_json = preflight_report_json(*preflight(temp.root(), "FIX-03"));
  EXPECT_FALSE(done_json.contains("blockers"));
  EXPECT_FALSE(done_json.contains("blocked"));
  EXPECT_TRUE(done_json.contains("not_evaluated"));
  EXPECT_EQ(done_json["status"], "DONE");

  // A dirty primary checkout is a blocker that does not change readiness.
  std::ofstream(temp.root() / "tracked.rs") << "fn a() {}";
  // The blocker concerns tracked changes, so the file has to be committed before the edit below
  // can count as one.
  ASSERT_TRUE(git::git_run(temp.root().string(), {"add", "tracked.rs"}));
  ASSERT_TRUE(git::git_run(temp.root().string(), {"commit", "-q", "-m", "tracked"}));
  std::ofstream(temp.root() / "tracked.rs") << "fn b() {}";
  const auto dirty = preflight(temp.root(), "FIX-01");
  ASSERT_TRUE(dirty);
  EXPECT_EQ(dirty->readiness, "ready_to_land");
  EXPECT_EQ(dirty->blockers, Texts{"uncommitted tracked changes \u2014 commit or stash before landing"});
}

// Measures one change of five files under three work styles: the default warns, Tight blocks and
// Generous passes. It ends with a stored base that is not an object id.
TEST(Preflight, ChangeSizeFollowsTheWorkStyle) {
  service_test::TempWorkspace temp;
  const auto head = [&] { return git::git_output_bounded(temp.root().string(), {"rev-parse", "HEAD"}).value_or(""); };
  ASSERT_TRUE(git::git_run(temp.root().string(), {"add", "-A"}));
  // Allowing an empty commit keeps this step from failing when there is nothing new to stage.
  ASSERT_TRUE(git::git_run(temp.root().string(), {"commit", "-q", "--allow-empty", "-m", "base"}));
  const std::string base = head();
  // Each stream is a temporary that closes at the end of its statement, so the contents are on
  // disk before git stages them.
  for (int n = 0; n < 5; ++n) std::ofstream(temp.root() / ("f" + std::to_string(n) + ".rs")) << n;
  ASSERT_TRUE(git::git_run(temp.root().string(), {"add", "-A"}));
  ASSERT_TRUE(git::git_run(temp.root().string(), {"commit", "-q", "-m", "five files"}));
  Workspace ws = temp.open();
  auto issue = make("FIX-12", IssueStatus::Active);
  issue.description = service_test::kScope;
  issue.resolution = kResolution;
  issue.base_commit = base;
  ws.issues = {issue};
  ASSERT_TRUE(save_workspace(ws));
  const auto r = preflight(temp.root(), "FIX-12");
  ASSERT_TRUE(r) << r.error().message;
  ASSERT_TRUE(r->scope_preview.has_value());
  // The values are changed files, subsystems and verdict. f0.rs to f4.rs lie side by side in the
  // root, so they make 5 files in 1 subsystem, and a warning leaves the issue ready to land.
  EXPECT_EQ(*r->scope_preview, (ScopePreview{5, 1, "warn"}));  // balanced: 5 files warn
  EXPECT_EQ(r->readiness, "ready_to_land");

  struct StyleCase {
    WorkStyle style;
    std::string verdict, readiness;
  };
  for (const auto& c : std::vector<StyleCase>{{WorkStyle::Tight, "block", "scope_too_large"},
                                              {WorkStyle::Generous, "pass", "ready_to_land"}}) {
    // The style is read from the store on disk, so each round loads the store, changes that one
    // field and writes it back before preflight runs again.
    auto store = load_store(temp.root());
    ASSERT_TRUE(store) << store.error().message;
    store->work_style = c.style;
    ASSERT_TRUE(write_store(*store, temp.root()));
    const auto styled = preflight(temp.root(), "FIX-12");
    ASSERT_TRUE(styled) << styled.error().message;
    ASSERT_TRUE(styled->scope_preview.has_value());
    EXPECT_EQ(styled->scope_preview->verdict, c.verdict);
    EXPECT_EQ(styled->readiness, c.readiness);
    // Only a block verdict changes the advice, from landing to splitting off a sub-issue. The
    // blocker gives the bare finding, while the blocked reason adds the call to decompose.
    if (c.style == WorkStyle::Tight) {
      EXPECT_EQ(styled->recommended_next, "kavel new \"<sub-issue>\" --category FIX ...");
      ASSERT_TRUE(styled->blocked.has_value());
      EXPECT_EQ(styled->blocked->reason, "scope too large: 5 files across 1 subsystems \u2014 decompose");
      EXPECT_EQ(styled->blockers, Texts{"scope too large: 5 files across 1 subsystems"});
    }
  }

  // A stored base that is not an object id never reaches git as an argument.
  const auto planted = temp.root() / "planted.txt";
  // As a git diff argument this text would be an option naming a file to write, so the absence of
  // that file below shows that it was not passed on.
  ws.issues[0].base_commit = "--output=" + planted.string();
  ASSERT_TRUE(save_workspace(ws));
  const auto crafted = preflight(temp.root(), "FIX-12");
  ASSERT_TRUE(crafted);
  EXPECT_FALSE(crafted->scope_preview.has_value());
  EXPECT_FALSE(std::filesystem::exists(planted));
}

// The change set counts only the issue's own work: after the default branch
// is merged in, its merge base replaces the recorded base, tests stay out,
// and files fall in their code-map subsystem when the index knows them.
TEST(Preflight, ChangeSetBaseAndSubsystems) {
  service_test::TempWorkspace temp;
  const std::string root = temp.root().string();
  // A failed ASSERT inside a lambda leaves only the lambda. The test is marked as failed but runs
  // on, and the message names the git subcommand that went wrong.
  const auto sh = [&](std::vector<std::string> args) { ASSERT_TRUE(git::git_run(root, args)) << args.front(); };
  const auto write = [&](const std::string& rel, const std::string& text) {
    std::filesystem::create_directories((temp.root() / rel).parent_path());
    std::ofstream(temp.root() / rel) << text;
  };
  sh({"add", "-A"});
  sh({"commit", "-q", "--allow-empty", "-m", "base"});
  const std::string base = git::git_output_bounded(root, {"rev-parse", "HEAD"}).value_or("");
  Workspace ws = temp.open();
  auto issue = make("FIX-20", IssueStatus::Active);
  issue.description = service_test::kScope;
  issue.resolution = kResolution;
  // Drops a trailing line feed if there is one. Without one, find returns npos and substr keeps
  // the whole id.
  issue.base_commit = base.substr(0, base.find('\n'));
  ws.issues = {issue};
  ASSERT_TRUE(save_workspace(ws));

  sh({"checkout", "-q", "-b", "kavel/FIX-20"});
  write("src/core/a.rs", "fn a() {}\n");
  write("src/ui/b.rs", "fn b() {}\n");
  write("src/util/c.rs", "fn c() {}\n");
  write("tests/a_test.rs", "fn t() {}\n");
  sh({"add", "-A"});
  sh({"commit", "-q", "-m", "work"});
  sh({"checkout", "-q", "main"});
  // These three files are on main only. Counted from the recorded base they would reach the branch
  // through the merge and turn 3 changed files into 6.
  for (const char* name : {"lib/m1.rs", "lib/m2.rs", "lib/m3.rs"}) write(name, "fn m() {}\n");
  sh({"add", "-A"});
  sh({"commit", "-q", "-m", "main moves on"});
  sh({"checkout", "-q", "kavel/FIX-20"});
  // After this merge the tip of main is the merge base, so the difference holds just a.rs, b.rs,
  // c.rs and the test file. The --no-edit option keeps git from waiting for an editor.
  sh({"merge", "-q", "--no-edit", "main"});

  const auto by_folder = preflight(temp.root(), "FIX-20");
  ASSERT_TRUE(by_folder) << by_folder.error().message;
  ASSERT_TRUE(by_folder->scope_preview.has_value());
  // The test file is left out, which gives 3 files. Without an index the folders core, ui and util
  // stand for 3 subsystems.
  EXPECT_EQ(*by_folder->scope_preview, (ScopePreview{3, 3, "warn"}));

#if __has_include("lorvex_index/location.hpp")
  write(".lorvex/project.json",
        R"({"name":"p","one_liner":"","language_primary":"rust","languages":["rust"],"total_files":3,)"
        R"("total_lines":3,"subsystems":["engine"],"entry_points":[],"generated_at":"2026-01-01T00:00:00Z",)"
        R"("varn_ast_version":"1","file_hashes":{},"generated_at_commit":""})");
  const auto entry = [](const char* path) {
    return std::string(R"({"path":")") + path +
           R"(","layer":0,"file_kind":"production","description":"","exports":[],"hotspot":false,"fan_in":0,)"
           R"("risk_score":0.0})";
  };
  // c.rs is left out of the index on purpose, so that one changed file has to fall back to its
  // folder.
  write(".lorvex/files.json", "[" + entry("src/core/a.rs") + "," + entry("src/ui/b.rs") + "]");
  write(".lorvex/subsystems.json",
        R"([{"name":" engine ","purpose":"","files":["src/core/a.rs","src/ui/b.rs"],"interface_symbols":[],)"
        R"("hotspot_files":[],"internal_edge_density":0.0,"external_callers":0}])");
  const auto by_subsystem = preflight(temp.root(), "FIX-20");
  ASSERT_TRUE(by_subsystem) << by_subsystem.error().message;
  ASSERT_TRUE(by_subsystem->scope_preview.has_value());
  // a.rs and b.rs share the engine subsystem and c.rs keeps its own folder, which makes 2. The
  // file count is still 3, so the fall from 3 subsystems to 2 is what turns the warning into a
  // pass.
  EXPECT_EQ(*by_subsystem->scope_preview, (ScopePreview{3, 2, "pass"}));
#endif

  // A recorded base that is not a commit of this repository gives no preview.
  ws = temp.open();
  // Forty hex digits have the form of an object id, so only a lookup in the repository can show
  // that there is no such commit.
  ws.issues[0].base_commit = "0123456789abcdef0123456789abcdef01234567";
  ASSERT_TRUE(save_workspace(ws));
  const auto unknown = preflight(temp.root(), "FIX-20");
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->scope_preview.has_value());
}

// Only public definitions that the change introduced and left without a doc
// comment are listed; ones already public at the base, documented ones,
// private ones and tests are not.
TEST(Preflight, NewUndocumentedPublicSymbols) {
#if !__has_include("varn_ast/docs.hpp")
  GTEST_SKIP() << "built without the syntax-facts library";
#endif
  service_test::TempWorkspace temp;
  const std::string root = temp.root().string();
  const auto sh = [&](std::vector<std::string> args) { ASSERT_TRUE(git::git_run(root, args)) << args.front(); };
  const auto write = [&](const std::string& rel, const std::string& text) {
    std::filesystem::create_directories((temp.root() / rel).parent_path());
    std::ofstream(temp.root() / rel) << text;
  };
  // old_bare is public and undocumented already at the base, so it must not be reported later
  // although it still has no comment.
  write("src/lib.rs", "pub fn old_bare() {}\nfn hidden() {}\n");
  sh({"add", "-A"});
  sh({"commit", "-q", "-m", "base"});
  // Keeps the 40 hex digits of the id and drops whatever follows, such as a line feed.
  const std::string base = git::git_output_bounded(root, {"rev-parse", "HEAD"}).value_or("").substr(0, 40);
  Workspace ws = temp.open();
  auto issue = make("FIX-30", IssueStatus::Active);
  issue.description = service_test::kScope;
  issue.resolution = kResolution;
  issue.base_commit = base;
  ws.issues = {issue};
  ASSERT_TRUE(save_workspace(ws));

  // Left uncommitted for the first check. Of the three new public items, documented has a doc
  // comment, so only fresh and Shape remain to be found.
  write("src/lib.rs",
        "pub fn old_bare() {}\nfn hidden() {}\n\n/// Says what it does.\npub fn documented() {}\n\npub fn fresh() {}\n\n"
        "pub struct Shape;\n");
  write("src/extra.rs", "pub fn zeta() {}\nfn private_helper() {}\n");
  // Public, new and undocumented, so only its place under tests/ keeps it out of the findings.
  write("tests/it.rs", "pub fn in_test() {}\n");
  using Findings = std::vector<std::pair<std::string, std::string>>;
  // Sorted by path and then by name, not by position in the file: Shape comes before fresh because
  // capitals sort before small letters.
  const Findings want{{"src/extra.rs", "zeta"}, {"src/lib.rs", "Shape"}, {"src/lib.rs", "fresh"}};
  // Without a head the working tree is read, and src/extra.rs is found there although it has not
  // been added to git yet.
  EXPECT_EQ(new_undocumented_public_symbols(temp.root(), base, std::nullopt), want);

  const auto r = preflight(temp.root(), "FIX-30");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->new_undocumented_public_symbols, (Texts{"src/extra.rs::zeta", "src/lib.rs::Shape", "src/lib.rs::fresh"}));
  EXPECT_EQ(preflight_report_json(*r)["new_undocumented_public_symbols"].size(), 3u);

  // Read at a committed head; an unreadable base gives nothing.
  sh({"add", "-A"});
  sh({"commit", "-q", "-m", "work"});
  EXPECT_EQ(new_undocumented_public_symbols(temp.root(), base, std::string("HEAD")), want);
  // If a base that cannot be read were taken as empty, old_bare and the others would all look new;
  // the result must be an empty list instead.
  EXPECT_EQ(new_undocumented_public_symbols(temp.root(), "0123456789abcdef0123456789abcdef01234567", std::nullopt),
            Findings{});
}

// With an execution worktree the change is read from its working tree,
// untracked files included, and the primary checkout's state does not block.
TEST(Preflight, WorktreeChangesCountUncommittedWork) {
  service_test::TempWorkspace temp;
  const std::string root = temp.root().string();
  const auto sh = [&](const std::string& dir, std::vector<std::string> args) {
    ASSERT_TRUE(git::git_run(dir, args)) << args.front();
  };
  std::ofstream(temp.root() / "tracked.rs") << "fn a() {}\n";
  sh(root, {"add", "-A"});
  sh(root, {"commit", "-q", "-m", "base"});
  const std::string base = git::git_output_bounded(root, {"rev-parse", "HEAD"}).value_or("").substr(0, 40);
  Workspace ws = temp.open();
  auto issue = make("FIX-40", IssueStatus::Active);
  issue.description = service_test::kScope;
  issue.resolution = kResolution;
  issue.base_commit = base;
  ws.issues = {issue};
  ASSERT_TRUE(save_workspace(ws));
  const auto worktree = temp.root() / ".kavel" / "worktrees" / "FIX-40";
  // The new branch starts at the current commit, which is the recorded base, so the writes that
  // follow are the whole change of this issue.
  sh(root, {"worktree", "add", "-q", "-b", "kavel/FIX-40", worktree.string()});
  std::ofstream(worktree / "tracked.rs") << "fn b() {}\n";
  std::filesystem::create_directories(worktree / "src");
  std::ofstream(worktree / "src" / "new.rs") << "fn n() {}\n";
  // Untracked like new.rs, but it does not raise the count, which stays at 2 files.
  std::ofstream(worktree / "notes.md") << "not source\n";
  // In the primary checkout this edit would be a blocker for an issue without a worktree. The
  // empty blockers below show that it is ignored here.
  std::ofstream(temp.root() / "tracked.rs") << "fn dirty() {}\n";

  const auto r = preflight(temp.root(), "FIX-40");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_TRUE(r->worktree_present);
  ASSERT_TRUE(r->scope_preview.has_value());
  // tracked.rs and src/new.rs both count at the top level: a container
  // folder such as src/ is not a subsystem of its own.
  EXPECT_EQ(*r->scope_preview, (ScopePreview{2, 1, "pass"}));
  EXPECT_EQ(r->readiness, "ready_to_land");
  EXPECT_TRUE(r->blockers.empty());
}

// Checks that preflight leaves the store files as they were, and that an issue owned by someone
// other than the current person is fenced.
TEST(Preflight, ReadOnlyAndOwnershipFence) {
  service_test::TempWorkspace temp;
  Workspace ws = temp.open();
  auto owned = make("FIX-01", IssueStatus::Active);
  owned.description = service_test::kScope;
  owned.resolution = kResolution;
  owned.owner_id = "ana";
  owned.ownership_epoch = 2;
  auto missing_times = make("FIX-02", IssueStatus::Active);
  // An active issue without its times tempts a reader to fill them in and save. preflight must
  // accept it and leave the gaps on disk.
  missing_times.recorded_at.reset();
  missing_times.started_at.reset();
  ws.issues = {owned, missing_times};
  ws.people = {{"ana", "Ana", {}, {}, {}}, {"bo", "Bo", {}, {}, {}}};
  ASSERT_TRUE(save_workspace(ws));
  // Joins path and content of the regular files under .kavel, so an added, removed or altered file
  // changes the text.
  const auto snapshot = [&] {
    std::string all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(temp.root() / ".kavel"))
      if (e.is_regular_file()) all += e.path().string() + "=" + core::read_file(e.path()).value_or("") + "\n";
    return all;
  };
  // The save's background embedding writes its own files: it ends first.
  workspace::shutdown_store_owner_registry();
  const std::string before = snapshot();
  // No current person is set, so ana's ownership fences the landing. The fence is only a blocker:
  // readiness still describes the contracts, which are complete.
  const auto fenced = preflight(temp.root(), "FIX-01");
  ASSERT_TRUE(fenced);
  EXPECT_EQ(fenced->readiness, "ready_to_land");
  EXPECT_EQ(fenced->blockers,
            Texts{"Ana (ana) owns FIX-01 (ownership epoch 2), so this completion is fenced (DEC-112). Take the issue "
                  "over first (`kavel takeover FIX-01`) or hand it off."});
  ASSERT_TRUE(preflight(temp.root(), "FIX-02"));
  // Compared before the current person is set, because that choice is itself stored where the next
  // preflight finds it.
  EXPECT_EQ(snapshot(), before);
  ASSERT_TRUE(set_current_person(ws, "ana"));
  // ana is now both owner and current person, so the fence is gone with no change to the issue.
  EXPECT_TRUE(preflight(temp.root(), "FIX-01")->blockers.empty());
}

}  // namespace
}  // namespace model::render
