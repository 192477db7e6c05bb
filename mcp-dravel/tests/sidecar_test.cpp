// Forwarding to a resident owner, against a tiny owner that speaks the
// owner line protocol on a loopback socket.
#include <arpa/inet.h>
#include <atomic>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "mcp_dravel/server.hpp"
#include "process.hpp"

namespace {

using namespace std::chrono_literals;
using mcp_dravel::Json;
using mcp_dravel::ToolOutcome;

// How the tiny owner treats each exchange.
// ResetUnread closes the connection once the line has come, without reading
// it: the front is reset, as by an owner that ended before it read the call.
enum class OwnerBehaviour { Answer, CloseWithoutAnswer, Garbage, RepeatedResponse, Silent, ResetUnread };

// One thread accepts and finishes one connection at a time, treating each the way the constructor
// was told. Tests point a front at endpoint() and then read exchanges() to learn how often it was
// contacted.
class TinyOwner {
 public:
  // The zeroed address leaves the port at 0, so the kernel picks a free one and getsockname reads
  // it back. Listening starts before the thread does, so a front may connect as soon as the
  // constructor returns; the connection waits in the backlog until it is accepted.
  TinyOwner(mcp_dravel::SharedServer server, OwnerBehaviour behaviour) : server_(std::move(server)), behaviour_(behaviour) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(listener_, 16), 0);
    // getsockname takes the buffer size in this variable and overwrites it with the size of the
    // address it stored.
    socklen_t len = sizeof addr;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    endpoint_.addr = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    endpoint_.token = "owner-token";
    // The test process's own pid, so any check of whether the owner process lives finds it alive.
    endpoint_.pid = static_cast<std::uint32_t>(::getpid());
    endpoint_.response_timeout_ms = 2000;
    endpoint_.generation = "gen-1";
    // Started last, because serve() reads listener_ and endpoint_, which have to be filled in by
    // then.
    thread_ = std::thread([this] { serve(); });
  }
  ~TinyOwner() { stop(); }
  // A second call returns at once because listener_ is already -1, so the destructor may follow an
  // explicit stop. The shutdown makes the blocked accept fail, which is what ends serve().
  void stop() {
    if (listener_ < 0) return;
    ::shutdown(listener_, SHUT_RDWR);
    // The join comes before the close: a descriptor closed while the thread still used it could be
    // handed out again for another socket.
    thread_.join();
    ::close(listener_);
    listener_ = -1;
  }
  // Tests copy the result when they need a changed pid, generation or timeout; the owner keeps
  // comparing tokens with its own endpoint_.
  [[nodiscard]] const mcp_dravel::OwnerEndpoint& endpoint() const { return endpoint_; }
  [[nodiscard]] int exchanges() const { return exchanges_; }

 private:
  // Runs on thread_ until accept fails. Connections are handled in sequence, so a Silent one holds
  // up later ones until its peer closes.
  void serve() {
    for (;;) {
      int conn = ::accept(listener_, nullptr, nullptr);
      if (conn < 0) return;
      // Counted on accept, before the behaviour is applied, so a ping, a refused token and a call
      // that gets no answer each add one. A front that has its answer has therefore already been
      // counted.
      ++exchanges_;
      if (behaviour_ == OwnerBehaviour::ResetUnread) {
        // Waits up to 2 seconds for the line to arrive. Closing a TCP socket that still holds
        // unread bytes sends a reset, whereas closing with nothing pending would look like an
        // ordinary end of stream.
        pollfd arrived{conn, POLLIN, 0};
        (void)::poll(&arrived, 1, 2000);
        ::close(conn);
        continue;
      }
      // Reads byte by byte up to the newline, which is dropped. CloseWithoutAnswer matches no
      // branch below, so it differs from ResetUnread in having consumed the whole line before
      // closing.
      std::string line;
      char c;
      while (::recv(conn, &c, 1, 0) == 1 && c != '\n') line += c;
      if (behaviour_ == OwnerBehaviour::Answer) {
        // The envelope holds the owner token and, under "line", the original request as a string.
        // That inner text is parsed separately by handle_request_line.
        auto request = Json::parse(line);
        // Stays null when the request produces no answer, so the front still receives an envelope.
        Json response = nullptr;
        if (request["token"] != endpoint_.token) {
          response = R"({"error":{"code":-32600,"message":"Invalid resident MCP owner token"},"id":null,"jsonrpc":"2.0"})";
        } else if (auto answer = mcp_dravel::handle_request_line(server_, request["line"].get<std::string>())) {
          response = *answer;
        }
        // The answer is a string inside the envelope, so dump() escapes any newline in it and the
        // final newline alone ends the message. MSG_NOSIGNAL turns a vanished peer into an error
        // return where SIGPIPE would end the test process.
        std::string out = Json{{"response", response}}.dump() + "\n";
        (void)!::send(conn, out.data(), out.size(), MSG_NOSIGNAL);
      } else if (behaviour_ == OwnerBehaviour::Garbage) {
        (void)!::send(conn, "nonsense\n", 9, MSG_NOSIGNAL);
      } else if (behaviour_ == OwnerBehaviour::RepeatedResponse) {
        // Both keys are well-formed JSON on their own; a parser that kept the last one would take
        // "{}" for a real answer.
        const std::string out = R"({"response":null,"response":"{}"})" "\n";
        (void)!::send(conn, out.data(), out.size(), MSG_NOSIGNAL);
      } else if (behaviour_ == OwnerBehaviour::Silent) {
        // Holds the connection, answering nothing, until the front gives up.
        while (::recv(conn, &c, 1, 0) > 0) {
        }
      }
      ::close(conn);
    }
  }

  mcp_dravel::SharedServer server_;
  OwnerBehaviour behaviour_;
  // -1 means stopped, or not yet opened.
  int listener_ = -1;
  mcp_dravel::OwnerEndpoint endpoint_;
  std::thread thread_;
  // Atomic because the serving thread increments it while the test thread reads it.
  std::atomic<int> exchanges_{0};
};

