#include <gtest/gtest.h>

#include <filesystem>

#include "git/store_resolve.hpp"
#include "git/store_snapshot.hpp"
#include "store_fixture.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using K = git::StoreSyncOutcome::Kind;
using Side = git::StoreResolutionSide;

// Clone a changed ISS-1 and filed ISS-3; the remote (from clone b) deleted
// ISS-1 and filed ISS-2: one true conflict, two clean changes.
struct Diverged {
  StoreWorld w;
  fs::path a, b;
  std::string local, remote;
  Diverged() {
    a = w.clone("a");
    w.write(a, ".kavel/issues/ISS-1.toml", "title = \"one\"\n");
    EXPECT_TRUE(git::snapshot_store_to_ref_default(a, "1"));
    b = w.clone("b");
    EXPECT_TRUE(git::configure_store_fetch_refspec(b));
    fs::remove(b / ".kavel/issues/ISS-1.toml");
    w.write(b, ".kavel/issues/ISS-2.toml", "two\n");
    EXPECT_TRUE(git::snapshot_store_to_ref_default(b, "b"));
    w.write(a, ".kavel/issues/ISS-1.toml", "title = \"one, edited\"\n");
    w.write(a, ".kavel/issues/ISS-3.toml", "three\n");
    EXPECT_TRUE(git::snapshot_store_to_ref_default(a, "a"));
    local = w.ref(a, "refs/kavel/store");
    remote = w.ref(w.remote, "refs/kavel/store");
    w.sh("git fetch -q origin refs/kavel/store", a);  // objects only; no ref moves
  }
  std::string files(const std::string& rev) { return w.line("git ls-tree -r --name-only " + rev, a); }
};

TEST(StoreResolve, PreviewListsTheConflictOnly) {
  Diverged d;
  auto preview = git::store_resolution_preview(d.a.string());
  ASSERT_TRUE(preview) << preview.error().message;
  EXPECT_EQ(*preview, std::vector<std::string>{".kavel/issues/ISS-1.toml"});
  EXPECT_EQ(d.w.ref(d.a, "refs/kavel/store"), d.local);
  auto sync = git::sync_store_ref(d.a.string());
  EXPECT_EQ(git::to_string(*sync), "Conflict([\".kavel/issues/ISS-1.toml\"])");
}

TEST(StoreResolve, EachSideSettlesTheConflict) {
  struct Case {
    Side side;
    std::string kept;
    std::string files;
    std::string message;
  };
  const Case cases[] = {
      {Side::KeepMine, "mine", ".kavel/issues/ISS-1.toml\n.kavel/issues/ISS-2.toml\n.kavel/issues/ISS-3.toml",
       "chore(kavel): reconcile diverged store (keep-mine) (FEAT-32)"},
      {Side::TakeRemote, "remote", ".kavel/issues/ISS-2.toml\n.kavel/issues/ISS-3.toml",
       "chore(kavel): reconcile diverged store (take-remote) (FEAT-32)"},
  };
  for (const auto& c : cases) {
    Diverged d;
    auto res = git::resolve_store_divergence(d.a.string(), c.side);
    ASSERT_TRUE(res) << res.error().message;
    EXPECT_EQ(res->outcome.kind, K::Pushed);
    EXPECT_EQ(res->conflicts, (std::vector<git::ResolvedStorePath>{{".kavel/issues/ISS-1.toml", c.kept}}));
    ASSERT_EQ(res->backups.size(), 2u);
    EXPECT_EQ(d.w.ref(d.a, res->backups[0]), d.local);
    EXPECT_EQ(d.w.ref(d.a, res->backups[1]), d.remote);
    std::string tip = d.w.ref(d.a, "refs/kavel/store");
    EXPECT_EQ(d.w.line("git log -1 --format=%s%n%P " + tip, d.a), c.message + "\n" + d.local + " " + d.remote);
    EXPECT_EQ(d.files(tip), c.files);
    EXPECT_EQ(d.w.ref(d.w.remote, "refs/kavel/store"), tip);
    // The working store was brought up to the reconcile commit.
    EXPECT_EQ(fs::exists(d.a / ".kavel/issues/ISS-1.toml"), c.side == Side::KeepMine);
    EXPECT_TRUE(fs::exists(d.a / ".kavel/issues/ISS-2.toml"));
  }
}

