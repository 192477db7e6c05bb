#include "platform/command.hpp"
#include "platform/find_program.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <expected>
#include <utility>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
  int read = -1;
  int write = -1;
};

bool make_pipe(Pipe& p) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  p.read = fds[0];
  p.write = fds[1];
  return true;
}

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

// The program as execvp would find it: on PATH, else on the system's own
// folders, an empty entry naming the current folder. A name holding a slash
// is taken as it is (spawning it reports what is wrong with it).
std::optional<std::string> find_on_path(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  ProgramSearch rules;
  rules.fallback_path = "/usr/local/bin:/usr/bin:/bin";
  rules.empty_entry_is_current_folder = true;
  if (auto found = find_program(program, rules)) return found->string();
  return std::nullopt;
}

std::vector<std::string> child_environment(const CommandSpec& spec) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string entry(*e);
    std::string name = entry.substr(0, entry.find('='));
    bool changed = false;
    for (const auto& [k, v] : spec.env)
      if (k == name) changed = true;
    if (!changed) env.push_back(std::move(entry));
  }
  for (const auto& [k, v] : spec.env)
    if (v) env.push_back(k + "=" + *v);
  return env;
}

}  // namespace

ssize_t write_to_pipe(int fd, const char* data, std::size_t size) {
  sigset_t pipe_set, old, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  sigpending(&pending);
  const bool already_pending = sigismember(&pending, SIGPIPE) == 1;
  ssize_t n = ::write(fd, data, size);
  int saved = errno;
  // The kernel raises SIGPIPE when the reader goes, also when a blocking
  // write that had already passed some bytes returns their count; the signal
  // this write raised is taken back before the mask is restored.
  sigpending(&pending);
  if (!already_pending && sigismember(&pending, SIGPIPE) == 1) {
    timespec zero{0, 0};
    sigtimedwait(&pipe_set, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return n;
}

namespace {

// argv and the environment of the child, prepared before it is spawned.
struct ChildImage {
  std::string executable;
  std::vector<std::string> argv_store, env_store;
  std::vector<char*> argv, envp;
  std::string cwd;
};

ChildImage prepare_child(const CommandSpec& spec, std::string executable) {
  ChildImage image;
  image.executable = std::move(executable);
  image.argv_store.push_back(spec.program);
  image.argv_store.insert(image.argv_store.end(), spec.args.begin(), spec.args.end());
  for (auto& a : image.argv_store) image.argv.push_back(a.data());
  image.argv.push_back(nullptr);
  image.env_store = child_environment(spec);
  for (auto& e : image.env_store) image.envp.push_back(e.data());
  image.envp.push_back(nullptr);
  image.cwd = spec.cwd.string();
  return image;
}

// The parent's ends of the child's standard streams.
struct ChildPipes {
  int in = -1;  // -1 when the child reads /dev/null
  int out = -1;
  int err = -1;
};

// What posix_spawn is told about the child: its standard streams, its
// folder, a process group of its own, no blocked signals and SIGPIPE at its
// default. Released with the object.
class SpawnPlan {
 public:
  SpawnPlan() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
  }
  ~SpawnPlan() {
    ::posix_spawnattr_destroy(&attributes_);
    ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnPlan(const SpawnPlan&) = delete;
  SpawnPlan& operator=(const SpawnPlan&) = delete;

  // 0, or the errno of the step that could not be recorded. A stream given
  // as -1 stays the caller's; without `own_group` the child stays in the
  // caller's process group.
  int prepare(int stdin_fd, int stdout_fd, int stderr_fd, const std::string& cwd, bool own_group = true) {
    const int fds[] = {stdin_fd, stdout_fd, stderr_fd};
    for (int target = 0; target < 3; ++target)
      if (fds[target] >= 0)
        if (int e = ::posix_spawn_file_actions_adddup2(&actions_, fds[target], target)) return e;
    if (!cwd.empty())
      if (int e = ::posix_spawn_file_actions_addchdir_np(&actions_, cwd.c_str())) return e;
    sigset_t none, pipe_only;
    sigemptyset(&none);
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    if (int e = ::posix_spawnattr_setsigmask(&attributes_, &none)) return e;
    if (int e = ::posix_spawnattr_setsigdefault(&attributes_, &pipe_only)) return e;
    if (own_group)
      if (int e = ::posix_spawnattr_setpgroup(&attributes_, 0)) return e;
    return ::posix_spawnattr_setflags(&attributes_, (own_group ? POSIX_SPAWN_SETPGROUP : 0) | POSIX_SPAWN_SETSIGMASK |
                                                        POSIX_SPAWN_SETSIGDEF);
  }

  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// Starts the child in a process group of its own. The process that spawns
// it shares the caller's memory until the child has run execve (glibc's
// posix_spawn is a vfork-style clone), so a large caller costs no page-table
// copy, and a failed dup2, chdir or execve comes back as its errno. The pid,
// or the errno of the failed step.
std::expected<pid_t, int> spawn_child(const CommandSpec& spec, ChildImage& image, ChildPipes& pipes) {
  using Streams = CommandSpec::Streams;
  const bool captured = spec.streams == Streams::Captured;
  const bool attached = spec.streams == Streams::Attached;
  Pipe in, out, err;
  if ((captured && (!make_pipe(out) || !make_pipe(err))) || (spec.input && !make_pipe(in))) {
    const int e = errno;
    for (int* fd : {&in.read, &in.write, &out.read, &out.write, &err.read, &err.write}) close_fd(*fd);
    return std::unexpected(e);
  }
  // /dev/null for standard input unless it is given or the caller's, and
  // for the outputs when they are discarded.
  const bool null_input = !spec.input && !attached;
  const bool null_output = spec.streams == Streams::Discarded;
  int null_in = null_input ? ::open("/dev/null", O_RDONLY | O_CLOEXEC) : -1;
  int spawn_errno = null_input && null_in < 0 ? errno : 0;
  int null_out = null_output ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
  if (spawn_errno == 0 && null_output && null_out < 0) spawn_errno = errno;

  pid_t pid = -1;
  SpawnPlan plan;
  const int child_in = spec.input ? in.read : null_in;
  const int child_out = captured ? out.write : null_out;
  const int child_err = captured ? err.write : null_out;
  if (spawn_errno == 0) spawn_errno = plan.prepare(child_in, child_out, child_err, image.cwd, !attached);
  if (spawn_errno == 0)
    spawn_errno = ::posix_spawn(&pid, image.executable.c_str(), plan.actions(), plan.attributes(),
                                image.argv.data(), image.envp.data());
  close_fd(out.write);
  close_fd(err.write);
  close_fd(in.read);
  close_fd(null_in);
  close_fd(null_out);
  if (spawn_errno != 0) {
    for (int* fd : {&in.write, &out.read, &err.read}) close_fd(*fd);
    return std::unexpected(spawn_errno);
  }
  pipes = {in.write, out.read, err.read};
  return pid;
}

// Kills the child's process group at the time limit (only the child when it
// shares the caller's group).
void kill_at_limit(const CommandSpec& spec, pid_t pid) {
  ::kill(spec.streams == CommandSpec::Streams::Attached ? pid : -pid, SIGKILL);
}

// Feeds the input and collects both outputs until every pipe is closed, the
// time limit passes or the child has ended and a descendant keeps the pipes
// open past a short grace period. Closes the pipes; true when timed out.
bool exchange_streams(const CommandSpec& spec, pid_t pid, ChildPipes& pipes, CommandRun& run,
                      Clock::time_point deadline) {
  const bool limited = spec.timeout.count() > 0;
  std::size_t input_sent = 0;
  // Input is written in pieces as the child reads it, never blocking: a child
  // that writes before it reads would otherwise deadlock with us.
  if (pipes.in >= 0) ::fcntl(pipes.in, F_SETFL, ::fcntl(pipes.in, F_GETFL) | O_NONBLOCK);
  if (spec.input && spec.input->empty()) close_fd(pipes.in);
  bool timed_out = false;
  Clock::time_point exited_at{};
  char buffer[65536];

  while (pipes.out >= 0 || pipes.err >= 0 || pipes.in >= 0) {
    // Poll the leader without reaping it, so its process group id stays
    // reserved until the group has been dealt with.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
      if (exited_at == Clock::time_point{}) exited_at = Clock::now();
    }
    // A descendant that keeps the pipes open after the child has ended gets
    // a short grace period, then the group is ended.
    if (exited_at != Clock::time_point{} && Clock::now() - exited_at > std::chrono::milliseconds(500)) {
      if (!spec.leave_descendants) ::kill(-pid, SIGKILL);
      break;
    }
    int wait_ms = 100;
    if (limited) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        timed_out = true;
        kill_at_limit(spec, pid);
        break;
      }
      wait_ms = static_cast<int>(std::min<long long>(left, 100));
    }
    pollfd fds[3];
    int n = 0;
    if (pipes.out >= 0) fds[n++] = {pipes.out, POLLIN, 0};
    if (pipes.err >= 0) fds[n++] = {pipes.err, POLLIN, 0};
    if (pipes.in >= 0) fds[n++] = {pipes.in, POLLOUT, 0};
    int ready = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < n && ready > 0; ++i) {
      if (!fds[i].revents) continue;
      int fd = fds[i].fd;
      if (fd == pipes.in) {
        ssize_t w = write_to_pipe(pipes.in, spec.input->data() + input_sent, spec.input->size() - input_sent);
        if (w > 0) input_sent += static_cast<std::size_t>(w);
        if (w < 0 && errno != EAGAIN && errno != EINTR) close_fd(pipes.in);
        if (input_sent >= spec.input->size()) close_fd(pipes.in);
        continue;
      }
      ssize_t r = ::read(fd, buffer, sizeof buffer);
      if (r > 0) {
        std::string& sink = fd == pipes.out ? run.out : run.err;
        std::size_t room = spec.output_limit > sink.size() ? spec.output_limit - sink.size() : 0;
        sink.append(buffer, std::min<std::size_t>(room, static_cast<std::size_t>(r)));
      } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
        close_fd(fd == pipes.out ? pipes.out : pipes.err);
      }
    }
  }
  for (int* fd : {&pipes.in, &pipes.out, &pipes.err}) close_fd(*fd);
  run.input_written = input_sent;
  return timed_out;
}

