// The resident owner as a real process (the test server's owner form), and
// the client operations against it: the published endpoint, the line
// protocol with its control lines, idle and folder-driven exits, the health
// hook's deadlines and the retirement ledger.
#include <arpa/inet.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/fs.hpp"
#include "mcp_dravel/owner.hpp"
#include "mcp_dravel/sidecar.hpp"
#include "platform/detached.hpp"
#include "process.hpp"
#include "testkit/testkit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using mcp_dravel::Json;
using Clock = std::chrono::steady_clock;

// Each test gets its own folder. The owner process and the client calls made through config_ meet
// only in the cache folder, where the owner publishes its address and token.
class OwnerProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    workspace_ = base_.path() / "ws";
    cache_ = workspace_ / "cache";
    fs::create_directories(workspace_);
    config_ = mcp_dravel::owner_config_new("test-server", workspace_, cache_);
    config_.args.clear();  // the test starts owners itself
  }
  void TearDown() override {
    // Removing the watched folder ends every owner still running; one that
    // is still answering is asked to stop first, so none writes into the
    // folder while it goes.
    if (auto endpoint = mcp_dravel::read_owner_endpoint(config_)) mcp_dravel::request_owner_shutdown(*endpoint);
    // The error code overload keeps a failed removal from throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(workspace_, ec);
  }

  // The idle limit goes in through the environment, in milliseconds. The default of a minute keeps
  // an owner from leaving by itself in the middle of a test.
  mcp_test::Child start_owner(std::vector<std::string> extra = {}, std::string idle_ms = "60000") {
    std::vector<std::string> argv{MCP_DRAVEL_TEST_SERVER, "owner", "--cache", cache_.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return mcp_test::Child::spawn(argv, {{"MCP_DRAVEL_TEST_IDLE_MS", idle_ms}});
  }

  // Polls until an endpoint file can be read, since the owner publishes some time after it is
  // spawned. The file may be a leftover of an owner that has ended: remove it first, or pass that
  // owner's generation to have it skipped. Empty when the limit passes.
  std::optional<mcp_dravel::OwnerEndpoint> wait_for_endpoint(std::chrono::milliseconds limit = 5s,
                                                             std::optional<std::string> other_than = std::nullopt) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      if (auto e = mcp_dravel::read_owner_endpoint(config_); e && (!other_than || e->generation != *other_than))
        return e;
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  static std::string exchange(const mcp_dravel::OwnerEndpoint& e, std::string_view line) {
    auto sent = mcp_dravel::send_owner_request(e, line, 5s);
    EXPECT_TRUE(sent) << (sent ? "" : sent.error().message);
    return sent && *sent ? **sent : std::string("<none>");
  }

  testkit::TempDir base_{"mcp-owner-test"};
  fs::path workspace_, cache_;
  mcp_dravel::OwnerConfig config_;
};

