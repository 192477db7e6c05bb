// The orientation and search tools: summary, context, find, search, where,
// grep, docs, style and gaps.
#include "commands/query_cmds.hpp"
#include "commands/rendering_cmds.hpp"
#include "mcp/handlers.hpp"

namespace lorvex::mcp {

namespace {

// The shape of the tools that need one required text and nothing else.
template <class Command>
ToolResult with_required(const ToolCall& call, std::string_view key, Command&& command) {
  // The root is worked out first, but nothing is run against it until the required text has been
  // found.
  const fs::path root = tool_root_argument(call.default_root, call.arguments);
  auto text = required_string_argument(call.arguments, key);
  if (!text) return std::unexpected(text.error());
  // The command can be anything callable with the output, the root and the text, in that order.
  // That is why run_context, run_find and run_search can be passed in directly, without a wrapper.
  return run_command(root, [&](Output& out) { return command(out, root, *text); });
}

}  // namespace

// Needs nothing but the root, so no argument check can end the call early.
ToolResult handle_summary(const ToolCall& call) {
  const fs::path root = tool_root_argument(call.default_root, call.arguments);
  return run_command(root, [&](Output& out) { return run_summary(out, root); });
}

// The key is part of the tool's contract with its callers: context reads 'task', while find and
// search both read 'query'. A call that sends 'query' to context gets the missing-argument error.
ToolResult handle_context(const ToolCall& call) { return with_required(call, "task", run_context); }
ToolResult handle_find(const ToolCall& call) { return with_required(call, "query", run_find); }
ToolResult handle_search(const ToolCall& call) { return with_required(call, "query", run_search); }

ToolResult handle_where(const ToolCall& call) {
  const fs::path root = tool_root_argument(call.default_root, call.arguments);
  auto symbol = required_string_argument(call.arguments, "symbol");
  if (!symbol) return std::unexpected(symbol.error());
  // An omitted file stays an empty optional, so run_where can tell "no file given" from a given
  // text.
  const auto file = optional_text(call.arguments, "file");
  return run_command(root, [&](Output& out) { return run_where(out, root, *symbol, file); });
}

ToolResult handle_grep(const ToolCall& call) {
  const fs::path root = tool_root_argument(call.default_root, call.arguments);
  auto pattern = required_string_argument(call.arguments, "pattern");
  if (!pattern) return std::unexpected(pattern.error());
  const Json& a = call.arguments;
  // include_all is read once and overrides the four separate switches below.
  const bool all = flag_argument(a, "include_all");
  GrepSwitches switches;
  // The switches can only add. With include_all true and include_tests false, tests is still true;
  // with include_all false, each switch follows its own argument.
  switches.tests = all || flag_argument(a, "include_tests");
  switches.vendor = all || flag_argument(a, "include_vendor");
  switches.generated = all || flag_argument(a, "include_generated");
  switches.config = all || flag_argument(a, "include_config");
  return run_command(root, [&](Output& out) { return run_grep(out, root, *pattern, switches); });
}

ToolResult handle_docs(const ToolCall& call) {
  const fs::path root = tool_root_argument(call.default_root, call.arguments);
  // Everything but the root travels in this one struct. All of its arguments are optional, so a
  // call with none of them still runs, with the two texts empty.
  DocsOptions options;
  options.undocumented = flag_argument(call.arguments, "undocumented");
  options.file = optional_text(call.arguments, "file");
  options.lang = optional_text(call.arguments, "lang");
  options.json = flag_argument(call.arguments, "json");
  options.check = flag_argument(call.arguments, "check");
  return run_command(root, [&](Output& out) { return run_docs(out, root, options); });
}

ToolResult handle_style(const ToolCall& call) {
  const fs::path root = tool_root_argument(call.default_root, call.arguments);
  // Both trailing values are fixed here; the tool reads no argument besides the root.
  return run_command(root, [&](Output& out) { return run_style(out, root, true, std::nullopt); });
}

ToolResult handle_gaps(const ToolCall& call) {
  const fs::path root = tool_root_argument(call.default_root, call.arguments);
  // The one switch of this tool is passed straight to run_gaps.
  const bool draft = flag_argument(call.arguments, "draft");
  return run_command(root, [&](Output& out) { return run_gaps(out, root, draft); });
}

}  // namespace lorvex::mcp
