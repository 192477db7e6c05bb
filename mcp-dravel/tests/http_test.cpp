/*
 * Tests the loopback HTTP hub, mostly through raw sockets so that replies can be compared byte for
 * byte. A Hub runs the accept loop on its own thread and serves the two tools of make_server. A
 * Gate keeps one tool call blocked, which makes the locking of the serving modes visible from
 * outside. The remaining tests call the dispatch, query, address and token functions directly,
 * without a connection.
 */
#include "mcp_dravel/http.hpp"

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <stdexcept>
#include <thread>

namespace {

using mcp_dravel::Json;

// As long as a generated token. The 63-character prefix and the 64 b's in the table below are
// wrong tokens made to resemble it.
const std::string kToken(64, 'a');

// A tool that blocks until released, to hold the application lock.
struct Gate {
  // Guards `open`. `entered` is atomic instead, because the tests poll it without taking the lock.
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> entered{0};
  // Counts before blocking, so once entered is 1 a test knows that the call is inside the tool.
  // The gate stays open after release, and later callers pass straight through.
  void wait() {
    ++entered;
    std::unique_lock lock(mutex);
    // The condition covers wake-ups without a release as well as a release that came before the
    // wait.
    cv.wait(lock, [&] { return open; });
  }
  void release() {
    {
      // Setting the flag under the mutex stops a waiter from seeing it false and then missing the
      // notification.
      std::lock_guard lock(mutex);
      open = true;
    }
    cv.notify_all();
  }
};

// Either pointer may be null: `hold` then returns at once or goes uncounted. The tool keeps the
// raw pointers, so the gate and the counter must outlive the server. The tests declare them before
// the Hub for that reason.
mcp_dravel::SharedServer make_server(Gate* gate, std::atomic<int>* runs) {
  auto server = mcp_dravel::new_server("hub", "9.9", "/launch");
  server = mcp_dravel::with_tool(std::move(server),
                                 mcp_dravel::read_only_tool("echo", "Echo.", Json::object(), [](const auto&, const Json& a) {
                                   // Returns its arguments, which makes a root added from the
                                   // query visible in the reply.
                                   return mcp_dravel::ToolOutcome(a);
                                 }));
  server = mcp_dravel::with_tool(std::move(server), mcp_dravel::mutating_tool("hold", "Hold.", Json::object(),
                                                                              [gate, runs](const auto&, const Json&) {
                                                                                // Counted on entry, before the gate, so a call that
                                                                                // is still blocked already shows in `runs` and a
                                                                                // refused one does not.
                                                                                if (runs) ++*runs;
                                                                                if (gate) gate->wait();
                                                                                return mcp_dravel::ToolOutcome("held");
                                                                              }));
  return mcp_dravel::into_shared_server(std::move(server));
}

// A running hub for one test. The constructor binds and starts serving, exchange() makes one
// connection per call, and the destructor stops the loop and waits for its thread.
class Hub {
 public:
  Hub(mcp_dravel::SharedServer server, mcp_dravel::HttpServeMode mode) {
    // Port 0 lets the system choose a free port, which is then read back for the clients.
    auto fd = mcp_dravel::bind_loopback_listener(mcp_dravel::kKavelHub, "127.0.0.1", 0);
    EXPECT_TRUE(fd) << fd.error().message;
    listener_ = *fd;
    port_ = *mcp_dravel::listener_port(listener_);
    thread_ = std::thread(mcp_dravel::run_accept_loop, listener_, kToken, mode, std::move(server));
  }
  // The order matters. Shutting the listener down makes the blocked accept return so that the loop
  // can end, join waits for that, and only then is the descriptor closed. Closing it earlier could
  // let its number be reused while the loop still holds it.
  ~Hub() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  [[nodiscard]] std::uint16_t port() const { return port_; }