TEST_F(OwnerProcess, PublishesItselfAndAnswersTheControlLines) {
  // The exit log lies beside the workspace, not in it, so that it is apart from the folder the
  // owner watches.
  auto child = start_owner({"--exit-log", (base_.path() / "exit.log").string()});
  auto endpoint = wait_for_endpoint();
  ASSERT_TRUE(endpoint);

  struct stat st{};
  ASSERT_EQ(::stat(cache_.c_str(), &st), 0);
  // The endpoint file holds the token that admits a client, so the folder and the file must be
  // closed to other users.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(mcp_dravel::owner_endpoint_path(config_).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(std::regex_match(endpoint->token, std::regex("[0-9a-f]{64}")));
  EXPECT_TRUE(std::regex_match(endpoint->generation, std::regex("[0-9a-f]{32}")));
  EXPECT_TRUE(endpoint->addr.starts_with("127.0.0.1:"));
  EXPECT_EQ(endpoint->response_timeout_ms, 300000u);
  // A process id can be reused after its owner ends. The start time stored with it tells the owner
  // from a later process with the same number.
  EXPECT_EQ(endpoint->started, platform::process_start_ticks(endpoint->pid));
  EXPECT_TRUE(mcp_dravel::owner_process_running(*endpoint));

  // Forwarded calls go to the server; a ping tells which workspace the owner
  // serves, as its endpoint file does.
  EXPECT_EQ(exchange(*endpoint, R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"add","arguments":{"a":2,"b":3}}})"),
            R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"sum\": 5\n}","type":"text"}],"isError":false,"structuredContent":{"sum":5}}})");
  // Without a watched folder of its own the owner names its root's.
  EXPECT_EQ(endpoint->root, std::filesystem::canonical(cache_.parent_path()).string());
  // Device and inode identify the folder itself, so a folder deleted and made again under the same
  // path can be told apart from the one being served.
  ASSERT_EQ(::stat(cache_.parent_path().c_str(), &st), 0);
  EXPECT_EQ(endpoint->store_dev, static_cast<std::uint64_t>(st.st_dev));
  EXPECT_EQ(endpoint->store_ino, static_cast<std::uint64_t>(st.st_ino));
  EXPECT_EQ(exchange(*endpoint, mcp_dravel::kOwnerPingLine),
            R"({"id":0,"jsonrpc":"2.0","result":{"owner":{"root":)" + core::json_quoted(endpoint->root) +
                R"(,"store_dev":)" + std::to_string(st.st_dev) + R"(,"store_ino":)" + std::to_string(st.st_ino) +
                "}}}");
  EXPECT_EQ(exchange(*endpoint, R"({"jsonrpc":"2.0","method":"notifications/initialized"})"), "<none>");

  // A wrong token is refused whatever the line, and the owner keeps running.
  auto forged = *endpoint;
  // The token has the right length and alphabet, so it is refused for its value and not its shape.
  // The shutdown line comes first: had it been obeyed, the later exchanges would fail.
  forged.token = std::string(64, '0');
  for (auto line : {mcp_dravel::kOwnerShutdownLine, mcp_dravel::kOwnerHealthLine, mcp_dravel::kOwnerPingLine})
    EXPECT_EQ(exchange(forged, line), R"({"error":{"code":-32600,"message":"Invalid resident MCP owner token"},"id":null,"jsonrpc":"2.0"})");

  // Health without a hook, with the id of the line (null without one).
  const std::string tail = R"("fingerprint":")" + endpoint->fingerprint + R"(","generation":")" + endpoint->generation +
                           R"(","pid":)" + std::to_string(endpoint->pid) + R"(,"state":"unknown"}})";
  // The answer's keys are in alphabetical order, so detail comes before the shared tail and the id
  // before both.
  EXPECT_EQ(exchange(*endpoint, mcp_dravel::kOwnerHealthLine),
            R"({"id":0,"jsonrpc":"2.0","result":{"detail":"no application health hook is configured",)" + tail);
  EXPECT_EQ(exchange(*endpoint, R"({"jsonrpc":"2.0","method":"owner/health"})"),
            R"({"id":null,"jsonrpc":"2.0","result":{"detail":"no application health hook is configured",)" + tail);

  // Lines that are not requests get no answer line at all.
  for (std::string raw : {std::string("\n"), std::string(R"({"token":")")}) {
    // A plain socket is used because the client helper sends whole requests, and these are a blank
    // line and a request cut off inside its token. Closing the sending side afterwards tells the
    // owner that the rest is not coming.
    auto fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(std::stoi(endpoint->addr.substr(10))));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::send(fd, raw.data(), raw.size(), 0), static_cast<ssize_t>(raw.size()));
    ::shutdown(fd, SHUT_WR);
    char c;
    // Zero means the owner closed the connection in order without sending a byte; a reset would
    // give -1.
    EXPECT_EQ(::recv(fd, &c, 1, 0), 0) << raw;
    ::close(fd);
  }

  // The answer to a shutdown reaches the client before the process goes. After it the owner must
  // exit with 0 and have run its exit hook exactly once, as the one line in the log shows.
  EXPECT_EQ(exchange(*endpoint, mcp_dravel::kOwnerShutdownLine), mcp_dravel::kOwnerShutdownAnswer);
  EXPECT_EQ(child.wait(4s), 0);
  EXPECT_EQ(*core::read_file(base_.path() / "exit.log"), "exit hook\n");
  EXPECT_FALSE(mcp_dravel::owner_process_running(*endpoint));
  // The endpoint file outlives the owner; a ping tells it is gone.
  EXPECT_TRUE(mcp_dravel::read_owner_endpoint(config_));
  EXPECT_FALSE(mcp_dravel::send_owner_request(*endpoint, mcp_dravel::kOwnerPingLine, 1s));
}

