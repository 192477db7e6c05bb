// lorvex_brief, lorvex_install_protocol, lorvex_generate, lorvex_validate.
#include "commands/generate_cmd.hpp"
#include "commands/query_cmds.hpp"
#include "mcp/handlers.hpp"
#include "mcp/protocol.hpp"

namespace lorvex::mcp {

// The call is ignored, so no root is needed. The currency check runs anew on each request and can
// start up to three git commands one after another, each with its own time limit.
ToolResult handle_brief(const ToolCall&) { return current_brief(); }

// The snippet is a view of a constant, so it is copied into a string that the result can own.
// Nothing is written to the repository here.
ToolResult handle_install_protocol(const ToolCall&) { return std::string(navigation_ladder_snippet()); }

// before_tool_call leaves this tool out of the automatic index refresh, as the map is built here
// anyway.
ToolResult handle_generate(const ToolCall& call) {
  const fs::path root = tool_root_argument(call.default_root, call.arguments);
  GenerateOptions options;
  // Name and purpose stay optional, so generate_map can tell an omitted value from a given one;
  // the format is settled here instead.
  options.name = optional_text(call.arguments, "name");
  options.purpose = optional_text(call.arguments, "purpose");
  options.format = optional_text(call.arguments, "format").value_or("md");
  fs::path output = root / "LORVEX.md";
  if (auto given = optional_text(call.arguments, "output")) {
    // A relative output is taken from the root and not from the server's working directory: with
    // root /r, docs/map.md becomes /r/docs/map.md. An absolute path is kept as given.
    output = fs::path(*given).is_absolute() ? fs::path(*given) : root / *given;
    // The check runs on the joined path, the same one that generate_map receives. The default
    // output lies directly under the root and does not pass through here.
    if (auto refused = confine_to_root(root, output, "output", call.reach)) return std::unexpected(*refused);
  }
  // The chat bundle, when asked for, is part of the answer: never a file, never the clipboard.
  options.chat = options.chat_stdout = flag_argument(call.arguments, "chat");
  return run_command(
      root, [&](Output& out) { return generate_map(out, root, output, options, false); }, false);
}

// This tool is also left out of the automatic refresh, so the check sees the map as it stands on
// disk and not one rebuilt just before the call.
ToolResult handle_validate(const ToolCall& call) {
  const fs::path root = tool_root_argument(call.default_root, call.arguments);
  const std::string file = optional_text(call.arguments, "file").value_or((root / "LORVEX.md").string());
  // The default path takes the same check as a given one, because both arrive here in the same
  // variable.
  if (auto refused = confine_to_root(root, file, "file", call.reach)) return std::unexpected(*refused);
  const bool strict = flag_argument(call.arguments, "strict");
  return run_command(root, [&](Output& out) { return run_validate(out, root, root, file, strict); });
}

}  // namespace lorvex::mcp
