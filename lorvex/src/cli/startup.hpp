// Start-up of lorvex: the operator gate, the borrowed-index note, routing,
// dispatch and the --json envelope around a captured command.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.hpp"
#include "core/error.hpp"
#include "output/output.hpp"

namespace lorvex::cli {

// True only for LORVEX_CLI exactly "1", "true" or "TRUE".
[[nodiscard]] bool is_operator(const char* value);

// Runs one parsed command (never mcp or serve), printing to `out`: the exit
// code it asks for (0, or architecture check's 3 and 4) or its error.
// Relative file paths the command names start from `base` (the working
// folder when empty).
[[nodiscard]] core::Result<int> lorvex_dispatch(const ParsedCommand& command, Output& out,
                                                const std::filesystem::path& base);

// Compact JSON of the envelope, with its final line feed.
[[nodiscard]] std::string serialize_json_envelope(std::string_view command, std::string_view text);

// The server exit code clamped to a process exit code.
[[nodiscard]] int server_exit_code(long long v);

[[nodiscard]] int lorvex_main(const std::vector<std::string>& args);

}  // namespace lorvex::cli
