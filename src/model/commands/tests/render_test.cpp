// The `list`, `show` and `heatmap` texts, byte for byte, over workspaces
// opened from real temporary stores.
#include "model/commands/render.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "git/runner.hpp"
#include "model/services/people/current_person.hpp"
#include "model/workspace/store_init.hpp"
#include "model/workspace/workspace.hpp"

namespace model::commands {

using namespace records;
using namespace workspace;
using namespace services::people;
using namespace render;

namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

// UTF-8 bytes of the em dash and, below, the ellipsis, written out because the expected texts are
// compared byte for byte.
const std::string kDash = "\xe2\x80\x94";
const std::string kEllipsis = "\xe2\x80\xa6";

// A temporary git repository with an empty store. Tests pass their records through saved() so that
// the renderers see what a reopened store yields.
class TempStore {
 public:
  TempStore() {
    std::string pattern = (fs::temp_directory_path() / "kavel-render-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    EXPECT_TRUE(git::git_run(root_.string(), {"init", "-q"}));
    EXPECT_TRUE(init_store(root_));
  }
  ~TempStore() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  // Saves the collections and opens the store again, as a command would.
  [[nodiscard]] Workspace saved(const std::vector<WorkspaceIssue>& issues, const std::vector<PersonRecord>& people = {},
                                const std::vector<Decision>& decisions = {}) const {
    // The three collections are replaced whole, so whatever an earlier call saved is gone,
    // including people and decisions left at their empty defaults.
    auto ws = open_workspace(root_, OpenOptions::as_stored());
    EXPECT_TRUE(ws);
    ws->issues = issues;
    ws->people = people;
    ws->decisions = decisions;
    EXPECT_TRUE(save_workspace(*ws));
    auto again = open_workspace(root_, OpenOptions::as_stored());
    EXPECT_TRUE(again);
    // Moves the workspace out of the local result instead of copying it.
    return std::move(*again);
  }
  [[nodiscard]] const fs::path& root() const { return root_; }

 private:
  fs::path root_;
};

// The document defaults to the active one whatever the status is, which is why a backlog issue in
// these tests can show "File: issues-active.md".
WorkspaceIssue issue(std::string id, std::string title, IssueStatus status, std::string document = "issues-active.md") {
  WorkspaceIssue i;
  i.id = std::move(id);
  i.title = std::move(title);
  i.status = status;
  i.source_file = std::move(document);
  return i;
}

std::string listed(const Workspace& ws, const IssueQuery& query, bool by_document, bool compact) {
  std::ostringstream out;
  cli_list(out, ws, query, by_document, compact);
  return out.str();
}

// Six issues over four statuses and three documents, plus one registered person. SetUp runs before
// each test, so tests may change issues_ freely.
class RenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // FIX-10 is stored ahead of FIX-2 and API-1, so the expected listing can only come from
    // sorting: by prefix first, then by number, with 2 before 10.
    auto ten = issue("FIX-10", "Ten", IssueStatus::Active);
    ten.files = {"src/a.cpp"};
    ten.owner_id = "ana";
    ten.labels = {"Urgent"};
    ten.recorded_at = "2026-01-02T03:04:05Z";
    auto api = issue("API-1", "Api", IssueStatus::Active, "issues-active.md");
    api.files = {"src/a.cpp", "src/b.cpp"};
    auto bug = issue("BUG-01", "Bug", IssueStatus::Done, "issues-done.md");
    // No such person is registered, so the listing shows the raw id with "(unregistered)".
    bug.owner_id = "ghost";
    bug.recorded_at = "2026-01-01T00:00:00Z";
    bug.closed_at = "2026-01-03T00:00:00Z";
    // The title of UX-01 contains the separator of the compact form, to show that it isn't
    // escaped.
    issues_ = {ten, issue("FIX-2", "Two", IssueStatus::Active), api, bug,
               issue("UX-01", "Ux | raw", IssueStatus::Declined, "issues-done.md"),
               issue("OPS-01", "Ops", IssueStatus::Backlog, "issues-backlog.md")};
    // The blanks around the name are trimmed for display: "Ana (ana)".
    people_ = {PersonRecord{"ana", "  Ana  ", {}, {}, {}}};
  }
  TempStore store_;
  std::vector<WorkspaceIssue> issues_;
  std::vector<PersonRecord> people_;
};

