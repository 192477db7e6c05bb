// The narrow door through which workspace code writes a whole store: by
// default the store owner's write queue (reconcile gate, generation,
// announcement); another writer may be installed in its place.
#pragma once

#include <filesystem>
#include <functional>

#include "core/error.hpp"
#include "model/records/project_store.hpp"

namespace model::workspace {

using StoreOwnerWriter = std::function<core::Status(
    const std::filesystem::path& root, const records::ProjectStore& base, const records::ProjectStore& store)>;

// Installs a writer; an empty function restores the store owner's.
void set_store_owner_writer(StoreOwnerWriter writer);

// The store written against `base` through the installed writer, else
// through the store owner.
[[nodiscard]] core::Status workspace_write_with_base(const std::filesystem::path& root,
                                                     const records::ProjectStore& base,
                                                     const records::ProjectStore& store);

// Cross-process exclusion of the check-then-write steps of a workspace save
// and of id allocation: an exclusive lock on `<root>/.kavel/cache/workspace.lock`,
// waited for up to `kWorkspaceLockWait`.
class WorkspaceSaveLock {
 public:
  [[nodiscard]] static core::Result<WorkspaceSaveLock> acquire(const std::filesystem::path& root);
  WorkspaceSaveLock(WorkspaceSaveLock&&) noexcept;
  WorkspaceSaveLock& operator=(WorkspaceSaveLock&&) noexcept;
  ~WorkspaceSaveLock();

 private:
  WorkspaceSaveLock() = default;
  struct State;
  State* state_ = nullptr;
};

// A save that lost a race with another writer and may simply be done
// again on a fresh load: a new record whose id another writer took first
// (SAVE_CONFLICT) or a store-wide write refused as stale.
[[nodiscard]] bool lost_save_race(const core::Error& error);

// Waits a little before the next attempt, longer after each one, spread so
// that writers who collided do not collide again in step.
void save_race_backoff(int attempt);

inline constexpr int kSaveRaceAttempts = 40;

// Runs `attempt` (load, change, save) again while it loses a save race, up
// to kSaveRaceAttempts times; the last result is returned.
template <class F>
auto retry_lost_save_race(F&& attempt) -> decltype(attempt()) {
  for (int tried = 1;; ++tried) {
    auto result = attempt();
    if (result || tried >= kSaveRaceAttempts || !lost_save_race(result.error())) return result;
    save_race_backoff(tried);
  }
}

}  // namespace model::workspace
