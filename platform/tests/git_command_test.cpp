// git started through the builder in a repository that tries to run code:
// an fsmonitor program and hooks that leave a mark when git runs them.
#include "platform/git_command.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;

// The hooks a commit runs, and an fsmonitor program, each appending its name
// to `marks`.
void plant_traps(const fs::path& repo, const fs::path& marks) {
  const fs::path hooks = repo / ".git" / "hooks";
  fs::create_directories(hooks);
  for (const char* hook : {"pre-commit", "commit-msg", "post-commit", "reference-transaction"}) {
    const fs::path file = hooks / hook;
    std::ofstream(file) << "#!/bin/sh\necho " << hook << " >> '" << marks.string() << "'\n";
    fs::permissions(file, fs::perms::owner_all);
  }
  const fs::path monitor = repo / ".git" / "monitor.sh";
  std::ofstream(monitor) << "#!/bin/sh\necho fsmonitor >> '" << marks.string() << "'\n";
  fs::permissions(monitor, fs::perms::owner_all);
  testkit::git(repo, {"config", "core.fsmonitor", monitor.string()});
}

platform::CommandSpec in_repo(platform::CommandSpec spec, const fs::path& repo, std::vector<std::string> args) {
  spec.args.insert(spec.args.end(), {"-C", repo.string(), "-c", "user.name=T", "-c", "user.email=t@example.com"});
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  for (const auto& [name, value] : testkit::git_environment()) spec.env.emplace_back(name, value);
  return spec;
}

TEST(GitCommand, AnUntrustedRepositoryRunsNoFsmonitorAndNoHook) {
  testkit::TempRepo repo;
  const fs::path marks = repo.dir().path() / "marks.txt";
  plant_traps(repo.path(), marks);
  repo.write("README.md", "changed in the working tree\n");

  // Started by hand, git runs both: the traps catch a run.
  platform::CommandSpec bare;
  bare.program = "git";
  ASSERT_TRUE(platform::run_command(in_repo(bare, repo.path(), {"status", "--porcelain"})).succeeded());
  ASSERT_TRUE(platform::run_command(in_repo(bare, repo.path(), {"commit", "-qam", "by hand"})).succeeded());
  const std::string caught = repo.dir().read(marks);
  ASSERT_NE(caught.find("fsmonitor"), std::string::npos) << caught;
  ASSERT_NE(caught.find("pre-commit"), std::string::npos) << caught;
  fs::remove(marks);

  repo.write("README.md", "changed again\n");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"status", "--porcelain"}, {"diff", "--stat"}, {"add", "-A"}, {"commit", "-qm", "through the builder"}}) {
    auto run = platform::run_git(in_repo(platform::git_command(), repo.path(), args));
    EXPECT_TRUE(run.succeeded()) << args.front() << ": " << run.err;
  }
  // Hooks kept on purpose still run, but the fsmonitor program never does.
  auto kept = platform::run_git(in_repo(platform::git_command({.keep_hooks = true}), repo.path(),
                                        {"commit", "-q", "--allow-empty", "-m", "hooks kept"}));
  EXPECT_TRUE(kept.succeeded()) << kept.err;
  const std::string after = repo.dir().read(marks);
  EXPECT_EQ(after.find("fsmonitor"), std::string::npos) << after;
  EXPECT_NE(after.find("pre-commit"), std::string::npos) << after;
  EXPECT_EQ(testkit::git(repo.path(), {"log", "-1", "--format=%s", "HEAD~1"}), "through the builder\n");
}

TEST(GitCommand, NoPromptWaitsOnAPerson) {
  testkit::ScopedEnv no_own("GIT_SSH_COMMAND", std::nullopt);
  platform::CommandSpec spec = platform::git_command();
  spec.program = "env";  // shows the environment git would get
  spec.args.clear();
  auto run = platform::run_git(spec);
  ASSERT_TRUE(run.succeeded());
  for (const char* line : {"GIT_TERMINAL_PROMPT=0\n", "LANG=C\n", "LC_ALL=C\n", "GIT_SSH_COMMAND=ssh -o BatchMode=yes"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line;
  // A program's own ssh command is left as it is.
  testkit::ScopedEnv own("GIT_SSH_COMMAND", "ssh -i key");
  EXPECT_NE(platform::run_git(spec).out.find("GIT_SSH_COMMAND=ssh -i key\n"), std::string::npos);
}

}  // namespace
