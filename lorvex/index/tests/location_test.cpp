// Index location, worktree borrowing with real `git worktree add`, and file
// and subsystem lookup.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json_read.hpp"
#include "lorvex_index/location.hpp"
#include "testkit/testkit.hpp"

namespace lorvex {
namespace {

namespace fs = std::filesystem;
using testkit::git;
using testkit::TempDir;

// An empty root_rel puts the index at the top of dir; "main" or "linked" puts it in that worktree
// of a Repo. An empty JSON object is enough, as these tests need the file only to exist.
void write_index(const TempDir& dir, const fs::path& root_rel = {}) {
  dir.write((root_rel / ".lorvex/project.json").string(), "{}");
}

// A main worktree with one commit and a linked worktree beside it.
struct Repo {
  // Holds both worktrees, so the two paths below are usable only while this member lives.
  TempDir dir;
  fs::path main;
  fs::path linked;
  // The order matters: the linked worktree is checked out from a commit, so the add and commit
  // must come before `worktree add`. Git creates the linked folder itself, which is why only
  // main/src is made by hand.
  Repo() {
    main = dir.path() / "main";
    linked = dir.path() / "linked";
    fs::create_directories(main / "src");
    dir.write("main/src/a.rs", "fn a() {}\n");
    git(main, {"init", "-q"});
    git(main, {"add", "src"});
    git(main, {"commit", "-q", "-m", "first"});
    git(main, {"worktree", "add", "-q", linked.string()});
  }
};

TEST(IndexLocationTest, LocalIndexNeedsARegularProjectFile) {
  TempDir root;
  EXPECT_FALSE(has_local_index(root.path()));
  // create_directories turns the last component into a folder too, so project.json exists here but
  // is not a file.
  fs::create_directories(root.path() / ".lorvex/project.json");
  EXPECT_FALSE(has_local_index(root.path()));  // a folder of that name is no index
  TempDir other;
  write_index(other);
  EXPECT_TRUE(has_local_index(other.path()));
  EXPECT_EQ(index_dir(other.path()), other.path() / ".lorvex");
  // nullopt also covers a root with its own index: nothing is borrowed, and index_dir stays local.
  EXPECT_EQ(borrowed_index_root(other.path()), std::nullopt);
  // A link to a regular file counts.
  TempDir linked;
  fs::create_directories(linked.path() / ".lorvex");
  fs::create_symlink(other.path() / ".lorvex/project.json", linked.path() / ".lorvex/project.json");
  EXPECT_TRUE(has_local_index(linked.path()));
}

TEST(IndexLocationTest, LinkedWorktreeBorrowsTheMainIndex) {
  Repo repo;
  // Neither holds an index: the root's own folder, which holds none.
  EXPECT_EQ(borrowed_index_root(repo.linked), std::nullopt);
  EXPECT_EQ(index_dir(repo.linked), repo.linked / ".lorvex");

  write_index(repo.dir, "main");
  auto borrowed = borrowed_index_root(repo.linked);
  ASSERT_TRUE(borrowed);
  // Compared by components, so the separator style of the returned path does not matter.
  EXPECT_TRUE(same_path_components(borrowed->string(), repo.main.string())) << *borrowed;
  EXPECT_TRUE(same_path_components(index_dir(repo.linked).string(), (repo.main / ".lorvex").string()));

  // The main worktree itself never borrows from itself.
  fs::remove_all(repo.main / ".lorvex");
  // With the index removed, nullopt cannot be explained by main having its own index.
  EXPECT_EQ(borrowed_index_root(repo.main), std::nullopt);
  // Put back because the subfolder check below needs an index to borrow.
  write_index(repo.dir, "main");

  // A subfolder of the main worktree borrows the index at its top level.
  auto sub = borrowed_index_root(repo.main / "src");
  ASSERT_TRUE(sub);
  EXPECT_TRUE(same_path_components(sub->string(), repo.main.string()));

  // The linked worktree's own index wins.
  write_index(repo.dir, "linked");
  EXPECT_EQ(borrowed_index_root(repo.linked), std::nullopt);
  EXPECT_EQ(index_dir(repo.linked), repo.linked / ".lorvex");
}

TEST(IndexLocationTest, NoBorrowingOutsideARepositoryOrWithoutGit) {
  TempDir plain;
  EXPECT_EQ(borrowed_index_root(plain.path()), std::nullopt);
  EXPECT_EQ(index_dir(plain.path()), plain.path() / ".lorvex");

  // Built before PATH changes, since its constructor runs git.
  Repo repo;
  write_index(repo.dir, "main");
  const char* old = std::getenv("PATH");
  // Copied because setenv may invalidate the pointer that getenv returned.
  std::string saved = old ? old : "";
  ::setenv("PATH", "/nonexistent", 1);
  // The main worktree has an index to lend, so nullopt here comes from git not being found. PATH
  // is restored before the check, so a failed expectation cannot leave it changed.
  auto borrowed = borrowed_index_root(repo.linked);
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(borrowed, std::nullopt);

  // A root whose path is not valid UTF-8.
  EXPECT_EQ(borrowed_index_root(repo.dir.path() / "bad\xff"), std::nullopt);
}

TEST(IndexLocationTest, PathComponentsCompareAcrossSeparators) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  // Repeated and trailing separators add no component, so "/w//main/" equals "/w/main". Letter
  // case, a leading slash and extra components all make paths differ.
  const std::vector<Case> cases = {
      {"/w/main", "\\w\\main", true}, {"/w//main/", "/w/main", true}, {"/w/main", "/w/Main", false},
      {"w/main", "/w/main", false},   {"/w/main/x", "/w/main", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_path_components(c.a, c.b), c.same) << c.a << " vs " << c.b;
  // Only the separator character changes: the trailing one is kept, unlike in the component
  // comparison above.
  EXPECT_EQ(normalize_separators("a\\b/c\\"), "a/b/c/");
}

TEST(FindFileEntryTest, ExactThenUniqueSuffix) {
  auto entries_of = [](std::vector<std::string> paths) {
    std::vector<FileEntry> out;
    for (auto& p : paths) {
      FileEntry e;
      e.path = p;
      out.push_back(e);
    }
    return out;
  };
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    const char* query;
    const char* found;  // nullptr: none
  };
  // In the first case both paths end in "src/a.rs", and the exact match wins although it is listed
  // second. A suffix must start at a slash, so "a.rs" finds "src/a.rs" but not "src/ba.rs". Two
  // suffix matches give no result rather than the first one.
  const std::vector<Case> cases = {
      {"exact first", {"lib/src/a.rs", "src/a.rs"}, "src/a.rs", "src/a.rs"},
      {"unique suffix", {"src/a.rs", "src/ba.rs"}, "a.rs", "src/a.rs"},
      {"ambiguous suffix", {"src/a.rs", "tests/a.rs"}, "a.rs", nullptr},
      {"suffix needs a slash", {"src/ba.rs"}, "a.rs", nullptr},
      {"backslash query", {"src/a.rs"}, "src\\a.rs", "src/a.rs"},
      {"leading slash suffix", {"x/src/a.rs"}, "/src/a.rs", "x/src/a.rs"},
      {"absent", {"src/a.rs"}, "b.rs", nullptr},
  };
  for (const auto& c : cases) {
    // Kept in a local so that the entries outlive the pointer returned by the lookup.
    auto entries = entries_of(c.paths);
    const FileEntry* e = find_file_entry(c.query, entries);
    if (!c.found) {
      EXPECT_EQ(e, nullptr) << c.name;
    } else {
      // Fatal, so a missing entry ends the test before e is dereferenced.
      ASSERT_NE(e, nullptr) << c.name;
      EXPECT_EQ(e->path, c.found) << c.name;
    }
  }
}

TEST(LookupFileSubsystemTest, FirstListingSubsystemDecides) {
  auto entry = [](const char* path) {
    FileEntry e;
    e.path = path;
    // No case expects this value, so a lookup that answered from the entry instead of the
    // subsystem list would fail.
    e.subsystem = "ignored";
    return e;
  };
  auto sub = [](const char* name, std::vector<std::string> files) {
    SubsystemIndex s;
    s.name = name;
    s.files = std::move(files);
    return s;
  };
  struct Case {
    const char* name;
    std::string files_json;
    std::vector<SubsystemIndex> subsystems;
    const char* query;
    std::optional<std::string> expected;
  };
  const std::string files = core::to_pretty_json_text(std::vector<FileEntry>{entry("src/a.rs"), entry("src/b.rs")});
  // In the first case "a.rs" resolves to "src/a.rs"; "other" does not list it, " core " does and
  // is trimmed to "core", and "late" is never used. A blank name on the first listing subsystem
  // ends the search with nullopt instead of falling through to "late". "src/c.rs" is listed by a
  // subsystem but absent from files.json, so it has no answer either.
  const std::vector<Case> cases = {
      {"trimmed name", files, {sub("other", {"x"}), sub(" core ", {"src/a.rs"}), sub("late", {"src/a.rs"})}, "a.rs",
       "core"},
      {"blank first listing name", files, {sub("  ", {"src/a.rs"}), sub("late", {"src/a.rs"})}, "src/a.rs",
       std::nullopt},
      {"not indexed", files, {sub("core", {"src/c.rs"})}, "src/c.rs", std::nullopt},
      {"no subsystem lists it", files, {sub("core", {"src/b.rs"})}, "src/a.rs", std::nullopt},
      {"corrupt files.json", "[{", {sub("core", {"src/a.rs"})}, "src/a.rs", std::nullopt},
  };
  for (const auto& c : cases) {
    // A fresh root for each case keeps index files from leaking between them.
    TempDir root;
    write_index(root);
    root.write(".lorvex/files.json", c.files_json);
    root.write(".lorvex/subsystems.json", core::to_pretty_json_text(c.subsystems));
    EXPECT_EQ(lookup_file_subsystem(root.path(), c.query), c.expected) << c.name;
  }
  // With no index at all the lookup yields nullopt.
  TempDir empty;
  EXPECT_EQ(lookup_file_subsystem(empty.path(), "src/a.rs"), std::nullopt);
}

TEST(LookupFileSubsystemTest, WorksThroughABorrowedIndex) {
  Repo repo;
  write_index(repo.dir, "main");
  FileEntry e;
  e.path = "src/a.rs";
  // Both data files go under main only, so the query through the linked root can succeed only by
  // borrowing. The stored paths are relative to the root, so "src/a.rs" fits either worktree.
  repo.dir.write("main/.lorvex/files.json", core::to_pretty_json_text(std::vector<FileEntry>{e}));
  SubsystemIndex s;
  s.name = "core";
  s.files = {"src/a.rs"};
  repo.dir.write("main/.lorvex/subsystems.json", core::to_pretty_json_text(std::vector<SubsystemIndex>{s}));
  EXPECT_EQ(lookup_file_subsystem(repo.linked, "src/a.rs"), "core");
}

}  // namespace
}  // namespace lorvex
