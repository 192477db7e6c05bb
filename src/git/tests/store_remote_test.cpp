#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/time.hpp"
#include "git/durability.hpp"
#include "git/store_merge.hpp"
#include "git/store_remote.hpp"
#include "git/store_snapshot.hpp"
#include "git/watermarks.hpp"
#include "store_fixture.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using K = git::StoreSyncOutcome::Kind;
using git::Publish;
using git::StoreRefDivergence;

struct EnvGuard {
  std::string name;
  EnvGuard(std::string n, const char* value) : name(std::move(n)) {
    if (value) ::setenv(name.c_str(), value, 1);
    else ::unsetenv(name.c_str());
  }
  ~EnvGuard() { ::unsetenv(name.c_str()); }
};

struct Pauses {
  std::vector<long long> ms;
  git::Sleeper sleeper() {
    return [this](std::chrono::milliseconds p) { ms.push_back(p.count()); };
  }
};

TEST(StoreSettings, ReadEveryCallWithDefaults) {
  struct Case {
    const char* retries;
    const char* backoff;
    const char* push;
    std::uint32_t want_retries;
    std::vector<long long> want_pauses;  // after attempts 0..7
    long long want_push;
  };
  const Case cases[] = {
      {nullptr, nullptr, nullptr, 3, {200, 200, 400, 800, 1600, 3200, 5000, 5000}, 2000},
      {"0", "10000", "0", 0, {5000, 5000, 5000, 5000, 5000, 5000, 5000, 5000}, 2000},
      {"+7", "+1", "abc", 7, {1, 1, 2, 4, 8, 16, 32, 32}, 2000},
      {"-1", "0", "+1500", 3, {200, 200, 400, 800, 1600, 3200, 5000, 5000}, 1500},
      {"4294967296", "18446744073709551615", "99", 3, {5000, 5000, 5000, 5000, 5000, 5000, 5000, 5000}, 99},
  };
  for (const auto& c : cases) {
    EnvGuard r("KAVEL_STORE_SYNC_RETRIES", c.retries), b("KAVEL_STORE_SYNC_BACKOFF_MS", c.backoff),
        p("KAVEL_STORE_PUSH_TIMEOUT_MS", c.push);
    EXPECT_EQ(git::store_sync_retries(), c.want_retries) << (c.retries ? c.retries : "unset");
    std::vector<long long> pauses;
    for (std::uint32_t n = 0; n < 8; ++n) pauses.push_back(git::store_sync_backoff(n).count());
    EXPECT_EQ(pauses, c.want_pauses) << (c.backoff ? c.backoff : "unset");
    EXPECT_EQ(git::store_push_timeout().count(), c.want_push);
  }
  EXPECT_EQ(git::git_network_timeout().count(), 30000);
}

TEST(StoreOutcome, TextForms) {
  EXPECT_EQ(git::to_string(git::StoreSyncOutcome::of(K::NoRemote)), "NoRemote");
  EXPECT_EQ(git::to_string(git::StoreSyncOutcome::deferred("a \"b\"")), "Deferred(\"a \\\"b\\\"\")");
  EXPECT_EQ(git::to_string(git::StoreSyncOutcome::conflict({".kavel/a", ".kavel/b"})),
            "Conflict([\".kavel/a\", \".kavel/b\"])");
  EXPECT_EQ(git::git_failure_detail("  \n"), "push failed");
  EXPECT_EQ(git::git_failure_detail("fatal: unable to access 'https://bob:s3cret@example.com/r.git/'\r\n\n  hint: x \n"),
            "fatal: unable to access 'https://***@example.com/r.git/'; hint: x");
}

