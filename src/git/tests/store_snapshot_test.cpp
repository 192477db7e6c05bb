#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "git/store_snapshot.hpp"
#include "git/store_stat_cache.hpp"
#include "store_fixture.hpp"

namespace fs = std::filesystem;

namespace {

using git::Publish;
using git::StoreDrift;
using K = git::StoreSyncOutcome::Kind;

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
  w.write(a, ".kavel/build/CACHEDIR.TAG", "tag");
  w.write(a, ".kavel/build/out.o", "obj");
  w.write(a, ".kavel/records/build/CACHEDIR.TAG", "tag");
  w.write(a, ".kavel/cache/anything", "cache");
  w.write(a, ".kavel/run.sh", "#!/bin/sh\n");
  fs::permissions(a / ".kavel/run.sh", fs::perms::owner_exec, fs::perm_options::add);
  fs::create_symlink("store.meta", a / ".kavel/link");

  (void)git::take_store_warnings();
  auto outcome = git::snapshot_store_to_ref(a, "chore(kavel): commit store mutation", Publish::Foreground,
                                            std::chrono::milliseconds(2000));
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->kind, K::NoRemote);
  // A link is left out, named: another clone would refuse to write it.
  EXPECT_EQ(git::take_store_warnings(),
            std::vector<std::string>{".kavel/link is left out of refs/kavel/store: the store holds no symbolic "
                                     "links; move or remove it"});
  EXPECT_EQ(w.tree_listing(a, "refs/kavel/store"),
            "100644 .kavel/records/build/CACHEDIR.TAG\n"
            "100644 .kavel/records/cache/kept.toml\n"
            "100644 .kavel/run.sh\n"
            "100644 .kavel/store.meta\n");
  EXPECT_EQ(w.line("git ls-tree refs/kavel/store --name-only", a), ".kavel");
  EXPECT_EQ(w.line("git rev-list --count refs/kavel/store", a), "1");
  EXPECT_EQ(w.line("git log -1 --format=%s%n%an refs/kavel/store", a), "chore(kavel): commit store mutation\nTester");
  EXPECT_EQ(w.read(a, ".kavel/cache/store-base"), w.ref(a, "refs/kavel/store"));
  // The user's index and work tree are untouched.
  EXPECT_EQ(w.line("git status --porcelain", a), "");

  // Nothing changed: no commit.
  std::string tip = w.ref(a, "refs/kavel/store");
  auto again = git::snapshot_store_to_ref(a, "again", Publish::Foreground, std::chrono::milliseconds(2000));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->kind, K::UpToDate);
  EXPECT_EQ(w.ref(a, "refs/kavel/store"), tip);
}

// Two snapshots of store.meta ("one", then "two"); the commit of the first.
std::string snapshot_twice(StoreWorld& w, const fs::path& a) {
  w.write(a, ".kavel/store.meta", "one\n");
  EXPECT_TRUE(git::snapshot_store_to_ref_default(a, "1"));
  std::string first = w.ref(a, "refs/kavel/store");
  w.write(a, ".kavel/store.meta", "two\n");
  EXPECT_TRUE(git::snapshot_store_to_ref_default(a, "2"));
  return first;
}

// The tree git builds from the store as it is now (the cache folder and
// symbolic links left out, as the store tree leaves them out).
std::string git_built_tree(StoreWorld& w, const fs::path& a) {
  return w.line("rm -f ../theirs.index && export GIT_INDEX_FILE=\"$PWD/../theirs.index\" && git add -f -- .kavel "
                "':(exclude).kavel/cache' && find .kavel -type l | while read -r link; do "
                "git update-index --force-remove -- \"$link\"; done && git write-tree",
                a);
}

// The store tree is written without git's index; it must still be the very
// tree git builds from the same files, entry order included (a folder sorts
// as if its name ended in "/").
TEST(StoreSnapshot, TreeEqualsTheTreeGitBuilds) {
  StoreWorld w;
  auto a = w.clone("a", false);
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
  // The walk leaves its stat cache in .kavel/cache when the files were
  // written before a two-second boundary, which git must not see either.
  const std::string theirs = git_built_tree(w, a);
  EXPECT_EQ(*ours, theirs);
  ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "m"));
  EXPECT_EQ(w.ref(a, "refs/kavel/store^{tree}"), theirs);
  w.sh("git fsck --strict --no-dangling --no-progress", a);
}

// Commits the store of `a` with `message`: the ref's tree is the one the
// walk of the whole working store makes.
void commit_as_the_walk_would(StoreWorld& w, const fs::path& a, const std::string& message) {
  auto committed = git::snapshot_store_to_ref(a, message, Publish::Local, std::chrono::seconds(20));
  ASSERT_TRUE(committed) << message << ": " << committed.error().message;
  auto whole = git::write_store_tree(a);
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(w.ref(a, "refs/kavel/store^{tree}"), *whole) << message;
}

// A process that commits the store again and again builds each commit onto
// its own last one from the entries heard changed since: the tree is the
// one the walk of the whole store makes, whatever the change, and a change
// made meanwhile by anyone else is in it too.
TEST(StoreSnapshot, ACommitFromHeardChangesMakesTheTreeTheWholeWalkMakes) {
  StoreWorld w;
  auto a = w.clone("a", false);
  w.write(a, ".kavel/store.meta", "meta 1\n");
  w.write(a, ".kavel/records/issues/ISS-1.rec", "issue 1\n");
  w.write(a, ".kavel/records/issues/ISS-2.rec", "issue 2\n");
  w.write(a, ".kavel/records/decisions/DEC-1.rec", "decision 1\n");
  git::commit_store_from_heard_changes(a);
  ASSERT_TRUE(git::snapshot_store_to_ref(a, "first", Publish::Local, std::chrono::seconds(20)));
  auto replace = [&](const std::string& relative, const std::string& text) { w.replace(a, relative, text); };
  struct Case {
    const char* change;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"a new issue and store.meta", [&] { replace(".kavel/records/issues/ISS-3.rec", "issue 3\n");
                                           replace(".kavel/store.meta", "meta 2\n"); }},
      {"a comment", [&] { replace(".kavel/records/issues/ISS-1.rec", "issue 1\ncomment\n"); }},
      {"store.meta alone", [&] { replace(".kavel/store.meta", "meta 3\n"); }},
      {"a removed record", [&] { fs::remove(a / ".kavel/records/issues/ISS-2.rec"); }},
      {"the last record of a folder removed", [&] { fs::remove(a / ".kavel/records/decisions/DEC-1.rec"); }},
      {"a record in a folder left empty", [&] { w.write(a, ".kavel/records/decisions/DEC-2.rec", "decision 2\n"); }},
      {"an edit in place by another program", [&] { w.write(a, ".kavel/records/issues/ISS-3.rec", "edited\n"); }},
      {"machine files beside a record", [&] { w.write(a, ".kavel/records/issues/x.lock", "l");
                                              w.write(a, ".kavel/cache/anything", "c");
                                              replace(".kavel/records/issues/ISS-4.rec", "issue 4\n"); }},
  };
  for (const auto& c : cases) {
    const std::string before = w.ref(a, "refs/kavel/store");
    const auto from_heard = git::store_commits_from_heard_changes();
    c.make();
    commit_as_the_walk_would(w, a, std::string("after ") + c.change);
    EXPECT_EQ(git::store_commits_from_heard_changes(), from_heard + 1) << c.change;
    EXPECT_EQ(w.line("git log -1 --format='%P %s' refs/kavel/store", a), before + " after " + c.change);
  }
  EXPECT_EQ(w.line("git show refs/kavel/store:.kavel/records/issues/ISS-3.rec", a), "edited");
  w.sh("git fsck --strict --no-dangling --no-progress", a);
}

