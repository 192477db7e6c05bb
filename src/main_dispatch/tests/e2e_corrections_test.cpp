// Commands tried as a new user would, through the built program: renaming
// keeps plans whole, lint sees what the doctor sees, a move needs a
// selection, and filter values that do not parse are refused (a --group-by
// other than document groups by status, as documented, and stays accepted).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kavel_fixture.hpp"
#include "model/store/store_files.hpp"
#include "model/store/store_io.hpp"
#include "model/workspace/workspace.hpp"
#include "platform/command.hpp"

namespace {

using Args = std::vector<std::string>;

constexpr const char* kScope = "Concrete change: x\nMain surface: y\nProof of done: z\nOut of scope: w\n";

struct Store : ::testing::Test {
  KavelRepo repo;
  void SetUp() override {
    ASSERT_EQ(repo.kavel({"init"}).code, 0);
    repo.write("scope.md", kScope);
    file({"One", "--plan", "new:\"auth\""});
    file({"Bug", "--plan", "auth", "--category", "bug"});
  }
  void file(Args args) {
    args.insert(args.begin(), "new");
    args.insert(args.end(), {"--decisions", "none", "--depends-on", "none", "--description-file", "scope.md"});
    auto run = repo.kavel(args);
    ASSERT_EQ(run.code, 0) << run.err;
  }
};

TEST_F(Store, RenameIdRewritesNamedPlanEntriesAndLintReportsDanglingOnes) {
  auto renamed = repo.kavel({"rename-id", "ISS-01", "ISS-03"});
  EXPECT_EQ(renamed.code, 0);
  EXPECT_EQ(renamed.out, "Renamed ISS-01 \xe2\x86\x92 ISS-03\n");
  auto shown = repo.kavel({"plan", "show"});
  EXPECT_EQ(shown.out.find("MISSING"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("local/ISS-03 \xe2\x80\x94 One"), std::string::npos) << shown.out;
  EXPECT_EQ(repo.kavel({"lint"}).out, "Lint passed: no issues found.\n");

  // A plan entry whose issue is gone: lint reports it as the doctor does.
  auto workspace = model::workspace::open_workspace(
      repo.root, model::workspace::OpenOptions::as_stored(model::workspace::LoadMode::ReadOnly));
  ASSERT_TRUE(workspace);
  model::workspace::WorkspacePlan plan = model::workspace::load_plan_state(repo.root);
  ASSERT_EQ(plan.named_plans.plans.size(), 1u);
  plan.named_plans.plans[0].entries.push_back({plan.named_plans.plans[0].entries[0].project_id, "local", "ISS-09", 2});
  ASSERT_TRUE(model::workspace::save_workspace(*workspace, model::workspace::SaveOptions::with_plan(plan)));
  auto linted = repo.kavel({"lint"});
  EXPECT_EQ(linted.code, 0);
  EXPECT_EQ(linted.out,
            "WARNING: <workspace>:1 dangling plan ref: plan 'auth' lists 'ISS-09' but no record exists\n"
            "1 warnings found.\n");
  EXPECT_NE(repo.kavel({"doctor"}).out.find("  dangling plan ref: plan 'auth' lists 'ISS-09' but no record exists\n"),
            std::string::npos);
}

// Every reference to the id is renamed, the decisions' related issues and
// the store's focus issue too.
TEST_F(Store, RenameIdRenamesDecisionsRelatedIssuesAndTheFocus) {
  ASSERT_EQ(repo.kavel({"decision", "new", "Lock it", "--decision", "Lock it.", "--issues", "ISS-01"}).code, 0);
  ASSERT_EQ(repo.kavel({"set", "ISS-01", "active"}).code, 0);
  auto renamed = repo.kavel({"rename-id", "ISS-01", "ISS-20"});
  EXPECT_EQ(renamed.code, 0) << renamed.err;
  EXPECT_EQ(renamed.out, "Renamed ISS-01 \xe2\x86\x92 ISS-20\n");
  auto decision = repo.kavel({"decision", "show", "DEC-01"});
  EXPECT_NE(decision.out.find("\nRelated issues: ISS-20\n"), std::string::npos) << decision.out;
  auto status = repo.kavel({"status"});
  EXPECT_NE(status.out.find("Current Focus\n  issue: ISS-20\n  title: One\n"), std::string::npos) << status.out;
  EXPECT_NE(repo.kavel({"plan", "show"}).out.find("local/ISS-20 \xe2\x80\x94 One"), std::string::npos);
  EXPECT_EQ(repo.kavel({"lint"}).out, "Lint passed: no issues found.\n");
}

// A move is the order the plan shows and the next item it gives.
TEST_F(Store, PlanMoveIsTheOrderOfPlanShowAndPlanNext) {
  auto moved = repo.kavel({"plan", "move", "BUG-01", "--before", "ISS-01"});
  EXPECT_EQ(moved.code, 0) << moved.err;
  EXPECT_EQ(moved.out, "Moved local/BUG-01 before ISS-01 in plan 'auth'.\n");
  EXPECT_EQ(repo.kavel({"plan", "show"}).out,
            "Active plan: auth\n"
            "1. [BACKLOG][OPEN] local/BUG-01 \xe2\x80\x94 Bug\n"
            "2. [BACKLOG][OPEN] local/ISS-01 \xe2\x80\x94 One\n");
  EXPECT_TRUE(repo.kavel({"plan", "next"}).out.starts_with("Next plan item:\n  ref:    local/BUG-01\n"));
}

// An issue the program edits is packed by the store's rules: the stored
// shape fact comes before the stored extra fields, the first pair of a
// shape name decides (an unrecognised value leaves it unset), no shape pair
// stays an extra field, and repeated references are kept once. A new issue
// takes the sort order after the largest; stored ones keep theirs.
TEST_F(Store, AnEditedIssueIsPackedByTheStoreRules) {
  auto base = model::store::load_store(repo.root);
  ASSERT_TRUE(base);
  model::records::ProjectStore stored = *base;
  for (auto& record : stored.issues.entries) {
    if (record.issue_id != "ISS-01") continue;
    record.shape_facts.scope = model::records::ScopeShape::Open;
    record.extra_fields = {{"kavel:shape:scope", "closed"},    {"kavel:shape:execution", "thinking"},
                           {"kavel:shape:execution", "mechanical"}, {"kavel:shape:risk", "protected"},
                           {"kavel:shape:risk", "ordinary"},   {"note", "kept"}};
  }
  ASSERT_TRUE(model::store::save_store_with_base(repo.root, *base, stored));
  auto edited = repo.kavel({"edit", "ISS-01", "--title", "One edited", "--links", "BUG-01,BUG-01", "--depends-on",
                            "BUG-01, BUG-01"});
  EXPECT_EQ(edited.code, 0) << edited.err;
  file({"Three", "--plan", "auth"});

  // The record as the program wrote it (its time stamp aside).
  auto record_text = [&](const std::string& id) {
    auto text = model::store::zstd_decompress(repo.read(".kavel/records/issues/" + id + ".rec"));
    EXPECT_TRUE(text);
    std::string out = text ? text->substr(text->find("[record]")) : "";
    auto at = out.find("recorded_at = ");
    if (at != std::string::npos) out.replace(at, out.find('\n', at) - at, "recorded_at = <time>");
    return out;
  };
  const std::string head = "description_md = \"\"\"\nConcrete change: x\nMain surface: y\nProof of done: z\n"
                           "Out of scope: w\"\"\"\nresolution_md = \"\"\ndocument_id = \"doc-0\"\n";
  EXPECT_EQ(record_text("ISS-01"),
            "[record]\nissue_id = \"ISS-01\"\ntitle = \"One edited\"\nstatus = \"backlog\"\n" + head +
                "sort_order = 0\nrecorded_at = <time>\n\n"
                "[[record.links]]\nkind = \"local\"\nissue_id = \"BUG-01\"\n\n"
                "[[record.depends_on]]\nkind = \"local\"\nissue_id = \"BUG-01\"\n\n"
                "[record.shape_facts]\nscope = \"open\"\nrisk = \"protected\"\n\n"
                "[[record.extra_fields]]\nname = \"note\"\nvalue = \"kept\"\n");
  // BUG-01 holds sort order 1.
  EXPECT_EQ(record_text("ISS-02"), "[record]\nissue_id = \"ISS-02\"\ntitle = \"Three\"\nstatus = \"backlog\"\n" + head +
                                       "sort_order = 2\nrecorded_at = <time>\n");
}

TEST_F(Store, MoveWithoutIdsOrFilterIsRefused) {
  auto refused = repo.kavel({"move", "--to", "x.md"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err,
            "Error: move needs issue ids or a filter (--filter, --label, --any-label, --status or --document); "
            "nothing was moved to x.md\n");
  auto by_filter = repo.kavel({"move", "--filter", "bug", "--to", "x.md"});
  EXPECT_EQ(by_filter.code, 0);
  EXPECT_EQ(by_filter.out, "Moved 1 issue(s) to x.md\n");
}

TEST_F(Store, FilterValuesThatDoNotParseAreUsageErrors) {
  const std::string more = "\n\nFor more information, try '--help'.\n";
  const std::string dates = ": expected a date YYYY-MM-DD or an RFC 3339 time";
  struct Case {
    Args args;
    std::string err;
  };
  const Case cases[] = {
      {{"list", "--status", "wip"},
       "error: invalid value 'wip' for '--status <STATUS>'\n  [possible values: active, backlog, done, declined]" +
           more},
      {{"list", "--recorded-after", "2026-13-01"},
       "error: invalid value '2026-13-01' for '--recorded-after <RECORDED_AFTER>'" + dates + more},
      {{"list", "--closed-before", "garbage"},
       "error: invalid value 'garbage' for '--closed-before <CLOSED_BEFORE>'" + dates + more},
      {{"move", "--status", "wip", "--to", "x.md"},
       "error: invalid value 'wip' for '--status <STATUS>'\n  [possible values: active, backlog, done, declined]" +
           more},
  };
  for (const auto& c : cases) {
    auto run = repo.kavel(c.args);
    EXPECT_EQ(run.code, 2) << c.args[1];
    EXPECT_EQ(run.out, "") << c.args[1];
    EXPECT_EQ(run.err, c.err) << c.args[1];
  }
  for (Args ok : {Args{"list", "--status", "Backlog"}, Args{"list", "--recorded-after", "2026-01-01"},
                  Args{"list", "--recorded-before", "2999-01-01T00:00:00Z"}, Args{"list", "--group-by", "Document"},
                  Args{"list", "--group-by", "label"}}) {
    auto run = repo.kavel(ok);
    EXPECT_EQ(run.code, 0) << ok[1] << " " << ok[2] << ": " << run.err;
    EXPECT_NE(run.out.find("[ISS-01] One"), std::string::npos) << ok[2] << ": " << run.out;
  }
}

// The default --path is "."; a file not yet present and an absolute path
// inside the workspace are accepted, a path outside it is still refused.
TEST_F(Store, VersionSourceInsideTheWorkspaceIsAcceptedOutsideRefused) {
  auto relative = repo.kavel({"version", "set-source", "Cargo.toml"});
  EXPECT_EQ(relative.code, 0) << relative.err;
  EXPECT_EQ(relative.out, "Version source set to Cargo.toml (cargo)\n");
  const std::string inside = (repo.root / "VERSION").string();
  auto absolute = repo.kavel({"version", "set-source", inside, "--kind", "plaintext"});
  EXPECT_EQ(absolute.code, 0) << absolute.err;
  EXPECT_EQ(absolute.out, "Version source set to " + inside + " (plaintext)\n");
  for (std::string outside : {std::string("../Cargo.toml"), (repo.base / "Cargo.toml").string()}) {
    auto refused = repo.kavel({"version", "set-source", outside});
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.err, "Error: Version source file '" + outside + "' must be a file inside the workspace.\n");
  }
}

// decision list: --label matches a tag exactly and case-sensitively; --text
// searches every section and the tags, with full Unicode case folding.
TEST_F(Store, DecisionListFiltersFollowTheirRules) {
  auto made = repo.kavel({"decision", "new", "Use flock", "--decision", "Use flock.", "--rule", "Lock ÉCRITURES first",
                          "--tags", "store,git"});
  ASSERT_EQ(made.code, 0) << made.err;
  ASSERT_EQ(repo.kavel({"decision", "new", "Other", "--decision", "Something else."}).code, 0);
  const std::string flock = "[DEC-01] PROPOSED     Use flock  [store, git]\n";
  const std::string none = "No decision records match the filter.\n";
  struct Case {
    Args filter;
    std::string out;
  };
  const Case cases[] = {
      {{"--label", "store"}, flock},
      {{"--label", "Store"}, none},
      {{"--label", "stor"}, none},
      {{"--text", "écritures"}, flock},  // in the rule section, Unicode case folded
      {{"--text", "GIT"}, flock},        // a tag
      {{"--text", "something"}, "[DEC-02] PROPOSED     Other\n"},
      {{"--label", "git", "--text", "nothing like it"}, none},
  };
  for (const auto& c : cases) {
    Args args{"decision", "list"};
    args.insert(args.end(), c.filter.begin(), c.filter.end());
    auto run = repo.kavel(args);
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out, c.out) << c.filter[0] << " " << c.filter[1];
  }
}

// In a repository the store is the repository's: `init --path docs` says
// where it put it, and a second init names the same folder.
// A publish that cannot reach origin advises the HTTPS sign-in only for an
// origin on the host that sign-in serves; any other origin is named with
// git's reason.
TEST_F(Store, APublishThatCannotReachOriginNamesItAndAdvisesOnlyWhatHelps) {
  const std::string missing = (repo.base / "nowhere.git").string();
  repo.git("remote add origin " + missing);
  auto local = repo.kavel({"edit", "ISS-01", "--title", "Renamed"});
  EXPECT_EQ(local.out, "Edited [ISS-01]\n");
  EXPECT_NE(local.err.find("origin (" + missing + ") could not be read or written: fatal: '" + missing +
                           "' does not appear to be a git repository"),
            std::string::npos)
      << local.err;
  EXPECT_EQ(local.err.find("--git-auth"), std::string::npos) << local.err;

  // A GitHub origin over ssh that cannot be read (the ssh program here
  // fails at once, so nothing reaches the network) is the case it helps.
  repo.git("remote set-url origin git@github.com:example/project.git");
  auto github = repo.kavel({"edit", "ISS-01", "--title", "Renamed again"}, std::nullopt, {{"GIT_SSH_COMMAND", "false"}});
  EXPECT_EQ(github.out, "Edited [ISS-01]\n");
  EXPECT_NE(github.err.find("Run `kavel enable --git-auth` to switch origin to HTTPS"), std::string::npos)
      << github.err;
}

TEST(InitPath, TheStoreFolderPrintedIsTheOneWritten) {
  KavelRepo repo;
  std::filesystem::create_directories(repo.root / "docs");
  auto made = repo.kavel({"init", "--path", "docs"});
  ASSERT_EQ(made.code, 0) << made.err;
  const auto store = std::filesystem::weakly_canonical(repo.root / ".kavel");
  EXPECT_TRUE(std::filesystem::exists(store / "store.meta"));
  EXPECT_FALSE(std::filesystem::exists(repo.root / "docs" / ".kavel"));
  EXPECT_EQ(made.out, "Initialized kavel project store in docs\nStore: " + store.string() +
                          "/ (sharded)\nUse the desktop UI to export markdown projections for humans.\n"
                          "Kavel wrote its ignore rules into .gitignore and .gitattributes; commit them yourself "
                          "(kavel never commits your files): git add .gitignore .gitattributes && git commit -m "
                          "\"Keep the kavel store out of the code branch\" -- .gitignore .gitattributes\n");
  auto again = repo.kavel({"init", "--path", "docs"});
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.err, "Error: Project store already exists at " + store.string() + "\n");
}