TEST(StorePublish, SnapshotPushesAndRecordsWatermarks) {
  StoreWorld w;
  auto a = w.clone("a");
  w.write(a, ".kavel/store.meta", "one\n");
  auto outcome = git::snapshot_store_to_ref(a, "m", Publish::Foreground, 10s);
  ASSERT_TRUE(outcome) << outcome.error().message;
  EXPECT_EQ(outcome->kind, K::Pushed);
  std::string tip = w.ref(a, "refs/kavel/store");
  EXPECT_EQ(w.ref(w.remote, "refs/kavel/store"), tip);
  EXPECT_EQ(w.ref(a, "refs/kavel/remotes/origin/store"), tip);
  auto marks = git::load_watermarks(a);
  ASSERT_TRUE(marks.store);
  EXPECT_EQ(marks.store->sha, tip);
  EXPECT_EQ(marks.store->url, w.remote.string());
  EXPECT_FALSE(marks.main);
  auto divergence = git::store_ref_divergence(a.string());
  ASSERT_TRUE(divergence);
  EXPECT_EQ(divergence->relation, StoreRefDivergence::InSync);
  // The watermark file is machine-local and never reaches the ref.
  EXPECT_EQ(w.line("git ls-tree -r --name-only refs/kavel/store", a), ".kavel/store.meta");

  // Pushing main and the store together records both.
  ASSERT_EQ(git::push_refs_atomic(a.string(), {"refs/heads/main:refs/heads/main", "refs/kavel/store:refs/kavel/store"},
                                  10s)
                .result->kind,
            K::Pushed);
  marks = git::load_watermarks(a);
  ASSERT_TRUE(marks.main);
  EXPECT_EQ(marks.main->sha, w.ref(a, "refs/heads/main"));
  EXPECT_EQ(marks.main->at, marks.store->at);
  EXPECT_EQ(git::push_refs_atomic(a.string(), {}, 1s).result->kind, K::UpToDate);
}

TEST(StorePublish, BackgroundPublishingQueues) {
  StoreWorld w;
  auto a = w.clone("a");
  w.write(a, ".kavel/store.meta", "one\n");
  auto outcome = git::snapshot_store_to_ref(a, "m", Publish::Background, 10s);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, K::Queued);
  std::string tip = w.ref(a, "refs/kavel/store");
  for (int i = 0; i < 200 && w.ref(w.remote, "refs/kavel/store") != tip; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(w.ref(w.remote, "refs/kavel/store"), tip);
}

TEST(StorePublish, FetchAndFastForwardIntoTheSecondClone) {
  StoreWorld w;
  auto a = w.clone("a");
  w.write(a, ".kavel/store.meta", "one\n");
  w.write(a, ".kavel/issues/ISS-1.toml", "first\n");
  ASSERT_EQ(git::snapshot_store_to_ref(a, "m", Publish::Foreground, 10s)->kind, K::Pushed);

  auto b = w.clone("b");
  Pauses pauses;
  auto fetched = git::fetch_remote_store_ref(b.string(), pauses.sleeper());
  ASSERT_EQ(fetched.kind, git::RemoteStoreFetch::Kind::Fetched) << fetched.message;
  EXPECT_EQ(fetched.tip, w.ref(a, "refs/kavel/store"));
  EXPECT_TRUE(pauses.ms.empty());

  // A checkout without a working store obtains the canonical one.
  ASSERT_TRUE(git::configure_store_fetch_refspec(b));
  EXPECT_EQ(w.read(b, ".kavel/issues/ISS-1.toml"), "first\n");
  EXPECT_EQ(w.ref(b, "refs/kavel/store"), w.ref(a, "refs/kavel/store"));
  EXPECT_EQ(w.line("git config --get-all remote.origin.fetch", b),
            "+refs/heads/*:refs/remotes/origin/*\n+refs/kavel/store:refs/kavel/remotes/origin/store");
  EXPECT_EQ(git::ensure_store_reconciled(b).value(), git::StoreDrift::InSync);

  // a moves on; b's gate fast-forwards and brings the new record in.
  w.write(a, ".kavel/issues/ISS-2.toml", "second\n");
  ASSERT_EQ(git::snapshot_store_to_ref(a, "m", Publish::Foreground, 10s)->kind, K::Pushed);
  w.sh("git fetch -q origin", b);
  ASSERT_EQ(git::ensure_store_reconciled(b).value(), git::StoreDrift::Behind);
  EXPECT_EQ(w.read(b, ".kavel/issues/ISS-2.toml"), "second\n");
  EXPECT_EQ(git::ensure_store_reconciled(b).value(), git::StoreDrift::InSync);
}

