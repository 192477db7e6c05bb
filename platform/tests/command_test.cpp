#include "platform/command.hpp"
#include "testkit/testkit.hpp"

#include <chrono>
#include <csignal>
#include <fstream>
#include <sstream>
#include <gtest/gtest.h>
#include <thread>

using platform::CommandRun;
using platform::CommandSpec;
using platform::run_command;

namespace {

CommandSpec shell(std::string script) {
  CommandSpec spec;
  spec.program = "sh";
  spec.args = {"-c", std::move(script)};
  return spec;
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Whether a killed process is gone within a second: ended, or left as a
// zombie of whoever adopted it.
bool ended(pid_t pid) {
  for (int i = 0; i < 100 && alive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pid_field, comm, state;
  return !(stat >> pid_field >> comm >> state) || state == "Z";
}

}  // namespace

TEST(Command, CapturesOutputStatusAndInput) {
  auto spec = shell("cat; echo err >&2; exit 3");
  spec.input = std::string(200000, 'x') + "end";  // larger than a pipe buffer
  auto run = run_command(spec);
  ASSERT_EQ(run.kind, CommandRun::Kind::Completed);
  EXPECT_EQ(run.exit_code, 3);
  EXPECT_EQ(run.out.size(), 200003u);
  EXPECT_EQ(run.err, "err\n");
  EXPECT_FALSE(run.succeeded());
}

TEST(Command, AppliesFolderAndEnvironment) {
  testkit::ScopedEnv present("KAVEL_TEST_DROP", "present");
  auto spec = shell("pwd; echo \"$LC_ALL|${KAVEL_TEST_DROP-unset}\"");
  spec.cwd = "/tmp";
  spec.env = {{"LC_ALL", "C"}, {"KAVEL_TEST_DROP", std::nullopt}};
  auto run = run_command(spec);
  ASSERT_TRUE(run.succeeded());
  EXPECT_EQ(run.out, "/tmp\nC|unset\n");
}

TEST(Command, ReportsSpawnFailures) {
  CommandSpec missing;
  missing.program = "kavel-no-such-program";
  auto run = run_command(missing);
  EXPECT_EQ(run.kind, CommandRun::Kind::SpawnFailed);
  EXPECT_EQ(run.spawn_error, "No such file or directory");

  CommandSpec bad_dir = shell("true");
  bad_dir.cwd = "/nonexistent/folder";
  run = run_command(bad_dir);
  EXPECT_EQ(run.kind, CommandRun::Kind::SpawnFailed);
}

TEST(Command, TimeoutKillsTheWholeTree) {
  char tmpl[] = "/tmp/command-test-XXXXXX";
  std::string dir = ::mkdtemp(tmpl);
  // The child starts a grandchild that would outlive it, records its pid and
  // then hangs.
  auto spec = shell("sleep 30 & echo $! > " + dir + "/grandchild; sleep 30");
  spec.timeout = std::chrono::milliseconds(300);
  auto started = std::chrono::steady_clock::now();
  auto run = run_command(spec);
  EXPECT_EQ(run.kind, CommandRun::Kind::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  pid_t grandchild = 0;
  std::ifstream(dir + "/grandchild") >> grandchild;
  ASSERT_GT(grandchild, 0);
  // Killed with its group; it may linger as a zombie of init for a moment.
  for (int i = 0; i < 100 && alive(grandchild); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
  std::string pid_field, comm, state;
  if (stat >> pid_field >> comm >> state) {
    EXPECT_EQ(state, "Z");
  }
  std::system(("rm -rf " + dir).c_str());
}

// What a run keeps of the child's output: everything it wrote before the
// limit passed, at most the output limit of each stream.
TEST(Command, OutputIsCapturedUpToTheLimitAlsoWhenTheChildTimesOut) {
  struct Case {
    const char* name;
    std::string script;
    std::chrono::milliseconds timeout;
    std::size_t limit;
    CommandRun::Kind kind;
    std::string out, err;
  };
  const Case cases[] = {
      {"timed out", "echo before; echo warn >&2; sleep 30", std::chrono::milliseconds(400), 1024,
       CommandRun::Kind::TimedOut, "before\n", "warn\n"},
      {"limited", "printf 0123456789; printf abcdef >&2", std::chrono::milliseconds(0), 4,
       CommandRun::Kind::Completed, "0123", "abcd"},
  };
  for (const auto& c : cases) {
    auto spec = shell(c.script);
    spec.timeout = c.timeout;
    spec.output_limit = c.limit;
    auto run = run_command(spec);
    EXPECT_EQ(run.kind, c.kind) << c.name;
    EXPECT_EQ(run.out, c.out) << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
  }
}

// The child is the leader of a process group of its own (the group a
// timeout kills), and starts with no signal blocked and SIGPIPE at its
// default even when the caller blocks signals and ignores SIGPIPE.
TEST(Command, ChildLeadsItsOwnGroupWithDefaultSignals) {
  struct sigaction ignore{}, old_pipe{};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old_pipe), 0);
  sigset_t usr1, old_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &usr1, &old_mask), 0);
  // Fields 1 and 5 of /proc/self/stat (pid and process group; the command
  // name holds no space here), then the blocked and ignored signal masks.
  auto run = run_command(shell(
      "read -r pid comm state ppid pgrp rest < /proc/self/stat; echo \"$pid $pgrp\"; "
      "while read -r k v; do case $k in SigBlk:|SigIgn:) echo \"$k $v\";; esac; done < /proc/self/status"));
  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGPIPE, &old_pipe, nullptr);
  ASSERT_TRUE(run.succeeded()) << run.err;
  std::istringstream lines(run.out);
  std::string pid, pgrp, key, blocked, ignored;
  lines >> pid >> pgrp >> key >> blocked >> key >> ignored;
  EXPECT_EQ(pid, pgrp);
  EXPECT_EQ(std::stoull(blocked, nullptr, 16), 0u);
  EXPECT_EQ(std::stoull(ignored, nullptr, 16) & (1ull << (SIGPIPE - 1)), 0u) << ignored;
}

