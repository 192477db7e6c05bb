// Runs copies of the built launcher placed next to small stand-ins for kavel.
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "testkit/testkit.hpp"

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Polls every 10 ms for up to 10 seconds. The last call after the deadline catches a condition
// that came true during the final sleep.
bool wait_until(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

void write_program(const fs::path& path, const std::string& script) {
  // The temporary stream closes at the end of this statement, so the script is flushed and no
  // longer open for writing when it is run; Linux refuses to execute a file that is open for
  // writing (ETXTBSY).
  std::ofstream(path) << script;
  ::chmod(path.c_str(), 0755);
}

class KavelOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    app_ = dir_ / "app";
    fs::create_directories(app_);
    fs::create_directories(dir_ / "cwd");
    // A copy, not a symlink: the launcher resolves its own executable and would otherwise look for
    // `kavel` in the build folder.
    fs::copy_file(KAVEL_OPEN_BINARY, launcher());
    fs::permissions(launcher(), fs::perms::owner_all);
  }
  void TearDown() override {
    // A stand-in still waiting for its release must not outlive the test.
    std::ofstream(dir_ / "release") << "go";
    wait_until([&] { return !fs::exists(dir_ / "started") || fs::exists(dir_ / "finished"); });
  }

  fs::path launcher() const { return app_ / "kavel_open"; }

  struct Run {
    int exit_code;
    std::string error_output;
  };

  // Runs the launcher from dir_/cwd with `env` and the given arguments.
  Run run(const std::vector<std::string>& args, std::vector<std::string> env) {
    std::vector<std::string> argv_text = {launcher().string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers reach into the strings of `argv_text`, so the vector must be complete before
    // they are taken; a later insertion could move the strings.
    for (auto& text : argv_text) argv.push_back(text.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& text : env) envp.push_back(text.data());
    envp.push_back(nullptr);
    auto err_path = dir_ / "stderr";
    pid_t pid = ::fork();
    if (pid == 0) {
      int fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(fd, STDERR_FILENO);
      // 126 is neither of the launcher's own exit codes (0 and 1), so a child that fails before or
      // at the exec cannot pass for a launcher result.
      if (::chdir((dir_ / "cwd").c_str()) != 0) ::_exit(126);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(126);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    return {WEXITSTATUS(status), read_all(err_path)};
  }

  // Neither display variable is set, so failures stay on standard error. PATH must remain the
  // first entry, because the dialog test replaces `env[0]`.
  std::vector<std::string> plain_env() const { return {"PATH=/usr/bin:/bin", "TEST_DIR=" + dir_.string()}; }

  testkit::TempDir tmp_{"kavel-open"};
  // Members are initialized in declaration order, so `tmp_` has to stay above this line.
  fs::path dir_ = tmp_.path();
  fs::path app_;
};

TEST_F(KavelOpen, StartsKavelDetachedWithoutArgumentsAndEndsBeforeIt) {
  // Records how it was started, then waits until the test releases it.
  write_program(app_ / "kavel", R"SH(#!/bin/sh
out="$TEST_DIR"
printf '%s\0' "$0" "$@" > "$out/args"
pwd > "$out/cwd.txt"
fds="$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)"
echo "$fds" > "$out/fds"
read -r pid comm state ppid pgrp sid rest < /proc/$$/stat
[ "$pid" = "$sid" ] && echo leader > "$out/session"
echo ok > "$out/started"
while [ ! -e "$out/release" ]; do sleep 0.01; done
echo ok > "$out/finished"
)SH");
  auto result = run({"--ignored", "flag"}, plain_env());
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.error_output, "");
  EXPECT_FALSE(fs::exists(dir_ / "finished"));  // the launcher did not wait

  ASSERT_TRUE(wait_until([&] { return fs::exists(dir_ / "started"); }));
  std::string args = read_all(dir_ / "args");
  // The script ends each argument with a NUL. One path and one NUL therefore prove that
  // `--ignored` and `flag` were not passed on.
  EXPECT_EQ(args, (app_ / "kavel").string() + std::string(1, '\0'));
  EXPECT_EQ(read_all(dir_ / "cwd.txt"), (dir_ / "cwd").string() + "\n");
  EXPECT_EQ(read_all(dir_ / "fds"), "/dev/null\n/dev/null\n/dev/null\n");
  EXPECT_EQ(read_all(dir_ / "session"), "leader\n");

  std::ofstream(dir_ / "release") << "go";
  EXPECT_TRUE(wait_until([&] { return fs::exists(dir_ / "finished"); }));
}

TEST_F(KavelOpen, FailuresExitOneWithTheMessageOnStandardError) {
  const std::string target = (app_ / "kavel").string();
  struct Case {
    std::function<void()> prepare;
    std::string message;
  };
  // The cases share one folder and run in order, each building on what the last left at `target`:
  // nothing, a dangling link, a folder, a file without execute permission, then that file
  // overwritten by a script with a missing interpreter.
  const std::vector<Case> cases = {
      {[] {},
       "Kavel could not start because this file is missing:\n\n" + target +
           "\n\nReinstall Kavel from https://kavel.dev to replace it.\n"},
      {[&] { fs::create_symlink(app_ / "nowhere", target); },
       "Kavel could not start because this file is missing:\n\n" + target +
           "\n\nReinstall Kavel from https://kavel.dev to replace it.\n"},
      // A folder of that name passes the presence check and fails to start.
      {[&] {
         // Removes the dangling link itself, which would otherwise block creating the folder.
         fs::remove(target);
         fs::create_directory(target);
       },
       "Kavel could not start.\n\nPermission denied (os error 13)\n"},
      {[&] {
         fs::remove(target);
         std::ofstream(target) << "not a program";
         ::chmod(target.c_str(), 0644);
       },
       "Kavel could not start.\n\nPermission denied (os error 13)\n"},
      {[&] { write_program(target, "#!/no/such/interpreter\n"); }, "Kavel could not start.\n\nprogram not found\n"},
  };
  for (const auto& c : cases) {
    c.prepare();
    auto result = run({}, plain_env());
    EXPECT_EQ(result.exit_code, 1) << c.message;
    EXPECT_EQ(result.error_output, c.message);
  }
}

TEST_F(KavelOpen, DesktopSessionAlsoGetsAnErrorDialog) {
  // zenity cannot run here; a stand-in on PATH records what it was asked.
  fs::create_directories(dir_ / "bin");
  write_program(dir_ / "bin" / "zenity", "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$TEST_DIR/dialog\"\n");
  auto env = plain_env();
  env[0] = "PATH=" + (dir_ / "bin").string() + ":/usr/bin:/bin";
  env.push_back("DISPLAY=:99");
  auto result = run({}, env);
  EXPECT_EQ(result.exit_code, 1);
  std::string text = "Kavel could not start because this file is missing:\n\n" + (app_ / "kavel").string() +
                     "\n\nReinstall Kavel from https://kavel.dev to replace it.";
  EXPECT_EQ(result.error_output, text + "\n");
  // Each NUL is added as a single char, since a string literal would end at it. The text has no
  // final newline here; `show_error_box` adds one only for standard error.
  std::string expected = std::string("--error") + '\0' + "--title=Kavel" + '\0' + "--no-markup" + '\0' + "--text=" +
                         text + '\0';
  // No polling is needed: the launcher waits for the dialog program to end before it exits itself.
  EXPECT_EQ(read_all(dir_ / "dialog"), expected);
}

}  // namespace
