// The git process runner.
//
// Every git command that must not hang the program runs through
// run_command_with_timeout (or run_git_in, which adds an index file and
// standard input): standard input is the null device unless given, every
// child gets the guards of platform/git_command.hpp (no credential or
// host-key prompt, the repository's fsmonitor program never runs, plain
// commands included), git work on one repository is
// serialised inside the process, and a child that outlives its limit is
// killed together with everything it started.
//
// Three things use libgit2 in the process instead of a git child, all for
// speed on paths every command takes: finding the main worktree of a
// repository (resolve_store_root in repo.hpp, run for every store opened);
// reading what a full ref name points to and whether a remote is configured
// (git_rev_parse_verify, rev_parse_verify_git and git_head_commit in
// repo.hpp, has_origin_remote in store_remote.hpp), each falling back to a
// git child where its answer could differ from git's; and the store
// snapshot (store_snapshot.hpp), which hashes and writes each record file
// and tree straight into the object database, reads the store ref's tip and
// tree and takes the commit identity, where one git process per record file
// would cost far more than the write itself. Commits, ref updates, merges
// and everything that talks to a remote stay git children through this
// runner, started with posix_spawn (platform/command.hpp).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "platform/command.hpp"

namespace git {

using platform::CommandRun;
using GitCommand = platform::CommandSpec;

// `git` with LANG and LC_ALL set to C and `-c core.autocrlf=false`, plus
// `-c core.hooksPath=` (hooks disabled) unless `keep_hooks`. Callers append
// `-C <dir>` and the subcommand.
[[nodiscard]] GitCommand git_command(bool keep_hooks = false);
// The same without core.autocrlf, so the repository's own line endings apply.
[[nodiscard]] GitCommand git_command_native_eol(bool keep_hooks = false);
// `git` with nothing added (the runner's guards still apply).
[[nodiscard]] GitCommand plain_git();

// The serialisation key of a command: the argument after the first "-C",
// cut before a ".kavel/worktrees" pair of components, or "<no-cwd>".
[[nodiscard]] std::string repository_key(const GitCommand& command);

[[nodiscard]] CommandRun run_command_with_timeout(GitCommand command, std::chrono::milliseconds limit);

// `<command> -C <dir> <args>` under the local limit with the same guards,
// the index file `index` (GIT_INDEX_FILE) when given, and `input` on
// standard input when given. A run that timed out is not completed and has
// no spawn error.
[[nodiscard]] CommandRun run_git_in(const std::string& dir, GitCommand command, std::vector<std::string> args,
                                    const std::filesystem::path& index = {},
                                    std::optional<std::string> input = std::nullopt);

// A duration setting in milliseconds: decimal digits with an optional
// leading "+"; unset, malformed, out of range or 0 gives the default.
[[nodiscard]] std::chrono::milliseconds duration_setting(const char* variable, std::chrono::milliseconds fallback);
// KAVEL_LOCAL_GIT_TIMEOUT_MS, 90 s by default.
[[nodiscard]] std::chrono::milliseconds local_git_timeout();

// Runs under the local limit. A completed run is returned whatever its exit
// status; a timeout or a start failure becomes the error text.
[[nodiscard]] core::Result<CommandRun> run_git_bounded(GitCommand command, std::string_view label);

// `git -C <dir> <args>` through run_git_bounded, labelled by the first
// argument: the trimmed standard output, or "git <arg> failed: <stderr>".
[[nodiscard]] core::Result<std::string> git_output_bounded(const std::string& dir, const std::vector<std::string>& args);
[[nodiscard]] core::Status git_run(const std::string& dir, const std::vector<std::string>& args);

// Git output as shown to people: trimmed, with the user:password part of any
// URL replaced by "***".
[[nodiscard]] std::string redact_credentials(std::string_view text);
[[nodiscard]] std::string trimmed(std::string_view text);

}  // namespace git