// Counts runs of the front's own "status" and "write". It is shared by the whole process and not
// reset between tests, so a test saves the value first and compares afterwards.
std::atomic<int> g_local_runs{0};

// Builds the same tool set for both sides; the "by" field in a result tells which side ran the
// tool. The handlers keep the pointer itself, so the argument must outlive the server, as the
// string literals passed here do.
mcp_dravel::McpServer tools_of(const char* who) {
  // The server name is "front" even when the tools belong to the owner. It is also the prefix of
  // the operator log lines expected further down.
  auto server = mcp_dravel::new_server("front", "1.0", "/repo");
  server = mcp_dravel::with_tool(std::move(server),
                                 mcp_dravel::read_only_tool("status", "Status.", Json::object(), [who](const auto&, const Json&) {
                                   if (std::string(who) == "front") ++g_local_runs;
                                   return ToolOutcome(Json{{"by", who}});
                                 }));
  server = mcp_dravel::with_tool(std::move(server),
                                 mcp_dravel::read_only_tool("other", "Other.", Json::object(), [who](const auto&, const Json&) {
                                   return ToolOutcome(Json{{"by", who}});
                                 }));
  // Returns a bare JSON string, which yields a text result without structuredContent.
  server = mcp_dravel::with_tool(std::move(server),
                                 mcp_dravel::read_only_tool("text", "Text.", Json::object(), [](const auto&, const Json&) {
                                   return ToolOutcome(Json("plain"));
                                 }));
  // The one mutating tool here. Forwarding treats it differently from the others: without an owner
  // it is refused, while the read-only tools run locally.
  server = mcp_dravel::with_tool(std::move(server),
                                 mcp_dravel::mutating_tool("write", "Write.", Json::object(), [who](const auto&, const Json&) {
                                   if (std::string(who) == "front") ++g_local_runs;
                                   return ToolOutcome(Json{{"by", who}});
                                 }));
  return server;
}

