/*
 * Clears away worktrees and execution branches that no started, open issue needs any more, and
 * reports what was removed and what was kept. Worktrees go first and branches second, because the
 * branch pass has to know which worktrees stayed behind as dirty. Both passes skip the ids of live
 * issues, and a branch is deleted only when the integration branch already holds its commits.
 */
#include "model/services/lifecycle/sweep.hpp"

#include <algorithm>
#include <system_error>

#include "core/utf8.hpp"
#include "git/integration_publish.hpp"
#include "git/worktree.hpp"
#include "model/workspace/workspace.hpp"

namespace fs = std::filesystem;

namespace model::services::lifecycle {

using namespace records;
using namespace workspace;

core::Json to_json(const GcReport& report) {
  core::Json kept = core::Json::array();
  for (const auto& k : report.kept_dirty_worktrees)
    kept.push_back({{"name", k.name}, {"uncommitted_files", k.uncommitted_files}});
  return core::Json{{"removed_worktrees", report.removed_worktrees},
                    {"deleted_branches", report.deleted_branches},
                    {"kept_unmerged_branches", report.kept_unmerged_branches},
                    {"kept_dirty_worktrees", std::move(kept)}};
}

// Returns nullopt when the store cannot be opened, which must not be confused with an empty set:
// an empty set says no issue is live, so everything may be considered for removal.
std::optional<std::set<std::string>> live_started_issue_ids(const fs::path& root) {
  auto workspace = open_workspace(root, OpenOptions::as_stored());
  if (!workspace) return std::nullopt;
  std::set<std::string> live;
  for (const auto& issue : workspace->issues)
    if (issue.started_at && (issue.status == IssueStatus::Active || issue.status == IssueStatus::Backlog))
      live.insert(issue.id);
  return live;
}

std::vector<std::string> worktree_dir_names(const fs::path& root) {
  std::vector<std::string> names;
  // The error_code forms keep the filesystem from throwing. A directory that cannot be opened
  // yields an empty list.
  std::error_code ec;
  fs::directory_iterator it(git::worktrees_dir(root), ec);
  if (ec) return names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code sec;
    // symlink_status does not follow links, so a symlink pointing at a directory is skipped.
    if (!fs::is_directory(it->symlink_status(sec)) || sec) continue;
    std::string name = it->path().filename().string();
    if (name.empty() || name.front() == '.' || !core::is_valid_utf8(name)) continue;
    names.push_back(std::move(name));
  }
  // Directory iteration has no defined order; sorting makes the removals and the report
  // repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

core::Result<GcReport> gc_execution_branches(const fs::path& root) {
  GcReport report;
  const std::string repo = root.string();
  const std::string integration = "refs/heads/" + git::default_branch(repo);
  auto live = live_started_issue_ids(root);
  // Without a readable store nothing can be ruled out as live, so nothing is removed.
  if (!live) return report;
  for (const auto& name : worktree_dir_names(root)) {
    if (live->count(name)) continue;
    // Only a name that could be an issue's worktree is ever torn down.
    if (!git::worktree_id_is_safe(name)) continue;
    // The store is read again just before each removal, so an issue started since the first read
    // keeps its worktree.
    auto fresh = live_started_issue_ids(root);
    if (!fresh || fresh->count(name)) continue;
    CORE_TRY_ASSIGN(removal, git::remove_issue_worktree(root, name, true));
    if (removal.kind == git::WorktreeRemoval::Kind::Dirty)
      report.kept_dirty_worktrees.push_back({name, removal.files.size()});
    else
      report.removed_worktrees.push_back(name);
  }
  CORE_TRY_ASSIGN(branches, git::list_execution_branches(repo));
  // Every listed name starts with "kavel/", so none can pass for an option.
  for (const auto& [branch, id] : branches) {
    if (live->count(id)) continue;
    const bool merged = git::no_commits_beyond(repo, "refs/heads/" + branch, integration);
    const bool kept_dirty = std::any_of(report.kept_dirty_worktrees.begin(), report.kept_dirty_worktrees.end(),
                                        [&](const KeptDirtyWorktree& k) { return k.name == id; });
    // The branch belonging to a kept dirty worktree stays even when merged, and is reported only
    // if it has unmerged commits.
    if (kept_dirty) {
      if (!merged) report.kept_unmerged_branches.push_back(branch);
      continue;
    }
    if (!merged) {
      report.kept_unmerged_branches.push_back(branch);
      continue;
    }
    CORE_TRY(git::delete_branch(repo, branch));
    report.deleted_branches.push_back(branch);
  }
  return report;
}

}  // namespace model::services::lifecycle
