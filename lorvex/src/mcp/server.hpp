// lorvex's MCP server: `lorvex mcp` over standard input and output,
// `lorvex serve` as the loopback HTTP hub, and the hub as a user service.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mcp/tool_call.hpp"
#include "mcp_dravel/server.hpp"

namespace lorvex::mcp {

// The server both transports run: identity, instructions, the index files
// as resources, the pre-call refresh (with the hub's `root` rule when `hub`)
// and the 33 tools. The default root is made absolute here, once.
[[nodiscard]] mcp_dravel::McpServer build_mcp_server(const std::string& default_root, bool hub,
                                                     ToolReach reach = {});

// LORVEX.md of the root and the index files that exist, as resources.
[[nodiscard]] std::vector<mcp_dravel::McpResource> list_index_resources(const mcp_dravel::ToolContext& context);

// The reach the operator gave the server through its environment.
[[nodiscard]] ToolReach reach_from_environment();

[[nodiscard]] int run_mcp_stdio(const std::string& default_root);
[[nodiscard]] int run_serve_http(const std::string& default_root, std::uint16_t port);
// `serve --install-service` (install) or `--uninstall-service`: the hub on
// `port` as a user service run by stavik; prints the outcome, returns 0 or 1.
[[nodiscard]] int run_serve_service(std::uint16_t port, bool install);

}  // namespace lorvex::mcp
