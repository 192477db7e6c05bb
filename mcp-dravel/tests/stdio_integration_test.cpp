// Runs the test server binary over its standard streams, as an MCP host does.
#include <filesystem>
#include <fstream>
#include <map>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

#include "core/json.hpp"
#include "process.hpp"
#include "testkit/testkit.hpp"

namespace {

using namespace std::chrono_literals;
using core::Json;

using testkit::TempDir;

// A file that does not exist yet gives an empty list, which lets a test poll for the first entry.
std::vector<std::string> read_log(const std::filesystem::path& file) {
  std::vector<std::string> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Builds one request line. The compact form contains no raw newline, so the one appended here
// marks the end of the request.
std::string call(int id, const std::string& tool, const Json& args) {
  return core::to_compact_json(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                                    {"params", Json{{"name", tool}, {"arguments", args}}}}) + "\n";
}

// With via_intermediate the server gets a parent process that a test can kill on its own, while
// the test still holds the pipes.
mcp_test::Child start(std::vector<std::string> extra = {}, std::vector<std::pair<std::string, std::string>> env = {},
                      bool via_intermediate = false) {
  std::vector<std::string> argv{MCP_DRAVEL_TEST_SERVER, "stdio"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return mcp_test::Child::spawn(argv, env, via_intermediate);
}

TEST(StdioServer, AnswersLinesSkipsBlanksAndSurvivesBadInput) {
  auto server = start();
  // Blank lines get no answer; if they did, the next read would return that and not the reply to
  // id 1.
  server.write("\n   \r\n");
  server.write(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})" "\r\n");
  EXPECT_EQ(server.read_line(5s), R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"instructions":"A server for tests.","protocolVersion":"2025-06-18","serverInfo":{"name":"test-server","version":"0.1.0"}}})");
  // The valid JSON before the bad bytes is 24 bytes long, so the error names byte 24: 0xC3 starts
  // a two-byte sequence that 0x28 cannot continue. The id is null because the line is rejected
  // before its request is read.
  server.write("{\"id\":2,\"method\":\"ping\"}\xC3\x28\n");
  EXPECT_EQ(server.read_line(5s), R"({"error":{"code":-32700,"data":{"kind":"invalid_input"},"message":"Parse error: invalid UTF-8 at byte 24"},"id":null,"jsonrpc":"2.0"})");
  // No JSON value starts with g, so parsing stops at column 1.
  server.write("garbage\n");
  EXPECT_EQ(server.read_line(5s), R"({"error":{"code":-32700,"data":{"kind":"invalid_input"},"message":"Parse error: expected value at line 1 column 1"},"id":null,"jsonrpc":"2.0"})");
  // A notification produces no line, so the next read has to be the answer to id 3.
  server.write(R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n");
  server.write(call(3, "echo", Json{{"text", "hi"}}));
  EXPECT_EQ(server.read_line(5s), R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"echo\": {\n    \"text\": \"hi\"\n  }\n}","type":"text"}],"isError":false,"structuredContent":{"echo":{"text":"hi"}}}})");
  // A throwing tool costs its own call an error; the server goes on and later exits with 0.
  server.write(call(4, "panic", Json::object()));
  EXPECT_EQ(server.read_line(5s), R"({"error":{"code":-32603,"data":{"kind":"internal","tool":"panic"},"message":"Tool 'panic' panicked while executing: deliberate failure"},"id":4,"jsonrpc":"2.0"})");
  server.close_stdin();
  EXPECT_EQ(server.wait(5s), 0);
  EXPECT_EQ(server.read_line(100ms), std::nullopt);
}

// The first write takes 600 ms and the second 10 ms. If they overlapped, w2 would end first; the
// log order shows that it did not even start before w1 ended. The list request, sent last, is
// answered first.
TEST(StdioServer, MutatingCallsRunOneAtATimeWhileReadsOvertakeThem) {
  TempDir dir;
  auto log = (dir.path() / "log").string();
  auto server = start();
  server.write(call(1, "slow_write", Json{{"ms", 600}, {"tag", "w1"}, {"log", log}}));
  server.write(call(2, "slow_write", Json{{"ms", 10}, {"tag", "w2"}, {"log", log}}));
  server.write(R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})" "\n");
  auto first = server.read_line(5s);
  ASSERT_TRUE(first);
  EXPECT_EQ(Json::parse(*first)["id"], 3);
  EXPECT_EQ(Json::parse(*server.read_line(5s))["id"], 1);
  EXPECT_EQ(Json::parse(*server.read_line(5s))["id"], 2);
  EXPECT_EQ(read_log(log), (std::vector<std::string>{"start w1", "end w1", "start w2", "end w2"}));
  server.close_stdin();
  EXPECT_EQ(server.wait(5s), 0);
}

