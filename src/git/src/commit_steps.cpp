// The index steps of the hotfix: the user's index is kept as a tree before
// anything is staged, so a failed hotfix can put it back exactly.
#include <algorithm>
#include <set>

#include "git/runner.hpp"
#include "git/store_remote.hpp"
#include "git/worktree.hpp"

namespace fs = std::filesystem;

namespace git {

namespace {

// An error here means the command could not be run to an end; a git that ran and refused still
// comes back as a value. Callers therefore check exit_code themselves after CORE_TRY_ASSIGN.
core::Result<CommandRun> run_in(const fs::path& dir, std::vector<std::string> args, std::string_view label) {
  GitCommand c = git_command();
  c.args.insert(c.args.end(), {"-C", dir.string()});
  c.args.insert(c.args.end(), args.begin(), args.end());
  return run_git_bounded(std::move(c), label);
}

}  // namespace

// `write-tree` refuses an index with unmerged entries, so a checkout in the middle of a conflict
// fails here, before anything is staged. The id returned is what restore_index_tree takes.
core::Result<std::string> snapshot_index_tree(const fs::path& root) {
  CORE_TRY_ASSIGN(run, run_in(root, {"write-tree"}, "snapshot index tree"));
  if (run.exit_code != 0)
    return core::fail("git write-tree failed while snapshotting the index: " + git_failure_detail(run.err));
  return trimmed(run.out);
}

// Without `-m` or `-u`, `read-tree` replaces the whole index with the tree and does not check
// files out. Anything staged since the snapshot is dropped from the index but stays in the working
// files.
core::Status restore_index_tree(const fs::path& root, const std::string& tree) {
  CORE_TRY_ASSIGN(run, run_in(root, {"read-tree", tree}, "restore index tree"));
  if (run.exit_code != 0)
    return core::fail("git read-tree failed while restoring the index: " + git_failure_detail(run.err));
  return {};
}

core::Result<std::string> stage_exact_hotfix_paths(const fs::path& root, const std::vector<std::string>& paths) {
  // This guard matters: `git add -A --` without a path would stage every change in the checkout.
  if (paths.empty()) return core::fail("hotfix requires at least one dirty tracked file");
  std::vector<std::string> args{"add", "-A", "--"};
  args.insert(args.end(), paths.begin(), paths.end());
  CORE_TRY_ASSIGN(added, run_in(root, std::move(args), "add exact hotfix paths"));
  if (added.exit_code != 0)
    return core::fail("git add failed for the exact hotfix file set: " + git_failure_detail(added.err));
  // The tree covers the whole index, so entries staged before this call are part of it too. A
  // failure here leaves the paths staged; undoing that is left to restore_index_tree.
  CORE_TRY_ASSIGN(written, run_in(root, {"write-tree"}, "write-tree for hotfix"));
  if (written.exit_code != 0) return core::fail("git write-tree failed for hotfix: " + git_failure_detail(written.err));
  return trimmed(written.out);
}

core::Result<std::vector<std::string>> tracked_dirty_files(const fs::path& root) {
  // Comparing with HEAD, not the index, catches staged and unstaged edits in one call. A
  // repository without a commit has no HEAD to compare with and ends in the error below.
  CORE_TRY_ASSIGN(run, run_in(root, {"diff", "--name-only", "-z", "HEAD", "--"}, "diff --name-only HEAD"));
  if (run.exit_code != 0)
    return core::fail("git diff failed while enumerating tracked hotfix files: " + git_failure_detail(run.err));
  std::set<std::string> paths;
  std::size_t start = 0;
  while (start < run.out.size()) {
    std::size_t end = run.out.find('\0', start);
    if (end == std::string::npos) end = run.out.size();
    std::string piece = run.out.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    // Slashes are rewritten before the insert so that the set orders and compares the final form.
    std::replace(piece.begin(), piece.end(), '\\', '/');
    paths.insert(std::move(piece));
  }
  return std::vector<std::string>(paths.begin(), paths.end());
}

}  // namespace git
