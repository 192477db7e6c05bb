// The standard-input loop in this process, on pipes, so the sanitizer build
// sees its threads.
#include <atomic>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

#include "mcp_dravel/server.hpp"

namespace {

using namespace std::chrono_literals;
using mcp_dravel::Json;

class Loop {
 public:
  explicit Loop(mcp_dravel::SharedServer server) {
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    to_server_ = in[1];
    from_server_ = out[0];
    thread_ = std::thread([this, server, in0 = in[0], out1 = out[1]] {
      exit_code_ = mcp_dravel::serve_stdio_streams(server, {in0, out1, false});
      // Every loop here ends by end of input, so the reader is done with in0.
      ::close(in0);
      ::close(out1);
    });
  }
  ~Loop() {
    close_input();
    if (!joined_) thread_.join();
    ::close(from_server_);
  }
  void send(std::string_view text) { EXPECT_EQ(::write(to_server_, text.data(), text.size()), static_cast<ssize_t>(text.size())); }
  void close_input() {
    if (to_server_ >= 0) ::close(to_server_);
    to_server_ = -1;
  }
  // Everything the loop writes until it closes its output.
  std::string output() {
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::read(from_server_, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    return out;
  }
  int finish() {
    close_input();
    thread_.join();
    joined_ = true;
    return exit_code_;
  }

 private:
  int to_server_ = -1, from_server_ = -1;
  std::thread thread_;
  bool joined_ = false;
  int exit_code_ = -1;
};

mcp_dravel::McpServer make_server() {
  auto server = mcp_dravel::new_server("loop", "1", "/");
  server = mcp_dravel::with_tool(std::move(server), mcp_dravel::read_only_tool("echo", "Echo.", Json::object(),
                                                                               [](const auto&, const Json& a) {
                                                                                 return mcp_dravel::ToolOutcome(a);
                                                                               }));
  server = mcp_dravel::with_tool(std::move(server), mcp_dravel::mutating_tool("fail", "Fail.", Json::object(),
                                                                              [](const auto&, const Json&) {
                                                                                return mcp_dravel::ToolOutcome(std::unexpected(
                                                                                    mcp_dravel::McpError{-1, "no", "denied", std::nullopt}));
                                                                              }));
  return server;
}

TEST(StdioLoop, NotificationsAndBlankLinesWriteNothingAndEndOfInputEndsTheLoop) {
  Loop loop(mcp_dravel::into_shared_server(make_server()));
  loop.send("\n \t\r\n" R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n");
  loop.send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");  // the last line may lack its line end
  loop.close_input();
  EXPECT_EQ(loop.output(), "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  EXPECT_EQ(loop.finish(), 0);
}

TEST(StdioLoop, ObserverSeesEveryIdentifiedCallWithItsOutcome) {
  std::mutex mutex;
  std::vector<mcp_dravel::RequestTiming> seen;
  auto raw = make_server();
  raw.request_observer = std::make_shared<const mcp_dravel::RequestObserver>([&](const mcp_dravel::RequestTiming& t) {
    std::lock_guard lock(mutex);
    seen.push_back(t);
  });
  Loop loop(mcp_dravel::into_shared_server(std::move(raw)));
  loop.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{}}})" "\n");
  loop.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"fail"}})" "\n");
  loop.send(R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"missing"}})" "\n");
  loop.send(R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"echo"}})" "\n");
  loop.close_input();
  auto out = loop.output();
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3);
  EXPECT_EQ(loop.finish(), 0);
  std::lock_guard lock(mutex);
  ASSERT_EQ(seen.size(), 2u);
  std::sort(seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.tool < b.tool; });
  EXPECT_EQ(seen[0].tool, "echo");
  EXPECT_FALSE(seen[0].outcome.error);
  EXPECT_FALSE(seen[0].mutating);
  EXPECT_EQ(seen[0].lane, mcp_dravel::ToolLane::concurrent());
  EXPECT_TRUE(seen[0].local_run.has_value());
  EXPECT_FALSE(seen[0].forwarded);
  EXPECT_EQ(seen[1].tool, "fail");
  EXPECT_TRUE(seen[1].outcome.error);
  EXPECT_EQ(seen[1].outcome.kind, "denied");
  EXPECT_TRUE(seen[1].mutating);
  EXPECT_EQ(seen[1].lane, mcp_dravel::ToolLane::exclusive());
  EXPECT_GE(seen[1].total, seen[1].queue_wait);
}

