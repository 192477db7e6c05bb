// The store turn: one checkout's writers of refs/kavel/store and of the
// store-base marker take turns under `.kavel/cache/store-ref.lock`, and a
// thread that holds the turn and takes it again shares it.
#include <sys/stat.h>
#include <unistd.h>

#include <git2.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "git/store_snapshot.hpp"
#include "platform/file_lock.hpp"
#include "refs_in_process.hpp"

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

namespace {

// How long ago `path` was last changed; none when it is gone (or its time
// lies in the future, which is never stale).
std::optional<std::chrono::nanoseconds> lock_age(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto changed = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
  const auto current = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
  if (changed > current) return std::chrono::nanoseconds(0);
  return current - changed;
}

bool is_stale(const fs::path& lock) {
  const auto age = lock_age(lock);
  return age && *age >= kStaleRefLockAge;
}

}  // namespace

std::vector<fs::path> stale_store_ref_locks(const fs::path& store_root) {
  in_process::set_up();
  std::vector<fs::path> stale;
  git_repository* repo = nullptr;
  if (git_repository_open_ext(&repo, store_root.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) != 0) return stale;
  const fs::path refs = fs::path(git_repository_commondir(repo)) / "refs" / "kavel";
  git_repository_free(repo);
  std::error_code ec;
  for (fs::recursive_directory_iterator it(refs, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".lock" && it->is_regular_file(ec) && is_stale(it->path()))
      stale.push_back(it->path());
  return stale;
}

core::Status take_over_stale_ref_lock(const fs::path& lock) {
  if (!is_stale(lock)) return {};
  if (::unlink(lock.c_str()) != 0 && errno != ENOENT)
    return core::fail("Failed to remove the stale lock " + lock.string() + ": " + std::strerror(errno));
  return {};
}

}  // namespace git