TEST(StorePublish, MissingRemoteRefAndRefusals) {
  StoreWorld w;
  auto a = w.clone("a");
  auto b = w.clone("b");
  EXPECT_EQ(git::fetch_remote_store_ref(b.string()).kind, git::RemoteStoreFetch::Kind::Missing);

  w.write(a, ".kavel/store.meta", "a\n");
  ASSERT_EQ(git::snapshot_store_to_ref(a, "m", Publish::Foreground, 10s)->kind, K::Pushed);
  w.write(b, ".kavel/store.meta", "b\n");
  // b never fetched: its commit is made, the remote refuses it, no retry.
  Pauses pauses;
  auto local = git::snapshot_store_to_ref(b, "m", Publish::Background, 10s);
  ASSERT_TRUE(local);
  auto pushed = git::push_store_ref_with_retry(b.string(), 10s, pauses.sleeper());
  ASSERT_TRUE(pushed);
  EXPECT_EQ(pushed->kind, K::Deferred);
  EXPECT_NE(pushed->reason.find("[rejected]"), std::string::npos) << pushed->reason;
  EXPECT_TRUE(pauses.ms.empty());

  // Once b has seen the remote tip, a snapshot still goes onto b's own tip,
  // for a merge with origin's to take up: a divergence locks no writer out.
  w.sh("git fetch -q origin +refs/kavel/store:refs/kavel/remotes/origin/store", b);
  EXPECT_EQ(git::store_ref_divergence(b.string())->relation, StoreRefDivergence::Diverged);
  const std::string before = w.ref(b, "refs/kavel/store");
  w.write(b, ".kavel/store.meta", "b2\n");
  ASSERT_TRUE(git::snapshot_store_to_ref(b, "m", Publish::Background, 10s));
  EXPECT_EQ(w.line("git rev-parse refs/kavel/store^", b), before);

  // A clone without a local ref but with a fetched remote tip is behind.
  auto c = w.clone("c");
  w.write(c, ".kavel/store.meta", "c\n");
  w.sh("git fetch -q origin +refs/kavel/store:refs/kavel/remotes/origin/store", c);
  auto refused = git::snapshot_store_to_ref_default(c, "m");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().message.find("is behind the last-fetched remote tip"), std::string::npos);
}

// A remote reached through an ssh command that starts a helper process and
// then hangs: the limit must end git, the ssh command and the helper.
struct HangingRemote {
  fs::path script, pidfile;
  HangingRemote(const StoreWorld& w, const fs::path& clone) {
    script = w.top / "hang.sh";
    pidfile = w.top / "helper.pid";
    StoreWorld::write(w.top, "hang.sh",
                      "#!/bin/sh\nsleep 60 &\necho $! >> " + pidfile.string() + "\nsleep 60\n");
    fs::permissions(script, fs::perms::owner_all);
    StoreWorld::sh("git remote set-url origin ssh://example.invalid/repo.git", clone);
    ::setenv("GIT_SSH_COMMAND", script.c_str(), 1);
  }
  ~HangingRemote() { ::unsetenv("GIT_SSH_COMMAND"); }
  std::vector<pid_t> helpers() const {
    std::vector<pid_t> pids;
    std::ifstream in(pidfile);
    for (pid_t p; in >> p;) pids.push_back(p);
    return pids;
  }
};

