// A real temporary project for the shell tests: a git repository with a
// fresh store, the desktop workspace path pointing at it, and a virtual-time
// executor with a root scope.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "git/runner.hpp"
#include "model/workspace/store_init.hpp"
#include "model/workspace/store_owner.hpp"
#include "model/workspace/workspace_ops.hpp"
#include "ui/app/dashboard_state.hpp"
#include "ui/app/window_state.hpp"

namespace ui_test {
namespace fs = std::filesystem;

class TempProject {
 public:
  TempProject() {
    std::string pattern = (fs::temp_directory_path() / "kavel-ui-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    EXPECT_TRUE(git::git_run(root_.string(), {"init", "-q", "-b", "main"}));
    EXPECT_TRUE(git::git_run(root_.string(), {"config", "user.name", "Build Bot"}));
    EXPECT_TRUE(git::git_run(root_.string(), {"config", "user.email", "bot@example.invalid"}));
    auto init = model::init_store(root_);
    EXPECT_TRUE(init) << (init ? "" : init.error().message);
    ui::app::set_dashboard_workspace(root_);
  }
  ~TempProject() {
    model::shutdown_store_owner_registry();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  TempProject(const TempProject&) = delete;
  TempProject& operator=(const TempProject&) = delete;

  [[nodiscard]] const fs::path& root() const { return root_; }

  [[nodiscard]] model::Workspace open() const {
    auto ws = model::load_workspace(root_);
    EXPECT_TRUE(ws) << (ws ? "" : ws.error().message);
    return ws ? std::move(*ws) : model::Workspace{};
  }

  [[nodiscard]] ui::app::DashboardSignals signals() const {
    auto ws = open();
    return ui::app::make_dashboard_signals(ws, model::load_plan_state(root_), std::nullopt, false);
  }

  // Another writer (the command line, an agent) changes one issue.
  void write_issue(model::WorkspaceIssue issue) const {
    auto written = model::update_issue_in_workspace(root_, std::move(issue));
    ASSERT_TRUE(written) << written.error().text();
  }

 private:
  fs::path root_;
};

inline model::WorkspaceIssue make_issue(std::string id, std::string title) {
  model::WorkspaceIssue issue;
  issue.id = std::move(id);
  issue.title = std::move(title);
  issue.recorded_at = "2026-01-02T10:00:00Z";
  return issue;
}

inline const model::WorkspaceIssue* find(const std::vector<model::WorkspaceIssue>& list, const std::string& id) {
  for (const auto& i : list)
    if (i.id == id) return &i;
  return nullptr;
}

// Runs the executor (virtual time, real waits for the worker threads) until
// `done` holds or `limit` of real time passed.
template <class Exec>
bool pump_until(Exec& executor, const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    executor.wait_for_post(std::chrono::milliseconds(20));
    executor.advance(std::chrono::milliseconds(30));
    if (done()) return true;
  }
  return false;
}

}  // namespace ui_test
