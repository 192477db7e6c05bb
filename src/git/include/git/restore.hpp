// The git side of a restore: a new commit on top of HEAD whose tree is an
// earlier commit's tree, fast-forwarded onto the checked-out branch, so
// history is never rewritten; and the facts a preview of it reads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace git {

struct RestoreCommit {
  std::string target_commit;
  std::string new_commit;
  std::vector<std::string> undone_issue_ids;
};

// The values of the "Issue:" trailer lines of the commits in from..to, each
// once, in the order first seen.
[[nodiscard]] core::Result<std::vector<std::string>> issue_trailers_in_range(const std::string& root,
                                                                             const std::string& from,
                                                                             const std::string& to);

// Refuses a dirty tracked tree, an unresolvable target, a target equal to
// HEAD and one that is not an ancestor of HEAD; otherwise commits the
// target's tree on HEAD (subject "restore: snapshot of <8> (safe rewind,
// DEC-75)", with "Undoes:" and "Restore-Target:" lines) and fast-forwards.
[[nodiscard]] core::Result<RestoreCommit> create_restore_commit(const std::string& root, const std::string& target);

struct RestorePreviewFacts {
  std::vector<std::string> changed_paths;
  std::vector<std::string> reopen_issue_ids;
  std::vector<std::string> untracked_collisions;
  std::optional<std::string> head;
  std::optional<std::string> target_commit;
  std::optional<std::string> target_tree;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> diverged;  // (ahead, behind)
  bool dirty = false;
  bool target_is_ancestor = false;
  bool head_is_target = false;
};

// Never fails: a git step that fails leaves its fact empty or absent.
[[nodiscard]] RestorePreviewFacts restore_preview_facts(const std::string& root,
                                                        const std::optional<std::string>& target);

// Whether a landing identity can still be restored: the commit resolves, its
// tree is `tree`, and it is HEAD or an ancestor of HEAD.
[[nodiscard]] bool restore_preview_for_status(const std::string& root, const std::string& commit,
                                              const std::string& tree);

}  // namespace git
