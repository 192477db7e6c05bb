// Store lint rules, strict-mode rules and the command output.
#include "model/render/lint.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/fs.hpp"
#include "model/store/local_files.hpp"
#include "service_fixture.hpp"

namespace model::render {

using namespace records;
using namespace store;
using namespace workspace;

namespace {

using Texts = std::vector<std::string>;

// Checks lint at three levels: rules applied to records in memory, the command with its printed
// text and exit result, and a run over workspaces on disk that link to each other. Small builders
// make issues and decisions with few fields set, and findings are reduced to their messages for
// comparison. The command and the linked run receive just a root path, so records must be saved
// before lint can see them. Plain runs report record problems as warnings and succeed, while
// strict runs add contract and export rules and fail.
WorkspaceIssue make(std::string id, IssueStatus status = IssueStatus::Backlog) {
  WorkspaceIssue i;
  i.id = std::move(id);
  i.status = status;
  i.source_file = "issues-active.md";
  return i;
}

// Without a second argument the decision has no successor and counts as current.
Decision decision(std::string id, std::optional<std::string> superseded_by = {}) {
  Decision d;
  d.decision_id = std::move(id);
  d.superseded_by = std::move(superseded_by);
  return d;
}

// Keeps the order of the findings, so each comparison also checks the order in which they are
// reported.
Texts messages(const std::vector<LintFinding>& findings) {
  Texts out;
  for (const auto& f : findings) out.push_back(f.message);
  return out;
}

TEST(StoreLint, RulesTable) {
  struct Case {
    std::string name;
    std::vector<WorkspaceIssue> issues;
    std::vector<Decision> decisions;
    Texts expected;
  };
  std::vector<Case> cases;
  cases.push_back({"three copies, one finding", {make("FIX-01"), make("FIX-01"), make("FIX-01")}, {},
                   {"duplicate issue id: [FIX-01]"}});
  {
    auto i = make("FIX-01");
    // One reference for each outcome. An empty prefix, as in ":FIX-02", is looked up among the
    // local issues. "web" is not a known project, so it is unresolved. "core" is known but lacks
    // CORE-09, while core:CORE-01 exists and yields nothing. The expected findings are in order of
    // their text, not of these lists.
    i.depends_on = {":FIX-02", "web:FOO-01", "core:CORE-09", "core:CORE-01"};
    i.links = {"FIX-03"};
    cases.push_back({"references",
                     {i},
                     {},
                     {"broken cross-project link: [FIX-01] references missing [core:CORE-09]",
                      "broken dependency: [FIX-01] depends on missing [:FIX-02]",
                      "broken link: [FIX-01] links to missing [FIX-03]",
                      "unresolved linked project: [FIX-01] references project 'web'"}});
  }
  {
    auto active = make("FIX-01", IssueStatus::Active);
    // DEC-7 has a record, but its successor DEC-9 has none, and this is reported as missing and
    // not as superseded. "Dec-1" is malformed because the prefix is case-sensitive. DEC-4 has an
    // existing successor and is reported with it.
    active.decision_refs = {"DEC-7", "Dec-1", "ADR-3", "DEC-4"};
    auto done = make("FIX-02", IssueStatus::Done);
    // Refers to the same superseded decision, yet no finding is expected for a Done issue.
    done.decision_refs = {"DEC-4"};
    cases.push_back({"decisions",
                     {active, done},
                     {decision("DEC-7", "DEC-9"), decision("DEC-4", "DEC-5"), decision("DEC-5")},
                     {"broken decision ref: [FIX-01] references missing [DEC-7]",
                      "malformed decision ref: [FIX-01] references [ADR-3]",
                      "malformed decision ref: [FIX-01] references [Dec-1]",
                      "references superseded decision: [FIX-01] references [DEC-4] (successor [DEC-5])"}});
  }
  {
    auto i = make("FIX-01", IssueStatus::Backlog);
    // The two decisions form a loop, DEC-1 to DEC-2 and back. Following successors to the end
    // would never finish, so one step must be enough.
    i.decision_refs = {"DEC-1"};
    cases.push_back({"superseding each other names the direct successor",
                     {i},
                     {decision("DEC-1", "DEC-2"), decision("DEC-2", "DEC-1")},
                     {"references superseded decision: [FIX-01] references [DEC-1] (successor [DEC-2])"}});
  }
  // Holds the ids of each project that could be read. A project absent from this map is
  // unresolved, which differs from a known project that lacks the id.
  const LinkedIssueIds linked{{"core", {"CORE-01"}}};
  for (const auto& c : cases) EXPECT_EQ(messages(lint_store_records(c.issues, linked, c.decisions)), c.expected) << c.name;

  auto i = make("FIX-01", IssueStatus::Active);
  i.decision_refs = {"DEC-4"};
  const auto findings = lint_store_records(std::vector<WorkspaceIssue>{i}, {}, std::vector<Decision>{decision("DEC-4", "DEC-5"), decision("DEC-5")});
  // Stops the test here if the count is wrong, because the lines below index the first finding.
  ASSERT_EQ(findings.size(), 1u);
  // Record findings are filed under the workspace as a whole, even though the issue has a document
  // of its own. They carry no issue id, and the JSON then leaves that key out.
  EXPECT_EQ(findings[0].file, "<workspace>");
  EXPECT_EQ(findings[0].issue_id, std::nullopt);
  EXPECT_EQ(core::to_compact_json(lint_finding_json(findings[0])),
            "{\"file\":\"<workspace>\",\"line\":1,\"message\":\"references superseded decision: [FIX-01] references "
            "[DEC-4] (successor [DEC-5])\"}");
}

TEST(StoreLint, ContractRules) {
  auto active = make("FIX-01", IssueStatus::Active);
  // One recognised field is enough for the text to count as a contract, and the fields it lacks
  // are then listed. The resolution is judged separately, so this issue gives two findings.
  active.description = "**Concrete change:** x";
  active.resolution = "**Why:** y";
  // With no contract text at all, an Active issue gives no finding: absent is accepted,
  // half-filled is not.
  auto empty = make("FIX-02", IssueStatus::Active);
  auto backlog = make("FIX-03", IssueStatus::Backlog);
  // Has the same incomplete text as the first issue, but Backlog issues are not held to the
  // contract rules.
  backlog.description = "**Concrete change:** x";
  const auto findings = lint_contracts(std::vector<WorkspaceIssue>{active, empty, backlog});
  EXPECT_EQ(messages(findings),
            (Texts{"FIX-01: Scope Contract present but malformed \u2014 missing/unrecognized field(s): Main surface, "
                   "Proof of done, Out of scope (use the **Field:** syntax)",
                   "FIX-01: Resolution Contract present but malformed \u2014 missing/unrecognized field(s): What "
                   "changed, Verification, Handoff (use the **Field:** syntax)"}));
  // Unlike record findings, contract findings name the issue's own document and id.
  EXPECT_EQ(findings[0].file, "issues-active.md");
  EXPECT_EQ(findings[0].issue_id, "FIX-01");
}

TEST(StoreLint, CommandOutputAndReadOnly) {
  service_test::TempWorkspace temp;
  Workspace ws = temp.open();
  auto i = make("FIX-01", IssueStatus::Active);
  i.depends_on = {"FIX-02"};
  // Leaves the contract half-filled, which should appear in the strict run alone.
  i.description = "**Concrete change:** x";
  ws.issues = {i};
  ASSERT_TRUE(save_workspace(ws));
  // A stale generated export and a hand-written note in the projection folder.
  const auto folder = temp.root() / "docs" / "issues";
  // Opening an output stream does not create missing folders, so they have to exist first.
  std::filesystem::create_directories(folder);
  // The header is what marks a file as generated. notes.md lacks it and must not be reported. Each
  // temporary stream closes at the end of its statement, so the text is on disk before lint runs.
  std::ofstream(folder / "old.md") << kProjectionHeader << "\nold";
  std::ofstream(folder / "notes.md") << "# my notes";

  // The caches kept between runs are left out: a read may fill them once
  // the shards it read are old enough to remember.
  const auto snapshot = [&] {
    const auto cache = temp.root() / ".kavel" / "cache";
    std::string all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(temp.root() / ".kavel")) {
      // Relative to the cache folder, a file in cache/stat starts with "stat" and is skipped.
      // Files outside the cache start with ".." and are kept.
      const auto relative = e.path().lexically_relative(cache);
      if (!relative.empty() && (*relative.begin() == "records" || *relative.begin() == "stat")) continue;
      // The path is part of the text, so an added or removed file changes the snapshot as well as
      // an edited one.
      if (e.is_regular_file()) all += e.path().string() + "=" + core::read_file(e.path()).value_or("") + "\n";
    }
    return all;
  };
  // The saves' background embedding writes its own files: it ends first.
  workspace::shutdown_store_owner_registry();
  const std::string before = snapshot();

