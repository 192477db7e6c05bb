// Exclusive, fail-immediately locks on a lock file: the Linux form of a
// one-byte LockFileEx lock. The lock belongs to the open file description
// (flock), so it is released when the holder closes it or dies: a crashed
// process never leaves a file locked.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace platform {

class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

  // Opens (creating with `mode`) and locks `path` without waiting.
  // Returns std::nullopt inside the Result when another holder has the lock.
  [[nodiscard]] static core::Result<std::optional<FileLock>> try_acquire(
      const std::filesystem::path& path, unsigned mode = 0644);

  [[nodiscard]] bool held() const { return fd_ >= 0; }
  [[nodiscard]] int fd() const { return fd_; }
  // Replaces the file's content (e.g. with the holder's process id).
  [[nodiscard]] core::Status write_content(const std::string& text);
  void release();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace platform
