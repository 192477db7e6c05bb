// A temporary git repository and the built `kavel` program run inside it,
// with its own data folder and home folder, so that no test touches the
// user's library or the agent hosts' files in the user's home (a command such
// as `setup --user` edits ~/.claude.json and the Codex user file).
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/command.hpp"
#include "testkit/testkit.hpp"

struct KavelRun {
  int code = -1;
  std::string out, err;
};

struct KavelRepo {
  testkit::TempDir folder{"kavel-e2e"};
  std::filesystem::path base = folder.path();  // holds the repository and the data folder
  std::filesystem::path root = base / "repo";  // the repository
  std::filesystem::path data = base / "data";  // KAVEL_DATA_DIR
  std::filesystem::path home = base / "home";  // HOME

  explicit KavelRepo(bool git_init = true) {
    std::filesystem::create_directories(root);
    std::filesystem::create_directories(home);
    if (git_init) {
      git("init -q -b main");
      write("README.md", "hello\n");
      git("add README.md");
      git("commit -qm init");
    }
  }

  std::string git(const std::string& args) const {
    platform::CommandSpec spec;
    spec.program = "sh";
    spec.args = {"-c", "git -c user.name=t -c user.email=t@example.com " + args};
    spec.cwd = root;
    // A git inside the command ($(git commit-tree ...)) gets the identity too.
    spec.env = {{"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@example.com"},
                {"GIT_COMMITTER_NAME", "t"}, {"GIT_COMMITTER_EMAIL", "t@example.com"}};
    auto run = platform::run_command(spec);
    EXPECT_TRUE(run.succeeded()) << args << ": " << run.err;
    return run.out;
  }
  void write(const std::string& relative, const std::string& text) const {
    auto path = root / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  std::string read(const std::filesystem::path& path) const {
    std::ifstream in(path.is_absolute() ? path : root / path, std::ios::binary);
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
  }

  // What every run of the program here sees: its own data, home and
  // configuration folders, and a git identity.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment() const {
    return {{"KAVEL_DATA_DIR", data.string()},
            {"HOME", home.string()},
            {"CODEX_HOME", std::nullopt},
            {"USERPROFILE", std::nullopt},
            {"XDG_CONFIG_HOME", (base / "config").string()},
            {"XDG_DATA_HOME", (base / "share").string()},
            {"XDG_CACHE_HOME", (base / "cache").string()},
            {"GIT_AUTHOR_NAME", "t"},
            {"GIT_AUTHOR_EMAIL", "t@example.com"},
            {"GIT_COMMITTER_NAME", "t"},
            {"GIT_COMMITTER_EMAIL", "t@example.com"}};
  }

  KavelRun kavel(std::vector<std::string> args, std::optional<std::string> input = std::nullopt,
                 std::vector<std::pair<std::string, std::optional<std::string>>> env = {},
                 std::chrono::seconds timeout = std::chrono::seconds(60)) const {
    platform::CommandSpec spec;
    spec.program = KAVEL_BINARY;
    spec.args = std::move(args);
    spec.cwd = root;
    spec.env = environment();
    for (auto& e : env) {
      std::erase_if(spec.env, [&](const auto& kept) { return kept.first == e.first; });
      spec.env.push_back(std::move(e));
    }
    spec.input = input ? input : std::optional<std::string>("");
    spec.timeout = timeout;
    auto run = platform::run_command(spec);
    EXPECT_TRUE(run.completed()) << run.spawn_error;
    return {run.exit_code, run.out, run.err};
  }
};