  // Sends raw bytes and reads until the server closes.
  [[nodiscard]] std::string exchange(std::string_view raw, bool half_close = true) const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port_);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    std::size_t off = 0;
    // send may take part of the data, so the offset moves on by what was taken.
    while (off < raw.size()) {
      // The hub may answer and close before it has read everything, as with headers that are too
      // large. MSG_NOSIGNAL turns the resulting SIGPIPE into an error return, and the reply is
      // still read below.
      ssize_t n = ::send(fd, raw.data() + off, raw.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<std::size_t>(n);
    }
    // Ends the sending side alone. The hub then sees the end of the input, which the short body
    // case needs: otherwise it would wait for the seven bytes still owed.
    if (half_close) ::shutdown(fd, SHUT_WR);
    std::string out;
    char buf[4096];
    // The replies announce "Connection: close", so the end of the stream marks the end of the
    // reply.
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
  }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// An empty auth leaves the header out altogether, which is not the same as sending an empty one.
// The default argument is a temporary string, but it lives until the end of the calling
// expression, so the view stays valid.
std::string post(std::string_view target, std::string_view body, std::string_view auth = "Bearer " + kToken,
                 std::string_view method = "POST") {
  std::string out = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n";
  if (!auth.empty()) out += "Authorization: " + std::string(auth) + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + std::string(body);
  return out;
}

// A chunk size as a chunked body writes it.
std::string hex(std::size_t n) {
  // Hexadecimal without a prefix. The ping body in the table below has 40 bytes, so its first
  // piece of 35 is announced as 23 and the second as 5.
  char text[32];
  std::snprintf(text, sizeof text, "%zx", n);
  return text;
}

// Fixes the order of the headers as well as their values. Even the empty 202 reply carries a
// content type and a length of 0.
std::string reply(int status, const char* reason, std::string_view body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(body);
}

TEST(Http, StatusesAndBodiesByteForByte) {
  Hub hub(make_server(nullptr, nullptr), mcp_dravel::HttpServeMode::Concurrent);
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const std::string pong = R"({"id":1,"jsonrpc":"2.0","result":{}})";
  // Has no blank line at the end: each case adds its own length or encoding header and then closes
  // the header block.
  const std::string head = "POST /mcp HTTP/1.1\r\nAuthorization: Bearer " + kToken + "\r\n";
  struct Case {
    const char* label;
    std::string request;
    std::string expected;
  };
  // The cases also pin the order of the checks. A wrong path without a token gives 404, so the
  // path comes before the token; a body that is not JSON and has no token gives 401, so the token
  // comes before the body. A declared length of 8388609, one over the limit, is refused although
  // no body follows. Chunk size 800000 is exactly the limit of 8388608 bytes, so the extra chunk
  // of 1 is what tips it over.
  const Case cases[] = {
      {"ping", post("/mcp", ping), reply(200, "OK", pong)},
      {"lower-case scheme, extra blanks", post("/mcp", ping, "bearer    " + kToken + "   "), reply(200, "OK", pong)},
      {"upper-case scheme", post("/mcp", ping, "BEARER " + kToken), reply(401, "Unauthorized", R"({"error":"unauthorized"})")},
      {"wrong token", post("/mcp", ping, "Bearer " + std::string(64, 'b')), reply(401, "Unauthorized", R"({"error":"unauthorized"})")},
      {"token prefix", post("/mcp", ping, "Bearer " + kToken.substr(0, 63)), reply(401, "Unauthorized", R"({"error":"unauthorized"})")},
      {"no token, body not JSON", post("/mcp", "nope", ""), reply(401, "Unauthorized", R"({"error":"unauthorized"})")},
      {"GET", post("/mcp", "", "Bearer " + kToken, "GET"), reply(405, "Method Not Allowed", R"({"error":"method not allowed"})")},
      {"trailing slash", post("/mcp/", ping, ""), reply(404, "Not Found", R"({"error":"not found"})")},
      {"case of path", post("/MCP", ping), reply(404, "Not Found", R"({"error":"not found"})")},
      {"empty body", post("/mcp", ""), reply(200, "OK", mcp_dravel::parse_error_body())},
      {"body nested too deep", post("/mcp", std::string(129, '[') + std::string(129, ']')), reply(200, "OK", mcp_dravel::parse_error_body())},
      {"trailing junk", post("/mcp", ping + " x"), reply(200, "OK", mcp_dravel::parse_error_body())},
      {"surrounding blanks", post("/mcp", "\r\n " + ping + " \n"), reply(200, "OK", pong)},
      {"notification", post("/mcp", R"({"jsonrpc":"2.0","method":"notifications/initialized"})"), reply(202, "Accepted", "")},
      {"plus content length", head + "Content-Length: +" + std::to_string(ping.size()) + "\r\n\r\n" + ping, reply(200, "OK", pong)},
      {"negative content length", head + "Content-Length: -5\r\n\r\n", reply(400, "Bad Request", R"({"error":"invalid Content-Length: -5"})")},
      {"junk content length", head + "Content-Length: 5x\r\n\r\n", reply(400, "Bad Request", R"({"error":"invalid Content-Length: 5x"})")},
      {"empty content length", head + "Content-Length:\r\n\r\n", reply(400, "Bad Request", R"({"error":"invalid Content-Length: "})")},
      {"body too large", head + "Content-Length: 8388609\r\n\r\n", reply(413, "Payload Too Large", R"({"error":"body too large: 8388609 bytes"})")},
      {"chunked body", head + "Transfer-Encoding: chunked\r\n\r\n" + hex(ping.size() - 5) + ";x=1\r\n" + ping.substr(0, ping.size() - 5) + "\r\n5\r\n" + ping.substr(ping.size() - 5) + "\r\n0\r\nX-Trailer: t\r\n\r\n", reply(200, "OK", pong)},
      {"chunked body too large", head + "Transfer-Encoding: chunked\r\n\r\n800001\r\n", reply(413, "Payload Too Large", R"({"error":"body too large: more than 8388608 bytes"})")},
      {"chunked body in pieces too large", head + "Transfer-Encoding: chunked\r\n\r\n800000\r\n" + std::string(0x800000, ' ') + "\r\n1\r\n", reply(413, "Payload Too Large", R"({"error":"body too large: more than 8388608 bytes"})")},
      {"bad chunk size", head + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", reply(400, "Bad Request", R"({"error":"invalid chunk size: zz"})")},
      {"chunk without its line end", head + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}x\r\n0\r\n\r\n", reply(400, "Bad Request", R"({"error":"read body: a chunk does not end with a line end"})")},
      {"other transfer encoding", head + "Transfer-Encoding: gzip\r\n\r\n", reply(400, "Bad Request", R"({"error":"unsupported Transfer-Encoding: gzip"})")},
      {"short body", head + "Content-Length: 10\r\n\r\nabc", reply(400, "Bad Request", R"({"error":"read body: failed to fill whole buffer"})")},
      {"body not UTF-8", head + "Content-Length: 3\r\n\r\n\"\xff\"", reply(400, "Bad Request", R"({"error":"body is not valid UTF-8"})")},
      {"headers too large", head + "X-Pad: " + std::string(70000, 'p') + "\r\n\r\n", reply(400, "Bad Request", R"({"error":"headers too large: more than 65536 bytes"})")},
      {"later authorization replaces", "POST /mcp HTTP/1.1\r\nAuthorization: Bearer " + kToken + "\r\nAuthorization: Basic x\r\nContent-Length: " + std::to_string(ping.size()) + "\r\n\r\n" + ping, reply(401, "Unauthorized", R"({"error":"unauthorized"})")},
      {"tool error travels in 200", post("/mcp", R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"nope"}})"), reply(200, "OK", R"({"error":{"code":-32602,"data":{"kind":"invalid_input","tool":"nope"},"message":"Unknown tool: nope"},"id":2,"jsonrpc":"2.0"})")},
      {"root injected", post("/mcp?root=C%3A%5Cwork%5Crepo", R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo"}})"), reply(200, "OK", R"({"id":3,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"root\": \"C:\\\\work\\\\repo\"\n}","type":"text"}],"isError":false,"structuredContent":{"root":"C:\\work\\repo"}}})")},
  };
  for (const auto& c : cases) EXPECT_EQ(hub.exchange(c.request), c.expected) << c.label;
  // A peer that closes before sending a byte gets nothing.
  EXPECT_EQ(hub.exchange(""), "");
}

