// The shared worker pool: every index runs once, also when several threads
// call at once and when a body calls the pool again.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/parallel_sort.hpp"
#include "core/worker_pool.hpp"

namespace core {
namespace {

TEST(WorkerPool, EveryIndexRunsOnceForAnyCountAndBound) {
  struct Case {
    std::size_t count, max_threads;
  };
  for (const Case c : {Case{0, 0}, Case{1, 0}, Case{2, 0}, Case{1000, 0}, Case{1000, 1}, Case{1000, 3}, Case{7, 64}}) {
    std::vector<std::atomic<int>> runs(c.count);
    parallel_for(c.count, [&](std::size_t i) { runs[i].fetch_add(1); }, c.max_threads);
    for (std::size_t i = 0; i < c.count; ++i)
      EXPECT_EQ(runs[i].load(), 1) << "index " << i << " of " << c.count << ", bound " << c.max_threads;
  }
}

// A list made on the pool holds default elements only, whether it is
// large enough for its pages to be touched there or not, and a list that
// held elements already keeps them as a plain resize would.
TEST(WorkerPool, AListResizedOnThePoolHoldsWhatAPlainResizeGives) {
  struct Item {
    std::string name = "unset";
    std::uint64_t mark = 7;
  };
  struct Case {
    std::size_t held, count;
  };
  for (const Case c : {Case{0, 0}, Case{0, 3}, Case{0, 100000}, Case{5, 100000}, Case{100000, 150000}}) {
    SCOPED_TRACE(std::to_string(c.held) + " held, " + std::to_string(c.count) + " wanted");
    std::vector<Item> items(c.held);
    for (std::size_t i = 0; i < c.held; ++i) items[i] = {"held " + std::to_string(i), i};
    resize_on_pool(items, c.count);
    ASSERT_EQ(items.size(), c.count);
    for (std::size_t i = 0; i < c.count; ++i) {
      const Item want = i < c.held ? Item{"held " + std::to_string(i), i} : Item{};
      ASSERT_EQ(items[i].name, want.name) << "element " << i;
      ASSERT_EQ(items[i].mark, want.mark) << "element " << i;
    }
  }
}

// Sizes around the run length and the count of runs: the result is
// std::sort's, whatever the runs and however many merge rounds.
TEST(WorkerPool, AParallelSortOrdersAsOneSortDoes) {
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{100}, std::size_t{101},
                              std::size_t{1000}, std::size_t{4099}, std::size_t{100000}}) {
    std::vector<std::pair<int, std::size_t>> items(n);
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < n; ++i) {
      x = x * 1103515245u + 12345u;
      items[i] = {static_cast<int>((x >> 16) % 97), i};  // many equal first members
    }
    auto expected = items;
    std::sort(expected.begin(), expected.end());
    for (const std::size_t run : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 15}) {
      auto sorted = items;
      parallel_sort(sorted, std::less<>{}, run);
      EXPECT_EQ(sorted, expected) << n << " items in runs of " << run;
    }
  }
}

// Sizes around the part length and keys over all 32 bits, many of them
// equal: the result is std::stable_sort's by key, however many parts.
TEST(WorkerPool, AParallelRadixSortOrdersAsOneStableSortDoes) {
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{100},
                              std::size_t{4099}, std::size_t{100000}}) {
    std::vector<std::pair<std::uint32_t, std::size_t>> items(n);
    std::uint32_t x = 12345;
    for (std::size_t i = 0; i < n; ++i) {
      x = x * 1103515245u + 12345u;
      // Every bit of the key used, with a few hundred keys over and over.
      items[i] = {((x >> 8) % 331) * 0x00c0ffeeu, n - i};
    }
    auto expected = items;
    std::stable_sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const std::size_t part : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 16}) {
      auto sorted = items;
      parallel_radix_sort(sorted, [](const auto& item) { return item.first; }, part);
      EXPECT_EQ(sorted, expected) << n << " items in parts of " << part;
    }
  }
}

