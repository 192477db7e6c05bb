// The integration branch (the default branch, `main` or `master`) and its
// publication to `origin` together with refs/kavel/store.
//
// The pair is pushed in one atomic push, so the remote never holds a store
// that describes code its branch lacks, or the reverse. When the branch has
// nothing the remote lacks, only the store ref is pushed, with the store's
// own bounded retries.
#pragma once

#include <chrono>
#include <string>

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

}  // namespace git