// A commit from heard changes copies the trees of its last commit and
// rewrites only the entries changed: whatever the change, and one after
// another (each starting from the trees the one before made), the tree is
// the very tree git writes from the same files, among entries that sort
// next to the changed ones in git's order (a folder as if its name ended
// in "/").
TEST(StoreSnapshot, EveryChangeCommittedFromHeardChangesGivesTheTreeGitWrites) {
  StoreWorld w;
  auto a = w.clone("a", false);
  w.write(a, ".kavel/store.meta", "meta 1\n");
  for (int i = 10; i < 70; ++i)
    w.write(a, ".kavel/records/issues/ISS-" + std::to_string(i) + ".rec", "issue " + std::to_string(i) + "\n");
  for (const char* name : {"ab-y", "ab.x", "ab0", "ab/inner/deep.rec", "ab/inner/other.rec", "ab/top.rec"})
    w.write(a, std::string(".kavel/records/issues/") + name, std::string(name) + "\n");
  w.write(a, ".kavel/records/decisions/DEC-1.rec", "decision 1\n");
  w.write(a, ".kavel/records/plans/PL-1.rec", "plan 1\n");
  git::commit_store_from_heard_changes(a);
  ASSERT_TRUE(git::snapshot_store_to_ref(a, "first", Publish::Local, std::chrono::seconds(20)));
  auto replace = [&](const std::string& relative, const std::string& text) { w.replace(a, relative, text); };
  const std::string issues = ".kavel/records/issues/";
  struct Case {
    const char* change;
    std::function<void()> make;
    bool from_heard = true;
  };
  const Case cases[] = {
      {"a file added first in its folder", [&] { replace(issues + "AAA.rec", "first\n"); }},
      {"a file added last in its folder", [&] { replace(issues + "zzz.rec", "last\n"); }},
      {"files added on either side of a folder",
       [&] { replace(issues + "ab.z", "before the folder\n"); replace(issues + "ab00", "after the folder\n"); }},
      {"a file changed", [&] { replace(issues + "ISS-42.rec", "issue 42, commented\n"); }},
      {"a file changed in place", [&] { w.write(a, issues + "ISS-43.rec", "issue 43, edited in place\n"); }},
      {"a file rewritten as it was", [&] { replace(issues + "ISS-44.rec", "issue 44\n"); }},
      {"a file removed", [&] { fs::remove(a / (issues + "ISS-10.rec")); }},
      {"files added, changed and removed at once",
       [&] {
         replace(issues + "ISS-70.rec", "issue 70\n");
         replace(issues + "ISS-11.rec", "issue 11, changed\n");
         fs::remove(a / (issues + "ISS-69.rec"));
         replace(".kavel/store.meta", "meta 2\n");
       }},
      {"a rename", [&] { fs::rename(a / (issues + "ISS-20.rec"), a / (issues + "ISS-20-renamed.rec")); }},
      {"a file changed in a nested folder", [&] { replace(issues + "ab/inner/deep.rec", "deeper\n"); }},
      {"a file added in a nested folder", [&] { replace(issues + "ab/inner/added.rec", "added\n"); }},
      {"files changed in folders side by side",
       [&] { replace(".kavel/records/plans/PL-1.rec", "plan 1, changed\n");
             replace(".kavel/records/decisions/DEC-2.rec", "decision 2\n"); }},
      {"the last file of a nested folder removed",
       [&] { fs::remove(a / (issues + "ab/inner/deep.rec")); fs::remove(a / (issues + "ab/inner/other.rec"));
             fs::remove(a / (issues + "ab/inner/added.rec")); }},
      {"a file added to the folder left empty", [&] { replace(issues + "ab/inner/back.rec", "back\n"); }},
      {"the last file of a folder removed", [&] { fs::remove(a / ".kavel/records/plans/PL-1.rec"); }},
      {"nothing changed", [] {}},
      {"a new folder", [&] { replace(".kavel/records/epics/EP-1.rec", "epic 1\n"); }, false},
      {"a file added after a walk", [&] { replace(issues + "ISS-71.rec", "issue 71\n"); }},
  };
  for (const auto& c : cases) {
    const std::string before = w.ref(a, "refs/kavel/store");
    const auto from_heard = git::store_commits_from_heard_changes();
    c.make();
    auto committed = git::snapshot_store_to_ref(a, c.change, Publish::Local, std::chrono::seconds(20));
    ASSERT_TRUE(committed) << c.change << ": " << committed.error().message;
    EXPECT_EQ(w.ref(a, "refs/kavel/store^{tree}"), git_built_tree(w, a)) << c.change;
    EXPECT_EQ(git::store_commits_from_heard_changes(), from_heard + (c.from_heard ? 1 : 0)) << c.change;
    if (std::string_view(c.change) == "nothing changed" || std::string_view(c.change) == "a file rewritten as it was")
      EXPECT_EQ(w.ref(a, "refs/kavel/store"), before) << c.change;
    else
      EXPECT_EQ(w.line("git log -1 --format='%P %s' refs/kavel/store", a), before + " " + c.change);
  }
  w.sh("git fsck --strict --no-dangling --no-progress", a);
}