TEST(WorkerPool, BoundLimitsTheThreadsThatRunBodies) {
  std::mutex mutex;
  std::set<std::thread::id> seen;
  parallel_for(
      200,
      [&](std::size_t) {
        std::this_thread::yield();
        std::lock_guard lock(mutex);
        seen.insert(std::this_thread::get_id());
      },
      2);
  EXPECT_LE(seen.size(), 2u);
  seen.clear();
  parallel_for(50, [&](std::size_t) {
    std::lock_guard lock(mutex);
    seen.insert(std::this_thread::get_id());
  }, 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(*seen.begin(), std::this_thread::get_id());
}

std::size_t threads_of_this_process() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// A job starts only the workers it can use: a small one in a process that
// has run nothing else adds at most one thread per index beyond the first.
// Checked in a fresh process of its own (the pool is the process's).
TEST(WorkerPool, ASmallJobStartsOnlyTheWorkersItCanUse) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::size_t before = threads_of_this_process();
        std::atomic<int> ran{0};
        parallel_for(3, [&](std::size_t) { ran.fetch_add(1); });
        const std::size_t added = threads_of_this_process() - before;
        std::fprintf(stderr, "added %zu threads\n", added);
        std::exit(ran.load() == 3 && added <= 2 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "added");
}

// Workers started ahead of any job serve the jobs that come while they are
// still starting, and the pool never grows past its size: a job racing the
// start neither loses indexes nor adds workers of its own beyond it. In a
// fresh process, so that no worker was started before.
TEST(WorkerPool, WorkersStartedAheadServeJobsAndStayWithinThePoolsSize) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::size_t before = threads_of_this_process();
        start_workers();
        bool every_index_once = true;
        for (int round = 0; round < 20; ++round) {
          std::vector<std::atomic<int>> runs(500);
          std::thread other([&] { parallel_for(300, [](std::size_t) { std::this_thread::yield(); }); });
          parallel_for(runs.size(), [&](std::size_t i) { runs[i].fetch_add(1); });
          other.join();
          every_index_once = every_index_once && std::ranges::all_of(runs, [](const auto& n) { return n.load() == 1; });
        }
        // The starting thread ends once every worker is there.
        const std::size_t workers = worker_count() - 1;
        std::size_t added = 0;
        for (int wait = 0; wait < 2000; ++wait) {
          added = threads_of_this_process() - before;
          if (added == workers) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        std::fprintf(stderr, "added %zu threads for %zu workers\n", added, workers);
        std::exit(every_index_once && added == workers ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "added");
}

// Workers started from inside a named thread do not carry its name (tools
// and tests tell threads apart by it). In a fresh process, so the workers
// are started by the named thread.
TEST(WorkerPool, WorkersDoNotTakeTheNameOfTheThreadThatStartedThem) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::size_t named = 0;
        std::thread starter([&] {
          pthread_setname_np(pthread_self(), "pool-starter");
          parallel_for(64, [](std::size_t) { std::this_thread::yield(); });
          for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            if (name == "pool-starter") ++named;
          }
        });
        starter.join();
        std::fprintf(stderr, "named %zu\n", named);
        std::exit(named == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "named");
}

// While every worker of one job waits (under Waiting) on something outside
// the pool, a job started meanwhile still runs on workers beside its caller.
// In a fresh process, so no worker is left idle by earlier tests.
TEST(WorkerPool, AJobStartedWhileEveryWorkerWaitsStillGetsWorkers) {
  if (worker_count() < 2) GTEST_SKIP() << "one hardware thread";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::mutex mutex;
        std::condition_variable changed;
        std::size_t inside = 0;
        bool released = false;
        std::thread holder([&] {
          parallel_for(4 * worker_count(), [&](std::size_t) {
            std::unique_lock lock(mutex);
            ++inside;
            changed.notify_all();
            const Waiting waiting;
            changed.wait(lock, [&] { return released; });
          });
        });
        {
          std::unique_lock lock(mutex);
          changed.wait(lock, [&] { return inside >= worker_count(); });
        }
        std::set<std::thread::id> seen;
        parallel_for(64, [&](std::size_t) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          std::lock_guard lock(mutex);
          seen.insert(std::this_thread::get_id());
        });
        {
          std::lock_guard lock(mutex);
          released = true;
        }
        changed.notify_all();
        holder.join();
        std::fprintf(stderr, "threads %zu\n", seen.size());
        std::exit(seen.size() >= 2 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "threads");
}

