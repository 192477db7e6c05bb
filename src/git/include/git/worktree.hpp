// Execution worktrees: every started issue works in its own linked worktree
// `<root>/.kavel/worktrees/<id>` on the branch `kavel/<id>`, so the primary
// checkout stays untouched. Creating, re-attaching and tearing them down, the
// build configuration written into them, the links that let sibling path
// dependencies resolve from inside them, and the commit that keeps a
// worktree's uncommitted work before it is torn down.
//
// An id becomes a folder name and a ref name only when it is a plain name
// (worktree_id_is_safe); nothing outside `<root>/.kavel/worktrees/` is ever
// deleted, whatever git answers, and git is never handed a worktree path
// that leads elsewhere (check_worktree_location). Problems that do not stop an operation come
// back as warnings for the caller to show.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace git {

// A non-empty name without '/', '\\', NUL, control characters or blanks,
// not "." or "..", without ".." and not starting with '-' or '.'.
[[nodiscard]] bool worktree_id_is_safe(std::string_view id);

// `<root>/.kavel/worktrees`, and `<root>/.kavel/worktrees/<id>` (joined only).
[[nodiscard]] std::filesystem::path worktrees_dir(const std::filesystem::path& root);
[[nodiscard]] std::filesystem::path worktree_path(const std::filesystem::path& root, std::string_view id);
// `<root>/target/kavel-worktrees/<id>`.
[[nodiscard]] std::filesystem::path worktree_build_dir(const std::filesystem::path& root, std::string_view id);
// "kavel/<id>".
[[nodiscard]] std::string execution_branch(std::string_view id);

// Refuses, naming the path, a worktree path that is a symlink or that
// really lies anywhere but `<root>/.kavel/worktrees/<id>` (a folder on the
// way leads elsewhere): git is never handed such a path, so it can neither
// commit to nor delete another checkout. An absent path passes.
[[nodiscard]] core::Status check_worktree_location(const std::filesystem::path& root, std::string_view id);

struct WorktreeCreated {
  std::filesystem::path path;
  std::vector<std::string> warnings;
};

// Creates the issue's worktree (`worktree add -b kavel/<id>` from the base
// checkout's HEAD, or on the existing branch) or re-attaches the folder that
// already holds one; an empty leftover folder is cleared first, a non-empty
// one without `.git` is refused and left alone. Writes the build
// configuration and the sibling links. `root` may be any checkout of the
// repository: the worktree always goes under the primary checkout.
[[nodiscard]] core::Result<WorktreeCreated> create_issue_worktree(const std::filesystem::path& root,
                                                                  std::string_view id);

struct WorktreeRemoval {
  enum class Kind : unsigned char { Removed, Dirty, Leftover };
  Kind kind = Kind::Removed;
  std::filesystem::path worktree;  // Dirty, Leftover
  std::vector<std::string> files;  // Dirty: what git reports as changed or untracked
  std::vector<std::string> warnings;
};

// Tears the worktree down. With `keep_dirty` a worktree git refuses to remove
// stays as it is (Dirty); without, it is removed by force, its folder deleted
// with retries when git leaves it (Leftover when even that fails). The
// issue's build folder goes with it.
[[nodiscard]] core::Result<WorktreeRemoval> remove_issue_worktree(const std::filesystem::path& root,
                                                                  std::string_view id, bool keep_dirty);

// Deletes `path` when it lies strictly inside `container` (after resolving
// both), trying up to ten times 100 ms apart; true when it is gone. A path
// outside `container` is never touched (false unless it does not exist).
[[nodiscard]] bool remove_dir_with_retry(const std::filesystem::path& path, const std::filesystem::path& container);

// ---- the commit steps of stop, land and hotfix -------------------------------------------

// The paths a commit made from a worktree never carries, as pathspecs with
// the given magic ("glob", or "exclude,glob" to leave them out).
[[nodiscard]] std::vector<std::string> never_committed_pathspecs(std::string_view magic);