// Gives each test an empty owner cache directory and a fresh server for the owner's side. What a
// front can discover there is what the test itself publishes.
class Forwarding : public ::testing::Test {
 protected:
  void SetUp() override {
    // Pid and test name together keep test processes that run side by side apart. The removal
    // below clears anything left by an earlier process that had the same pid.
    cache_ = std::filesystem::temp_directory_path() /
             ("mcp-owner-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(cache_);
    std::filesystem::create_directories(cache_);
    owner_server_ = mcp_dravel::into_shared_server(tools_of("owner"));
  }
  void TearDown() override { std::filesystem::remove_all(cache_); }

  // The two fallback settings differ: nullopt leaves the library's default in place, while an
  // engaged but empty list is passed on and means that no tool carries the owner block.
  mcp_dravel::SharedServer front(std::optional<std::vector<std::string>> fallback = std::nullopt,
                                 mcp_dravel::OwnerUnavailableNotice notice = mcp_dravel::default_owner_unavailable_notice()) {
    auto server = tools_of("front");
    mcp_dravel::OwnerConfig config;
    config.cache_dir = cache_;
    config.root = cache_;
    server = mcp_dravel::with_owner(std::move(server), config);
    server = mcp_dravel::with_owner_unavailable_notice(std::move(server), std::move(notice));
    if (fallback) server = mcp_dravel::with_local_fallback_tools(std::move(server), *fallback);
    return mcp_dravel::into_shared_server(std::move(server));
  }

  // The endpoint of a process that has ended: nothing listens, pid is gone.
  static mcp_dravel::OwnerEndpoint dead_endpoint() {
    // The child leaves through _exit, so it runs none of the parent's exit handlers and flushes no
    // copied buffers. waitpid then reaps it; an unreaped child would remain as a zombie and its
    // pid would still seem to exist.
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    // Binding without listening reserves a free port just long enough to learn its number. After
    // the close, a connection to it is refused at once, so tests need not sit through a timeout.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(probe);  // the port is now closed
    mcp_dravel::OwnerEndpoint e;
    e.addr = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
    e.token = "t";
    e.pid = static_cast<std::uint32_t>(pid);
    e.response_timeout_ms = 500;
    return e;
  }

  // Names the same directory as front() does, so an endpoint written through this config is the
  // one a front finds. Unlike front(), it leaves root unset.
  [[nodiscard]] mcp_dravel::OwnerConfig cache_config() const {
    mcp_dravel::OwnerConfig config;
    config.cache_dir = cache_;
    return config;
  }

  std::filesystem::path cache_;
  mcp_dravel::SharedServer owner_server_;
};

// The ids 5 and 6 come back in the expected answers, which shows that a reply belongs to its
// request even when it was refused or forwarded.
const char* kWrite = R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"write"}})";
const char* kStatus = R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"name":"status"}})";

TEST_F(Forwarding, ToolCallsGoToTheOwnerAndEverythingElseStaysLocal) {
  TinyOwner owner(owner_server_, OwnerBehaviour::Answer);
  auto server = front();
  auto answer = mcp_dravel::route_request_line(server, kWrite, owner.endpoint());
  // Compared as exact text: keys are in alphabetical order, and the "text" entry is the indented
  // form of the same object that structuredContent holds.
  EXPECT_EQ(*answer, R"({"id":5,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"by\": \"owner\"\n}","type":"text"}],"isError":false,"structuredContent":{"by":"owner"}}})");
  // Taken after the forwarded call, so the comparison at the end shows that the next three
  // requests made no connection at all.
  int before = owner.exchanges();
  EXPECT_TRUE(mcp_dravel::route_request_line(server, R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", owner.endpoint()));
  EXPECT_TRUE(mcp_dravel::route_request_line(server, R"({"jsonrpc":"2.0","id":1,"method":"ping"})", owner.endpoint()));
  // A tools/call without an id is a notification: it gets no answer and is not forwarded, even
  // though it names a mutating tool.
  EXPECT_FALSE(mcp_dravel::route_request_line(server, R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"write"}})", owner.endpoint()));
  EXPECT_EQ(owner.exchanges(), before);
}

// The cache directory is empty, so after the dead endpoint fails there is no other owner to turn
// to. The call was never delivered, hence retry_safe is true, and the run counter shows that the
// write did not run locally either.
TEST_F(Forwarding, MutatingCallWithADeadOwnerFailsClosed) {
  int runs = g_local_runs;
  auto server = front();
  auto answer = mcp_dravel::route_request_line(server, kWrite, dead_endpoint());
  EXPECT_EQ(*answer, "{\"error\":{\"code\":-32010,\"data\":{\"kind\":\"owner_unhealthy\",\"retry_safe\":true},\"message\":\"resident owner unavailable \xE2\x80\x94 mutation refused; no changes were made. The resident owner is down and could not be re-elected (resident MCP owner did not publish a usable endpoint). Restart the app owner process and retry.\"},\"id\":5,\"jsonrpc\":\"2.0\"}");
  EXPECT_EQ(g_local_runs, runs);
}

