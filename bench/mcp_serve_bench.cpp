// Round trips through `kavel mcp` and its resident owner, and `kavel serve`
// throughput, each beside a trivial tool on the same transport:
//  - FrontOwnerRoundTrip: 1,000 sequential calls of kavel_show through a
//    `kavel mcp` front and the owner it started, then 1,000 calls of the test
//    server's `echo` through its own front and owner; p50 and p99 of each
//    and their ratios.
//  - HubThroughput: 16 clients each posting 200 calls of kavel_show (with
//    `root`) to `kavel serve`, then of `echo` to the test server's hub;
//    calls per second of each and their ratio.
//  - LargeStoreRoundTrip: a store of 10,000 issues; 100 sequential calls of
//    kavel_show and then 100 of kavel_new (each a new issue in a named plan)
//    through a `kavel mcp` front and its owner; p50 and p99 of each.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <regex>
#include <thread>
#include <vector>

#include "core/fs.hpp"
#include "mcp_dravel/sidecar.hpp"
#include "mcp_serve/probe.hpp"
#include "model/services/plans/plan_service.hpp"
#include "model/workspace/store_owner.hpp"
#include "model/workspace/workspace.hpp"
#include "platform/command.hpp"
#include "process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kCalls = 1000;
constexpr int kClients = 16;
constexpr int kCallsPerClient = 200;
constexpr const char* kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"bench","version":"1"}}})";

struct Workspace {
  fs::path base;
  fs::path repo;
  std::vector<std::pair<std::string, std::string>> env;
  Workspace() {
    char tmpl[] = "/tmp/kavel-mcp-bench-XXXXXX";
    base = ::mkdtemp(tmpl);
    repo = base / "repo";
    fs::create_directories(repo);
    env = {{"KAVEL_DATA_DIR", (base / "data").string()},  {"XDG_CONFIG_HOME", (base / "config").string()},
           {"XDG_DATA_HOME", (base / "share").string()},  {"GIT_AUTHOR_NAME", "b"},
           {"GIT_AUTHOR_EMAIL", "b@example.com"},         {"GIT_COMMITTER_NAME", "b"},
           {"GIT_COMMITTER_EMAIL", "b@example.com"},      {"KAVEL_OWNER_IDLE_TIMEOUT_MS", "120000"}};
    for (auto args : {std::vector<std::string>{"git", "init", "-q", "-b", "main", repo.string()},
                      std::vector<std::string>{KAVEL_BINARY, "--path", repo.string(), "init"}}) {
      platform::CommandSpec spec;
      spec.program = args[0];
      spec.args.assign(args.begin() + 1, args.end());
      for (const auto& [k, v] : env) spec.env.emplace_back(k, v);
      (void)platform::run_command(spec);
    }
  }
  ~Workspace() {
    // The store's owner is asked to stop first, so nothing writes into the
    // folder while it goes (removing it would end the owner within a second).
    auto config = mcp_dravel::owner_config_new("kavel", repo, repo / ".kavel" / "cache");
    if (auto endpoint = mcp_dravel::read_owner_endpoint(config)) mcp_dravel::request_owner_shutdown(*endpoint);
    std::error_code ec;
    fs::remove_all(base, ec);
  }
};

struct Percentiles {
  double p50 = 0, p99 = 0;
};

Percentiles percentiles(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  auto at = [&](double q) { return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))]; };
  return {at(0.50), at(0.99)};
}

// "<name>_p50_us" and "<name>_p99_us".
void report_percentiles(benchmark::State& state, const std::string& name, const Percentiles& p) {
  state.counters[name + "_p50_us"] = p.p50;
  state.counters[name + "_p99_us"] = p.p99;
}

