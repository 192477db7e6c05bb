// The integration branch (the default branch, `main` or `master`) and its
// publication to `origin` together with refs/kavel/store.
//
// The pair is pushed in one atomic push, so the remote never holds a store
// that describes code its branch lacks, or the reverse. When the branch has
// nothing the remote lacks, only the store ref is pushed, with the store's
// own bounded retries.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "git/store_remote.hpp"

namespace git {

// "main" when refs/heads/main exists, else "master" when refs/heads/master
// exists, else "main". A git that cannot run counts as no branch.
[[nodiscard]] std::string default_branch(const std::string& root);

// Without an `origin` remote: NoRemote, and git is not run. Otherwise the
// branch and the store ref in one `git push --atomic` under `timeout`, never
// retried: Pushed, or Deferred with the reason when it timed out or was
// refused (then neither ref moved on the remote).
[[nodiscard]] core::Result<StoreSyncOutcome> push_main_and_store_atomic(const std::string& root,
                                                                       const std::string& branch,
                                                                       std::chrono::milliseconds timeout);

// The auto-publisher's pass. Without `origin`: NoRemote. When the local
// branch is contained in origin's copy as last fetched (or there is no local
// branch at all), only the store ref is pushed; otherwise the branch and the
// store ref go together atomically. Both under the store push time limit.
[[nodiscard]] core::Result<StoreSyncOutcome> publish_main_and_store(const std::string& root,
                                                                   const std::string& branch);

// ---- moving the integration branch --------------------------------------------------

// The checked-out branch of the checkout (`symbolic-ref --short HEAD`); none
// when detached or when git cannot answer.
[[nodiscard]] std::optional<std::string> current_branch(const std::string& root);
// True only when `rev-list --count <base>..<tip>` answers exactly 0.
[[nodiscard]] bool no_commits_beyond(const std::string& root, const std::string& tip, const std::string& base);
// (commits only on `b`, commits only on `a`), from
// `rev-list --left-right --count <a>...<b>`; (0, 0) when git fails.
[[nodiscard]] std::pair<std::uint32_t, std::uint32_t> left_right_count(const std::string& root, const std::string& a,
                                                                        const std::string& b);
// Whether origin's refs/heads/<branch> names `commit` now (ls-remote).
[[nodiscard]] bool remote_confirms_branch_tip(const std::string& root, const std::string& branch,
                                              const std::string& commit);
// `merge --ff-only <revision>`: "fast-forward to <revision> failed: <detail>".
[[nodiscard]] core::Status merge_ff_only(const std::string& root, const std::string& revision);

struct IntegrationOutcome {
  enum class Kind : unsigned char { Integrated, AlreadyIntegrated, NotFastForward };
  Kind kind = Kind::Integrated;
  std::string target_branch;  // Integrated, AlreadyIntegrated
  // Integrated: pushed, and origin's branch names the execution tip;
  // AlreadyIntegrated: origin's branch names it (or there is no origin).
  bool push_confirmed = false;
  bool pushed_now = false;  // AlreadyIntegrated: this call pushed main, which origin lacked
};

// Fast-forwards the primary checkout's default branch to `kavel/<id>` and
// pushes it atomically with the store ref. Never a merge commit, a rebase or
// a forced push: a default branch that is not an ancestor of the execution
// tip is NotFastForward, and a checkout that is detached or on another
// branch is refused. A push that does not go through leaves the
// fast-forward local (push_confirmed false). A default branch already at
// the tip is pushed with the store when origin lacks it.
[[nodiscard]] core::Result<IntegrationOutcome> integrate_into_primary(const std::string& root, std::string_view id);

// ---- execution branches ------------------------------------------------------------------

// `branch -d <branch>` (git refuses a branch it does not see merged, or one
// checked out somewhere): "git branch failed: <detail>".
[[nodiscard]] core::Status delete_branch(const std::string& root, const std::string& branch);
// True when kavel/<id> does not exist or has no commit beyond the default branch.
[[nodiscard]] bool branch_integration_state(const std::string& root, std::string_view id);
// True when the tree of kavel/<id> is exactly `tree`.
[[nodiscard]] bool branch_tip_matches(const std::string& root, std::string_view id, const std::string& tree);
// ("kavel/<id>", "<id>") pairs of the lines of a `for-each-ref` listing
// that start with "kavel/", each trimmed, sorted by branch name.
[[nodiscard]] std::vector<std::pair<std::string, std::string>> execution_branches_from_output(std::string_view text);
// The local execution branches; a git that exits non-zero lists none, one
// that cannot start is "Failed to list execution branches: <error>".
[[nodiscard]] core::Result<std::vector<std::pair<std::string, std::string>>> list_execution_branches(
    const std::string& root);

}  // namespace git