// Another writer that does not take this checkout's turn (git itself,
// moving the ref while a commit from heard changes is being built on the
// tip it read) is never overwritten: the commit is made again over the
// other writer's, with every change of the working store in it. A large
// changed record keeps the commit building long enough for the other
// writer to move the ref meanwhile; the other writer moves it only once
// the commit holds the turn.
TEST(StoreSnapshot, ARefMovedWhileACommitFromHeardChangesIsBuiltIsBuiltOnAndKept) {
  StoreWorld w;
  auto a = w.clone("a", false);
  w.write(a, ".kavel/store.meta", "meta 1\n");
  w.write(a, ".kavel/records/issues/ISS-1.rec", "issue 1\n");
  git::commit_store_from_heard_changes(a);
  ASSERT_TRUE(git::snapshot_store_to_ref(a, "first", Publish::Local, std::chrono::seconds(20)));
  const fs::path turn = a / ".kavel/cache/store-ref.lock";
  int raced = 0;
  for (int round = 0; round < 5 && raced == 0; ++round) {
    const std::string tip = w.ref(a, "refs/kavel/store");
    // What the other writer puts on the ref: a commit of the tip's tree.
    const std::string theirs = w.line("git commit-tree -p " + tip + " -m 'other writer' " + tip + "^{tree}", a);
    ASSERT_FALSE(theirs.empty());
    w.write(a, ".kavel/records/issues/ISS-2.rec", std::string(24u << 20, static_cast<char>('a' + round)));
    w.write(a, ".kavel/records/issues/ISS-3.rec", "issue 3, round " + std::to_string(round) + "\n");
    std::atomic<bool> stop{false};
    bool moved = false;
    std::thread other([&] {
      // Waits for the commit to take the turn, then moves the ref as a
      // writer of this checkout would leave it, its base marker first.
      while (!stop.load()) {
        const int fd = ::open(turn.c_str(), O_RDONLY | O_CLOEXEC);
        const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        if (fd >= 0) ::close(fd);
        if (held) {
          w.write(a, ".kavel/cache/store-base", theirs);
          moved = !w.line("git update-ref refs/kavel/store " + theirs + " " + tip + " && echo moved", a).empty();
          return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    const auto from_heard = git::store_commits_from_heard_changes();
    auto committed = git::snapshot_store_to_ref(a, "mine", Publish::Local, std::chrono::seconds(20));
    stop = true;
    other.join();
    ASSERT_TRUE(committed) << committed.error().message;
    // Begun from the heard changes either way.
    EXPECT_EQ(git::store_commits_from_heard_changes(), from_heard + 1) << round;
    EXPECT_EQ(w.ref(a, "refs/kavel/store^{tree}"), git_built_tree(w, a)) << round;
    if (!moved) {
      // The commit was through before the other writer came: its move,
      // expecting the old tip, was refused.
      EXPECT_EQ(w.line("git rev-parse refs/kavel/store^", a), tip) << round;
      continue;
    }
    ++raced;
    EXPECT_EQ(w.line("git log -1 --format='%P %s' refs/kavel/store", a), theirs + " mine") << round;
    EXPECT_EQ(w.line("git show refs/kavel/store:.kavel/records/issues/ISS-3.rec", a),
              "issue 3, round " + std::to_string(round));
  }
  EXPECT_GT(raced, 0) << "the other writer never moved the ref while the commit was built";
  w.sh("git fsck --strict --no-dangling --no-progress", a);
}

// A process that starts committing a store already committed (a resident
// owner started on it) watches it at once: its first commit already starts
// from the tip's tree when the working store is that tree, and walks the
// whole store when it is not (a change nobody committed); asking commits
// nothing.
TEST(StoreSnapshot, AStoreWatchedFromItsTipStartsItsFirstCommitFromTheTip) {
  struct Case {
    const char* name;
    bool uncommitted;  // a record changed behind the tip before the watch
  };
  for (const Case c : {Case{"the tip's tree", false}, Case{"a change nobody committed", true}}) {
    StoreWorld w;
    auto a = w.clone("a", false);
    w.write(a, ".kavel/store.meta", "meta 1\n");
    w.write(a, ".kavel/records/issues/ISS-1.rec", "issue 1\n");
    w.write(a, ".kavel/records/issues/ISS-2.rec", "issue 2\n");
    ASSERT_TRUE(git::snapshot_store_to_ref(a, "first", Publish::Local, std::chrono::seconds(20)));
    if (c.uncommitted) w.write(a, ".kavel/records/issues/ISS-2.rec", "issue 2, not committed\n");
    const std::string tip = w.ref(a, "refs/kavel/store");
    git::commit_store_from_heard_changes(a);
    EXPECT_EQ(w.ref(a, "refs/kavel/store"), tip) << c.name;
    const auto from_heard = git::store_commits_from_heard_changes();
    w.replace(a, ".kavel/records/issues/ISS-3.rec", "issue 3\n");
    commit_as_the_walk_would(w, a, std::string("after ") + c.name);
    EXPECT_EQ(git::store_commits_from_heard_changes(), from_heard + (c.uncommitted ? 0 : 1)) << c.name;
    EXPECT_EQ(w.line("git log -1 --format=%P refs/kavel/store", a), tip) << c.name;
    EXPECT_EQ(w.line("git show refs/kavel/store:.kavel/records/issues/ISS-2.rec", a),
              c.uncommitted ? "issue 2, not committed" : "issue 2")
        << c.name;
    // The next one starts from the tip either way.
    w.write(a, ".kavel/records/issues/ISS-1.rec", "issue 1, edited\n");
    commit_as_the_walk_would(w, a, std::string("again after ") + c.name);
    EXPECT_EQ(git::store_commits_from_heard_changes(), from_heard + (c.uncommitted ? 1 : 2)) << c.name;
  }
}

// Other writers of this checkout (the command line, a sync's merge) commit
// on top of this process's last commit, their changes made in the working
// store where the watch hears them: the next commit is still built from
// the heard changes, theirs and this process's own, onto their tip, and
// is the tree the walk of the whole store makes.
TEST(StoreSnapshot, ACommitAfterAnotherWritersCommitsIsBuiltFromTheHeardChanges) {
  StoreWorld w;
  auto a = w.clone("a", false);
  w.write(a, ".kavel/store.meta", "meta 1\n");
  for (int i = 1; i <= 6; ++i)
    w.write(a, ".kavel/records/issues/ISS-" + std::to_string(i) + ".rec", "issue " + std::to_string(i) + "\n");
  git::commit_store_from_heard_changes(a);
  ASSERT_TRUE(git::snapshot_store_to_ref(a, "first", Publish::Local, std::chrono::seconds(20)));
  // Another writer's commit of the working store as it is now, on the tip,
  // left as its commit leaves the base marker.
  auto other_commits = [&](const std::string& message) {
    const std::string tip = w.ref(a, "refs/kavel/store");
    const std::string theirs = w.line("git commit-tree -p " + tip + " -m '" + message + "' " + git_built_tree(w, a), a);
    ASSERT_FALSE(theirs.empty()) << message;
    w.sh("git update-ref refs/kavel/store " + theirs + " " + tip, a);
    ASSERT_TRUE(git::write_store_base_marker(a, theirs));
  };
  const std::string issues = ".kavel/records/issues/";
  struct Case {
    const char* change;
    std::function<void()> theirs;  // another writer's changes and commits
    std::function<void()> mine;    // this process's change after them
  };
  const Case cases[] = {
      {"a record filed and committed by another writer",
       [&] { w.replace(a, issues + "ISS-7.rec", "issue 7, theirs\n"); other_commits("theirs"); },
       [&] { w.replace(a, issues + "ISS-1.rec", "issue 1, mine\n"); }},
      {"two commits of other writers, a record removed and store.meta changed",
       [&] {
         fs::remove(a / (issues + "ISS-2.rec"));
         other_commits("theirs, removed");
         w.replace(a, ".kavel/store.meta", "meta 2\n");
         other_commits("theirs, meta");
       },
       [&] { w.replace(a, issues + "ISS-3.rec", "issue 3, mine\n"); }},
      {"the record another writer changed changed again",
       [&] { w.replace(a, issues + "ISS-4.rec", "issue 4, theirs\n"); other_commits("theirs"); },
       [&] { w.replace(a, issues + "ISS-4.rec", "issue 4, mine\n"); }},
      {"another writer's change not committed by it",
       [&] { w.replace(a, issues + "ISS-5.rec", "issue 5, theirs, uncommitted\n"); },
       [&] { w.replace(a, issues + "ISS-6.rec", "issue 6, mine\n"); }},
  };
  for (const auto& c : cases) {
    c.theirs();
    const std::string before = w.ref(a, "refs/kavel/store");
    const auto from_heard = git::store_commits_from_heard_changes();
    c.mine();
    commit_as_the_walk_would(w, a, std::string("after ") + c.change);
    EXPECT_EQ(git::store_commits_from_heard_changes(), from_heard + 1) << c.change;
    EXPECT_EQ(w.line("git log -1 --format='%P %s' refs/kavel/store", a), before + " after " + c.change);
  }
  EXPECT_EQ(w.line("git show refs/kavel/store:.kavel/records/issues/ISS-4.rec", a), "issue 4, mine");
  EXPECT_EQ(w.line("git show refs/kavel/store:.kavel/records/issues/ISS-7.rec", a), "issue 7, theirs");
  w.sh("git fsck --strict --no-dangling --no-progress", a);
}

// What the heard changes cannot tell is left to the walk of the whole
// store: the ref put elsewhere by another writer, a folder or a link put
// there.
TEST(StoreSnapshot, ACommitTheHeardChangesCannotTellWalksTheWholeStore) {
  StoreWorld w;
  auto a = w.clone("a", false);
  w.write(a, ".kavel/store.meta", "meta 1\n");
  w.write(a, ".kavel/records/issues/ISS-1.rec", "issue 1\n");
  git::commit_store_from_heard_changes(a);
  ASSERT_TRUE(git::snapshot_store_to_ref(a, "first", Publish::Local, std::chrono::seconds(20)));
  struct Case {
    const char* change;
    std::function<void()> make;
  };
  const Case cases[] = {
      {"the ref put elsewhere by another writer, a record written behind it",
       [&] {
         w.sh("git update-ref refs/kavel/store $(git commit-tree -m other refs/kavel/store^{tree})", a);
         // As another writer's commit of this checkout leaves it.
         ASSERT_TRUE(git::write_store_base_marker(a, w.ref(a, "refs/kavel/store")));
         w.write(a, ".kavel/records/issues/ISS-2.rec", "issue 2\n");
       }},
      {"a new folder", [&] { w.write(a, ".kavel/records/epics/EP-1.rec", "epic 1\n"); }},
      {"a name git does not allow, heard before a changed record",
       [&] { w.write(a, ".kavel/records/issues/.git", "not a repository\n");
             w.write(a, ".kavel/records/issues/ISS-1.rec", "issue 1, changed beside it\n"); }},
      {"a link", [&] { fs::create_symlink("ISS-1.rec", a / ".kavel/records/issues/ISS-9.rec"); }},
  };
  for (const auto& c : cases) {
    const auto from_heard = git::store_commits_from_heard_changes();
    c.make();
    commit_as_the_walk_would(w, a, c.change);
    EXPECT_EQ(git::store_commits_from_heard_changes(), from_heard) << c.change;
  }
  (void)git::take_store_warnings();
  EXPECT_EQ(w.line("git show refs/kavel/store:.kavel/records/issues/ISS-2.rec", a), "issue 2");
  EXPECT_EQ(w.line("git show refs/kavel/store:.kavel/records/epics/EP-1.rec", a), "epic 1");
  EXPECT_EQ(w.line("git show refs/kavel/store:.kavel/records/issues/ISS-1.rec", a), "issue 1, changed beside it");
}

// A prelisted issue folder stands in for the snapshot's own listing and for
// the store reader's: whatever changed in it after the prelisting began
// (entries added, removed, renamed, written in place with their size and
// times put back, a folder and a link put there, an unfinished write's
// file) is there as it is when they ask.
TEST(StoreSnapshot, APrelistedRecordsFolderIsTakenAsItIsWhenAsked) {
  StoreWorld w;
  auto a = w.clone("a", false);
  const fs::path issues = a / ".kavel/records/issues";
  w.write(a, ".kavel/store.meta", "meta\n");
  for (int i = 1; i <= 40; ++i) w.write(a, ".kavel/records/issues/ISS-" + std::to_string(i) + ".rec", "issue " + std::to_string(i));
  ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "first"));

  git::prelist_store_records(a);
  struct stat before{};
  ASSERT_EQ(::stat((issues / "ISS-7.rec").c_str(), &before), 0);
  w.write(a, ".kavel/records/issues/ISS-90.rec", "added");
  fs::remove(issues / "ISS-5.rec");
  fs::rename(issues / "ISS-6.rec", issues / "ISS-91.rec");
  w.sh("printf 'ISSUE 7' | dd of=records/issues/ISS-7.rec conv=notrunc status=none && touch -d @" +
           std::to_string(before.st_mtim.tv_sec) + " records/issues/ISS-7.rec",
       a / ".kavel");
  w.write(a, ".kavel/records/issues/sub/inner.txt", "below");
  fs::create_symlink("ISS-1.rec", issues / "ISS-92.rec");
  w.write(a, ".kavel/records/issues/ISS-8.rec.tmp.4242", "unfinished");

  std::vector<std::string> now;
  for (const auto& entry : fs::directory_iterator(issues))
    if (entry.path().extension() == ".rec") now.push_back(entry.path().filename().string());
  std::ranges::sort(now);
  auto prelisted = git::prelisted_records(issues, git::PrelistedParts::Stamps);
  ASSERT_TRUE(prelisted);
  EXPECT_EQ(*prelisted->names, now);
  ASSERT_EQ(prelisted->stamps->size(), now.size());
  for (std::size_t i = 0; i < now.size(); ++i) {
    struct stat st{};
    ASSERT_EQ(::stat((issues / now[i]).c_str(), &st), 0);
    ASSERT_TRUE((*prelisted->stamps)[i]) << now[i];
    EXPECT_EQ(*(*prelisted->stamps)[i], core::file_stamp_of(st)) << now[i];
  }
  EXPECT_TRUE(prelisted->temporary_files);

  // The write finished (its file gone) before the commit, as git sees it.
  fs::remove(issues / "ISS-8.rec.tmp.4242");
  ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "second"));
  EXPECT_EQ(w.ref(a, "refs/kavel/store^{tree}"), git_built_tree(w, a));
  EXPECT_EQ(w.line("git show refs/kavel/store:.kavel/records/issues/ISS-7.rec", a), "ISSUE 7");
  // Taken by the snapshot: the next one lists the folder itself.
  EXPECT_FALSE(git::prelisted_records(issues, git::PrelistedParts::Names));
  w.sh("git fsck --strict --no-dangling --no-progress", a);
}

