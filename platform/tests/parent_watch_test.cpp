/*
 * Forks or names a process, hands its id to a watch and checks through an atomic flag whether the
 * exit callback ran. The callbacks capture that flag by reference, so it is declared before the
 * watch and outlives it.
 */
#include "platform/parent_watch.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

bool wait_for(const std::atomic<bool>& flag, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!flag && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Reads the flag once more, so a report landing right at the deadline still counts.
  return flag;
}

TEST(ProcessWatch, ReportsExitOfAWatchedChild) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::pause();
    ::_exit(0);
  }
  std::atomic<bool> exited{false};
  platform::ProcessWatch watch;
  ASSERT_TRUE(watch.start(child, [&] { exited = true; }));
  // Gives a false early report time to show up before the kill.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(exited);
  ::kill(child, SIGKILL);
  EXPECT_TRUE(wait_for(exited, std::chrono::seconds(5)));
  ::waitpid(child, nullptr, 0);
}

TEST(ProcessWatch, DestroyingTheWatchEndsItWithoutReporting) {
  std::atomic<bool> exited{false};
  {
    platform::ProcessWatch watch;
    ASSERT_TRUE(watch.start(::getpid(), [&] { exited = true; }));
  }
  EXPECT_FALSE(exited);
}

TEST(ProcessWatch, RefusesAProcessThatDoesNotExist) {
  platform::ProcessWatch watch;
  // 0x3ffffff0 is 1073741808, far above the largest process id Linux hands out.
  auto started = watch.start(0x3ffffff0, [] {});
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().message.find("cannot watch process 1073741808: "), std::string::npos);
}

}  // namespace
