// mcp-dravel round trips. Run by hand:
//   build/bench/mcp_dravel_bench --benchmark_min_time=2
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "mcp_dravel/http.hpp"
#include "mcp_dravel/server.hpp"

namespace {

using mcp_dravel::Json;

// The id stays 1 for each request: a stdio round trip waits for its reply before the next call
// goes out, and over HTTP each reply comes back on its own request.
const std::string kCall = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"add","arguments":{"a":1,"b":2}}})";
// Given to the accept loop and sent by post_call as the bearer token, so both sides must keep
// using this one constant.
const std::string kToken(64, 'f');

mcp_dravel::SharedServer bench_server() {
  auto server = mcp_dravel::new_server("bench", "1.0", "/");
  server = mcp_dravel::with_tool(std::move(server), mcp_dravel::read_only_tool("add", "Add.", Json::object(),
                                                                               [](const auto&, const Json& a) {
                                                                                 // A missing argument counts as 0; kCall passes 1 and
                                                                                 // 2, so the sum is 3.
                                                                                 return mcp_dravel::ToolOutcome(Json{{"sum", a.value("a", 0) + a.value("b", 0)}});
                                                                               }));
  server = mcp_dravel::with_tool(std::move(server), mcp_dravel::mutating_tool("set", "Set.", Json::object(),
                                                                              [](const auto&, const Json&) {
                                                                                return mcp_dravel::ToolOutcome(Json{{"ok", true}});
                                                                              }));
  return mcp_dravel::into_shared_server(std::move(server));
}

// The stdio loop on a pair of pipes in this process.
class StdioLoop {
 public:
  // The server thread gets the read end of one pipe and the write end of the other; this object
  // keeps the opposite ends.
  explicit StdioLoop(bool serve_inline) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) std::abort();
    to_server_ = in[1];
    from_server_ = out[0];
    // Works on a copy, so serve_inline can be set before the server is wrapped as const and handed
    // to the thread.
    auto raw = *bench_server();
    raw.serve_inline = serve_inline;
    auto server = std::make_shared<const mcp_dravel::McpServer>(std::move(raw));
    thread_ = std::thread([server, in0 = in[0], out1 = out[1]] {
      (void)mcp_dravel::serve_stdio_streams(server, {in0, out1, false});
      ::close(in0);
      ::close(out1);
    });
  }
  // Order matters: closing the write end gives the server end of file on its input, and joining
  // first would wait on a loop still reading. The reply pipe closes last, so a final write still
  // has a reader.
  ~StdioLoop() {
    ::close(to_server_);
    thread_.join();
    ::close(from_server_);
  }
  void round_trip(const std::string& line) {
    std::string framed = line + "\n";
    if (::write(to_server_, framed.data(), framed.size()) != static_cast<ssize_t>(framed.size())) std::abort();
    for (;;) {
      // Looks in pending_ before reading, since an earlier read may have brought in more than one
      // line; bytes after the newline stay for the next call.
      if (auto nl = pending_.find('\n'); nl != std::string::npos) {
        pending_.erase(0, nl + 1);
        return;
      }
      char buf[4096];
      ssize_t n = ::read(from_server_, buf, sizeof buf);
      if (n <= 0) std::abort();
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  int to_server_ = -1, from_server_ = -1;
  std::string pending_;
  std::thread thread_;
};

void BM_StdioToolsCall(benchmark::State& state) {
  StdioLoop loop(false);
  for (auto _ : state) loop.round_trip(kCall);
}
// The server works on another thread, so wall time is measured; the CPU time of the calling thread
// would leave that work out.
BENCHMARK(BM_StdioToolsCall)->UseRealTime();

void BM_StdioToolsCallExclusiveLane(benchmark::State& state) {
  StdioLoop loop(false);
  const std::string call = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"set"}})";
  for (auto _ : state) loop.round_trip(call);
}
BENCHMARK(BM_StdioToolsCallExclusiveLane)->UseRealTime();

void BM_StdioToolsCallInline(benchmark::State& state) {
  StdioLoop loop(true);
  for (auto _ : state) loop.round_trip(kCall);
}
BENCHMARK(BM_StdioToolsCallInline)->UseRealTime();

class HttpHub {
 public:
  HttpHub() {
    // Port 0 lets the system pick a free port, which listener_port then reads back for the
    // clients.
    listener_ = *mcp_dravel::bind_loopback_listener(mcp_dravel::kKavelHub, "127.0.0.1", 0);
    port_ = *mcp_dravel::listener_port(listener_);
    thread_ = std::thread(mcp_dravel::run_accept_loop, listener_, kToken, mcp_dravel::HttpServeMode::Concurrent,
                          bench_server());
  }
  ~HttpHub() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  [[nodiscard]] int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// Built on first use, and only once even when the 16 threads of BM_HttpThroughput arrive together,
// so the HTTP benchmarks share one listener.
HttpHub& shared_hub() {
  static HttpHub hub;
  return hub;
}

bool post_call(httplib::Client& client) {
  auto res = client.Post("/mcp", httplib::Headers{{"Authorization", "Bearer " + kToken}}, kCall, "application/json");
  return res && res->status == 200;
}

void BM_HttpToolsCall(benchmark::State& state) {
  httplib::Client client("127.0.0.1", shared_hub().port());
  for (auto _ : state)
    if (!post_call(client)) state.SkipWithError("request failed");
}
BENCHMARK(BM_HttpToolsCall)->UseRealTime();

void BM_HttpThroughput(benchmark::State& state) {
  httplib::Client client("127.0.0.1", shared_hub().port());
  for (auto _ : state)
    if (!post_call(client)) state.SkipWithError("request failed");
  // Counts this thread's own iterations; the library adds up the threads' counts.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HttpThroughput)->Threads(16)->UseRealTime();

}  // namespace
