// Bounded child commands with captured output: the one way the system runs
// git, gh and other helper programs.
//
// The child is started with posix_spawn, which shares the caller's memory
// until the child's execve instead of copying its page tables as fork does,
// and runs in a process group of its own. When the time limit passes,
// the whole group is killed before the child is reaped, so the signal can
// never reach a reused process id, and nothing the child started outlives
// the command.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <sys/types.h>
#include <string>
#include <utility>
#include <vector>

namespace platform {

struct CommandSpec {
  std::string program;             // searched on PATH unless it holds a "/"
  std::vector<std::string> args;   // after argv[0]
  std::filesystem::path cwd;       // empty: the caller's folder
  // Environment changes on top of the caller's environment: a value sets the
  // variable, nullopt removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
  std::optional<std::string> input;  // standard input; /dev/null when absent
  std::chrono::milliseconds timeout{0};  // zero: no limit
  std::size_t output_limit = 256u << 20;  // bytes kept per stream
};

// The outcome of one command.
struct CommandRun {
  enum class Kind { Completed, TimedOut, SpawnFailed };
  Kind kind = Kind::SpawnFailed;
  int exit_code = -1;   // Completed: the exit status, or -1 when a signal ended it
  int signal = 0;       // Completed by a signal: its number
  std::string out;      // standard output
  std::string err;      // standard error
  std::string spawn_error;  // SpawnFailed: why (e.g. "No such file or directory")

  [[nodiscard]] bool completed() const { return kind == Kind::Completed; }
  [[nodiscard]] bool succeeded() const { return kind == Kind::Completed && exit_code == 0; }
};

[[nodiscard]] CommandRun run_command(const CommandSpec& spec);

// Writes to a pipe without raising SIGPIPE when its reader has gone: the write
// then fails with EPIPE (or returns the bytes it passed before the reader
// went), as write(2) does with SIGPIPE ignored, and the process lives on.
// Otherwise as write(2).
ssize_t write_to_pipe(int fd, const char* data, std::size_t size);

}  // namespace platform
