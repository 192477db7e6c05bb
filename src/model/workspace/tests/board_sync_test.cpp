// The home view's sync card over a real clone of a bare remote: the local
// store ref ahead of, behind or diverged from origin's, and publish
// watermarks recorded against the current origin, another one or none.
#include "model/workspace/board_sync.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "core/time.hpp"
#include "git/watermarks.hpp"
#include "workspace_fixture.hpp"

namespace {
using workspace_test::TempDir;
namespace fs = std::filesystem;

std::string sh(const fs::path& dir, const std::string& args) { return workspace_test::git(dir, args); }

constexpr const char* kStoreTree = "HEAD^{tree}";
constexpr const char* kStoreRef = "refs/kavel/store";

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// A clone of a bare remote, each with its own data folder, whose store ref is
// moved with plain commits so every relation can be built exactly.
struct RemoteWorld {
  TempDir tmp;
  fs::path remote = tmp.path() / "remote.git";
  fs::path repo = tmp.path() / "work";

  RemoteWorld() {
    ::setenv("KAVEL_DATA_DIR", (tmp.path() / "data").c_str(), 1);
    ::unsetenv("KAVEL_STORE_VERIFY_FRESH_MINUTES");
    sh(tmp.path(), "init -q --bare remote.git");
    workspace_test::make_repo(repo);
    workspace_test::make_store(repo);
    sh(repo, "remote add origin " + remote.string());
    sh(repo, "push -q origin main");
  }
  ~RemoteWorld() { ::unsetenv("KAVEL_DATA_DIR"); }