bool gone(pid_t pid) {
  for (int i = 0; i < 100; ++i) {
    if (::kill(pid, 0) != 0) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(StoreNetwork, TimedOutFetchIsRetriedAndLeavesNoProcesses) {
  StoreWorld w;
  auto a = w.clone("a");
  HangingRemote hang(w, a);
  EnvGuard limit("KAVEL_GIT_NETWORK_TIMEOUT_MS", "300");
  Pauses pauses;
  auto fetched = git::fetch_remote_store_ref(a.string(), pauses.sleeper());
  EXPECT_EQ(fetched.kind, git::RemoteStoreFetch::Kind::TimedOut);
  EXPECT_EQ(fetched.message, "git fetch timed out after 300ms");
  EXPECT_EQ(pauses.ms, (std::vector<long long>{200, 400}));
  auto helpers = hang.helpers();
  EXPECT_EQ(helpers.size(), 3u);
  for (pid_t p : helpers) EXPECT_TRUE(gone(p)) << "helper " << p << " outlived the time-out";
}

TEST(StoreNetwork, TimedOutPushIsDeferredWithLocalRefsIntact) {
  StoreWorld w;
  auto a = w.clone("a");
  w.write(a, ".kavel/store.meta", "one\n");
  ASSERT_TRUE(git::snapshot_store_to_ref(a, "m", Publish::Foreground, 10s));
  w.write(a, ".kavel/store.meta", "two\n");
  HangingRemote hang(w, a);
  EnvGuard retries("KAVEL_STORE_SYNC_RETRIES", "0");
  auto outcome = git::snapshot_store_to_ref(a, "m", Publish::Foreground, 250ms);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(git::to_string(*outcome), "Deferred(\"git push --atomic timed out after 250ms; local refs intact\")");
  EXPECT_EQ(w.line("git rev-list --count refs/kavel/store", a), "2");
  for (pid_t p : hang.helpers()) EXPECT_TRUE(gone(p));
}

TEST(StoreWatermarks, VerificationAndElapsedTexts) {
  StoreWorld w;
  auto a = w.clone("a");
  auto now = core::parse_rfc3339("2026-01-01T12:00:00Z").value();
  EXPECT_EQ(git::store_publish_status(a, 30, now), git::StoreVerification::Unverified);
  git::Watermarks marks;
  marks.store_fetch = git::RefMark{"", "2026-01-01T11:29:01Z", std::nullopt};
  ASSERT_TRUE(git::save_watermarks(a, marks));
  EXPECT_EQ(git::store_publish_status(a, 30, now), git::StoreVerification::Verified);
  marks.store_fetch->at = "2026-01-01T11:28:59Z";
  ASSERT_TRUE(git::save_watermarks(a, marks));
  EXPECT_EQ(git::store_publish_status(a, 30, now), git::StoreVerification::Unverified);
  auto solo = w.clone("solo", false);
  EXPECT_EQ(git::store_publish_status(solo, 30, now), git::StoreVerification::LocalOnly);
  EXPECT_EQ(git::load_watermarks(a), marks);

  struct Case {
    const char* at;
    std::optional<std::string> want;
  };
  const Case cases[] = {{"2026-01-01T11:59:01Z", "just now"}, {"2026-01-01T11:59:00Z", "1m ago"},
                        {"2026-01-01T11:00:01Z", "59m ago"}, {"2026-01-01T11:00:00Z", "1h ago"},
                        {"2025-12-31T12:00:01Z", "23h ago"}, {"2025-12-31T12:00:00Z", "1d ago"},
                        {"2026-01-02T00:00:00Z", "just now"}, {"yesterday", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(git::format_elapsed_ago(std::string(c.at), now), c.want) << c.at;
}

TEST(StoreWatermarks, PublishLinesAndAttribution) {
  StoreWorld w;
  auto a = w.clone("a");
  // Only main exists, pushed by hand: one line, no watermark yet.
  auto lines = git::publish_status_main_and_store(a);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], (git::PublishLine{"main", 0, false, false, std::nullopt, std::nullopt}));
  EXPECT_EQ(git::store_watermark_attribution(a), git::WatermarkAttribution::Unconfirmed);

  w.write(a, ".kavel/store.meta", "one\n");
  ASSERT_EQ(git::snapshot_store_to_ref(a, "m", Publish::Foreground, 10s)->kind, K::Pushed);
  lines = git::publish_status_main_and_store(a);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].watermark_matches_tip);
  EXPECT_FALSE(lines[1].remote_unknown);
  EXPECT_TRUE(lines[1].last_pushed_at);
  EXPECT_EQ(git::store_watermark_attribution(a), git::WatermarkAttribution::Confirmed);

  // Two unpublished store commits are counted against the tracking ref.
  ::setenv("KAVEL_STORE_SYNC_RETRIES", "1", 1);
  w.sh("git remote set-url origin " + (w.top / "gone.git").string(), a);
  for (const char* text : {"two\n", "three\n"}) {
    w.write(a, ".kavel/store.meta", text);
    ASSERT_EQ(git::snapshot_store_to_ref(a, "m", Publish::Foreground, 10s)->kind, K::Deferred);
  }
  ::unsetenv("KAVEL_STORE_SYNC_RETRIES");
  lines = git::publish_status_main_and_store(a);
  EXPECT_EQ(lines[1].ahead_by, 2u);
  EXPECT_FALSE(lines[1].watermark_matches_tip);
  // The origin changed since the watermark was recorded.
  EXPECT_EQ(git::store_watermark_attribution(a), git::WatermarkAttribution::Unconfirmed);

  const std::pair<const char*, std::uint64_t> minutes[] = {{"0", 10}, {"-5", 10}, {"ten", 10}, {"+", 10}, {"+15", 15}};
  for (auto [raw, want] : minutes) {
    EnvGuard g("KAVEL_STORE_STALE_MINUTES", raw);
    EXPECT_EQ(git::store_stale_minutes(), want) << raw;
  }
  EXPECT_EQ(git::store_verify_fresh_minutes(), 30u);
}

