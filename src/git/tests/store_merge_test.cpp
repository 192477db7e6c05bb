#include <gtest/gtest.h>

#include <filesystem>

#include "git/store_merge.hpp"
#include "git/store_snapshot.hpp"
#include "git/watermarks.hpp"
#include "store_fixture.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using K = git::StoreSyncOutcome::Kind;

// Two clones that share a first store snapshot.
struct TwoClones {
  StoreWorld w;
  fs::path a, b;
  TwoClones() {
    a = w.clone("a");
    w.write(a, ".kavel/store.meta", "generation = 1\n");
    w.write(a, ".kavel/issues/ISS-1.toml", "title = \"one\"\n");
    EXPECT_EQ(git::snapshot_store_to_ref(a, "m", git::Publish::Foreground, 10s)->kind, K::Pushed);
    b = w.clone("b");
    EXPECT_TRUE(git::configure_store_fetch_refspec(b));
  }
  void commit(const fs::path& dir) { ASSERT_TRUE(git::snapshot_store_to_ref_default(dir, "m")); }
};

// Adds the two sides' generations, as a record layer would combine counters.
git::StoreMergeHook counter_hook() {
  git::StoreMergeHook hook;
  hook.handles = [](std::string_view p) { return p == ".kavel/store.meta"; };
  hook.merge = [](std::string_view, const std::optional<std::string>& base, const std::optional<std::string>& ours,
                  const std::optional<std::string>& theirs, git::MergePreference) -> std::optional<std::string> {
    auto gen = [](const std::optional<std::string>& t) { return t ? std::stoi(t->substr(13)) : 0; };
    if (!ours || !theirs) return std::nullopt;
    return "generation = " + std::to_string(gen(ours) + gen(theirs) - gen(base)) + "\n";
  };
  return hook;
}

TEST(StoreSync, PassesMoveOnlyRefs) {
  TwoClones t;
  // In step.
  EXPECT_EQ(git::sync_store_ref(t.b.string())->kind, K::UpToDate);
  EXPECT_EQ(git::load_watermarks(t.b).store_fetch->sha, t.w.ref(t.b, "refs/kavel/store"));
  // Local ahead: one push.
  t.w.write(t.b, ".kavel/issues/ISS-2.toml", "title = \"two\"\n");
  ASSERT_TRUE(git::snapshot_store_to_ref(t.b, "m", git::Publish::Background, 10s));
  for (int i = 0; i < 100 && t.w.ref(t.w.remote, "refs/kavel/store") != t.w.ref(t.b, "refs/kavel/store"); ++i)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(git::sync_store_ref(t.b.string())->kind, K::UpToDate);
  // Local behind: fast-forward the ref, working files untouched until the gate.
  auto pulled = git::sync_store_ref(t.a.string());
  ASSERT_TRUE(pulled);
  EXPECT_EQ(pulled->kind, K::Pulled);
  EXPECT_EQ(t.w.ref(t.a, "refs/kavel/store"), t.w.ref(t.b, "refs/kavel/store"));
  EXPECT_FALSE(fs::exists(t.a / ".kavel/issues/ISS-2.toml"));
  EXPECT_EQ(git::ensure_store_reconciled(t.a).value(), git::StoreDrift::Behind);
  EXPECT_TRUE(fs::exists(t.a / ".kavel/issues/ISS-2.toml"));

  // No origin at all.
  auto solo = t.w.clone("solo", false);
  EXPECT_EQ(git::sync_store_ref(solo.string())->kind, K::NoRemote);
  EXPECT_FALSE(fs::exists(git::watermarks_path(solo)));
}

TEST(StoreSync, TwoClonesThatEachFiledAnIssueMergeCleanly) {
  TwoClones t;
  t.w.write(t.a, ".kavel/issues/ISS-2.toml", "title = \"from a\"\n");
  t.w.write(t.a, ".kavel/store.meta", "generation = 2\n");
  t.commit(t.a);
  t.w.write(t.b, ".kavel/issues/ISS-3.toml", "title = \"from b\"\n");
  t.w.write(t.b, ".kavel/store.meta", "generation = 3\n");
  t.commit(t.b);
  // a's snapshot already published; its pass finds nothing to do.
  ASSERT_EQ(git::sync_store_ref(t.a.string())->kind, K::UpToDate);

  // Without the record layer the counter line is a conflict...
  std::string local = t.w.ref(t.b, "refs/kavel/store");
  ASSERT_EQ(git::fetch_remote_store_ref(t.b.string()).kind, git::RemoteStoreFetch::Kind::Fetched);
  std::string remote = t.w.ref(t.b, "refs/kavel/remotes/sync/store");
  auto plain = git::merge_store_trees(t.b.string(), local, remote);
  ASSERT_EQ(plain.kind, git::StoreMergeResult::Kind::Conflict);
  EXPECT_EQ(plain.paths, std::vector<std::string>{".kavel/store.meta"});

  // ...with it, the pass merges, commits with both parents and publishes.
  auto merged = git::sync_store_ref(t.b.string(), counter_hook());
  ASSERT_TRUE(merged) << merged.error().message;
  EXPECT_EQ(merged->kind, K::Pushed);
  std::string tip = t.w.ref(t.b, "refs/kavel/store");
  EXPECT_EQ(t.w.line("git log -1 --format=%s%n%P " + tip, t.b), "chore(kavel): merge store ref (GIT-11)\n" + local +
                                                                   " " + remote);
  EXPECT_EQ(t.w.ref(t.w.remote, "refs/kavel/store"), tip);
  EXPECT_EQ(t.w.line("git ls-tree -r --name-only " + tip, t.b),
            ".kavel/issues/ISS-1.toml\n.kavel/issues/ISS-2.toml\n.kavel/issues/ISS-3.toml\n.kavel/store.meta");
  EXPECT_EQ(*git::read_blob_at(t.b.string(), tip, ".kavel/store.meta"), "generation = 4\n");

  // The working files follow at the next gate; b's own edits were recorded.
  EXPECT_EQ(git::ensure_store_reconciled(t.b).value(), git::StoreDrift::Behind);
  EXPECT_EQ(t.w.read(t.b, ".kavel/issues/ISS-2.toml"), "title = \"from a\"\n");
  EXPECT_EQ(t.w.read(t.b, ".kavel/store.meta"), "generation = 4\n");
}