// Outside a repository, --path .. considers the parent's candidates and
// never the current folder's store.
TEST(InitPath, DotDotConsidersTheParentsCandidatesNotTheCurrentFolder) {
  KavelRepo top(false);
  const auto docs = top.root / "docs";
  std::filesystem::create_directories(docs);
  top.write("docs/scope.md", kScope);
  auto kavel_in = [&](const std::filesystem::path& dir, Args args) {
    platform::CommandSpec spec;
    spec.program = KAVEL_BINARY;
    spec.args = std::move(args);
    spec.cwd = dir;
    spec.env = {{"KAVEL_DATA_DIR", top.data.string()}, {"XDG_CACHE_HOME", (top.base / "cache").string()}};
    spec.input = std::string();
    auto run = platform::run_command(spec);
    return KavelRun{run.exit_code, run.out, run.err};
  };
  ASSERT_EQ(kavel_in(docs, {"init"}).code, 0);
  ASSERT_EQ(kavel_in(docs, {"new", "Parent issue", "--plan", "new:\"p\"", "--decisions", "none", "--depends-on",
                            "none", "--description-file", "scope.md"})
                .code,
            0);
  const auto here = top.root / "here";
  std::filesystem::create_directories(here);
  ASSERT_EQ(kavel_in(here, {"init"}).code, 0);  // a store the walk must not take for the parent's
  auto run = kavel_in(here, {"list", "--path", ".."});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("[ISS-01] Parent issue"), std::string::npos) << run.out << run.err;
}

}  // namespace