// A write keeps the issue folder as it leaves it for the next write, which
// takes it while the folder is as it was left: a name added or removed
// behind its back (no write hearing of it), and a kept file cut short, are
// met as they are, and the unfinished write a kept folder holds is still
// told of.
TEST(StoreSnapshot, AKeptIssueFolderStandsOnlyWhileTheFolderIsAsItWasLeft) {
  StoreWorld w;
  auto a = w.clone("a", false);
  const fs::path issues = a / ".kavel/records/issues";
  const fs::path kept = a / ".kavel/cache/records-folder";
  w.write(a, ".kavel/store.meta", "meta\n");
  for (int i = 1; i <= 300; ++i) w.write(a, ".kavel/records/issues/ISS-" + std::to_string(i) + ".rec", "issue " + std::to_string(i));
  w.write(a, ".kavel/records/issues/ISS-8.rec.tmp.4242", "unfinished");
  ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "first"));
  EXPECT_FALSE(fs::exists(kept));

  const auto names_now = [&] {
    std::vector<std::string> now;
    for (const auto& entry : fs::directory_iterator(issues))
      if (entry.path().extension() == ".rec") now.push_back(entry.path().filename().string());
    std::ranges::sort(now);
    return now;
  };
  // The kept file's inode: each keeping puts a new file in place, beside
  // the commit; a write waits for the one before it, this test for each.
  const auto kept_file = [&]() -> ino_t {
    struct stat st{};
    return ::stat(kept.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  const auto folder_stamp = [&] {
    struct stat st{};
    EXPECT_EQ(::stat(issues.c_str(), &st), 0);
    return core::file_stamp_of(st);
  };
  ino_t last_kept = 0;
  const auto wait_kept = [&] {
    for (int i = 0; i < 1000 && kept_file() == last_kept; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_NE(kept_file(), last_kept);
    last_kept = kept_file();
  };
  // A write: its change is heard, and the folder kept as it leaves it.
  const auto write = [&](const std::string& message, const std::function<void()>& change) {
    git::prelist_store_records(a);
    change();
    auto prelisted = git::prelisted_records(issues, git::PrelistedParts::Stamps);
    ASSERT_TRUE(prelisted);
    EXPECT_EQ(*prelisted->names, names_now());
    EXPECT_TRUE(prelisted->temporary_files);
    for (std::size_t i = 0; i < prelisted->names->size(); ++i) {
      struct stat st{};
      ASSERT_EQ(::stat((issues / (*prelisted->names)[i]).c_str(), &st), 0);
      ASSERT_TRUE((*prelisted->stamps)[i]);
      EXPECT_EQ(*(*prelisted->stamps)[i], core::file_stamp_of(st)) << (*prelisted->names)[i];
    }
    ASSERT_TRUE(git::snapshot_store_to_ref_default(a, message));
    // The unfinished write's file stays out of the commit.
    std::string committed;
    for (const auto& name : names_now()) committed += name + "\n";
    EXPECT_EQ(w.sh("git ls-tree --name-only refs/kavel/store .kavel/records/issues/ | sed 's|.*/||'", a), committed);
    wait_kept();
    // A reader takes the kept names while the folder is as the write left it.
    EXPECT_EQ(git::kept_record_names(issues, folder_stamp()), std::optional(names_now()));
  };
  write("second", [&] { w.write(a, ".kavel/records/issues/ISS-301.rec", "issue 301"); });
  write("third", [] {});

  // Behind its back: nothing hears of these.
  w.write(a, ".kavel/records/issues/ISS-400.rec", "added unheard");
  fs::remove(issues / "ISS-5.rec");
  fs::rename(issues / "ISS-6.rec", issues / "ISS-401.rec");
  EXPECT_FALSE(git::kept_record_names(issues, folder_stamp()));
  write("fourth", [&] { w.write(a, ".kavel/records/issues/ISS-2.rec", "issue 2, changed"); });
  EXPECT_EQ(w.line("git show refs/kavel/store:.kavel/records/issues/ISS-400.rec", a), "added unheard");

  // A kept file cut short is listed past.
  const std::string bytes = w.read(a, ".kavel/cache/records-folder");
  ASSERT_GT(bytes.size(), 100u);
  std::ofstream(kept, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() - 40);
  EXPECT_FALSE(git::kept_record_names(issues, folder_stamp()));
  last_kept = kept_file();
  write("fifth", [&] { fs::remove(issues / "ISS-7.rec"); });
  fs::remove(issues / "ISS-8.rec.tmp.4242");
  ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "sixth"));
  EXPECT_EQ(w.ref(a, "refs/kavel/store^{tree}"), git_built_tree(w, a));
  w.sh("git fsck --strict --no-dangling --no-progress", a);
}

