// Serves kavel's tool table over standard input/output with no resident
// owner, for the MCP client conformance test.
//   kavel_mcp_table_server [--hub] [--root DIR]
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "mcp/registration.hpp"
#include "mcp_dravel/server.hpp"

int main(int argc, char** argv) {
  mcp::RegistrationOptions options;
  std::filesystem::path root = std::filesystem::current_path();
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--hub") == 0) {
      options.hub = true;
    } else if (std::strcmp(argv[i], "--root") == 0 && i + 1 < argc) {
      root = argv[++i];
    } else {
      std::cerr << "usage: kavel_mcp_table_server [--hub] [--root DIR]\n";
      return 2;
    }
  }
  options.warnings = [](std::string_view line) { std::cerr << "kavel: " << line << "\n"; };
  auto server = mcp_dravel::new_server("kavel", "0.8.0+table", root);
  server.env_prefix = "KAVEL";
  server.require_owner = false;
  server = mcp::register_tool_table(std::move(server), options);
  return mcp_dravel::serve_stdio(mcp_dravel::into_shared_server(std::move(server)));
}