// Sequential calls through a stdio front; microseconds per round trip.
std::vector<double> round_trips(mcp_test::Child& front, const std::string& call_template) {
  front.write(std::string(kInitialize) + "\n");
  (void)front.read_line(10s);
  std::vector<double> samples;
  samples.reserve(kCalls);
  for (int i = 1; i <= kCalls + 10; ++i) {
    std::string call = std::regex_replace(call_template, std::regex("@ID@"), std::to_string(i));
    auto started = Clock::now();
    front.write(call + "\n");
    if (!front.read_line(30s)) break;
    // The first calls start the owner and warm it; they are not counted.
    if (i > 10) samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
  }
  return samples;
}

void FrontOwnerRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    Workspace kavel;
    auto front = mcp_test::Child::spawn({KAVEL_BINARY, "--path", kavel.repo.string(), "mcp"}, kavel.env);
    auto show = round_trips(
        front, R"({"jsonrpc":"2.0","id":@ID@,"method":"tools/call","params":{"name":"kavel_show","arguments":{"id":"ISS-01"}}})");

    Workspace trivial;
    const fs::path cache = trivial.base / "owner" / "cache";
    auto owner = mcp_test::Child::spawn({MCP_DRAVEL_TEST_SERVER, "owner", "--cache", cache.string()},
                                        {{"MCP_DRAVEL_TEST_IDLE_MS", "120000"}});
    auto config = mcp_dravel::owner_config_new("test-server", cache.parent_path(), cache);
    for (int i = 0; i < 250 && !mcp_dravel::read_owner_endpoint(config); ++i) std::this_thread::sleep_for(20ms);
    auto echo_front = mcp_test::Child::spawn({MCP_DRAVEL_TEST_SERVER, "stdio", "--owner-cache", cache.string()});
    auto echo = round_trips(
        echo_front, R"({"jsonrpc":"2.0","id":@ID@,"method":"tools/call","params":{"name":"echo","arguments":{"text":"x"}}})");
    if (show.size() != kCalls || echo.size() != kCalls) {
      state.SkipWithError("a front stopped answering");
      return;
    }
    auto s = percentiles(show);
    auto e = percentiles(echo);
    report_percentiles(state, "show", s);
    report_percentiles(state, "trivial", e);
    state.counters["p50_ratio"] = s.p50 / e.p50;
    state.counters["p99_ratio"] = s.p99 / e.p99;
    if (auto endpoint = mcp_dravel::read_owner_endpoint(config)) mcp_dravel::request_owner_shutdown(*endpoint);
  }
}
BENCHMARK(FrontOwnerRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr int kLargeStoreIssues = 10000;
constexpr int kLargeStoreCalls = 100;

// The store is written in this process (filing 10,000 issues one command
// at a time would take far longer than the measurement).
bool fill_store(const fs::path& repo) {
  auto ws = model::workspace::load_workspace(repo);
  if (!ws) return false;
  for (int i = 1; i <= kLargeStoreIssues; ++i) {
    model::records::WorkspaceIssue issue;
    issue.id = "ISS-" + std::string(i < 10 ? "0" : "") + std::to_string(i);
    issue.title = "Issue number " + std::to_string(i) + " of the large store";
    issue.description = "**Concrete change:** change " + std::to_string(i) +
                        "\n\n**Main surface:** src/part.cpp\n\n**Proof of done:** its test passes\n\n**Out of "
                        "scope:** the rest";
    issue.labels = {i % 2 ? "fix" : "feat"};
    issue.source_file = "issues-active.md";
    issue.recorded_at = "2026-01-01T00:00:00Z";
    ws->issues.push_back(std::move(issue));
  }
  bool ok = model::workspace::save_workspace(*ws) && model::services::plans::plan_new(repo, "Sprint");
  model::workspace::shutdown_store_owner_registry();
  return ok;
}

std::vector<double> timed_calls(mcp_test::Child& front, int first_id, int count, const std::function<std::string(int)>& call) {
  std::vector<double> samples;
  for (int i = 0; i < count; ++i) {
    auto started = Clock::now();
    front.write(call(first_id + i) + "\n");
    auto line = front.read_line(60s);
    if (!line || line->find("\"error\"") != std::string::npos) break;
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
  }
  return samples;
}

void LargeStoreRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    Workspace kavel;
    if (!fill_store(kavel.repo)) {
      state.SkipWithError("the large store could not be written");
      return;
    }
    auto front = mcp_test::Child::spawn({KAVEL_BINARY, "--path", kavel.repo.string(), "mcp"}, kavel.env);
    front.write(std::string(kInitialize) + "\n");
    (void)front.read_line(10s);
    auto show = [](int i) {
      return R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
             R"(,"method":"tools/call","params":{"name":"kavel_show","arguments":{"id":"ISS-)" +
             std::to_string(1 + (i * 37) % kLargeStoreIssues) + R"("}}})";
    };
    auto filing = [](int i) {
      return R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
             R"(,"method":"tools/call","params":{"name":"kavel_new","arguments":{"title":"Filed )" +
             std::to_string(i) +
             R"(","plan":"Sprint","concrete_change":"c","main_surface":"m","proof_of_done":"p","out_of_scope":"o",)"
             R"("decisions":[],"depends_on":[]}}})";
    };
    (void)timed_calls(front, 1, 10, show);  // the owner starts and loads the store
    auto shown = timed_calls(front, 100, kLargeStoreCalls, show);
    auto filed = timed_calls(front, 1000, kLargeStoreCalls, filing);
    if (shown.size() != kLargeStoreCalls || filed.size() != kLargeStoreCalls) {
      state.SkipWithError("a call failed");
      return;
    }
    report_percentiles(state, "show", percentiles(shown));
    report_percentiles(state, "new", percentiles(filed));
  }
}
BENCHMARK(LargeStoreRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// 16 clients at once; calls per second.
double throughput(std::uint16_t port, const std::string& token, const std::string& body) {
  std::atomic<int> failures{0};
  auto started = Clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c)
    clients.emplace_back([&] {
      for (int i = 0; i < kCallsPerClient; ++i)
        if (auto reply = mcp_serve::post_mcp_request(port, token, body); !reply || reply->status != 200) ++failures;
    });
  for (auto& t : clients) t.join();
  double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return failures == 0 ? kClients * kCallsPerClient / seconds : 0.0;
}

