// Runs git in temporary repositories for tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/command.hpp"

namespace lorvex::testing {

// ASSERT_TRUE returns from this function only, so after a failed command the calling test runs on
// unless it checks for fatal failures.
inline void git(const std::filesystem::path& dir, std::vector<std::string> args) {
  platform::CommandSpec spec;
  spec.program = "git";
  // Git takes these options only ahead of the subcommand, so the caller's args are appended after
  // them.
  spec.args = {"-C", dir.string(), "-c", "user.name=Test", "-c", "user.email=test@example.com",
               "-c", "init.defaultBranch=main", "-c", "commit.gpgsign=false"};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  auto run = platform::run_command(spec);
  ASSERT_TRUE(run.succeeded()) << "git failed: " << run.err << run.spawn_error;
}

}  // namespace lorvex::testing
