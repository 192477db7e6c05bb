#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "model/store/store_lock.hpp"
#include "store_fixture.hpp"

namespace {
using namespace store_test;

// A child process that takes the lock file of `key` and holds it until it is
// killed; returns its pid once the lock is held.
pid_t hold_in_child(const fs::path& key) {
  int ready[2];
  EXPECT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    auto lock = model::store::acquire_store_lock_file(key, 1);
    const char ok = lock ? '1' : '0';
    [[maybe_unused]] auto n = ::write(ready[1], &ok, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char ok = '0';
  EXPECT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  EXPECT_EQ(ok, '1');
  return pid;
}

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
}

TEST(StoreLock, HoldsThePidAndRemovesTheFileOnRelease) {
  TempDir tmp;
  const fs::path key = tmp.path() / "store.meta";
  {
    auto lock = model::store::acquire_store_lock_file(key, 1);
    ASSERT_TRUE(lock) << lock.error().message;
    EXPECT_EQ(lock->path(), tmp.path() / "store.lock");
    EXPECT_EQ(slurp(tmp.path() / "store.lock"), std::to_string(::getpid()));
  }
  EXPECT_FALSE(fs::exists(tmp.path() / "store.lock"));
  // The lock folder is created on demand.
  auto nested = model::store::acquire_store_lock_file(tmp.path() / "records" / "issues" / "a.b.rec", 1);
  ASSERT_TRUE(nested);
  EXPECT_TRUE(fs::exists(tmp.path() / "records" / "issues" / "a.b.lock"));
}

TEST(StoreLock, AnotherProcessWaitsAndAKilledHolderReleasesAtOnce) {
  TempDir tmp;
  const struct {
    fs::path key;
    std::uint32_t attempts;
    std::string waited;
  } cases[] = {
      {tmp.path() / "snapshot.guard", 4, "100"},
      {tmp.path() / "records" / "issues" / "ISS-1.rec", 2, "50"},
  };
  for (const auto& c : cases) {
    const pid_t holder = hold_in_child(c.key);
    EXPECT_EQ(slurp(model::store::lock_file_path(c.key)), std::to_string(holder));
    auto refused = model::store::acquire_store_lock_file(c.key, c.attempts);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Could not acquire write lock for " + c.key.string() + " after " + c.waited +
                                           "ms; another process may be stalled");
    // The lock file is still there, but a dead holder holds nothing.
    kill_and_reap(holder);
    ASSERT_TRUE(fs::exists(model::store::lock_file_path(c.key)));
    auto taken = model::store::acquire_store_lock_file(c.key, 1);
    ASSERT_TRUE(taken) << taken.error().message;
    EXPECT_EQ(slurp(model::store::lock_file_path(c.key)), std::to_string(::getpid()));
  }
}

TEST(StoreLock, WaiterProceedsOnceTheHolderReleases) {
  TempDir tmp;
  const fs::path key = tmp.path() / "snapshot.guard";
  auto first = model::store::acquire_store_lock_file(key, 1);
  ASSERT_TRUE(first);
  const pid_t pid = ::fork();
  if (pid == 0) {
    auto second = model::store::acquire_store_lock_file(key, 400);
    ::_exit(second && slurp(tmp.path() / "snapshot.lock") == std::to_string(::getpid()) ? 0 : 1);
  }
  ::usleep(100 * 1000);
  first->release();
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(StoreLock, RefreshRewritesTheFileWhileHeld) {
  TempDir tmp;
  const fs::path key = tmp.path() / "snapshot.guard";
  auto lock = model::store::acquire_store_lock_file(key, 1);
  ASSERT_TRUE(lock);
  lock->start_refresher();
  const auto before = fs::last_write_time(tmp.path() / "snapshot.lock");
  ::usleep(1300 * 1000);
  EXPECT_GT(fs::last_write_time(tmp.path() / "snapshot.lock"), before);
  lock->release();
  EXPECT_FALSE(fs::exists(tmp.path() / "snapshot.lock"));
}

TEST(StoreLock, AnExceptionThroughAHoldPoisonsItsGuardOnly) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "poisoned";
  EXPECT_THROW((void)model::store::with_whole_store_hold(dir, []() -> core::Status { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_FALSE(fs::exists(dir / "snapshot.lock"));
  auto again = model::store::with_whole_store_hold(dir, []() -> core::Status { return {}; });
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "Store snapshot lock poisoned for " + (dir / "snapshot.guard").string());

  const fs::path file = tmp.path() / "x" / "store.meta";
  EXPECT_THROW((void)model::store::with_single_file_hold(file, []() -> core::Status { throw std::runtime_error("boom"); }),
               std::runtime_error);
  auto single = model::store::with_single_file_hold(file, []() -> core::Status { return {}; });
  ASSERT_FALSE(single);
  EXPECT_EQ(single.error().message, "Store write lock poisoned for " + file.string());

  EXPECT_TRUE(model::store::with_whole_store_hold(tmp.path() / "other", []() -> core::Status { return {}; }));
}

}  // namespace
