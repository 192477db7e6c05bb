// A machine of the test's own for code that writes outside the project: the
// home folder, the agent hosts' configuration folders and kavel's data
// folder (the project library) all lie in one temporary folder, and git has
// a fixed identity and no global configuration. Everything is put back when
// the object goes.
#pragma once

#include <filesystem>

#include "testkit/testkit.hpp"

namespace testkit {

class TempMachine {
 public:
  TempMachine() {
    for (const auto& [name, value] : git_environment()) env_.set(name, value);
    env_.set("HOME", home().string());
    env_.set("XDG_CONFIG_HOME", (home() / ".config").string());
    env_.set("CODEX_HOME", (home() / ".codex").string());
    env_.set("KAVEL_DATA_DIR", (dir_.path() / "data").string());
    std::filesystem::create_directories(home());
  }
  // Where the test puts its own folders.
  [[nodiscard]] const std::filesystem::path& path() const { return dir_.path(); }
  [[nodiscard]] std::filesystem::path home() const { return dir_.path() / "home"; }

 private:
  TempDir dir_{"kavel-machine"};
  ScopedEnv env_;
};

}  // namespace testkit