TEST_F(Forwarding, MutatingCallWithASilentOwnerUsesTheApplicationsNotice) {
  // Connecting fails just as for a dead owner, but the live pid changes the verdict from "down" to
  // "running but did not respond in time".
  auto endpoint = dead_endpoint();
  endpoint.pid = static_cast<std::uint32_t>(::getpid());  // alive, but nothing answers
  // The first two texts and the code -32011 appear in the expected error. The restart advice does
  // not, because a running owner gets "Retry in a moment" in its place.
  auto server = front(std::nullopt, {"store service unavailable \xE2\x80\x94 write refused; no changes were made.",
                                     "resident store owner", "Restart Kavel (or run `kavel --path . mcp-owner`)", -32011});
  EXPECT_EQ(*mcp_dravel::route_request_line(server, kWrite, endpoint),
            "{\"error\":{\"code\":-32011,\"data\":{\"kind\":\"owner_unhealthy\",\"retry_safe\":true},\"message\":\"store service unavailable \xE2\x80\x94 write refused; no changes were made. The resident store owner is running but did not respond in time. Retry in a moment.\"},\"id\":5,\"jsonrpc\":\"2.0\"}");
}

TEST_F(Forwarding, LostAnswerOfAMutatingCallIsOutcomeUnknown) {
  // Each reason carries the position where parsing stopped. With no bytes it is column 0. In
  // "nonsense" the n could begin null, so the o at column 2 is the error. In the repeated
  // response, the second key spans columns 18 to 27, and its closing quote gives 27.
  const std::pair<OwnerBehaviour, const char*> cases[] = {
      {OwnerBehaviour::CloseWithoutAnswer, "malformed MCP owner response: EOF while parsing a value at line 1 column 0"},
      {OwnerBehaviour::Garbage, "malformed MCP owner response: expected value at line 1 column 2"},
      {OwnerBehaviour::RepeatedResponse, "malformed MCP owner response: duplicate field `response` at line 1 column 27"},
  };
  for (const auto& [behaviour, reason] : cases) {
    TinyOwner owner(owner_server_, behaviour);
    // Only the forward is counted: the health question is answered healthy.
    auto lifecycle = std::make_shared<mcp_dravel::OwnerLifecycle>();
    // A default-constructed outcome lets the call go ahead to the given owner without a ping,
    // which would otherwise add to exchanges().
    lifecycle->retire_stale = [](const auto&, const auto&) { return mcp_dravel::RetirementOutcome{}; };
    auto raw = tools_of("front");
    auto config = cache_config();
    config.lifecycle = lifecycle;
    auto server = mcp_dravel::into_shared_server(mcp_dravel::with_owner(std::move(raw), config));
    auto answer = mcp_dravel::route_request_line(server, kWrite, owner.endpoint());
    // The owner had read the request, so the write may have run. The error therefore says
    // outcome_unknown with retry_safe false, where an undelivered call gets owner_unhealthy with
    // true.
    EXPECT_EQ(*answer, std::string("{\"error\":{\"code\":-32010,\"data\":{\"kind\":\"outcome_unknown\",\"retry_safe\":false},\"message\":\"write may have committed; verify before retrying. The resident owner accepted the request but the response was not received (") + reason + "). Confirm with a read before any retry; reuse mutation_id when retrying creates. Restart the app owner process.\"},\"id\":5,\"jsonrpc\":\"2.0\"}");
    EXPECT_EQ(owner.exchanges(), 1);  // never re-sent
  }
}

