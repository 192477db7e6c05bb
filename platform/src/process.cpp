#include "platform/process.hpp"

#include <cerrno>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <utility>

namespace platform {

namespace {

// Everything the forked child touches, prepared before the fork: between fork
// and execve the child may only make async-signal-safe calls (no allocation).
struct ChildPlan {
  std::vector<std::string> argv_text;
  std::vector<char*> argv;
  std::vector<std::string> envp_text;
  std::vector<char*> envp;
  const char* executable = nullptr;
  const char* working_directory = nullptr;
  int go_read = -1;
  int go_write = -1;
  int error_read = -1;
  int error_write = -1;
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

void close_plan(ChildPlan& plan) {
  close_fd(plan.go_read);
  close_fd(plan.go_write);
  close_fd(plan.error_read);
  close_fd(plan.error_write);
}

[[noreturn]] void child_fail(int error_fd, int code) {
  ssize_t ignored = ::write(error_fd, &code, sizeof code);
  (void)ignored;
  ::_exit(127);
}

[[noreturn]] void run_child(const ChildPlan& plan) {
  ::close(plan.go_write);
  ::close(plan.error_read);
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);

  // Wait until the parent has placed us. End of file means it died first.
  char go = 0;
  ssize_t n;
  do {
    n = ::read(plan.go_read, &go, 1);
  } while (n < 0 && errno == EINTR);
  if (n != 1) ::_exit(127);
  // The parent keeps its end open until we have exec'd, so a hang-up here
  // means it died before PR_SET_PDEATHSIG took hold.
  struct pollfd hangup = {plan.go_read, 0, 0};
  if (::poll(&hangup, 1, 0) > 0 && (hangup.revents & POLLHUP) != 0) ::_exit(127);

  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &default_action, nullptr);
  sigset_t empty;
  sigemptyset(&empty);
  ::sigprocmask(SIG_SETMASK, &empty, nullptr);

  int null_fd = ::open("/dev/null", O_RDONLY);
  if (null_fd >= 0 && null_fd != STDIN_FILENO) {
    ::dup2(null_fd, STDIN_FILENO);
    ::close(null_fd);
  }
  // No handle of ours reaches the program except its standard ones.
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);

  if (::chdir(plan.working_directory) != 0) child_fail(plan.error_write, errno);
  ::execve(plan.executable, plan.argv.data(), plan.envp.data());
  child_fail(plan.error_write, errno);
}

// Lets the placed child go on to execve: 0, or the errno of the failure.
int release_child(int go_write) {
  char go_byte = 1;
  ssize_t written;
  do {
    written = ::write(go_write, &go_byte, 1);
  } while (written < 0 && errno == EINTR);
  if (written == 1) return 0;
  return written < 0 ? errno : EPIPE;
}

// fork() with extra clone flags; returns 0 in the child, like fork.
pid_t clone_child(unsigned long flags) {
  return static_cast<pid_t>(::syscall(SYS_clone, flags | SIGCHLD, nullptr, nullptr, nullptr, nullptr));
}

