// The handlers of the 33 code-map tools. Each reads its own arguments,
// fills the parameters of one command and runs it inside the output capture
// on the call's root (lorvex_brief, lorvex_install_protocol and
// lorvex_architecture_check run no capture).
#pragma once

#include "mcp/tool_call.hpp"

namespace lorvex::mcp {

[[nodiscard]] ToolResult handle_brief(const ToolCall& call);
[[nodiscard]] ToolResult handle_summary(const ToolCall& call);
[[nodiscard]] ToolResult handle_context(const ToolCall& call);
[[nodiscard]] ToolResult handle_find(const ToolCall& call);
[[nodiscard]] ToolResult handle_search(const ToolCall& call);
[[nodiscard]] ToolResult handle_where(const ToolCall& call);
[[nodiscard]] ToolResult handle_region(const ToolCall& call);
[[nodiscard]] ToolResult handle_cat(const ToolCall& call);
[[nodiscard]] ToolResult handle_inspect(const ToolCall& call);
[[nodiscard]] ToolResult handle_preview(const ToolCall& call);
[[nodiscard]] ToolResult handle_analyze(const ToolCall& call);
[[nodiscard]] ToolResult handle_read(const ToolCall& call);
[[nodiscard]] ToolResult handle_callers(const ToolCall& call);
[[nodiscard]] ToolResult handle_path(const ToolCall& call);
[[nodiscard]] ToolResult handle_trace(const ToolCall& call);
[[nodiscard]] ToolResult handle_deps(const ToolCall& call);
[[nodiscard]] ToolResult handle_tree(const ToolCall& call);
// An absent "subsystem" reaches the command as an empty optional, so the command itself decides
// what a call without one covers.
[[nodiscard]] ToolResult handle_chapters(const ToolCall& call);
[[nodiscard]] ToolResult handle_architecture_data(const ToolCall& call);
// With "out", "profile" and "format" left out, the call works on docs/architecture under the root,
// with profile ai and format markdown. A refused "out" folder ends the call before the capture
// starts, so the command never runs.
[[nodiscard]] ToolResult handle_architecture_generate(const ToolCall& call);
// Gives a successful result only for a fresh bundle. A stale bundle or a failed policy comes back
// as a refusal that carries the report, so a caller has to read the error to learn what is out of
// date.
[[nodiscard]] ToolResult handle_architecture_check(const ToolCall& call);
// Takes no "out" folder, so unlike generate, manifest and check it has no folder to confine to the
// root.
[[nodiscard]] ToolResult handle_architecture_print(const ToolCall& call);
// Resolves and confines "out" just as generate does, but reads neither "format" nor "clean".
[[nodiscard]] ToolResult handle_architecture_manifest(const ToolCall& call);
[[nodiscard]] ToolResult handle_docs(const ToolCall& call);
[[nodiscard]] ToolResult handle_install_protocol(const ToolCall& call);
[[nodiscard]] ToolResult handle_grep(const ToolCall& call);
[[nodiscard]] ToolResult handle_diff_impact(const ToolCall& call);
[[nodiscard]] ToolResult handle_concat(const ToolCall& call);
[[nodiscard]] ToolResult handle_style(const ToolCall& call);
[[nodiscard]] ToolResult handle_gaps(const ToolCall& call);
[[nodiscard]] ToolResult handle_validate(const ToolCall& call);
[[nodiscard]] ToolResult handle_generate(const ToolCall& call);
[[nodiscard]] ToolResult handle_override_cat(const ToolCall& call);

}  // namespace lorvex::mcp
