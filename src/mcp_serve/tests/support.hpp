// A temporary git repository (with an optional kavel store and bare remote)
// for the MCP surface tests. Identity comes from the environment of each git
// call, so no global git identity is needed.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/command.hpp"

struct ServeRepo {
  std::filesystem::path base;  // holds everything the test makes
  std::filesystem::path root;  // the repository

  explicit ServeRepo(bool git_init = true) {
    char tmpl[] = "/tmp/kavel-serve-XXXXXX";
    base = ::mkdtemp(tmpl);
    root = base / "repo";
    std::filesystem::create_directories(root);
    if (git_init) {
      git("init -q -b main");
      write("README.md", "hello\n");
      git("add README.md");
      git("commit -qm init");
    }
  }
  ~ServeRepo() { std::filesystem::remove_all(base); }
  ServeRepo(const ServeRepo&) = delete;

  static std::string run_git(const std::filesystem::path& cwd, const std::string& args) {
    platform::CommandSpec spec;
    spec.program = "sh";
    spec.args = {"-c", "git -c user.name=t -c user.email=t@example.com " + args};
    spec.cwd = cwd;
    spec.env = {{"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@example.com"},
                {"GIT_COMMITTER_NAME", "t"}, {"GIT_COMMITTER_EMAIL", "t@example.com"}};
    spec.timeout = std::chrono::seconds(60);
    auto run = platform::run_command(spec);
    EXPECT_TRUE(run.succeeded()) << args << ": " << run.err;
    return run.out;
  }
  std::string git(const std::string& args) const { return run_git(root, args); }

  // A bare repository as `origin`.
  std::filesystem::path add_bare_remote() const {
    auto remote = base / "remote.git";
    run_git(base, "init -q --bare " + remote.string());
    git("remote add origin " + remote.string());
    return remote;
  }

  void write(const std::string& relative, const std::string& text) const {
    auto path = root / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
};
