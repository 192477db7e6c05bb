// Runs the built lorvex binary as a user would: real process, real files.
#pragma once

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "testkit/testkit.hpp"

namespace lorvex_test {

struct Run {
  int code = -1;
  std::string out;
  std::string err;
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// In a child process: becomes lorvex with `args`.
[[noreturn]] inline void exec_lorvex(const std::vector<std::string>& args) {
  std::vector<char*> argv{const_cast<char*>(LORVEX_BINARY)};
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  ::execv(LORVEX_BINARY, argv.data());
  ::_exit(127);
}

// `env` entries replace or (with no value) remove variables of this process.
inline Run run_lorvex(const std::vector<std::string>& args, const std::map<std::string, std::optional<std::string>>& env,
                      const std::filesystem::path& cwd = std::filesystem::current_path()) {
  auto dir = std::filesystem::temp_directory_path() / ("lorvex-run-" + std::to_string(::getpid()) + "-" +
                                                       std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  pid_t pid = ::fork();
  if (pid == 0) {
    int o = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = ::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int n = ::open("/dev/null", O_RDONLY);
    ::dup2(o, 1);
    ::dup2(e, 2);
    ::dup2(n, 0);
    for (const auto& [k, v] : env) {
      if (v) ::setenv(k.c_str(), v->c_str(), 1);
      else ::unsetenv(k.c_str());
    }
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    exec_lorvex(args);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  Run r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = slurp(dir / "out");
  r.err = slurp(dir / "err");
  std::filesystem::remove_all(dir);
  return r;
}

// Runs lorvex with all three standard streams on a terminal and returns
// what the terminal showed.
inline std::string run_on_terminal(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    ::setenv("LORVEX_CLI", "1", 1);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    exec_lorvex(args);
  }
  std::string shown;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;  // EIO once the child has closed the terminal
    shown.append(buf, static_cast<std::size_t>(n));
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return shown;
}

using testkit::TempDir;

using Env = std::map<std::string, std::optional<std::string>>;
// The operator, and a caller that is not, both without a clipboard to reach
// (a command that would copy falls back to its other outputs).
inline const Env kOperatorNoClipboard{{"LORVEX_CLI", "1"}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
inline const Env kAgentNoClipboard{{"LORVEX_CLI", std::nullopt}, {"DISPLAY", std::nullopt},
                                   {"WAYLAND_DISPLAY", std::nullopt}};

// Each command's exit code, standard output and standard error, one after
// another: what an answer-for-answer comparison of two index states reads.
inline std::string answers_of(const std::vector<std::vector<std::string>>& commands, const Env& env,
                              const std::filesystem::path& cwd) {
  std::string all;
  for (const auto& args : commands) {
    auto r = run_lorvex(args, env, cwd);
    all += std::to_string(r.code) + "\n" + r.out + r.err;
  }
  return all;
}

inline void write(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

}  // namespace lorvex_test