TEST(Http, EightMebibyteBodyIsAccepted) {
  Hub hub(make_server(nullptr, nullptr), mcp_dravel::HttpServeMode::Concurrent);
  std::string body = R"({"jsonrpc":"2.0","id":1,"method":"ping","pad":")";
  // Subtracts the two closing characters, so that opening text, padding and closing text add up to
  // exactly the limit. The limit itself is still accepted; the table above has the refusal one
  // byte later.
  body += std::string(mcp_dravel::kMaxBodyBytes - body.size() - 2, 'x') + "\"}";
  // Guards the sum, since a body one byte short would pass without testing the limit.
  ASSERT_EQ(body.size(), mcp_dravel::kMaxBodyBytes);
  EXPECT_EQ(hub.exchange(post("/mcp", body)), reply(200, "OK", R"({"id":1,"jsonrpc":"2.0","result":{}})"));
}

// One call is held inside the tool while others arrive on their own connections. A second tool
// call is turned away at once, while requests that run no tool are still answered.
TEST(Http, SingleFlightRefusesASecondCallWhileOneRuns) {
  Gate gate;
  std::atomic<int> runs{0};
  Hub hub(make_server(&gate, &runs), mcp_dravel::HttpServeMode::SingleFlight);
  std::string first_answer;
  std::thread first([&] {
    first_answer = hub.exchange(post("/mcp", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"hold"}})"));
  });
  // Polls for about a second at most. Going on before the call has entered the tool could let the
  // next one win the lock.
  for (int i = 0; i < 500 && gate.entered == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(gate.entered, 1);
  // The refusal travels in a 200 reply and bears the id of the refused call, 7, not that of the
  // running one.
  EXPECT_EQ(hub.exchange(post("/mcp", R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"hold"}})")),
            reply(200, "OK", R"({"error":{"code":-32000,"data":{"executed":false,"kind":"busy","retryable":true},"message":"Server busy: another application request is running; this request was not executed. Retry after it completes."},"id":7,"jsonrpc":"2.0"})"));
  // A call without an id cannot be told that it was refused. It gets the usual empty 202, and the
  // count below shows that it did not run.
  EXPECT_EQ(hub.exchange(post("/mcp", R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"hold"}})")),
            reply(202, "Accepted", ""));
  EXPECT_EQ(hub.exchange(post("/mcp", R"({"jsonrpc":"2.0","id":8,"method":"ping"})")),
            reply(200, "OK", R"({"id":8,"jsonrpc":"2.0","result":{}})"));
  // Listing the tools does not wait for the lock either.
  EXPECT_NE(hub.exchange(post("/mcp", R"({"jsonrpc":"2.0","id":9,"method":"tools/list"})")).find("\"tools\""), std::string::npos);
  // Must come before the join, as the first call cannot finish while the gate is shut.
  gate.release();
  first.join();
  // Read after the held call has ended: neither refused call was queued and run later.
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(first_answer, reply(200, "OK", R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"held","type":"text"}],"isError":false}})"));
}