// `add -A`, then `write-tree`: the tree id of everything staged, except
// kavel's `.kavel/` and the code map's `.lorvex/` and `LORVEX.md` at any
// depth, which keep HEAD's state whatever the worktree or an earlier
// `git add` holds.
[[nodiscard]] core::Result<std::string> stage_all_and_write_tree(const std::filesystem::path& dir);
// Commits exactly `expected` (which must still be the staged tree) on
// `parent` and moves HEAD there by an expected-old update; false when the
// tree already is the parent's and nothing was committed.
[[nodiscard]] core::Result<bool> commit_validated_tree(const std::filesystem::path& dir, const std::string& message,
                                                       const std::string& expected, const std::string& parent);
// The index of the checkout as a tree (`write-tree`), and that tree read back
// into the index (`read-tree`); neither touches the working files.
[[nodiscard]] core::Result<std::string> snapshot_index_tree(const std::filesystem::path& root);
[[nodiscard]] core::Status restore_index_tree(const std::filesystem::path& root, const std::string& tree);
// Stages exactly `paths` (`add -A -- <path>...`: their changes and deletions,
// nothing else) and gives the tree of the index.
[[nodiscard]] core::Result<std::string> stage_exact_hotfix_paths(const std::filesystem::path& root,
                                                                 const std::vector<std::string>& paths);
// The tracked files whose content differs from HEAD, staged or not, with
// forward slashes, sorted, each once.
[[nodiscard]] core::Result<std::vector<std::string>> tracked_dirty_files(const std::filesystem::path& root);
// The short name of the checked-out branch; none on a detached HEAD.
[[nodiscard]] std::optional<std::string> symbolic_head_branch(const std::filesystem::path& dir);
// ("kavel/<id>", "<id>") for a name starting with "kavel/"; none otherwise.
[[nodiscard]] std::optional<std::pair<std::string, std::string>> strip_kavel_branch_prefix(std::string_view name);

struct PreservedWork {
  std::string reference;  // "kavel/<id>" or "refs/kavel/preserved/<id>"
  std::string commit;
  std::vector<std::string> files;
  std::string recover_hint;
  std::uint64_t file_count = 0;
};

// Commits everything the worktree holds beyond its HEAD (at most three
// rounds, for files that keep changing) and keeps the commit on the
// execution branch, or under refs/kavel/preserved/<id> when the branch has
// gone elsewhere. A tip the preserved ref held before is first kept under
// refs/kavel/preserved-history/<id>/<commit>, so no stop drops an earlier
// stop's work. None when there was nothing to preserve.
[[nodiscard]] core::Result<std::optional<PreservedWork>> preserve_worktree_changes(const std::filesystem::path& root,
                                                                                  std::string_view id);

// What an issue's execution worktree and branch hold that the default branch
// does not: the worktree's uncommitted files (changed or untracked) and the
// commits of `kavel/<id>` (and of the worktree's HEAD, when it has moved off
// the branch) that the default branch lacks. Read-only; git failures read as
// holding nothing.
struct ExecutionWork {
  bool worktree = false;                 // `<root>/.kavel/worktrees/<id>` exists
  std::vector<std::string> uncommitted;  // worktree files no commit contains
  std::uint32_t unmerged_commits = 0;    // commits the default branch lacks
  [[nodiscard]] bool holds_work() const { return !uncommitted.empty() || unmerged_commits > 0; }
};
[[nodiscard]] ExecutionWork execution_work(const std::filesystem::path& root, std::string_view id);

// Deletes `kavel/<id>` when the default branch already contains it (an
// expected-old delete); true when it was deleted.
[[nodiscard]] bool delete_branch_if_merged(const std::filesystem::path& root, std::string_view id);

// ---- sibling path dependencies ----------------------------------------------------------

struct SiblingLink {
  std::filesystem::path link;
  std::filesystem::path target;
};

// For every `path = "../<name>/..."` of the root's Cargo.toml (and, in turn,
// of those siblings' manifests), a directory symlink
// `<root>/.kavel/worktrees/<name>` to `<parent of root>/<name>`. A place
// already taken by something that resolves elsewhere is refused, never
// replaced. Without a Cargo.toml nothing happens.
[[nodiscard]] core::Status link_sibling_path_deps(const std::filesystem::path& root);

}  // namespace git