// A call the owner closed unread never ran: it goes to the owner published
// after, once, and is never reported as a write that may have committed.
TEST_F(Forwarding, MutatingCallTheOwnerClosedUnreadIsSentToThePublishedOwner) {
  // Both owners live in this process and share pid and token. The address and the changed
  // generation are what set the published endpoint apart from the one that resets.
  TinyOwner unread(owner_server_, OwnerBehaviour::ResetUnread);
  TinyOwner fresh(owner_server_, OwnerBehaviour::Answer);
  auto published = fresh.endpoint();
  published.generation = "gen-2";
  ASSERT_TRUE(mcp_dravel::write_owner_endpoint(cache_config(), published));
  // Only the forward is counted: the health question is answered healthy.
  auto lifecycle = std::make_shared<mcp_dravel::OwnerLifecycle>();
  lifecycle->retire_stale = [](const auto&, const auto&) { return mcp_dravel::RetirementOutcome{}; };
  auto config = cache_config();
  config.lifecycle = lifecycle;
  auto server = mcp_dravel::into_shared_server(mcp_dravel::with_owner(tools_of("front"), config));
  const int runs = g_local_runs;
  // The call starts at the resetting owner although another is already published; the cache is
  // consulted after the reset.
  auto answer = mcp_dravel::route_request_line(server, kWrite, unread.endpoint());
  EXPECT_EQ(*answer, R"({"id":5,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"by\": \"owner\"\n}","type":"text"}],"isError":false,"structuredContent":{"by":"owner"}}})");
  // Together with the two exchanges below, this shows that the call moved on once and did not go
  // back to the first owner.
  EXPECT_EQ(unread.exchanges(), 1);
  EXPECT_EQ(fresh.exchanges(), 2);  // the ping, then the call
  EXPECT_EQ(g_local_runs, runs);
}

TEST_F(Forwarding, MutatingCallIsResentOnceToANewlyPublishedOwner) {
  TinyOwner fresh(owner_server_, OwnerBehaviour::Answer);
  auto published = fresh.endpoint();
  // The parent's pid is used because it is alive and differs from the dead owner's, so the
  // published endpoint reads as another, usable process.
  published.pid = static_cast<std::uint32_t>(::getppid());  // any live pid other than the dead one
  ASSERT_TRUE(mcp_dravel::write_owner_endpoint(cache_config(), published));
  auto answer = mcp_dravel::route_request_line(front(), kWrite, dead_endpoint());
  EXPECT_EQ(Json::parse(*answer)["result"]["structuredContent"], (Json{{"by", "owner"}}));
}

// A read changes nothing, so it may run on the front when the owner is unreachable. The mcp_owner
// block then tells the caller that the result did not come from the owner.
TEST_F(Forwarding, ReadOnlyCallsFallBackLocallyWithTheOwnerBlock) {
  auto block_of = [](const std::string& answer) { return Json::parse(answer)["result"]["structuredContent"]; };
  const std::string reason_prefix = "failed to connect to resident MCP owner: ";
  {
    auto answer = *mcp_dravel::route_request_line(front(), kStatus, dead_endpoint());
    auto structured = block_of(answer);
    EXPECT_EQ(structured["by"], "front");
    EXPECT_EQ(structured["mcp_owner"]["source"], "mcp_dravel_sidecar");
    EXPECT_EQ(structured["mcp_owner"]["state"], "unreachable");
    EXPECT_EQ(structured["mcp_owner"]["system_action"], "next_mutation_recovers_if_owner_is_dead");
    EXPECT_EQ(structured["mcp_owner"]["write_behavior"], "fail_closed_or_reattach");
    // Only the prefix is compared, since the rest of the message comes from the failed connection.
    EXPECT_TRUE(structured["mcp_owner"]["error"].get<std::string>().starts_with(reason_prefix));
    // The text content has to be rendered again after the block is added; otherwise it would lack
    // what structuredContent contains.
    EXPECT_EQ(Json::parse(answer)["result"]["content"][0]["text"], mcp_dravel::pretty_json(structured));
  }
  {  // named fallback list: only the named tool carries the block
    auto server = front(std::vector<std::string>{"status"});
    EXPECT_TRUE(block_of(*mcp_dravel::route_request_line(server, kStatus, dead_endpoint())).contains("mcp_owner"));
    auto other = *mcp_dravel::route_request_line(
        server, R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"other"}})", dead_endpoint());
    // "other" still runs locally; being absent from the list costs it the block, not the fallback.
    // The exact comparison shows that nothing else was added.
    EXPECT_EQ(other, R"({"id":7,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"by\": \"front\"\n}","type":"text"}],"isError":false,"structuredContent":{"by":"front"}}})");
  }
  {  // empty list: never
    auto answer = *mcp_dravel::route_request_line(front(std::vector<std::string>{}), kStatus, dead_endpoint());
    EXPECT_FALSE(block_of(answer).contains("mcp_owner"));
  }
  {  // a text result has no structured content to carry the block
    auto answer = *mcp_dravel::route_request_line(
        front(), R"({"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"text"}})", dead_endpoint());
    EXPECT_EQ(answer, R"({"id":8,"jsonrpc":"2.0","result":{"content":[{"text":"plain","type":"text"}],"isError":false}})");
  }
}

