/*
 * Goes back to an earlier commit by adding a new one on top of HEAD that has the old tree, so
 * history only grows. create_restore_commit runs its checks first, then writes the commit object,
 * and moves the branch and files last, in one fast-forward. restore_preview_facts gathers the same
 * conditions as data instead of stopping at the first one that fails, and
 * restore_preview_for_status reduces them to a yes or no for a recorded commit and tree.
 */
#include "git/restore.hpp"

#include <algorithm>
#include <set>

#include "core/text.hpp"
#include "git/integration_publish.hpp"
#include "git/repo.hpp"
#include "git/runner.hpp"

namespace git {

namespace {

std::vector<std::string> nonempty_lines(const std::string& text) {
  std::vector<std::string> lines;
  for (std::string_view line : core::split_lines(text))
    if (!line.empty()) lines.emplace_back(line);
  return lines;
}

std::string short_id(const std::string& id) { return id.substr(0, 8); }

// A revision given by a person or read from the store must not turn into an
// option of the git command it is handed to.
bool usable_revision(const std::string& revision) { return !revision.empty() && revision.front() != '-'; }

std::optional<std::string> resolve_commit(const std::string& root, const std::string& revision) {
  if (!usable_revision(revision)) return std::nullopt;
  // The suffix follows an annotated tag to its commit and rejects a tree or blob, so what comes
  // back is a commit id.
  return rev_parse_verify_git(root, revision + "^{commit}");
}

}  // namespace

// Covers the commits reachable from to but not from from, so the from commit itself is left out.
// The ids keep the order of their first appearance in the log.
core::Result<std::vector<std::string>> issue_trailers_in_range(const std::string& root, const std::string& from,
                                                               const std::string& to) {
  CORE_TRY_ASSIGN(log, git_output_bounded(root, {"log", "--format=%B", from + ".." + to}));
  std::vector<std::string> ids;
  std::set<std::string> seen;
  for (const auto& line : nonempty_lines(log)) {
    const std::string text = trimmed(line);
    // Any line of a message may match, not just those in its last block, and the case must agree.
    // "Issue: K-12" gives "K-12"; the 6 below is the length of "Issue:".
    if (!text.starts_with("Issue:")) continue;
    std::string id = trimmed(std::string_view(text).substr(6));
    // insert reports false for an id already seen, which drops the repeats.
    if (id.empty() || !seen.insert(id).second) continue;
    ids.push_back(std::move(id));
  }
  return ids;
}

core::Result<RestoreCommit> create_restore_commit(const std::string& root, const std::string& target) {
  if (dirty_tracked_files(root))
    return core::fail("the working tree has uncommitted tracked changes; commit or stash them before restoring");
  auto head = rev_parse_verify_git(root, "HEAD");
  if (!head) return core::fail("could not resolve HEAD; is this a git repository with commits?");
  auto resolved = resolve_commit(root, target);
  if (!resolved) return core::fail("could not resolve '" + target + "' to a commit");
  // Has to come before the ancestor test, which a commit passes against itself.
  if (*head == *resolved) return core::fail("HEAD is already at that commit; nothing to restore");
  if (!git_is_ancestor(root, *resolved, *head))
    return core::fail("'" + target +
                      "' is not an ancestor of HEAD; a restore only rewinds along this branch's own history (DEC-75)");
  CORE_TRY_ASSIGN(undone, issue_trailers_in_range(root, *resolved, *head));
  std::string message = "restore: snapshot of " + short_id(*resolved) + " (safe rewind, DEC-75)\n\nThe tree of this commit equals " +
                        *resolved + "; the commits after it stay in history.";
  if (!undone.empty()) {
    message += "\n\nUndoes: ";
    // The separator goes before each id but the first: "A, B".
    for (std::size_t i = 0; i < undone.size(); ++i) message += (i ? ", " : "") + undone[i];
  }
  message += "\n\nRestore-Target: " + *resolved;
  // Writes a commit object with the target's tree and HEAD as its parent, but touches no branch,
  // index or file. A failure up to here leaves the checkout where it was.
  CORE_TRY_ASSIGN(commit,
                  git_output_bounded(root, {"commit-tree", *resolved + "^{tree}", "-p", *head, "-m", message}));
  if (commit.empty()) return core::fail("git commit-tree produced no commit id");
  GitCommand c = git_command();
  // Fast-forward only: if another commit landed on the branch since HEAD was read, the new commit
  // no longer descends from it and git refuses. Git also refuses when an untracked file would be
  // overwritten.
  c.args.insert(c.args.end(), {"-C", root, "merge", "--ff-only", commit});
  CORE_TRY_ASSIGN(merged, run_git_bounded(std::move(c), "restore fast-forward"));
  if (merged.exit_code != 0)
    return core::fail("could not fast-forward to the safe restore commit: " + trimmed(merged.err));
  return RestoreCommit{*resolved, commit, std::move(undone)};
}

// A lookup that fails leaves its fact at the default instead of ending the preview, so the caller
// must read the facts together.
RestorePreviewFacts restore_preview_facts(const std::string& root, const std::optional<std::string>& target) {
  RestorePreviewFacts facts;
  facts.dirty = dirty_tracked_files(root);
  facts.head = rev_parse_verify_git(root, "HEAD");
  if (target) facts.target_commit = resolve_commit(root, *target);
  if (facts.target_commit) {
    facts.target_tree = rev_parse_verify_git(root, *facts.target_commit + "^{tree}");
    if (facts.head) {
      facts.head_is_target = *facts.head == *facts.target_commit;
      facts.target_is_ancestor = git_is_ancestor(root, *facts.target_commit, *facts.head);
    }
    // The lists below describe a restore that could take place, so they stay empty when the target
    // is HEAD or lies off its history.
    if (facts.target_is_ancestor && !facts.head_is_target) {
      if (auto diff = git_output_bounded(root, {"diff", "--name-only", *facts.target_commit, *facts.head}))
        facts.changed_paths = nonempty_lines(*diff);
      if (auto ids = issue_trailers_in_range(root, *facts.target_commit, *facts.head))
        facts.reopen_issue_ids = std::move(*ids);
      // Finds untracked files in the way of a restore. If notes.txt was deleted after the target
      // and later made again by hand, it is in both the diff and this list. Ignored files are not
      // listed, so they are not reported.
      std::set<std::string> untracked;
      if (auto listed = git_output_bounded(root, {"ls-files", "--others", "--exclude-standard"}))
        for (auto& line : nonempty_lines(*listed)) untracked.insert(std::move(line));
      for (const auto& path : facts.changed_paths)
        if (untracked.count(path)) facts.untracked_collisions.push_back(path);
    }
  }
  const auto [ahead, behind] = left_right_count(root, "HEAD@{upstream}", "HEAD");
  // With commits on one side only, the other side can still fast-forward; the two have diverged
  // only when both counts are above zero.
  if (ahead && behind) facts.diverged = std::pair{ahead, behind};
  return facts;
}

// True only while the commit still resolves, its tree equals the recorded one and it is in HEAD's
// history. A lookup that fails gives false.
bool restore_preview_for_status(const std::string& root, const std::string& commit, const std::string& tree) {
  auto resolved = resolve_commit(root, commit);
  if (!resolved) return false;
  auto resolved_tree = rev_parse_verify_git(root, *resolved + "^{tree}");
  auto head = rev_parse_verify_git(root, "HEAD");
  return resolved_tree && *resolved_tree == tree && head && git_is_ancestor(root, *resolved, *head);
}

}  // namespace git