// What a write readies for its commit as it begins (the repository, the
// ref's trees) stands for the tip only while the tip is the one it read:
// a commit another writer of the checkout made meanwhile is built on, and
// a file id the caller read before that commit is not taken over it.
TEST(StoreSnapshot, ACommitBuildsOnATipThatMovedSinceTheWriteBegan) {
  StoreWorld w;
  auto a = w.clone("a", false);
  w.write(a, ".kavel/store.meta", "meta\n");
  for (int i = 1; i <= 20; ++i) w.write(a, ".kavel/records/issues/ISS-" + std::to_string(i) + ".rec", "issue " + std::to_string(i));
  ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "first"));

  git::prelist_store_records(a);
  git::ReadBlobs read;
  read.store_dir = a / ".kavel";
  read.folders["records/issues"]["ISS-3.rec"] = git::blob_id_of("issue 3");
  // Another writer of this checkout commits its change of ISS-3.
  w.write(a, ".kavel/records/issues/ISS-3.rec", "issue 3, changed by the other writer");
  const std::string moved = w.line("git commit-tree " + git_built_tree(w, a) + " -p refs/kavel/store -m other", a);
  w.sh("git update-ref refs/kavel/store " + moved, a);
  w.write(a, ".kavel/cache/store-base", moved + "\n");
  w.write(a, ".kavel/records/issues/ISS-4.rec", "issue 4, changed by this writer");

  auto outcome = git::snapshot_store_to_ref(a, "third", Publish::Foreground, std::chrono::milliseconds(2000), &read);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(w.ref(a, "refs/kavel/store^{tree}"), git_built_tree(w, a));
  EXPECT_EQ(w.line("git rev-parse refs/kavel/store^", a), moved);
  EXPECT_EQ(w.line("git show refs/kavel/store:.kavel/records/issues/ISS-3.rec", a), "issue 3, changed by the other writer");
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
  const auto stamp = fs::last_write_time(file);
  w.write(a, ".kavel/records/issues/ISS-1.rec", "title = \"two\"\n");
  fs::last_write_time(file, stamp);
  auto outcome = git::snapshot_store_to_ref(a, "second", Publish::Foreground, std::chrono::milliseconds(2000));
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->kind, K::NoRemote);
  EXPECT_EQ(w.line("git show refs/kavel/store:.kavel/records/issues/ISS-1.rec", a), "title = \"two\"");
}

// A record that became empty over the tip's copy with content is a
// truncated write: no commit records it, with or without a remote, whatever
// else changed beside it. An empty record the tip never held with content
// is committed as any file is.
TEST(StoreSnapshot, NeverCommitsARecordEmptiedOverTheTipsCopy) {
  StoreWorld w;
  auto a = w.clone("a");
  w.write(a, ".kavel/store.meta", "meta\n");
  w.write(a, ".kavel/records/issues/ISS-1.rec", "title = \"one\"\n");
  w.write(a, ".kavel/records/issues/ISS-2.rec", "");
  ASSERT_EQ(git::snapshot_store_to_ref(a, "first", Publish::Foreground, std::chrono::seconds(10))->kind, K::Pushed);
  const std::string tip = w.ref(a, "refs/kavel/store");
  const std::string good = w.line("git rev-parse refs/kavel/store:.kavel/records/issues/ISS-1.rec", a);

  w.write(a, ".kavel/records/issues/ISS-1.rec", "");
  w.write(a, ".kavel/store.meta", "meta two\n");
  for (const Publish publish : {Publish::Foreground, Publish::Background, Publish::Local}) {
    auto refused = git::snapshot_store_to_ref(a, "second", publish, std::chrono::seconds(10));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "DOCTOR_ZERO_BYTE_REGRESSION: refusing to snapshot zero-byte record(s) over non-empty refs/kavel/store "
              "predecessors: .kavel/records/issues/ISS-1.rec (predecessor 14 bytes, blob " +
                  good + ", commit " + tip + ")");
    EXPECT_EQ(w.ref(a, "refs/kavel/store"), tip);
    EXPECT_EQ(w.ref(w.remote, "refs/kavel/store"), tip);
  }

  // Once the record has content again, the change beside it goes ahead.
  w.write(a, ".kavel/records/issues/ISS-1.rec", "title = \"one\"\n");
  ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "third"));
  EXPECT_NE(w.ref(a, "refs/kavel/store"), tip);
}

TEST(StoreSnapshot, OnlyMachineFilesSnapshotAsTheEmptyTree) {
  StoreWorld w;
  auto a = w.clone("a", false);
  w.write(a, ".kavel/cache/x", "1");
  w.write(a, ".kavel/worktrees/ISS-1/f", "1");
  w.write(a, ".kavel/a.lock", "1");
  ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "m"));
  EXPECT_EQ(w.line("git rev-parse refs/kavel/store^{tree}", a), "4b825dc642cb6eb9a060e54bf8d69288fbee4904");
}

TEST(StoreSnapshot, RefusesStaleWorkingStores) {
  const std::string behind =
      "Refusing to snapshot a store that is behind refs/kavel/store: the working .kavel/ is an older snapshot and "
      "newer records exist on the ref. Reload the store (it reconciles from the ref) before mutating.";
  StoreWorld w;
  auto a = w.clone("a", false);
  const std::string first = snapshot_twice(w, a);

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
  w.sh("git config --unset user.name && git config --unset user.email", a);
  w.write(a, ".kavel/store.meta", "two\n");
  auto failed = git::snapshot_store_to_ref_default(a, "2");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message.rfind("Committing the store mutation failed: ", 0), 0u) << failed.error().message;
  EXPECT_EQ(w.ref(a, "refs/kavel/store"), tip);
}

