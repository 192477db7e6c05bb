// Scope footprints of change sets: the grade against each work style's
// limits, subsystem names from the code map or the path, and the change set
// of a branch read from a real repository.
#include "model/services/issues/scope_footprint.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "git/runner.hpp"
#include "model/store/store_io.hpp"
#include "service_fixture.hpp"

namespace model::services::issues {

using namespace records;
using namespace store;

namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

// `files` paths spread round-robin over `subsystems` top-level folders.
Texts spread(unsigned files, unsigned subsystems) {
  // Deals files out by i % subsystems, so spread(5, 2) gives part0/f0.rs, part1/f1.rs,
  // part0/f2.rs, part1/f3.rs and part0/f4.rs. `subsystems` must not be zero, and `files` must be
  // at least as large, or some folders get no file and the subsystem count falls short of the
  // number asked for.
  Texts out;
  for (unsigned i = 0; i < files; ++i) out.push_back("part" + std::to_string(i % subsystems) + "/f" + std::to_string(i) + ".rs");
  return out;
}

// Files and subsystems are graded separately and the worse grade wins. Without a style, 4 files in
// 2 subsystems pass, while 5 files or 3 subsystems are enough to warn, and 8 files or 5 subsystems
// enough to block. A change to any limit has to be mirrored in this table.
TEST(ScopeFootprint, VerdictAgainstEachWorkStyle) {
  struct Case {
    std::optional<WorkStyle> style;
    unsigned files, subsystems;
    ScopeVerdict want;
  };
  // Rows sit on a limit or just below it, so a comparison that is off by one shows up. For
  // Generous, 7 files in 3 subsystems pass, 8 files warn, 11 still warn and 12 block. Every row
  // has at least as many files as subsystems, as spread() needs.
  const Case cases[] = {
      {std::nullopt, 5, 2, ScopeVerdict::Warn},   // files reach warn_files
      {std::nullopt, 4, 3, ScopeVerdict::Warn},   // subsystems reach warn_subsystems
      {std::nullopt, 8, 1, ScopeVerdict::Block},  // files reach block_files
      {std::nullopt, 6, 5, ScopeVerdict::Block},  // subsystems reach block_subsystems
      {std::nullopt, 4, 2, ScopeVerdict::Pass},
      {std::nullopt, 7, 4, ScopeVerdict::Warn},
      {WorkStyle::Balanced, 7, 4, ScopeVerdict::Warn},
      {WorkStyle::Tight, 2, 1, ScopeVerdict::Pass},
      {WorkStyle::Tight, 3, 1, ScopeVerdict::Warn},
      {WorkStyle::Tight, 2, 2, ScopeVerdict::Warn},
      {WorkStyle::Tight, 4, 3, ScopeVerdict::Block},
      {WorkStyle::Tight, 5, 1, ScopeVerdict::Block},
      {WorkStyle::Generous, 7, 3, ScopeVerdict::Pass},
      {WorkStyle::Generous, 8, 1, ScopeVerdict::Warn},
      {WorkStyle::Generous, 4, 4, ScopeVerdict::Warn},
      {WorkStyle::Generous, 11, 5, ScopeVerdict::Warn},
      {WorkStyle::Generous, 12, 1, ScopeVerdict::Block},
      {WorkStyle::Generous, 6, 6, ScopeVerdict::Block},
  };
  // Nothing in these tests creates this folder, so no code map can be found under it and the
  // subsystem names come from the path alone.
  const fs::path no_index = fs::temp_directory_path() / "kavel-footprint-no-index";
  for (const auto& c : cases) {
    const auto footprint = scope_footprint(no_index, spread(c.files, c.subsystems), scope_thresholds(c.style));
    // A failing row prints its style as a number, with -1 standing for no style.
    EXPECT_EQ(footprint.verdict, c.want) << c.files << " files in " << c.subsystems << " subsystems, style "
                                         << (c.style ? static_cast<int>(*c.style) : -1);
    EXPECT_EQ(footprint.file_count, c.files);
    EXPECT_EQ(footprint.subsystem_count, c.subsystems);
  }
}

// The file list keeps the caller's order, while subsystem names are sorted and listed once. Here
// zeta holds two files and build.rs has no folder, so four files give three subsystems.
TEST(ScopeFootprint, KeepsFileOrderAndSortsSubsystems) {
  const fs::path no_index = fs::temp_directory_path() / "kavel-footprint-no-index";
  const Texts files{"zeta/a.rs", "Alpha/b.rs", "zeta/c.rs", "build.rs"};
  const auto footprint = scope_footprint(no_index, files, scope_thresholds(WorkStyle::Balanced));
  EXPECT_EQ(footprint.files, files);
  EXPECT_EQ(footprint.subsystems, (Texts{"Alpha", "root", "zeta"}));
  EXPECT_EQ(footprint.subsystem_count, 3u);

  // An empty change set equals a default-built footprint, whichever limits are passed, so callers
  // can compare against ScopeFootprint{} to detect it.
  const auto empty = scope_footprint(no_index, {}, scope_thresholds(WorkStyle::Tight));
  EXPECT_EQ(empty, ScopeFootprint{});
}

// The file name is dropped, then one leading container folder such as src, crates or pkg, and up
// to two of the remaining folders are joined with a dash. If no folder is left the name is "root".
TEST(ScopeFootprint, SubsystemDerivedFromThePath) {
  const fs::path no_index = fs::temp_directory_path() / "kavel-footprint-no-index";
  // pkg/a/b/c/d.go loses pkg and d.go, and the first two of a, b, c give "a-b". Just the leading
  // container goes, so crates/engine/src keeps its inner src. The container is matched in any case
  // but as a whole word: SRC is dropped, sources is kept. Other names keep their case, and
  // backslashes separate folders too.
  const std::pair<const char*, const char*> cases[] = {
      {"build.rs", "root"},
      {"src/main.rs", "root"},
      {"src/model/store.rs", "model"},
      {"crates/engine/src/lib.rs", "engine-src"},
      {"Tools/gen/x.py", "Tools-gen"},
      {"SRC/a/b.c", "a"},
      {"web\\app\\x.ts", "web-app"},
      {"pkg/a/b/c/d.go", "a-b"},
      {"sources/x.rs", "sources"},
      {"app", "root"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(subsystem_of_path(no_index, path), want) << path;
}

#if __has_include("lorvex_index/location.hpp")
// Built only when the index header is available. The workspace gets a small hand-written code map
// that places one file in a subsystem whose name differs from what the path rule would give.
TEST(ScopeFootprint, CodeMapSubsystemWinsOverThePath) {
  service_test::TempWorkspace temp;
  // The stream is a temporary that closes at the end of its statement, so the text is on disk
  // before the next read.
  const auto write = [&](const std::string& rel, const std::string& text) {
    fs::create_directories((temp.root() / rel).parent_path());
    std::ofstream(temp.root() / rel) << text;
  };
  write(".lorvex/project.json",
        R"({"name":"p","one_liner":"","language_primary":"rust","languages":["rust"],"total_files":2,)"
        R"("total_lines":2,"subsystems":["engine"],"entry_points":[],"generated_at":"2026-01-01T00:00:00Z",)"
        R"("varn_ast_version":"1","file_hashes":{},"generated_at_commit":""})");
  write(".lorvex/files.json",
        R"([{"path":"src/core/a.rs","layer":0,"file_kind":"production","description":"","exports":[],)"
        R"("hotspot":false,"fan_in":0,"risk_score":0.0}])");
  // This entry ties src/core/a.rs to "engine". src/ui/b.rs is left out of the map on purpose of
  // the fallback check below.
  write(".lorvex/subsystems.json",
        R"([{"name":"engine","purpose":"","files":["src/core/a.rs"],"interface_symbols":[],)"
        R"("hotspot_files":[],"internal_edge_density":0.0,"external_callers":0}])");
  // The path rule alone would answer "core", so "engine" can come only from the code map.
  EXPECT_EQ(subsystem_of_path(temp.root(), "src/core/a.rs"), "engine");
  // A file the map does not list falls back to the path rule, even though a map exists.
  EXPECT_EQ(subsystem_of_path(temp.root(), "src/ui/b.rs"), "ui");
  // One footprint may mix both sources of names: "engine" from the map and "ui" from the path.
  const auto footprint =
      scope_footprint(temp.root(), {"src/core/a.rs", "src/ui/b.rs"}, scope_thresholds(WorkStyle::Balanced));
  EXPECT_EQ(footprint.subsystems, (Texts{"engine", "ui"}));
}
#endif

TEST(ScopeFootprint, StoreWorkStyle) {
  service_test::TempWorkspace temp;
  EXPECT_EQ(store_work_style(temp.root()), WorkStyle::Balanced);
  // Balanced is what a fresh workspace already reads as, so only the other two styles can show
  // that a stored value is really read back.
  for (WorkStyle style : {WorkStyle::Tight, WorkStyle::Generous}) {
    // Loaded again in each round, so the new style is written over the store as the previous round
    // left it.
    auto store = load_store(temp.root());
    ASSERT_TRUE(store) << store.error().message;
    store->work_style = style;
    ASSERT_TRUE(write_store(*store, temp.root()));
    EXPECT_EQ(store_work_style(temp.root()), style);
  }
  // A folder without a store reads as balanced.
  EXPECT_EQ(store_work_style(temp.root() / "nowhere"), WorkStyle::Balanced);
}

// A branch with committed work, a test file, and later uncommitted and
// untracked edits.
class BranchChange : public ::testing::Test {
 protected:
  // Builds the history that the tests below measure: an empty base commit, then two commits on the
  // branch. The order matters, because base_ must be read before the branch gets its first file
  // and first_ between the two work commits.
  void SetUp() override {
    sh({"commit", "-q", "--allow-empty", "-m", "base"});
    // If git fails here the revision becomes an empty string, which gives an empty footprint, so
    // the tests fail on their file lists.
    base_ = git::git_output_bounded(root(), {"rev-parse", "HEAD"}).value_or("");
    sh({"checkout", "-q", "-b", "kavel/FIX-1"});
    write("src/core/a.rs", "pub fn a() {}\n");
    write("src/ui/b.rs", "fn b() {}\n");
    // Committed with the others but expected in none of the footprints, which shows that test
    // paths are left out of the count.
    write("tests/a_test.rs", "fn t() {}\n");
    sh({"add", "-A"});
    sh({"commit", "-q", "-m", "work"});
    first_ = git::git_output_bounded(root(), {"rev-parse", "HEAD"}).value_or("");
    // Comes after first_ was taken, so a comparison that ends at first_ must not contain it.
    write("docs/notes/c.rs", "fn c() {}\n");
    sh({"add", "-A"});
    sh({"commit", "-q", "-m", "more"});
  }
  std::string root() const { return temp_.root().string(); }
  // A fatal assertion leaves only the function it stands in, so a failed git call is recorded but
  // does not stop the caller's next lines. `args` needs at least one entry, since the failure
  // message prints the first.
  void sh(std::vector<std::string> args) { ASSERT_TRUE(git::git_run(root(), args)) << args.front(); }
  // Opening the stream truncates, so writing to a path that is already committed turns it into an
  // uncommitted edit.
  void write(const std::string& rel, const std::string& text) {
    fs::create_directories((temp_.root() / rel).parent_path());
    std::ofstream(temp_.root() / rel) << text;
  }
  service_test::TempWorkspace temp_;
  // base_ is the empty commit the branch starts from; first_ is the commit with the core, ui and
  // test files, before docs was added.
  std::string base_, first_;
};

TEST_F(BranchChange, FootprintOfTheBranch) {
  const auto t = scope_thresholds(WorkStyle::Tight);
  // Compares the base with the committed tip. The files come back sorted by path, with docs first
  // although it was committed last, and without tests/a_test.rs.
  const auto committed = branch_changed_files(temp_.root(), base_, t);
  EXPECT_EQ(committed.files, (Texts{"docs/notes/c.rs", "src/core/a.rs", "src/ui/b.rs"}));
  EXPECT_EQ(committed.subsystems, (Texts{"core", "docs-notes", "ui"}));
  // Three files would only warn under Tight; the block comes from the three subsystems.
  EXPECT_EQ(committed.verdict, ScopeVerdict::Block);

  // Ends the comparison at a given commit rather than the tip, so docs/notes/c.rs is absent. Two
  // files alone would pass under Tight, but two subsystems raise the grade to Warn.
  const auto at_first = branch_changed_files_at(temp_.root(), base_, first_, t);
  EXPECT_EQ(at_first.files, (Texts{"src/core/a.rs", "src/ui/b.rs"}));
  EXPECT_EQ(at_first.verdict, ScopeVerdict::Warn);

  // Uncommitted and untracked edits count only for the worktree form.
  write("src/core/a.rs", "pub fn a() { let _ = 1; }\n");
  write("tools/gen.py", "x = 1\n");
  EXPECT_EQ(branch_changed_files(temp_.root(), base_, t).files, committed.files);
  // Adds the working tree to the committed changes. src/core/a.rs is both committed and edited
  // again yet is listed once, so the untracked tools/gen.py takes the count from three to four.
  const auto worktree = branch_changed_files_preflight(temp_.root(), base_, t);
  EXPECT_EQ(worktree.files, (Texts{"docs/notes/c.rs", "src/core/a.rs", "src/ui/b.rs", "tools/gen.py"}));
  EXPECT_EQ(worktree.subsystem_count, 4u);
}

// A base that is empty, looks like an option or names no revision yields an empty result, not an
// error, from the three functions that take a base.
TEST_F(BranchChange, UnusableBaseGivesAnEmptyFootprint) {
  const auto t = scope_thresholds(std::nullopt);
  const auto marker = temp_.root() / "written";
  // git diff has an --output option that writes to a file. If the second base reached git as an
  // option, the marker file would appear, which the last check of this test looks for.
  for (const std::string& base : {std::string(), "--output=" + marker.string(), std::string("no-such-revision")}) {
    EXPECT_EQ(branch_changed_files(temp_.root(), base, t), ScopeFootprint{}) << base;
    EXPECT_EQ(branch_changed_files_preflight(temp_.root(), base, t), ScopeFootprint{}) << base;
    EXPECT_TRUE(new_undocumented_public_symbols(temp_.root(), base, std::nullopt).empty()) << base;
  }
  // The head revision follows the same rule as the base, even when the base itself is usable.
  EXPECT_EQ(branch_changed_files_at(temp_.root(), base_, "--output=" + marker.string(), t), ScopeFootprint{});
  EXPECT_FALSE(fs::exists(marker));
}

// The architecture pages a change should be reviewed against, on a real
// repository whose branch touched src/store, src/ui and tools.
#if __has_include("lorvex_index/declared_subsystems.hpp")
TEST_F(BranchChange, ArchitecturePagesToReview) {
  write("src/store/a.rs", "fn a() {}\n");
  write("src/ui/v.rs", "fn v() {}\n");
  sh({"add", "-A"});
  sh({"commit", "-q", "-m", "store and ui"});
  // Taken before tools is committed, so tip to HEAD covers tools alone, first_ to HEAD covers
  // store, ui and tools, and tip to the working tree covers tools plus the uncommitted store edit.
  const std::string tip = git::git_output_bounded(root(), {"rev-parse", "HEAD"}).value_or("");
  write("tools/gen.py", "x = 1\n");
  sh({"add", "tools/gen.py"});
  sh({"commit", "-q", "-m", "tools"});
  write("src/store/a.rs", "fn a() { let _ = 1; }\n");  // uncommitted

  // ui is declared before store and tools, so the sorted result differs from the declaration
  // order. idle owns src/core, which last changed in first_ itself, so it has no changed member in
  // any range used below.
  const std::string three =
      "[subsystem.ui]\nfiles = [\"src/ui/**\"]\n[subsystem.store]\nfiles = [\"src/store/**\"]\n"
      "[subsystem.tools]\nfiles = [\"tools/*\"]\n[subsystem.idle]\nfiles = [\"src/core/**\"]\n";
  struct Case {
    const char* name;
    std::optional<std::string> toml;     // none: no lorvex.toml
    std::optional<Texts> pages;          // none: no docs/architecture folder
    std::string base;                    // "first": the first work commit, "tip": store and ui
    std::optional<std::string> head;     // none: the working tree
    Texts want;
  };
  // A subsystem is reported when it is declared in lorvex.toml, has a changed member file and has
  // a page named after it. Most rows take away one of these conditions. In the row with
  // "store.md/x", write() makes store.md a folder, and in the last row docs/escape.md really
  // exists, so the name alone rules it out.
  const std::vector<Case> cases{
      {"declared, changed, with pages", three, Texts{"ui.md", "store.md", "tools.md", "idle.md"}, "tip", "HEAD",
       {"tools"}},
      {"working tree counts without a head", three, Texts{"ui.md", "store.md", "tools.md"}, "tip", std::nullopt,
       {"store", "tools"}},
      {"sorted by name", three, Texts{"ui.md", "store.md", "tools.md"}, "first", "HEAD", {"store", "tools", "ui"}},
      {"changed member but no page", three, Texts{"ui.md"}, "first", "HEAD", {"ui"}},
      {"page but no changed member", three, Texts{"idle.md"}, "first", "HEAD", {}},
      {"a folder named like the page is not a page", three, Texts{"store.md/x"}, "first", "HEAD", {}},
      {"no docs/architecture folder", three, std::nullopt, "first", "HEAD", {}},
      {"no lorvex.toml", std::nullopt, Texts{"ui.md"}, "first", "HEAD", {}},
      {"lorvex.toml that is not TOML", "[subsystem.ui\nfiles = 1\n", Texts{"ui.md"}, "first", "HEAD", {}},
      {"no subsystem declared", "[architecture]\n", Texts{"ui.md"}, "first", "HEAD", {}},
      {"declaration without files", "[subsystem.ui]\npurpose = \"x\"\n", Texts{"ui.md"}, "first", "HEAD", {}},
      {"no change since the base", three, Texts{"ui.md", "store.md", "tools.md"}, "head", "HEAD", {}},
      {"unusable base", three, Texts{"ui.md"}, "no-such-revision", "HEAD", {}},
      {"a name that steps out of the folder names no page",
       "[subsystem.\"../escape\"]\nfiles = [\"src/ui/**\"]\n[subsystem.ui]\nfiles = [\"src/ui/**\"]\n",
       Texts{"ui.md", "../escape.md"}, "first", "HEAD", {"ui"}},
  };
  // The loop below commits nothing, so HEAD can be resolved once for all rows.
  const std::string head = git::git_output_bounded(root(), {"rev-parse", "HEAD"}).value_or("");
  for (const auto& c : cases) {
    // Removes what the previous row left, including the page written outside the architecture
    // folder. The error code overloads keep a missing file or folder from throwing, as in the
    // first row, where none of them exists yet.
    std::error_code ec;
    fs::remove_all(temp_.root() / "docs" / "architecture", ec);
    fs::remove(temp_.root() / "docs" / "escape.md", ec);
    fs::remove(temp_.root() / "lorvex.toml", ec);
    if (c.toml) write("lorvex.toml", *c.toml);
    if (c.pages) {
      fs::create_directories(temp_.root() / "docs" / "architecture");
      for (const auto& page : *c.pages) write("docs/architecture/" + page, "# page\n");
    }
    // Turns the row's label into a commit id. Any other text passes through unchanged, which is
    // how "no-such-revision" reaches the function.
    const std::string base = c.base == "first" ? first_ : c.base == "tip" ? tip : c.base == "head" ? head : c.base;
    EXPECT_EQ(architecture_pages_to_review(temp_.root(), base, c.head), c.want) << c.name;
  }
}
#endif

}  // namespace
}  // namespace model::services::issues