bool write_proc_file(pid_t pid, const char* name, const std::string& text) {
  std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// A user namespace child starts with no identity; give it ours, and nothing
// else, before it runs.
bool map_own_identity(pid_t pid, uid_t uid, gid_t gid) {
  return write_proc_file(pid, "setgroups", "deny") &&
         write_proc_file(pid, "uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1\n") &&
         write_proc_file(pid, "gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n");
}

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

bool is_subreaper() {
  int flag = 0;
  return ::prctl(PR_GET_CHILD_SUBREAPER, &flag) == 0 && flag != 0;
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

core::Error start_error(std::string_view step, int code) {
  return core::Error{os_error_message(code), std::string(step)};
}

// What the keeper tells its starter, one pipe write each (so each arrives
// whole): how the start went, then how the child ended.
struct KeeperReport {
  enum Kind : int { spawn_failed = 1, resume_failed, started, ended };
  int kind = 0;
  int value = 0;  // errno, the child's pid, or its wait status
};

void send_report(int fd, KeeperReport::Kind kind, int value) {
  KeeperReport report{kind, value};
  ssize_t n;
  do {
    n = ::write(fd, &report, sizeof report);
  } while (n < 0 && errno == EINTR);
}

// One report, or nothing when the keeper ended without sending one.
std::optional<KeeperReport> receive_report(int fd) {
  KeeperReport report;
  ssize_t n;
  do {
    n = ::read(fd, &report, sizeof report);
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof report)) return std::nullopt;
  return report;
}

void on_child_signal(int) {}

// Closes every descriptor from 3 up except those in `keep` (ascending), so
// that the keeper holds none of its starter's files, sockets or locks.
template <std::size_t N>
void close_all_but(const std::array<int, N>& keep) {
  unsigned int from = 3;
  for (int fd : keep) {
    if (fd < 0 || static_cast<unsigned int>(fd) < from) continue;
    if (static_cast<unsigned int>(fd) > from) ::syscall(SYS_close_range, from, static_cast<unsigned int>(fd) - 1, 0U);
    from = static_cast<unsigned int>(fd) + 1;
  }
  ::syscall(SYS_close_range, from, ~0U, 0U);
}

// The keeper: a process between the starter and the child that outlives a
// starter killed with SIGKILL. It is the subreaper of the child's tree, so
// every orphan of that tree becomes its child, and it ends the whole tree as
// soon as the child ends or the lifeline (a pipe whose only writer is the
// starter) hangs up. Its own process group keeps signals aimed at the
// starter's group away from it, and every catchable signal is held: only
// those two events end it.
[[noreturn]] void run_keeper(ChildPlan& plan, int lifeline, int report) {
  std::array<int, 5> keep = {plan.go_read, plan.go_write, plan.error_write, lifeline, report};
  std::sort(keep.begin(), keep.end());
  close_all_but(keep);
  ::setpgid(0, 0);
  sigset_t all;
  sigfillset(&all);
  ::sigprocmask(SIG_SETMASK, &all, nullptr);
  struct sigaction child_action = {};
  child_action.sa_handler = on_child_signal;
  sigemptyset(&child_action.sa_mask);
  ::sigaction(SIGCHLD, &child_action, nullptr);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);

  pid_t child = ::fork();
  if (child == 0) {
    ::close(lifeline);
    ::close(report);
    run_child(plan);
  }
  // The go pipe stays open until we end: the child takes a hang-up on it
  // for our death.
  close_fd(plan.go_read);
  close_fd(plan.error_write);
  if (child < 0) {
    send_report(report, KeeperReport::spawn_failed, errno);
    ::_exit(0);
  }
  ::setpgid(child, child);
  if (int code = release_child(plan.go_write); code != 0) {
    send_report(report, KeeperReport::resume_failed, code);
    kill_and_reap(child);
    ::_exit(0);
  }
  send_report(report, KeeperReport::started, child);

  sigset_t only_child = all;
  sigdelset(&only_child, SIGCHLD);
  std::optional<int> child_status;
  for (;;) {
    int status = 0;
    for (pid_t done; (done = ::waitpid(-1, &status, WNOHANG)) > 0;)
      if (done == child) child_status = status;
    if (child_status) break;
    struct pollfd starter = {lifeline, POLLIN, 0};
    if (::ppoll(&starter, 1, nullptr, &only_child) > 0) break;  // the starter is gone or closing
  }
  // Kill before reaping, so the group signal cannot reach a stranger.
  if (!child_status) {
    ::kill(child, SIGKILL);
    ::kill(-child, SIGKILL);
  }
  kill_descendants();
  if (child_status) send_report(report, KeeperReport::ended, *child_status);
  ::_exit(0);
}

struct KeptChild {
  pid_t child = -1;
  pid_t keeper = -1;
  int lifeline = -1;  // our end: closing it makes the keeper end the tree
  int report = -1;
};

