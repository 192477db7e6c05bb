/*
 * Pins down how signals, memos, effects and scopes behave, with a FakeExecutor as the loop, so
 * that virtual time moves and queued work runs when a test says so. Effects are created inside
 * run, which makes that scope the current one and so their owner; a write outside a batch reruns
 * the effects that read the signal before it returns. Disposing a scope ends what it owns. The
 * blocking-work tests use real threads: a job runs off the test's thread and its result comes back
 * as a post to the executor.
 */
#include "ui/view/reactive.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ui::view {
namespace {

using namespace std::chrono_literals;

class ReactiveTest : public ::testing::Test {
 protected:
  FakeExecutor executor;
  Scope scope = Scope::root(executor);
  // This runs after the test body has returned, when the locals that effects capture by reference
  // are gone. Disposing may therefore drop effects but must not run them again.
  void TearDown() override { scope.dispose(); }
};

TEST_F(ReactiveTest, EffectFollowsOnlyTheSignalsReadInItsLastRun) {
  Signal<bool> use_a(true);
  Signal<int> a(1);
  Signal<int> b(10);
  std::vector<int> seen;
  // The conditional reads one of a and b per run, so the set of signals followed changes with
  // use_a: first use_a and a, later use_a and b.
  scope.run([&] { effect([&] { seen.push_back(use_a.get() ? a.get() : b.get()); }); });
  ASSERT_EQ(seen, (std::vector<int>{1}));
  b.set(11);  // not read by the last run
  EXPECT_EQ(seen.size(), 1u);
  use_a.set(false);
  EXPECT_EQ(seen.back(), 11);
  a.set(2);  // no longer read
  EXPECT_EQ(seen.size(), 2u);
  b.set(12);
  EXPECT_EQ(seen.back(), 12);
}

TEST_F(ReactiveTest, EqualWritesNotifyNobodyAndUpdateAlwaysNotifies) {
  Signal<std::vector<int>> list(std::vector<int>{1});
  int runs = 0;
  scope.run([&] { effect([&] { (void)list.get(); ++runs; }); });
  list.set(std::vector<int>{1});
  EXPECT_EQ(runs, 1);
  // The two push_backs happen inside one update, so the effect runs once more, not twice. Unlike
  // set, update does not depend on the value having changed.
  list.update([](auto& v) { v.push_back(2); v.push_back(3); });
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(list.peek().size(), 3u);
}

TEST_F(ReactiveTest, BatchRunsEachEffectOnceWithTheFinalValues) {
  Signal<int> a(0);
  Signal<int> b(0);
  std::vector<int> sums;
  scope.run([&] { effect([&] { sums.push_back(a.get() + b.get()); }); });
  // The sums go from 0 + 0 to 3 + 2. The passing states, such as a = 1 with b = 0, are not seen by
  // the effect.
  batch([&] {
    a.set(1);
    b.set(2);
    a.set(3);
  });
  EXPECT_EQ(sums, (std::vector<int>{0, 5}));
}

TEST_F(ReactiveTest, MemoRecomputesLazilyAndStopsUnchangedResults) {
  Signal<int> n(2);
  int computed = 0;
  std::vector<bool> seen;
  scope.run([&] {
    Memo<bool> even([&] {
      ++computed;
      return n.get() % 2 == 0;
    });
    // The memo is captured by value because it is a local of the surrounding lambda, which returns
    // before the effect's later runs.
    effect([&, even] { seen.push_back(even.get()); });
  });
  EXPECT_EQ(computed, 1);
  n.set(4);  // memo recomputes, value unchanged: the effect does not run
  EXPECT_EQ(computed, 2);
  EXPECT_EQ(seen, (std::vector<bool>{true}));
  n.set(5);
  EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

TEST_F(ReactiveTest, DisposingAScopeStopsEffectsTasksTimersAndRunsCleanups) {
  Signal<int> s(0);
  int effect_runs = 0, task_runs = 0, timer_runs = 0, cleanups = 0;
  Scope child = scope.child();
  child.run([&] {
    effect([&] { (void)s.get(); ++effect_runs; });
    Scope::current().on_cleanup([&] { ++cleanups; });
  });
  // The task is only queued here; nothing has run it when the scope is disposed, so task_runs
  // stays 0.
  child.spawn([&] { ++task_runs; });
  child.set_timeout(100ms, [&] { ++timer_runs; });
  child.dispose();
  s.set(1);
  // This goes past the 100 ms at which the timer would have fired.
  executor.advance(200ms);
  EXPECT_EQ(effect_runs, 1);
  EXPECT_EQ(task_runs, 0);
  EXPECT_EQ(timer_runs, 0);
  EXPECT_EQ(cleanups, 1);
}

TEST_F(ReactiveTest, NestedEffectsAreDisposedWhenTheirParentReruns) {
  Signal<int> outer(0);
  Signal<int> inner(0);
  int inner_runs = 0;
  scope.run([&] {
    effect([&] {
      (void)outer.get();
      effect([&] { (void)inner.get(); ++inner_runs; });
    });
  });
  EXPECT_EQ(inner_runs, 1);
  outer.set(1);  // the old inner effect goes, a new one runs
  EXPECT_EQ(inner_runs, 2);
  inner.set(1);  // only the live inner effect reacts
  // If the first inner effect were still alive, this write would run two effects and the count
  // would be 4.
  EXPECT_EQ(inner_runs, 3);
}

TEST_F(ReactiveTest, TimersFireInVirtualTimeOrder) {
  std::vector<std::string> order;
  scope.set_timeout(3000ms, [&] { order.push_back("toast"); });
  scope.set_timeout(30ms, [&] { order.push_back("quiet"); });
  scope.set_timeout(250ms, [&] { order.push_back("fade"); });
  executor.advance(29ms);
  EXPECT_TRUE(order.empty());
  executor.advance(1ms);
  EXPECT_EQ(order, (std::vector<std::string>{"quiet"}));
  // Time stands at 30 ms, so this step ends at 3030 ms and passes both 250 and 3000. They fire by
  // due time, although the longest was set first.
  executor.advance(3000ms);
  EXPECT_EQ(order, (std::vector<std::string>{"quiet", "fade", "toast"}));
  EXPECT_EQ(executor.now(), 3030ms);
}

TEST_F(ReactiveTest, ContextsAreFoundByTypeFromTheNearestAncestor) {
  struct Theme {
    std::string name;
  };
  struct LastProject {
    std::string path;
  };
  scope.provide(Theme{"light"});
  Scope child = scope.child();
  child.provide(Theme{"dark"});
  Scope grandchild = child.child();
  EXPECT_EQ(grandchild.use_context<Theme>()->name, "dark");
  EXPECT_EQ(scope.use_context<Theme>()->name, "light");
  EXPECT_EQ(grandchild.use_context<LastProject>(), nullptr);
}

TEST_F(ReactiveTest, BlockingWorkReportsBackUnlessTheScopeIsGoneOrTheJobWasLost) {
  Scope live = scope.child();
  Scope gone = scope.child();
  std::optional<int> result;
  bool lost_reported = false, gone_ran = false;
  live.run_blocking<int>([] { return 42; }, [&](std::optional<int> v) { result = v; });
  // A job that throws still reports, with an empty optional, so the caller learns that no result
  // will come.
  live.run_blocking<int>([]() -> int { throw std::runtime_error("lost"); },
                         [&](std::optional<int> v) { lost_reported = !v.has_value(); });
  gone.run_blocking<int>([] { return 1; }, [&](std::optional<int>) { gone_ran = true; });
  gone.dispose();
  // The jobs may finish in any order, and the disposed scope's job may post too, so up to three
  // posts are awaited before both live reports are in.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(executor.wait_for_post(5000ms));
    executor.run_ready();
    if (result && lost_reported) break;
  }
  // Gives a late post from the disposed scope's job a chance to arrive. The return value is
  // ignored because there may be none left.
  executor.wait_for_post(100ms);
  executor.run_ready();
  EXPECT_EQ(result, 42);
  EXPECT_TRUE(lost_reported);
  EXPECT_FALSE(gone_ran);
}

// A job still running when its window (executor and scopes) goes away ends
// without touching either.
TEST(BlockingWork, AJobFinishingAfterItsExecutorIsGoneIsDropped) {
  // These outlive the inner block because the job still uses them after the executor and scope are
  // destroyed.
  std::mutex mutex;
  std::condition_variable changed;
  bool release = false, returning = false;
  std::atomic<bool> reported = false;
  {
    FakeExecutor gone;
    Scope root = Scope::root(gone);
    root.run_blocking<int>(
        [&] {
          std::unique_lock lock(mutex);
          // The predicate makes the order harmless: a job that starts after release was set does
          // not wait at all.
          changed.wait(lock, [&] { return release; });
          returning = true;
          changed.notify_all();
          return 1;
        },
        [&](std::optional<int>) { reported = true; });
    root.dispose();
  }
  // The executor is gone by now, and the job cannot have returned, since release is set only here.
  std::unique_lock lock(mutex);
  release = true;
  changed.notify_all();
  ASSERT_TRUE(changed.wait_for(lock, 5000ms, [&] { return returning; }));
  lock.unlock();
  // What is left of the job is its post, into the closed gate.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(reported);
}

}  // namespace
}  // namespace ui::view