// The same held call as above, but the others now wait instead of being refused.
TEST(Http, SerializedModeQueuesInsteadOfRefusing) {
  Gate gate;
  std::atomic<int> runs{0};
  Hub hub(make_server(&gate, &runs), mcp_dravel::HttpServeMode::Serialized);
  const std::string hold = post("/mcp", R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"hold"}})");
  std::string first, second, ping;
  std::thread a([&] { first = hub.exchange(hold); });
  // Makes sure that the first call has the lock before the rivals start, so the order of the two
  // is settled.
  for (int i = 0; i < 500 && gate.entered == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(gate.entered, 1);
  std::thread b([&] { second = hub.exchange(hold); });
  std::thread c([&] { ping = hub.exchange(post("/mcp", R"({"jsonrpc":"2.0","id":2,"method":"ping"})")); });
  // That something does not happen can only be seen by waiting. The pause gives both requests time
  // to reach the hub.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(runs, 1);     // the second call waits for the lock
  EXPECT_TRUE(ping.empty());  // so does even a ping in this mode
  // One release is enough for both calls: the second enters after the first has returned and finds
  // the gate open.
  gate.release();
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(runs, 2);
  // Both sent the same request with the same id, so their replies must be identical.
  EXPECT_EQ(first, second);
  EXPECT_EQ(ping, reply(200, "OK", R"({"id":2,"jsonrpc":"2.0","result":{}})"));
}

// Dispatches directly, without a socket, so that the test owns the mutex and can examine it
// afterwards.
TEST(Http, APanickingCallDoesNotKeepTheLock) {
  auto server = mcp_dravel::new_server("hub", "1", "/");
  server = mcp_dravel::with_tool(std::move(server), mcp_dravel::mutating_tool("boom", "Boom.", Json::object(),
                                                                              [](const auto&, const Json&) -> mcp_dravel::ToolOutcome {
                                                                                // The exception must be turned into an internal
                                                                                // error reply that quotes its text, and must not
                                                                                // leave the dispatch.
                                                                                throw std::runtime_error("boom");
                                                                              }));
  std::mutex lock;
  mcp_dravel::SingleFlightState state{mcp_dravel::HttpServeMode::SingleFlight,
                                      mcp_dravel::into_shared_server(std::move(server)), &lock};
  const char* call = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"boom"}})";
  // The second round is the real check: had the first kept the lock, the answer would be "Server
  // busy" instead of the same error.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(*mcp_dravel::dispatch_single_flight(state, call),
              R"({"error":{"code":-32603,"data":{"kind":"internal","tool":"boom"},"message":"Tool 'boom' panicked while executing: boom"},"id":1,"jsonrpc":"2.0"})");
  // Succeeds only if the dispatch has let go. It is unlocked again because a mutex must not be
  // destroyed while held.
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
}