std::uint16_t port_in(const std::optional<std::string>& line, const char* pattern) {
  std::smatch match;
  if (!line || !std::regex_search(*line, match, std::regex(pattern))) return 0;
  return static_cast<std::uint16_t>(std::stoi(match[1]));
}

void HubThroughput(benchmark::State& state) {
  for (auto _ : state) {
    Workspace kavel;
    auto hub = mcp_test::Child::spawn({KAVEL_BINARY, "--path", kavel.repo.string(), "serve", "--port", "0"}, kavel.env);
    auto port = port_in(hub.read_line(10s), R"(127\.0\.0\.1:(\d+)/mcp)");
    auto token = core::read_file(kavel.base / "config" / "kavel" / "serve-token");
    Workspace trivial;
    const fs::path token_file = trivial.base / "token";
    auto echo_hub = mcp_test::Child::spawn({MCP_DRAVEL_TEST_SERVER, "http", "--token-file", token_file.string()});
    auto echo_port = port_in(echo_hub.read_line(10s), R"(port (\d+))");
    auto echo_token = core::read_file(token_file);
    if (port == 0 || echo_port == 0 || !token || !echo_token) {
      state.SkipWithError("a hub did not start");
      return;
    }
    const std::string show =
        R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"kavel_show","arguments":{"id":"ISS-01","root":")" +
        kavel.repo.string() + R"("}}})";
    const std::string echo = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo","arguments":{"text":"x"}}})";
    double show_rate = throughput(port, token->substr(0, 64), show);
    double echo_rate = throughput(echo_port, echo_token->substr(0, 64), echo);
    if (show_rate == 0 || echo_rate == 0) {
      state.SkipWithError("a hub call failed");
      return;
    }
    state.counters["show_calls_per_s"] = show_rate;
    state.counters["trivial_calls_per_s"] = echo_rate;
    state.counters["throughput_ratio"] = show_rate / echo_rate;
  }
}
BENCHMARK(HubThroughput)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
