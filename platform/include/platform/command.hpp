// Bounded child commands with captured output: the one way the system runs
// git, gh and other helper programs, and the children that talk with it.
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

#include "core/error.hpp"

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
  // Where the child's standard output and error go: into the run (the
  // default), to /dev/null, or to the caller's own, with the caller's
  // standard input too unless `input` is given (a program that talks to the
  // person at the terminal). An attached child stays in the caller's process
  // group, so that it may read the terminal, and only the child itself is
  // killed at the time limit.
  enum class Streams { Captured, Discarded, Attached };
  Streams streams = Streams::Captured;
  // Whether what the child started may outlive it (a clipboard tool leaves
  // a process behind that holds the selection): its process group is then
  // ended only at the time limit.
  bool leave_descendants = false;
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
  std::size_t input_written = 0;  // the bytes of `input` the child's pipe took

  [[nodiscard]] bool completed() const { return kind == Kind::Completed; }
  [[nodiscard]] bool succeeded() const { return kind == Kind::Completed && exit_code == 0; }
};

[[nodiscard]] CommandRun run_command(const CommandSpec& spec);

// A child that runs beside its caller and talks with it over pipes (a
// language server): its standard input and output are pipes to the caller,
// its standard error goes to /dev/null, and it runs in a process group of
// its own that ends with it. It is killed when the thread that started it
// ends (PR_SET_PDEATHSIG), so it never outlives a caller that dies. The
// spec's `input`, `timeout`, `output_limit`, `streams` and
// `leave_descendants` do not apply.
class RunningCommand {
 public:
  // Returns once execve has succeeded: "<program>: <reason>" otherwise.
  [[nodiscard]] static core::Result<RunningCommand> start(const CommandSpec& spec);

  RunningCommand(RunningCommand&& other) noexcept;
  RunningCommand& operator=(RunningCommand&& other) noexcept;
  RunningCommand(const RunningCommand&) = delete;
  RunningCommand& operator=(const RunningCommand&) = delete;
  ~RunningCommand();  // end()

  [[nodiscard]] pid_t pid() const { return pid_; }
  // The write end of the child's standard input; -1 once closed.
  [[nodiscard]] int input() const { return input_; }
  // The read end of the child's standard output, handed over to the caller
  // (who closes it); -1 when already taken.
  [[nodiscard]] int take_output();
  // The child reads end of file.
  void close_input();
  // Kills the child's process group and the child, and reaps it. Idempotent.
  void end();

 private:
  RunningCommand() = default;
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
};

// Writes to a pipe without raising SIGPIPE when its reader has gone: the write
// then fails with EPIPE (or returns the bytes it passed before the reader
// went), as write(2) does with SIGPIPE ignored, and the process lives on.
// Otherwise as write(2).
ssize_t write_to_pipe(int fd, const char* data, std::size_t size);

}  // namespace platform
