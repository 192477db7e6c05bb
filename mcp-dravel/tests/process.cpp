/*
 * Starts a program with its standard streams on pipes, so that a test can feed it input, read its
 * output line by line and collect its exit status. spawn fills in the pids and the three pipe ends
 * the other methods work on, with -1 marking one as absent. The destructor kills and reaps what is
 * still unreaped, so a test that stops early leaves no process behind.
 */
#include "process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mcp_test {

Child Child::spawn(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& env,
                   bool via_intermediate) {
  int in[2], out[2], err[2], report[2];
  // O_CLOEXEC closes these ends at exec, while the dup2 copies lack the flag, so the server keeps
  // just descriptors 0, 1 and 2 of the pipes.
  if (::pipe2(in, O_CLOEXEC) || ::pipe2(out, O_CLOEXEC) || ::pipe2(err, O_CLOEXEC) || ::pipe2(report, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  ::signal(SIGPIPE, SIG_IGN);
  // An orphaned grandchild is re-parented to this process, so it can be reaped here.
  if (via_intermediate) ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    auto exec_server = [&] {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execv(args[0], args.data());
      ::_exit(127);
    };
    if (!via_intermediate) exec_server();
    // Only the middle process learns this pid, so it sends it back through the report pipe.
    // exec_server never returns, so neither call to it falls through.
    pid_t grandchild = ::fork();
    if (grandchild == 0) exec_server();
    (void)!::write(report[1], &grandchild, sizeof grandchild);
    for (;;) ::pause();
  }
  Child child;
  if (via_intermediate) {
    pid_t grandchild = -1;
    (void)!::read(report[0], &grandchild, sizeof grandchild);
    child.intermediate_ = pid;
    child.pid_ = grandchild;
  } else {
    child.pid_ = pid;
  }
  ::close(report[0]);
  ::close(report[1]);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  child.in_ = in[1];
  child.out_ = out[0];
  child.err_ = err[0];
  ::fcntl(child.err_, F_SETFL, O_NONBLOCK);
  return child;
}

Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)), intermediate_(std::exchange(o.intermediate_, -1)),
      in_(std::exchange(o.in_, -1)), out_(std::exchange(o.out_, -1)), err_(std::exchange(o.err_, -1)),
      buffer_(std::move(o.buffer_)), reaped_(o.reaped_), exit_code_(o.exit_code_) {}

Child::~Child() {
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
  // The middle process must go first: its death re-parents the server to this process, and only
  // then can waitpid reap the server below.
  if (intermediate_ > 0) {
    ::kill(intermediate_, SIGKILL);
    ::waitpid(intermediate_, nullptr, 0);
  }
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

void Child::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(in_, bytes.data(), bytes.size());
    // With SIGPIPE ignored by spawn, writing to an ended child fails here, and the rest of the
    // bytes is dropped.
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Child::close_stdin() {
  if (in_ >= 0) ::close(in_);
  in_ = -1;
}

void Child::close_stdout() {
  if (out_ >= 0) ::close(out_);
  out_ = -1;
}

std::optional<std::string> Child::read_line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Buffered lines come out before any wait, so one read that brings two lines serves two calls.
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    // A time-out or an interrupted poll goes back to the top, where the deadline decides.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[65536];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    buffer_.append(buf, static_cast<std::size_t>(n));
  }
}

std::string Child::read_stderr() {
  std::string out;
  char buf[4096];
  // Ends once the non-blocking pipe is empty, so a call returns what arrived since the previous
  // one.
  for (ssize_t n; (n = ::read(err_, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
  if (reaped_) return exit_code_;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    // While a middle process lives, the server is not a child of this process: waitpid fails and
    // the loop runs on to the deadline.
    if (r == pid_) {
      reaped_ = true;
      // Death by a signal becomes 128 plus its number, so SIGKILL (9) gives 137.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return exit_code_;
    }
    ::usleep(2000);
  }
  return std::nullopt;
}

void Child::kill_intermediate() {
  if (intermediate_ > 0) {
    ::kill(intermediate_, SIGKILL);
    ::waitpid(intermediate_, nullptr, 0);
    // Forgetting the pid keeps the destructor from signalling a number the system may have given
    // to another process.
    intermediate_ = -1;
  }
}

}  // namespace mcp_test