// The line the owner writes back to one request line, as it is on the wire.
std::string owner_line_for(const mcp_dravel::OwnerEndpoint& e, const std::string& request) {
  auto fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(std::stoi(e.addr.substr(10))));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Stays empty when connecting or sending fails, so the comparison in the caller fails instead of
  // hanging.
  std::string got;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    // Reads until the owner closes the connection, so the result holds everything it sent,
    // including the final newline and anything after it.
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return got;
}

TEST_F(OwnerProcess, AnAnswerGoesUnquotedOnlyToAFrontThatAsksForIt) {
  auto child = start_owner();
  auto endpoint = wait_for_endpoint();
  ASSERT_TRUE(endpoint);
  const std::string call = R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"add","arguments":{"a":2,"b":3}}})";
  const std::string answer =
      R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"sum\": 5\n}","type":"text"}],"isError":false,"structuredContent":{"sum":5}}})";
  const std::string refusal = R"({"error":{"code":-32600,"message":"Invalid resident MCP owner token"},"id":null,"jsonrpc":"2.0"})";
  const std::string forged(64, '0');
  // The form is spliced in right after the line field, so it is either empty or starts with its
  // own comma.
  struct Case {
    std::string token, line, form, expected;
  };
  const std::vector<Case> cases = {
      // A front of an earlier build asks nothing and reads the answer quoted.
      {endpoint->token, call, "", R"({"response":)" + core::json_quoted(answer) + "}\n"},
      {endpoint->token, call, R"(,"answer":"quoted")", R"({"response":)" + core::json_quoted(answer) + "}\n"},
      {endpoint->token, call, R"(,"answer":"raw")", R"({"answer":)" + answer + "}\n"},
      // A request with another token is refused in the form every front reads.
      {forged, call, R"(,"answer":"raw")", R"({"response":)" + core::json_quoted(refusal) + "}\n"},
      // No answer is null in both forms.
      {endpoint->token, R"({"jsonrpc":"2.0","method":"notifications/initialized"})", R"(,"answer":"raw")",
       "{\"response\":null}\n"},
  };
  for (const auto& c : cases) {
    // With the raw form this gives {"token":"...","line":"...","answer":"raw"} and a newline. The
    // call is itself JSON and travels as a quoted string, so its quotes cannot end the outer
    // object.
    const std::string request =
        R"({"token":")" + c.token + R"(","line":)" + core::json_quoted(c.line) + c.form + "}\n";
    EXPECT_EQ(owner_line_for(*endpoint, request), c.expected) << request;
  }
  // The front asks for the unquoted form and gets the answer's own bytes.
  auto sent = mcp_dravel::send_owner_request(*endpoint, call, 5s);
  // Both levels are checked: the request worked and there was an answer to it.
  ASSERT_TRUE(sent && *sent);
  EXPECT_EQ(**sent, answer);
}

TEST_F(OwnerProcess, ASecondOwnerOfTheSameCacheLeavesAtOnce) {
  auto first = start_owner();
  auto endpoint = wait_for_endpoint();
  ASSERT_TRUE(endpoint);
  // Read before the second owner starts, so that a rewrite by it would show as a difference.
  auto before = *core::read_file(mcp_dravel::owner_endpoint_path(config_));
  auto second = start_owner();
  // Losing to a running owner is a normal end: exit code 0 and nothing on the error stream. The
  // endpoint file must keep its bytes, or clients would be led away from the first owner.
  EXPECT_EQ(second.wait(3s), 0);
  EXPECT_EQ(second.read_stderr(), "");
  EXPECT_EQ(*core::read_file(mcp_dravel::owner_endpoint_path(config_)), before);
  mcp_dravel::request_owner_shutdown(*endpoint);
  EXPECT_EQ(first.wait(3s), 0);
}

