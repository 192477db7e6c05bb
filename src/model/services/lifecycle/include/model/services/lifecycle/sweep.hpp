// The sweep of execution worktrees and branches that no live issue owns:
// orphaned worktree folders are torn down unless they still hold
// uncommitted work, and orphaned execution branches are deleted only when
// the default branch already contains them. A branch with commits of its
// own is never deleted.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"

namespace model::services::lifecycle {

struct KeptDirtyWorktree {
  std::string name;
  std::uint64_t uncommitted_files = 0;
  friend bool operator==(const KeptDirtyWorktree&, const KeptDirtyWorktree&) = default;
};

struct GcReport {
  std::vector<std::string> removed_worktrees;
  std::vector<std::string> deleted_branches;
  std::vector<std::string> kept_unmerged_branches;
  std::vector<KeptDirtyWorktree> kept_dirty_worktrees;
  [[nodiscard]] bool empty() const {
    return removed_worktrees.empty() && deleted_branches.empty() && kept_unmerged_branches.empty() &&
           kept_dirty_worktrees.empty();
  }
};

[[nodiscard]] core::Json to_json(const GcReport& report);

// Ids of issues that were started and are still active or in the backlog;
// none when the workspace cannot be loaded.
[[nodiscard]] std::optional<std::set<std::string>> live_started_issue_ids(const std::filesystem::path& root);
// The plain folders of `<root>/.kavel/worktrees` (no links, no hidden names), sorted.
[[nodiscard]] std::vector<std::string> worktree_dir_names(const std::filesystem::path& root);

// A workspace that cannot be loaded is left alone (an empty report). The
// live set is read again right before each removal, so an issue started
// while the sweep runs keeps its worktree.
[[nodiscard]] core::Result<GcReport> gc_execution_branches(const std::filesystem::path& root);

}  // namespace model::services::lifecycle