// The health hook decides before any forward is tried. One front goes through three of its results
// in turn, chosen by the outcome variable.
TEST_F(Forwarding, HealthCheckOutcomesRefuseEveryCallOrGoToTheReplacement) {
  TinyOwner replacement(owner_server_, OwnerBehaviour::Answer);
  auto lifecycle = std::make_shared<mcp_dravel::OwnerLifecycle>();
  int outcome = 0;
  // Captures by reference, so changing outcome between calls changes what the next call sees. The
  // captured locals are declared before the server and so outlive it.
  lifecycle->retire_stale = [&](const mcp_dravel::OwnerConfig&, const mcp_dravel::OwnerEndpoint&) {
    // Pid 42, generation g1 and the detail text reappear in the log lines expected at the end.
    mcp_dravel::OwnerHealthReport owner{mcp_dravel::OwnerHealthState::Unhealthy, "store quarantined", 42, "", "g1"};
    // 3 replacements in 600 seconds become "3 time(s) in the last 10 minute(s)" in the caller's
    // error, while the log keeps the figure as 600s.
    if (outcome == 0)
      return mcp_dravel::RetirementOutcome{mcp_dravel::RetirementOutcome::LimitReached{owner, 3, 600}};
    if (outcome == 1)
      return mcp_dravel::RetirementOutcome{mcp_dravel::RetirementOutcome::NoReplacement{owner, "spawn failed"}};
    return mcp_dravel::RetirementOutcome{mcp_dravel::RetirementOutcome::Replaced{replacement.endpoint(), owner}};
  };
  auto raw = tools_of("front");
  mcp_dravel::OwnerConfig config;
  config.cache_dir = cache_;
  config.lifecycle = lifecycle;
  raw = mcp_dravel::with_owner(std::move(raw), config);
  // What the library has for the operator comes to the program's log, and
  // only there.
  std::vector<std::string> logged;
  // Set before into_shared_server takes the server over. Standard error is captured as well, to
  // show that the library writes nothing there once a log is given.
  raw.operator_log = std::make_shared<const mcp_dravel::OperatorLog>(
      [&logged](std::string_view line) { logged.emplace_back(line); });
  auto server = mcp_dravel::into_shared_server(std::move(raw));
  ::testing::internal::CaptureStderr();
  // A read is told that it was refused, not that a change was.
  EXPECT_EQ(*mcp_dravel::route_request_line(server, kStatus, dead_endpoint()),
            "{\"error\":{\"code\":-32010,\"data\":{\"kind\":\"owner_unhealthy\",\"retry_safe\":false},\"message\":\"call refused \xE2\x80\x94 the resident owner cannot serve it. The resident owner reports its own state unusable. It reports: store quarantined. It has been replaced automatically 3 time(s) in the last 10 minute(s) and came back unhealthy, so no further automatic replacement will be attempted. Restart the app owner process, and check the application's own health before retrying.\"},\"id\":6,\"jsonrpc\":\"2.0\"}");
  // No replacement could be started, so the write was not sent and the error says retry_safe true,
  // unlike the limit case above.
  outcome = 1;
  EXPECT_EQ(*mcp_dravel::route_request_line(server, kWrite, dead_endpoint()),
            "{\"error\":{\"code\":-32010,\"data\":{\"kind\":\"owner_unhealthy\",\"retry_safe\":true},\"message\":\"resident owner unavailable \xE2\x80\x94 mutation refused; no changes were made. The resident owner is down and could not be re-elected (spawn failed). Restart the app owner process and retry.\"},\"id\":5,\"jsonrpc\":\"2.0\"}");
  outcome = 2;
  EXPECT_EQ(Json::parse(*mcp_dravel::route_request_line(server, kWrite, dead_endpoint()))["result"]["structuredContent"],
            (Json{{"by", "owner"}}));
  // One exchange for the call itself: a replacement named by the hook is used without a ping
  // first.
  EXPECT_EQ(replacement.exchanges(), 1);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  // One line for each outcome, in the order the calls were made.
  EXPECT_EQ(logged, (std::vector<std::string>{
                        "front mcp: resident owner unhealthy (pid 42 generation g1 build <none>: store quarantined); 3 "
                        "automatic retirements in the last 600s \xE2\x80\x94 not retrying",
                        "front mcp: resident owner unhealthy (pid 42 generation g1 build <none>: store quarantined); no "
                        "replacement could be elected: spawn failed",
                        "front mcp: retired unhealthy resident owner (pid 42 generation g1 build <none>: store "
                        "quarantined); replacement generation gen-1",
                    }));
}