// Waits for the child to end within the limit (it may close its output and
// go on running), ends what is left of its group and reaps it. The wait
// status, or nullopt when the limit passed.
std::optional<int> reap_child(const CommandSpec& spec, pid_t pid, bool timed_out, Clock::time_point deadline) {
  const bool limited = spec.timeout.count() > 0;
  // A child that has closed its output is mostly ending already: looked at
  // again soon, then less and less often.
  useconds_t pause = 50;
  while (!timed_out) {
    siginfo_t info{};
    // Without a limit (a dialog waiting for its person) the wait blocks.
    int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (limited ? WNOHANG : 0));
    if (r == 0 && info.si_pid == pid) break;
    if (r < 0 && errno != EINTR) break;
    if (limited && Clock::now() >= deadline) {
      timed_out = true;
      break;
    }
    ::usleep(pause);
    pause = std::min<useconds_t>(pause * 2, 2000);
  }
  // Reaping waits for the leader; end what is left of its group first, while
  // the unreaped leader still holds the group id.
  if (timed_out)
    kill_at_limit(spec, pid);
  else if (!spec.leave_descendants && spec.streams != CommandSpec::Streams::Attached)
    ::kill(-pid, SIGKILL);
  int wait_status = 0;
  while (::waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
  }
  if (timed_out) return std::nullopt;
  return wait_status;
}

}  // namespace

