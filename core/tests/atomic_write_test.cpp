#include "core/fs.hpp"
#include "testkit/testkit.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using testkit::TempDir;

}  // namespace

TEST(AtomicWrite, ReplacesContentAndLeavesNoTemporary) {
  TempDir dir;
  auto target = dir.path() / "store.meta";
  ASSERT_TRUE(core::write_file_atomic(target, "first"));
  ASSERT_TRUE(core::write_file_atomic(target, "second"));
  EXPECT_EQ(*core::read_file(target), "second");
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(AtomicWrite, AppliesRequestedMode) {
  TempDir dir;
  auto target = dir.path() / "token";
  ASSERT_TRUE(core::write_file_atomic(target, "secret", {.mode = 0600}));
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicWrite, FailsWithPathWhenFolderIsMissing) {
  TempDir dir;
  auto target = dir.path() / "missing" / "file";
  auto r = core::write_file_atomic(target, "x");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find(target.string()), std::string::npos);
}

TEST(ReadFile, NamesThePathOnFailure) {
  auto r = core::read_file("/nonexistent/kavel/file");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind("Failed to read /nonexistent/kavel/file: ", 0), 0u);
}

namespace {

int entries_in(const fs::path& folder) {
  int n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(folder)) ++n;
  return n;
}

}  // namespace

TEST(AtomicFile, WritesPiecesAndShowsNothingBeforeCommit) {
  TempDir dir;
  auto target = dir.path() / "index.json";
  ASSERT_TRUE(core::write_file_atomic(target, "old"));
  auto file = core::AtomicFile::create(target, {.sync = false});
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write("[1,"));
  ASSERT_TRUE(file->write("2]"));
  EXPECT_EQ(*core::read_file(target), "old");
  ASSERT_TRUE(file->commit());
  EXPECT_EQ(*core::read_file(target), "[1,2]");
  EXPECT_EQ(entries_in(dir.path()), 1);
  EXPECT_FALSE(file->commit());  // a second commit is refused, not a second rename
}

TEST(AtomicFile, AnUncommittedOrFailedFileLeavesNoTemporary) {
  TempDir dir;
  {
    auto file = core::AtomicFile::create(dir.path() / "abandoned");
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("partial"));
  }
  EXPECT_EQ(entries_in(dir.path()), 0);

  // The rename fails: the target is a folder that is not empty.
  fs::create_directories(dir.path() / "busy" / "inside");
  auto r = core::write_file_atomic(dir.path() / "busy", "x");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find((dir.path() / "busy").string()), std::string::npos) << r.error().message;
  EXPECT_EQ(entries_in(dir.path()), 1);
}

TEST(AtomicWrite, AnExclusiveNamedTemporaryNeverOpensWhatWasPlacedUnderItsName) {
  TempDir dir;
  auto outside = dir.path() / "outside";
  std::ofstream(outside) << "keep";
  auto target = dir.path() / "doc.md";
  auto temporary = dir.path() / ".doc.md.tmp";
  const core::AtomicWriteOptions options{.temporary = temporary, .exclusive = true};
  // A symbolic link and a hard link under the temporary's name: the write
  // drops the name and creates its own file, the linked file is untouched.
  for (bool hard : {false, true}) {
    if (hard) fs::create_hard_link(outside, temporary);
    else fs::create_symlink(outside, temporary);
    ASSERT_TRUE(core::write_file_atomic(target, hard ? "two" : "one", options));
    EXPECT_EQ(*core::read_file(outside), "keep");
    EXPECT_EQ(*core::read_file(target), hard ? "two" : "one");
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
  }
}
