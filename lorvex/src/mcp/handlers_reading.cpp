// The reading tools: region, cat, inspect, preview, analyze, read, concat and
// override cat. The live readers stay inside the call's root unless the
// operator who started the server widened the reach.
#include "commands/query_cmds.hpp"
#include "commands/rendering_cmds.hpp"
#include "mcp/handlers.hpp"

namespace lorvex::mcp {

namespace {

// Pairs the operator's reach with the name of the command that reads. The name arrives as a view,
// and the callers below pass string literals, which last for the whole run, so a kept view would
// not dangle.
query::LiveAccess live_access(const ToolCall& call, std::string_view command) {
  return query::LiveAccess{call.reach.outside_root, command};
}

}  // namespace

// Unlike the live readers below, this handler passes no reach on: run_region gets only the root
// and the file text.
ToolResult handle_region(const ToolCall& call) {
  const fs::path root = tool_root_argument(call.default_root, call.arguments);
  auto file = required_string_argument(call.arguments, "file");
  if (!file) return std::unexpected(file.error());
  return run_command(root, [&](Output& out) { return run_region(out, root, *file); });
}

// Works like handle_region: one required file, and no reach handed to run_inspect.
ToolResult handle_inspect(const ToolCall& call) {
  const fs::path root = tool_root_argument(call.default_root, call.arguments);
  auto file = required_string_argument(call.arguments, "file");
  if (!file) return std::unexpected(file.error());
  return run_command(root, [&](Output& out) { return run_inspect(out, root, *file); });
}

// Two ways of naming the target share this handler, so neither 'file' nor 'region' can be required
// on its own, and both are read as optional text.
ToolResult handle_cat(const ToolCall& call) {
  const fs::path root = tool_root_argument(call.default_root, call.arguments);
  const auto file = optional_text(call.arguments, "file");
  const auto region = optional_text(call.arguments, "region");
  const auto symbol = optional_text(call.arguments, "symbol");
  const bool source = flag_argument(call.arguments, "source");
  // The refusal comes only when both are missing. A call with just a symbol is refused too, since
  // a symbol does not say which file to show, while a call with both passes both on and leaves the
  // choice to run_cat.
  if (!file && !region) return std::unexpected(ToolError::refusal("provide either 'file' or 'region'"));
  return run_command(root, [&](Output& out) {
    // The reach goes along as a plain flag here, where analyze, preview and concat pass a
    // LiveAccess that also carries the command name.
    return run_cat(out, root, file, region, symbol, source, call.reach.outside_root);
  });
}

// Both texts are required, unlike in handle_cat, where the symbol may be left out. The file is
// checked first, so a call with neither gets the error for the file.
ToolResult handle_read(const ToolCall& call) {
  const fs::path root = tool_root_argument(call.default_root, call.arguments);
  auto file = required_string_argument(call.arguments, "file");
  if (!file) return std::unexpected(file.error());
  auto symbol = required_string_argument(call.arguments, "symbol");
  if (!symbol) return std::unexpected(symbol.error());
  return run_command(root, [&](Output& out) { return run_read(out, root, *file, *symbol, call.reach.outside_root); });
}

ToolResult handle_analyze(const ToolCall& call) {
  const fs::path root = tool_root_argument(call.default_root, call.arguments);
  auto file = required_string_argument(call.arguments, "file");
  if (!file) return std::unexpected(file.error());
  // Built before the lambda so that the lambda can borrow it; it lives until run_command has
  // returned.
  const auto access = live_access(call, "analyze");
  // The empty optional and the true are fixed here, so an MCP caller has no argument that changes
  // them.
  return run_command(root, [&](Output& out) { return run_analyze(out, root, *file, std::nullopt, true, access); });
}

ToolResult handle_preview(const ToolCall& call) {
  const fs::path root = tool_root_argument(call.default_root, call.arguments);
  // No key is passed, so string_list_argument itself decides which argument holds the list.
  // Preview and concat therefore read their paths from the same place, and a change to that helper
  // touches both tools.
  auto paths = string_list_argument(call.arguments);
  if (!paths) return std::unexpected(paths.error());
  const bool expand = flag_argument(call.arguments, "expand");
  const auto access = live_access(call, "preview");
  return run_command(root, [&](Output& out) {
    // The root is passed twice, for two separate parameters of run_preview. Keep both when
    // changing the call.
    return run_preview(out, root, *paths, expand, root, true, std::nullopt, access);
  });
}

// Follows the same steps as handle_preview, with 'skeleton' as its only switch and "concat" as the
// command name in the access record.
ToolResult handle_concat(const ToolCall& call) {
  const fs::path root = tool_root_argument(call.default_root, call.arguments);
  auto paths = string_list_argument(call.arguments);
  if (!paths) return std::unexpected(paths.error());
  const bool skeleton = flag_argument(call.arguments, "skeleton");
  const auto access = live_access(call, "concat");
  return run_command(root, [&](Output& out) {
    return run_concat(out, root, *paths, skeleton, true, std::nullopt, access);
  });
}

// Takes one required file and passes the reach as a bare flag, as handle_cat and handle_read do.
ToolResult handle_override_cat(const ToolCall& call) {
  const fs::path root = tool_root_argument(call.default_root, call.arguments);
  auto file = required_string_argument(call.arguments, "file");
  if (!file) return std::unexpected(file.error());
  return run_command(root, [&](Output& out) { return run_override_cat(out, root, *file, call.reach.outside_root); });
}

}  // namespace lorvex::mcp
