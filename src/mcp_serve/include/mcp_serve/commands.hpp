// The command handlers of kavel's MCP surfaces. Each takes over the command
// thread and returns the process exit code; these are program front ends and
// write their banners and errors to standard output and error.
#pragma once

#include <cstdint>
#include <filesystem>

namespace mcp_serve {

// `kavel mcp` (front of the resident owner) and `kavel mcp --hub`.
[[nodiscard]] int run_mcp(const std::filesystem::path& issue_root, bool hub);
// `kavel mcp-owner`: the resident owner of the workspace's store.
[[nodiscard]] int run_mcp_owner(const std::filesystem::path& issue_root);
// `kavel serve`: the loopback HTTP hub on `port` (0: any free port).
[[nodiscard]] int serve_http_hub(const std::filesystem::path& issue_root, std::uint16_t port);
// `kavel serve --check`: probes both hubs and prints what to do; 0 when both
// answer, else 1.
[[nodiscard]] int report_hub_probe(std::uint16_t kavel_port);

}  // namespace mcp_serve
