// The plan, decision, version, milestone, epic and charter commands over
// real temporary workspaces, with the exact texts they print.
#include "main_dispatch/handlers_planning.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "git/runner.hpp"
#include "model/services/issues/issue_create.hpp"
#include "model/workspace/store_init.hpp"

namespace {
namespace fs = std::filesystem;
using main_dispatch::handle_plan;

// Each test gets its own directory, so no plan or decision id carries over from another test: the
// first decision made in a fresh one is DEC-01. The directory must be a git repository with a
// store in it before open() is called.
struct Temp {
  fs::path root;
  // mkdtemp overwrites the X letters of the buffer it is given, so the pattern has to be a
  // writable string and not a literal. The checks are EXPECT and not ASSERT because ASSERT returns
  // from the enclosing function with a value, which a constructor can't do.
  Temp() {
    std::string pattern = (fs::temp_directory_path() / "kavel-hp-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    EXPECT_TRUE(git::git_run(root.string(), {"init", "-q", "-b", "main"}));
    EXPECT_TRUE(model::workspace::init_store(root));
  }
  ~Temp() {
    // The error_code overload reports failure without throwing, so cleanup can't end the process
    // from a destructor, even when a test has already removed part of the tree.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // Loads the workspace from disk on each call, so the result shows what earlier commands saved
  // and not what an older Workspace object still holds.
  model::workspace::Workspace open() const {
    return *model::workspace::open_workspace(root, model::workspace::OpenOptions::as_stored());
  }
};

// One command's exit code and both output streams. Comparing all three at once means that a stray
// line on the other stream fails a test too.
struct Ran {
  int code;
  std::string out, err;
  friend bool operator==(const Ran&, const Ran&) = default;
};
// GoogleTest prints a failed comparison through this operator. It is found by argument-dependent
// lookup, so it must stay in the namespace of Ran. A failure reads like "1||Error: ...".
std::ostream& operator<<(std::ostream& os, const Ran& r) { return os << r.code << "|" << r.out << "|" << r.err; }

// Gives the handler two string streams in place of the terminal and collects what it wrote once it
// has returned.
template <class Fn>
Ran run(Fn fn) {
  std::ostringstream out, err;
  int code = fn(out, err);
  return {code, out.str(), err.str()};
}

// Opens the workspace anew for each command, as separate program runs would. One call can affect
// the next only through what it saved to the store.
Ran plan(const Temp& t, cli::plan::Command c) {
  auto ws = t.open();
  return run([&](auto& o, auto& e) { return handle_plan(ws, cli::PlanArgs{c}, o, e); });
}
Ran decision(const Temp& t, cli::decision::Command c) {
  auto ws = t.open();
  return run([&](auto& o, auto& e) { return main_dispatch::handle_decision(ws, cli::DecisionArgs{c}, o, e); });
}

// Writes an issue straight into the store without going through a command. Dependencies may name
// issues that don't exist yet. ASSERT_TRUE needs a void function and leaves only this helper, so
// the calling test goes on after a failed save.
void add_issue(const Temp& t, std::string id, std::vector<std::string> deps = {}) {
  auto ws = t.open();
  model::records::WorkspaceIssue i;
  i.id = id;
  i.title = "Title " + id;
  i.depends_on = std::move(deps);
  ws.issues.push_back(i);
  ASSERT_TRUE(model::workspace::save_workspace(ws));
}

TEST(PlanCommands, ListingsNextAndEntries) {
  Temp t;
  // FIX-01 is saved before the issue it depends on. With this order the listing below can't pass
  // by merely following creation order.
  add_issue(t, "FIX-01", {"FIX-02"});
  add_issue(t, "FIX-02");
  namespace p = cli::plan;
  EXPECT_EQ(plan(t, p::Show{}), (Ran{0, "No active plan. Use `kavel plan new-plan <name>` to create one.\n", ""}));
  auto created = plan(t, p::NewPlan{"Sprint"});
  EXPECT_EQ(created.code, 0);
  // The end of the id isn't fixed by the test, so only the text before it is compared.
  EXPECT_TRUE(created.out.starts_with("Created plan 'Sprint' (id: plan-sprint-")) << created.out;
  EXPECT_EQ(plan(t, p::Next{}), (Ran{0, "Plan is empty.\n", ""}));
  EXPECT_EQ(plan(t, p::Add{"FIX-01", {}, {}}), (Ran{0, "Added local/FIX-01 to plan 'Sprint'.\n", ""}));
  EXPECT_EQ(plan(t, p::Add{"FIX-09", {}, {}}), (Ran{1, "", "Error: Cannot add local/FIX-09 to plan: local issue not found\n"}));
  // Only FIX-01 was added, yet two lines come out: its unfinished dependency FIX-02 is listed
  // ahead of it. The rejected FIX-09 left nothing behind.
  EXPECT_EQ(plan(t, p::Show{}),
            (Ran{0, "Active plan: Sprint\n1. [BACKLOG][OPEN] local/FIX-02 — Title FIX-02\n2. [BACKLOG][BLOCKED] local/FIX-01 — Title FIX-01 blocked by FIX-02\n", ""}));
  // FIX-01 is blocked, so the next item is FIX-02, which isn't an entry of the plan itself.
  EXPECT_EQ(plan(t, p::Next{}),
            (Ran{0, "Next plan item:\n  ref:    local/FIX-02\n  title:  Title FIX-02\n  status: BACKLOG\n  queue:  OPEN\n  tier:   (none)\n  plan:   Sprint\n", ""}));
  // The count covers stored entries, so Sprint has 1 although Show printed 2 lines. The star marks
  // the active plan.
  EXPECT_EQ(plan(t, p::ListPlans{}), (Ran{0, "  Backlog (0 items)\n* Sprint (1 items)\n", ""}));
  // Removing an entry that isn't there is a message on standard output with code 0, not an error.
  EXPECT_EQ(plan(t, p::Remove{"local/FIX-07"}), (Ran{0, "Entry local/FIX-07 not found in plan.\n", ""}));
  // The lower-case name still finds 'Sprint', and the message uses the stored spelling. One entry
  // is enough to refuse deletion.
  EXPECT_EQ(plan(t, p::Delete{"sprint"}).err,
            "Error: Plan 'Sprint' has 1 entry and cannot be deleted — completed and non-empty plans are permanent "
            "thematic history (DEC-26). Use `kavel plan archive Sprint` to retire it instead.\n");
  EXPECT_EQ(plan(t, p::Add{"FIX-02", std::string("FIX-01"), {}}), (Ran{0, "Added local/FIX-02 after FIX-01 in plan 'Sprint'.\n", ""}));
  // A move needs an anchor. The second field is --after and the third --before, and leaving both
  // empty is an error.
  EXPECT_EQ(plan(t, p::Move{"FIX-02", {}, {}}), (Ran{1, "", "Error: specify --after <id> or --before <id>\n"}));
  EXPECT_EQ(plan(t, p::Move{"FIX-02", {}, std::string("FIX-01")}), (Ran{0, "Moved local/FIX-02 before FIX-01 in plan 'Sprint'.\n", ""}));
  EXPECT_EQ(plan(t, p::Set{{"FIX-02"}}), (Ran{0, "Plan 'Sprint' replaced.\n", ""}));
  EXPECT_EQ(plan(t, p::Clear{}), (Ran{0, "Plan 'Sprint' cleared.\n", ""}));
  EXPECT_EQ(plan(t, p::Deactivate{}), (Ran{0, "Active plan is now Backlog.\n", ""}));
}

TEST(PlanCommands, UnreadableStoreIsReportedNotEmpty) {
  Temp t;
  // The workspace must be opened before the store folder is removed. The handlers then hold a
  // loaded workspace whose files are gone and have to notice that when they read the store again.
  auto ws = t.open();
  fs::remove_all(t.root / ".kavel");
  for (cli::plan::Command c : {cli::plan::Command{cli::plan::Show{}}, cli::plan::Command{cli::plan::ListPlans{}},
                               cli::plan::Command{cli::plan::Next{}}, cli::plan::Command{cli::plan::Clear{}}}) {
    // The plan() helper can't be used here, since it would open the workspace again after the
    // removal.
    auto r = run([&](auto& o, auto& e) { return handle_plan(ws, cli::PlanArgs{c}, o, e); });
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    // Two openings are accepted because a command may put its own words before the load error. The
    // cause that follows differs by system and is only printed on failure.
    EXPECT_TRUE(r.err.starts_with("Error: Failed to load project store: ") ||
                r.err.starts_with("Failed to clear plan: Failed to load project store: "))
        << r.err;
  }
}

TEST(DecisionCommands, Lifecycle) {
  Temp t;
  namespace d = cli::decision;
  // The labels come as one comma-separated string. The known one is kept, and the unknown one is
  // dropped with a note on the error stream while the command still succeeds with code 0.
  d::New first{"Keep plans small", {}, {}, {}, std::string("plan, Bogus"), "proposed"};
  EXPECT_EQ(decision(t, first),
            (Ran{0, "Created decision [DEC-01]\n",
                 "Note: unknown decision label(s) stripped: Bogus. Valid: agent-surface, durability, git, land-gate, "
                 "people, plan, product, safety, scope, store, tooling, ui, workflow\n"}));
  EXPECT_EQ(decision(t, d::New{"Second", {}, {}, {}, {}, "maybe"}),
            (Ran{1, "", "Error: Unknown decision status 'maybe'; expected: proposed, accepted, superseded\n"}));
  // The refused status above used up no number, so this decision becomes DEC-02.
  EXPECT_EQ(decision(t, d::New{"Second", {}, {}, {}, {}, "accepted"}).out, "Created decision [DEC-02]\n");
  EXPECT_EQ(decision(t, d::List{}),
            (Ran{0, "[DEC-01] PROPOSED     Keep plans small  [plan]\n[DEC-02] ACCEPTED     Second\n", ""}));
  EXPECT_EQ(decision(t, d::Accept{"DEC-01"}), (Ran{0, "Accepted [DEC-01]\n", ""}));
  EXPECT_EQ(decision(t, d::Supersede{"DEC-01", "DEC-01", "why"}),
            (Ran{1, "", "Error: Decision DEC-01 cannot supersede itself\n"}));
  // A reason of only spaces counts as missing. The refusal changes nothing, so the same pair
  // succeeds in the next call with a real reason.
  EXPECT_EQ(decision(t, d::Supersede{"DEC-01", "DEC-02", " "}),
            (Ran{1, "", "Error: supersession requires a recorded reason (why the old decision is replaced) — DEC-12/DECI-01\n"}));
  EXPECT_EQ(decision(t, d::Supersede{"DEC-01", "DEC-02", "simpler"}), (Ran{0, "Superseded [DEC-01] → [DEC-02]\n", ""}));
  EXPECT_EQ(decision(t, d::Accept{"DEC-01"}),
            (Ran{1, "", "Error: Decision DEC-01 is superseded and cannot be accepted\n"}));
  // Decision ids are case-sensitive, unlike the plan name in the deletion test: the lower-case id
  // is reported as malformed, not as missing.
  EXPECT_EQ(decision(t, d::Edit{"dec-1", {}, {}, {}, {}, {}}),
            (Ran{1, "", "Error: 'dec-1' is not a valid decision ID (expected DEC-N)\n"}));
  // Empty fields leave their values alone: DEC-02 is still ACCEPTED when it is shown below.
  EXPECT_EQ(decision(t, d::Edit{"DEC-02", std::string("Second, renamed"), {}, {}, {}, {}}), (Ran{0, "Updated [DEC-02]\n", ""}));
  auto shown = decision(t, d::Show{"DEC-02"});
  EXPECT_TRUE(shown.out.starts_with("[DEC-02] Second, renamed\nStatus: ACCEPTED\nRecorded: ")) << shown.out;
  EXPECT_NE(shown.out.find("Supersedes: DEC-01\n"), std::string::npos);
  // The reason for the supersession is kept as a note on the new decision, DEC-02, not on the one
  // it replaces.
  EXPECT_NE(shown.out.find("\nSupporting Note\n**Supersession:** Supersedes DEC-01: simpler"), std::string::npos) << shown.out;
  auto adr = decision(t, d::Adr{"DEC-01"});
  EXPECT_TRUE(adr.out.starts_with("## DEC-01: Keep plans small\n\n**Status:** SUPERSEDED\n**Date:** ")) << adr.out;
  // An unknown but well-formed id gives code 0, with the message on the error stream.
  EXPECT_EQ(decision(t, d::Show{"DEC-09"}), (Ran{0, "", "Decision DEC-09 not found\n"}));
}

TEST(ReleaseCommands, VersionMilestoneEpicCharter) {
  Temp t;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before any command reads it.
  std::ofstream(t.root / "package.json") << "{\n  \"name\": \"x\",\n  \"version\": \"1.0.0\",\n  \"private\": true\n}\n";
  // The lambdas below capture this variable by reference, so assigning a newly opened workspace to
  // it also changes what they work on.
  auto ws = t.open();
  auto version = [&](cli::version::Command c) {
    return run([&](auto& o, auto& e) { return main_dispatch::handle_version(ws, cli::VersionArgs{c}, o, e); });
  };
  EXPECT_EQ(version(cli::version::Get{}), (Ran{1, "", "Error: No version config set. Use `kavel version set-source` first.\n"}));
  EXPECT_EQ(version(cli::version::SetSource{"package.json", "NPM"}), (Ran{0, "Version source set to package.json (NPM)\n", ""}));
  // The flag set to true makes this a dry run. The real bump that follows still starts from 1.0.0,
  // which shows that the file was left alone.
  EXPECT_EQ(version(cli::version::Bump{"1.1.0", true}), (Ran{0, "Would update package.json from 1.0.0 to 1.1.0\n", ""}));
  EXPECT_EQ(version(cli::version::Bump{"1.1.0", false}), (Ran{0, "Updated package.json from 1.0.0 to 1.1.0\n", ""}));
  // Opening again proves that the version source was saved and not just held in memory.
  ws = t.open();
  EXPECT_EQ(version(cli::version::Get{}), (Ran{0, "1.1.0\n", ""}));

  auto milestone = [&](cli::milestone::Command c) {
    return run([&](auto& o, auto& e) { return main_dispatch::handle_milestone(ws, cli::MilestoneArgs{c}, o, e); });
  };
  EXPECT_EQ(milestone(cli::milestone::List{}), (Ran{0, "No milestones.\n", ""}));
  // Spaces around the name are trimmed. The version is stored as given, and the listing adds the
  // "v".
  EXPECT_EQ(milestone(cli::milestone::New{" Beta ", std::string("1.1.0")}), (Ran{0, "Created milestone [MS-01] Beta\n", ""}));
  EXPECT_EQ(milestone(cli::milestone::Close{"MS-01"}), (Ran{0, "Closed milestone [MS-01]\n", ""}));
  EXPECT_EQ(milestone(cli::milestone::Close{"MS-01"}), (Ran{1, "", "Error: Milestone MS-01 is already closed\n"}));
  ws = t.open();
  EXPECT_EQ(milestone(cli::milestone::List{}), (Ran{0, "[MS-01] Beta [CLOSED] → v1.1.0\n", ""}));

  auto epic = [&](cli::epic::Command c) {
    return run([&](auto& o, auto& e) { return main_dispatch::handle_epic(ws, cli::EpicArgs{c}, o, e); });
  };
  // The key is normalised: " fe-at " loses its spaces and hyphen and is upper-cased to FEAT.
  EXPECT_EQ(epic(cli::epic::New{" fe-at ", "Feature", {}, {}}), (Ran{0, "Created epic [FEAT] Feature\n", ""}));
  EXPECT_EQ(epic(cli::epic::List{}), (Ran{0, "[FEAT] Feature\n", ""}));

  auto charter = [&](cli::charter::Command c) {
    return run([&](auto& o, auto& e) { return main_dispatch::handle_charter(ws, cli::CharterArgs{c}, o, e); });
  };
  EXPECT_EQ(charter(cli::charter::Show{}), (Ran{0, "No charter set. Create one with `kavel charter set --purpose ...`.\n", ""}));
  cli::charter::Fields f;
  // Only the purpose is filled in, so the charter shown below has no headings for the other
  // fields.
  f.purpose = "Ship it";
  EXPECT_EQ(charter(cli::charter::Set{f}), (Ran{0, "Charter set.\n", ""}));
  EXPECT_EQ(charter(cli::charter::Show{}), (Ran{0, "## Project Charter\n\n**Purpose:** Ship it\n", ""}));
}

}  // namespace
