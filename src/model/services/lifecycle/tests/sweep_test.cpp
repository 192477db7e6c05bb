// The sweep of orphaned execution worktrees and branches: a worktree with
// uncommitted work is kept (and its merged branch with it), a clean one goes,
// and the branch of a live issue is never touched.
#include "model/services/lifecycle/sweep.hpp"

#include <gtest/gtest.h>

#include "model/services/issues/issue_create.hpp"
#include "model/services/lifecycle/lifecycle.hpp"
#include "model/services/people/current_person.hpp"
#include "model/workspace/workspace.hpp"
#include "workspace_fixture.hpp"

namespace fs = std::filesystem;
namespace lc = model::services::lifecycle;

TEST(Sweep, KeepsWorkAndLiveIssuesAndClearsTheRest) {
  testkit::ScopedEnv env;
  for (const auto& [name, value] : testkit::git_environment()) env.set(name, value);
  testkit::TempDir dir;
  const fs::path root = dir.path() / "repo";
  workspace_test::make_repo(root);
  workspace_test::make_store(root);
  {
    auto ws = model::workspace::open_workspace(root);
    ws->people.push_back({"alice", "Alice", {}, {}, {}});
    for (const char* title : {"First", "Second"})
      ASSERT_TRUE(model::services::issues::create_issue(
          *ws,
          {title,
           "iss",
           {"feat"},
           "**Concrete change:** a\n**Main surface:** b\n**Proof of done:** c\n**Out of "
           "scope:** d\n",
           "issues-backlog",
           model::records::IssueStatus::Backlog},
          {}, {}));
    ASSERT_TRUE(model::workspace::save_workspace(*ws));
  }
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