TEST(Http, QueryRoot) {
  // The first root wins, the name is case-sensitive and a plus sign stays a plus. Incomplete or
  // invalid escapes such as %4 and %zz are kept as text. A value that is empty or blank after
  // decoding counts as none. %ff is not valid UTF-8 by itself and becomes the replacement
  // character U+FFFD.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"root=C%3A%5Cwork%5Crepo", "C:\\work\\repo"}, {"root=my%20repo", "my repo"}, {"root=", std::nullopt},
      {"root=%20%09", std::nullopt},                 {"x=1&root=a&root=b", "a"},    {"root=a+b", "a+b"},
      {"root=%zz", "%zz"},                           {"root=%4", "%4"},            {"Root=a", std::nullopt},
      {"root", std::nullopt},                        {"root=%ff", "\xEF\xBF\xBD"}, {"a&root=%C3%A9", "\xC3\xA9"},
  };
  for (const auto& [query, root] : cases) EXPECT_EQ(mcp_dravel::parse_query_pairs(query), root) << query;

  // The missing arguments object is created for the root. A changed body is written out anew,
  // which is why its keys come back sorted.
  EXPECT_EQ(mcp_dravel::inject_query_root(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"x"}})", "r"),
            R"({"id":1,"jsonrpc":"2.0","method":"tools/call","params":{"arguments":{"root":"r"},"name":"x"}})");
  // An explicit root wins over the query. Other methods, arguments that are not an object, a
  // missing params and broken JSON are left alone as well. These bodies come back byte for byte,
  // not rewritten: `name` still stands before `arguments` in the first.
  const char* unchanged[] = {
      R"({"id":1,"method":"tools/call","params":{"name":"x","arguments":{"root":"s"}}})",
      R"({"id":1,"method":"tools/list","params":{}})",
      R"({"id":1,"method":"tools/call","params":{"name":"x","arguments":[1]}})",
      R"({"id":1,"method":"tools/call"})",
      "not json",
  };
  for (const char* body : unchanged) EXPECT_EQ(mcp_dravel::inject_query_root(body, "r"), body);
  EXPECT_EQ(mcp_dravel::inject_query_root("anything", std::nullopt), "anything");
}

TEST(Http, EndpointUrlsAndLoopbackBind) {
  EXPECT_EQ(mcp_dravel::http_endpoint_url(mcp_dravel::kKavelHub), "http://127.0.0.1:7977/mcp");
  EXPECT_EQ(mcp_dravel::http_endpoint_url(mcp_dravel::kLorvexHub), "http://127.0.0.1:7978/mcp");
  EXPECT_EQ(mcp_dravel::http_endpoint_url_for_port(9), "http://127.0.0.1:9/mcp");
  // The colon and the backslashes are escaped, and the accented letter becomes one escape for each
  // of its two UTF-8 bytes.
  EXPECT_EQ(mcp_dravel::http_endpoint_url_with_root(mcp_dravel::kKavelHub, "C:\\work\\\xC3\xA9"),
            "http://127.0.0.1:7977/mcp?root=C%3A%5Cwork%5C%C3%A9");
  // Slashes stay readable, as do - _ . and ~, while the blank becomes %20.
  EXPECT_EQ(mcp_dravel::http_endpoint_url_with_root(mcp_dravel::kKavelHub, "/a b/x-y_z.~"),
            "http://127.0.0.1:7977/mcp?root=/a%20b/x-y_z.~");
  // The wildcard addresses are refused, and so is the IPv4-mapped form of the loopback address,
  // although it names the same host.
  for (const char* refused : {"0.0.0.0", "192.168.1.2", "::", "::ffff:127.0.0.1"}) {
    auto fd = mcp_dravel::bind_loopback_listener(mcp_dravel::kKavelHub, refused, 7977);
    ASSERT_FALSE(fd) << refused;
    // An IPv6 address is shown in brackets, as in [::]:7977, to keep its colons apart from the
    // port.
    std::string shown = std::string(refused).find(':') != std::string::npos ? "[" + std::string(refused) + "]:7977"
                                                                            : std::string(refused) + ":7977";
    EXPECT_EQ(fd.error().message, "refusing to bind " + shown + ": `kavel serve` is loopback-only");
  }
  for (const char* accepted : {"127.0.0.2", "::1"}) {
    auto fd = mcp_dravel::bind_loopback_listener(mcp_dravel::kKavelHub, accepted, 0);
    if (!fd && std::string(accepted) == "::1" && fd.error().message.find("Cannot assign") != std::string::npos)
      continue;  // no IPv6 loopback in this sandbox
    ASSERT_TRUE(fd) << accepted << ": " << fd.error().message;
    ::close(*fd);
  }
  EXPECT_TRUE(mcp_dravel::constant_time_equals("abc", "abc"));
  EXPECT_FALSE(mcp_dravel::constant_time_equals("abc", "abd"));
  // Different lengths are unequal even when one text is the beginning of the other.
  EXPECT_FALSE(mcp_dravel::constant_time_equals("abc", "abcd"));
  EXPECT_FALSE(mcp_dravel::constant_time_equals("", "a"));
}

