// The built program's issue listings, `show` and the bulk moves, run in
// temporary git repositories: exact output, exit codes and the store commit
// that follows a move.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "kavel_fixture.hpp"

namespace {

using Args = std::vector<std::string>;

// Serves twice: as the scope.md given to `new --description-file`, and word for word as the end of
// the expected `show` output, so its last newline is part of what is compared.
constexpr const char* kScope =
    "**Concrete change:** x\n**Main surface:** y\n**Proof of done:** z\n**Out of scope:** w\n";

std::string joined(const Args& args) {
  std::string text;
  // The separator depends on what is gathered so far, so none leads the text: {"show", "FIX-02"}
  // gives `show FIX-02`. The result only labels failures.
  for (const auto& a : args) text += (text.empty() ? "" : " ") + a;
  return text;
}

// Creation times vary from run to run.
std::string without_stamps(const std::string& text) {
  // Static, so the pattern is compiled once. It needs both the `T` and the closing `Z`:
  // `2030-01-02T03:04:05.6Z` becomes `<T>`, while a bare date such as `2000-01-01` stays as it is.
  static const std::regex stamp(R"(\d{4}-\d\d-\d\dT[0-9:.]+Z)");
  return std::regex_replace(text, stamp, "<T>");
}

// FIX-01 (labels fix, mid; two files), FIX-02 (declined), API-01 (filed in
// the backlog document; links FIX-01, blocked by FIX-02), each created,
// edited and retired through the program itself.
class QueryRepo : public ::testing::Test {
 protected:
  // Runs before each TEST_F on a fresh fixture, so no test sees another's changes. A failed ASSERT
  // here also keeps the test body from running.
  void SetUp() override {
    ASSERT_EQ(repo_.kavel({"init"}).code, 0);
    repo_.write("scope.md", kScope);
    const Args common = {"--decisions", "none", "--depends-on", "none", "--description-file", "scope.md"};
    // The order matters: the first `new` creates the plan that the next two name, and the edits
    // and the decline need the ids that the filings handed out.
    const Args news[] = {
        {"new", "Fix login", "--category", "fix", "--labels", "fix,mid", "--plan", "new:login"},
        {"new", "Second", "--category", "fix", "--labels", "fix", "--plan", "login"},
        {"new", "Api thing", "--category", "api", "--plan", "login", "--file", "issues-backlog.md"},
        {"edit", "FIX-01", "--files", "src/a.cpp,src/b.cpp"},
        {"edit", "API-01", "--files", "SRC/A.cpp", "--links", "FIX-01", "--depends-on", "FIX-02"},
        {"decline", "FIX-02", "--reason", "Not needed"},
    };
    // Taken by value because the shared options are appended to the `new` lines only. `args[1]` in
    // the failure text is then a title or an issue id.
    for (Args args : news) {
      if (args.front() == "new") args.insert(args.end(), common.begin(), common.end());
      auto run = repo_.kavel(args);
      ASSERT_EQ(run.code, 0) << args[1] << ": " << run.err;
    }
  }
  std::string store_head() const { return repo_.git("rev-parse refs/kavel/store"); }

