/*
 * Exercises the store snapshots, which commit the .kavel folder to refs/kavel/store without
 * touching the user's index, against real repositories built by StoreWorld. A snapshot filters out
 * machine-local files, writes a tree, commits it if it differs from the tip, and notes the new tip
 * in .kavel/cache/store-base. That marker is the state the tests share with the code: together
 * with the working files it decides whether the store is in sync, ahead or behind. A store that is
 * behind is refused by the snapshot and rewritten from the ref by ensure_store_reconciled, while
 * local edits are kept.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "git_remote/store_snapshot.hpp"
#include "store_fixture.hpp"

namespace fs = std::filesystem;

namespace {

using git::Publish;
using git::StoreDrift;
using K = git::StoreSyncOutcome::Kind;

// Some names are local only directly under .kavel, such as cache, which is an ordinary name
// further down. Suffixes such as .bak and .token, and .local. within a name, count at any depth.
// Matching is case sensitive, so Cache is kept.
TEST(StoreFilter, MachineLocalNames) {
  struct Case {
    const char* name;
    bool top;
    bool local;
  };
  const Case cases[] = {
      {"cache", true, true},           {"cache", false, false},         {"worktrees", true, true},
      {"target", true, true},          {"issues", true, false},         {"store.meta", true, false},
      {"x.bak", false, true},          {"y.local.toml", false, true},   {"durability-events.local.jsonl", true, true},
      {"store.lock", true, true},      {".store.meta.123.0.tmp", true, true}, {"mcp-owner.json", true, true},
      {"serve.token", false, true},    {"owner.pid", true, true},       {"avatar.png", false, false},
      {"Cache", true, false},
  };
  for (const auto& c : cases) EXPECT_EQ(git::is_machine_local_name(c.name, c.top), c.local) << c.name << " " << c.top;
}

TEST(StoreSnapshot, TreeHoldsOnlyTheFilteredStore) {
  StoreWorld w;
  auto a = w.clone("a", /*with_origin=*/false);
  w.write(a, ".kavel/store.meta", "meta\n");
  w.write(a, ".kavel/records/x.bak", "backup");
  w.write(a, ".kavel/records/deep/er/y.local.toml", "local");
  w.write(a, ".kavel/z.lock", "lock");
  w.write(a, ".kavel/records/cache/kept.toml", "kept");
  // The tag file marks the whole top-level folder build as a cache, so out.o is left out with it.
  // The same tag under records/build has no such effect and is recorded like any other file.
  w.write(a, ".kavel/build/CACHEDIR.TAG", "tag");
  w.write(a, ".kavel/build/out.o", "obj");
  w.write(a, ".kavel/records/build/CACHEDIR.TAG", "tag");
  w.write(a, ".kavel/cache/anything", "cache");
  w.write(a, ".kavel/run.sh", "#!/bin/sh\n");
  // The execute bit is set on purpose: the listing below still shows mode 100644, so a snapshot
  // does not record it.
  fs::permissions(a / ".kavel/run.sh", fs::perms::owner_exec, fs::perm_options::add);
  // The link is stored as a link (mode 120000) and its target is not read in its place.
  fs::create_symlink("store.meta", a / ".kavel/link");

  auto outcome = git::snapshot_store_to_ref(a, "chore(kavel): commit store mutation", Publish::Foreground,
                                            std::chrono::milliseconds(2000));
  ASSERT_TRUE(outcome) << outcome.error().message;
  // The commit is made even though there is no remote to publish it to; the outcome tells this
  // apart from UpToDate, where no commit was needed.
  EXPECT_EQ(outcome->kind, K::NoRemote);
  EXPECT_EQ(w.tree_listing(a, "refs/kavel/store"),
            "120000 .kavel/link\n"
            "100644 .kavel/records/build/CACHEDIR.TAG\n"
            "100644 .kavel/records/cache/kept.toml\n"
            "100644 .kavel/run.sh\n"
            "100644 .kavel/store.meta\n");
  // The tree starts at the repository root and holds .kavel alone, so paths in the ref match those
  // in the work tree.
  EXPECT_EQ(w.line("git ls-tree refs/kavel/store --name-only", a), ".kavel");
  EXPECT_EQ(w.line("git rev-list --count refs/kavel/store", a), "1");
  EXPECT_EQ(w.line("git log -1 --format=%s%n%an refs/kavel/store", a), "chore(kavel): commit store mutation\nTester");
  // The marker is written along with the commit. It lies in the filtered cache folder, so it does
  // not become part of the next snapshot.
  EXPECT_EQ(w.read(a, ".kavel/cache/store-base"), w.ref(a, "refs/kavel/store"));
  // The user's index and work tree are untouched.
  EXPECT_EQ(w.line("git status --porcelain", a), "");

  // Nothing changed: no commit.
  std::string tip = w.ref(a, "refs/kavel/store");
  // A different message alone is no reason for a commit, because only the trees are compared.
  auto again = git::snapshot_store_to_ref(a, "again", Publish::Foreground, std::chrono::milliseconds(2000));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->kind, K::UpToDate);
  EXPECT_EQ(w.ref(a, "refs/kavel/store"), tip);
}