TEST_F(OwnerProcess, EndsWhenIdleOrWhenItsFolderGoesAndRepublishesItsFile) {
  {
    // A limit of zero, here with the plus sign the parser accepts, makes the owner leave without
    // having served a request.
    auto idle = start_owner({}, "+0");
    EXPECT_EQ(idle.wait(5s), 0);
    // The file of the owner that just left would otherwise satisfy the wait below before the new
    // owner has published.
    fs::remove(mcp_dravel::owner_endpoint_path(config_));
  }
  auto owner = start_owner();
  auto endpoint = wait_for_endpoint();
  ASSERT_TRUE(endpoint);
  // Only the file goes and the process stays. The owner must notice and write the same endpoint
  // again, with the same token and generation, so that clients holding the old copy can go on
  // using it.
  fs::remove(mcp_dravel::owner_endpoint_path(config_));
  auto back = wait_for_endpoint(3s);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, *endpoint);
  // The workspace is the watched folder, so its loss must end the owner even though its idle limit
  // is far off.
  fs::remove_all(workspace_);
  EXPECT_EQ(owner.wait(3s), 0);
}

TEST_F(OwnerProcess, HealthHookVerdictsAndDeadlines) {
  struct Case {
    const char* hook;
    const char* state;
    std::optional<std::string> detail;
  };
  // A hook that panics gives the state unknown, not unhealthy, with the panic text as the detail.
  // The owner survives it, since it still has to answer the shutdown below.
  const Case cases[] = {
      {"ready", "ready", std::nullopt},
      {"unhealthy", "unhealthy", "store quarantined"},
      {"panic", "unknown", "application health hook panicked: health exploded"},
  };
  for (const auto& c : cases) {
    auto child = start_owner({"--health", c.hook});
    auto endpoint = wait_for_endpoint(5s);
    ASSERT_TRUE(endpoint) << c.hook;
    auto report = mcp_dravel::query_owner_health(*endpoint);
    ASSERT_TRUE(report) << c.hook << ": " << report.error().message;
    EXPECT_EQ(mcp_dravel::owner_health_state_text(report->state), c.state) << c.hook;
    EXPECT_EQ(report->detail, c.detail) << c.hook;
    EXPECT_EQ(report->generation, endpoint->generation);
    mcp_dravel::request_owner_shutdown(*endpoint);
    EXPECT_EQ(child.wait(3s), 0);
    // The file outlives its owner, and the next case must not pick it up in place of its own.
    fs::remove(mcp_dravel::owner_endpoint_path(config_));
  }

  // The slow hook takes longer than the two seconds the owner waits for it, but returns soon
  // after. The three questions below fall on the timeout, on the hook still running, and on the
  // hook free again.
  auto child = start_owner({"--health", "slow"});
  auto endpoint = wait_for_endpoint();
  ASSERT_TRUE(endpoint);
  auto started = Clock::now();
  auto first = mcp_dravel::query_owner_health(*endpoint);
  ASSERT_TRUE(first);
  // The bound lies 100 ms under the two second deadline to leave room for timer differences.
  EXPECT_GE(Clock::now() - started, 1900ms);
  EXPECT_EQ(first->detail, "application health hook did not answer within 2s");
  started = Clock::now();
  auto second = mcp_dravel::query_owner_health(*endpoint);
  ASSERT_TRUE(second);
  // The first invocation is still running, so the owner answers at once and does not start a
  // second one beside it.
  EXPECT_LT(Clock::now() - started, 1s);
  EXPECT_EQ(second->detail, "a previous application health hook invocation has not returned");
  // Gives the first invocation time to return. The third question then starts a new one, shown by
  // its timing out after 2s instead of being turned away.
  std::this_thread::sleep_for(1500ms);
  auto third = mcp_dravel::query_owner_health(*endpoint);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->detail, "application health hook did not answer within 2s");
  mcp_dravel::request_owner_shutdown(*endpoint);
  EXPECT_EQ(child.wait(3s), 0);
}

