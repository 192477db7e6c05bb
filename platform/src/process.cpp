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

}  // namespace

ContainedChild::ContainedChild(ContainedChild&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), containment_(other.containment_), reaped_(other.reaped_) {}

ContainedChild& ContainedChild::operator=(ContainedChild&& other) noexcept {
  if (this != &other) {
    close();
    pid_ = std::exchange(other.pid_, -1);
    containment_ = other.containment_;
    reaped_ = other.reaped_;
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
  auto close_all = [&plan] {
    close_fd(plan.go_read);
    close_fd(plan.go_write);
    close_fd(plan.error_read);
    close_fd(plan.error_write);
  };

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
    pid = ::fork();
    if (pid == 0) run_child(plan);
    if (pid < 0) {
      int code = errno;
      close_all();
      return std::unexpected(start_error(kStartStepSpawn, code));
    }
  }
  close_fd(plan.go_read);
  close_fd(plan.error_write);
  // Also set from the parent so the group exists whichever side runs first.
  ::setpgid(pid, pid);

  char go_byte = 1;
  ssize_t written;
  do {
    written = ::write(plan.go_write, &go_byte, 1);
  } while (written < 0 && errno == EINTR);
  if (written != 1) {
    int code = written < 0 ? errno : EPIPE;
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
  for (;;) {
    for (;;) {
      int status = 0;
      pid_t done = ::waitpid(reap_all ? -1 : pid_, &status, WNOHANG);
      if (done == pid_) {
        reaped_ = true;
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
