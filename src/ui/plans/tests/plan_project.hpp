// A real temporary project for the plan tests: a git repository with a
// fresh store and a few issues, and what its store ref holds.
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

namespace plans_test {
namespace fs = std::filesystem;

class PlanProject {
 public:
  PlanProject() : dir_("kavel-plans"), root_(dir_.path() / "work") {
    fs::create_directories(root_);
    testkit::git(root_, {"init", "-q", "-b", "main"});
    testkit::git(root_, {"config", "user.name", "Build Bot"});
    testkit::git(root_, {"config", "user.email", "bot@example.invalid"});
    auto init = model::workspace::init_store(root_);
    EXPECT_TRUE(init) << (init ? "" : init.error().message);
  }
  ~PlanProject() { model::workspace::shutdown_store_owner_registry(); }
  PlanProject(const PlanProject&) = delete;
  PlanProject& operator=(const PlanProject&) = delete;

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

  [[nodiscard]] model::services::plans::PlanState plan() const {
    return model::services::plans::load_plan_state(root_);
  }

 private:
  testkit::TempDir dir_;
  fs::path root_;
};

}  // namespace plans_test
