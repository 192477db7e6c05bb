// Writers in separate processes: killed at random points, and racing each
// other on the same store.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "model/store/store_io.hpp"
#include "store_fixture.hpp"
#include "testkit/testkit.hpp"

namespace {
using namespace store_test;
using model::records::ProjectStore;

// Rewrites issue titles and a store-wide field, round after round, until killed.
[[noreturn]] void write_forever(const fs::path& ws) {
  // Each round reloads the store, so its base includes whatever an earlier writer left behind. The
  // loop has no way out except an error exit or the kill.
  for (unsigned round = 1;; ++round) {
    auto base = model::store::load_store(ws);
    // _exit skips the exit handlers and buffered output inherited from the test process. Code 3
    // means loading failed, 4 that saving did.
    if (!base) ::_exit(3);
    // Changes go into a copy, because the save compares against the untouched base to notice that
    // the store has moved on.
    ProjectStore next = *base;
    for (auto& issue : next.issues.entries) issue.title = "round " + std::to_string(round);
    next.project.title = "round " + std::to_string(round);
    // Replace the last round's added issue: exercises additions and removals.
    std::erase_if(next.issues.entries, [](const auto& i) { return i.issue_id.rfind("NEW-", 0) == 0; });
    // Process id and round make the id unique, while the common prefix lets a later writer remove
    // what a killed one added.
    next.issues.entries.push_back(issue("NEW-" + std::to_string(::getpid()) + "-" + std::to_string(round)));
    if (auto saved = model::store::save_store_with_base(ws, *base, next); !saved) {
      // The first write after a killed one finishes that write, which
      // leaves this round's base behind: it is told to reload, and does.
      if (saved.error().message.starts_with("stale store write")) continue;
      std::fprintf(stderr, "writer: %s\n", saved.error().message.c_str());
      ::_exit(4);
    }
  }
}

// Accepts the untouched title or one set by any round. Issues may hold different rounds; the check
// is for damaged text.
bool title_ok(const std::string& title) { return title == "a title" || title.rfind("round ", 0) == 0; }

TEST(CrashSafety, AKilledWriterLeavesALoadableStore) {
  TempDir tmp;
  std::vector<std::string> ids;
  for (int i = 1; i <= 12; ++i) ids.push_back("ISS-" + std::to_string(i));
  ASSERT_TRUE(model::store::write_store(sample_store(tmp.path(), ids), tmp.path()));
  std::mt19937 random(testkit::random_seed());
  // Up to 40 ms, so that kills fall at different stages of a round, sometimes before the first
  // save.
  std::uniform_int_distribution<int> delay_us(0, 40000);
  // All runs work on the same store, so each writer has to cope with what the previous kill left.
  for (int run = 0; run < 25; ++run) {
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    // The child never returns from this call and so cannot run the rest of the test a second time.
    if (writer == 0) write_forever(tmp.path());
    ::usleep(static_cast<useconds_t>(delay_us(random)));
    ::kill(writer, SIGKILL);
    int status = 0;
    ::waitpid(writer, &status, 0);
    // Only a writer ended by the signal is a valid run. One that left by itself had a load or save
    // error, and its exit code 3 or 4 appears in the message.
    ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped on its own with " << WEXITSTATUS(status) << " in run " << run;

    auto loaded = model::store::load_store(tmp.path());
    ASSERT_TRUE(loaded) << loaded.error().message;
    // Loading can succeed and still set aside records it could not read, so this list is checked
    // separately.
    ASSERT_TRUE(loaded->unreadable_records.empty())
        << loaded->unreadable_records[0].path << ": " << loaded->unreadable_records[0].reason;
    std::set<std::string> present;
    for (const auto& issue : loaded->issues.entries) {
      EXPECT_TRUE(title_ok(issue.title)) << issue.issue_id << " holds '" << issue.title << "'";
      present.insert(issue.issue_id);
    }
    // Only the seeded ids must be there; whether a NEW- issue is present depends on when the kill
    // came.
    for (const auto& id : ids) EXPECT_TRUE(present.contains(id)) << id << " lost in run " << run;
  }
  // Whatever the last writer held, the next writer is not kept waiting: at
  // most it finishes the killed write and is told to reload once.
  core::Status saved;
  // A stale first save is allowed once, and the second attempt must succeed. Any other error ends
  // the loop at once and is reported by the assertion after it.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto base = model::store::load_store(tmp.path());
    ASSERT_TRUE(base);
    ProjectStore next = *base;
    next.project.title = "after";
    saved = model::store::save_store_with_base(tmp.path(), *base, next);
    if (saved || !saved.error().message.starts_with("stale store write")) break;
  }
  ASSERT_TRUE(saved) << saved.error().message;
}