  // A new store commit on top of `parent` (none: a root commit).
  std::string store_commit(const std::string& parent, const std::string& message) {
    const std::string p = parent.empty() ? "" : " -p " + parent;
    return trimmed(sh(repo, std::string("commit-tree \"") + kStoreTree + "\"" + p + " -m " + message));
  }
  void set_local(const std::string& sha) { sh(repo, std::string("update-ref ") + kStoreRef + " " + sha); }
  std::string local() { return trimmed(sh(repo, std::string("rev-parse ") + kStoreRef)); }
  // Publishes the local store ref and fetches it back into the tracking ref.
  void push_and_fetch() {
    sh(repo, std::string("push -q origin +") + kStoreRef + ":" + kStoreRef);
    fetch();
  }
  void fetch() { sh(repo, std::string("fetch -q origin +") + kStoreRef + ":refs/kavel/remotes/origin/store"); }
  // Moves origin's store ref to `sha` (which must exist locally).
  void set_remote(const std::string& sha) {
    sh(repo, "push -q origin +" + sha + ":" + std::string(kStoreRef));
  }
  [[nodiscard]] std::string url() const { return remote.string(); }
};

std::string now_text() { return core::now_rfc3339(); }

TEST(BoardSyncRemote, UnpublishedStoreCommitsMakeTheCardPending) {
  RemoteWorld w;
  const std::string s1 = w.store_commit("", "s1");
  w.set_local(s1);
  w.push_and_fetch();

  // In step with the tracking ref: nothing unpublished.
  auto status = model::workspace::board_sync_status(w.repo);
  EXPECT_EQ(status.unpublished_store_count, 0u);
  EXPECT_NE(status.state, "pending");

  // Two local commits origin has not seen.
  const std::string s2 = w.store_commit(s1, "s2");
  const std::string s3 = w.store_commit(s2, "s3");
  w.set_local(s3);
  status = model::workspace::board_sync_status(w.repo);
  EXPECT_EQ(status.unpublished_store_count, 2u);
  EXPECT_EQ(status.state, "pending");

  // Diverged: origin moved on separately; only the local side counts.
  const std::string r2 = w.store_commit(s1, "r2");
  w.set_remote(r2);
  w.fetch();
  status = model::workspace::board_sync_status(w.repo);
  EXPECT_EQ(status.unpublished_store_count, 2u);
  EXPECT_EQ(status.state, "pending");

  // A push watermark at the local tip means the work reached origin even when
  // the tracking ref was not refreshed.
  w.set_remote(s3);
  ASSERT_TRUE(git::record_push_watermarks(w.repo.string(), {std::string(kStoreRef) + ":" + kStoreRef}, now_text()));
  status = model::workspace::board_sync_status(w.repo);
  EXPECT_EQ(status.unpublished_store_count, 0u);
  EXPECT_EQ(status.durability, 4);
}

TEST(BoardSyncRemote, PublishStateFollowsTheFetchWatermark) {
  RemoteWorld w;
  const std::string s1 = w.store_commit("", "s1");
  w.set_local(s1);
  w.push_and_fetch();
  const std::string stale_at = core::format_rfc3339(std::chrono::system_clock::now() - std::chrono::hours(2));
  const std::string r2 = w.store_commit(s1, "r2");
  const std::string l2 = w.store_commit(s1, "l2");

  struct Case {
    const char* name;
    std::string local;
    std::optional<git::RefMark> fetched;
    std::uint8_t publish_state;
    const char* state;
  };
  const Case cases[] = {
      {"never fetched", s1, std::nullopt, 3, "unverified"},
      {"fetched the local tip", s1, git::RefMark{s1, now_text(), w.url()}, 1, "synced"},
      {"fetched an empty remote", s1, git::RefMark{"", now_text(), w.url()}, 1, "synced"},
      {"fetched a newer remote tip", s1, git::RefMark{r2, now_text(), w.url()}, 2, "behind"},
      {"local ahead of the fetched tip", l2, git::RefMark{s1, now_text(), w.url()}, 1, "synced"},
      {"fetch too old", s1, git::RefMark{s1, stale_at, w.url()}, 3, "unverified"},
      {"fetch time unreadable", s1, git::RefMark{s1, "yesterday", w.url()}, 3, "unverified"},
  };
  for (const auto& c : cases) {
    w.set_local(c.local);
    ASSERT_TRUE(git::save_watermarks(w.repo, git::Watermarks{std::nullopt, std::nullopt, c.fetched})) << c.name;
    const auto status = model::workspace::board_sync_status(w.repo);
    EXPECT_EQ(status.publish_state, c.publish_state) << c.name;
    // Local ahead of the tracking ref reads as pending whatever the fetch says.
    EXPECT_EQ(status.state, c.local == l2 ? std::string("pending") : std::string(c.state)) << c.name;
  }

  // The freshness window comes from the shared setting.
  w.set_local(s1);
  ASSERT_TRUE(git::save_watermarks(w.repo, git::Watermarks{std::nullopt, std::nullopt,
                                                           git::RefMark{s1, stale_at, w.url()}}));
  ::setenv("KAVEL_STORE_VERIFY_FRESH_MINUTES", "+180", 1);
  EXPECT_EQ(model::workspace::board_sync_status(w.repo).state, "synced");
  ::unsetenv("KAVEL_STORE_VERIFY_FRESH_MINUTES");
}

TEST(BoardSyncRemote, DurabilityGradesTheWatermarksAgainstOrigin) {
  RemoteWorld w;
  const std::string s1 = w.store_commit("", "s1");
  w.set_local(s1);
  w.push_and_fetch();
  const std::string other = "/elsewhere/remote.git";

  struct Case {
    const char* name;
    git::Watermarks marks;
    std::uint8_t freshness;
  };
  const Case cases[] = {
      {"no watermarks", {}, 2},
      {"store push to origin", {std::nullopt, git::RefMark{s1, now_text(), w.url()}, std::nullopt}, 0},
      {"store fetch from origin", {std::nullopt, std::nullopt, git::RefMark{s1, now_text(), w.url()}}, 0},
      {"store push without URL", {std::nullopt, git::RefMark{s1, now_text(), std::nullopt}, std::nullopt}, 1},
      {"store fetch without URL", {std::nullopt, std::nullopt, git::RefMark{s1, now_text(), std::nullopt}}, 1},
      {"store push to another remote", {std::nullopt, git::RefMark{s1, now_text(), other}, std::nullopt}, 2},
      {"empty fetch from origin", {std::nullopt, std::nullopt, git::RefMark{"", now_text(), w.url()}}, 2},
      {"empty fetch from origin, push without URL",
       {std::nullopt, git::RefMark{s1, now_text(), std::nullopt}, git::RefMark{"", now_text(), w.url()}}, 1},
      {"main only", {git::RefMark{s1, now_text(), w.url()}, std::nullopt, std::nullopt}, 2},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(git::save_watermarks(w.repo, c.marks)) << c.name;
    EXPECT_EQ(model::workspace::store_watermark_freshness(w.repo), c.freshness) << c.name;
    EXPECT_EQ(model::workspace::board_sync_status(w.repo).durability, 4 - c.freshness) << c.name;
  }

  // A linked worktree shares the primary checkout's store and its watermarks.
  ASSERT_TRUE(git::save_watermarks(w.repo, {std::nullopt, git::RefMark{s1, now_text(), w.url()}, std::nullopt}));
  const fs::path linked = w.tmp.path() / "linked";
  sh(w.repo, "worktree add -q " + linked.string() + " -b side");
  EXPECT_EQ(model::workspace::store_watermark_freshness(linked), 0);
  EXPECT_EQ(model::workspace::board_sync_status(linked).durability, 4);
  EXPECT_EQ(model::workspace::board_sync_status(linked).unpublished_store_count, 0u);

  // Re-pointing origin leaves every recorded watermark unattributed to it.
  ASSERT_TRUE(git::save_watermarks(w.repo, {std::nullopt, git::RefMark{s1, now_text(), w.url()}, std::nullopt}));
  sh(w.repo, "remote set-url origin " + other);
  EXPECT_EQ(model::workspace::board_sync_status(w.repo).durability, 2);
  sh(w.repo, "remote remove origin");
  const auto status = model::workspace::board_sync_status(w.repo);
  EXPECT_EQ(status.durability, 1);
  EXPECT_EQ(status.publish_state, 0);
  EXPECT_EQ(status.state, "local");
}

}  // namespace
