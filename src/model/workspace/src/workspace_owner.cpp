/*
 * Sends store writes through a replaceable writer shared by the process, and gives savers a lock
 * that holds between threads and processes. A write runs a copy of the installed writer, or
 * owner_write_store_with_base when none is set. The save lock has two layers, a process mutex and
 * then a lock file under the workspace root, kept in one heap state that is freed with the lock
 * object. The remaining helpers recognise an error that means another save came first and pause
 * for a random time before a retry.
 */
#include "model/workspace/workspace_owner.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "model/store/sharded_store.hpp"
#include "model/store/store_io.hpp"
#include "model/workspace/store_owner.hpp"
#include "platform/random.hpp"
#include "platform/file_lock.hpp"

namespace model::workspace {

using namespace records;
using namespace store;

namespace {

std::mutex& writer_mutex() {
  static std::mutex m;
  return m;
}
StoreOwnerWriter& installed_writer() {
  static StoreOwnerWriter w;
  return w;
}

// Returns a copy, so the mutex is free again before the writer runs; a writer that itself calls
// set_store_owner_writer does not deadlock.
StoreOwnerWriter current_writer() {
  std::lock_guard lock(writer_mutex());
  return installed_writer();
}

// One holder per process at a time as well: flock locks belong to the open
// file, so two threads of one process would otherwise both get it.
std::timed_mutex& process_save_mutex() {
  // One mutex serves all roots, so saves of unrelated workspaces in one process wait for each
  // other too.
  static std::timed_mutex m;
  return m;
}

constexpr auto kWorkspaceLockWait = std::chrono::seconds(30);

}  // namespace

void set_store_owner_writer(StoreOwnerWriter writer) {
  std::lock_guard lock(writer_mutex());
  installed_writer() = std::move(writer);
}

core::Status workspace_write_with_base(const std::filesystem::path& root, const ProjectStore& base,
                                      const ProjectStore& store) {
  if (auto writer = current_writer()) return writer(root, base, store);
  return owner_write_store_with_base(root, base, store);
}

struct WorkspaceSaveLock::State {
  // Declared first so that it is destroyed last: the mutex is released after the file member is
  // gone. A timed_mutex must be unlocked by the thread that locked it, so the lock has to end on
  // the thread that acquired it.
  std::unique_lock<std::timed_mutex> in_process;
  platform::FileLock file;
};

core::Result<WorkspaceSaveLock> WorkspaceSaveLock::acquire(const std::filesystem::path& root) {
  const auto dir = root / ".kavel" / "cache";
  const auto path = dir / "workspace.lock";
  // One deadline covers both waits: 20 seconds spent on the mutex leave 10 for the file.
  const auto deadline = std::chrono::steady_clock::now() + kWorkspaceLockWait;
  std::unique_lock<std::timed_mutex> in_process(process_save_mutex(), std::defer_lock);
  if (!in_process.try_lock_until(deadline))
    return core::fail("Timed out waiting for the workspace lock " + path.string());
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return core::fail("Failed to create " + dir.string() + ": " + ec.message());
  for (;;) {
    auto attempt = platform::FileLock::try_acquire(path, 0600);
    if (!attempt) return core::fail("Failed to lock " + path.string() + ": " + attempt.error().message);
    if (attempt->has_value()) {
      WorkspaceSaveLock lock;
      lock.state_ = new State{std::move(in_process), std::move(**attempt)};
      return lock;
    }
    // Checked after an attempt, so the file is tried at least once even when the mutex used up the
    // time.
    if (std::chrono::steady_clock::now() >= deadline)
      return core::fail("Timed out waiting for the workspace lock " + path.string());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool lost_save_race(const core::Error& error) {
  return error.tag == "SAVE_CONFLICT" || error.message.starts_with(kStaleStoreWrite);
}

void save_race_backoff(int attempt) {
  // Attempt 0 waits 1 to 5 ms, attempt 3 waits 1 to 35 ms, and from attempt 20 on the ceiling
  // stays at 200 ms. The random part keeps savers that collided from retrying in step.
  const int ceiling_ms = std::min(5 + attempt * 10, 200);
  std::uint32_t spread = 0;
  platform::random_bytes(&spread, sizeof spread);
  std::this_thread::sleep_for(std::chrono::milliseconds(1 + spread % static_cast<std::uint32_t>(ceiling_ms)));
}

WorkspaceSaveLock::WorkspaceSaveLock(WorkspaceSaveLock&& other) noexcept : state_(std::exchange(other.state_, nullptr)) {}
WorkspaceSaveLock& WorkspaceSaveLock::operator=(WorkspaceSaveLock&& other) noexcept {
  if (this != &other) {
    delete state_;
    state_ = std::exchange(other.state_, nullptr);
  }
  return *this;
}
WorkspaceSaveLock::~WorkspaceSaveLock() { delete state_; }

}  // namespace model::workspace
