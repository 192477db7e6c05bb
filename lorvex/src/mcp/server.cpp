#include "mcp/server.hpp"

namespace lorvex::mcp {

int run_mcp_stdio(const std::string&) { return 1; }
int run_serve_http(const std::string&, std::uint16_t) { return 1; }
int run_serve_service(std::uint16_t, bool) { return 1; }

}  // namespace lorvex::mcp
