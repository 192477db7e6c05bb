// Ownership changes (start, stop, handoff, takeover, done) count only when
// the remote `origin` accepts the store commit that records them: the local
// store ref must equal the remote's before the write, the new commit is
// pushed as a fast-forward, and a fresh fetch must show it on the remote.
// Otherwise the candidate is kept under a pending ref, the local ref goes
// back to the authority's state, the working store is rewritten from it and
// the change is refused.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace model::workspace {

// "chore(kavel): authority-confirmed ownership mutation (<ids joined by ,>)".
[[nodiscard]] std::string ownership_commit_message(const std::vector<std::string>& issue_ids);
// "refs/kavel/pending/ownership/<pid>-<nanoseconds>".
[[nodiscard]] std::string pending_ownership_ref();

// Runs `write` (the store save of the changed issues) under the store
// owner's write queue between the authority's pre-check and its publish and
// verification. Without a repository or an `origin` remote there is no
// authority and the write is an ordinary owner write.
[[nodiscard]] core::Status confirm_ownership_mutation(const std::filesystem::path& workspace,
                                                      const std::vector<std::string>& issue_ids,
                                                      const std::function<core::Status()>& write);

}  // namespace model::workspace