CommandRun run_command(const CommandSpec& spec) {
  CommandRun run;
  auto executable = find_on_path(spec.program);
  if (!executable) {
    run.spawn_error = std::strerror(ENOENT);
    return run;
  }
  ChildImage image = prepare_child(spec, std::move(*executable));
  ChildPipes pipes;
  const auto pid = spawn_child(spec, image, pipes);
  if (!pid) {
    run.spawn_error = std::strerror(pid.error());
    return run;
  }
  const auto deadline = Clock::now() + spec.timeout;
  const bool timed_out = exchange_streams(spec, *pid, pipes, run, deadline);
  const auto wait_status = reap_child(spec, *pid, timed_out, deadline);
  if (!wait_status) {
    run.kind = CommandRun::Kind::TimedOut;
    return run;
  }
  run.kind = CommandRun::Kind::Completed;
  if (WIFEXITED(*wait_status)) {
    run.exit_code = WEXITSTATUS(*wait_status);
  } else if (WIFSIGNALED(*wait_status)) {
    run.signal = WTERMSIG(*wait_status);
  }
  return run;
}

core::Result<RunningCommand> RunningCommand::start(const CommandSpec& spec) {
  auto failed = [&](int err) { return core::fail(spec.program + ": " + std::strerror(err)); };
  auto executable = find_on_path(spec.program);
  if (!executable) return failed(ENOENT);
  ChildImage image = prepare_child(spec, std::move(*executable));
  Pipe in, out, report;
  if (!make_pipe(in) || !make_pipe(out) || !make_pipe(report)) {
    const int e = errno;
    for (int* fd : {&in.read, &in.write, &out.read, &out.write, &report.read, &report.write}) close_fd(*fd);
    return failed(e);
  }
  const int null_err = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const pid_t parent = ::getpid();
  // Everything the child needs is made before the fork: after it, the child
  // only makes system calls.
  const pid_t pid = null_err < 0 ? -1 : ::fork();
  if (pid == 0) {
    auto fail_child = [&](int err) {
      (void)!::write(report.write, &err, sizeof err);
      ::_exit(127);
    };
    ::setpgid(0, 0);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_child(errno);
    if (::getppid() != parent) ::_exit(127);  // the starter is gone already
    if (::dup2(in.read, 0) < 0 || ::dup2(out.write, 1) < 0 || ::dup2(null_err, 2) < 0) fail_child(errno);
    if (!image.cwd.empty() && ::chdir(image.cwd.c_str()) != 0) fail_child(errno);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(image.executable.c_str(), image.argv.data(), image.envp.data());
    fail_child(errno);
  }
  const int fork_errno = null_err < 0 || pid < 0 ? errno : 0;
  if (null_err >= 0) ::close(null_err);
  close_fd(in.read);
  close_fd(out.write);
  close_fd(report.write);
  int child_errno = fork_errno;
  if (pid > 0) {
    // End of file: execve succeeded (the report pipe closes on it).
    ssize_t got;
    do {
      got = ::read(report.read, &child_errno, sizeof child_errno);
    } while (got < 0 && errno == EINTR);
    if (got != static_cast<ssize_t>(sizeof child_errno)) child_errno = 0;
  }
  close_fd(report.read);
  if (child_errno != 0 || pid <= 0) {
    close_fd(in.write);
    close_fd(out.read);
    if (pid > 0)
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    return failed(child_errno != 0 ? child_errno : ECHILD);
  }
  RunningCommand running;
  running.pid_ = pid;
  running.input_ = in.write;
  running.output_ = out.read;
  return running;
}

RunningCommand::RunningCommand(RunningCommand&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      input_(std::exchange(other.input_, -1)),
      output_(std::exchange(other.output_, -1)) {}

RunningCommand& RunningCommand::operator=(RunningCommand&& other) noexcept {
  if (this != &other) {
    end();
    pid_ = std::exchange(other.pid_, -1);
    input_ = std::exchange(other.input_, -1);
    output_ = std::exchange(other.output_, -1);
  }
  return *this;
}

RunningCommand::~RunningCommand() { end(); }

int RunningCommand::take_output() { return std::exchange(output_, -1); }

void RunningCommand::close_input() { close_fd(input_); }

void RunningCommand::end() {
  close_fd(input_);
  close_fd(output_);
  if (pid_ <= 0) return;
  // The group first, while the unreaped child still holds its id.
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace platform
