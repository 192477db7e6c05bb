#pragma once

#include <chrono>
#include <system_error>
#include <thread>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>

#include "platform/command.hpp"

// A push time limit generous enough for a loaded machine (the sanitizer
// build running every test at once); a local push takes milliseconds.
struct PushTimeout {
  PushTimeout() { ::setenv("KAVEL_STORE_PUSH_TIMEOUT_MS", "20000", 1); }
  ~PushTimeout() { ::unsetenv("KAVEL_STORE_PUSH_TIMEOUT_MS"); }
};

// A bare remote and clones of it in a temporary folder, with a private home
// so the user's own git configuration never leaks in.
struct StoreWorld {
  std::filesystem::path top;
  std::filesystem::path remote;

  StoreWorld() {
    char tmpl[] = "/tmp/kavel-store-XXXXXX";
    top = ::mkdtemp(tmpl);
    std::filesystem::create_directories(top / "home");
    ::setenv("HOME", (top / "home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (top / "home").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    ::unsetenv("GIT_COMMITTER_NAME");
    ::unsetenv("GIT_COMMITTER_EMAIL");
    remote = top / "remote.git";
    sh("git init -q --bare -b main " + remote.string(), top);
  }
  // A background publish may still be recording its watermark while the
  // world is torn down: retry instead of throwing from the destructor.
  ~StoreWorld() {
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::error_code ec;
      std::filesystem::remove_all(top, ec);
      if (!ec) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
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
