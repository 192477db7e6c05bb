// The store turn: one checkout's writers of refs/kavel/store and of the
// store-base marker take turns under `.kavel/cache/store-ref.lock`, and a
// thread that holds the turn and takes it again shares it.
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "git/store_snapshot.hpp"
#include "platform/file_lock.hpp"

namespace git {

namespace fs = std::filesystem;

namespace {

constexpr auto kSnapshotTurnWait = std::chrono::seconds(60);

// The turn of this checkout's snapshots: `.kavel/cache/store-ref.lock`.
core::Result<platform::FileLock> snapshot_turn(const fs::path& store_root) {
  const fs::path path = store_root / ".kavel" / "cache" / "store-ref.lock";
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return core::fail("Failed to create " + path.parent_path().string() + ": " + ec.message());
  const auto deadline = std::chrono::steady_clock::now() + kSnapshotTurnWait;
  for (;;) {
    auto attempt = platform::FileLock::try_acquire(path);
    if (!attempt) return std::unexpected(std::move(attempt.error()));
    if (*attempt) return std::move(**attempt);
    if (std::chrono::steady_clock::now() >= deadline)
      return core::fail("Timed out waiting for the store snapshot lock " + path.string());
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
}

// The turns this thread holds, by store folder, with the lock each holds.
struct HeldTurn {
  std::weak_ptr<void> lock;
};
std::map<std::string, HeldTurn>& held_turns() {
  thread_local std::map<std::string, HeldTurn> held;
  return held;
}

}  // namespace

StoreTurn::StoreTurn(StoreTurn&& other) noexcept
    : key_(std::exchange(other.key_, {})), lock_(std::exchange(other.lock_, {})) {}

StoreTurn& StoreTurn::operator=(StoreTurn&& other) noexcept {
  if (this != &other) {
    release();
    key_ = std::exchange(other.key_, {});
    lock_ = std::exchange(other.lock_, {});
  }
  return *this;
}

void StoreTurn::release() {
  if (!lock_) return;
  // The last holder on this thread lets the lock go.
  const bool last = lock_.use_count() == 1;
  lock_.reset();
  if (last) held_turns().erase(key_);
  key_.clear();
}

core::Result<StoreTurn> take_store_turn(const fs::path& store_root) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(store_root, ec);
  const std::string key = (ec ? store_root : canonical).lexically_normal().string();
  StoreTurn turn;
  turn.key_ = key;
  auto& held = held_turns();
  if (auto it = held.find(key); it != held.end())
    if (auto lock = it->second.lock.lock()) {
      turn.lock_ = std::move(lock);
      return turn;
    }
  CORE_TRY_ASSIGN(lock, snapshot_turn(store_root));
  auto shared = std::make_shared<platform::FileLock>(std::move(lock));
  turn.lock_ = shared;
  held[key] = HeldTurn{shared};
  return turn;
}

core::Result<std::optional<StoreTurn>> take_store_turn_if_present(const fs::path& store_root) {
  std::error_code ec;
  if (!fs::is_directory(store_root / ".kavel", ec)) return std::optional<StoreTurn>{};
  CORE_TRY_ASSIGN(turn, take_store_turn(store_root));
  return std::optional<StoreTurn>{std::move(turn)};
}

}  // namespace git
