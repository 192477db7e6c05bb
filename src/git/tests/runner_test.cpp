#include "git/runner.hpp"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

#include "git_fixture.hpp"

using namespace git;

TEST(GitRunner, RepositoryKeyFollowsDashCAndWorktrees) {
  struct Case {
    std::vector<std::string> args;
    const char* key;
  } cases[] = {
      {{"-C", "/repo", "status"}, "/repo"},
      {{"-c", "x=y", "-C", "/repo/.kavel/worktrees/FIX-01", "status"}, "/repo"},
      {{"-C", "/repo/.kavel/cache/x"}, "/repo/.kavel/cache/x"},
      {{"status"}, "<no-cwd>"},
      {{"status", "-C"}, "<no-cwd>"},
  };
  for (const auto& c : cases) {
    GitCommand cmd = plain_git();
    cmd.args = c.args;
    EXPECT_EQ(repository_key(cmd), c.key);
  }
}

TEST(GitRunner, DurationSettings) {
  struct Case {
    const char* value;  // nullptr: unset
    long long ms;
  } cases[] = {{nullptr, 90000}, {"0", 90000}, {"-5", 90000}, {" 15", 90000}, {"abc", 90000},
               {"+1500", 1500},  {"1500", 1500}, {"99999999999999999999999", 90000}};
  for (const auto& c : cases) {
    if (c.value) ::setenv("KAVEL_LOCAL_GIT_TIMEOUT_MS", c.value, 1);
    else ::unsetenv("KAVEL_LOCAL_GIT_TIMEOUT_MS");
    EXPECT_EQ(local_git_timeout().count(), c.ms) << (c.value ? c.value : "unset");
  }
  ::unsetenv("KAVEL_LOCAL_GIT_TIMEOUT_MS");
}

TEST(GitRunner, RefusesPromptsAndKeepsAnOwnSshCommand) {
  GitCommand cmd;
  cmd.program = "sh";
  cmd.args = {"-c", "echo \"$GIT_TERMINAL_PROMPT|$GIT_SSH_COMMAND\""};
  ::unsetenv("GIT_SSH_COMMAND");
  auto run = run_command_with_timeout(cmd, std::chrono::seconds(5));
  EXPECT_EQ(run.out,
            "0|ssh -o BatchMode=yes -o ConnectTimeout=5 -o ServerAliveInterval=1 -o ServerAliveCountMax=1\n");
  ::setenv("GIT_SSH_COMMAND", "my-ssh", 1);
  run = run_command_with_timeout(cmd, std::chrono::seconds(5));
  EXPECT_EQ(run.out, "0|my-ssh\n");
  ::unsetenv("GIT_SSH_COMMAND");
}

TEST(GitRunner, SerialisesWorkOnOneRepository) {
  TempRepo tmp;
  // A stand-in for git that records when it ran; it ignores its arguments.
  auto script = tmp.root / "fake-git";
  std::ofstream(script) << "#!/bin/sh\necho start >> \"$LOG\"\nsleep 0.2\necho end >> \"$LOG\"\n";
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  auto log = (tmp.root / "log").string();
  auto make = [&](const std::string& dir) {
    GitCommand cmd;
    cmd.program = script.string();
    cmd.args = {"-C", dir};
    cmd.env = {{"LOG", log}};
    return cmd;
  };
  std::thread a([&] { (void)run_command_with_timeout(make("/repo"), std::chrono::seconds(5)); });
  std::thread b([&] { (void)run_command_with_timeout(make("/repo/.kavel/worktrees/X-01"), std::chrono::seconds(5)); });
  a.join();
  b.join();
  std::ifstream in(log);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(all, "start\nend\nstart\nend\n");
}

TEST(GitRunner, TimedOutGitIsReportedWithTheLimit) {
  TempRepo tmp;
  tmp.init_with_commit();
  ::setenv("KAVEL_LOCAL_GIT_TIMEOUT_MS", "300", 1);
  GitCommand cmd = git_command();
  // The editor hangs: git waits for it until the runner ends both.
  cmd.args.insert(cmd.args.end(), {"-c", "core.editor=sleep 30 #", "-c", "user.name=t", "-c", "user.email=t@e",
                                   "-C", tmp.root.string(), "commit", "--allow-empty"});
  auto r = run_git_bounded(cmd, "commit");
  ::unsetenv("KAVEL_LOCAL_GIT_TIMEOUT_MS");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message,
            "git commit did not complete within 300ms (likely git lock contention — a concurrent git op in this "
            "repo); aborted safely, the tree is intact, retry the operation (FIX-90)");
  // The killed commit left no lock behind that would block the next one.
  EXPECT_FALSE(std::filesystem::exists(tmp.root / ".git" / "index.lock"));
}

TEST(GitRunner, OutputAndFailureTexts) {
  TempRepo tmp;
  tmp.init_with_commit();
  auto head = git_output_bounded(tmp.root.string(), {"rev-parse", "HEAD"});
  ASSERT_TRUE(head);
  EXPECT_EQ(head->size(), 40u);
  auto bad = git_output_bounded(tmp.root.string(), {"rev-parse", "--verify", "no-such-ref"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "git rev-parse failed: fatal: Needed a single revision");
}

TEST(GitRunner, ARepositorysFsmonitorProgramNeverRuns) {
  TempRepo tmp;
  tmp.init_with_commit();
  const auto marker = tmp.root / ".git" / "fsmonitor-ran";
  const auto hook = tmp.root / ".git" / "fsmonitor-hook";
  std::ofstream(hook) << "#!/bin/sh\necho \"$@\" >> '" << marker.string() << "'\nexit 1\n";
  std::filesystem::permissions(hook, std::filesystem::perms::owner_all);
  tmp.git("config core.fsmonitor '" + hook.string() + "'");
  tmp.write("changed.txt", "x\n");
  // Plain git runs it: the repository is set up to catch a run.
  tmp.git("status --porcelain");
  ASSERT_TRUE(std::filesystem::exists(marker));
  std::filesystem::remove(marker);

  const std::string root = tmp.root.string();
  EXPECT_TRUE(git_output_bounded(root, {"status", "--porcelain"}));
  EXPECT_TRUE(run_git_in(root, plain_git(), {"diff", "--quiet"}).completed());
  // A probe that sets its whole argument list itself.
  GitCommand probe = plain_git();
  probe.args = {"-C", root, "add", "-A"};
  EXPECT_TRUE(run_command_with_timeout(probe, std::chrono::seconds(60)).succeeded());
  GitCommand with_hooks = git_command(true);
  with_hooks.args.insert(with_hooks.args.end(), {"-C", root, "status"});
  EXPECT_TRUE(run_command_with_timeout(with_hooks, std::chrono::seconds(60)).succeeded());
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(GitRunner, RedactsCredentialsInUrls) {
  EXPECT_EQ(redact_credentials("fatal: unable to access 'https://ana:s3cret@example.com/r.git/': 403\n"),
            "fatal: unable to access 'https://***@example.com/r.git/': 403");
  EXPECT_EQ(redact_credentials("ssh://git@example.com:22/r and https://example.com/x"),
            "ssh://***@example.com:22/r and https://example.com/x");
  EXPECT_EQ(redact_credentials("no url here"), "no url here");
}