TEST_F(Forwarding, GuardedEntryAnswersAPanicInRouting) {
  auto lifecycle = std::make_shared<mcp_dravel::OwnerLifecycle>();
  // The return type is spelled out because a body that only throws would be deduced as returning
  // void, which does not fit the hook.
  lifecycle->retire_stale = [](const mcp_dravel::OwnerConfig&, const mcp_dravel::OwnerEndpoint&) -> mcp_dravel::RetirementOutcome {
    throw std::runtime_error("health check exploded");
  };
  auto raw = tools_of("front");
  mcp_dravel::OwnerConfig config;
  config.lifecycle = lifecycle;
  auto server = mcp_dravel::into_shared_server(mcp_dravel::with_owner(std::move(raw), config));
  // The exception becomes an internal error that still carries the request's id 5, so the caller
  // can match it and the process keeps running.
  EXPECT_EQ(*mcp_dravel::handle_line_guarded(server, kWrite, dead_endpoint()),
            R"({"error":{"code":-32603,"data":{"kind":"internal"},"message":"Internal error: request handling panicked: health check exploded"},"id":5,"jsonrpc":"2.0"})");
}

TEST_F(Forwarding, EndpointFileRoundTripAndRepublishing) {
  mcp_dravel::OwnerConfig config;
  // This subdirectory does not exist yet, so the first publication has to create it.
  config.cache_dir = cache_ / "cache";
  config.root = cache_;
  mcp_dravel::OwnerEndpoint own{"127.0.0.1:4000", "tok", 77, "0+", 1000, "abc", std::nullopt, {}, std::nullopt, std::nullopt};
  // The encoded keys follow the order of the fields, not the alphabet, and the unset optional
  // fields are left out.
  EXPECT_EQ(mcp_dravel::encode_owner_endpoint(own),
            R"({"addr":"127.0.0.1:4000","token":"tok","pid":77,"fingerprint":"0+","response_timeout_ms":1000,"generation":"abc"})");
  EXPECT_FALSE(mcp_dravel::read_owner_endpoint(config));
  // Publishing is tried from both starting points: with no file present, and below with a file
  // that names another pid, which is replaced.
  EXPECT_TRUE(mcp_dravel::republish_endpoint_once(config, own));
  EXPECT_EQ(mcp_dravel::read_owner_endpoint(config), own);
  auto other = own;
  other.pid = 78;
  ASSERT_TRUE(mcp_dravel::write_owner_endpoint(config, other));
  EXPECT_TRUE(mcp_dravel::republish_endpoint_once(config, own));
  EXPECT_EQ(mcp_dravel::read_owner_endpoint(config), own);
  // Address, token and pid are enough; the timeout then defaults to 300000 ms, five minutes. A
  // missing or negative pid makes the whole endpoint unreadable.
  auto defaults = mcp_dravel::parse_owner_endpoint(R"({"addr":"127.0.0.1:1","token":"t","pid":1})");
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->response_timeout_ms, 300000u);
  EXPECT_FALSE(mcp_dravel::parse_owner_endpoint(R"({"addr":"127.0.0.1:1","token":"t"})"));
  EXPECT_FALSE(mcp_dravel::parse_owner_endpoint(R"({"addr":"127.0.0.1:1","token":"t","pid":-1})"));
  // A repeated key could be read as a different token or address than the
  // one meant; it, and any address but a loopback socket address, reads as
  // no endpoint at all.
  for (const char* text : {
           R"({"addr":"127.0.0.1:1","token":"t","token":"u","pid":1})",
           R"({"addr":"127.0.0.1:1","addr":"127.0.0.1:2","token":"t","pid":1})",
           R"({"addr":"127.0.0.1:1","token":"t","pid":1,"pid":2})",
           R"({"addr":"127.0.0.1:1","token":"t","pid":1,"generation":"a","generation":"b"})",
           R"(["127.0.0.1:1","t",1])",
       })
    EXPECT_FALSE(mcp_dravel::parse_owner_endpoint(text)) << text;
  auto with_addr = [](const std::string& addr) {
    return mcp_dravel::parse_owner_endpoint(R"({"addr":")" + addr + R"(","token":"t","pid":1})");
  };
  // The whole 127.x.x.x range counts as loopback, as does [::1], and 65535 is the highest port.
  for (const char* addr : {"127.0.0.1:4000", "127.9.8.7:1", "[::1]:65535"}) EXPECT_TRUE(with_addr(addr)) << addr;
  // Covers host names, missing, zero, too large or non-numeric ports, stray signs and spaces,
  // non-loopback and wildcard addresses, unbracketed or scoped IPv6, and an incomplete or empty
  // host.
  for (const char* addr : {"localhost:4000", "127.0.0.1", "127.0.0.1:", "127.0.0.1:0", "127.0.0.1:65536",
                           "127.0.0.1:40x0", "127.0.0.1:+40", "127.0.0.1:4000 ", "10.0.0.1:4000", "0.0.0.0:4000",
                           "[::]:4000", "[::2]:4000", "::1:4000", "[::1%lo]:4000", "127.0.0:4000", ":4000"})
    EXPECT_FALSE(with_addr(addr)) << addr;
  // With the root directory gone, publishing is refused even though the cache directory still
  // exists.
  config.root = cache_ / "gone";
  EXPECT_FALSE(mcp_dravel::republish_endpoint_once(config, own));
}

