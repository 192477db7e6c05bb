// Publishing the default branch together with refs/kavel/store to a real
// bare remote: which branch is the default, when the store ref travels alone,
// and that a refused pair leaves both remote refs where they were.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "git/integration_publish.hpp"
#include "store_fixture.hpp"

namespace fs = std::filesystem;

namespace {

using K = git::StoreSyncOutcome::Kind;

// A new commit on the current branch of `dir`.
void commit(const fs::path& dir, const std::string& name) {
  StoreWorld::write(dir, name, name + "\n");
  StoreWorld::sh("git add " + name + " && git commit -qm " + name, dir);
}

// A store commit on refs/kavel/store whose tree holds .kavel/<name>, on top
// of the current store tip when there is one.
void store_commit(const fs::path& dir, const std::string& name) {
  StoreWorld::sh("blob=$(printf '%s\\n' " + name + " | git hash-object -w --stdin) && "
                 "inner=$(printf '100644 blob %s\\t" + name + "\\n' $blob | git mktree) && "
                 "tree=$(printf '040000 tree %s\\t.kavel\\n' $inner | git mktree) && "
                 "parent=$(git rev-parse --verify --quiet refs/kavel/store) ; "
                 "c=$(git commit-tree $tree ${parent:+-p $parent} -m " + name + ") && "
                 "git update-ref refs/kavel/store $c",
                 dir);
}

TEST(DefaultBranch, MainThenMasterThenMain) {
  StoreWorld world;
  const std::string commit_in_r = " && git -C r -c user.name=T -c user.email=t@example.com commit -q --allow-empty -m x";
  struct Case {
    std::string setup;
    const char* want;
  };
  const Case cases[] = {
      {"git init -q -b main r" + commit_in_r, "main"},
      {"git init -q -b master r" + commit_in_r, "master"},
      {"git init -q -b master r" + commit_in_r + " && git -C r branch main", "main"},
      {"git init -q -b trunk r" + commit_in_r, "main"},
      {"git init -q -b master r", "main"},  // no commit: the branch does not exist yet
      {"mkdir r", "main"},                  // not a repository
  };
  for (const auto& c : cases) {
    std::error_code ec;
    fs::remove_all(world.top / "r", ec);
    StoreWorld::sh(c.setup, world.top);
    EXPECT_EQ(git::default_branch((world.top / "r").string()), c.want) << c.setup;
  }
}

TEST(PublishMainAndStore, WithoutOriginNothingRuns) {
  StoreWorld world;
  auto alone = world.clone("alone", false);
  store_commit(alone, "a");
  auto published = git::publish_main_and_store(alone.string(), "main");
  ASSERT_TRUE(published) << published.error().message;
  EXPECT_EQ(published->kind, K::NoRemote);
  auto paired = git::push_main_and_store_atomic(alone.string(), "main", std::chrono::seconds(20));
  ASSERT_TRUE(paired) << paired.error().message;
  EXPECT_EQ(paired->kind, K::NoRemote);
}

// Clone `mine` publishes; clone `other` moves the remote first where a case
// needs it. The remote's main and store ref are checked afterwards.
TEST(PublishMainAndStore, StoreAloneOrTheAtomicPair) {
  PushTimeout timeout;
  enum class Want { Mine, Before };
  struct Case {
    const char* name;
    std::function<void(StoreWorld&, const fs::path& mine, const fs::path& other)> setup;
    K want;
    Want main;   // the remote main afterwards: mine, or what it was before
    Want store;  // the remote store ref afterwards
  };
  const Case cases[] = {
      {"branch equal: store alone", [](StoreWorld&, const fs::path&, const fs::path&) {}, K::Pushed, Want::Before,
       Want::Mine},
      {"branch behind: store alone, the branch is not pushed back",
       [](StoreWorld&, const fs::path& mine, const fs::path& other) {
         commit(other, "theirs");
         StoreWorld::sh("git push -q origin main", other);
         StoreWorld::sh("git fetch -q origin", mine);
       },
       K::Pushed, Want::Before, Want::Mine},
      {"branch ahead: both together",
       [](StoreWorld&, const fs::path& mine, const fs::path&) { commit(mine, "ours"); }, K::Pushed, Want::Mine,
       Want::Mine},
      {"branch diverged: refused, the store ref does not go alone",
       [](StoreWorld&, const fs::path& mine, const fs::path& other) {
         commit(other, "theirs");
         StoreWorld::sh("git push -q origin main", other);
         commit(mine, "ours");
         StoreWorld::sh("git fetch -q origin", mine);
       },
       K::Deferred, Want::Before, Want::Before},
      {"branch ahead but the store diverged: refused, the branch does not go alone",
       [](StoreWorld&, const fs::path& mine, const fs::path& other) {
         store_commit(other, "their-store");
         StoreWorld::sh("git push -q origin refs/kavel/store:refs/kavel/store", other);
         commit(mine, "ours");
       },
       K::Deferred, Want::Before, Want::Before},
      {"no local default branch: store alone",
       [](StoreWorld&, const fs::path& mine, const fs::path&) {
         StoreWorld::sh("git checkout -q -b trunk && git branch -D main -q", mine);
       },
       K::Pushed, Want::Before, Want::Mine},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreWorld world;
    auto mine = world.clone("mine");
    auto other = world.clone("other");
    store_commit(mine, "mine-store");
    c.setup(world, mine, other);
    const std::string main_before = StoreWorld::ref(world.remote, "refs/heads/main");
    const std::string store_before = StoreWorld::ref(world.remote, "refs/kavel/store");

    auto outcome = git::publish_main_and_store(mine.string(), "main");
    ASSERT_TRUE(outcome) << outcome.error().message;
    EXPECT_EQ(outcome->kind, c.want) << git::to_string(*outcome);

    const std::string my_main = StoreWorld::ref(mine, "refs/heads/main");
    EXPECT_EQ(StoreWorld::ref(world.remote, "refs/heads/main"), c.main == Want::Mine ? my_main : main_before);
    EXPECT_EQ(StoreWorld::ref(world.remote, "refs/kavel/store"),
              c.store == Want::Mine ? StoreWorld::ref(mine, "refs/kavel/store") : store_before);
  }
}

TEST(PushMainAndStoreAtomic, PushesBothOrNeither) {
  PushTimeout timeout;
  StoreWorld world;
  auto mine = world.clone("mine");
  auto other = world.clone("other");
  store_commit(mine, "s1");
  commit(mine, "ours");
  auto pushed = git::push_main_and_store_atomic(mine.string(), "main", std::chrono::seconds(20));
  ASSERT_TRUE(pushed) << pushed.error().message;
  EXPECT_EQ(pushed->kind, K::Pushed);
  EXPECT_EQ(StoreWorld::ref(world.remote, "refs/heads/main"), StoreWorld::ref(mine, "refs/heads/main"));
  EXPECT_EQ(StoreWorld::ref(world.remote, "refs/kavel/store"), StoreWorld::ref(mine, "refs/kavel/store"));

  // The other clone's store ref would fast-forward the remote's, but its main
  // has diverged: the pair is refused as a whole and neither remote ref moves.
  StoreWorld::sh("git fetch -q origin refs/kavel/store:refs/kavel/store", other);
  store_commit(other, "s2");
  commit(other, "theirs");
  auto refused = git::push_main_and_store_atomic(other.string(), "main", std::chrono::seconds(20));
  ASSERT_TRUE(refused) << refused.error().message;
  EXPECT_EQ(refused->kind, K::Deferred);
  EXPECT_EQ(StoreWorld::ref(world.remote, "refs/heads/main"), StoreWorld::ref(mine, "refs/heads/main"));
  EXPECT_EQ(StoreWorld::ref(world.remote, "refs/kavel/store"), StoreWorld::ref(mine, "refs/kavel/store"));
  EXPECT_NE(StoreWorld::ref(other, "refs/kavel/store"), StoreWorld::ref(mine, "refs/kavel/store"));
}

}  // namespace
