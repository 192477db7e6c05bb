// The sweep of orphaned execution worktrees and branches: a worktree with
// uncommitted work is kept (and its merged branch with it), a clean one goes,
// and the branch of a live issue is never touched.
#include "model/services/lifecycle/sweep.hpp"

#include <gtest/gtest.h>

#include "model/services/lifecycle/lifecycle.hpp"
#include "project_fixture.hpp"

namespace fs = std::filesystem;
namespace lc = model::services::lifecycle;

TEST(Sweep, KeepsWorkAndLiveIssuesAndClearsTheRest) {
  lifecycle_test::Project p;
  const fs::path& root = p.root;
  ASSERT_TRUE(lc::start(root, "ISS-01"));
  ASSERT_TRUE(lc::start(root, "ISS-02"));
  fs::create_directories(root / ".kavel/worktrees/.hidden");
  workspace_test::spit(root / ".kavel/worktrees/ISS-01/work.txt", "unsaved\n");
  {
    // ISS-01 is closed by other means, its worktree still holding work.
    auto ws = model::workspace::open_workspace(root);
    ws->issues[0].status = model::records::IssueStatus::Done;
    ASSERT_TRUE(model::workspace::save_workspace(*ws));
  }
  auto kept = lc::gc_execution_branches(root);
  ASSERT_TRUE(kept) << kept.error().text();
  EXPECT_EQ(kept->kept_dirty_worktrees, (std::vector<lc::KeptDirtyWorktree>{{"ISS-01", 1}}));
  EXPECT_TRUE(kept->removed_worktrees.empty());
  EXPECT_TRUE(kept->deleted_branches.empty());
  EXPECT_TRUE(kept->kept_unmerged_branches.empty());
  EXPECT_TRUE(fs::exists(root / ".kavel/worktrees/ISS-01/work.txt"));

  fs::remove(root / ".kavel/worktrees/ISS-01/work.txt");
  auto swept = lc::gc_execution_branches(root);
  ASSERT_TRUE(swept) << swept.error().text();
  EXPECT_EQ(swept->removed_worktrees, (std::vector<std::string>{"ISS-01"}));
  EXPECT_EQ(swept->deleted_branches, (std::vector<std::string>{"kavel/ISS-01"}));
  EXPECT_EQ(lc::to_json(*swept)["kept_dirty_worktrees"], core::Json::array());
  EXPECT_TRUE(fs::exists(root / ".kavel/worktrees/ISS-02"));
  EXPECT_TRUE(fs::exists(root / ".kavel/worktrees/.hidden"));
  EXPECT_EQ(lc::worktree_dir_names(root), (std::vector<std::string>{"ISS-02"}));
}