TEST(Command, ChildThatClosesOutputIsStillWaitedForWithinTheLimit) {
  auto spec = shell("exec >&- 2>&-; sleep 30");
  spec.timeout = std::chrono::milliseconds(300);
  auto run = run_command(spec);
  EXPECT_EQ(run.kind, CommandRun::Kind::TimedOut);
}

TEST(Command, StragglersAreEndedWhenTheChildExits) {
  // A background job keeps the output pipe open after the child exits.
  auto spec = shell("sleep 30 & echo started");
  auto started = std::chrono::steady_clock::now();
  auto run = run_command(spec);
  ASSERT_TRUE(run.succeeded());
  EXPECT_EQ(run.out, "started\n");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(Command, SignalEndingIsReported) {
  auto run = run_command(shell("kill -TERM $$"));
  ASSERT_EQ(run.kind, CommandRun::Kind::Completed);
  EXPECT_EQ(run.exit_code, -1);
  EXPECT_EQ(run.signal, SIGTERM);
}

// A reader that goes away fails the write; it never ends the writer by
// SIGPIPE, also when the write had already passed some bytes (a blocking
// write into a full pipe whose reader then closes it).
TEST(Command, WriteToAPipeWhoseReaderWentIsAFailureNotASignal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::thread reader([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::close(fds[0]);
  });
  const std::string big(1 << 20, 'x');
  const ssize_t passed = platform::write_to_pipe(fds[1], big.data(), big.size());
  reader.join();
  EXPECT_GT(passed, 0);  // what fitted in the pipe before its reader went
  EXPECT_LT(passed, static_cast<ssize_t>(big.size()));
  errno = 0;
  EXPECT_EQ(platform::write_to_pipe(fds[1], big.data(), big.size()), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(fds[1]);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

// Where the child's outputs go and which process group it runs in, for each
// way of passing its streams. Its standard output and error are read from
// /proc: a discarded stream is /dev/null, an attached one the caller's.
TEST(Command, StreamsAreCapturedDiscardedOrTheCallersOwn) {
  const std::string script =
      "read -r pid comm state ppid pgrp rest < /proc/self/stat; g=shared; [ \"$pid\" = \"$pgrp\" ] && g=own; "
      "o=$(readlink /proc/$$/fd/1); e=$(readlink /proc/$$/fd/2); printf '%s\\n%s\\n%s\\n' \"$g\" \"$o\" \"$e\" > \"$0\"";
  struct Case {
    const char* name;
    CommandSpec::Streams streams;
    std::string group;
    bool outputs_are_null;
    bool outputs_are_the_callers;
  };
  const Case cases[] = {
      {"captured", CommandSpec::Streams::Captured, "own", false, false},
      {"discarded", CommandSpec::Streams::Discarded, "own", true, false},
      {"attached", CommandSpec::Streams::Attached, "shared", false, true},
  };
  testkit::TempDir tmp;
  char own_out[4096] = {}, own_err[4096] = {};
  ASSERT_GT(::readlink("/proc/self/fd/1", own_out, sizeof own_out - 1), 0);
  ASSERT_GT(::readlink("/proc/self/fd/2", own_err, sizeof own_err - 1), 0);
  for (const auto& c : cases) {
    const auto report = tmp.path() / c.name;
    auto spec = shell(script);
    spec.args.push_back(report.string());
    spec.streams = c.streams;
    auto run = run_command(spec);
    ASSERT_TRUE(run.succeeded()) << c.name << ": " << run.err;
    std::ifstream in(report);
    std::string group, out, err;
    std::getline(in, group);
    std::getline(in, out);
    std::getline(in, err);
    EXPECT_EQ(group, c.group) << c.name;
    EXPECT_EQ(out == "/dev/null" && err == "/dev/null", c.outputs_are_null) << c.name << ": " << out << " " << err;
    EXPECT_EQ(out == own_out && err == own_err, c.outputs_are_the_callers) << c.name << ": " << out << " " << err;
    EXPECT_TRUE(run.out.empty()) << c.name;
  }
}

// A child whose input is given and whose outputs are discarded, which leaves
// a process behind: that process lives on, and the run reports how much of
// the input the child took.
TEST(Command, WhatTheChildLeftBehindOutlivesItWhenAsked) {
  testkit::TempDir tmp;
  const auto pid_file = tmp.path() / "pid";
  auto spec = shell("cat > /dev/null; sleep 30 & echo $! > \"$0\"");
  spec.args.push_back(pid_file.string());
  spec.input = std::string(100000, 'x');
  spec.streams = CommandSpec::Streams::Discarded;
  spec.leave_descendants = true;
  auto run = run_command(spec);
  ASSERT_TRUE(run.succeeded()) << run.err;
  EXPECT_EQ(run.input_written, 100000u);
  pid_t left = 0;
  std::ifstream(pid_file) >> left;
  ASSERT_GT(left, 0);
  EXPECT_TRUE(alive(left));
  ::kill(left, SIGKILL);

  // Without it, the group goes with the child.
  spec.leave_descendants = false;
  run = run_command(spec);
  ASSERT_TRUE(run.succeeded()) << run.err;
  left = 0;
  std::ifstream(pid_file) >> left;
  ASSERT_GT(left, 0);
  EXPECT_TRUE(ended(left));
}

// A child that talks over pipes: what it is sent comes back, it leads a
// group of its own, and ending it ends that group.
TEST(Command, ARunningCommandTalksOverPipesAndEndsWithItsGroup) {
  testkit::TempDir tmp;
  CommandSpec spec = shell("sleep 30 & echo $! > \"$0\"; echo err >&2; while read -r line; do echo \"got $line\"; done");
  spec.args.push_back((tmp.path() / "pid").string());
  spec.cwd = tmp.path();
  auto started = platform::RunningCommand::start(spec);
  ASSERT_TRUE(started.has_value()) << started.error().text();
  const pid_t pid = started->pid();
  ASSERT_EQ(platform::write_to_pipe(started->input(), "hello\n", 6), 6);
  const int out = started->take_output();
  ASSERT_GE(out, 0);
  EXPECT_EQ(started->take_output(), -1);
  std::string got;
  char buffer[64];
  while (got.find('\n') == std::string::npos) {
    const ssize_t n = ::read(out, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, "got hello\n");  // standard error went elsewhere
  EXPECT_EQ(::getpgid(pid), pid);
  pid_t left = 0;
  std::ifstream(tmp.path() / "pid") >> left;
  ASSERT_GT(left, 0);
  started->end();
  started->end();
  EXPECT_EQ(started->pid(), -1);
  EXPECT_FALSE(alive(pid));  // reaped
  EXPECT_TRUE(ended(left));
  ::close(out);

  spec.program = "/no/such/program";
  auto missing = platform::RunningCommand::start(spec);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "/no/such/program: No such file or directory");
}
