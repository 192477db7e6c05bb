// A real temporary project for the shell tests: a git repository with a
// fresh store, the desktop workspace path pointing at it, and a virtual-time
// executor with a root scope.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "model/workspace/store_init.hpp"
#include "model/workspace/store_owner.hpp"
#include "model/workspace/workspace_ops.hpp"
#include "testkit/testkit.hpp"
#include "ui/app/background.hpp"
#include "ui/app/dashboard_state.hpp"
#include "ui/app/window_state.hpp"

namespace ui_test {
namespace fs = std::filesystem;

class TempProject {
 public:
  TempProject() : dir_("kavel-ui"), root_(dir_.path() / "work") {
    fs::create_directories(root_);
    testkit::git(root_, {"init", "-q", "-b", "main"});
    // The store commits run git in the repository itself: its identity
    // lives in the repository's configuration.
    testkit::git(root_, {"config", "user.name", "Build Bot"});
    testkit::git(root_, {"config", "user.email", "bot@example.invalid"});
    auto init = model::workspace::init_store(root_);
    EXPECT_TRUE(init) << (init ? "" : init.error().message);
    ui::app::set_dashboard_workspace(root_);
  }
  // Work still running for a window that is gone (a reload, a poll, a
  // commit) ends before the folder goes, so none of it writes there again.
  ~TempProject() {
    (void)ui::view::wait_for_blocking_work(std::chrono::seconds(20));
    (void)ui::app::wait_for_background_commits(std::chrono::seconds(20));
    model::workspace::shutdown_store_owner_registry();
  }
  TempProject(const TempProject&) = delete;
  TempProject& operator=(const TempProject&) = delete;

  // A folder beside the repository, removed with it.
  [[nodiscard]] fs::path scratch(const std::string& name) const { return dir_.path() / name; }
  [[nodiscard]] const fs::path& root() const { return root_; }

  [[nodiscard]] model::workspace::Workspace open() const {
    auto ws = model::workspace::open_workspace(root_, model::workspace::OpenOptions::as_stored());
    EXPECT_TRUE(ws) << (ws ? "" : ws.error().message);
    return ws ? std::move(*ws) : model::workspace::Workspace{};
  }

  [[nodiscard]] ui::app::DashboardSignals signals() const {
    auto ws = open();
    return ui::app::make_dashboard_signals(ws, model::workspace::load_plan_state(root_), std::nullopt, false);
  }

  // Another writer (the command line, an agent) changes one issue.
  void write_issue(model::records::WorkspaceIssue issue) const {
    auto written = model::workspace::update_issue_in_workspace(root_, std::move(issue));
    ASSERT_TRUE(written) << written.error().text();
  }

 private:
  testkit::TempDir dir_;
  fs::path root_;
};

inline model::records::WorkspaceIssue make_issue(std::string id, std::string title) {
  model::records::WorkspaceIssue issue;
  issue.id = std::move(id);
  issue.title = std::move(title);
  issue.recorded_at = "2026-01-02T10:00:00Z";
  return issue;
}

// The issue form saves only an issue with its Scope Contract and a
// governing decision: the decision DEC-1 of the project, and an issue that
// has both.
inline void add_decision(const TempProject& project) {
  auto ws = project.open();
  model::workspace::Decision decision;
  decision.decision_id = "DEC-1";
  decision.title = "Keep the store in git";
  decision.recorded_at = "2026-01-03T10:00:00Z";
  ws.decisions.push_back(decision);
  ASSERT_TRUE(model::workspace::save_workspace(ws));
}

inline model::records::WorkspaceIssue scoped_issue(std::string id, std::string title) {
  auto issue = make_issue(std::move(id), std::move(title));
  issue.description = "**Concrete change:** a\n**Main surface:** b\n**Proof of done:** c\n**Out of scope:** d";
  issue.decision_refs = {"DEC-1"};
  return issue;
}

inline const model::records::WorkspaceIssue* find(const std::vector<model::records::WorkspaceIssue>& list, const std::string& id) {
  for (const auto& i : list)
    if (i.id == id) return &i;
  return nullptr;
}

// Runs the executor (virtual time, real waits for the worker threads) until
// `done` holds or `limit` of real time passed. What is waited for is work
// on the worker threads: a store write, a git worktree, a commit, each
// flushed to the disk. On a machine whose disk other programs keep busy a
// start of an issue takes several seconds, so the default limit only
// guards against a test that would hang; it is no measure of how soon the
// work should be done.
template <class Exec>
bool pump_until(Exec& executor, const std::function<bool()>& done,
                std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    executor.wait_for_post(std::chrono::milliseconds(20));
    executor.advance(std::chrono::milliseconds(30));
    if (done()) return true;
  }
  return false;
}

}  // namespace ui_test
