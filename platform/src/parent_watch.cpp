/*
 * Calls a function when a given process exits, from a thread that polls a pidfd. An eventfd polled
 * beside it lets the destructor end that thread, which must be joined before either descriptor is
 * closed.
 */
#include "platform/parent_watch.hpp"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

ProcessWatch::~ProcessWatch() {
  if (wake_fd_ >= 0) {
    std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_fd_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  if (pidfd_ >= 0) ::close(pidfd_);
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

core::Status ProcessWatch::start(pid_t pid, std::function<void()> on_exit) {
  // A finished thread stays joinable until joined, so a watch that has started once cannot be
  // started again.
  if (thread_.joinable()) return core::fail("process watch is already running");
  int fd = pidfd_open(pid);
  if (fd < 0) return core::fail("cannot watch process " + std::to_string(pid) + ": " + std::strerror(errno));
  int wake = ::eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    int e = errno;
    ::close(fd);
    return core::fail(std::string("cannot create an eventfd: ") + std::strerror(e));
  }
  pidfd_ = fd;
  wake_fd_ = wake;
  thread_ = std::thread([fd, wake, on_exit = std::move(on_exit)] {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
      int n = ::poll(fds, 2, -1);
      if (n < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Tested first, so on_exit is not called when the exit and the destructor's wake-up arrive
      // together.
      if (fds[1].revents != 0) return;
      if (fds[0].revents != 0) {
        // This runs on the watching thread, so on_exit must not destroy the watch: the thread
        // would join itself.
        on_exit();
        return;
      }
    }
  });
  return {};
}

core::Status watch_parent_process(ProcessWatch& watch, std::function<void()> on_exit) {
  pid_t parent = ::getppid();
  if (parent <= 1) return core::fail("the parent process is init; nothing to watch");
  // Passes a copy, as the check below may call on_exit too; it must bear a call from each thread.
  CORE_TRY(watch.start(parent, on_exit));
  // The parent may have exited (and this process been re-parented) before the
  // pidfd was opened; the pidfd then names some other process or none.
  if (::getppid() != parent) on_exit();
  return {};
}

}  // namespace platform
