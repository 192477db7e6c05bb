/*
 * Checks the list of recently opened projects kept in projects.toml, the choice of the folder it
 * lives in, and the board sync status that shows part of it. Tests working on the list first
 * create a DataDir, which steers the code under test to a temporary folder through the
 * environment. Entries go in as hand-written TOML or through record_recent_project, and are read
 * back with load_project_registry or recent_projects. Environment variables belong to the whole
 * process, so these tests must not run in parallel threads.
 */
#include "model/workspace/project_library.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "model/workspace/board_sync.hpp"
#include "workspace_fixture.hpp"

namespace {
using namespace workspace_test;

// Points the data folder at a temporary one for the test's lifetime.
struct DataDir {
  // Members are destroyed after the destructor body, so the variable is unset before the folder
  // disappears.
  TempDir tmp;
  // The data folder itself is not created here, so the first recording in a test also covers a
  // folder that does not exist yet.
  DataDir() { ::setenv("KAVEL_DATA_DIR", (tmp.path() / "data").c_str(), 1); }
  ~DataDir() { ::unsetenv("KAVEL_DATA_DIR"); }
  [[nodiscard]] fs::path file() const { return tmp.path() / "data/projects.toml"; }
};

TEST(DataDir, EnvironmentThenLocalDataFolder) {
  ::setenv("KAVEL_DATA_DIR", "", 1);
  ::setenv("XDG_DATA_HOME", "/tmp/xdg-data", 1);
  // An empty KAVEL_DATA_DIR counts as unset, and the fallback adds kavel/data below XDG_DATA_HOME.
  EXPECT_EQ(model::workspace::data_dir(), fs::path("/tmp/xdg-data/kavel/data"));
  ::setenv("KAVEL_DATA_DIR", "rel/dir", 1);
  // A non-empty value wins over XDG_DATA_HOME, which is still set, and is taken as it stands:
  // nothing is appended and a relative path stays relative.
  EXPECT_EQ(model::workspace::data_dir(), fs::path("rel/dir"));
  ::unsetenv("KAVEL_DATA_DIR");
  ::unsetenv("XDG_DATA_HOME");
}

TEST(ProjectPaths, VerbatimPrefixAndNames) {
  EXPECT_EQ(model::workspace::strip_verbatim_prefix("\\\\?\\C:\\work"), fs::path("C:\\work"));
  // A network path keeps its prefix, because cutting off those four characters would leave
  // UNC\server\share, which is a relative path.
  EXPECT_EQ(model::workspace::strip_verbatim_prefix("\\\\?\\UNC\\server\\share"), fs::path("\\\\?\\UNC\\server\\share"));
  EXPECT_EQ(model::workspace::strip_verbatim_prefix("/plain"), fs::path("/plain"));
  EXPECT_EQ(model::workspace::project_name_from_path("/w/alpha"), "alpha");
  // std::filesystem gives an empty filename for a path ending in a slash, and the root has no name
  // at all, so both need their own handling.
  EXPECT_EQ(model::workspace::project_name_from_path("/w/alpha/"), "alpha");
  EXPECT_EQ(model::workspace::project_name_from_path("/"), "/");
}

TEST(ProjectLibrary, ReadingMergesRepeatedPaths) {
  DataDir data;
  const fs::path a = data.tmp.path() / "a";
  const fs::path b = data.tmp.path() / "b";
  fs::create_directories(a);
  fs::create_directories(b);
  // Three of the four blocks mean folder a, one of them spelled with "/./". They merge into one
  // entry, and the highest last_opened decides the name: 9 beats 5 before it and 1 after it, so
  // the position in the file does not matter.
  spit(data.file(), "[[projects]]\npath = \"" + a.string() + "\"\nname = \"first\"\nlast_opened = 5\n"
                    "[[projects]]\npath = \"" + b.string() + "\"\nname = \"\"\n"
                    "[[projects]]\npath = \"" + a.string() + "/./\"\nname = \"later\"\nlast_opened = 9\n"
                    "[[projects]]\npath = \"" + a.string() + "\"\nname = \"older\"\nlast_opened = 1\n");
  const auto entries = model::workspace::load_project_registry(data.file());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "later");
  EXPECT_EQ(entries[0].last_opened, 9);
  // An empty name is replaced by the last part of the path, and a missing last_opened reads as 0.
  EXPECT_EQ(entries[1].name, "b");
  EXPECT_EQ(entries[1].last_opened, 0);
  const auto recent = model::workspace::recent_projects();
  // The most recently opened project comes first, here 9 ahead of 0.
  EXPECT_EQ(recent.front().name, "later");
  EXPECT_EQ(recent.back().name, "b");

