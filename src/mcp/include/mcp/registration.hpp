// Registering the tool table with the MCP serving library, and the adapter
// every registered tool runs through: it resolves which repository the call
// addresses (the optional `root` argument, else the launch repository),
// strips `root`, runs the row's handler and stamps the result with the
// repository it touched.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "core/json.hpp"
#include "mcp/frame.hpp"
#include "mcp/tool_table.hpp"
#include "mcp_dravel/server.hpp"

namespace mcp {

struct RegistrationOptions {
  // The universal hub serves every repository: each call must name its root.
  bool hub = false;
  // Where handler warnings go; the program entry decides (standard error
  // for `kavel mcp`). Called from worker threads, possibly at once. Unset:
  // they are dropped.
  WarningSink warnings;
  // Commits and publishes the store of `repository` after a call that failed
  // once it had already written (ToolError::wrote), as a successful mutating
  // call would be; answers the publish report, which the error carries as
  // data {"kept": true, "publish": ...}. Unset: the error goes out alone.
  std::function<Json(const std::filesystem::path& repository, std::string_view tool)> commit_partial_write;
};

// One library tool for one row: name, description, the row's schema with the
// `root` property, the class from the row's classifier, no explicit lane and
// no extra annotations, and the adapter below as its handler.
[[nodiscard]] mcp_dravel::ToolEntry tool_entry_for_row(const ToolTableRow& row, const RegistrationOptions& options);
// The whole table, or the given rows, in order. The rows' texts must
// outlive the server (the table's are static).
[[nodiscard]] mcp_dravel::McpServer register_tool_table(mcp_dravel::McpServer server,
                                                        const RegistrationOptions& options);
[[nodiscard]] mcp_dravel::McpServer register_tool_rows(mcp_dravel::McpServer server,
                                                       std::span<const ToolTableRow> rows,
                                                       const RegistrationOptions& options);

// The repository a call works on.
struct CallRoot {
  std::filesystem::path root;                  // the issue root whose .kavel holds the store
  std::optional<std::filesystem::path> target;  // canonical repository root; none for hub discovery
};

[[nodiscard]] ToolExpected<CallRoot> resolve_call_root(const std::filesystem::path& launch_root,
                                                       const Json& arguments, bool hub, std::string_view tool);
// A copy of the arguments without "root" (other values copied unchanged).
[[nodiscard]] Json strip_root_argument(const Json& arguments);
// result[key] = member (replacing one the result has); a result that is not
// an object becomes {key: member, "value": result}.
void set_result_member(Json& result, std::string_view key, Json member);
// result.target = {"root": target}; a result that is not an object becomes
// {"target": ..., "value": result}.
void add_publish_target(Json& result, const std::filesystem::path& target);
// The row's classifier on the arguments without `root`.
[[nodiscard]] bool classify_call_mutation(const MutationRule& rule, const Json& arguments);

// Runs one call of `row` as the registered adapter does: its printed answer
// when the row prints this call's, else the value its handler builds.
[[nodiscard]] ToolExpected<mcp_dravel::ToolAnswer> invoke_tool_answer(const ToolTableRow& row,
                                                                      const std::filesystem::path& launch_root,
                                                                      const Json& arguments,
                                                                      const RegistrationOptions& options);
// The same call's answer as a value.
[[nodiscard]] ToolResult invoke_tool(const ToolTableRow& row, const std::filesystem::path& launch_root,
                                     const Json& arguments, const RegistrationOptions& options);

}  // namespace mcp