// A lock beside the store ref, as each kind of holder leaves it: only one
// a killed kavel left (its record names a process that no longer runs), or
// one that has stood for the stale age, is taken over by the next commit.
TEST(StoreRefLock, OnlyAKilledWritersOrAnOldLockIsTakenOver) {
  enum class Mover { None, Killed, Running, KilledLongBefore };
  struct Case {
    const char* what;
    Mover mover;
    bool old_lock;
    bool taken_over;
  } cases[] = {
      {"a lock a killed kavel left", Mover::Killed, false, true},
      {"a lock another program holds", Mover::None, false, false},
      {"a lock a running kavel holds", Mover::Running, false, false},
      {"a lock made long after a kavel was killed", Mover::KilledLongBefore, false, false},
      {"a lock older than the stale age", Mover::None, true, true},
  };
  for (const auto& c : cases) {
    StoreWorld w;
    auto a = w.clone("a", false);
    w.write(a, ".kavel/store.meta", "one\n");
    ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "1"));
    const std::string tip = w.ref(a, "refs/kavel/store");
    const fs::path common = a / ".git";
    // The mover records itself in a process of its own, which then ends
    // without taking its record away, or stays until the case is over.
    int hold[2];
    ASSERT_EQ(::pipe(hold), 0);
    pid_t mover = -1;
    if (c.mover != Mover::None) {
      mover = ::fork();
      ASSERT_GE(mover, 0);
      if (mover == 0) {
        ::close(hold[1]);
        auto* record = new git::RefMoveRecord(common, "refs/kavel/store");
        (void)record;
        char byte;
        if (c.mover == Mover::Running) (void)::read(hold[0], &byte, 1);
        ::_exit(0);
      }
      if (c.mover != Mover::Running) ::waitpid(mover, nullptr, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::close(hold[0]);
    if (c.mover == Mover::KilledLongBefore)
      for (const auto& record : fs::directory_iterator(common / "kavel-ref-owners")) {
        const struct timespec times[2] = {{std::time(nullptr) - 60, 0}, {std::time(nullptr) - 60, 0}};
        ::utimensat(AT_FDCWD, record.path().c_str(), times, 0);
      }
    const fs::path lock = common / "refs/kavel/store.lock";
    w.write(a, ".git/refs/kavel/store.lock", "");
    if (c.old_lock) {
      const struct timespec times[2] = {{std::time(nullptr) - 60, 0}, {std::time(nullptr) - 60, 0}};
      ::utimensat(AT_FDCWD, lock.c_str(), times, 0);
    }
    EXPECT_EQ(git::stale_store_ref_locks(a), c.taken_over ? std::vector<fs::path>{lock} : std::vector<fs::path>{})
        << c.what;
    w.write(a, ".kavel/store.meta", "two\n");
    auto committed = git::snapshot_store_to_ref_default(a, "2");
    EXPECT_EQ(static_cast<bool>(committed), c.taken_over) << c.what;
    EXPECT_EQ(w.ref(a, "refs/kavel/store") != tip, c.taken_over) << c.what;
    EXPECT_EQ(fs::exists(lock), !c.taken_over) << c.what;
    ::close(hold[1]);
    if (c.mover == Mover::Running) ::waitpid(mover, nullptr, 0);
  }
}

TEST(StoreSnapshot, OutsideARepositoryIsUpToDate) {
  StoreWorld w;
  fs::create_directories(w.top / "plain/.kavel");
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
  EXPECT_EQ(git::store_drift(a).value(), StoreDrift::Ahead);
  ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "2"));
  EXPECT_EQ(git::store_drift(a).value(), StoreDrift::InSync);
  EXPECT_EQ(git::to_string(StoreDrift::NoRef), "no_ref");
  EXPECT_EQ(git::to_string(StoreDrift::Behind), "behind");
}

// A folder that differs from the tip's in one entry, with as many entries
// as the tip's, is ahead of it, and its snapshot is the tree git builds.
TEST(StoreDriftTest, AFolderDifferingFromTheTipInOneEntryIsAhead) {
  struct Case {
    const char* name;
    void (*change)(StoreWorld&, const fs::path&);
  };
  const Case cases[] = {
      {"one record's bytes, same size and time",
       [](StoreWorld& w, const fs::path& a) {
         const auto file = a / ".kavel/records/issues/ISS-2.rec";
         const auto mtime = fs::last_write_time(file);
         w.write(a, ".kavel/records/issues/ISS-2.rec", "issue X");
         fs::last_write_time(file, mtime);
       }},
      {"one record renamed", [](StoreWorld&, const fs::path& a) {
         fs::rename(a / ".kavel/records/issues/ISS-2.rec", a / ".kavel/records/issues/ISS-9.rec");
       }},
      {"one record swapped for a folder", [](StoreWorld& w, const fs::path& a) {
         fs::remove(a / ".kavel/records/issues/ISS-2.rec");
         w.write(a, ".kavel/records/issues/ISS-2.rec/inner", "x");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreWorld w;
    auto a = w.clone("a", false);
    w.write(a, ".kavel/store.meta", "meta\n");
    w.write(a, ".kavel/records/people/P-1.rec", "person");
    for (int i = 0; i < 5; ++i) w.write(a, ".kavel/records/issues/ISS-" + std::to_string(i) + ".rec", "issue " + std::to_string(i));
    ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "1"));
    ASSERT_EQ(git::store_drift(a).value(), StoreDrift::InSync);
    c.change(w, a);
    EXPECT_EQ(git::store_drift(a).value(), StoreDrift::Ahead);
    ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "2"));
    EXPECT_EQ(w.ref(a, "refs/kavel/store^{tree}"), git_built_tree(w, a));
    EXPECT_EQ(git::store_drift(a).value(), StoreDrift::InSync);
  }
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
  w.write(a, ".kavel/cache/store-base", first);
  w.write(a, ".kavel/issues/draft.local.toml", "mine");
  w.write(a, ".kavel/publish-watermark.local.toml", "");

  auto drift = git::ensure_store_reconciled(a / ".kavel");
  ASSERT_TRUE(drift) << drift.error().message;
  EXPECT_EQ(*drift, StoreDrift::Behind);
  EXPECT_EQ(w.read(a, ".kavel/store.meta"), "two\n");
  EXPECT_FALSE(fs::exists(a / ".kavel/issues/ISS-2.toml"));
  EXPECT_TRUE(fs::exists(a / ".kavel/issues/ISS-1.toml"));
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
  const std::string first = snapshot_twice(w, a);
  // An older process edits on top of the first snapshot without recording it.
  w.write(a, ".kavel/cache/store-base", first);
  w.write(a, ".kavel/store.meta", "one, edited\n");
  auto drift = git::ensure_store_reconciled(a);
  ASSERT_TRUE(drift);
  EXPECT_EQ(*drift, StoreDrift::Ahead);
  EXPECT_EQ(w.read(a, ".kavel/store.meta"), "one, edited\n");
}

// ---- the stat cache ------------------------------------------------------------------

constexpr std::int64_t kSec = 1'000'000'000;

core::FileStamp stamp_at(std::int64_t mtime_ns, std::int64_t ctime_ns) { return {1, 2, 3, mtime_ns, ctime_ns}; }

git::RawOid oid_of(const std::string& text) { return git::blob_id_of(text); }

TEST(StoreStatCache, OnlyFilesOlderThanTheScanGrainAreRemembered) {
  // A scan starting at 101.5 s trusts stamps before 100 s, the even second
  // at or below it: a write in the same tick as the read could keep them.
  git::StoreStatCache cache(101 * kSec + kSec / 2);
  struct Case {
    std::int64_t mtime, ctime;
    bool settled;
  };
  const Case cases[] = {
      {99 * kSec, 99 * kSec, true},         {100 * kSec - 1, 100 * kSec - 1, true},
      {100 * kSec, 99 * kSec, false},       {99 * kSec, 100 * kSec, false},  // a back-dated mtime
      {101 * kSec, 101 * kSec, false},      {101 * kSec + kSec / 2, 90 * kSec, false},
      {200 * kSec, 200 * kSec, false},
  };
  for (const auto& c : cases) {
    const auto stamp = stamp_at(c.mtime, c.ctime);
    EXPECT_EQ(cache.settled(stamp), c.settled) << c.mtime << " " << c.ctime;
    EXPECT_EQ(cache.remember("records/a.rec", stamp, oid_of("a")), c.settled);
    EXPECT_EQ(cache.find("records/a.rec", stamp).has_value(), c.settled);
  }
}

TEST(StoreStatCache, AnyStampDifferenceMissesTheEntry) {
  git::StoreStatCache cache(1000 * kSec);
  const core::FileStamp base{7, 8, 9, 10 * kSec, 11 * kSec};
  ASSERT_TRUE(cache.remember("records/issues/ISS-1.rec", base, oid_of("one")));
  EXPECT_EQ(cache.find("records/issues/ISS-1.rec", base), oid_of("one"));
  EXPECT_FALSE(cache.find("records/issues/ISS-2.rec", base));
  EXPECT_FALSE(cache.remember("bad\nname", base, oid_of("x")));
  auto changed = [&](auto edit) {
    core::FileStamp s = base;
    edit(s);
    return s;
  };
  const core::FileStamp others[] = {
      changed([](auto& s) { s.dev += 1; }),      changed([](auto& s) { s.ino += 1; }),
      changed([](auto& s) { s.size += 1; }),     changed([](auto& s) { s.mtime_ns += 1; }),
      changed([](auto& s) { s.ctime_ns += 1; }),
  };
  for (const auto& other : others) EXPECT_FALSE(cache.find("records/issues/ISS-1.rec", other));
}