// Compares the grouped and compact lists, filtered and unfiltered, against their complete text.
TEST_F(RenderTest, ListForms) {
  const Workspace ws = store_.saved(issues_, people_);
  // The three counts add up to 5, not 6, because the declined issue is part of the total only. The
  // header stays the same when a filter is applied.
  const std::string header = "Kavel: 6 issues (3 active, 1 backlog, 1 done)\n";
  IssueQuery ten;
  // Text search ignores case: this finds the title "Ten".
  ten.text = "TEN";
  IssueQuery ux;
  // No category was set on any issue; the match is UX-01, whose id prefix differs from the query
  // in case.
  ux.categories = {"ux"};
  IssueQuery none;
  none.labels = {"nothing"};
  struct Case {
    const char* name;
    IssueQuery query;
    bool by_document, compact;
    std::string text;
  };
  const Case cases[] = {
      {"by status", {}, false, false,
       header + "\nACTIVE\n  [API-1] Api (2 files)\n  [FIX-2] Two\n  [FIX-10] Ten (1 files) owner: Ana (ana)\n"
                "\nBACKLOG\n  [OPS-01] Ops\n\nDONE\n  [BUG-01] Bug owner: ghost (unregistered)\n"
                "\nDECLINED\n  [UX-01] Ux | raw\n"},
      {"by document", {}, true, false,
       header + "\nACTIVE\n  [API-1] Api (2 files)\n  [FIX-2] Two\n  [FIX-10] Ten (1 files) owner: Ana (ana)\n"
                "\nBACKLOG\n  [OPS-01] Ops\n\nDONE\n  [BUG-01] Bug owner: ghost (unregistered)\n  [UX-01] Ux | raw\n"},
      {"compact", ten, false, true,
       "FIX-10 | ACTIVE | 2026-01-02T03:04:05Z | - | issues-active.md | Urgent | src/a.cpp | - | - | - | ana | Ten\n"},
      {"compact, nothing escaped", ux, false, true,
       "UX-01 | DECLINED | - | - | issues-done.md | - | - | - | - | - | - | Ux | raw\n"},
      {"grouped, filtered counts all", ten, false, false, header + "\nACTIVE\n  [FIX-10] Ten (1 files) owner: Ana (ana)\n"},
      {"grouped, nothing", none, false, false, header + "No issues matched.\n"},
      {"compact, nothing", none, false, true, "No issues matched.\n"},
  };
  // Grouping decides where UX-01 appears: under its own DECLINED heading by status, but under DONE
  // by document, as it is filed in issues-done.md.
  for (const auto& c : cases) EXPECT_EQ(listed(ws, c.query, c.by_document, c.compact), c.text) << c.name;
}

// An issue with no document forms a group that has no title, and its lines follow the summary
// directly.
TEST_F(RenderTest, ListGroupsWithoutATitleGetNoHeaderLine) {
  // Built in memory and not passed through a store, so the empty document name reaches the
  // renderer unchanged.
  Workspace ws;
  ws.issues = {issue("FIX-01", "Loose", IssueStatus::Active, ""), issue("FIX-02", "Filed", IssueStatus::Active)};
  EXPECT_EQ(listed(ws, {}, true, false),
            "Kavel: 2 issues (2 active, 0 backlog, 0 done)\n  [FIX-01] Loose\n\nACTIVE\n  [FIX-02] Filed\n");
  ws.issues[0].status = IssueStatus::Declined;
  // The compact form also orders by status: the declined issue comes last although it is first in
  // the vector. Its empty document leaves an empty column, where other absent values print "-".
  EXPECT_EQ(listed(ws, {}, false, true),
            "FIX-02 | ACTIVE | - | - | issues-active.md | - | - | - | - | - | - | Filed\n"
            "FIX-01 | DECLINED | - | - |  | - | - | - | - | - | - | Loose\n");
}

// Returns output and error text separately, so a test can tell that a failed lookup prints nothing
// to the output.
std::pair<std::string, std::string> shown(const Workspace& ws, std::string_view id) {
  std::ostringstream out, err;
  cli_show(out, err, ws, id);
  return {out.str(), err.str()};
}