TEST_F(OwnerProcess, UnhealthyOwnersAreRetiredWithinTheLedgersBound) {
  const fs::path ledger = cache_ / "mcp-owner-retirements.json";
  auto now = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                            std::chrono::system_clock::now().time_since_epoch())
                                            .count());
  // Builds the ledger text from the times alone. The process id and generation are fillers, since
  // the cases differ just in when the retirements happened.
  auto records = [](std::initializer_list<std::uint64_t> times) {
    std::string out = R"({"retirements":[)";
    bool first = true;
    for (auto t : times) {
      out += (first ? "" : ",") + std::string(R"({"at_unix":)") + std::to_string(t) + R"(,"pid":1,"generation":"g"})";
      first = false;
    }
    return out + "]}";
  };
  struct Case {
    std::optional<std::string> ledger_before;
    bool retired;
    std::uint32_t count;  // limit reached: the records counted
  };
  // Three retirements 10, 20 and 30 seconds old reach the limit. In the third row, one from 700
  // seconds ago and one 100 seconds ahead drop out, so a single record counts and the owner may be
  // retired. A missing ledger and one that cannot be parsed both count as empty.
  const Case cases[] = {
      {std::nullopt, true, 0},
      {records({now - 10, now - 20, now - 30}), false, 3},
      {records({now - 700, now + 100, now - 5}), true, 0},  // old and future records are not counted
      {std::string("not json"), true, 0},
  };
  for (const auto& c : cases) {
    // Each case waits for its own owner's file, never the last one's.
    fs::remove(mcp_dravel::owner_endpoint_path(config_));
    auto child = start_owner({"--health", "unhealthy"});
    auto endpoint = wait_for_endpoint(5s);
    ASSERT_TRUE(endpoint);
    if (c.ledger_before) {
      // The temporary stream is closed at the end of this statement, so the ledger is complete on
      // disk before the retirement reads it.
      std::ofstream(ledger) << *c.ledger_before;
    } else {
      fs::remove(ledger);
    }
    auto outcome = mcp_dravel::retire_stale_owner(config_, *endpoint);
    if (c.retired) {
      // The owner was told to stop; this configuration starts no other.
      auto* none = std::get_if<mcp_dravel::RetirementOutcome::NoReplacement>(&outcome.value);
      ASSERT_NE(none, nullptr) << outcome.value.index();
      // The old owner has been stopped by now. The failure describes the missing successor, while
      // the old owner's health report is kept beside it.
      EXPECT_EQ(none->failure, "resident MCP owner did not publish a usable endpoint");
      EXPECT_EQ(none->owner.detail, "store quarantined");
      EXPECT_EQ(child.wait(3s), 0);
      auto written = core::parse_json(*core::read_file(ledger));
      ASSERT_TRUE(written);
      const auto& list = (*written)["retirements"];
      ASSERT_FALSE(list.empty());
      EXPECT_EQ(list.back()["generation"], endpoint->generation);
      EXPECT_EQ(list.back()["pid"], endpoint->pid);
      // Records outside the window are removed when the ledger is rewritten: of the three in that
      // row just the one 5 seconds old stays, and the new one makes 2. The other retired rows
      // start from nothing and end with 1.
      EXPECT_EQ(list.size(), c.ledger_before == records({now - 700, now + 100, now - 5}) ? 2u : 1u);
    } else {
      auto* limit = std::get_if<mcp_dravel::RetirementOutcome::LimitReached>(&outcome.value);
      ASSERT_NE(limit, nullptr);
      EXPECT_EQ(limit->count, c.count);
      // At the limit nothing is changed: the ledger keeps its bytes and the unhealthy owner goes
      // on answering.
      EXPECT_EQ(*core::read_file(ledger), *c.ledger_before);
      EXPECT_TRUE(mcp_dravel::send_owner_request(*endpoint, mcp_dravel::kOwnerPingLine, 1s));
      // The verdict is remembered for 5 s: asked again, no new question.
      auto again = mcp_dravel::retire_stale_owner(config_, *endpoint);
      EXPECT_TRUE(std::holds_alternative<mcp_dravel::RetirementOutcome::LimitReached>(again.value));
      mcp_dravel::request_owner_shutdown(*endpoint);
      EXPECT_EQ(child.wait(3s), 0);
    }
  }
}

