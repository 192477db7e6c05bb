// Real temporary folders, git repositories and stores for the workspace tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "model/records/workspace_issue.hpp"
#include "model/workspace/store_init.hpp"
#include "platform/command.hpp"
#include "testkit/testkit.hpp"

namespace workspace_test {
namespace fs = std::filesystem;

using testkit::TempDir;

inline std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

inline void spit(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs the shell command line `git <args>` in `dir` with the test kit's git
// identity; the test fails on a git failure.
inline std::string git(const fs::path& dir, const std::string& args) {
  platform::CommandSpec spec;
  spec.program = "sh";
  spec.args = {"-c", "git -c init.defaultBranch=main " + args};
  spec.env = testkit::git_environment();
  spec.cwd = dir;
  auto run = platform::run_command(spec);
  EXPECT_TRUE(run.succeeded()) << args << ": " << run.err;
  return run.out;
}

// A git repository at `dir` with one commit.
inline void make_repo(const fs::path& dir) {
  fs::create_directories(dir);
  git(dir, "init -q");
  spit(dir / "README.md", "hello\n");
  git(dir, "add README.md && git commit -qm init");
}

// A store at `dir` made by init.
inline void make_store(const fs::path& dir) {
  fs::create_directories(dir);
  auto made = model::workspace::init_store(dir);
  ASSERT_TRUE(made.has_value()) << made.error().text();
}

// An issue of the backlog file with a fixed recording time.
inline model::records::WorkspaceIssue backlog_issue(std::string id, std::string title) {
  model::records::WorkspaceIssue issue;
  issue.id = std::move(id);
  issue.title = std::move(title);
  issue.source_file = "issues-backlog.md";
  issue.recorded_at = "2026-01-01T00:00:00Z";
  return issue;
}

}  // namespace workspace_test