TEST(StdioLoop, AThrowingObserverDoesNotLoseTheAnswer) {
  auto raw = make_server();
  raw.request_observer = std::make_shared<const mcp_dravel::RequestObserver>(
      [](const mcp_dravel::RequestTiming&) { throw std::runtime_error("observer broke"); });
  Loop loop(mcp_dravel::into_shared_server(std::move(raw)));
  loop.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"fail"}})" "\n");
  loop.close_input();
  EXPECT_EQ(loop.output(), "{\"error\":{\"code\":-1,\"data\":{\"kind\":\"denied\"},\"message\":\"no\"},\"id\":1,\"jsonrpc\":\"2.0\"}\n");
  EXPECT_EQ(loop.finish(), 0);
}

TEST(StdioLoop, InlineModeNeverCallsTheObserver) {
  std::atomic<int> calls{0};
  auto raw = make_server();
  raw.serve_inline = true;
  raw.request_observer =
      std::make_shared<const mcp_dravel::RequestObserver>([&](const mcp_dravel::RequestTiming&) { ++calls; });
  Loop loop(mcp_dravel::into_shared_server(std::move(raw)));
  loop.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo"}})" "\n");
  loop.send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})" "\n");
  loop.close_input();
  EXPECT_EQ(loop.output(),
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"content\":[{\"text\":\"{}\",\"type\":\"text\"}],\"isError\":false,\"structuredContent\":{}}}\n"
            "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  EXPECT_EQ(loop.finish(), 0);
  EXPECT_EQ(calls, 0);
}

// A client that never ends its line must not grow the loop's memory: a line
// past the cap is answered once and skipped, and the lines after it are
// served as usual.
TEST(StdioLoop, AnOverlongLineIsAnsweredOnceAndSkippedToItsLineEnd) {
  constexpr std::size_t cap = mcp_dravel::kMaxStdioLineBytes;
  auto raw = make_server();
  raw.serve_inline = true;  // answers in input order
  Loop loop(mcp_dravel::into_shared_server(std::move(raw)));
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  loop.send(ping + std::string(cap - ping.size(), ' ') + "\n");  // exactly at the cap
  for (std::size_t sent = 0; sent <= cap; sent += 1 << 20) loop.send(std::string(1 << 20, 'x'));
  loop.send("\n" R"({"jsonrpc":"2.0","id":2,"method":"ping"})" "\r\n");
  loop.send(std::string(cap + 1, 'y'));  // the last line, without its line end
  loop.close_input();
  const std::string too_long =
      R"({"error":{"code":-32600,"data":{"kind":"invalid_input"},"message":"Invalid Request: line longer than )" +
      std::to_string(cap) + R"( bytes"},"id":null,"jsonrpc":"2.0"})" "\n";
  EXPECT_EQ(loop.output(), "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n" + too_long +
                               "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n" + too_long);
  EXPECT_EQ(loop.finish(), 0);
}

TEST(StdioLoop, DrainTime) {
  const std::pair<const char*, long> cases[] = {
      {"500", 500},  {"+500", 500}, {"0", 120000},   {"-5", 120000}, {" 500", 120000}, {"500 ", 120000},
      {"5s", 120000}, {"", 120000}, {"+", 120000},   {"++5", 120000}, {"18446744073709551616", 120000},
  };
  for (const auto& [value, ms] : cases) EXPECT_EQ(mcp_dravel::parse_drain_ms(value).count(), ms) << value;
  EXPECT_EQ(mcp_dravel::parse_drain_ms(nullptr).count(), 120000);
  ::setenv("DRAIN_TEST_MCP_SHUTDOWN_DRAIN_MS", "750", 1);
  EXPECT_EQ(mcp_dravel::shutdown_drain_ms("DRAIN_TEST").count(), 750);
  ::setenv("DRAIN_TEST_MCP_SHUTDOWN_DRAIN_MS", "\xff", 1);
  EXPECT_EQ(mcp_dravel::shutdown_drain_ms("DRAIN_TEST").count(), 120000);
  ::unsetenv("DRAIN_TEST_MCP_SHUTDOWN_DRAIN_MS");
  EXPECT_EQ(mcp_dravel::shutdown_drain_ms("DRAIN_TEST").count(), 120000);
}

}  // namespace
