// Ref and remote queries answered in the process through libgit2, for the
// commands that read or change one record: a git child for each would cost
// more than the query. Each answer is the one the matching git command
// gives; where this reader cannot be sure of that (a repository libgit2
// cannot open, configuration given through the environment, remotes in
// the old remotes/ or branches/ folders,
// a worktree's own configuration file) it gives no answer and the caller
// runs git.
#pragma once

#include <git2.h>

#include <optional>
#include <string>

namespace git::in_process {

// Sets libgit2 up once for the whole process (the first call pays for it;
// a call from another thread meanwhile waits for that one).
void set_up();

// `git rev-parse --verify --quiet <name>` for a full ref name ("refs/..."
// or "HEAD"): the object id, or none when the ref does not resolve. No
// answer (nullopt) for any other revision.
[[nodiscard]] std::optional<std::optional<std::string>> ref_id(const std::string& root, const std::string& name);

// Whether `git remote` lists `name`: some remote.<name>.* entry in the
// system, global or repository configuration git reads.
[[nodiscard]] std::optional<bool> remote_configured(const std::string& root, const std::string& name);
// The same for a repository the caller has open (as `git` run where it was
// opened would find it): no second open of the same repository.
[[nodiscard]] std::optional<bool> remote_configured(git_repository* repo, const std::string& name);

// `git rev-parse --abbrev-ref HEAD` in `root`: the branch HEAD names, as
// git shortens it, or "HEAD" when it is detached; none inside where git
// fails (a branch with no commit yet). No answer where the short name
// might be ambiguous, or git might read the repository otherwise.
[[nodiscard]] std::optional<std::optional<std::string>> head_branch(const std::string& root);

// `git rev-parse --abbrev-ref --symbolic-full-name @{u}` in `root`: the
// upstream of the branch HEAD names, shortened as git shortens it; none
// inside where git fails (HEAD detached or unborn, no upstream configured,
// its remote-tracking ref missing). No answer where git might say otherwise.
[[nodiscard]] std::optional<std::optional<std::string>> head_upstream(const std::string& root);

}  // namespace git::in_process