// Without a PID namespace a keeper process stands between us and the child
// (run_keeper), so that a SIGKILL of this process still ends the tree.
core::Result<KeptChild> start_kept(ChildPlan& plan) {
  auto close_all = [&plan] { close_plan(plan); };
  int lifeline[2];
  int report[2];
  if (::pipe2(lifeline, O_CLOEXEC) != 0) {
    int code = errno;
    close_all();
    return std::unexpected(start_error(kStartStepSpawn, code));
  }
  if (::pipe2(report, O_CLOEXEC) != 0) {
    int code = errno;
    ::close(lifeline[0]);
    ::close(lifeline[1]);
    close_all();
    return std::unexpected(start_error(kStartStepSpawn, code));
  }
  pid_t keeper = ::fork();
  if (keeper == 0) {
    ::close(lifeline[1]);
    ::close(report[0]);
    close_fd(plan.error_read);
    run_keeper(plan, lifeline[0], report[1]);
  }
  int fork_errno = errno;
  ::close(lifeline[0]);
  ::close(report[1]);
  // The keeper and the child hold the other ends now.
  close_fd(plan.go_read);
  close_fd(plan.go_write);
  close_fd(plan.error_write);
  auto give_up = [&](std::string_view step, int code) {
    ::close(lifeline[1]);
    ::close(report[0]);
    if (keeper > 0) {
      while (::waitpid(keeper, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    close_all();
    return std::unexpected(start_error(step, code));
  };
  if (keeper < 0) return give_up(kStartStepSpawn, fork_errno);

  auto started = receive_report(report[0]);
  if (!started) return give_up(kStartStepSpawn, EIO);
  if (started->kind == KeeperReport::spawn_failed) return give_up(kStartStepSpawn, started->value);
  if (started->kind == KeeperReport::resume_failed) return give_up(kStartStepResume, started->value);
  // End of file on the error pipe means execve closed it: the program runs.
  int child_errno = 0;
  ssize_t got;
  do {
    got = ::read(plan.error_read, &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  // On a failed execve the lifeline's hang-up makes the keeper reap the
  // child and end.
  if (got > 0) return give_up(kStartStepSpawn, got == sizeof child_errno ? child_errno : EIO);
  close_all();
  return KeptChild{static_cast<pid_t>(started->value), keeper, lifeline[1], report[0]};
}

}  // namespace

ContainedChild::ContainedChild(ContainedChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), containment_(other.containment_), reaped_(other.reaped_),
      keeper_(std::exchange(other.keeper_, -1)), lifeline_(std::exchange(other.lifeline_, -1)),
      report_(std::exchange(other.report_, -1)) {}

ContainedChild& ContainedChild::operator=(ContainedChild&& other) noexcept {
  if (this != &other) {
    close();
    pid_ = std::exchange(other.pid_, -1);
    containment_ = other.containment_;
    reaped_ = other.reaped_;
    keeper_ = std::exchange(other.keeper_, -1);
    lifeline_ = std::exchange(other.lifeline_, -1);
    report_ = std::exchange(other.report_, -1);
  }
  return *this;
}

ContainedChild::~ContainedChild() { close(); }

core::Result<ContainedChild> ContainedChild::start(const ChildSpec& spec) {
  // execve cannot carry a NUL inside a text; refuse rather than cut it short.
  bool nul = has_nul(spec.executable) || has_nul(spec.working_directory);
  for (const auto& argument : spec.arguments) nul = nul || has_nul(argument);
  for (const auto& entry : spec.environment) nul = nul || has_nul(entry.name) || has_nul(entry.value);
  if (nul) return std::unexpected(start_error(kStartStepSpawn, EINVAL));

  ChildPlan plan;
  plan.argv_text.push_back(spec.executable);
  plan.argv_text.insert(plan.argv_text.end(), spec.arguments.begin(), spec.arguments.end());
  for (auto& text : plan.argv_text) plan.argv.push_back(text.data());
  plan.argv.push_back(nullptr);
  for (const auto& entry : spec.environment) plan.envp_text.push_back(entry.name + "=" + entry.value);
  for (auto& text : plan.envp_text) plan.envp.push_back(text.data());
  plan.envp.push_back(nullptr);
  plan.executable = spec.executable.c_str();
  plan.working_directory = spec.working_directory.c_str();

  int go[2];
  int error[2];
  if (::pipe2(go, O_CLOEXEC) != 0) return std::unexpected(start_error(kStartStepSpawn, errno));
  if (::pipe2(error, O_CLOEXEC) != 0) {
    int code = errno;
    ::close(go[0]);
    ::close(go[1]);
    return std::unexpected(start_error(kStartStepSpawn, code));
  }
  plan.go_read = go[0];
  plan.go_write = go[1];
  plan.error_read = error[0];
  plan.error_write = error[1];
  auto close_all = [&plan] { close_plan(plan); };

  pid_t pid = -1;
  Containment containment = Containment::process_group;
  if (spec.try_pid_namespace) {
    pid = clone_child(CLONE_NEWPID);
    if (pid == 0) run_child(plan);
    if (pid < 0) {
      // Without CAP_SYS_ADMIN a PID namespace needs a user namespace around it.
      uid_t uid = ::geteuid();
      gid_t gid = ::getegid();
      pid = clone_child(CLONE_NEWUSER | CLONE_NEWPID);
      if (pid == 0) run_child(plan);
      if (pid > 0 && !map_own_identity(pid, uid, gid)) {
        kill_and_reap(pid);
        pid = -1;
      }
    }
    if (pid > 0) containment = Containment::pid_namespace;
  }
  if (pid < 0) {
    CORE_TRY_ASSIGN(kept, start_kept(plan));
    ContainedChild child(kept.child, Containment::process_group);
    child.keeper_ = kept.keeper;
    child.lifeline_ = kept.lifeline;
    child.report_ = kept.report;
    return child;
  }
  close_fd(plan.go_read);
  close_fd(plan.error_write);
  // Also set from the parent so the group exists whichever side runs first.
  ::setpgid(pid, pid);

  if (int code = release_child(plan.go_write); code != 0) {
    kill_and_reap(pid);
    close_all();
    return std::unexpected(start_error(kStartStepResume, code));
  }

  // End of file on the error pipe means execve closed it: the program runs.
  int child_errno = 0;
  ssize_t got;
  do {
    got = ::read(plan.error_read, &child_errno, sizeof child_errno);
  } while (got < 0 && errno == EINTR);
  close_all();
  if (got > 0) {
    kill_and_reap(pid);
    return std::unexpected(start_error(kStartStepSpawn, got == sizeof child_errno ? child_errno : EIO));
  }
  return ContainedChild(pid, containment);
}

core::Result<WaitOutcome> ContainedChild::wait(const sigset_t& stop_signals) {
  if (pid_ <= 0 || reaped_) return core::fail("the child has already been waited for", "wait");
  sigset_t wanted = stop_signals;
  sigaddset(&wanted, SIGCHLD);
  ::pthread_sigmask(SIG_BLOCK, &wanted, nullptr);
  bool reap_all = is_subreaper();
  // With a keeper, the keeper ends after the child and the tree, and reports
  // the child's status first.
  pid_t direct = keeper_ > 0 ? keeper_ : pid_;
  for (;;) {
    for (;;) {
      int status = 0;
      pid_t done = ::waitpid(reap_all ? -1 : direct, &status, WNOHANG);
      if (done == direct) {
        reaped_ = true;
        if (keeper_ > 0) {
          auto report = receive_report(report_);
          // A keeper killed from outside took the child with it.
          if (report && report->kind == KeeperReport::ended) status = report->value;
        }
        return WaitOutcome{exit_code_of(status), 0};
      }
      if (done > 0) continue;  // an adopted orphan
      if (done == 0) break;
      if (errno == EINTR) continue;
      return std::unexpected(core::Error{os_error_message(errno), "wait"});
    }
    // The timeout only guards against a SIGCHLD consumed elsewhere.
    struct timespec timeout = {1, 0};
    int sig = ::sigtimedwait(&wanted, nullptr, &timeout);
    if (sig > 0 && sig != SIGCHLD) return WaitOutcome{0, sig};
  }
}

void ContainedChild::close() {
  if (pid_ <= 0) return;
  if (keeper_ > 0) {
    // The hang-up makes the keeper end the child and its tree, then itself.
    close_fd(lifeline_);
    if (!reaped_) {
      while (::waitpid(keeper_, nullptr, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
    }
    close_fd(report_);
    keeper_ = -1;
    if (is_subreaper()) kill_descendants();
    pid_ = -1;
    return;
  }
  // Kill before reaping: while the child is unreaped its id cannot be reused,
  // so the group signal below cannot reach a stranger.
  if (!reaped_) ::kill(pid_, SIGKILL);
  ::kill(-pid_, SIGKILL);
  if (is_subreaper()) kill_descendants();
  if (!reaped_) {
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  pid_ = -1;
}

core::Status become_subreaper() {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) return std::unexpected(start_error("subreaper", errno));
  return {};
}

}  // namespace platform