  std::ostringstream plain;
  // Warnings alone do not make the plain run fail.
  ASSERT_TRUE(cli_lint(temp.root(), false, plain));
  EXPECT_EQ(plain.str(),
            "WARNING: <workspace>:1 broken dependency: [FIX-01] depends on missing [FIX-02]\n1 warnings found.\n");

  std::ostringstream strict;
  // The same dependency is now an error and two strict findings join it, which makes three. The
  // report is still written to the stream although the call returns an error.
  const auto failed = cli_lint(temp.root(), true, strict);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "lint failed with 3 errors");
  EXPECT_EQ(strict.str(),
            "ERROR: <workspace>:1 broken dependency: [FIX-01] depends on missing [FIX-02]\n"
            "ERROR: issues-active.md:1 FIX-01: Scope Contract present but malformed \u2014 missing/unrecognized "
            "field(s): Main surface, Proof of done, Out of scope (use the **Field:** syntax)\n"
            "ERROR: old.md:1 stale generated export: old.md is no longer produced from canonical state; remove it or "
            "regenerate exports from the desktop UI\n"
            "3 errors found.\n");
  // Covers both runs at once: neither may change the store.
  EXPECT_EQ(snapshot(), before);

  // Removes the one problem the plain run reports. The half-filled contract and the stale export
  // are still there, so this also shows that plain mode ignores them.
  ws.issues[0].depends_on.clear();
  ASSERT_TRUE(save_workspace(ws));
  std::ostringstream clean;
  ASSERT_TRUE(cli_lint(temp.root(), false, clean));
  EXPECT_EQ(clean.str(), "Lint passed: no issues found.\n");
}