TEST(WorkerPool, CallersOnSeveralThreadsAndNestedCallsAllComplete) {
  constexpr std::size_t callers = 6, outer = 40, inner = 25;
  std::vector<std::vector<std::atomic<int>>> runs(callers);
  for (auto& r : runs) r = std::vector<std::atomic<int>>(outer * inner);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < callers; ++t)
    threads.emplace_back([&, t] {
      parallel_for(outer, [&](std::size_t o) {
        parallel_for(inner, [&](std::size_t i) { runs[t][o * inner + i].fetch_add(1); });
      });
    });
  for (auto& th : threads) th.join();
  for (std::size_t t = 0; t < callers; ++t)
    for (std::size_t k = 0; k < outer * inner; ++k) ASSERT_EQ(runs[t][k].load(), 1) << "caller " << t << " slot " << k;
}

std::mutex chore_mutex;
std::set<std::thread::id> chore_threads;
std::size_t chore_runs = 0;
void note_chore() {
  std::lock_guard lock(chore_mutex);
  chore_threads.insert(std::this_thread::get_id());
  ++chore_runs;
}

TEST(WorkerPool, EveryStartedWorkerRunsAChoreOnceWhetherIdleOrBusy) {
  // Workers that have run a job, now idle.
  std::mutex mutex;
  std::set<std::thread::id> workers;
  std::atomic<int> arrived{0};
  parallel_for(4, [&](std::size_t) {
    arrived.fetch_add(1);
    // Each body holds its thread until all four are in, so four threads run them.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (arrived.load() < 4 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    std::lock_guard lock(mutex);
    workers.insert(std::this_thread::get_id());
  }, 4);
  workers.erase(std::this_thread::get_id());
  ASSERT_FALSE(workers.empty());
  // One worker is busy in a job when the chore is given: it runs the chore
  // once the job is done.
  std::atomic<bool> release{false}, busy{false};
  std::thread caller([&] {
    parallel_for(2, [&](std::size_t i) {
      if (i != 1) return;
      busy = true;
      while (!release.load()) std::this_thread::yield();
    }, 2);
  });
  while (!busy.load()) std::this_thread::yield();
  run_on_every_worker(note_chore);
  release = true;
  caller.join();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    {
      std::lock_guard lock(chore_mutex);
      if (std::includes(chore_threads.begin(), chore_threads.end(), workers.begin(), workers.end())) break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "a worker never ran the chore";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::lock_guard lock(chore_mutex);
  EXPECT_EQ(chore_runs, chore_threads.size()) << "a worker ran the chore twice";
  EXPECT_FALSE(chore_threads.contains(std::this_thread::get_id()));
}

}  // namespace
}  // namespace core

// Work run beside the caller hands over its result or its exception, and its
// future waits for it when it goes, so the work may use what the caller holds.
TEST(WorkerPool, WorkBesideTheCallerIsWaitedForWhenItsFutureGoes) {
  EXPECT_EQ(core::run_beside([] { return std::string("made beside"); }).get(), "made beside");
  auto failing = core::run_beside([]() -> int { throw std::runtime_error("no result"); });
  EXPECT_THROW((void)failing.get(), std::runtime_error);
  std::atomic<bool> done{false};
  {
    auto shared = core::run_beside([&done] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                    done = true;
                  }).share();
    auto copy = shared;
  }
  EXPECT_TRUE(done);
}

// A child forked while the pool's workers are busy holds none of them, and
// may inherit the pool's lock or a wait half made by a worker between two
// steps: its own parallel work must still run and return. A child that has
// not ended within its time is killed, and no more are made.
TEST(WorkerPool, AChildForkedWhileWorkersAreBusyRunsItsOwnParallelWork) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> callers;
  for (int c = 0; c < 3; ++c)
    callers.emplace_back([&stop] {
      std::atomic<std::size_t> sum{0};
      while (!stop) core::parallel_for(64, [&](std::size_t i) { sum += i; });
    });
  constexpr int kChildren = 200;
  int hung = 0, wrong = 0;
  for (int k = 0; k < kChildren; ++k) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::atomic<std::size_t> sum{0};
      core::parallel_for(1000, [&](std::size_t i) { sum += i; });
      ::_exit(sum == 1000 * 999 / 2 ? 0 : 1);
    }
    int status = 0;
    pid_t ended = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((ended = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (ended == 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      ++hung;
      break;
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ++wrong;
    }
  }
  stop = true;
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(hung, 0) << "children of " << kChildren << " whose parallel work never returned";
  EXPECT_EQ(wrong, 0) << "children of " << kChildren << " whose parallel work went wrong";
}