// The store tree is written without git's index; it must still be the very
// tree git builds from the same files, entry order included (a folder sorts
// as if its name ended in "/").
TEST(StoreSnapshot, TreeEqualsTheTreeGitBuilds) {
  StoreWorld w;
  auto a = w.clone("a", false);
  // Tests the sort rule by bytes: hyphen, full stop, slash and 0 follow one another, so the folder
  // ab, taken as "ab/", belongs between ab.x and ab0. Sorted by its bare name it would come first
  // and the tree id would differ. The substr(7) cuts off ".kavel/" to find the one file that is
  // written empty.
  for (const char* name : {".kavel/ab-y", ".kavel/ab.x", ".kavel/ab/inner", ".kavel/ab0", ".kavel/Ab",
                           ".kavel/records/issues/ISS-1.rec", ".kavel/records/issues-2/x", ".kavel/records/issues.txt",
                           ".kavel/\xc3\xa9t\xc3\xa9.md", ".kavel/empty"})
    w.write(a, name, std::string(name).substr(7) == "empty" ? "" : std::string(name) + "\n");
  fs::create_symlink("../ab0", a / ".kavel/records/link");
  // A folder large enough to be read and hashed on several threads.
  for (int i = 0; i < 700; ++i)
    w.write(a, ".kavel/records/bulk/R-" + std::to_string(i) + ".rec", std::string(i % 37, 'x') + std::to_string(i));
  auto ours = git::write_store_tree(a);
  ASSERT_TRUE(ours) << ours.error().message;
  // git builds its tree with an index file of its own outside the clone, so the clone's real index
  // stays as it was. The -f adds the store even where ignore rules cover it.
  const std::string theirs =
      w.line("GIT_INDEX_FILE=\"$PWD/../theirs.index\" git add -f .kavel && "
             "GIT_INDEX_FILE=\"$PWD/../theirs.index\" git write-tree",
             a);
  EXPECT_EQ(*ours, theirs);
  ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "m"));
  EXPECT_EQ(w.ref(a, "refs/kavel/store^{tree}"), theirs);
  // Matching ids show that the content is equal; fsck also checks that the objects written are
  // well formed and complete.
  w.sh("git fsck --strict --no-dangling --no-progress", a);
}

// Every snapshot reads the files themselves: an edit that keeps the size
// and the modification time is still recorded.
TEST(StoreSnapshot, SameSizeSameTimeEditIsCaptured) {
  StoreWorld w;
  auto a = w.clone("a", false);
  w.write(a, ".kavel/records/issues/ISS-1.rec", "title = \"one\"\n");
  ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "first"));
  const auto file = a / ".kavel/records/issues/ISS-1.rec";
  // "one" and "two" have the same length, and the time stamp is put back after the edit. Any
  // shortcut that compares size and time would miss the change and report UpToDate.
  const auto stamp = fs::last_write_time(file);
  w.write(a, ".kavel/records/issues/ISS-1.rec", "title = \"two\"\n");
  fs::last_write_time(file, stamp);
  auto outcome = git::snapshot_store_to_ref(a, "second", Publish::Foreground, std::chrono::milliseconds(2000));
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->kind, K::NoRemote);
  EXPECT_EQ(w.line("git show refs/kavel/store:.kavel/records/issues/ISS-1.rec", a), "title = \"two\"");
}

