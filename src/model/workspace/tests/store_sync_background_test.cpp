// The reconciler and auto-publisher schedules, driven by a clock that only
// records its waits, against real repositories.
#include <gtest/gtest.h>

#include <sstream>

#include "git/tests/store_fixture.hpp"
#include "git/store_merge.hpp"
#include "git/store_snapshot.hpp"
#include "model/workspace/store_owner.hpp"
#include "model/workspace/store_sync_background.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using R = model::workspace::BackgroundPassResult::Kind;

// Records each wait in seconds; runs `on_wait(n)` at the n-th wait (from 0)
// and stops the loop after `stop_after` waits.
struct FakeClock final : model::workspace::BackgroundClock {
  std::vector<long long> waits;
  std::function<void(std::size_t)> on_wait;
  std::size_t stop_after = 0;
  std::atomic<bool>* stop = nullptr;
  void wait(std::chrono::milliseconds d, const std::atomic<bool>&) override {
    // Whole-second division truncates, so a wait under one second would be recorded as 0.
    waits.push_back(d.count() / 1000);
    // The wait is already recorded here, so size minus one is its zero-based index.
    if (on_wait) on_wait(waits.size() - 1);
    // The flag is raised inside the wait, so the loop has to check it between waiting and running
    // the pass. With `stop` left null the clock never ends the loop.
    if (waits.size() >= stop_after && stop) stop->store(true);
  }
};

TEST(BackgroundSchedule, WaitsBackOffAndCap) {
  model::workspace::BackgroundSyncState state;
  // Zero failures gives the idle wait of 120 s. From the first failure the wait is 5 s doubled per
  // further failure: the sixth gives 5 * 32 = 160, and the seventh would give 320 but is capped at
  // 300. The counts 33 and UINT32_MAX check that the doubling does not overflow or wrap back to a
  // short wait.
  const std::pair<std::uint32_t, long long> cases[] = {{0, 120},  {1, 5},   {2, 10},  {3, 20},        {4, 40},
                                                       {5, 80},   {6, 160}, {7, 300}, {8, 300},       {33, 300},
                                                       {UINT32_MAX, 300}};
  for (auto [count, seconds] : cases) {
    state.consecutive_failures = count;
    EXPECT_EQ(model::workspace::background_wait(state).count(), seconds * 1000) << count;
  }
}

TEST(BackgroundReconciler, BacksOffReportsAndRecovers) {
  StoreWorld w;
  auto a = w.clone("a");
  w.write(a, ".kavel/store.meta", "meta\n");
  ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "seed"));
  // Nothing exists at this path, so each fetch fails until the URL is put back.
  w.sh("git remote set-url origin " + (w.top / "gone.git").string(), a);
  ::setenv("KAVEL_STORE_SYNC_RETRIES", "1", 1);

  std::ostringstream report;
  std::vector<R> results;
  model::workspace::BackgroundSyncState state;
  std::atomic<bool> stop{false};
  FakeClock clock;
  clock.stop = &stop;
  // Nine waits give only eight passes, because the ninth wait sets the stop flag before its pass
  // can run.
  clock.stop_after = 9;
  // The remote comes back before the eighth pass.
  clock.on_wait = [&](std::size_t n) {
    if (n == 7) w.sh("git remote set-url origin " + w.remote.string(), a);
  };
  model::workspace::run_background_loop(
      state, [&](model::workspace::BackgroundSyncState& s) { results.push_back(model::workspace::reconcile_store_once(a, s, report).kind); },
      clock, stop);
  ::unsetenv("KAVEL_STORE_SYNC_RETRIES");

  // Each entry follows from the failure count left by the pass before it: 120 before any pass, 5
  // to 300 after failures one to seven, then 120 again because the clean eighth pass reset the
  // count.
  EXPECT_EQ(clock.waits, (std::vector<long long>{120, 5, 10, 20, 40, 80, 160, 300, 120}));
  EXPECT_EQ(results, (std::vector<R>{R::Failed, R::Failed, R::Failed, R::Failed, R::Failed, R::Failed, R::Failed,
                                     R::Clean}));
  std::string lines = report.str();
  // Reporting starts at the fifth failure in a row and repeats on each later one, with the running
  // count in the line.
  for (int n : {5, 6, 7})
    EXPECT_NE(lines.find("kavel store-reconcile: " + std::to_string(n) +
                         " consecutive fetch failures; the store may be stale until the remote recovers. Last: "),
              std::string::npos)
        << lines;
  // The fourth failure must stay silent, which pins the threshold at five.
  EXPECT_EQ(lines.find("kavel store-reconcile: 4 "), std::string::npos);
}

TEST(BackgroundReconciler, StopBeforeTheFirstPassRunsNothing) {
  FakeClock clock;
  model::workspace::BackgroundSyncState state;
  std::atomic<bool> stop{false};
  clock.stop = &stop;
  clock.stop_after = 1;
  int passes = 0;
  model::workspace::run_background_loop(state, [&](model::workspace::BackgroundSyncState&) { ++passes; }, clock, stop);
  // The loop waits before its first pass, so a stop during that wait means no pass runs at all.
  EXPECT_EQ(passes, 0);
  EXPECT_EQ(clock.waits, std::vector<long long>{120});

  // The real thread honours its stop flag too.
  auto handle = model::workspace::spawn_store_reconciler(fs::temp_directory_path() / "kavel-nowhere");
  ASSERT_TRUE(handle.thread);
  // The flag must be set before the join, which returns only once the thread has seen it and left
  // its loop.
  handle.stop->store(true);
  handle.thread->join();
}