TEST(StoreSync, SameRecordConflictMovesNothing) {
  TwoClones t;
  t.w.write(t.a, ".kavel/issues/ISS-1.toml", "title = \"a's\"\n");
  t.commit(t.a);
  t.w.write(t.b, ".kavel/issues/ISS-1.toml", "title = \"b's\"\n");
  t.commit(t.b);
  std::string before = t.w.ref(t.b, "refs/kavel/store");
  std::string remote = t.w.ref(t.w.remote, "refs/kavel/store");
  auto outcome = git::sync_store_ref(t.b.string(), counter_hook());
  ASSERT_TRUE(outcome);
  EXPECT_EQ(git::to_string(*outcome), "Conflict([\".kavel/issues/ISS-1.toml\"])");
  EXPECT_EQ(t.w.ref(t.b, "refs/kavel/store"), before);
  EXPECT_EQ(t.w.ref(t.w.remote, "refs/kavel/store"), remote);
  EXPECT_EQ(t.w.read(t.b, ".kavel/issues/ISS-1.toml"), "title = \"b's\"\n");
}

TEST(StoreSync, MergeCommitIsACompareAndSwap) {
  TwoClones t;
  t.w.write(t.a, ".kavel/issues/ISS-2.toml", "a\n");
  t.commit(t.a);
  t.w.write(t.b, ".kavel/issues/ISS-3.toml", "b\n");
  t.commit(t.b);
  std::string stale = t.w.line("git rev-parse refs/kavel/store~1", t.b);
  std::string remote = t.w.ref(t.w.remote, "refs/kavel/store");
  t.w.sh("git fetch -q origin refs/kavel/store", t.b);
  auto outcome = git::merge_store_refs(t.b.string(), stale, remote);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().message.rfind("git update-ref for store sync failed: ", 0), 0u) << outcome.error().message;
}

TEST(StoreSync, ObtainingTheStoreKeepsUnrecordedEdits) {
  TwoClones t;
  t.w.write(t.b, ".kavel/store.meta", "generation = 7, not yet recorded\n");
  t.w.write(t.b, ".kavel/issues/ISS-9.toml", "new\n");
  ASSERT_TRUE(git::configure_store_fetch_refspec(t.b));
  EXPECT_EQ(t.w.read(t.b, ".kavel/store.meta"), "generation = 7, not yet recorded\n");
  EXPECT_TRUE(fs::exists(t.b / ".kavel/issues/ISS-9.toml"));
}

TEST(StoreSync, ObtainingTheStoreWithoutARemoteStore) {
  StoreWorld w;
  auto fresh = w.top / "fresh";
  w.sh("git init -q " + fresh.string() + " && git -C " + fresh.string() + " remote add origin " +
           (w.top / "nowhere.git").string(),
       w.top);
  EXPECT_TRUE(git::configure_store_fetch_refspec(fresh));
  auto a = w.clone("a");
  auto refused = git::configure_store_fetch_refspec(a);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "Canonical store ref refs/kavel/store could not be obtained from origin and no working .kavel store is "
            "present. Run `git fetch` after the remote is reachable, or run `kavel doctor` to inspect store recovery.");
  // A wildcard entry goes, together with every other store entry; the store
  // refspec is then added once.
  w.sh("git config --add remote.origin.fetch '+refs/kavel/*:refs/kavel/remotes/origin/*'", a);
  (void)git::configure_store_fetch_refspec(a);
  (void)git::configure_store_fetch_refspec(a);
  EXPECT_EQ(w.line("git config --get-all remote.origin.fetch", a),
            "+refs/heads/*:refs/remotes/origin/*\n+refs/kavel/store:refs/kavel/remotes/origin/store");
}

}  // namespace
