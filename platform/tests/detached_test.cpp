// Detached programs (their session, folder, descriptors and liveness by
// start time) and the user at the other end of a loopback connection.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "core/fs.hpp"
#include "platform/detached.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(Detached, ASessionOfItsOwnWithOnlyTheStandardStreamsAndItsLiveness) {
  testkit::TempDir temp("mcp-detached");
  const fs::path dir = temp.path();
  // A descriptor the caller leaves inheritable (a front's pipe to its agent
  // host) never reaches the program.
  int inheritable[2];
  ASSERT_EQ(::pipe(inheritable), 0);
  auto pid = platform::spawn_detached({"/bin/sh", {"-c", "pwd > out; ls /proc/self/fd > fds; sleep 30"}, dir});
  ::close(inheritable[0]);
  ::close(inheritable[1]);
  ASSERT_TRUE(pid);
  auto ticks = platform::process_start_ticks(*pid);
  ASSERT_TRUE(ticks);
  EXPECT_TRUE(platform::process_running(*pid, ticks));
  EXPECT_FALSE(platform::process_running(*pid, *ticks + 1)) << "another start time is another process";
  for (int i = 0; i < 100 && !fs::exists(dir / "fds"); ++i) std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(*core::read_file(dir / "out"), dir.string() + "\n");
  // Only the standard streams (and ls's own descriptor) are open.
  auto fds = *core::read_file(dir / "fds");
  EXPECT_EQ(fds, "0\n1\n2\n3\n");
  EXPECT_NE(::getsid(static_cast<pid_t>(*pid)), ::getsid(0)) << "not in a session of its own";
  ::kill(static_cast<pid_t>(*pid), SIGKILL);
  for (int i = 0; i < 100 && platform::process_running(*pid, ticks); ++i) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(platform::process_running(*pid, ticks));
  auto missing = platform::spawn_detached({"/nonexistent/program", {}, dir});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("No such file"), std::string::npos) << missing.error().message;
}

TEST(Detached, ALoopbackPeerIsSeenAsThisUser) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  // Both ends belong to this process's user.
  EXPECT_EQ(platform::loopback_peer_uid(accepted), static_cast<std::uint32_t>(::geteuid()));
  EXPECT_EQ(platform::loopback_peer_uid(client), static_cast<std::uint32_t>(::geteuid()));
  EXPECT_TRUE(platform::loopback_peer_is_same_user(accepted));
  // Not a connected TCP socket: the user cannot be known, and the check lets it be.
  EXPECT_FALSE(platform::loopback_peer_uid(listener));
  EXPECT_TRUE(platform::loopback_peer_is_same_user(listener));
  ::close(accepted);
  ::close(client);
  ::close(listener);
}

}  // namespace
