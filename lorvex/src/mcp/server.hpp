// lorvex's MCP server: `lorvex mcp` over standard input and output,
// `lorvex serve` as the loopback HTTP hub, and the hub as a user service.
#pragma once

#include <cstdint>
#include <string>

namespace lorvex::mcp {

[[nodiscard]] int run_mcp_stdio(const std::string& default_root);
[[nodiscard]] int run_serve_http(const std::string& default_root, std::uint16_t port);
[[nodiscard]] int run_serve_service(std::uint16_t port, bool install);

}  // namespace lorvex::mcp