  KavelRepo repo_;
};

TEST_F(QueryRepo, ReadOnlyCommandsPrintTheirTexts) {
  // The total counts the declined issue but none of the three figures in brackets does, hence 3
  // against 0 + 2 + 0. Filters leave this line alone: it describes the whole store.
  const std::string header = "Kavel: 3 issues (0 active, 2 backlog, 0 done)\n";
  const std::string description = std::string("\n") + kScope;
  struct Case {
    Args args;
    // The default makes a case without an error text demand an empty error stream.
    std::string out, err = {};
  };
  // Filter values match without regard to case (`MID` finds `mid`), but `show` wants the exact id,
  // so `fix-01` is not found, still with exit code 0. Repeated `--category` or `--any-label`
  // values are alternatives. An issue without a closing time fails `--closed-before`, which leaves
  // FIX-02 alone in that row. Grouped by document, the declined FIX-02 stands under ACTIVE because
  // of the file it is in. Heatmap paths fill 40 columns: 9 characters plus 31 spaces.
  const Case cases[] = {
      {{"list"},
       header + "\nBACKLOG\n  [API-01] Api thing (1 files)\n  [FIX-01] Fix login (2 files)\n\nDECLINED\n  [FIX-02] Second\n"},
      {{"list", "--group-by", " Document "},
       header + "\nACTIVE\n  [FIX-01] Fix login (2 files)\n  [FIX-02] Second\n\nBACKLOG\n  [API-01] Api thing (1 files)\n"},
      {{"list", "--group-by", "owner", "--status", "Declined"}, header + "\nDECLINED\n  [FIX-02] Second\n"},
      {{"list", "--compact", "--label", "MID"},
       "FIX-01 | BACKLOG | <T> | - | issues-active.md | fix,mid | src/a.cpp,src/b.cpp | - | - | - | - | Fix login\n"},
      {{"list", "--compact", "--touches-file", "src/a", "--links-to", "fix-01", "--depends-on", "FIX-02"},
       "API-01 | BACKLOG | <T> | - | issues-backlog.md | - | SRC/A.cpp | FIX-01 | FIX-02 | - | - | Api thing\n"},
      {{"list", "--compact", "--category", "api", "--category", "FIX", "--document", "issues-active", "--any-label",
        "nope", "--any-label", "Fix", "--recorded-after", "2000-01-01", "--closed-before", "2999-01-01"},
       "FIX-02 | DECLINED | <T> | <T> | issues-active.md | fix | - | - | - | - | - | Second\n"},
      {{"list", "-f", "no such text"}, header + "No issues matched.\n"},
      {{"list", "--compact", "--recorded-before", "2000-01-01"}, "No issues matched.\n"},
      {{"show", "API-01"},
       "[API-01] Api thing\nStatus: BACKLOG\nRecorded: <T>\nFile: issues-backlog.md\nOwnership: Available (epoch 0)\n"
       "Files: SRC/A.cpp\nLinks: FIX-01\nDepends on: FIX-02\n" + description},
      {{"show", "FIX-02"},
       "[FIX-02] Second\nStatus: DECLINED\nRecorded: <T>\nClosed: <T>\nRetire reason: Not needed\n"
       "File: issues-active.md\nOwnership: Available (epoch 0)\nLabels: fix\n" + description},
      {{"show", "fix-01"}, "", "Issue fix-01 not found\n"},
      {{"labels"}, "fix (2)\nmid (1)\n"},
      {{"files"}, "SRC/A.cpp (1)\nsrc/a.cpp (1)\nsrc/b.cpp (1)\n"},
      {{"refs"}, "Links\n  FIX-01 (1)\n\nDepends on\n  FIX-02 (1)\n"},
      {{"refs", "--kind", "depends-on"}, "Depends on\n  FIX-02 (1)\n"},
      {{"heatmap"},
       "File Heatmap\nSRC/A.cpp" + std::string(31, ' ') + " # 1 (#API-01)\nsrc/a.cpp" + std::string(31, ' ') +
           " # 1 (#FIX-01)\nsrc/b.cpp" + std::string(31, ' ') + " # 1 (#FIX-01)\n"},
      {{"list", "--compact", "--linked", "--category", "none"},
       "No issues matched.\n\nNo linked projects configured. Run `kavel link <path>` to add one.\n"},
  };
  // Read once around the whole loop, so a commit by any of the commands fails the check at the
  // end, though without telling which one made it.
  const std::string before = store_head();
  for (const auto& c : cases) {
    auto run = repo_.kavel(c.args);
    EXPECT_EQ(without_stamps(run.out), c.out) << joined(c.args);
    EXPECT_EQ(run.err, c.err) << joined(c.args);
    EXPECT_EQ(run.code, 0) << joined(c.args);
  }
  EXPECT_EQ(store_head(), before) << "a listing committed the store";
}

TEST_F(QueryRepo, MovesByIdAndByQuery) {
  struct Case {
    Args args;
    std::string out, err;
    int code;
    std::string listed;  // `list --compact` ids and documents afterwards
  };
  const std::string start = "API-01 issues-backlog.md\nFIX-01 issues-active.md\nFIX-02 issues-active.md\n";
  // The cases build on each other in one repository: `listed` is the state after this command and
  // all those before it, so inserting or reordering a case changes the later expectations. `split`
  // reports `mid` as typed while the listing shows `mid.md`. When ids are given, `--label` does
  // not narrow them: both issues move although neither has that label.
  const Case cases[] = {
      {{"move", "BAD", "--to", "x.md"}, "", "Error: Malformed issue id 'BAD'\n", 1, start},
      {{"move", "FIX-99", "--to", "x.md"}, "", "Error: Unknown issue id(s): FIX-99\n", 1, start},
      {{"archive"}, "Archived 0 issue(s) to archive.md\n", "", 0, start},
      {{"split", "--label", "MID", "--to", "mid"}, "Moved 1 issue(s) to mid\n", "", 0,
       "API-01 issues-backlog.md\nFIX-01 mid.md\nFIX-02 issues-active.md\n"},
      {{"archive", "--status", "declined", "-f", "second"}, "Archived 1 issue(s) to archive.md\n", "", 0,
       "API-01 issues-backlog.md\nFIX-01 mid.md\nFIX-02 archive.md\n"},
      {{"move", "API-01", "FIX-01", "--to", "later.md", "--label", "ignored-with-ids"},
       "Moved 2 issue(s) to later.md\n", "", 0,
       "API-01 later.md\nFIX-01 later.md\nFIX-02 archive.md\n"},
      {{"move", "--document", "later", "--to", "issues-active.md"}, "Moved 2 issue(s) to issues-active.md\n", "", 0,
       "API-01 issues-active.md\nFIX-01 issues-active.md\nFIX-02 archive.md\n"},
  };
  for (const auto& c : cases) {
    // Read again for each case, so a changed head can only come from this case's command.
    const std::string before = store_head();
    auto run = repo_.kavel(c.args);
    const std::string what = joined(c.args);
    EXPECT_EQ(run.out, c.out) << what;
    EXPECT_EQ(run.err, c.err) << what;
    EXPECT_EQ(run.code, c.code) << what;
    auto list = repo_.kavel({"list", "--compact"});
    std::string listed;
    std::istringstream rows(list.out);
    for (std::string row; std::getline(rows, row);) {
      const auto first = row.find(" | ");
      // Columns 0 to 4 are id, status, recorded, closed and document. The later ones, the title
      // among them, are never split, so their content cannot disturb the result.
      std::string fields[5];
      std::size_t at = 0;
      for (auto& field : fields) {
        // For `FIX-01 | BACKLOG | ...` the first separator is at 6, so the field is characters 0
        // to 5 and the next search starts at 9, past the three separator characters.
        const auto next = row.find(" | ", at);
        field = row.substr(at, next - at);
        at = next + 3;
      }
      listed += row.substr(0, first) + " " + fields[4] + "\n";
    }
    EXPECT_EQ(listed, c.listed) << what;
    // Refused commands and those that moved nothing are left out here. The leading space in the
    // search text matters: `Moved 10 issue(s)` would not be taken for zero.
    if (c.code == 0 && c.out.find(" 0 issue") == std::string::npos) {
      EXPECT_NE(store_head(), before) << what;
      EXPECT_EQ(repo_.git("log -1 --format=%s refs/kavel/store"), "chore(kavel): commit store mutation\n") << what;
    }
  }
}

TEST(QueryCommands, UsageAndStoreErrors) {
  KavelRepo repo;
  // Has to run before `init`, since the missing store is what is being tested.
  auto no_store = repo.kavel({"list"});
  EXPECT_EQ(no_store.code, 1);
  EXPECT_TRUE(no_store.err.starts_with("Error: ")) << no_store.err;
  EXPECT_EQ(no_store.out, "");
  ASSERT_EQ(repo.kavel({"init"}).code, 0);
  struct Case {
    Args args;
    int code;
  };
  // Exit code 2 marks a command line that is refused: `move` and `split` do not take these filters
  // although `list` does, and `-f` cannot stand beside `--filter`. Showing an unknown issue is no
  // failure and gives 0.
  const Case cases[] = {
      {{"move", "--category", "FIX", "--to", "x.md"}, 2},
      {{"split", "--touches-file", "src", "--to", "x.md"}, 2},
      {{"list", "-f", "a", "--filter", "b"}, 2},
      {{"list", "--compact"}, 0},
      {{"show", "FIX-01"}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(repo.kavel(c.args).code, c.code) << joined(c.args);
  EXPECT_EQ(repo.kavel({"list"}).out, "Kavel: 0 issues (0 active, 0 backlog, 0 done)\nNo issues matched.\n");
  EXPECT_EQ(repo.kavel({"heatmap"}).out, "File Heatmap\n");
}

TEST(QueryCommands, ListLinkedOverviewOfAnotherRepository) {
  KavelRepo home, other;
  ASSERT_EQ(other.kavel({"init"}).code, 0);
  other.write("scope.md", kScope);
  ASSERT_EQ(other.kavel({"new", "Other thing", "--category", "core", "--plan", "new:x", "--decisions", "none",
                         "--depends-on", "none", "--description-file", "scope.md"})
                .code,
            0);
  ASSERT_EQ(home.kavel({"init"}).code, 0);
  auto linked = home.kavel({"link", other.root.string()});
  ASSERT_EQ(linked.code, 0) << linked.err;
  const std::string empty_list = "Kavel: 0 issues (0 active, 0 backlog, 0 done)\nNo issues matched.\n";
  // Taken after `link` and just before the listing, so it covers the listing alone. The status
  // output adds changed working files to the comparison, which the ref by itself would miss.
  const std::string other_state = other.git("rev-parse refs/kavel/store") + other.git("status --porcelain");
  auto run = home.kavel({"list", "--linked"});
  EXPECT_EQ(run.out, empty_list + "\n[repo] repo (0 active, 1 backlog, 0 done)\n  Backlog\n    [repo/CORE-01] Other thing\n");
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(other.git("rev-parse refs/kavel/store") + other.git("status --porcelain"), other_state)
      << "the linked repository was written";
  // With the linked folder gone, the listing must still print the home part, mark the project
  // unresolved and exit with 0.
  std::filesystem::remove_all(other.root);
  run = home.kavel({"list", "--linked"});
  EXPECT_EQ(run.out, empty_list + "\n[repo] repo (unresolved \xe2\x80\x94 run `kavel relink repo <path>`)\n");
  EXPECT_EQ(run.code, 0);
}

}  // namespace
