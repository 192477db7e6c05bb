// Writers of one store exclude each other in two layers: inside the process a
// mutex per path (taken from one process-wide registry), across processes a
// lock file beside the path.
//
// A lock file is held with an exclusive flock on its open file description,
// not by its mere existence: the kernel drops the lock when the holder exits
// or is killed, so a crashed writer never leaves the store locked, and there
// is no stale-file takeover through which two writers could both believe they
// hold it. The file holds the holder's process id for people to read.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>

#include "core/error.hpp"

namespace model::store {

inline constexpr std::uint32_t kWholeStoreLockAttempts = 2400;  // 60 s at 25 ms
inline constexpr std::uint32_t kSingleFileLockAttempts = 40;    // 1 s

// Right to proceed on one path inside this process. Poisoned for good when a
// holder leaves by an exception: what it was writing may be half done.
struct SnapshotGuard {
  std::mutex mutex;
  bool poisoned = false;  // read and written only while `mutex` is held
};

// The registry's guard for `path`, keyed by the path text exactly as given.
[[nodiscard]] std::shared_ptr<SnapshotGuard> snapshot_guard_for(const std::filesystem::path& path);

// `<dir>/snapshot.guard`: the whole-store guard key; no such file exists.
[[nodiscard]] std::filesystem::path whole_store_guard_key(const std::filesystem::path& store_dir);

// The guard key with its extension replaced by `lock` (store.meta ->
// store.lock, a.b.rec -> a.b.lock, snapshot.guard -> snapshot.lock).
[[nodiscard]] std::filesystem::path lock_file_path(const std::filesystem::path& guard_key);

// A held lock file. Releasing (or destroying) it stops the refresher, deletes
// the file while still holding the flock, then closes it.
class StoreLock {
 public:
  StoreLock() = default;
  StoreLock(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  StoreLock(StoreLock&& other) noexcept;
  StoreLock& operator=(StoreLock&& other) noexcept;
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  ~StoreLock() { release(); }

  [[nodiscard]] bool held() const { return fd_ >= 0; }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // Rewrites the process id once a second so the file's time shows a live
  // holder to anyone inspecting the store. One thread of the process does
  // it for every lock held so, so a hold of a few milliseconds starts no
  // thread of its own.
  void start_refresher();
  void release();

 private:
  int fd_ = -1;
  std::filesystem::path path_;
  bool refreshed_ = false;  // rewritten by the process's refresher
};

// How many times this process has set out to take a lock file of any store:
// every write of a store file takes one first, so a count unchanged since a
// moment means this process has written no store since then.
[[nodiscard]] std::uint64_t store_lock_requests();

// Takes the lock file of `guard_key`, trying `attempts` times 25 ms apart:
//   "Failed to create lock dir {}: {}"
//   "Failed to create store lock file {}: {}"
//   "Could not acquire write lock for {} after {}ms; another process may be stalled"
[[nodiscard]] core::Result<StoreLock> acquire_store_lock_file(const std::filesystem::path& guard_key,
                                                              std::uint32_t attempts);
// Whether `error` is the time-out of a lock file another process holds: the
// wait has been waited, and waiting again would only double it.
[[nodiscard]] bool is_lock_time_out(const core::Error& error);

namespace detail {
// Runs `op` while `guard` is locked; an exception poisons the guard and goes on.
template <class F>
auto run_guarded(SnapshotGuard& guard, F&& op) -> decltype(op()) {
  try {
    return op();
  } catch (...) {
    guard.poisoned = true;
    throw;
  }
}
// Still under the whole-store hold, as it ends: the intent file this
// process left for writes whose flushes it grouped removed, once every
// one of them is durable (see grouped_flush.hpp).
void settle_grouped_intent(const std::filesystem::path& store_dir);
}  // namespace detail

// The whole-store hold: guard `<dir>/snapshot.guard`, lock file
// snapshot.lock (2400 attempts) with its refresher, then `op`. `op` returns a
// core::Result.
template <class F>
auto with_whole_store_hold(const std::filesystem::path& store_dir, F&& op) -> decltype(op()) {
  const auto key = whole_store_guard_key(store_dir);
  auto guard = snapshot_guard_for(key);
  std::lock_guard hold(guard->mutex);
  if (guard->poisoned) return core::fail("Store snapshot lock poisoned for " + key.string());
  auto lock = acquire_store_lock_file(key, kWholeStoreLockAttempts);
  if (!lock) return std::unexpected(std::move(lock.error()));
  lock->start_refresher();
  auto result = detail::run_guarded(*guard, [&] { return op(); });
  detail::settle_grouped_intent(store_dir);
  return result;
}

// The single-file hold around writing (or removing) one store file: guard
// keyed by the file path, its lock file with 40 attempts, no refresher.
template <class F>
auto with_single_file_hold(const std::filesystem::path& file, F&& op) -> decltype(op()) {
  auto guard = snapshot_guard_for(file);
  std::lock_guard hold(guard->mutex);
  if (guard->poisoned) return core::fail("Store write lock poisoned for " + file.string());
  auto lock = acquire_store_lock_file(file, kSingleFileLockAttempts);
  if (!lock) return std::unexpected(std::move(lock.error()));
  return detail::run_guarded(*guard, [&] { return op(); });
}

}  // namespace model::store