TEST_F(Forwarding, APingWaitsTheShortControlBoundNotTheCallTimeout) {
  // An owner that accepts and never answers, whose endpoint allows the
  // default five minutes for a call: the ping gives up after its own 2 s.
  TinyOwner owner(owner_server_, OwnerBehaviour::Silent);
  auto endpoint = owner.endpoint();
  endpoint.response_timeout_ms = mcp_dravel::kDefaultResponseTimeoutMs;
  ASSERT_TRUE(mcp_dravel::write_owner_endpoint(cache_config(), endpoint));
  const auto began = std::chrono::steady_clock::now();
  auto pinged = mcp_dravel::ping_owner(cache_config(), endpoint);
  const auto waited = std::chrono::steady_clock::now() - began;
  EXPECT_TRUE(std::holds_alternative<mcp_dravel::PingOutcome::Unresponsive>(pinged.value));
  EXPECT_GE(owner.exchanges(), 1);
  // The lower bound allows 100 ms of timing slack. The upper bound of 60 s leaves room for a slow
  // machine yet stays far below the five minutes the endpoint permits.
  EXPECT_GE(waited, mcp_dravel::kOwnerControlTimeout - 100ms);
  EXPECT_LT(waited, std::chrono::seconds(60));
}

// Covers discovery across processes: the child learns address and token solely from the endpoint
// file in the cache directory it is given.
TEST_F(Forwarding, StdioFrontForwardsToThePublishedOwner) {
  TinyOwner owner(owner_server_, OwnerBehaviour::Answer);
  ASSERT_TRUE(mcp_dravel::write_owner_endpoint(cache_config(), owner.endpoint()));
  auto child = mcp_test::Child::spawn({MCP_DRAVEL_TEST_SERVER, "stdio", "--owner-cache", cache_.string()});
  child.write(std::string(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"status"}})") + "\n");
  auto answer = child.read_line(5s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(Json::parse(*answer)["result"]["structuredContent"], (Json{{"by", "owner"}}));
  child.close_stdin();
  EXPECT_EQ(child.wait(5s), 0);
}

}  // namespace