// Covers the whole `show` text for an owned, active issue with links, decisions and a description
// that is no scope contract.
TEST_F(RenderTest, ShowAnActiveIssueInFull) {
  auto& ten = issues_[0];
  ten.links = {"API-1", "core:FIX-01"};
  ten.depends_on = {"FIX-2"};
  // DEC-09 doesn't exist. It still appears in the "Decisions:" list, but gets no line of its own
  // below it.
  ten.decision_refs = {"DEC-01", "DEC-09"};
  ten.base_commit = "abc123";
  ten.ownership_epoch = 4;
  ten.description = "Just words";
  Decision flock;
  flock.decision_id = "DEC-01";
  flock.title = "Use flock";
  flock.status = DecisionStatus::Accepted;
  // Begins with two blank lines and has a carriage return. The reference line takes just the first
  // non-blank line, without the "\r", while the governing text also includes "More", joined with a
  // space.
  flock.decision = "\n   \nUse flock for every store lock.\r\nMore";
  flock.recorded_at = "2026-01-01T00:00:00Z";
  const Workspace ws = store_.saved(issues_, people_, {flock});
  // Ownership is worded from the reader's side: with "ana" as the current person, the text says
  // "You are working on this".
  ASSERT_TRUE(set_current_person(ws, "ana"));

  const std::string expected =
      "[FIX-10] Ten\nStatus: ACTIVE\nRecorded: 2026-01-02T03:04:05Z\nBase commit: abc123\nFile: issues-active.md\n"
      "Ownership: You are working on this (epoch 4)\nFiles: src/a.cpp\nLabels: Urgent\nLinks: API-1, core:FIX-01\n"
      "Depends on: FIX-2\nDecisions: DEC-01, DEC-09\n  [DEC-01] ACCEPTED Use flock " + kDash +
      " Use flock for every store lock.\n"
      "\nGoverning decisions " + kDash + " review before proposing changes; never contradict an ACCEPTED ADR.\n"
      "Full text: `kavel decision show <id>`\n  [DEC-01] Use flock for every store lock. More\n"
      "\nJust words\n"
      "\n[!] INVALID Scope Contract " + kDash +
      " these fields are missing or not in the accepted **Field:** syntax: Concrete change, Main surface, Proof of "
      "done, Out of scope.\n"
      "    `kavel land`/`set active` will reject it. Fix with: kavel edit FIX-10 --description-file <file>\n";
  EXPECT_EQ(shown(ws, "FIX-10"), std::pair(expected, std::string()));
}

// Covers the remaining ownership wordings, retirement, decomposition and the resolution contract,
// one issue per case.
TEST_F(RenderTest, ShowOwnershipRetirementAndContracts) {
  auto& bug = issues_[3];
  // For a done issue the person who completed it is named, not the owner "ghost".
  bug.completed_by = "ana";
  bug.ownership_epoch = 3;
  bug.resolution = "Fixed.";
  // All four scope fields are present, so only the resolution is reported as invalid for BUG-01.
  const std::string scope = "**Concrete change:** a\n**Main surface:** b\n**Proof of done:** c\n**Out of scope:** d";
  bug.description = scope;
  auto& ux = issues_[4];
  ux.retire_reason = "Duplicate";
  // Stored on UX-01 alone. The "Supersedes: UX-01" line of BUG-01 comes from looking this link up
  // in reverse.
  ux.superseded_by = "BUG-01";
  ux.owner_id = "ana";
  auto umbrella = issue("EPIC-01", "Umbrella", IssueStatus::Backlog);
  // The only child listed here is done, so the umbrella is reported as ready to close. EPIC-02
  // names EPIC-01 as its origin and is still in the backlog, but isn't in this list and doesn't
  // hold that back.
  umbrella.decomposed_into = {"BUG-01"};
  auto child = issue("EPIC-02", "Child", IssueStatus::Backlog);
  child.decomposed_from = "EPIC-01";
  child.owner_id = "zed";
  issues_.push_back(umbrella);
  issues_.push_back(child);
  // A name made of blanks counts as no name, and the id "zed" is shown in its place.
  PersonRecord blank{"zed", "   ", {}, {}, {}};
  const Workspace ws = store_.saved(issues_, {people_[0], blank});

  struct Case {
    const char* id;
    std::string out, err;
  };
  const Case cases[] = {
      {"BUG-01",
       "[BUG-01] Bug\nStatus: DONE\nRecorded: 2026-01-01T00:00:00Z\nClosed: 2026-01-03T00:00:00Z\nSupersedes: UX-01\n"
       "File: issues-done.md\nOwnership: Done by Ana (epoch 3)\n\n" +
           scope + "\n\nResolution\nFixed.\n\n[!] INVALID Resolution Contract " + kDash +
           " these fields are missing or not in the accepted **Field:** syntax: What changed, Why, Verification, "
           "Handoff.\n    `kavel land` will reject it. Fix with: kavel edit BUG-01 --resolution-file <file>\n",
       ""},
      {"UX-01",
       "[UX-01] Ux | raw\nStatus: DECLINED\nRetire reason: Duplicate\nSuperseded by: BUG-01\nFile: issues-done.md\n"
       "Ownership: Ana is working on this (epoch 0)\n",
       ""},
      {"EPIC-01",
       "[EPIC-01] Umbrella\nStatus: BACKLOG\nFile: issues-active.md\nOwnership: Available (epoch 0)\n"
       "Decomposed into: BUG-01\n\n[>] All decomposed children are done " + kDash +
           " this umbrella is ready for its Resolution Contract.\n"
           "    Write it, then close it: kavel resolve EPIC-01 " + kEllipsis + " ; kavel done EPIC-01\n",
       ""},
      {"EPIC-02",
       "[EPIC-02] Child\nStatus: BACKLOG\nFile: issues-active.md\nOwnership: zed is working on this (epoch 0)\n"
       "Decomposed from: EPIC-01\n",
       ""},
      {"fix-10", "", "Issue fix-10 not found\n"},
  };
  // The last case shows that ids are matched with their case: "fix-10" doesn't find FIX-10, and
  // the message goes to the error stream.
  for (const auto& c : cases) {
    auto [out, err] = shown(ws, c.id);
    EXPECT_EQ(out, c.out) << c.id;
    EXPECT_EQ(err, c.err) << c.id;
  }
}