TEST(StoreResolve, NewestKeepsMineOnEqualTimes) {
  Diverged d;
  auto res = git::resolve_store_paths(d.a.string(), d.local, d.remote, Side::Newest);
  ASSERT_TRUE(res) << res.error().message;
  // Both commits were made within the same second or the local one later.
  EXPECT_EQ(res->conflicts, (std::vector<git::ResolvedStorePath>{{".kavel/issues/ISS-1.toml", "mine"}}));
  EXPECT_EQ(git::parse_store_resolution_side("newest").value(), Side::Newest);
  EXPECT_EQ(git::parse_store_resolution_side("mine").error().message,
            "Unknown store resolution side \"mine\": expected keep-mine, take-remote or newest.");
}

TEST(StoreResolve, BackupsNeverReplaceEarlierOnes) {
  Diverged d;
  auto first = git::write_store_backup_ref(d.a.string(), "local", d.local, 1700000000);
  auto second = git::write_store_backup_ref(d.a.string(), "local", d.remote, 1700000000);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, "refs/kavel/backup/local-1700000000");
  EXPECT_EQ(*second, "refs/kavel/backup/local-1700000000-1");
  EXPECT_EQ(d.w.ref(d.a, *first), d.local);
  EXPECT_EQ(git::free_backup_ref_names(d.a.string(), 1700000000),
            std::pair(std::string("refs/kavel/backup/local-1700000000-2"),
                      std::string("refs/kavel/backup/remote-1700000000-2")));
}

TEST(StoreResolve, WithoutDivergenceNoBackups) {
  StoreWorld w;
  auto a = w.clone("a");
  w.write(a, ".kavel/store.meta", "x\n");
  ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "1"));
  auto res = git::resolve_store_divergence(a.string(), Side::KeepMine);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->outcome.kind, K::UpToDate);
  EXPECT_TRUE(res->backups.empty());
  auto solo = w.clone("solo", false);
  EXPECT_EQ(git::resolve_store_divergence(solo.string(), Side::KeepMine)->outcome.kind, K::NoRemote);
  auto b = w.clone("b");
  (void)b;
  StoreWorld empty;
  auto c = empty.clone("c");
  EXPECT_EQ(git::resolve_store_divergence(c.string(), Side::KeepMine).error().message,
            "no remote store ref to resolve against");
}

// A gate asked only whether the working store must follow the ref skips
// the working tree when the base marker names the tip, and must still
// bring the store up to a ref that moved on: by a fetch of origin's tip,
// or by another checkout of the repository moving the ref itself.
TEST(StoreResolve, AGateAskingOnlyForBehindStillFollowsTheRef) {
  StoreWorld w;
  auto a = w.clone("a");
  w.write(a, ".kavel/issues/ISS-1.toml", "one\n");
  ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "1"));
  auto b = w.clone("b");
  ASSERT_TRUE(git::configure_store_fetch_refspec(b));
  const git::ReconcileOptions only_behind{.read = nullptr, .side = std::nullopt, .capture = false, .only_behind = true};
  auto drift_of = [&](const fs::path& clone) {
    auto gate = git::reconcile_store(clone, {}, only_behind);
    EXPECT_TRUE(gate) << gate.error().message;
    return gate ? gate->drift : git::StoreDrift::NoRef;
  };

  // Edits on the tip not yet committed (a writer that ended before its
  // commit) stay as they are.
  w.write(b, ".kavel/issues/ISS-2.toml", "two\n");
  EXPECT_NE(drift_of(b), git::StoreDrift::Behind);
  EXPECT_EQ(w.read(b, ".kavel/issues/ISS-2.toml"), "two\n");
  ASSERT_TRUE(git::snapshot_store_to_ref_default(b, "2"));

  // Origin's tip fetched: the ref and the working store follow it.
  w.sh("git fetch -q origin +refs/kavel/store:refs/kavel/remotes/origin/store", a);
  EXPECT_EQ(drift_of(a), git::StoreDrift::Behind);
  EXPECT_EQ(w.read(a, ".kavel/issues/ISS-2.toml"), "two\n");
  EXPECT_EQ(w.ref(a, "refs/kavel/store"), w.ref(b, "refs/kavel/store"));

  // The ref moved past the marker by another checkout of the repository.
  w.write(b, ".kavel/issues/ISS-3.toml", "three\n");
  ASSERT_TRUE(git::snapshot_store_to_ref_default(b, "3"));
  w.sh("git fetch -q origin refs/kavel/store && git update-ref refs/kavel/store FETCH_HEAD", a);
  EXPECT_EQ(drift_of(a), git::StoreDrift::Behind);
  EXPECT_EQ(w.read(a, ".kavel/issues/ISS-3.toml"), "three\n");
  EXPECT_NE(drift_of(a), git::StoreDrift::Behind);
}

}  // namespace
