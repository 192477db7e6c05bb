// Where the agent-host files live and how the two programs are found.
#include <cstdlib>
#include <unistd.h>

#include "mcp_dravel/http.hpp"
#include "model/enable/adapters.hpp"
#include "model/render/readable_export.hpp"
#include "platform/dirs.hpp"
#include "platform/find_program.hpp"

namespace model::enable {

using namespace render;

namespace fs = std::filesystem;

const std::string_view kAgentInstructions =
    "This repository is managed by Kavel and mapped by LORVEX. Before handling the first user "
    "request, call the `kavel_brief` and `lorvex_brief` MCP tools. Drive all issue, plan, and "
    "decision work through the `kavel_*` MCP tools and code navigation through the `lorvex_*` tools — "
    "do not substitute the Kavel or LORVEX command-line interfaces. A failed call is not a missing "
    "server: retry before concluding anything, because a dropped transport usually recovers on the "
    "next call. Stop only when a server is not configured at all, or retries keep failing. Before "
    "stopping, make in-flight work durable — call `kavel_stop` on any issue you own, or, when Kavel "
    "itself is the unreachable server, commit your changes onto the current execution branch inside "
    "the worktree, never pushing and never touching `main`. Then tell the user which server must be "
    "enabled.";

namespace {

// A home folder for the agent-host files: HOME, else the account's entry.
// An empty HOME would put the files under whatever folder the command runs
// from, so it counts as unset.
fs::path agent_home() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  fs::path account = platform::home_dir();
  if (account != "/") return account;
  return "~";
}

// Agent hosts are told where a program is once and for all: a folder of
// PATH named relative to where a command happens to run is no answer, and
// the program is named by its resolved path.
platform::ProgramSearch agent_program_search() {
  platform::ProgramSearch rules;
  rules.absolute_folders_only = true;
  rules.resolve_links = true;
  return rules;
}

}  // namespace

AgentConfigPaths agent_config_paths() {
  fs::path home = agent_home();
  fs::path codex_dir = home / ".codex";
  if (const char* codex_home = std::getenv("CODEX_HOME"); codex_home && *codex_home) codex_dir = codex_home;
  return {codex_dir / "config.toml", home / ".claude.json"};
}

std::optional<fs::path> find_program_on_path_in(std::optional<std::string_view> path_value, std::string_view name) {
  return platform::find_program_in(path_value, name, agent_program_search());
}

std::optional<fs::path> find_program_on_path(std::string_view name) {
  return platform::find_program(name, agent_program_search());
}

std::string resolve_command_path(std::string_view name) {
  if (auto found = find_program_on_path(name)) return found->string();
  if (name == "kavel") {
    if (auto own = platform::current_executable(); own && !own->empty()) return own->string();
  }
  return std::string(kUnresolvedCommand);
}

std::optional<fs::path> git_dir_of(const fs::path& path) {
  // Made absolute first: the lexical parent of a relative "." is nothing,
  // and a command run from a sub-folder must still find the repository.
  std::error_code absolute_error;
  fs::path current = path.is_absolute() ? path : fs::absolute(path, absolute_error);
  if (absolute_error) current = path;
  current = current.lexically_normal();
  if (!current.has_filename() && current.has_relative_path()) current = current.parent_path();
  for (;;) {
    std::error_code ec;
    if (fs::exists(current / ".git", ec) && !ec) return current;
    fs::path parent = current.parent_path();
    if (parent.empty() || parent == current) return std::nullopt;
    current = std::move(parent);
  }
}

std::optional<fs::path> repository_root_of(const fs::path& path) {
  auto dir = git_dir_of(path);
  if (!dir) return std::nullopt;
  std::error_code ec;
  fs::path canonical = fs::canonical(*dir, ec);
  return ec ? *dir : canonical;
}

core::Result<HubSetup> hub_setup_without_tokens() {
  HubSetup hub;
  AgentConfigPaths paths = agent_config_paths();
  hub.codex_config = std::move(paths.codex_config);
  hub.claude_json = std::move(paths.claude_json);
  hub.kavel_executable = resolve_command_path("kavel");
  hub.lorvex_executable = resolve_command_path("lorvex");
  CORE_TRY_ASSIGN(backups, backups_dir());
  hub.backups_dir = std::move(backups);
  return hub;
}

core::Result<HubSetup> hub_server_specs() {
  CORE_TRY_ASSIGN(hub, hub_setup_without_tokens());
  CORE_TRY_ASSIGN(kavel_token_path, mcp_dravel::serve_token_path(mcp_dravel::kKavelHub));
  CORE_TRY_ASSIGN(kavel_token, mcp_dravel::load_or_create_serve_token(kavel_token_path));
  hub.kavel_token = std::move(kavel_token);
  CORE_TRY_ASSIGN(lorvex_token_path, mcp_dravel::serve_token_path(mcp_dravel::kLorvexHub));
  CORE_TRY_ASSIGN(lorvex_token, mcp_dravel::load_or_create_serve_token(lorvex_token_path));
  hub.lorvex_token = std::move(lorvex_token);
  return hub;
}

}  // namespace model::enable
