// What every code-map tool handler shares: reading the call's arguments,
// resolving its root, keeping its writes inside that root, and turning a
// command run inside the output capture into the tool's text or error.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "mcp_dravel/response.hpp"
#include "output/capture.hpp"

namespace lorvex::mcp {

namespace fs = std::filesystem;
using core::Json;

using mcp_dravel::kInternalError;
using mcp_dravel::kInvalidParams;
using mcp_dravel::ToolError;
using ToolResult = std::expected<std::string, ToolError>;

// How far the tools may reach beyond the call's root. Off unless the
// operator who starts the server turns it on (LORVEX_MCP_OUTSIDE_ROOT=1):
// then reads outside the root are allowed and audited, as the operator's own
// command line does, and writes may leave the root.
struct ToolReach {
  bool outside_root = false;
};

struct ToolCall {
  fs::path default_root;  // absolute
  const Json& arguments;
  ToolReach reach;
};

// The call's `root` when it is a string that is not blank once trimmed (the
// trimmed text), else the default root; made absolute against the server's
// working folder, which never changes.
[[nodiscard]] fs::path tool_root_argument(const fs::path& default_root, const Json& arguments);

// "missing required field '<key>'" (absent or not a string), "field '<key>'
// must not be empty" (blank once trimmed); the text as sent otherwise.
[[nodiscard]] std::expected<std::string, ToolError> required_string_argument(const Json& arguments,
                                                                           std::string_view key);
// The `paths` array: every entry a string that is not blank, at least one;
// the entries as sent.
[[nodiscard]] std::expected<std::vector<std::string>, ToolError> string_list_argument(const Json& arguments);
// A string that is not blank once trimmed, trimmed; none for anything else.
[[nodiscard]] std::optional<std::string> optional_text(const Json& arguments, std::string_view key);
// True only for the JSON value true.
[[nodiscard]] bool flag_argument(const Json& arguments, std::string_view key);
// A JSON number written as a whole number that is not negative, capped at
// 255; `fallback` for anything else.
[[nodiscard]] std::uint8_t count_argument(const Json& arguments, std::string_view key, std::uint8_t fallback);

// The note put in front of a successful result when `root` reads the main
// worktree's index, with its line break.
[[nodiscard]] std::string borrowed_index_note(const fs::path& main_worktree);

// Runs `command` inside the capture on `root` and finishes as every captured
// tool does: "stdout capture failed: ..." for a capture failure; the
// command's error, with a blank line and the printed text when that is not
// blank; else the printed text, after the borrowed-index note when the root
// reads the main worktree's index (and `with_note` holds). Every error
// carries -32602.
[[nodiscard]] ToolResult run_captured(const fs::path& root, const CapturedCommand& command, bool with_note = true);

// The same for a command that returns only success or its error.
template <class Command>
[[nodiscard]] ToolResult run_command(const fs::path& root, Command&& command, bool with_note = true) {
  return run_captured(
      root,
      [&](Output& out) -> core::Result<int> {
        CORE_TRY(command(out));
        return 0;
      },
      with_note);
}

// None when `target` (absolute, or relative to `root`) lies inside the
// canonical root, links resolved as far as the path exists, or when the
// reach allows leaving it; else the error naming the argument's value.
[[nodiscard]] std::optional<ToolError> confine_to_root(const fs::path& root, const fs::path& target,
                                                       std::string_view argument, const ToolReach& reach);

}  // namespace lorvex::mcp
