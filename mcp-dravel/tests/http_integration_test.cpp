// Runs the test server binary as a loopback HTTP hub and talks to it with an
// ordinary HTTP client library.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "core/json.hpp"
#include "process.hpp"

namespace {

using namespace std::chrono_literals;
using core::Json;

// Starts the server binary as a child process on a token path inside a folder of its own. start()
// must come before token(), because the server writes the token file.
class HttpServerProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs apart. Leftovers of an earlier run with
    // the same id are removed below.
    dir_ = std::filesystem::temp_directory_path() /
           ("mcp-http-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Waits up to ten seconds for the child's first line, from which the port is read: "port 41234"
  // gives 41234, as substr(5) skips the word and the blank. Without that line the test is marked
  // failed and port becomes 0. The caller must keep the returned child for as long as it needs the
  // server.
  mcp_test::Child start(const std::string& mode, int& port) {
    auto child = mcp_test::Child::spawn(
        {MCP_DRAVEL_TEST_SERVER, "http", "--token-file", (dir_ / "app" / "serve-token").string(), "--mode", mode});
    auto line = child.read_line(10s);
    EXPECT_TRUE(line && line->starts_with("port ")) << line.value_or("<nothing>");
    port = line ? std::stoi(line->substr(5)) : 0;
    return child;
  }

  // getline drops the final line feed, which must not get into the header. A missing file gives an
  // empty string.
  [[nodiscard]] std::string token() const {
    std::ifstream in(dir_ / "app" / "serve-token");
    std::string t;
    std::getline(in, t);
    return t;
  }

  std::filesystem::path dir_;
};

std::string call(int id, const std::string& tool, const Json& args) {
  return core::to_compact_json(Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/call"},
                                    {"params", Json{{"name", tool}, {"arguments", args}}}});
}

TEST_F(HttpServerProcess, ServesToolCallsWithTheServeToken) {
  int port = 0;
  auto server = start("concurrent", port);
  auto secret = token();
  ASSERT_EQ(secret.size(), 64u);
  struct stat st{};
  ASSERT_EQ(::stat((dir_ / "app" / "serve-token").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  httplib::Client client("127.0.0.1", port);
  httplib::Headers auth{{"Authorization", "Bearer " + secret}};
  // The root from the query is percent-decoded and handed to the tool as an argument, although the
  // call itself has none.
  auto ok = client.Post("/mcp?root=%2Fsrv%2Frepo", auth, call(1, "echo", Json::object()), "application/json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(ok->body, R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"echo\": {\n    \"root\": \"/srv/repo\"\n  }\n}","type":"text"}],"isError":false,"structuredContent":{"echo":{"root":"/srv/repo"}}}})");

  auto refused = client.Post("/mcp", httplib::Headers{{"Authorization", "Bearer nope"}}, call(2, "echo", Json::object()),
                             "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(refused->body, R"({"error":"unauthorized"})");

  // The request names no root, and the tool's failure arrives as a JSON-RPC error with the
  // request's own id.
  auto failed = client.Post("/mcp", auth, call(3, "fail", Json::object()), "application/json");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->body, R"({"error":{"code":-32602,"data":{"field":"value","kind":"invalid_input"},"message":"value must be positive: -1"},"id":3,"jsonrpc":"2.0"})");

  // Without an id there is nothing to answer, hence 202 and an empty body.
  auto note = client.Post("/mcp", auth, R"({"jsonrpc":"2.0","method":"notifications/initialized"})", "application/json");
  ASSERT_TRUE(note);
  EXPECT_EQ(note->status, 202);
  EXPECT_EQ(note->body, "");

  // A restart reads the same token back.
  auto restarted =
      mcp_test::Child::spawn({MCP_DRAVEL_TEST_SERVER, "http", "--token-file", (dir_ / "app" / "serve-token").string()});
  ASSERT_TRUE(restarted.read_line(10s));
  EXPECT_EQ(token(), secret);
}

TEST_F(HttpServerProcess, SingleFlightHubRefusesAConcurrentMutation) {
  int port = 0;
  auto server = start("single-flight", port);
  httplib::Headers auth{{"Authorization", "Bearer " + token()}};
  std::string slow_answer;
  // Uses its own client, so that the long call does not occupy the connection of the main thread.
  std::thread slow([&] {
    httplib::Client client("127.0.0.1", port);
    auto res = client.Post("/mcp", auth, call(1, "slow_write", Json{{"ms", 500}}), "application/json");
    if (res) slow_answer = res->body;
  });
  // Gives the 500 ms call time to start. The next request must arrive within the 350 ms or so that
  // remain, or it would not find the hub busy.
  std::this_thread::sleep_for(150ms);
  httplib::Client client("127.0.0.1", port);
  auto busy = client.Post("/mcp", auth, call(2, "slow_write", Json::object()), "application/json");
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->body, R"({"error":{"code":-32000,"data":{"executed":false,"kind":"busy","retryable":true},"message":"Server busy: another application request is running; this request was not executed. Retry after it completes."},"id":2,"jsonrpc":"2.0"})");
  // A ping is answered even while the mutation runs.
  auto ping = client.Post("/mcp", auth, R"({"jsonrpc":"2.0","id":3,"method":"ping"})", "application/json");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->body, R"({"id":3,"jsonrpc":"2.0","result":{}})");
  // slow_answer is written by the other thread and may be read only after this join.
  slow.join();
  EXPECT_NE(slow_answer.find(R"("structuredContent":{"done":"call"})"), std::string::npos) << slow_answer;
}

}  // namespace