TEST(StoreStatCache, DamagedOrForeignFilesAreIgnored) {
  git::StoreStatCache cache(500 * kSec);
  ASSERT_TRUE(cache.remember("store.meta", {1, 2, 30, 10 * kSec, 10 * kSec}, oid_of("meta")));
  ASSERT_TRUE(cache.remember("records/issues/ISS-1.rec", {1, 3, 40, 11 * kSec, 12 * kSec}, oid_of("one")));
  const std::string text = cache.encode();
  auto back = git::StoreStatCache::decode(text, 600 * kSec);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->size(), 2u);
  EXPECT_EQ(back->find("records/issues/ISS-1.rec", {1, 3, 40, 11 * kSec, 12 * kSec}), oid_of("one"));

  const std::size_t body = text.find('\n') + 1;
  std::string flipped = text;
  flipped[body + 3] = flipped[body + 3] == 'a' ? 'b' : 'a';
  std::string other_path = text;
  other_path.replace(other_path.find("ISS-1"), 5, "ISS-2");
  const std::string damaged[] = {
      flipped,
      other_path,
      text.substr(0, text.size() - 5),
      text.substr(0, body),
      text.substr(body),
      "other-cache" + text.substr(text.find(' ')),
      "kavel-store-stat 2" + text.substr(text.find(' ', text.find(' ') + 1)),
      text + "x",
      "",
  };
  for (const auto& bad : damaged) EXPECT_FALSE(git::StoreStatCache::decode(bad, 600 * kSec)) << bad.substr(0, 60);
  // Written by a scan later than this one: the clock went back.
  EXPECT_FALSE(git::StoreStatCache::decode(text, 400 * kSec));
}

std::int64_t seconds_from_now(int seconds) { return git::StoreStatCache::scan_clock_ns() + seconds * kSec; }

TEST(StoreStatCache, TreeIdFollowsEveryChangeOfARememberedStore) {
  StoreWorld w;
  auto a = w.clone("a", false);
  w.write(a, ".kavel/store.meta", "meta\n");
  for (int i = 0; i < 300; ++i) w.write(a, ".kavel/records/issues/ISS-" + std::to_string(i) + ".rec", "issue " + std::to_string(i));
  // A scan that starts well after every write remembers every file.
  const auto later = seconds_from_now(10);
  auto tree = [&] {
    auto id = git::store_tree_id(a, nullptr, later);
    EXPECT_TRUE(id) << id.error().message;
    return id.value_or("");
  };
  EXPECT_EQ(tree(), git_built_tree(w, a));
  const fs::path cache_file = git::StoreStatCache::path_for(a);
  auto cache = git::StoreStatCache::load(cache_file, later);
  EXPECT_EQ(cache.size(), 301u);
  struct stat st{};
  ASSERT_EQ(::stat((a / ".kavel/store.meta").c_str(), &st), 0);
  EXPECT_EQ(cache.find("store.meta", core::file_stamp_of(st)), oid_of("meta\n"));

  // Same size, same modification time, other bytes.
  const auto file = a / ".kavel/records/issues/ISS-7.rec";
  const auto mtime = fs::last_write_time(file);
  w.write(a, ".kavel/records/issues/ISS-7.rec", "issue X");
  fs::last_write_time(file, mtime);
  EXPECT_EQ(tree(), git_built_tree(w, a));
  // Added and removed files.
  w.write(a, ".kavel/records/issues/ISS-new.rec", "new");
  EXPECT_EQ(tree(), git_built_tree(w, a));
  fs::remove(a / ".kavel/records/issues/ISS-3.rec");
  fs::remove(a / ".kavel/store.meta");
  EXPECT_EQ(tree(), git_built_tree(w, a));
  EXPECT_FALSE(git::StoreStatCache::load(cache_file, later).contains("store.meta"));
  // A damaged cache is read as no cache. The process keeps what it learnt
  // between walks, but a bucket file changed behind its back is read again.
  for (const auto& item : fs::directory_iterator(cache_file)) {
    const std::string name = fs::relative(item.path(), a).string();
    std::string text = w.read(a, name);
    text[text.size() / 2] ^= 1;
    w.write(a, name, text);
  }
  EXPECT_EQ(tree(), git_built_tree(w, a));
  // And the walk trusts what it remembered: a forged id for an unchanged
  // stamp is taken as it stands (this is what spares the reads).
  cache = git::StoreStatCache::load(cache_file, later);
  ASSERT_EQ(::stat((a / ".kavel/records/issues/ISS-9.rec").c_str(), &st), 0);
  ASSERT_TRUE(cache.remember("records/issues/ISS-9.rec", core::file_stamp_of(st), oid_of("forged")));
  ASSERT_TRUE(cache.save(cache_file));
  EXPECT_NE(tree(), git_built_tree(w, a));
}

// What a walk learns of one file rewrites that file's bucket only.
TEST(StoreStatCache, OneChangedFileRewritesOneBucket) {
  StoreWorld w;
  auto a = w.clone("a", false);
  for (int i = 0; i < 200; ++i) w.write(a, ".kavel/records/issues/ISS-" + std::to_string(i) + ".rec", "issue " + std::to_string(i));
  const auto later = seconds_from_now(10);
  ASSERT_TRUE(git::store_tree_id(a, nullptr, later));
  const fs::path folder = git::StoreStatCache::path_for(a);
  auto inodes = [&] {
    std::map<std::string, ino_t> out;
    for (const auto& item : fs::directory_iterator(folder)) {
      struct stat st{};
      EXPECT_EQ(::stat(item.path().c_str(), &st), 0);
      out[item.path().filename().string()] = st.st_ino;
    }
    return out;
  };
  const auto before = inodes();
  ASSERT_GE(before.size(), 2u);
  w.write(a, ".kavel/records/issues/ISS-7.rec", "issue X");
  EXPECT_EQ(git::store_tree_id(a, nullptr, later).value(), git_built_tree(w, a));
  const auto after = inodes();
  ASSERT_EQ(after.size(), before.size());
  std::size_t rewritten = 0;
  for (const auto& [name, ino] : after) rewritten += before.at(name) != ino ? 1 : 0;
  EXPECT_EQ(rewritten, 1u);
  EXPECT_TRUE(git::StoreStatCache::load(folder, later).contains("records/issues/ISS-7.rec"));
}

TEST(StoreStatCache, FreshFilesAreReadEveryTime) {
  StoreWorld w;
  auto a = w.clone("a", false);
  w.write(a, ".kavel/store.meta", "one\n");
  // Written in this very second: not remembered, so an edit that keeps
  // every stamp the file system shows can still not go unseen.
  auto first = git::store_tree_id(a);
  ASSERT_TRUE(first);
  EXPECT_FALSE(git::StoreStatCache::load(git::StoreStatCache::path_for(a), seconds_from_now(0))
                   .contains("store.meta"));
  w.write(a, ".kavel/store.meta", "two\n");
  auto second = git::store_tree_id(a);
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
  EXPECT_EQ(*second, git_built_tree(w, a));
}