TEST(StoreSnapshot, OnlyMachineFilesSnapshotAsTheEmptyTree) {
  StoreWorld w;
  auto a = w.clone("a", false);
  w.write(a, ".kavel/cache/x", "1");
  w.write(a, ".kavel/worktrees/ISS-1/f", "1");
  w.write(a, ".kavel/a.lock", "1");
  // Nothing is left after filtering, yet the snapshot succeeds and records the empty tree, whose
  // id is a fixed value in git.
  ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "m"));
  EXPECT_EQ(w.line("git rev-parse refs/kavel/store^{tree}", a), "4b825dc642cb6eb9a060e54bf8d69288fbee4904");
}

TEST(StoreSnapshot, RefusesStaleWorkingStores) {
  const std::string behind =
      "Refusing to snapshot a store that is behind refs/kavel/store: the working .kavel/ is an older snapshot and "
      "newer records exist on the ref. Reload the store (it reconciles from the ref) before mutating.";
  StoreWorld w;
  auto a = w.clone("a", false);
  w.write(a, ".kavel/store.meta", "one\n");
  ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "1"));
  std::string first = w.ref(a, "refs/kavel/store");
  w.write(a, ".kavel/store.meta", "two\n");
  ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "2"));

  // Another process snapshotted since this store was read: the marker names
  // an older commit.
  w.write(a, ".kavel/cache/store-base", first);
  w.write(a, ".kavel/store.meta", "three\n");
  auto refused = git::snapshot_store_to_ref_default(a, "3");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, behind);

  // Without a marker, a working tree equal to an earlier commit's is refused.
  fs::remove(a / ".kavel/cache/store-base");
  w.write(a, ".kavel/store.meta", "one\n");
  refused = git::snapshot_store_to_ref_default(a, "4");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, behind);
  // Neither refused attempt added a commit.
  EXPECT_EQ(w.line("git rev-list --count refs/kavel/store", a), "2");

  // With the marker on the tip it goes ahead.
  w.write(a, ".kavel/cache/store-base", w.ref(a, "refs/kavel/store"));
  ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "5"));
  EXPECT_EQ(w.line("git rev-list --count refs/kavel/store", a), "3");
}

TEST(StoreSnapshot, NoIdentityFailsAndLeavesTheRef) {
  StoreWorld w;
  auto a = w.clone("a", false);
  w.write(a, ".kavel/store.meta", "one\n");
  ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "1"));
  std::string tip = w.ref(a, "refs/kavel/store");
  // Without a name and an email git cannot create a commit. The tree has changed, so the attempt
  // does get as far as committing.
  w.sh("git config --unset user.name && git config --unset user.email", a);
  w.write(a, ".kavel/store.meta", "two\n");
  auto failed = git::snapshot_store_to_ref_default(a, "2");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message.rfind("Committing the store mutation failed: ", 0), 0u) << failed.error().message;
  // The ref moves only after a successful commit, so a failure leaves the earlier snapshot in
  // force.
  EXPECT_EQ(w.ref(a, "refs/kavel/store"), tip);
}

TEST(StoreSnapshot, OutsideARepositoryIsUpToDate) {
  StoreWorld w;
  fs::create_directories(w.top / "plain/.kavel");
  // A folder outside any repository is nothing to report: callers get a plain success instead of
  // an error.
  auto outcome = git::snapshot_store_to_ref(w.top / "plain", "m", Publish::Foreground, std::chrono::milliseconds(1));
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, K::UpToDate);
  auto drift = git::ensure_store_reconciled(w.top / "plain");
  ASSERT_TRUE(drift);
  EXPECT_EQ(*drift, StoreDrift::NoRef);
}

