// A real temporary workspace for the issue-service tests: a git repository
// with a fresh store, opened as a Workspace.
#pragma once

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "git/runner.hpp"
#include "model/workspace/store_init.hpp"
#include "model/workspace/store_owner.hpp"
#include "model/workspace/workspace.hpp"
#include "testkit/testkit.hpp"

namespace service_test {
namespace fs = std::filesystem;

class TempWorkspace {
 public:
  TempWorkspace() {
    // Saves start the store's background embedding in this process: it ends
    // before a folder goes, so nothing is written into a removed store.
    static const bool hooked = (testkit::before_folder_removal(model::workspace::shutdown_store_owner_registry), true);
    (void)hooked;
    EXPECT_TRUE(git::git_run(root_.string(), {"init", "-q", "-b", "main"}));
    EXPECT_TRUE(git::git_run(root_.string(), {"config", "user.name", "Build Bot"}));
    EXPECT_TRUE(git::git_run(root_.string(), {"config", "user.email", "bot@example.invalid"}));
    auto init = model::workspace::init_store(root_);
    EXPECT_TRUE(init) << (init ? "" : init.error().message);
  }

  [[nodiscard]] const fs::path& root() const { return root_; }

  [[nodiscard]] model::workspace::Workspace open() const {
    auto ws = model::workspace::open_workspace(root_, model::workspace::OpenOptions::as_stored());
    EXPECT_TRUE(ws) << (ws ? "" : ws.error().message);
    return ws ? std::move(*ws) : model::workspace::Workspace{};
  }

 private:
  testkit::TempDir dir_{"kavel-svc"};
  fs::path root_ = dir_.path();
};

inline const std::string kScope =
    "**Concrete change:** x\n**Main surface:** y\n**Proof of done:** z\n**Out of scope:** w";

}  // namespace service_test