TEST(StoreStatCache, CallerReadIdsStandInForTheFiles) {
  StoreWorld w;
  auto a = w.clone("a", false);
  w.write(a, ".kavel/store.meta", "meta\n");
  w.write(a, ".kavel/records/issues/ISS-1.rec", "one");
  w.write(a, ".kavel/records/issues/ISS-2.rec", "two");
  git::ReadBlobs read;
  read.store_dir = a / ".kavel";
  read.folders["records/issues"]["ISS-1.rec"] = oid_of("one");
  read.folders[""]["store.meta"] = oid_of("meta\n");
  EXPECT_EQ(git::store_tree_id(a, &read).value(), git_built_tree(w, a));
  // The ids given are used as they are; files not named are read.
  read.folders["records/issues"]["ISS-1.rec"] = oid_of("one as it was read");
  w.write(a, ".kavel/records/issues/ISS-2.rec", "two, edited");
  w.write(a, ".kavel/records/issues/ISS-1.rec", "one as it was read");
  EXPECT_EQ(git::store_tree_id(a, &read).value(), git_built_tree(w, a));
  // Ids read from another store folder are not used.
  w.write(a, ".kavel/records/issues/ISS-1.rec", "one");
  git::ReadBlobs elsewhere = read;
  elsewhere.store_dir = w.top / "b/.kavel";
  fs::create_directories(elsewhere.store_dir);
  EXPECT_EQ(git::store_tree_id(a, &elsewhere).value(), git_built_tree(w, a));
  // Named files that are gone are not in the tree.
  fs::remove(a / ".kavel/records/issues/ISS-1.rec");
  EXPECT_EQ(git::store_tree_id(a, &read).value(), git_built_tree(w, a));
}

TEST(StoreStatCache, CallerReadIdsKeepWhatTheCacheRemembers) {
  StoreWorld w;
  auto a = w.clone("a", false);
  w.write(a, ".kavel/store.meta", "meta\n");
  for (int i = 0; i < 3; ++i) w.write(a, ".kavel/records/issues/ISS-" + std::to_string(i) + ".rec", std::to_string(i));
  const auto later = seconds_from_now(10);
  ASSERT_TRUE(git::store_tree_id(a, nullptr, later));
  const fs::path cache_file = git::StoreStatCache::path_for(a);
  ASSERT_EQ(git::StoreStatCache::load(cache_file, later).size(), 4u);

  // A file the caller did not read brings the cache in; what it remembers
  // of the files the caller did read stays.
  w.write(a, ".kavel/notes.md", "notes");
  git::ReadBlobs read;
  read.store_dir = a / ".kavel";
  read.folders[""]["store.meta"] = oid_of("meta\n");
  for (int i = 0; i < 3; ++i) read.folders["records/issues"]["ISS-" + std::to_string(i) + ".rec"] = oid_of(std::to_string(i));
  EXPECT_EQ(git::store_tree_id(a, &read, later).value(), git_built_tree(w, a));
  const auto cache = git::StoreStatCache::load(cache_file, later);
  EXPECT_EQ(cache.size(), 5u);
  EXPECT_TRUE(cache.contains("records/issues/ISS-1.rec"));
  EXPECT_TRUE(cache.contains("notes.md"));
}

TEST(StoreMaterialize, CallerReadIdsNeverOverwriteWhatTheFilesHoldNow) {
  StoreWorld w;
  auto a = w.clone("a", false);
  const std::string first = snapshot_twice(w, a);
  w.write(a, ".kavel/cache/store-base", first);
  // The caller read the first snapshot's bytes, but the file has been
  // edited since: the store is ahead and keeps the edit.
  w.write(a, ".kavel/store.meta", "one, edited\n");
  git::ReadBlobs read;
  read.store_dir = a / ".kavel";
  read.folders[""]["store.meta"] = oid_of("one\n");
  auto drift = git::ensure_store_reconciled(a, &read);
  ASSERT_TRUE(drift) << drift.error().message;
  EXPECT_EQ(*drift, StoreDrift::Ahead);
  EXPECT_EQ(w.read(a, ".kavel/store.meta"), "one, edited\n");
  // Read as it is, an untouched older snapshot is brought up to the ref.
  w.write(a, ".kavel/store.meta", "one\n");
  drift = git::ensure_store_reconciled(a, &read);
  ASSERT_TRUE(drift) << drift.error().message;
  EXPECT_EQ(*drift, StoreDrift::Behind);
  EXPECT_EQ(w.read(a, ".kavel/store.meta"), "two\n");
}

// A commit fed with the ids its caller read meets them against the tip's
// entries, in tree order, however the tip's trees are kept: as this process
// writes them, written by git itself, packed, or damaged (then it is as if
// there were no tip, and every file is read). Whatever the tip, the commit
// is the tree git builds from the files, and its objects are git's own.
TEST(StoreSnapshot, ACommitMeetsItsCallersIdsAgainstAnyTip) {
  const std::vector<std::string> tips = {"written here", "written by git", "packed", "damaged"};
  for (const auto& tip : tips) {
    StoreWorld w;
    auto a = w.clone("a", false);
    for (const char* name : {".kavel/store.meta", ".kavel/records/issues/ISS-1.rec", ".kavel/records/issues/ISS-10.rec",
                             ".kavel/records/issues/ISS-1-a.rec", ".kavel/records/issues/ISS-2.rec",
                             ".kavel/records/issues/ISS-3.rec", ".kavel/records/issues.txt", ".kavel/records/ab/x",
                             ".kavel/records/ab-y", ".kavel/records/ab.x"})
      w.write(a, name, std::string(name) + "\n");
    // What the caller read.
    git::ReadBlobs read;
    read.store_dir = a / ".kavel";
    for (const char* name : {"ISS-1.rec", "ISS-10.rec", "ISS-1-a.rec", "ISS-2.rec", "ISS-3.rec"})
      read.folders["records/issues"][name] = oid_of(".kavel/records/issues/" + std::string(name) + "\n");
    // Another writer then replaced one shard, removed one and added one,
    // and committed that.
    w.write(a, ".kavel/records/issues/ISS-2.rec", "replaced by another writer\n");
    fs::remove(a / ".kavel/records/issues/ISS-3.rec");
    w.write(a, ".kavel/records/issues/ISS-4.rec", "added by another writer\n");
    if (tip == "written by git") {
      const std::string tree = git_built_tree(w, a);
      w.sh("git update-ref refs/kavel/store $(git commit-tree -m m " + tree + ")", a);
    } else {
      ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "m")) << tip;
    }
    const std::string records = w.ref(a, "refs/kavel/store:.kavel/records/issues");
    ASSERT_FALSE(records.empty()) << tip;
    if (tip == "packed") w.sh("git gc -q --prune=now", a);
    if (tip == "damaged") {
      const fs::path object = a / ".git/objects" / records.substr(0, 2) / records.substr(2);
      fs::permissions(object, fs::perms::owner_write, fs::perm_options::add);
      std::ofstream(object, std::ios::binary | std::ios::trunc) << "not a zlib stream";
    }
    // This process's own write, which it noted by leaving the shard out.
    w.write(a, ".kavel/records/issues/ISS-10.rec", "written by this process\n");
    read.folders["records/issues"].erase("ISS-10.rec");
    auto outcome = git::snapshot_store_to_ref(a, "second", Publish::Foreground, std::chrono::milliseconds(2000), &read);
    ASSERT_TRUE(outcome) << tip << ": " << outcome.error().message;
    EXPECT_EQ(w.ref(a, "refs/kavel/store^{tree}"), git_built_tree(w, a)) << tip;
    EXPECT_EQ(w.line("git show refs/kavel/store:.kavel/records/issues/ISS-2.rec", a), "replaced by another writer")
        << tip;
    if (tip != "damaged") w.sh("git fsck --strict --no-dangling --no-progress", a);
    // The trees written here read back through git as they were built.
    const std::string written = w.ref(a, "refs/kavel/store:.kavel/records/issues");
    EXPECT_EQ(w.line("git cat-file -t " + written, a), "tree") << tip;
    EXPECT_EQ(w.line("git ls-tree --name-only " + written + " | tr '\\n' ' '", a),
              "ISS-1-a.rec ISS-1.rec ISS-10.rec ISS-2.rec ISS-4.rec ")
        << tip;
  }
}

}  // namespace