TEST(BackgroundReconciler, PulledContentIsAnnouncedAndConflictsReported) {
  StoreWorld w;
  auto a = w.clone("a");
  w.write(a, ".kavel/store.meta", "meta\n");
  w.write(a, ".kavel/records/issues/ISS-1.rec", "1\n");
  w.write(a, ".kavel/records/issues/ISS-2.rec", "2\n");
  ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "seed"));
  auto b = w.clone("b");
  // Clone b needs the store ref in its fetch refspec for the pass to see what a recorded.
  ASSERT_TRUE(git::configure_store_fetch_refspec(b));
  w.write(a, ".kavel/records/issues/ISS-3.rec", "3\n");
  ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "more"));

  auto owner = model::workspace::store_owner_for(b).value();
  // Subscribe before the pass, so that its event cannot be missed. The pass is given only the path
  // of b, so the event arriving here also shows that it announces through this same owner.
  auto events = owner->events.subscribe();
  model::workspace::BackgroundSyncState state;
  std::ostringstream report;
  EXPECT_EQ(model::workspace::reconcile_store_once(b, state, report).kind, R::Changed);
  EXPECT_EQ(w.read(b, ".kavel/records/issues/ISS-3.rec"), "3\n");
  auto event = events->next(100ms);
  ASSERT_TRUE(event);
  // The event carries the owner's current write generation, so a subscriber can match it to the
  // store state it describes.
  EXPECT_EQ(event->generation, owner->write_generation.load());

  // Both clones now rewrite the same two records from a common base with different content, which
  // cannot be merged record by record.
  w.write(a, ".kavel/records/issues/ISS-1.rec", "a1\n");
  w.write(a, ".kavel/records/issues/ISS-2.rec", "a2\n");
  ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "a"));
  w.write(b, ".kavel/records/issues/ISS-1.rec", "b1\n");
  w.write(b, ".kavel/records/issues/ISS-2.rec", "b2\n");
  ASSERT_TRUE(git::snapshot_store_to_ref_default(b, "b"));
  auto conflict = model::workspace::reconcile_store_once(b, state, report);
  EXPECT_EQ(conflict.kind, R::Conflict);
  // A conflict counts as a failure, so the next wait would be 5 s rather than 120 s.
  EXPECT_EQ(state.consecutive_failures, 1u);
  // Comparing the whole report also shows that the earlier successful pass wrote nothing. A
  // conflict is reported on its first occurrence, unlike fetch failures, and both records share
  // one line.
  EXPECT_EQ(report.str(),
            "kavel store-reconcile: same-record conflict, resolve manually: .kavel/records/issues/ISS-1.rec, "
            ".kavel/records/issues/ISS-2.rec\n");
}

TEST(BackgroundPublisher, HealthEscalatesAndClears) {
  PushTimeout timeout;
  StoreWorld w;
  auto a = w.clone("a");
  w.write(a, ".kavel/store.meta", "meta\n");
  ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "seed"));
  // A code commit puts the local main ahead of the remote, so the later publish has a branch to
  // push as well as the store ref.
  w.write(a, "code.txt", "x\n");
  w.sh("git add code.txt && git commit -qm code", a);
  w.sh("git remote set-url origin " + (w.top / "gone.git").string(), a);

  model::workspace::BackgroundSyncState state;
  // Passes are called directly, without the loop, so the shared state alone carries the count from
  // one to the next.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(model::workspace::auto_publish_once(a, state).kind, R::Failed);
  EXPECT_EQ(state.last_problem.kind, model::workspace::PublishHealth::Kind::Deferred);
  EXPECT_EQ(state.last_problem.consecutive_failures, 5u);
  EXPECT_TRUE(state.last_problem.escalated);
  // The pass records health only in the state given to it; this call is what hands it to the
  // snapshot read below.
  model::workspace::update_publish_health(state.last_problem);
  EXPECT_EQ(model::workspace::publish_health_snapshot(), state.last_problem);

  w.sh("git remote set-url origin " + w.remote.string(), a);
  EXPECT_EQ(model::workspace::auto_publish_once(a, state).kind, R::Changed);
  // One successful publish returns the health to its default value, clearing the kind, the count
  // and the escalation together.
  EXPECT_EQ(state.last_problem, model::workspace::PublishHealth{});
  EXPECT_EQ(w.ref(w.remote, "refs/heads/main"), w.ref(a, "refs/heads/main"));
  EXPECT_EQ(w.ref(w.remote, "refs/kavel/store"), w.ref(a, "refs/kavel/store"));
  // Every pass really publishes: with the branch already on the remote only
  // the store ref goes, and the remote accepting it counts as a push.
  EXPECT_EQ(model::workspace::auto_publish_once(a, state).kind, R::Changed);
  EXPECT_EQ(state.consecutive_failures, 0u);

  auto solo = w.clone("solo", false);
  model::workspace::BackgroundSyncState quiet;
  // Having no remote is an outcome of its own and not a failure, so the wait below stays at the
  // idle 120 s instead of backing off.
  EXPECT_EQ(model::workspace::auto_publish_once(solo, quiet).kind, R::NoRemote);
  EXPECT_EQ(model::workspace::background_wait(quiet).count(), 120000);
}

}  // namespace
