// Start-up of lorvex: the operator gate, the borrowed-index note, routing,
// dispatch and the --json envelope around a captured command.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.hpp"
#include "core/error.hpp"

namespace lorvex::cli {

// True only for LORVEX_CLI exactly "1", "true" or "TRUE".
[[nodiscard]] bool is_operator(const char* value);

// Runs one parsed command (never mcp or serve).
[[nodiscard]] core::Status lorvex_dispatch(const ParsedCommand& command);

// Compact JSON of the envelope, with its final line feed.
[[nodiscard]] std::string serialize_json_envelope(std::string_view command, std::string_view text);

struct Captured {
  std::string text;
  core::Status result;
};
// Runs the command with the process's standard output captured and the
// working directory switched to `root`; a capture failure is the outer error.
[[nodiscard]] core::Result<Captured> capture_stdout(const std::string& root, const ParsedCommand& command);

// The server exit code clamped to a process exit code.
[[nodiscard]] int server_exit_code(long long v);

[[nodiscard]] int lorvex_main(const std::vector<std::string>& args);

}  // namespace lorvex::cli