  // The samples are broken syntax, an entry without a path, and a key given twice, which TOML
  // forbids. Each yields an empty list, neither a partial one nor an exception.
  for (const char* bad : {"not toml [", "[[projects]]\nname = \"x\"\n", "[[projects]]\npath = \"/a\"\npath = \"/b\"\nname = \"x\"\n"}) {
    spit(data.file(), bad);
    EXPECT_TRUE(model::workspace::load_project_registry(data.file()).empty()) << bad;
  }
}

TEST(ProjectLibrary, RecordingAndForgetting) {
  DataDir data;
  const fs::path w = data.tmp.path() / "work";
  const fs::path v = data.tmp.path() / "other";
  fs::create_directories(w);
  fs::create_directories(v);
  ASSERT_TRUE(model::workspace::record_recent_project(w).has_value());
  ASSERT_TRUE(model::workspace::record_recent_project(v).has_value());
  // This spells the first folder differently, so it must update the existing entry; a comparison
  // of raw paths would end up with three.
  ASSERT_TRUE(model::workspace::record_recent_project(w / ".").has_value());
  auto entries = model::workspace::load_project_registry(data.file());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].path, fs::canonical(w));
  EXPECT_EQ(entries[0].name, "work");
  EXPECT_GT(entries[0].last_opened, 0);

  const auto before = fs::last_write_time(data.file());
  // The outer result says whether the call worked, the inner bool whether an entry was removed.
  // When there is nothing to remove the file is not rewritten, which the unchanged write time
  // shows.
  auto nothing = model::workspace::forget_recent_project(data.tmp.path() / "never");
  ASSERT_TRUE(nothing.has_value());
  EXPECT_FALSE(*nothing);
  EXPECT_EQ(fs::last_write_time(data.file()), before);
  auto forgot = model::workspace::forget_recent_project(v);
  ASSERT_TRUE(forgot.has_value());
  EXPECT_TRUE(*forgot);
  EXPECT_EQ(model::workspace::load_project_registry(data.file()).size(), 1u);

  // A library that does not read is kept beside, not lost.
  spit(data.file(), "hand edited [");
  ASSERT_TRUE(model::workspace::record_recent_project(w).has_value());
  EXPECT_EQ(slurp(data.tmp.path() / "data/projects.toml.unreadable"), "hand edited [");
  // The new library starts from the project just recorded, as nothing could be taken over from the
  // unreadable text.
  EXPECT_EQ(model::workspace::load_project_registry(data.file()).size(), 1u);
}

TEST(ProjectLibrary, NoDataFolderMeansNothingRecorded) {
  ::setenv("KAVEL_DATA_DIR", "", 1);
  const char* home = std::getenv("HOME");
  // The value is copied because unsetenv may invalidate the pointer from getenv; afterwards that
  // pointer is only tested for null.
  const std::string saved = home ? home : "";
  ::unsetenv("HOME");
  ::unsetenv("XDG_DATA_HOME");
  // If a data folder is found even without these variables, the checks are skipped, since
  // recording would then write into a real library.
  if (!model::workspace::data_dir()) {
    EXPECT_TRUE(model::workspace::record_recent_project("/tmp").has_value());
    EXPECT_FALSE(*model::workspace::forget_recent_project("/tmp"));
    EXPECT_TRUE(model::workspace::recent_projects().empty());
  }
  if (home) ::setenv("HOME", saved.c_str(), 1);
  ::unsetenv("KAVEL_DATA_DIR");
}

TEST(BoardSync, DurabilityAndRecentProjects) {
  DataDir data;
  // Eight projects are more than the status shows, so the five expected below prove the cut.
  for (int i = 0; i < 8; ++i) {
    const fs::path p = data.tmp.path() / ("p" + std::to_string(i));
    fs::create_directories(p);
    ASSERT_TRUE(model::workspace::record_recent_project(p).has_value());
  }
  const fs::path repo = data.tmp.path() / "repo";
  make_repo(repo);
  make_store(repo);
  auto status = model::workspace::board_sync_status(repo);
  EXPECT_EQ(status.durability, 1);
  EXPECT_EQ(status.publish_state, 0);
  EXPECT_EQ(status.state, "local");
  EXPECT_EQ(status.unpublished_store_count, 0u);
  EXPECT_EQ(status.recent.size(), 5u);

  workspace_test::git(repo, "remote add origin https://example.invalid/repo.git");
  status = model::workspace::board_sync_status(repo);
  // Adding a remote is enough to move durability from 1 to 2, but with nothing confirmed there the
  // state reads "unverified". A folder without repository or store gives 0.
  EXPECT_EQ(status.durability, 2);
  EXPECT_EQ(status.state, "unverified");

  TempDir outside;
  EXPECT_EQ(model::workspace::board_sync_status(outside.path()).durability, 0);
}

}  // namespace
