#include "model/store/store_lock.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

namespace model::store {
namespace fs = std::filesystem;

std::shared_ptr<SnapshotGuard> snapshot_guard_for(const fs::path& path) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::shared_ptr<SnapshotGuard>> registry;
  std::lock_guard lock(registry_mutex);
  auto& slot = registry[path.string()];
  if (!slot) slot = std::make_shared<SnapshotGuard>();
  return slot;
}

fs::path whole_store_guard_key(const fs::path& store_dir) { return store_dir / "snapshot.guard"; }

fs::path lock_file_path(const fs::path& guard_key) {
  const std::string name = guard_key.filename().string();
  const auto dot = name.rfind('.');
  std::string lock_name = (dot == std::string::npos || dot == 0) ? name + ".lock" : name.substr(0, dot) + ".lock";
  return guard_key.parent_path() / lock_name;
}

namespace {

std::string pid_text() { return std::to_string(::getpid()); }

void write_pid(int fd) {
  const std::string pid = pid_text();
  if (::ftruncate(fd, 0) != 0) return;
  [[maybe_unused]] auto written = ::pwrite(fd, pid.data(), pid.size(), 0);
}

// True when `fd` is still the file named `path`: a releasing holder unlinks
// the file before dropping its lock, so a waiter that locked the old inode
// must start over on the new one.
bool same_file(int fd, const fs::path& path) {
  struct stat by_fd{}, by_path{};
  if (::fstat(fd, &by_fd) != 0 || ::stat(path.c_str(), &by_path) != 0) return false;
  return by_fd.st_dev == by_path.st_dev && by_fd.st_ino == by_path.st_ino;
}

}  // namespace

StoreLock::StoreLock(StoreLock&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), refreshed_(std::exchange(other.refreshed_, false)) {}

StoreLock& StoreLock::operator=(StoreLock&& other) noexcept {
  if (this != &other) {
    release();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    refreshed_ = std::exchange(other.refreshed_, false);
  }
  return *this;
}

namespace {

// The thread that rewrites the held lock files asking for it, once a
// second, started with the first and kept until the process ends.
class Refresher {
 public:
  static Refresher& instance() {
    static auto* refresher = new Refresher;  // never destroyed: its thread outlives every caller
    return *refresher;
  }
  bool add(int fd) {
    std::lock_guard hold(mutex_);
    if (!started_) {
      try {
        std::thread([this] { run(); }).detach();
      } catch (const std::system_error&) {
        return false;
      }
      started_ = true;
    }
    fds_.insert(fd);
    return true;
  }
  // Once this returns the file is not written again.
  void remove(int fd) {
    std::lock_guard hold(mutex_);
    fds_.erase(fd);
  }

 private:
  void run() {
    pthread_setname_np(pthread_self(), "store-locks");
    std::unique_lock hold(mutex_);
    for (;;) {
      const auto due = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      while (wake_.wait_until(hold, due) != std::cv_status::timeout) {
      }
      for (const int fd : fds_) write_pid(fd);
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;  // never notified: the thread only sleeps on it
  bool started_ = false;
  std::set<int> fds_;
};

}  // namespace

void StoreLock::start_refresher() {
  if (fd_ < 0 || refreshed_) return;
  // No thread to spare: the flock alone still excludes other writers.
  refreshed_ = Refresher::instance().add(fd_);
}

void StoreLock::release() {
  if (refreshed_) {
    Refresher::instance().remove(fd_);
    refreshed_ = false;
  }
  if (fd_ >= 0) {
    // Unlink while still locked, so nobody can lock this inode and believe
    // it is the live lock file.
    if (same_file(fd_, path_)) ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
  }
}

namespace {

std::atomic<std::uint64_t>& lock_requests() {
  static std::atomic<std::uint64_t> count = 0;
  return count;
}

}  // namespace

std::uint64_t store_lock_requests() { return lock_requests().load(); }

namespace {
constexpr std::string_view kLockTimeOutHead = "Could not acquire write lock for ";
}  // namespace

bool is_lock_time_out(const core::Error& error) { return error.message.starts_with(kLockTimeOutHead); }

core::Result<StoreLock> acquire_store_lock_file(const fs::path& guard_key, std::uint32_t attempts) {
  lock_requests().fetch_add(1);
  const fs::path lock_path = lock_file_path(guard_key);
  if (lock_path.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(lock_path.parent_path(), ec);
    if (ec) return core::fail("Failed to create lock dir " + lock_path.parent_path().string() + ": " + ec.message());
  }
  std::uint32_t attempt = 0;
  while (attempt < attempts) {
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
      return core::fail("Failed to create store lock file " + lock_path.string() + ": " + std::strerror(errno));
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if (same_file(fd, lock_path)) {
        write_pid(fd);
        return StoreLock(fd, lock_path);
      }
      // The holder we waited for removed it; take the file now in its place.
      ::close(fd);
      continue;
    }
    const int error = errno;
    ::close(fd);
    if (error != EWOULDBLOCK && error != EINTR)
      return core::fail("Failed to create store lock file " + lock_path.string() + ": " + std::strerror(error));
    ++attempt;
    if (attempt < attempts) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return core::fail(std::string(kLockTimeOutHead) + guard_key.string() + " after " +
                    std::to_string(static_cast<std::uint64_t>(attempts) * 25) +
                    "ms; another process may be stalled");
}

}  // namespace model::store