// Only names a folder and removes leftovers. It does not create the folder, so a test can watch
// the token code do that; tests that need it beforehand make it themselves.
class TokenDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("mcp-token-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(TokenDir, CreatesAPrivateTokenOnceAndReadsItBack) {
  // Neither the folder nor its parent exists yet.
  auto path = dir_ / "kavel" / "serve-token";
  auto token = mcp_dravel::load_or_create_serve_token(path);
  ASSERT_TRUE(token) << token.error().message;
  ASSERT_EQ(token->size(), 64u);
  EXPECT_EQ(token->find_first_not_of("0123456789abcdef"), std::string::npos);
  std::ifstream in(path);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  // The file ends with a line feed that the returned token does not have.
  EXPECT_EQ(content, *token + "\n");
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
  // The new folder is private as well as the file: nobody but its owner can enter it.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The second call must read the file, not make a new token, or clients holding the old one would
  // be locked out.
  EXPECT_EQ(*mcp_dravel::load_or_create_serve_token(path), *token);
}

TEST_F(TokenDir, TrimsAHandWrittenTokenAndReplacesBlankOrBadFiles) {
  std::filesystem::create_directories(dir_);
  auto path = dir_ / "serve-token";
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // next line reads it.
  std::ofstream(path) << "  tok-123\r\n";
  EXPECT_EQ(*mcp_dravel::load_or_create_serve_token(path), "tok-123");
  std::ifstream in(path);
  // Trimming affects the returned value alone; a usable file written by hand keeps its bytes.
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "  tok-123\r\n");
  // An empty file, a blank one and one that is not UTF-8 hold no usable token, so a fresh one of
  // 64 characters is made for each.
  for (const char* bad : {"", "  \n", "\xff\xfe"}) {
    std::ofstream(path, std::ios::trunc) << bad;
    auto token = mcp_dravel::load_or_create_serve_token(path);
    ASSERT_TRUE(token);
    EXPECT_EQ(token->size(), 64u) << bad;
  }
}

TEST_F(TokenDir, ReportsAFolderThatCannotBeCreated) {
  std::filesystem::create_directories(dir_);
  // A regular file where a folder is needed makes the creation fail whatever the user's rights
  // are.
  std::ofstream(dir_ / "file") << "x";
  auto token = mcp_dravel::load_or_create_serve_token(dir_ / "file" / "sub" / "serve-token");
  ASSERT_FALSE(token);
  // The message names the folder that could not be made, not the token file inside it.
  EXPECT_TRUE(token.error().message.starts_with("create " + (dir_ / "file" / "sub").string() + ": "))
      << token.error().message;
}

// Both hubs use the same file name in different folders, so they do not share a token.
TEST(ServeToken, PathsAndHex) {
  auto kavel = mcp_dravel::serve_token_path(mcp_dravel::kKavelHub);
  auto lorvex = mcp_dravel::serve_token_path(mcp_dravel::kLorvexHub);
  ASSERT_TRUE(kavel && lorvex);
  EXPECT_EQ(kavel->filename(), "serve-token");
  EXPECT_EQ(kavel->parent_path().filename(), "kavel");
  EXPECT_NE(*kavel, *lorvex);
}

}  // namespace
