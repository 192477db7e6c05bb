// From one parsed command line to one exit code. Commands that need no
// workspace run on the raw --path; every other command runs on the chosen
// workspace root through exactly one handler, and a store-changing command
// that succeeds is followed by one commit of the store ref.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "cli/records.hpp"
#include "core/error.hpp"

namespace main_dispatch {

inline constexpr std::string_view kStoreMutationMessage = "chore(kavel): commit store mutation";

// Exit codes of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitRgShimBlock = 86;
inline constexpr int kExitPanic = 101;

[[nodiscard]] int run_cli(cli::Cli cli);

// The MCP surfaces live in a layer above the dispatcher; the program entry
// hands them in before the command line runs. A command whose entry is
// unset reports that it is not available.
struct ServerCommands {
  std::function<int(const std::filesystem::path& issue_root, bool hub)> mcp;
  std::function<int(const std::filesystem::path& issue_root)> mcp_owner;
  std::function<int(const std::filesystem::path& issue_root, std::uint16_t port)> serve;
  std::function<int(std::uint16_t port)> serve_check;
  // Asks the workspace's resident owner to stop: true when one ran and is
  // gone, false when none runs, else why it could not be retired.
  std::function<core::Result<bool>(const std::filesystem::path& workspace)> retire_owner;
  // `serve --install-service` (install) and `--uninstall-service`.
  std::function<int(const std::filesystem::path& issue_root, std::uint16_t port, bool install)> serve_service;
  std::function<int(const std::filesystem::path& issue_root)> setup_user;
  // For the desktop's Home page: whether this machine needs no set-up, and
  // the set-up itself with the sentence that reports it.
  std::function<bool(const std::filesystem::path& root)> setup_ready;
  std::function<std::string(const std::filesystem::path& root)> run_setup;
};
void install_server_commands(ServerCommands commands);
[[nodiscard]] const ServerCommands& installed_server_commands();

// The command word of a parsed command ("rename-id", "migrate-stores").
[[nodiscard]] std::string_view command_word(const cli::CliCommand& command);

// Whether a successful run of the command changes the store, decided from the
// parsed command (subcommand and --dry-run included) before it runs.
[[nodiscard]] bool command_mutates_store(const cli::CliCommand& command);

// "document" in any ASCII case, surrounding white space ignored.
[[nodiscard]] bool is_document_keyword(std::string_view text);

// The workspace the desktop opens on: written once by `dash` (or no
// command) on the command thread, read by the process entry after the join.
// A second value is dropped; returns whether this one was kept.
bool set_launch_workspace(std::filesystem::path root);
[[nodiscard]] std::optional<std::filesystem::path> launch_workspace();

}  // namespace main_dispatch