// Checks both sides of the limit: 80 characters stay whole, 81 are cut to 80 plus an ellipsis.
TEST(DecisionReferenceLine, SummaryCutAfterEightyCharacters) {
  const std::string eighty(80, 'x');
  // 79 ASCII letters and one two-byte character make 80 characters.
  const std::string wide = std::string(79, 'y') + "\xc3\xa9";
  struct Case {
    std::string text, line;
  };
  // `wide` is 81 bytes but 80 characters, so it stays whole, which a count in bytes would not
  // allow. In the indented case the blank lines are skipped but the chosen line isn't trimmed: one
  // separating space and its own two make three after the dash. A text of blanks alone drops the
  // dash too.
  const Case cases[] = {
      {eighty, "  [DEC-01] PROPOSED T " + kDash + " " + eighty},
      {eighty + "z", "  [DEC-01] PROPOSED T " + kDash + " " + eighty + kEllipsis},
      {wide, "  [DEC-01] PROPOSED T " + kDash + " " + wide},
      {wide + "\xc3\xa9", "  [DEC-01] PROPOSED T " + kDash + " " + wide + kEllipsis},
      {"  \n\t\n  indented kept  \nnext", "  [DEC-01] PROPOSED T " + kDash + "   indented kept  "},
      {"   \n", "  [DEC-01] PROPOSED T"},
  };
  for (const auto& c : cases) {
    // The status is left at its default, which prints as PROPOSED.
    Decision d;
    d.decision_id = "DEC-01";
    d.title = "T";
    d.decision = c.text;
    EXPECT_EQ(decision_reference_line("DEC-01", d), c.line) << c.text;
  }
}

// Checks the grouping of issues by file, then the sorted and padded text with one '#' per entry.
TEST(Heatmap, RowsAndBars) {
  Workspace ws;
  auto a = issue("FIX-01", "A", IssueStatus::Done);
  // A path listed twice in one issue counts twice, so src/z.cpp reaches 3 with only two issues.
  a.files = {"src/z.cpp", "src/z.cpp", "src/b.cpp"};
  auto b = issue("FIX-02", "B", IssueStatus::Declined);
  // At 52 characters it is wider than the 40-character column; it is printed whole, without
  // padding.
  const std::string long_path = "a/very/long/path/that/is/longer/than/forty/chars.cpp";
  b.files = {"src/z.cpp", "src/a.cpp", long_path};
  ws.issues = {a, b};
  EXPECT_EQ(heatmap_rows(ws.issues)["src/z.cpp"], (Texts{"FIX-01", "FIX-01", "FIX-02"}));
  std::ostringstream out;
  cli_heatmap(out, ws);
  // "src/z.cpp" has 9 characters, and 9 + 31 fills the column of 40. The other short paths are
  // equally long.
  const std::string pad(31, ' ');
  // The highest count comes first; the three paths with one entry each follow in path order.
  EXPECT_EQ(out.str(), "File Heatmap\n"
                       "src/z.cpp" + pad + " ### 3 (#FIX-01, #FIX-01, #FIX-02)\n" +
                       long_path + " # 1 (#FIX-02)\n"
                       "src/a.cpp" + pad + " # 1 (#FIX-02)\n"
                       "src/b.cpp" + pad + " # 1 (#FIX-01)\n");
  std::ostringstream empty;
  cli_heatmap(empty, Workspace{});
  EXPECT_EQ(empty.str(), "File Heatmap\n");
}

}  // namespace
}  // namespace model::commands