// Adds its own issues and plan entries, reloading after a stale write.
[[noreturn]] void add_issues(const fs::path& ws, const std::string& writer, int count) {
  for (int k = 0; k < count; ++k) {
    const std::string id = writer + "-" + std::to_string(k);
    // A stale write means the other writer got in between, so the same id is tried again on a
    // freshly loaded store. After 500 attempts the process gives up with code 5 instead of
    // hanging.
    for (int attempt = 0;; ++attempt) {
      if (attempt == 500) ::_exit(5);
      auto base = model::store::load_store(ws);
      if (!base) ::_exit(3);
      ProjectStore next = *base;
      next.issues.entries.push_back(issue(id));
      // The last value is the list's size before the addition: with 4 entries the new one gets 4.
      // A retry works it out again from the reloaded list.
      next.plan.entries.push_back({"p", "local", id, static_cast<std::uint32_t>(next.plan.entries.size())});
      auto saved = model::store::save_store_with_base(ws, *base, next);
      if (saved) break;
      if (saved.error().message.find("stale store write") == std::string::npos) ::_exit(4);
    }
  }
  ::_exit(0);
}

TEST(Concurrency, TwoWritingProcessesLoseNothing) {
  TempDir tmp;
  ASSERT_TRUE(model::store::write_store(sample_store(tmp.path(), {}), tmp.path()));
  constexpr int kEach = 15;
  std::vector<pid_t> writers;
  for (const char* name : {"A", "B"}) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) add_issues(tmp.path(), name, kEach);
    writers.push_back(pid);
  }
  for (pid_t pid : writers) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // Code 0 is reached only after all of the writer's issues were saved; 3, 4 and 5 tell a failed
    // load, a failed save and too many retries apart.
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  auto loaded = model::store::load_store(tmp.path());
  ASSERT_TRUE(loaded) << loaded.error().message;
  std::set<std::string> issues, planned;
  for (const auto& i : loaded->issues.entries) issues.insert(i.issue_id);
  for (const auto& e : loaded->plan.entries) planned.insert(e.issue_id);
  std::set<std::string> expected;
  for (const char* name : {"A", "B"})
    for (int k = 0; k < kEach; ++k) expected.insert(std::string(name) + "-" + std::to_string(k));
  EXPECT_EQ(issues, expected);
  EXPECT_EQ(planned, expected);
  // The sets above hide duplicates, so the count is what catches an entry added twice by a retry:
  // 2 writers with 15 each give 30.
  EXPECT_EQ(loaded->plan.entries.size(), expected.size());
}

// Threads of one process take the per-path guards before the lock files.
TEST(Concurrency, TwoWritingThreadsLoseNothing) {
  TempDir tmp;
  ASSERT_TRUE(model::store::write_store(sample_store(tmp.path(), {}), tmp.path()));
  constexpr int kEach = 10;
  auto writer = [&](std::string name, bool& ok) {
    ok = true;
    for (int k = 0; k < kEach && ok; ++k) {
      const std::string id = name + "-" + std::to_string(k);
      for (int attempt = 0;; ++attempt) {
        auto base = model::store::load_store(tmp.path());
        // The break leaves only the retry loop; clearing ok is what also ends the outer one.
        if (!base || attempt == 500) {
          ok = false;
          break;
        }
        ProjectStore next = *base;
        next.issues.entries.push_back(issue(id));
        // Every entry gets 0 here, unlike in the process test, since only the number of entries is
        // checked.
        next.plan.entries.push_back({"p", "local", id, 0});
        auto saved = model::store::save_store_with_base(tmp.path(), *base, next);
        if (saved) break;
        if (saved.error().message.find("stale store write") == std::string::npos) {
          ok = false;
          break;
        }
      }
    }
  };
  bool ok_a = false, ok_b = false;
  // std::thread copies its arguments, so the flag needs std::ref. Each thread has its own flag,
  // read only after both joins.
  std::thread a(writer, "TA", std::ref(ok_a));
  std::thread b(writer, "TB", std::ref(ok_b));
  a.join();
  b.join();
  EXPECT_TRUE(ok_a && ok_b);
  auto loaded = model::store::load_store(tmp.path());
  ASSERT_TRUE(loaded);
  // Two threads with 10 issues each must leave 20; a lost update would give fewer, a repeated one
  // more.
  EXPECT_EQ(loaded->issues.entries.size(), 2u * kEach);
  EXPECT_EQ(loaded->plan.entries.size(), 2u * kEach);
}

}  // namespace
