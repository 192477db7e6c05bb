// Small repository operations shared by the store, the lifecycle gates and
// the commands: finding repositories and the store's checkout, ref reads,
// the compare-and-swap update of the store ref, commits and status tests.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "git/runner.hpp"

namespace git {

inline constexpr std::string_view kStoreRef = "refs/kavel/store";

// Absolute, with "." components and redundant separators removed; ".." is
// kept as written.
[[nodiscard]] core::Result<std::filesystem::path> absolutize_path(const std::filesystem::path& path);
// The nearest folder (the path or an ancestor) holding a .git file, or a .git
// folder with a HEAD inside.
[[nodiscard]] std::optional<std::filesystem::path> find_dot_git_upward(const std::filesystem::path& absolute);
// The work-tree root of the repository containing `path` (a linked
// worktree's own root); "Not inside a git repository" otherwise.
[[nodiscard]] core::Result<std::filesystem::path> find_git_root(const std::filesystem::path& path);
// The primary checkout that owns the store: for a linked worktree, the main
// repository's work tree. Never fails: returns `path` when there is no answer.
[[nodiscard]] std::filesystem::path resolve_store_root(const std::filesystem::path& path);
// Sets libgit2 up on a thread of its own (it parses every CA certificate of
// the system), for a command that will ask it something once it has read
// the store: the first question then waits only for what is left. The
// process waits for that thread before it ends.
void set_up_in_process_git_beside();
[[nodiscard]] bool is_kavel_cache_path(const std::filesystem::path& path);

// A hexadecimal object id (full or abbreviated, at least four digits): the
// only form in which a commit read from stored data is handed to git, so it
// can never turn into an option or a revision expression.
[[nodiscard]] bool looks_like_object_id(std::string_view text);

[[nodiscard]] bool git_is_ancestor(const std::string& dir, const std::string& a, const std::string& b);
[[nodiscard]] core::Status git_init_repo(const std::filesystem::path& dir);
[[nodiscard]] bool git_check_ignored(const std::string& root, const std::string& path);
// Moves refs/kavel/store to `new_commit` only if it holds `expected_old`
// (empty: only if it does not exist yet).
[[nodiscard]] core::Status update_store_ref(const std::string& root, const std::string& new_commit,
                                            const std::string& expected_old);
[[nodiscard]] core::Result<std::string> commit_all_and_short_head(const std::filesystem::path& dir,
                                                                  const std::string& message);
// The files of a folder that is not a repository yet which a first
// `git add` would take: everything not ignored by the folder's own ignore
// files (and the user's), listed through a throw-away git folder outside
// it, so nothing is written into the folder. Sorted, '/'-separated.
[[nodiscard]] core::Result<std::vector<std::string>> unignored_files_before_init(const std::filesystem::path& dir);
// Commits exactly `paths` (those that still exist; an ignored one is never
// added) and returns the short hash of the new HEAD.
[[nodiscard]] core::Result<std::string> commit_paths_and_short_head(const std::filesystem::path& dir,
                                                                    const std::vector<std::string>& paths,
                                                                    const std::string& message);
[[nodiscard]] bool dirty_tracked_files(const std::string& dir);
// From `git status --porcelain` lines: LORVEX.md and .lorvex/ paths.
[[nodiscard]] std::optional<std::string> lorvex_output_path_in_status(std::string_view line);
[[nodiscard]] std::vector<std::string> changed_code_map_outputs(const std::string& dir);
[[nodiscard]] std::optional<std::string> git_head_commit(const std::string& dir);
// The object id of a revision; none when it does not resolve. `step` names
// the caller's step in the start-failure message ("Failed to <step>: ...").
[[nodiscard]] core::Result<std::optional<std::string>> git_rev_parse_verify(const std::string& root,
                                                                           const std::string& revision,
                                                                           const std::string& step);
[[nodiscard]] core::Result<std::optional<std::string>> git_rev_parse_verify_quiet(const std::string& root,
                                                                                 const std::string& revision,
                                                                                 const std::string& path);
[[nodiscard]] std::optional<std::string> rev_parse_verify_git(const std::string& root, const std::string& revision);
// For repositories switched to HTTPS authentication (kavel.githubHttpsAuth):
// the network command ignores the user's global git configuration and ssh
// agent.
void apply_git_auth_env(const std::string& dir, GitCommand& command);

}  // namespace git
