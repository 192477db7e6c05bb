/*
 * Checks the kit against the real file system, git and process environment. Objects under test
 * live in inner blocks where their destructors matter, so the checks after a block see what was
 * cleaned up or put back.
 */
#include "testkit/testkit.hpp"

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

TEST(TestKit, TempDirIsRemovedWithReadOnlyPartsAfterTheHooksRan) {
  // Static because the registered hook stays for the rest of the process and must not refer to
  // locals that are gone.
  static int hook_calls = 0;
  static bool saw_folder = false;
  static fs::path watched;
  testkit::before_folder_removal([] {
    ++hook_calls;
    if (!watched.empty()) saw_folder = fs::exists(watched);
  });
  fs::path kept;
  {
    testkit::TempDir dir("testkit");
    kept = dir.path();
    watched = kept;
    dir.write("a/b/c.txt", "bytes");
    EXPECT_EQ(dir.read("a/b/c.txt"), "bytes");
    // Without write permission on b, an ordinary user cannot delete c.txt, so removal depends on
    // the destructor restoring it first.
    fs::permissions(kept / "a" / "b", fs::perms::owner_read | fs::perms::owner_exec);
  }
  // From here on the hook skips its check, so later folders cannot change saw_folder.
  watched.clear();
  EXPECT_GE(hook_calls, 1);
  EXPECT_TRUE(saw_folder);  // the hook runs while the folder is still there
  EXPECT_FALSE(fs::exists(kept));
}

TEST(TestKit, RepositoriesNeedNoGlobalIdentity) {
  testkit::ScopedEnv env;
  // The identity must now come from the variables the kit passes to each git command.
  env.set("HOME", "/nonexistent");  // no ~/.gitconfig to lean on
  env.unset("GIT_AUTHOR_NAME");
  env.unset("EMAIL");
  testkit::TempRepo repo;
  EXPECT_EQ(repo.git({"log", "--format=%an <%ae>", "-1"}), "Test <test@example.com>\n");
  EXPECT_EQ(repo.git({"branch", "--show-current"}), "main\n");
  const fs::path bare = repo.add_bare_remote();
  repo.git({"push", "-q", "origin", "main"});
  // Equal commit ids on both sides show that the push reached the bare repository.
  EXPECT_EQ(testkit::git(bare, {"rev-parse", "main"}), repo.git({"rev-parse", "HEAD"}));
  EXPECT_EQ(bare.parent_path(), repo.path().parent_path());
}

TEST(TestKit, ScopedEnvPutsBackWhatWasThere) {
  ::setenv("KAVEL_TESTKIT_A", "before", 1);
  ::unsetenv("KAVEL_TESTKIT_B");
  {
    testkit::ScopedEnv env("KAVEL_TESTKIT_A", "during");
    env.set("KAVEL_TESTKIT_B", "new");
    // Saves "during" on top of "before"; undoing in reverse writes "during", then "before".
    env.set("KAVEL_TESTKIT_A", std::nullopt);
    EXPECT_EQ(std::getenv("KAVEL_TESTKIT_A"), nullptr);
    EXPECT_STREQ(std::getenv("KAVEL_TESTKIT_B"), "new");
  }
  EXPECT_STREQ(std::getenv("KAVEL_TESTKIT_A"), "before");
  EXPECT_EQ(std::getenv("KAVEL_TESTKIT_B"), nullptr);
  ::unsetenv("KAVEL_TESTKIT_A");
}

TEST(TestKit, CaseTablesAndSeeds) {
  struct Case {
    const char* name;
    int in, want;
  };
  const Case cases[] = {{"one", 1, 2}, {"two", 2, 4}};
  int seen = 0;
  testkit::for_each_case(cases, [&](const Case& c) {
    EXPECT_EQ(c.in * 2, c.want);
    ++seen;
  });
  EXPECT_EQ(seen, 2);

  // Fixes the seed, so the result does not depend on the random device or the caller's
  // environment.
  testkit::ScopedEnv env("KAVEL_TEST_SEED", "12345");
  EXPECT_EQ(testkit::random_seed(), 12345u);
}

}  // namespace
