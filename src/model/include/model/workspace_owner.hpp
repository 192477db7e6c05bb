// The narrow door through which workspace code writes a whole store. The
// store owner (one per store in a process) installs its write queue here;
// until it does, writes go straight to the store entry points, serialised
// across processes by the workspace save lock.
#pragma once

#include <filesystem>
#include <functional>

#include "core/error.hpp"
#include "model/project_store.hpp"

namespace model {

using StoreOwnerWriter = std::function<core::Status(const std::filesystem::path& root, const ProjectStore& base,
                                                    const ProjectStore& store)>;

// Installs the owner's writer; an empty function restores the direct write.
void set_store_owner_writer(StoreOwnerWriter writer);

// The store written against `base` through the installed writer, else
// directly with save_store_with_base.
[[nodiscard]] core::Status workspace_write_with_base(const std::filesystem::path& root, const ProjectStore& base,
                                                     const ProjectStore& store);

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

}  // namespace model
