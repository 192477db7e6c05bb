/*
 * Holds an exclusive flock on a file for as long as a FileLock owns its descriptor. A move hands
 * the descriptor over and leaves -1 behind, so release, which skips -1, closes it once.
 */
#include "platform/file_lock.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace platform {

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileLock::~FileLock() { release(); }

core::Result<std::optional<FileLock>> FileLock::try_acquire(const std::filesystem::path& path,
                                                            unsigned mode) {
  // There is no O_TRUNC, so an attempt that fails leaves the holder's text intact. O_NOFOLLOW
  // makes open fail when the last path component is a symlink.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, static_cast<mode_t>(mode));
  if (fd < 0) return core::fail("Failed to open lock file " + path.string() + ": " + std::strerror(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first because close may overwrite errno.
    int err = errno;
    ::close(fd);
    // A lock held elsewhere is an empty optional, not an error.
    if (err == EWOULDBLOCK) return std::optional<FileLock>{};
    return core::fail("Failed to lock " + path.string() + ": " + std::strerror(err));
  }
  return std::optional<FileLock>{FileLock(fd)};
}

core::Status FileLock::write_content(const std::string& text) {
  if (fd_ < 0) return core::fail("lock is not held");
  if (::ftruncate(fd_, 0) != 0 || ::pwrite(fd_, text.data(), text.size(), 0) < 0)
    return core::fail(std::string("Failed to write lock file: ") + std::strerror(errno));
  return {};
}

void FileLock::release() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace platform