TEST(StoreLint, LinkedProjectsFromRealWorkspaces) {
  service_test::TempWorkspace home;
  service_test::TempWorkspace other;
  Workspace linked = other.open();
  linked.issues = {make("CORE-01")};
  ASSERT_TRUE(save_workspace(linked));
  LinkedProjectRegistry registry;
  // The registry names the projects but holds no folder for them; the folders come from the
  // separate local paths file saved below.
  registry.projects = {LinkedProject{"core", "Core", {}, {}, {}}, LinkedProject{"gone", "Gone", {}, {}, {}}};
  ASSERT_TRUE(save_linked_projects(linked_projects_path(home.root()), registry));
  LocalResolutionMap paths;
  // "gone" is registered and has a path, but the folder does not exist, so a reference to it must
  // end as unresolved and not stop the lint run.
  paths.paths = {LocalPath{"core", other.root()}, LocalPath{"gone", home.root() / "missing"}};
  ASSERT_TRUE(save_local_paths(local_paths_path(home.root()), paths));
  Workspace ws = home.open();
  auto i = make("FIX-01");
  // CORE-01 was saved in the other workspace and gives no finding; CORE-02 was not and is reported
  // as missing.
  i.links = {"core:CORE-01", "core:CORE-02"};
  i.depends_on = {"gone:X-1"};
  ws.issues = {i};
  ASSERT_TRUE(save_workspace(ws));
  const auto findings = collect_lint_issues(home.root());
  ASSERT_TRUE(findings) << findings.error().message;
  EXPECT_EQ(messages(*findings), (Texts{"broken cross-project link: [FIX-01] references missing [core:CORE-02]",
                                        "unresolved linked project: [FIX-01] references project 'gone'"}));
}

}  // namespace
}  // namespace model::render