TEST_F(OwnerProcess, ConnectionsFromAnotherUserAreRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  auto child = start_owner();
  auto endpoint = wait_for_endpoint();
  ASSERT_TRUE(endpoint);
  // Test assertions made in the forked child would not reach this process, so the child sends its
  // verdict back as one byte.
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t other = ::fork();
  if (other == 0) {
    ::close(pipe_fds[0]);
    // The group is changed first, because after giving up root the process may no longer change
    // it. If either step fails the child leaves without a verdict.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    auto sent = mcp_dravel::send_owner_request(*endpoint, mcp_dravel::kOwnerPingLine, 2s);
    // Refused: the owner took the connection and closed it unanswered (before
    // or after the line reached it; closed unread, the call counts as not
    // sent, since it never ran).
    char verdict = sent ? 'a' : (sent.error().kind == mcp_dravel::OwnerRequestError::Kind::Unreachable ? 'x' : 'r');
    (void)!::write(pipe_fds[1], &verdict, 1);
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  // Stays '?' if the child wrote nothing. The writing end was closed here first, so the read then
  // ends with 0 instead of waiting forever.
  char verdict = '?';
  EXPECT_EQ(::read(pipe_fds[0], &verdict, 1), 1);
  ::close(pipe_fds[0]);
  ::waitpid(other, nullptr, 0);
  // The letter a means an answer came, x that the owner could not be reached and r that the
  // request failed in another way. Just r passes, so an owner that is not listening does not count
  // as a refusal.
  EXPECT_EQ(verdict, 'r') << "the owner answered another user";
  // The refusal must concern that one connection: the owner's own user is still served afterwards.
  EXPECT_TRUE(mcp_dravel::send_owner_request(*endpoint, mcp_dravel::kOwnerPingLine, 2s));
  mcp_dravel::request_owner_shutdown(*endpoint);
  EXPECT_EQ(child.wait(3s), 0);
}

TEST(OwnerSettings, IdleLimitAndPollStep) {
  auto config = mcp_dravel::owner_config_new("x", "/tmp", "/tmp/c");
  config.idle_timeout_env = "MCP_DRAVEL_OWNER_IDLE_TEST";
  // Whole milliseconds with an optional plus sign are accepted, zero included. A minus sign, a
  // fraction, a lone sign, an empty value or a number too large for the type gives the default of
  // 600 s instead of an error.
  const std::pair<const char*, std::chrono::milliseconds> cases[] = {
      {"0", 0ms}, {"+1500", 1500ms}, {"-1", 600s}, {"", 600s}, {"abc", 600s},
      {"1.5", 600s}, {"+", 600s}, {"123456789012345678901", 600s},
  };
  testkit::ScopedEnv env;
  for (const auto& [value, expected] : cases) {
    env.set("MCP_DRAVEL_OWNER_IDLE_TEST", value);
    EXPECT_EQ(mcp_dravel::owner_idle_timeout(config), expected) << value;
  }
  env.unset("MCP_DRAVEL_OWNER_IDLE_TEST");
  // An unset variable gives the same default as an unusable value.
  EXPECT_EQ(mcp_dravel::owner_idle_timeout(config), 600s);
  // The step grows with the limit, but not in proportion: 500 ms is checked in 10 steps of 50 ms,
  // 10 s in 20 steps of 500 ms and 600 s in 600 steps of 1 s. A short limit is thus noticed
  // promptly without waking a long-lived owner often.
  EXPECT_EQ(mcp_dravel::idle_poll_step(600s), 1s);
  EXPECT_EQ(mcp_dravel::idle_poll_step(10s), 500ms);
  EXPECT_EQ(mcp_dravel::idle_poll_step(500ms), 50ms);
}

}  // namespace
