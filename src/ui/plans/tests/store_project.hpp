// A real temporary project for the plan and decision view tests: a git
// repository with a fresh store, issues written into it, and what its store
// ref holds; and the page events the views' tests send.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "git/runner.hpp"
#include "model/services/plans/plan_state.hpp"
#include "model/workspace/store_init.hpp"
#include "model/workspace/store_owner.hpp"
#include "model/workspace/workspace_ops.hpp"
#include "testkit/testkit.hpp"
#include "ui/view/host.hpp"

namespace ui_store_test {
namespace fs = std::filesystem;

class StoreProject {
 public:
  StoreProject() : dir_("kavel-ui-store"), root_(dir_.path() / "work") {
    fs::create_directories(root_);
    testkit::git(root_, {"init", "-q", "-b", "main"});
    testkit::git(root_, {"config", "user.name", "Build Bot"});
    testkit::git(root_, {"config", "user.email", "bot@example.invalid"});
    auto init = model::workspace::init_store(root_);
    EXPECT_TRUE(init) << (init ? "" : init.error().message);
  }
  ~StoreProject() { model::workspace::shutdown_store_owner_registry(); }
  StoreProject(const StoreProject&) = delete;
  StoreProject& operator=(const StoreProject&) = delete;

  [[nodiscard]] const fs::path& root() const { return root_; }

  void add_issue(const std::string& id, model::records::IssueStatus status = model::records::IssueStatus::Backlog) {
    model::records::WorkspaceIssue issue;
    issue.id = id;
    issue.title = "Title of " + id;
    issue.status = status;
    issue.recorded_at = "2026-01-02T10:00:00Z";
    auto written = model::workspace::update_issue_in_workspace(root_, std::move(issue));
    ASSERT_TRUE(written) << written.error().text();
  }

  // The commits on the store ref.
  [[nodiscard]] int store_commits() const {
    auto out = git::git_output_bounded(root_.string(), {"rev-list", "--count", "refs/kavel/store"});
    return out ? std::stoi(*out) : 0;
  }
  // Git cannot move the store ref while this lock stands.
  void lock_store_ref() const {
    fs::path lock = root_ / ".git" / "refs" / "kavel" / "store.lock";
    fs::create_directories(lock.parent_path());
    std::ofstream(lock) << "";
  }
  void unlock_store_ref() const { fs::remove(root_ / ".git" / "refs" / "kavel" / "store.lock"); }

  [[nodiscard]] std::vector<model::workspace::Decision> decisions() const {
    auto ws = model::workspace::open_workspace(root_, model::workspace::OpenOptions::as_stored());
    return ws ? ws->decisions : std::vector<model::workspace::Decision>{};
  }

  [[nodiscard]] model::services::plans::PlanState plan() const {
    return model::services::plans::load_plan_state(root_);
  }

 private:
  testkit::TempDir dir_;
  fs::path root_;
};

inline ui::view::Event ui_event(std::string type, std::string value = {}) {
  ui::view::Event e;
  e.type = std::move(type);
  e.value = std::move(value);
  return e;
}

}  // namespace ui_store_test
