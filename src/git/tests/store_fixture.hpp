#pragma once

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

#include "platform/command.hpp"
#include "testkit/testkit.hpp"

// A push time limit generous enough for a loaded machine (the sanitizer
// build running every test at once); a local push takes milliseconds.
struct PushTimeout {
  testkit::ScopedEnv limit{"KAVEL_STORE_PUSH_TIMEOUT_MS", "20000"};
};

// A bare remote and clones of it in a temporary folder, with a private home
// so the user's own git configuration never leaks in; the environment is put
// back and the folder removed when the world goes.
struct StoreWorld {
  testkit::TempDir folder{"kavel-store"};
  testkit::ScopedEnv env;
  std::filesystem::path top = folder.path();
  std::filesystem::path remote = top / "remote.git";

  StoreWorld() {
    std::filesystem::create_directories(top / "home");
    env.set("HOME", (top / "home").string());
    env.set("XDG_CONFIG_HOME", (top / "home").string());
    env.set("GIT_CONFIG_NOSYSTEM", "1");
    env.unset("GIT_COMMITTER_NAME");
    env.unset("GIT_COMMITTER_EMAIL");
    sh("git init -q --bare -b main " + remote.string(), top);
  }

  static std::string sh(const std::string& script, const std::filesystem::path& in, bool expect_ok = true) {
    platform::CommandSpec spec;
    spec.program = "sh";
    spec.args = {"-c", script};
    spec.cwd = in;
    auto run = platform::run_command(spec);
    if (expect_ok) {
      EXPECT_TRUE(run.succeeded()) << script << ": " << run.err;
    }
    return run.out;
  }
  static std::string line(const std::string& script, const std::filesystem::path& in) {
    std::string out = sh(script, in, false);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  // A checkout with an identity, .kavel ignored on the code branch. The
  // first one also seeds the remote's main branch.
  std::filesystem::path clone(const std::string& name, bool with_origin = true) {
    auto dir = top / name;
    if (!with_origin) {
      sh("git init -q -b main " + dir.string(), top);
    } else if (line("git ls-remote --heads " + remote.string(), top).empty()) {
      sh("git init -q -b main " + dir.string() + " && cd " + dir.string() + " && git remote add origin " +
             remote.string(),
         top);
    } else {
      sh("git clone -q " + remote.string() + " " + dir.string(), top);
    }
    sh("git config user.name Tester && git config user.email tester@example.com", dir);
    if (line("git rev-parse --verify --quiet HEAD", dir).empty()) {
      write(dir, ".gitignore", ".kavel/\n");
      sh("git add .gitignore && git commit -qm init", dir);
      if (with_origin) sh("git push -q origin main", dir);
    }
    return dir;
  }

  static void write(const std::filesystem::path& dir, const std::string& relative, const std::string& text) {
    auto path = dir / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // Written as a save writes: a temporary file renamed over the record.
  static void replace(const std::filesystem::path& dir, const std::string& relative, const std::string& text) {
    write(dir, relative + ".tmp.4242", text);
    std::filesystem::rename(dir / (relative + ".tmp.4242"), dir / relative);
  }
  static std::string read(const std::filesystem::path& dir, const std::string& relative) {
    std::ifstream in(dir / relative, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::string ref(const std::filesystem::path& dir, const std::string& name) {
    return line("git rev-parse --verify --quiet " + name, dir);
  }
  // Every path of a commit's tree, with its mode: "100644 .kavel/a".
  static std::string tree_listing(const std::filesystem::path& dir, const std::string& rev) {
    return sh("git ls-tree -r --format='%(objectmode) %(path)' " + rev + " 2>/dev/null || git ls-tree -r " + rev +
                  " | awk '{print $1\" \"$4}'",
              dir, false);
  }
};
