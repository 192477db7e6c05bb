// A child process that cannot outlive its starter: the Linux form of a process
// started suspended inside a kill-on-close job object.
//
// The child is placed before it runs: it is forked (or cloned into a new PID
// namespace), puts itself into its own process group, asks for SIGKILL when
// its parent dies (PR_SET_PDEATHSIG) and then blocks on a "go" pipe until the
// starter has finished placing it. Only then does it change folder and execve
// the program, so no instruction of the program runs outside the group.
//
// Containment, strongest first:
//  - PID namespace (when the kernel lets us create one, directly or inside an
//    unprivileged user namespace mapped to our own user and group): the child
//    is PID 1 of its namespace, so the kernel ends every process in it when
//    the child ends, and PR_SET_PDEATHSIG ends the child when the starter ends,
//    even by SIGKILL.
//  - process group under a keeper: a small process forked between the
//    starter and the child, in its own process group, that is the child
//    subreaper of the tree (every orphan of the tree becomes its child, even
//    one that called setsid) and SIGKILLs the child's group and every
//    descendant as soon as the child ends or the starter does: it watches a
//    pipe whose only writer is the starter, so a SIGKILL of the starter ends
//    the tree too. The child's PR_SET_PDEATHSIG is tied to the keeper.
//
// Not thread-safe with respect to signals: wait() blocks SIGCHLD and the stop
// signals in the calling thread, so programs that use it should be
// single-threaded or block those signals in every thread.
#pragma once

#include <csignal>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

#include "core/error.hpp"

namespace platform {

// One environment variable. Names are compared byte for byte: Linux
// environment names are case-sensitive, so "path" and "PATH" are two names.
struct EnvironmentEntry {
  std::string name;
  std::string value;
  friend bool operator==(const EnvironmentEntry&, const EnvironmentEntry&) = default;
};
using Environment = std::vector<EnvironmentEntry>;

// Splits "NAME=value" strings in order. The name ends at the first "=" after
// its first character, so a name may begin with "="; a string without such a
// separator is skipped.
[[nodiscard]] Environment parse_environment(const std::vector<std::string>& block);
// The calling process's own environment, in block order.
[[nodiscard]] Environment inherited_environment();
// Removes every entry whose name equals `name` exactly.
void remove_overridden_env(Environment& entries, std::string_view name);
// Orders names with ASCII letters folded to lower case, then byte by byte; a
// prefix sorts first. Negative, zero or positive like strcmp.
[[nodiscard]] int compare_env_keys(std::string_view a, std::string_view b);
// `inherited` with each override applied in order (a later override of the
// same name wins), stably sorted by compare_env_keys.
[[nodiscard]] Environment merge_environment(Environment inherited, const Environment& overrides);

// The system's message for an errno value followed by " (os error {code})".
[[nodiscard]] std::string os_error_message(int code);

struct ChildSpec {
  std::string executable;              // run as given, never searched on PATH
  std::vector<std::string> arguments;  // after argv[0], which is `executable`
  std::string working_directory;
  Environment environment;             // the child's whole environment
  bool try_pid_namespace = true;
};

enum class Containment { pid_namespace, process_group };

struct WaitOutcome {
  int exit_code = 0;    // exit status, or 128 + signal when a signal ended it
  int stop_signal = 0;  // non-zero: a stop signal arrived and the child may still run
};

// Error tags of ContainedChild::start, naming the step that failed; the
// message is os_error_message of the errno.
inline constexpr std::string_view kStartStepSpawn = "spawn";    // pipes, fork/clone, chdir, execve
inline constexpr std::string_view kStartStepResume = "resume";  // releasing the placed child

class ContainedChild {
 public:
  ContainedChild(ContainedChild&& other) noexcept;
  ContainedChild& operator=(ContainedChild&& other) noexcept;
  ContainedChild(const ContainedChild&) = delete;
  ContainedChild& operator=(const ContainedChild&) = delete;
  // Ends the child and everything it started, like closing the job handle.
  ~ContainedChild();

  // Starts the child and returns once execve has succeeded. Standard input is
  // /dev/null; standard output and error are the caller's; no other
  // descriptor is passed on. Signal mask and dispositions are reset.
  [[nodiscard]] static core::Result<ContainedChild> start(const ChildSpec& spec);

  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] Containment containment() const { return containment_; }

  // Blocks until the child has ended or one of `stop_signals` is delivered.
  // The caller should block `stop_signals` before start() so none is lost;
  // this call blocks them (and SIGCHLD) in the calling thread and leaves them
  // blocked. A subreaper also reaps its adopted orphans here.
  [[nodiscard]] core::Result<WaitOutcome> wait(const sigset_t& stop_signals);

  // Kills the child (when still running), its process group and every
  // remaining descendant (through the keeper, and for a subreaper starter
  // its own orphans too); reaps the child. Idempotent.
  void close();

 private:
  ContainedChild(pid_t pid, Containment containment) : pid_(pid), containment_(containment) {}
  pid_t pid_ = -1;
  Containment containment_ = Containment::process_group;
  bool reaped_ = false;  // of our direct child: the keeper when there is one
  pid_t keeper_ = -1;
  int lifeline_ = -1;
  int report_ = -1;
};

// Makes the calling process the reaper of its orphaned descendants
// (PR_SET_CHILD_SUBREAPER), so they stay findable after their parents end.
[[nodiscard]] core::Status become_subreaper();
// SIGKILLs every descendant of the calling process and reaps those that are
// its children, repeating until none is left alive and no child of ours
// waits to be reaped (bounded to ~2 seconds).
void kill_descendants();

}  // namespace platform