TEST(StoreDriftTest, ClassifiesTheWorkingStore) {
  StoreWorld w;
  auto a = w.clone("a", false);
  w.write(a, ".kavel/store.meta", "one\n");
  auto drift = git::store_drift(a);
  ASSERT_TRUE(drift);
  EXPECT_EQ(*drift, StoreDrift::NoRef);
  ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "1"));
  EXPECT_EQ(git::store_drift(a).value(), StoreDrift::InSync);
  w.write(a, ".kavel/store.meta", "edited\n");
  // The marker is on the tip and the files differ from it, which makes this an edit waiting for
  // its snapshot.
  EXPECT_EQ(git::store_drift(a).value(), StoreDrift::Ahead);
  ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "2"));
  EXPECT_EQ(git::store_drift(a).value(), StoreDrift::InSync);
  EXPECT_EQ(git::to_string(StoreDrift::NoRef), "no_ref");
  EXPECT_EQ(git::to_string(StoreDrift::Behind), "behind");
}

TEST(StoreMaterialize, BehindStoreIsRewrittenAndLosesRemovedRecords) {
  StoreWorld w;
  auto a = w.clone("a", false);
  w.write(a, ".kavel/store.meta", "one\n");
  w.write(a, ".kavel/issues/ISS-1.toml", "issue one\n");
  w.write(a, ".kavel/issues/ISS-2.toml", "issue two\n");
  ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "1"));
  std::string first = w.ref(a, "refs/kavel/store");
  w.write(a, ".kavel/store.meta", "two\n");
  fs::remove(a / ".kavel/issues/ISS-2.toml");
  ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "2"));

  // Put the working store back to the first snapshot, as an old process
  // would have left it, plus machine-local files.
  w.write(a, ".kavel/store.meta", "one\n");
  w.write(a, ".kavel/issues/ISS-2.toml", "issue two\n");
  // Both conditions for Behind are needed: the marker names the older commit, and the recorded
  // files equal that commit's tree. The draft and watermark files added below are machine-local
  // and do not count as a difference.
  w.write(a, ".kavel/cache/store-base", first);
  w.write(a, ".kavel/issues/draft.local.toml", "mine");
  w.write(a, ".kavel/publish-watermark.local.toml", "");

  // The store folder itself is accepted here; other tests pass the repository root.
  auto drift = git::ensure_store_reconciled(a / ".kavel");
  ASSERT_TRUE(drift) << drift.error().message;
  // The result is the drift found before the rewrite. The store is in sync afterwards, as the
  // later check shows.
  EXPECT_EQ(*drift, StoreDrift::Behind);
  EXPECT_EQ(w.read(a, ".kavel/store.meta"), "two\n");
  // The rewrite also deletes: ISS-2 is missing from the tip, so a leftover copy would come back to
  // life with the next snapshot.
  EXPECT_FALSE(fs::exists(a / ".kavel/issues/ISS-2.toml"));
  EXPECT_TRUE(fs::exists(a / ".kavel/issues/ISS-1.toml"));
  // Machine-local files are not in the ref either, but they must not be taken for removed records.
  EXPECT_TRUE(fs::exists(a / ".kavel/issues/draft.local.toml"));
  EXPECT_TRUE(fs::exists(a / ".kavel/publish-watermark.local.toml"));
  EXPECT_EQ(w.read(a, ".kavel/cache/store-base"), w.ref(a, "refs/kavel/store"));
  EXPECT_EQ(git::store_drift(a).value(), StoreDrift::InSync);
  // The user's index never saw the store.
  EXPECT_EQ(w.line("git ls-files", a), ".gitignore");
}

TEST(StoreMaterialize, UnsnapshottedEditsAreNeverOverwritten) {
  StoreWorld w;
  auto a = w.clone("a", false);
  w.write(a, ".kavel/store.meta", "one\n");
  ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "1"));
  std::string first = w.ref(a, "refs/kavel/store");
  w.write(a, ".kavel/store.meta", "two\n");
  ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "2"));
  // An older process edits on top of the first snapshot without recording it.
  w.write(a, ".kavel/cache/store-base", first);
  w.write(a, ".kavel/store.meta", "one, edited\n");
  auto drift = git::ensure_store_reconciled(a);
  ASSERT_TRUE(drift);
  EXPECT_EQ(*drift, StoreDrift::Ahead);
  EXPECT_EQ(w.read(a, ".kavel/store.meta"), "one, edited\n");
}

}  // namespace
