// A user environment of its own for the agent-host tests: HOME, the XDG
// folders and PATH point into a temporary folder, CODEX_HOME is unset, and
// everything is put back afterwards. The real home is never touched.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>

#include "workspace_fixture.hpp"

namespace adapters_test {
using namespace workspace_test;

class ScopedEnv {
 public:
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
  }
  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    if (saved_.contains(name)) return;
    const char* v = std::getenv(name.c_str());
    saved_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

inline void make_executable(const fs::path& path, std::string_view script) {
  spit(path, script);
  ::chmod(path.c_str(), 0755);
}

class UserSandbox : public testing::Test {
 protected:
  void SetUp() override {
    home_ = tmp_.path() / "home";
    bin_ = tmp_.path() / "bin";
    fs::create_directories(home_);
    fs::create_directories(bin_);
    env_.set("HOME", home_.string());
    env_.set("XDG_CONFIG_HOME", (home_ / ".config").string());
    env_.set("XDG_DATA_HOME", (home_ / ".local/share").string());
    env_.set("XDG_CACHE_HOME", (home_ / ".cache").string());
    env_.unset("CODEX_HOME");
    env_.unset("USERPROFILE");
    env_.set("PATH", bin_.string() + ":/usr/bin:/bin");
  }

  TempDir tmp_;
  ScopedEnv env_;
  fs::path home_;
  fs::path bin_;
};

}  // namespace adapters_test
