#include "core/fs.hpp"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    char tmpl[] = "/tmp/core-fs-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
};

}  // namespace

TEST(AtomicWrite, ReplacesContentAndLeavesNoTemporary) {
  TempDir dir;
  auto target = dir.path / "store.meta";
  ASSERT_TRUE(core::write_file_atomic(target, "first"));
  ASSERT_TRUE(core::write_file_atomic(target, "second"));
  EXPECT_EQ(*core::read_file(target), "second");
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir.path)) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(AtomicWrite, AppliesRequestedMode) {
  TempDir dir;
  auto target = dir.path / "token";
  ASSERT_TRUE(core::write_file_atomic(target, "secret", {.mode = 0600}));
  struct stat st{};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicWrite, FailsWithPathWhenFolderIsMissing) {
  TempDir dir;
  auto target = dir.path / "missing" / "file";
  auto r = core::write_file_atomic(target, "x");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find(target.string()), std::string::npos);
}

TEST(ReadFile, NamesThePathOnFailure) {
  auto r = core::read_file("/nonexistent/kavel/file");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.rfind("Failed to read /nonexistent/kavel/file: ", 0), 0u);
}
