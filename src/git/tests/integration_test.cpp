// Moving the default branch to an execution branch, the hotfix index steps,
// the execution-branch queries and the restore commit, in real repositories.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "git/integration_publish.hpp"
#include "git/restore.hpp"
#include "git/worktree.hpp"
#include "testkit/testkit.hpp"

namespace fs = std::filesystem;

namespace {

// A repository with git's environment set for the commands the tests run. The tests count on it
// starting with main checked out, one commit, and README.md tracked. The environment is applied in
// the constructor body, so `repo` already exists by then.
struct Repo {
  testkit::ScopedEnv env;
  testkit::TempRepo repo;
  Repo() {
    for (const auto& [name, value] : testkit::git_environment()) env.set(name, value);
  }
  std::string root() const { return repo.path().string(); }
  // Trailing newlines are cut so that a hash or a commit message can be compared directly with a
  // string.
  std::string git(const std::vector<std::string>& args) const {
    std::string out = repo.git(args);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // A commit of `file` holding `text` on the current branch.
  std::string commit(const std::string& file, const std::string& text, const std::string& subject) const {
    repo.write(file, text);
    // Only `file` is staged, so other edits in the working tree stay out of the commit.
    git({"add", file});
    git({"commit", "-qm", subject});
    return git({"rev-parse", "HEAD"});
  }
};

}  // namespace

// The repository is led through one blocking state after another. A missing branch, a detached
// HEAD and a wrong checkout come back as errors, while diverged branches come back as a successful
// result whose kind is NotFastForward.
TEST(Integration, RefusalsLeaveTheBranchAlone) {
  Repo r;
  const std::string base = r.git({"rev-parse", "HEAD"});
  EXPECT_EQ(git::integrate_into_primary(r.root(), "ISS-01").error().message,
            "execution branch kavel/ISS-01 has no commit to integrate");
  r.git({"checkout", "-qb", "kavel/ISS-01"});
  const std::string tip = r.commit("a.txt", "a\n", "work");
  r.git({"checkout", "-q", "--detach", "main"});
  EXPECT_EQ(git::integrate_into_primary(r.root(), "ISS-01").error().message,
            "integration refused because the primary checkout has a detached HEAD; switch it to 'main' and retry");
  r.git({"checkout", "-qb", "feature", "main"});
  EXPECT_EQ(git::integrate_into_primary(r.root(), "ISS-01").error().message,
            "integration refused because the primary checkout is on 'feature', but the integration target is 'main'; "
            "switch to 'main' and retry");
  r.git({"checkout", "-q", "main"});
  // This commit gives main something kavel/ISS-01 lacks, while the branch still has "work", so
  // neither contains the other.
  r.commit("b.txt", "b\n", "main moved on");
  auto diverged = git::integrate_into_primary(r.root(), "ISS-01");
  ASSERT_TRUE(diverged);
  EXPECT_EQ(diverged->kind, git::IntegrationOutcome::Kind::NotFastForward);
  // Main is neither at the branch tip nor back at its starting commit: it keeps the commit made
  // just above.
  EXPECT_NE(r.git({"rev-parse", "main"}), tip);
  EXPECT_NE(r.git({"rev-parse", "main"}), base);
}

TEST(Integration, FastForwardsWithoutARemoteAndThenIsIntegrated) {
  Repo r;
  // The branch points at main's own commit, so there is nothing to move and the outcome is
  // AlreadyIntegrated, not the error given for a branch that does not exist.
  r.git({"branch", "kavel/ISS-01"});
  EXPECT_EQ(git::integrate_into_primary(r.root(), "ISS-01")->kind, git::IntegrationOutcome::Kind::AlreadyIntegrated);
  r.git({"checkout", "-q", "kavel/ISS-01"});
  const std::string tip = r.commit("a.txt", "a\n", "work");
  r.git({"checkout", "-q", "main"});
  auto integrated = git::integrate_into_primary(r.root(), "ISS-01");
  ASSERT_TRUE(integrated) << integrated.error().message;
  EXPECT_EQ(integrated->kind, git::IntegrationOutcome::Kind::Integrated);
  EXPECT_EQ(integrated->target_branch, "main");
  // With no remote the integration still succeeds, but no push can be confirmed.
  EXPECT_FALSE(integrated->push_confirmed);
  EXPECT_EQ(r.git({"rev-parse", "main"}), tip);
  // The checkout has followed the ref: the branch's file is on disk too.
  EXPECT_TRUE(fs::exists(r.repo.path() / "a.txt"));
  EXPECT_TRUE(git::branch_integration_state(r.root(), "ISS-01"));
  // ISS-02 never had a branch here, and the result still converts to true.
  EXPECT_TRUE(git::branch_integration_state(r.root(), "ISS-02"));
}

TEST(Integration, QueriesOverGitOutput) {
  // Names are trimmed of spaces and the carriage return, then sorted; main is dropped for lacking
  // the prefix. A bare "kavel/" is kept with an empty id, so callers can meet one.
  EXPECT_EQ(git::execution_branches_from_output("kavel/FIX-02\n  kavel/FIX-01  \r\nmain\nkavel/\n"),
            (std::vector<std::pair<std::string, std::string>>{
                {"kavel/", ""}, {"kavel/FIX-01", "FIX-01"}, {"kavel/FIX-02", "FIX-02"}}));
  Repo r;
  const std::string base = r.git({"rev-parse", "HEAD"});
  r.commit("a.txt", "a\n", "one");
  r.commit("a.txt", "b\n", "two");
  // HEAD has two commits that base lacks and base has none of its own, so the count for the second
  // argument comes first in the pair.
  EXPECT_EQ(git::left_right_count(r.root(), base, "HEAD"), (std::pair<std::uint32_t, std::uint32_t>{2, 0}));
  // Argument order matters: the question is whether the first revision has commits that the second
  // lacks. Base has none beyond HEAD, but HEAD has two beyond base.
  EXPECT_TRUE(git::no_commits_beyond(r.root(), base, "HEAD"));
  EXPECT_FALSE(git::no_commits_beyond(r.root(), "HEAD", base));
  EXPECT_EQ(git::current_branch(r.root()), "main");
}

TEST(HotfixIndexSteps, ExactPathsAndTheIndexPutBack) {
  Repo r;
  r.commit("b.txt", "b\n", "more");
  r.repo.write("README.md", "changed\n");
  r.repo.write("b.txt", "changed\n");
  r.repo.write("new.txt", "untracked\n");
  // new.txt is missing from the list because it was never added.
  EXPECT_EQ(git::tracked_dirty_files(r.repo.path()).value(), (std::vector<std::string>{"README.md", "b.txt"}));
  // The snapshot has to be taken before staging, since it is the state restore_index_tree goes
  // back to below.
  auto snapshot = git::snapshot_index_tree(r.repo.path());
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(git::stage_exact_hotfix_paths(r.repo.path(), {}).error().message,
            "hotfix requires at least one dirty tracked file");
  auto staged = git::stage_exact_hotfix_paths(r.repo.path(), {"README.md"});
  ASSERT_TRUE(staged);
  // b.txt is just as dirty but was not named, so it stays out of the index.
  EXPECT_EQ(r.git({"diff", "--cached", "--name-only"}), "README.md");
  ASSERT_TRUE(git::restore_index_tree(r.repo.path(), *snapshot));
  EXPECT_EQ(r.git({"diff", "--cached", "--name-only"}), "");
  // No such tree exists here, so read-tree fails. Only the start of the message is compared,
  // because git's own words follow it.
  EXPECT_EQ(git::restore_index_tree(r.repo.path(), "0000000000000000000000000000000000000000").error().message.rfind(
                "git read-tree failed while restoring the index: ", 0),
            0U);
}

TEST(RestoreCommit, RefusalsThenASnapshotOfTheTarget) {
  Repo r;
  const std::string target = r.git({"rev-parse", "HEAD"});
  r.repo.write("a.txt", "a\n");
  r.git({"add", "a.txt"});
  r.git({"commit", "-qm", "feat: a\n\nIssue: ISS-01"});
  r.repo.write("a.txt", "b\n");
  r.git({"commit", "-qam", "fix: b\n\nIssue: ISS-02\nIssue: ISS-01"});
  const std::string head = r.git({"rev-parse", "HEAD"});
  EXPECT_EQ(git::create_restore_commit(r.root(), head).error().message,
            "HEAD is already at that commit; nothing to restore");
  // Text shaped like an option is reported as a revision that does not resolve.
  EXPECT_EQ(git::create_restore_commit(r.root(), "--output=x").error().message,
            "could not resolve '--output=x' to a commit");
  r.repo.write("README.md", "dirty\n");
  EXPECT_EQ(git::create_restore_commit(r.root(), target).error().message,
            "the working tree has uncommitted tracked changes; commit or stash them before restoring");
  // The edit must be undone first, or the restore below would be refused for the same reason.
  r.git({"checkout", "--", "README.md"});
  auto facts = git::restore_preview_facts(r.root(), target);
  EXPECT_EQ(facts.changed_paths, (std::vector<std::string>{"a.txt"}));
  // Ids run from the newest commit back, in trailer order, each listed once: "fix: b" gives ISS-02
  // then ISS-01, and the ISS-01 of "feat: a" adds nothing.
  EXPECT_EQ(facts.reopen_issue_ids, (std::vector<std::string>{"ISS-02", "ISS-01"}));
  EXPECT_TRUE(facts.target_is_ancestor);
  EXPECT_FALSE(facts.diverged);

  // A ten-character abbreviation is accepted, and the result carries the full hash.
  auto restored = git::create_restore_commit(r.root(), target.substr(0, 10));
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(restored->target_commit, target);
  EXPECT_EQ(restored->undone_issue_ids, (std::vector<std::string>{"ISS-02", "ISS-01"}));
  EXPECT_EQ(r.git({"rev-parse", "HEAD"}), restored->new_commit);
  // The restore adds a commit rather than moving the branch back: its tree equals the target's,
  // while its parent is the old HEAD.
  EXPECT_EQ(r.git({"rev-parse", "HEAD^{tree}"}), r.git({"rev-parse", target + "^{tree}"}));
  EXPECT_EQ(r.git({"rev-parse", "HEAD^"}), head);
  EXPECT_EQ(r.git({"log", "-1", "--format=%B"}),
            "restore: snapshot of " + target.substr(0, 8) + " (safe rewind, DEC-75)\n\nThe tree of this commit equals " +
                target + "; the commits after it stay in history.\n\nUndoes: ISS-02, ISS-01\n\nRestore-Target: " + target);
  // a.txt is not in the target's tree, so it is gone from the working folder as well.
  EXPECT_FALSE(fs::exists(r.repo.path() / "a.txt"));
  // "side" forks from the target, so its new commit is outside main's history even though both
  // share an ancestor.
  r.git({"checkout", "-qb", "side", target});
  const std::string side = r.commit("s.txt", "s\n", "side");
  r.git({"checkout", "-q", "main"});
  EXPECT_EQ(git::create_restore_commit(r.root(), side).error().message,
            "'" + side + "' is not an ancestor of HEAD; a restore only rewinds along this branch's own history (DEC-75)");
}
