// What `kavel enable` puts into the agent hosts: the two MCP servers (kavel
// and lorvex, reached through their loopback hubs), the repository extras
// (hook, permissions, managed instruction block), the user-wide and
// per-project registrations with their backups and rollback, the undo forms,
// the store step after a repository enable, and the ripgrep shell guard.
//
// Files are written by the adapter library (mcp_dravel/adapters.hpp); this
// layer only builds the plans, takes snapshots and decides what to undo.
// Nothing here holds a lock: every operation runs on the command-line thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "mcp_dravel/adapters.hpp"
#include "model/store/store_backup.hpp"
#include "toml/value.hpp"

namespace model::enable {

namespace adapters = mcp_dravel::adapters;

// ---- fixed texts of the repository extras ----

inline constexpr std::string_view kBlockBegin = "<!-- kavel:begin -->";
inline constexpr std::string_view kBlockEnd = "<!-- kavel:end -->";
inline constexpr std::string_view kGuardHookEvent = "PreToolUse";
inline constexpr std::string_view kGuardHookMatcher = "Bash";
inline constexpr std::string_view kGuardHookCommand = "kavel agent-guard";
// Narrow rules only: a blanket "Bash(*)" would let an agent run any shell
// command without asking, which enabling the MCP servers must not grant.
inline constexpr std::string_view kAgentPermissions[] = {"Bash(cargo test:*)", "PowerShell(quorl check *)",
                                                         "PowerShell(kavel set *)"};
// One paragraph, 853 bytes, written between the block markers.
extern const std::string_view kAgentInstructions;
// A command path that matches no existing stdio entry: a NUL byte first.
inline constexpr std::string_view kUnresolvedCommand{"\0kavel-unresolved-command", 25};

// ---- machine lookups ----

struct AgentConfigPaths {
  std::filesystem::path codex_config;  // $CODEX_HOME/config.toml or <home>/.codex/config.toml
  std::filesystem::path claude_json;   // <home>/.claude.json
};
// Never fails: without any home folder the paths sit under a literal "~".
[[nodiscard]] AgentConfigPaths agent_config_paths();

struct HubSetup {
  std::filesystem::path codex_config;
  std::filesystem::path claude_json;
  std::string kavel_executable;
  std::string lorvex_executable;
  std::string kavel_token;
  std::string lorvex_token;
  std::filesystem::path backups_dir;
};
// Creates both serve-token files when missing; the first failing step's
// text is returned unchanged.
[[nodiscard]] core::Result<HubSetup> hub_server_specs();
// The same without the tokens (left empty), so nothing is created: what the
// removal forms need.
[[nodiscard]] core::Result<HubSetup> hub_setup_without_tokens();

// The first executable regular file `<entry>/<name>` along PATH, canonical
// when possible. Empty and relative PATH entries are skipped, so a program
// lying in whatever folder the command runs from is never picked up.
[[nodiscard]] std::optional<std::filesystem::path> find_program_on_path(std::string_view name);
[[nodiscard]] std::optional<std::filesystem::path> find_program_on_path_in(std::optional<std::string_view> path_value,
                                                                           std::string_view name);
// Found on PATH; else, for "kavel", this running program; else
// kUnresolvedCommand.
[[nodiscard]] std::string resolve_command_path(std::string_view name);

// The nearest folder at or above `path` holding a `.git` entry (file or
// folder), as formed from `path`.
[[nodiscard]] std::optional<std::filesystem::path> git_dir_of(const std::filesystem::path& path);
// git_dir_of made canonical (unchanged when that fails).
[[nodiscard]] std::optional<std::filesystem::path> repository_root_of(const std::filesystem::path& path);

// ---- registrations and plans ----

[[nodiscard]] adapters::ServerRegistration kavel_server_spec(std::string_view executable,
                                                             const std::optional<std::string>& token,
                                                             const std::optional<std::filesystem::path>& root);
[[nodiscard]] adapters::ServerRegistration lorvex_server_spec(std::string_view executable,
                                                              const std::optional<std::string>& token,
                                                              const std::optional<std::filesystem::path>& root);
// Both servers narrowed to Codex, the instruction block, the guard hook and
// the permissions.
[[nodiscard]] adapters::AdapterPlan agent_integration_plan(std::string_view kavel_executable,
                                                           std::string_view lorvex_executable,
                                                           const std::optional<std::string>& kavel_token,
                                                           const std::optional<std::string>& lorvex_token,
                                                           const std::optional<std::filesystem::path>& root);

// ---- enable and its undo forms ----

struct FileSnapshot {
  struct Absent {};
  struct Unreadable {};
  std::filesystem::path path;
  std::variant<std::string, Absent, Unreadable> previous;
};
[[nodiscard]] FileSnapshot take_file_snapshot(const std::filesystem::path& path);
// Puts the previous bytes back (or deletes a file that was absent); an
// unreadable snapshot is left alone. "cannot restore {}: {}".
[[nodiscard]] core::Status restore_file_snapshot(const FileSnapshot& snapshot);

struct UserHubReport {
  std::vector<adapters::FileChange> files;
  store::ConfigBackupRun backup;
};

struct RepositoryStoreState {
  struct Ready {};
  struct Initialized {
    std::filesystem::path path;
  };
  struct InitFailed {
    std::string message;
  };
  struct RemoteUnavailable {
    std::string reason;
  };
  std::variant<Ready, Initialized, InitFailed, RemoteUnavailable> state;
};

// User-wide registration, the check of the user-wide Codex entries, the
// repository files and the Claude Code per-project entries. Refuses before
// anything is created when `path` is not inside a git repository.
[[nodiscard]] core::Result<adapters::AdapterReport> enable_repository(const std::filesystem::path& path);
// Backs up both user configurations first and puts them back when the
// registration fails.
[[nodiscard]] core::Result<UserHubReport> register_user_hub(const HubSetup& hub);
// Removes every recognised form of both servers, user-wide and from every
// Claude Code project entry. Never rolls back; the backups are the way back.
[[nodiscard]] core::Result<UserHubReport> disable_user();
// Undoes the repository enable, taking away exactly what the enables added
// (the record in the repository's .kavel/agent-setup.local.json): kavel's
// and lorvex's own entries, and the permissions, guard hook, ignore lines,
// files and folders the record names; a file nothing else changed gets its
// bytes from before back. The managed block leaves CLAUDE.md and AGENTS.md,
// and the Claude Code project entry of this repository leaves the user's
// file (backed up first when it has one). The user-wide registrations stay.
[[nodiscard]] core::Result<adapters::AdapterReport> disable_repository(const std::filesystem::path& path);
// The record of what the repository enables added, kept machine-local.
[[nodiscard]] std::filesystem::path setup_record_path(const std::filesystem::path& root);
// Removes the first managed block of one file; a file left blank is deleted.
[[nodiscard]] core::Status remove_instruction_blocks(const std::filesystem::path& file);
// The text without its first managed block; none when it has no whole block.
[[nodiscard]] std::optional<std::string> without_instruction_block(std::string_view text);
// The store step after a repository enable.
[[nodiscard]] RepositoryStoreState ensure_repository_store(const std::filesystem::path& path);

// Why the user-wide Codex entry `name` is not the managed hub at
// `expected_url`, or none when it is.
[[nodiscard]] std::optional<std::string> codex_user_entry_problem(const toml::Value& mcp_servers,
                                                                  std::string_view name,
                                                                  std::string_view expected_url);

// ---- agent setup status ----

// Claude Code, then Codex: whether each is set up to use both servers for
// the repository at `path` (or `path` itself outside a repository). Reads
// only; a missing serve token only leaves the expected entries without one.
[[nodiscard]] std::vector<adapters::HostReadiness> agent_setup_status(const std::filesystem::path& path);
// The status card's JSON forms (members in byte order; absent details and
// actions left out) and the "Host Readiness" text line.
[[nodiscard]] core::Json serialize_adapter_file_status(const adapters::AdapterFileStatus& status);
[[nodiscard]] core::Json serialize_host_readiness(const adapters::HostReadiness& readiness);
[[nodiscard]] std::string host_readiness_line(const adapters::HostReadiness& readiness);

// ---- ripgrep shell guard ----
//
// On this platform the shim is a POSIX sh script `rg` in
// $XDG_DATA_HOME/kavel/shims, and the shim folder is put first on PATH by a
// managed block in the login profiles: ~/.profile (read by sh, dash and ksh
// login shells, and by bash when it has neither of its own), bash's own
// ~/.bash_profile or ~/.bash_login when one exists (bash then reads only
// that), and ~/.zprofile when it exists or zsh is the login shell (zsh never
// reads ~/.profile). fish and other shells read none of these.

struct ShellGuardTarget {
  std::filesystem::path shim_dir;
  std::filesystem::path guard;                 // the kavel program found on PATH
  std::vector<std::filesystem::path> profiles;  // the login profiles that carry the PATH block
};
[[nodiscard]] core::Result<ShellGuardTarget> shim_dir_for_user();
// Which shells read a profile named by its file name ("~/.profile: sh, dash,
// ksh, and bash without ~/.bash_profile or ~/.bash_login").
[[nodiscard]] std::string profile_readers(const std::filesystem::path& profile);
// Reports the shim file, then each profile.
[[nodiscard]] core::Result<adapters::AdapterReport> install_shell_guard();
// Removes the shim and the PATH block from every profile that may hold it.
[[nodiscard]] core::Result<adapters::AdapterReport> remove_shell_guard();

}  // namespace model::enable
