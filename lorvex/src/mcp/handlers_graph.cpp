// The graph tools: callers, path, trace, deps, tree and diff impact.
#include "commands/query_cmds.hpp"
#include "mcp/handlers.hpp"

namespace lorvex::mcp {

// The lambda borrows the locals by reference, here and in the handlers below, so run_command has
// to invoke it before it returns.
ToolResult handle_callers(const ToolCall& call) {
  const fs::path root = tool_root_argument(call.default_root, call.arguments);
  auto symbol = required_string_argument(call.arguments, "symbol");
  // A missing required argument ends the call here with the helper's own error, so run_command and
  // the query behind it are not reached.
  if (!symbol) return std::unexpected(symbol.error());
  // The depth stays text, "1" when omitted, and is handed to run_callers uninterpreted, unlike
  // handle_tree, which takes its depth as a number.
  const std::string depth = optional_text(call.arguments, "depth").value_or("1");
  const auto file = optional_text(call.arguments, "file");
  const bool lsp = flag_argument(call.arguments, "lsp");
  return run_command(root, [&](Output& out) { return run_callers(out, root, *symbol, depth, file, lsp); });
}

ToolResult handle_path(const ToolCall& call) {
  const fs::path root = tool_root_argument(call.default_root, call.arguments);
  auto from = required_string_argument(call.arguments, "from");
  if (!from) return std::unexpected(from.error());
  // The two ends are checked in order, so a call that gives neither gets the error for 'from' and
  // learns nothing about 'to' yet.
  auto to = required_string_argument(call.arguments, "to");
  if (!to) return std::unexpected(to.error());
  return run_command(root, [&](Output& out) { return run_path(out, root, *from, *to); });
}

ToolResult handle_trace(const ToolCall& call) {
  const fs::path root = tool_root_argument(call.default_root, call.arguments);
  auto entry = required_string_argument(call.arguments, "entry");
  if (!entry) return std::unexpected(entry.error());
  // Only the absence of a mode is settled here, as "dependency"; a mode that is given goes to
  // run_trace unchecked.
  const std::string mode = optional_text(call.arguments, "mode").value_or("dependency");
  return run_command(root, [&](Output& out) { return run_trace(out, root, *entry, mode); });
}

ToolResult handle_deps(const ToolCall& call) {
  const fs::path root = tool_root_argument(call.default_root, call.arguments);
  const std::string format = optional_text(call.arguments, "format").value_or("structured");
  const bool mermaid = flag_argument(call.arguments, "mermaid");
  const bool check = flag_argument(call.arguments, "check");
  // Without 'file' the map is LORVEX.md directly under the root. With root /r that is
  // /r/LORVEX.md, while a given file is kept exactly as the caller wrote it.
  const std::string map_file = optional_text(call.arguments, "file").value_or((root / "LORVEX.md").string());
  // confine_to_root yields an error only when it refuses the path, judged against the root and the
  // reach of this call. It has to come before run_command, since run_deps receives the path but
  // not the reach.
  if (auto refused = confine_to_root(root, map_file, "file", call.reach)) return std::unexpected(*refused);
  return run_command(root, [&](Output& out) { return run_deps(out, root, root, map_file, format, mermaid, check); });
}

ToolResult handle_tree(const ToolCall& call) {
  const fs::path root = tool_root_argument(call.default_root, call.arguments);
  // The depth is held in eight bits, so run_tree can receive nothing above 255; 1 is the fallback
  // given to count_argument.
  const std::uint8_t depth = count_argument(call.arguments, "depth", 1);
  return run_command(root, [&](Output& out) { return run_tree(out, root, depth); });
}

ToolResult handle_diff_impact(const ToolCall& call) {
  const fs::path root = tool_root_argument(call.default_root, call.arguments);
  // The ref has no default: which change to measure is the caller's choice, and without one the
  // call ends before run_command.
  auto git_ref = required_string_argument(call.arguments, "git_ref");
  if (!git_ref) return std::unexpected(git_ref.error());
  return run_command(root, [&](Output& out) { return run_diff_impact(out, root, *git_ref); });
}

}  // namespace lorvex::mcp
