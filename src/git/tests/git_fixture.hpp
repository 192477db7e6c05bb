/*
 * Gives a test its own folder under /tmp, deleted with all its contents when the object goes, and
 * runs git in it through a shell.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

#include "platform/command.hpp"

// A temporary folder with helpers to run git in it as a user would.
struct TempRepo {
  std::filesystem::path root;

  TempRepo() {
    // mkdtemp writes the final name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/kavel-git-XXXXXX";
    root = ::mkdtemp(tmpl);
  }
  ~TempRepo() { std::filesystem::remove_all(root); }

  std::string git(const std::string& args, const std::filesystem::path& in = {}) const {
    platform::CommandSpec spec;
    spec.program = "sh";
    // The shell parses `args`, so they can chain commands with &&. The -c settings reach only the
    // first git, which is why init_with_commit repeats the identity for its commit.
    spec.args = {"-c", "git -c user.name=t -c user.email=t@example.com -c init.defaultBranch=main " + args};
    spec.cwd = in.empty() ? root : in;
    auto run = platform::run_command(spec);
    EXPECT_TRUE(run.succeeded()) << args << ": " << run.err;
    return run.out;
  }
  void write(const std::string& relative, const std::string& text) const {
    auto path = root / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }
  void init_with_commit() const {
    git("init -q");
    write("README.md", "hello\n");
    git("add -A && git -c user.name=t -c user.email=t@example.com commit -qm init");
  }
};