TEST(StdioServer, NamedLanesRunInParallelAndEachLaneInOrder) {
  TempDir dir;
  auto log = (dir.path() / "log").string();
  auto server = start();
  server.write(call(1, "lane_a", Json{{"ms", 600}, {"tag", "a1"}, {"log", log}}));
  server.write(call(2, "lane_a", Json{{"ms", 10}, {"tag", "a2"}, {"log", log}}));
  // Gives a1 time to start, so that b1 is sent while lane a is busy and a2 is waiting.
  std::this_thread::sleep_for(50ms);
  server.write(call(3, "lane_b", Json{{"ms", 10}, {"tag", "b1"}, {"log", log}}));
  // The answers are taken in whatever order they come, since the log is what shows the order of
  // the runs.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(server.read_line(5s));
  auto events = read_log(log);
  // An event that is missing gets the position just past the end, so the names matter as well as
  // the count of 6, two events for each of three calls.
  auto at = [&](const std::string& e) { return std::find(events.begin(), events.end(), e) - events.begin(); };
  ASSERT_EQ(events.size(), 6u);
  EXPECT_LT(at("end b1"), at("end a1"));    // lane b did not wait for lane a
  EXPECT_LT(at("end a1"), at("start a2"));  // lane a ran its calls in order
  server.close_stdin();
  EXPECT_EQ(server.wait(5s), 0);
}

TEST(StdioServer, ActivityListShowsCallsInProgress) {
  auto server = start();
  server.write(call(1, "slow_read", Json{{"ms", 1500}}));
  server.write(call(2, "lane_a", Json{{"ms", 1500}}));
  // Ask until both calls have started; answers of other requests are skipped.
  Json activities;
  // At most 100 attempts with pauses of 10 ms, while both calls run for 1500 ms. The ids start at
  // 100 so that they cannot be confused with calls 1 and 2.
  for (int attempt = 0; attempt < 100 && activities.size() != 2; ++attempt) {
    int id = 100 + attempt;
    server.write(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"activity/list"})" "\n");
    for (;;) {
      auto line = server.read_line(5s);
      ASSERT_TRUE(line);
      auto answer = Json::parse(*line);
      if (answer["id"] == id) {
        activities = answer["result"]["activities"];
        break;
      }
    }
    if (activities.size() != 2) std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(activities.size(), 2u);
  std::map<std::string, Json> by_label;
  // Keyed by label because either call may have started first; the list itself is ordered by
  // ascending activity id.
  for (const auto& a : activities) by_label[a["label"]] = a;
  ASSERT_TRUE(by_label.contains("slow_read (tools/call)"));
  ASSERT_TRUE(by_label.contains("lane_a (tools/call)"));
  EXPECT_FALSE(by_label["slow_read (tools/call)"].contains("lane"));
  EXPECT_EQ(by_label["lane_a (tools/call)"]["lane"], "a");
  EXPECT_EQ(by_label["lane_a (tools/call)"]["exclusive"], false);
  EXPECT_LT(activities[0]["id"].get<int>(), activities[1]["id"].get<int>());
  // These keys are left out when a call has reported no progress, and are not sent as null.
  for (const char* absent : {"phase", "completed", "total", "since_progress_ms"})
    EXPECT_FALSE(activities[0].contains(absent)) << absent;
  server.close_stdin();
  EXPECT_EQ(server.wait(10s), 0);
}

