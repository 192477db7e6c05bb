/*
 * Checks the platform helpers against the real system: folders derived from environment variables,
 * random hex text, lock files and symbols loaded from modules. The lock tests fork, because a lock
 * has to be seen from a second process, and the child passes its verdict back through its exit
 * code.
 */
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/dirs.hpp"
#include "platform/file_lock.hpp"
#include "platform/program_module.hpp"
#include "platform/random.hpp"
#include "testkit/testkit.hpp"

namespace fs = std::filesystem;

TEST(Dirs, XdgVariablesWinWhenAbsolute) {
  testkit::ScopedEnv env("HOME", "/home/tester");
  env.set("XDG_DATA_HOME", "/xdg/data");
  // A relative value counts as unset, so the expected folder falls back to .config under HOME.
  env.set("XDG_CONFIG_HOME", "relative/config");
  EXPECT_EQ(platform::local_data_dir(), fs::path("/xdg/data"));
  EXPECT_EQ(platform::roaming_data_dir(), fs::path("/home/tester/.config"));
  env.unset("XDG_DATA_HOME");
  EXPECT_EQ(platform::local_data_dir(), fs::path("/home/tester/.local/share"));
}

TEST(Random, HexHasRequestedLengthAndVaries) {
  auto a = platform::random_hex(32);
  auto b = platform::random_hex(32);
  // 32 counts random bytes, and each byte becomes two hex digits: 32 * 2 = 64.
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, b);
}

TEST(FileLock, SecondHolderIsRefusedUntilFirstReleases) {
  char tmpl[] = "/tmp/platform-lock-XXXXXX";
  fs::path dir = ::mkdtemp(tmpl);
  auto path = dir / "ui-instance.lock";
  auto first = platform::FileLock::try_acquire(path);
  ASSERT_TRUE(first && first->has_value());

  // Another process must be refused while we hold it.
  pid_t child = ::fork();
  if (child == 0) {
    // Tells a refusal from a failure: a held lock is a successful result with an empty optional
    // and exits 0, while an error or an acquired lock exits 1.
    auto other = platform::FileLock::try_acquire(path);
    ::_exit(other && !other->has_value() ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  (*first)->release();
  auto again = platform::FileLock::try_acquire(path);
  ASSERT_TRUE(again && again->has_value());
  fs::remove_all(dir);
}

TEST(FileLock, DeadHolderLeavesFileUnlocked) {
  char tmpl[] = "/tmp/platform-lock-XXXXXX";
  fs::path dir = ::mkdtemp(tmpl);
  auto path = dir / "owner.lock";
  pid_t child = ::fork();
  if (child == 0) {
    auto held = platform::FileLock::try_acquire(path);
    (void)held;
    ::_exit(0);  // exits without releasing
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // The child has been reaped by now, so its descriptors are closed. The file still exists, which
  // shows that a leftover lock file alone does not count as held.
  auto lock = platform::FileLock::try_acquire(path);
  ASSERT_TRUE(lock && lock->has_value());
  fs::remove_all(dir);
}

TEST(ProgramModule, FindsAModuleByNameAndNamesWhatIsMissing) {
  // Not beside the program: found by name on the loader's search path.
  auto found = platform::program_module_symbol("libm.so.6", "cos");
  ASSERT_TRUE(found) << found.error().message;
  using Cosine = double (*)(double);
  // The cosine of 0 is exactly 1.0, so comparing doubles for equality is sound here.
  EXPECT_EQ(reinterpret_cast<Cosine>(*found)(0.0), 1.0);

  auto no_symbol = platform::program_module_symbol("libm.so.6", "kavel_no_such_entry");
  ASSERT_FALSE(no_symbol);
  EXPECT_EQ(no_symbol.error().message, "the module libm.so.6 has no entry point kavel_no_such_entry");

  auto no_module = platform::program_module_symbol("libkavel_no_such_module.so", "entry");
  ASSERT_FALSE(no_module);
  EXPECT_TRUE(no_module.error().message.starts_with("cannot load the module libkavel_no_such_module.so: "))
      << no_module.error().message;
}
