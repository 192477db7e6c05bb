// Small helpers the MCP surface tests share: parsing JSON literals and
// comparing against golden files (KAVEL_UPDATE_GOLDEN=1 rewrites them).
#pragma once

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/json.hpp"

namespace mcp_test {

inline core::Json parse(std::string_view text) {
  auto value = core::parse_json(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : core::Json();
}

inline std::string golden_path(std::string_view name) {
  return std::string(KAVEL_TEST_SOURCE_DIR) + "/tests/golden/" + std::string(name);
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// True when the golden file was rewritten instead of compared.
inline bool update_golden(std::string_view name, const std::string& actual) {
  const char* update = std::getenv("KAVEL_UPDATE_GOLDEN");
  if (update == nullptr || std::string_view(update) != "1") return false;
  std::ofstream(golden_path(name), std::ios::binary) << actual;
  return true;
}

}  // namespace mcp_test