TEST(StdioServer, EndOfInputDrainsRunningCalls) {
  TempDir dir;
  auto log = (dir.path() / "log").string();
  auto server = start();
  server.write(call(1, "slow_write", Json{{"ms", 300}, {"tag", "w"}, {"log", log}}));
  // Input ends while the write is running or still about to start; its answer must arrive before
  // the process exits.
  server.close_stdin();
  auto answer = server.read_line(5s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(Json::parse(*answer)["result"]["structuredContent"], (Json{{"done", "w"}}));
  EXPECT_EQ(server.wait(5s), 0);
}

TEST(StdioServer, DrainTimeComesFromTheEnvironment) {
  TempDir dir;
  auto log = (dir.path() / "log").string();
  // A drain time of 50 ms, with a leading plus sign that the server accepts.
  auto server = start({}, {{"TEST_SERVER_MCP_SHUTDOWN_DRAIN_MS", "+50"}});
  server.write(call(1, "slow_read", Json{{"ms", 3000}, {"tag", "r"}, {"log", log}}));
  // Lets the 3-second read begin, so that there is a running call for the drain to give up on.
  std::this_thread::sleep_for(100ms);
  server.close_stdin();
  EXPECT_EQ(server.wait(2s), 0);  // well before the call's three seconds
  EXPECT_EQ(server.read_line(100ms), std::nullopt);
}

TEST(StdioServer, ClosedOutputEndsTheLoopQuietly) {
  auto server = start();
  // With the reading end closed, the answer to the ping cannot be written, and the server takes
  // that as the end of its work.
  server.close_stdout();
  server.write(R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n");
  EXPECT_EQ(server.wait(5s), 0);  // not killed by SIGPIPE
}

TEST(StdioServer, InlineModeAnswersInInputOrder) {
  // Inline, the ping waits behind the 200 ms read; in the default mode it could overtake it.
  auto server = start({"--inline"});
  server.write(call(1, "slow_read", Json{{"ms", 200}}));
  server.write(R"({"jsonrpc":"2.0","id":2,"method":"ping"})" "\n");
  EXPECT_EQ(Json::parse(*server.read_line(5s))["id"], 1);
  EXPECT_EQ(Json::parse(*server.read_line(5s))["id"], 2);
  server.close_stdin();
  EXPECT_EQ(server.wait(5s), 0);
}

// Standard input stays open throughout, so the loss of the parent is what ends the server. The
// ping first makes sure that it is up and serving.
TEST(StdioServer, ParentExitEndsTheLoopWithoutInputEnding) {
  auto server = start({}, {}, true);
  server.write(R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n");
  ASSERT_TRUE(server.read_line(5s));
  server.kill_intermediate();
  EXPECT_EQ(server.wait(5s), 0);
}

TEST(StdioServer, ParentExitWaitsForARunningMutatingCall) {
  TempDir dir;
  auto log = dir.path() / "log";
  auto server = start({}, {}, true);
  server.write(call(1, "slow_write", Json{{"ms", 400}, {"tag", "w1"}, {"log", log.string()}}));
  server.write(call(2, "slow_write", Json{{"ms", 10}, {"tag", "w2"}, {"log", log.string()}}));
  // Polls for up to about a second until w1 has logged its start. Killing the parent earlier could
  // end the server before any write was running.
  for (int i = 0; i < 500 && read_log(log).empty(); ++i) std::this_thread::sleep_for(2ms);
  ASSERT_EQ(read_log(log), std::vector<std::string>{"start w1"});
  server.kill_intermediate();
  EXPECT_EQ(server.wait(5s), 0);
  // The running write finished; the queued one never started.
  EXPECT_EQ(read_log(log), (std::vector<std::string>{"start w1", "end w1"}));
}

TEST(StdioServer, RequiredOwnerThatCannotBeReadyEndsWithOne) {
  TempDir dir;
  // The cache directory is empty, so no owner can be found. The server exits with 1 by itself,
  // without its input being closed.
  auto server = start({"--owner-cache", dir.path().string()});
  EXPECT_EQ(server.wait(5s), 1);
  EXPECT_EQ(server.read_stderr(), "test-server mcp error: resident MCP owner did not publish a usable endpoint\n");

  // With the same empty cache, this flag turns the failure into a notice on standard error, and
  // calls run locally.
  auto optional_owner = start({"--owner-cache", dir.path().string(), "--no-require-owner"});
  optional_owner.write(call(1, "echo", Json::object()));
  auto answer = optional_owner.read_line(5s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(Json::parse(*answer)["result"]["structuredContent"], (Json{{"echo", Json::object()}}));
  optional_owner.close_stdin();
  EXPECT_EQ(optional_owner.wait(5s), 0);
  EXPECT_EQ(optional_owner.read_stderr(),
            "test-server mcp: running without a resident owner (resident MCP owner did not publish a usable endpoint)\n");
}

}  // namespace
