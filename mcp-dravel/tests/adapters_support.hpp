// Temporary folders, whole-file helpers and real git repositories for the
// adapter tests.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "testkit/testkit.hpp"

namespace adapters_test {

namespace fs = std::filesystem;

using testkit::TempDir;

inline void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

inline ino_t inode(const fs::path& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_ino;
}

inline unsigned mode_bits(const fs::path& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

inline int run(const std::string& command) { return std::system(command.c_str()); }

// A real repository with one commit, so worktrees can be added to it.
inline void git_init(const fs::path& dir) {
  fs::create_directories(dir);
  testkit::git(dir, {"init", "-q"});
  testkit::git(dir, {"commit", "-q", "--allow-empty", "-m", "init"});
}

}  // namespace adapters_test
