// Watching another process for its exit: the Linux form of opening a process
// handle with SYNCHRONIZE access and waiting on it. A pidfd refers to one
// process for good, so a recycled process id can never be mistaken for the
// process that was watched.
#pragma once

#include <functional>
#include <sys/types.h>
#include <thread>

#include "core/error.hpp"

namespace platform {

// Calls `on_exit` once, on a thread of its own, when the process `pid` has
// exited. The watch ends without calling it when the ProcessWatch is
// destroyed first. Fails when the process cannot be opened (it no longer
// exists, or the kernel lacks pidfd_open).
class ProcessWatch {
 public:
  ProcessWatch() = default;
  ProcessWatch(const ProcessWatch&) = delete;
  ProcessWatch& operator=(const ProcessWatch&) = delete;
  ~ProcessWatch();

  [[nodiscard]] core::Status start(pid_t pid, std::function<void()> on_exit);
  [[nodiscard]] bool running() const { return thread_.joinable(); }

 private:
  int pidfd_ = -1;
  int wake_fd_ = -1;  // eventfd that cancels the wait
  std::thread thread_;
};

// Starts a watch on this process's parent. The parent may already have died
// between fork and now; then `on_exit` runs at once. Gives an error when no
// parent can be watched (for instance when the parent is the init process,
// which never "exits" for us).
[[nodiscard]] core::Status watch_parent_process(ProcessWatch& watch, std::function<void()> on_exit);

}  // namespace platform
