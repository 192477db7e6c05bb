// Golden-file helpers shared by the facts and extraction golden tests.
// VARN_UPDATE_GOLDENS=1 rewrites the golden files after an intended change.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace varn_ast::testing {

inline std::string read_file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

inline void expect_matches_golden(const std::string& actual, const std::string& golden_path) {
  if (std::getenv("VARN_UPDATE_GOLDENS")) {
    std::ofstream(golden_path, std::ios::binary) << actual;
    return;
  }
  EXPECT_EQ(actual, read_file_text(golden_path))
      << "golden " << golden_path << " differs; rerun with VARN_UPDATE_GOLDENS=1 after checking the change";
}

// "sample.rs" -> "sample_rs", a valid test name.
inline std::string fixture_test_name(const ::testing::TestParamInfo<const char*>& info) {
  std::string n = info.param;
  for (char& c : n)
    if (c == '.') c = '_';
  return n;
}

}  // namespace varn_ast::testing