// Reading from the end finds what reading the whole log and keeping its
// tail finds, whatever lies between the lines and wherever the blocks break.
TEST(Durability, TheTailReaderSeesTheSameNewestEventsAsAWholeRead) {
  StoreWorld w;
  auto root = w.top / "ws";
  fs::create_directories(git::durability_log_path(root).parent_path());
  auto event = [](std::uint32_t seq, std::string detail) {
    git::DurabilityEvent e{7, seq, git::DurabilityStep::Fetch, git::DurabilityState::Ok, "2026-01-02T10:00:00Z",
                           std::nullopt, std::nullopt, std::nullopt, std::move(detail)};
    return git::durability_event_line(e);
  };
  std::string text;
  for (std::uint32_t i = 0; i < 300; ++i) {
    // Long lines make the reader's blocks break inside lines; others are
    // junk, blank, CRLF-ended or not UTF-8.
    text += event(i, i % 37 == 0 ? std::string(70000, 'x') : "d" + std::to_string(i)) + (i % 5 == 0 ? "\r\n" : "\n");
    if (i % 11 == 0) text += "not json\n\n   \n";
    if (i % 13 == 0) text += "{\"cycle_id\":1,\"seq\":0,\"step\":\"fetch\",\"state\":\"ok\",\"at\":\"\xff\"}\n";
  }
  for (const bool trailing_newline : {true, false}) {
    std::ofstream(git::durability_log_path(root), std::ios::binary) << (trailing_newline ? text : text + event(300, "last"));
    const auto all = git::read_all_durability_events(root);
    for (const std::size_t limit : {0u, 1u, 3u, 37u, 200u, 301u, 1000u}) {
      const auto tail = git::read_durability_events(root, limit);
      const std::size_t want = std::min(limit, all.size());
      ASSERT_EQ(tail.size(), want) << limit;
      for (std::size_t k = 0; k < want; ++k) EXPECT_EQ(tail[k].seq, all[all.size() - want + k].seq) << limit;
    }
    EXPECT_EQ(git::read_durability_events(root, 1).back().seq, trailing_newline ? 299u : 300u);
  }
  fs::remove(git::durability_log_path(root));
  EXPECT_TRUE(git::read_durability_events(root, 5).empty());
}

TEST(Durability, AppendsKeepOrderAndTheNewest200) {
  StoreWorld w;
  auto root = w.top / "ws";
  git::DurabilityRecorder rec{root, 42, 0};
  git::append_durability_event(rec, git::DurabilityStep::Fetch, git::DurabilityState::Started,
                               git::DurabilityEventTexts{}.with_ref("main"));
  git::append_durability_event(rec, git::DurabilityStep::ReconcileStore, git::DurabilityState::Refused,
                               {"refs/kavel/store", "abc", std::nullopt, "conflict: .kavel/a"});
  auto events = git::read_all_durability_events(root);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(rec.seq, 2u);
  EXPECT_EQ(events[1].seq, 1u);
  auto line = git::durability_event_line(events[1]);
  EXPECT_EQ(line, "{\"cycle_id\":42,\"seq\":1,\"step\":\"reconcile_store\",\"state\":\"refused\",\"at\":\"" +
                      events[1].at +
                      "\",\"ref_name\":\"refs/kavel/store\",\"from_sha\":\"abc\",\"detail\":\"conflict: .kavel/a\"}");

  // Unreadable lines are skipped and dropped at the next append.
  std::ofstream(git::durability_log_path(root), std::ios::app)
      << "not json\n{\"cycle_id\":1,\"seq\":0,\"step\":\"dance\",\"state\":\"ok\",\"at\":\"x\"}\n\n";
  EXPECT_EQ(git::read_all_durability_events(root).size(), 2u);
  for (int i = 0; i < 210; ++i)
    git::append_durability_event(rec, git::DurabilityStep::AtomicPush, git::DurabilityState::Ok, {});
  events = git::read_all_durability_events(root);
  ASSERT_EQ(events.size(), 200u);
  EXPECT_EQ(events.front().seq, 12u);
  EXPECT_EQ(events.back().seq, 211u);
  EXPECT_EQ(git::read_durability_events(root, 3).front().seq, 209u);
  EXPECT_FALSE(fs::exists(root / ".kavel/durability-events.local.jsonl.tmp"));

  struct Closing {
    core::Result<git::StoreSyncOutcome> outcome;
    git::DurabilityState state;
    std::string detail;
  };
  const Closing closings[] = {
      {git::StoreSyncOutcome::of(K::NoRemote), git::DurabilityState::Skipped, "no coordination remote"},
      {git::StoreSyncOutcome::of(K::Pulled), git::DurabilityState::Ok, "fast-forwarded from the remote"},
      {git::StoreSyncOutcome::deferred("slow"), git::DurabilityState::Failed, "slow"},
      {git::StoreSyncOutcome::conflict({"a", "b"}), git::DurabilityState::Refused, "conflict: a, b"},
      {core::fail("boom"), git::DurabilityState::Failed, "boom"},
  };
  for (const auto& c : closings) EXPECT_EQ(git::store_step_closing(c.outcome), std::pair(c.state, c.detail));
}

}  // namespace
