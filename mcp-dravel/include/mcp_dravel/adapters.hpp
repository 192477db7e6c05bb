// Agent-host adapters: registering an application's MCP servers with Claude
// Code and Codex by editing the hosts' own configuration files.
//
// A `ServerRegistration` describes one server; the writers turn it into the
// per-host entry shapes, and the ownership test decides whether an entry
// already in a file is the application's own (only those are ever replaced
// or removed). Every operation reads a whole file, changes it in memory and
// writes it back whole, reporting one `FileChange` per file. Files are
// replaced atomically (a temporary sibling renamed over the file, whose
// permission bits are kept; a symbolic link is followed). Nothing here takes
// a lock or starts a thread; callers must not run two writers on one file.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "toml/value.hpp"

namespace mcp_dravel::adapters {

enum class AgentHost { ClaudeCode, Codex };
// "Claude Code", "Codex".
[[nodiscard]] std::string_view agent_host_display_name(AgentHost host);

struct StdioTransport {
  std::string command;
  std::vector<std::string> args;
  friend bool operator==(const StdioTransport&, const StdioTransport&) = default;
};
struct HttpTransport {
  std::string url;
  std::map<std::string, std::string> headers;
  friend bool operator==(const HttpTransport&, const HttpTransport&) = default;
};
using Transport = std::variant<StdioTransport, HttpTransport>;

struct ServerRegistration {
  std::string name;
  Transport transport;                  // the only transport ever written
  std::vector<Transport> alternatives;  // older forms that still count as owned
  std::vector<std::string> tools;       // auto-approved tools (Codex only)
  std::set<AgentHost> hosts;            // hosts whose repository files carry it
  std::map<std::string, std::string> env;  // Claude Code only, when not empty
};

// Builders; each returns the value so that calls chain.
[[nodiscard]] ServerRegistration http_server(std::string name, std::string url);
[[nodiscard]] ServerRegistration stdio_server(std::string name, std::string command, std::vector<std::string> args);
// Dropped when the primary transport is stdio.
[[nodiscard]] ServerRegistration with_header(ServerRegistration server, std::string name, std::string value);
[[nodiscard]] ServerRegistration with_transport(ServerRegistration server, Transport alternative);
[[nodiscard]] ServerRegistration with_tool(ServerRegistration server, std::string tool);
[[nodiscard]] ServerRegistration only_host(ServerRegistration server, AgentHost host);
[[nodiscard]] ServerRegistration with_env(ServerRegistration server, std::string name, std::string value);

struct Hook {
  std::string event;    // "PreToolUse"
  std::string matcher;  // "Bash"
  std::string command;  // the command line the host runs
  friend bool operator==(const Hook&, const Hook&) = default;
};

struct BlockMarkers {
  std::string begin;
  std::string end;
};
inline constexpr std::string_view kDefaultBlockBegin = "<!-- mcp-dravel:begin -->";
inline constexpr std::string_view kDefaultBlockEnd = "<!-- mcp-dravel:end -->";

struct AdapterPlan {
  std::string app_name;  // carried for the application; the adapters do not read it
  std::vector<ServerRegistration> servers;
  std::vector<std::string> permissions;  // Claude permission rules to allow
  std::vector<Hook> hooks;
  std::optional<std::string> instructions;  // body of the managed instruction block
  std::optional<BlockMarkers> block_markers;
  bool backup_instruction_files = false;
};
[[nodiscard]] AdapterPlan with_server_entry(AdapterPlan plan, ServerRegistration server);

enum class ChangeKind { Created, Updated, Unchanged, Message };
struct FileChange {
  std::string label;
  ChangeKind change = ChangeKind::Unchanged;
  std::string message;  // the reason, for ChangeKind::Message only
  friend bool operator==(const FileChange&, const FileChange&) = default;
};
// "created", "updated", "unchanged", or the message.
[[nodiscard]] std::string change_text(const FileChange& change);

struct AdapterReport {
  std::filesystem::path root;
  std::vector<FileChange> files;  // in the order the files were handled
};
[[nodiscard]] AdapterReport push_file_change(AdapterReport report, FileChange change);

// --- Entry shapes and the ownership test ---------------------------------

[[nodiscard]] core::Json claude_server_entry_json(const ServerRegistration& server);
// The `mcp_servers.<name>` table of the user-level Codex file.
[[nodiscard]] toml::Value codex_server_table_value(const ServerRegistration& server);
// The same tables as text, for the repository's .codex/config.toml.
[[nodiscard]] std::string codex_server_table_text(const ServerRegistration& server);

// Strict compares whole URLs; loose only the part before the first "?".
// Headers, env and tools never decide.
[[nodiscard]] bool json_server_entry_matches(const core::Json& entry, const Transport& transport, bool strict);
[[nodiscard]] bool toml_server_entry_matches(const toml::Value& table, const Transport& transport, bool strict);
// Primary transport, then each alternative, in loose mode.
[[nodiscard]] bool json_entry_owned(const core::Json& entry, const ServerRegistration& server);
[[nodiscard]] bool toml_entry_owned(const toml::Value& table, const ServerRegistration& server);
[[nodiscard]] std::string_view url_without_query(std::string_view url);
// Equal bytes, or equal final path components ("/a/kavel" and "/b/kavel").
[[nodiscard]] bool command_matches(std::string_view a, std::string_view b);

// --- Writers and the outcome of one file ---------------------------------

// Errors: "failed to create {}: {}" (the parent folder), "failed to write {}: {}".
[[nodiscard]] core::Status write_json_file(const std::filesystem::path& path, const core::Json& value);
[[nodiscard]] core::Status write_toml_file(const std::filesystem::path& path, const toml::Value& table);

// The file's bytes, or nothing when they cannot be read for whatever reason.
[[nodiscard]] std::optional<std::string> read_bytes_before(const std::filesystem::path& path);
// Created / Updated / Unchanged by comparing with `before`, or the Message
// "no file after write" when the file cannot be read now.
[[nodiscard]] FileChange file_change_after(std::string label, const std::optional<std::string>& before,
                                           const std::filesystem::path& path);

// --- Managed instruction blocks ------------------------------------------

// Writes or refreshes the managed block in one instruction file (created
// when missing; folders are never created). Only write failures are errors.
[[nodiscard]] core::Status write_instruction_block(const AdapterPlan& plan, const std::filesystem::path& path);

// --- What a repository setup added ----------------------------------------
//
// The record an undo works from, so that it takes away exactly what the
// setup added and nothing a user wrote: the setup fills one `FileRecord` per
// file it handled, the application keeps the records of every run merged
// (`merge_setup_records`) in a machine-local file, and the undo reads them.

struct FileRecord {
  bool created = false;  // the file was not there before the first setup
  // Its bytes before the first setup, while nothing but the setups changed
  // it since, so that an undo can give them back whole.
  std::optional<std::string> before;
  std::optional<std::string> after;      // its bytes as the last setup left them
  std::vector<std::string> keys;         // JSON members the setup created, outer first ("hooks", "hooks.PreToolUse")
  std::vector<std::string> permissions;  // rules appended to permissions.allow
  std::vector<Hook> hooks;               // hook entries appended
  std::vector<Hook> hook_groups;         // matcher groups created for them (command left empty)
  std::vector<std::pair<std::string, std::string>> tools;  // Codex approval tables appended (server, tool)
  std::vector<std::string> lines;        // ignore lines appended
  friend bool operator==(const FileRecord&, const FileRecord&) = default;
};

struct SetupRecord {
  std::map<std::string, FileRecord> files;  // by the report label
  std::vector<std::string> folders;         // ".codex", ".claude": folders the setup created
  friend bool operator==(const SetupRecord&, const SetupRecord&) = default;
};

// The record after one more setup: a file the earlier runs had not touched,
// or that was gone before this run, takes this run's record; otherwise the
// additions are joined, and the bytes from before the first run are kept
// only when the file still held what the earlier run left.
[[nodiscard]] SetupRecord merge_setup_records(SetupRecord earlier, const SetupRecord& run);
[[nodiscard]] core::Json setup_record_json(const SetupRecord& record);
// An unreadable record reads as an empty one (nothing known to take away).
[[nodiscard]] SetupRecord setup_record_from_json(const core::Json& json);

// The last step of undoing one file, whose current bytes are `current`:
// `undone` is its text with the setup's entries taken out (nothing when the
// undo leaves it as it is). A file that still holds exactly what the setup
// left gets its bytes from before the setup back (or goes, when the setup
// created it); so does one whose undone text equals them (`json`: as JSON
// values; otherwise up to a final line feed). A file the setup created and
// that is left without content (an empty object, blank text) is deleted;
// anything else gets the undone text.
[[nodiscard]] core::Status settle_undone_file(const std::filesystem::path& path, std::string_view current,
                                              std::optional<std::string> undone, const FileRecord* record,
                                              bool json);

// --- Repository Codex tables ---------------------------------------------

// The text with the server's first table replaced by `replacement` and its
// other tables and sub-tables dropped; nothing when no header of the server
// is in the text.
[[nodiscard]] std::optional<std::string> replace_codex_server_table(std::string_view text, std::string_view name,
                                                                    std::string_view replacement);
// The Codex step of the repository setup on <root>/.codex/config.toml:
// nothing when the file was handled (written or left as it was), a reason
// when it was not; an error when a folder or the file cannot be written.
[[nodiscard]] core::Result<std::optional<std::string>> write_codex_repository_config(
    const AdapterPlan& plan, const std::filesystem::path& root, FileRecord* added = nullptr);
// The text without the one table `[<header>]` (its lines up to the next
// table); nothing when the text has no such header.
[[nodiscard]] std::optional<std::string> remove_codex_table(std::string_view text, std::string_view header);

// --- Repository setup ----------------------------------------------------

// The nearest folder from `start` upwards (lexically) holding ".git";
// error "not inside a git repository".
[[nodiscard]] core::Result<std::filesystem::path> find_repository_root(const std::filesystem::path& start);
// Brings .mcp.json, .codex/config.toml, .codex/.gitignore,
// .claude/settings.local.json, .claude/.gitignore and (with instructions)
// CLAUDE.md and AGENTS.md into line with the plan. `root` of the report is
// the repository root.
// With `record`, what this run added to each file goes there.
[[nodiscard]] core::Result<AdapterReport> apply_repository_setup(const AdapterPlan& plan,
                                                                 const std::filesystem::path& start,
                                                                 SetupRecord* record = nullptr);
// Undoes apply_repository_setup for the first five files (the instruction
// blocks are the application's to remove): the plan's own server entries
// (by the ownership test) go, and of the permissions, hooks, ignore lines,
// approval tables, members, files and folders only those `record` says the
// setup added; each file is settled by settle_undone_file. Labels as the
// setup's; a file the record does not know loses only owned server entries.
[[nodiscard]] core::Result<AdapterReport> remove_repository_setup(const AdapterPlan& plan,
                                                                  const std::filesystem::path& start,
                                                                  const SetupRecord& record);
// The outcome of a removal step: a deleted file counts as Updated, and a
// file absent before and after gives the Message `absent`.
[[nodiscard]] FileChange file_change_after_removal(std::string label, const std::optional<std::string>& before,
                                                   const std::filesystem::path& path, std::string_view absent);
// Makes sure <dir>/.gitignore holds a line equal to `entry`: nothing, a note
// (dir is not a directory), or a write error.
[[nodiscard]] core::Result<std::optional<std::string>> ensure_gitignore_entry(const std::filesystem::path& dir,
                                                                              std::string_view entry,
                                                                              FileRecord* added = nullptr);

// --- User-level registration ---------------------------------------------

// Report root: the Codex file's parent folder; files: [Codex, Claude Code].
[[nodiscard]] core::Result<AdapterReport> register_user_servers(const AdapterPlan& plan,
                                                                const std::filesystem::path& codex_file,
                                                                const std::filesystem::path& claude_file);
[[nodiscard]] core::Result<AdapterReport> unregister_user_servers(const AdapterPlan& plan,
                                                                  const std::filesystem::path& codex_file,
                                                                  const std::filesystem::path& claude_file);
// Report root: the repository root; one file labelled "<file> [<project key>]".
[[nodiscard]] core::Result<AdapterReport> register_claude_project_servers(const AdapterPlan& plan,
                                                                          const std::filesystem::path& claude_file,
                                                                          const std::filesystem::path& root);
[[nodiscard]] core::Result<AdapterReport> unregister_claude_project_servers(const AdapterPlan& plan,
                                                                            const std::filesystem::path& claude_file,
                                                                            const std::filesystem::path& root);

[[nodiscard]] std::string claude_project_key(const std::filesystem::path& root);
[[nodiscard]] std::string normalized_project_key(std::string_view key);
[[nodiscard]] std::string strip_verbatim_prefix(std::string_view path);
[[nodiscard]] bool project_key_matches(std::string_view existing_key, const std::filesystem::path& root);
// Matching keys of `projects`, in ascending order; empty on any read problem.
[[nodiscard]] std::vector<std::string> find_claude_project_keys(const std::filesystem::path& claude_file,
                                                                const std::filesystem::path& root);
// Sets each server's entry in an `mcpServers` object; the refusal text when
// a same-named entry is not owned (then nothing was changed).
[[nodiscard]] std::optional<std::string> merge_claude_server_entry(core::Json& mcp_servers,
                                                                   const std::vector<ServerRegistration>& servers);
// Removes owned entries; whether anything was removed.
bool remove_owned_claude_entries(core::Json& mcp_servers, const std::vector<ServerRegistration>& servers);
// Nothing on success, a message when the file was not handled, or a write error.
[[nodiscard]] core::Result<std::optional<std::string>> remove_claude_project_servers(
    const AdapterPlan& plan, const std::filesystem::path& claude_file, const std::vector<std::string>& keys);

// --- Registration status ---------------------------------------------------
//
// Reads only: whether the servers are registered in a host's user file, in
// the repository's file, or both, and what the user should do next.

// "absent", "unreadable", "drifted", "current" or "shadowed".
struct AdapterFileStatus {
  std::string state;
  std::string path;
  std::optional<std::string> detail;
  friend bool operator==(const AdapterFileStatus&, const AdapterFileStatus&) = default;
};

struct HostReadiness {
  std::string host;  // "Claude Code" or "Codex"
  AdapterFileStatus user_registration;
  AdapterFileStatus repository_adapter;
  std::string effective_source;  // "none", "repository", "user" or "both"
  std::string connectivity;      // "unchecked": the servers are not contacted
  bool configured = false;
  // "setup_required", "configured_repository", "configured_globally",
  // "configured_both" or "repository_override_blocks_global".
  std::string result;
  std::optional<std::string> primary_action;
  std::optional<std::string> secondary_action;
  friend bool operator==(const HostReadiness&, const HostReadiness&) = default;
};

[[nodiscard]] AdapterFileStatus adapter_file_status(std::string_view state, const std::filesystem::path& path,
                                                    std::optional<std::string> detail = std::nullopt);
// Ownership by transport identity (loose mode): tokens, queries and extra
// members never make an entry drifted.
[[nodiscard]] AdapterFileStatus claude_registration_status(const std::filesystem::path& file,
                                                           const std::vector<ServerRegistration>& servers);
[[nodiscard]] AdapterFileStatus codex_registration_status(const std::filesystem::path& file,
                                                          const std::vector<ServerRegistration>& servers);
[[nodiscard]] HostReadiness setup_state(std::string_view host, AdapterFileStatus user, AdapterFileStatus repository);
// Claude Code (user file, <root>/.mcp.json), then Codex (user file,
// <root>/.codex/config.toml); the repository side only for the servers the
// repository plan gives to that host.
[[nodiscard]] std::vector<HostReadiness> adapter_status(const AdapterPlan& repository_plan,
                                                        const AdapterPlan& user_plan,
                                                        const std::filesystem::path& root,
                                                        const std::filesystem::path& codex_user_file,
                                                        const std::filesystem::path& claude_user_file);

}  // namespace mcp_dravel::adapters
