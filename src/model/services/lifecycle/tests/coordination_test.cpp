// The coordination round against a local bare remote: what it does to the
// default branch and the store in each position of the branch against its
// upstream, the durability events it leaves, and the board's status line.
#include "model/services/lifecycle/coordination.hpp"

#include <gtest/gtest.h>

#include "git/durability.hpp"
#include "git/store_snapshot.hpp"
#include "testkit/testkit.hpp"
#include "workspace_fixture.hpp"

namespace fs = std::filesystem;
namespace lc = model::services::lifecycle;
using Kind = lc::CoordinationOutcome::Kind;

namespace {

// A repository whose main branch and store ref both equal those of its bare remote once
// construction ends. Members are destroyed in reverse order, so env outlives the repository that
// was used under it.
struct Remote {
  testkit::ScopedEnv env;
  testkit::TempRepo repo;
  fs::path remote;
  // The environment is set before the first git command in this body. The store is committed and
  // snapshotted before the push, which names both main and the store ref. The check is an EXPECT
  // because a fatal assertion cannot return from a constructor.
  Remote() {
    for (const auto& [name, value] : testkit::git_environment()) env.set(name, value);
    remote = repo.add_bare_remote();
    workspace_test::make_store(repo.path());
    repo.git({"add", "-A"});
    repo.git({"commit", "-qm", "store rules"});
    EXPECT_TRUE(git::snapshot_store_to_ref_default(repo.path(), "store"));
    repo.git({"push", "-q", "origin", "main", "refs/kavel/store"});
  }
  // Empty commits move a branch without touching files, so the working tree stays as clean or
  // dirty as the test left it. The directory is a parameter because the clone commits through here
  // as well.
  std::string commit(const fs::path& dir, const std::string& subject) const {
    testkit::git(dir, {"commit", "-q", "--allow-empty", "-m", subject});
    return head(dir);
  }
  // Drops the newline that ends git's output, so ids compare directly with each other.
  static std::string head(const fs::path& dir) {
    std::string out = testkit::git(dir, {"rev-parse", "HEAD"});
    out.pop_back();
    return out;
  }
  // The steps and states of the events recorded, in order.
  std::vector<std::string> events() const {
    std::vector<std::string> out;
    for (const auto& e : git::read_all_durability_events(repo.path())) {
      const std::string line = git::durability_event_line(e);
      // Skips the opening quote, the key and the three characters after it plus the value's own
      // quote: for step that is 4 + 4 = 8 characters. The value then runs to the next quote, so
      // the key must be present with a string value.
      auto word = [&](const char* key) {
        auto at = line.find(std::string("\"") + key + "\":\"") + std::string(key).size() + 4;
        return line.substr(at, line.find('"', at) - at);
      };
      out.push_back(word("step") + "/" + word("state"));
    }
    return out;
  }
};

}  // namespace

// One repository passes through all positions, and each block starts from the branch the previous
// one left, so the blocks cannot be reordered.
TEST(Coordination, EachPositionOfTheBranch) {
  Remote r;
  const fs::path root = r.repo.path();
  auto in_sync = lc::sync_main_and_store(root);
  EXPECT_EQ(in_sync.kind, Kind::MainInSync);
  EXPECT_EQ(in_sync.store.kind, git::StoreSyncOutcome::Kind::UpToDate);
  EXPECT_EQ(lc::board_status_line(in_sync), "Project files: current. Kavel board: current.");
  EXPECT_EQ(r.events(), (std::vector<std::string>{"fetch/started", "fetch/ok", "reconcile_store/started",
                                                  "reconcile_store/ok"}));

  // Removing the log makes events() return the next round alone.
  fs::remove(git::durability_log_path(root));
  r.commit(root, "one");
  const std::string tip = r.commit(root, "two");
  auto published = lc::sync_main_and_store(root);
  EXPECT_EQ(published.kind, Kind::Published);
  EXPECT_EQ(published.ahead, 2U);
  // The raw output still has its newline, while tip came through head() without one.
  EXPECT_EQ(testkit::git(r.remote, {"rev-parse", "main"}), tip + "\n");
  // With commits to publish, the round records an atomic push and no separate store
  // reconciliation.
  EXPECT_EQ(r.events(), (std::vector<std::string>{"fetch/started", "fetch/ok", "atomic_push/started", "atomic_push/ok"}));

  // Cloned after the publish, so it starts at tip. Its one pushed commit puts the first repository
  // exactly 1 behind.
  const fs::path other = r.repo.dir().path() / "other";
  testkit::git(r.repo.dir().path(), {"clone", "-q", r.remote.string(), other.string()});
  const std::string theirs = r.commit(other, "elsewhere");
  testkit::git(other, {"push", "-q", "origin", "main"});
  r.repo.write("README.md", "dirty\n");
  fs::remove(git::durability_log_path(root));
  auto dirty = lc::sync_main_and_store(root);
  EXPECT_EQ(dirty.kind, Kind::BehindDirty);
  EXPECT_EQ(dirty.behind, 1U);
  // The edited tracked file stops the fast-forward, so HEAD stays at tip. The store is still
  // reconciled, which is why the board reads as current while the project files need attention.
  EXPECT_EQ(Remote::head(root), tip);
  EXPECT_EQ(r.events(), (std::vector<std::string>{"fetch/started", "fetch/ok", "fast_forward_main/refused",
                                                  "reconcile_store/started", "reconcile_store/ok"}));
  EXPECT_EQ(lc::board_status_line(dirty), "Project files: need attention. Kavel board: current.");

  // Undoing the edit is the only change, and the same one-commit gap now fast-forwards.
  r.repo.git({"checkout", "--", "README.md"});
  auto forwarded = lc::sync_main_and_store(root);
  EXPECT_EQ(forwarded.kind, Kind::FastForwarded);
  EXPECT_EQ(Remote::head(root), theirs);

  // Both sides commit on top of the same fast-forwarded tip, which gives 1 ahead and 1 behind.
  r.commit(root, "mine");
  r.commit(other, "theirs again");
  testkit::git(other, {"push", "-q", "origin", "main"});
  auto diverged = lc::sync_main_and_store(root);
  EXPECT_EQ(diverged.kind, Kind::MainDiverged);
  EXPECT_EQ(std::pair(diverged.ahead, diverged.behind), std::pair(1U, 1U));

  // A new local branch has no upstream, so the fetch is recorded as skipped and neither main nor
  // the store is handled.
  r.repo.git({"checkout", "-qb", "topic"});
  fs::remove(git::durability_log_path(root));
  auto fresh = lc::sync_main_and_store(root);
  EXPECT_EQ(fresh.kind, Kind::NoUpstream);
  EXPECT_EQ(fresh.branch, "topic");
  EXPECT_EQ(r.events(), (std::vector<std::string>{"fetch/started", "fetch/skipped"}));
  r.repo.git({"checkout", "-q", "--detach"});
  EXPECT_EQ(lc::sync_main_and_store(root).kind, Kind::DetachedHead);
  EXPECT_EQ(lc::board_status_line(lc::sync_main_and_store(root)),
            "Project files: need attention. Kavel board: needs attention.");

  testkit::TempRepo alone;
  EXPECT_EQ(lc::sync_main_and_store(alone.path()).kind, Kind::NoRemote);
  // Without a remote the round ends before it records an event, so no log file is created.
  EXPECT_FALSE(fs::exists(git::durability_log_path(alone.path())));
}
