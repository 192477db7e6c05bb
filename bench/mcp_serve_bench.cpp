// Round trips through `kavel mcp` and its resident owner, and `kavel serve`
// throughput, each beside a trivial tool on the same transport:
//  - FrontOwnerRoundTrip: 1,000 sequential calls of kavel_show through a
//    `kavel mcp` front and the owner it started, then 1,000 calls of the test
//    server's `echo` through its own front and owner; p50 and p99 of each
//    and their ratios.
//  - HubThroughput: 16 clients each posting 200 calls of kavel_show (with
//    `root`) to `kavel serve`, then of `echo` to the test server's hub;
//    calls per second of each and their ratio.
//  - LargeStoreRoundTrip: a store of 10,000 issues and a decision; 20
//    rounds, each of kavel_show, kavel_plan next and show, kavel_status,
//    kavel_list (full and compact), kavel_decision list and show,
//    kavel_candidates, kavel_brief, kavel_people_whoami, kavel_new (a new
//    issue in a named plan), kavel_comment add, kavel_decline and a
//    kavel_decision edit through one `kavel mcp` front and its owner, and
//    one `kavel new` of the command line; p50 and
//    p99 of each, the first call's round trip (the owner starting and
//    reading the store), and the owner's resident memory.
//  - ManyFrontsMix: the same store, 8 fronts at once each making 200 calls
//    of kavel_new, kavel_comment add, kavel_show and compact kavel_list;
//    p50 and p99 over all of them, and the owner's resident memory.
// MCP_SERVE_BENCH_KAVEL names another build of kavel to measure (an earlier
// one, to compare with in interleaved runs); the store is written by this
// build's own code either way.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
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
#include "model/store/store_sync.hpp"
#include "model/workspace/store_owner.hpp"
#include "model/workspace/workspace.hpp"
#include "platform/command.hpp"
#include "process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The kavel program measured.
std::string kavel_program() {
  const char* other = std::getenv("MCP_SERVE_BENCH_KAVEL");
  return other != nullptr && *other != '\0' ? std::string(other) : std::string(KAVEL_BINARY);
}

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
                      std::vector<std::string>{kavel_program(), "--path", repo.string(), "init"}}) {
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
    auto front = mcp_test::Child::spawn({kavel_program(), "--path", kavel.repo.string(), "mcp"}, kavel.env);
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

// The store is written in this process (filing 10,000 issues one command
// at a time would take far longer than the measurement), and committed as
// the command that wrote it would have: otherwise the first write measured
// would commit 10,000 records nobody committed.
bool fill_store(const fs::path& repo) {
  auto ws = model::workspace::open_workspace(repo, model::workspace::OpenOptions::as_stored());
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
  model::workspace::Decision decision;
  decision.decision_id = "DEC-01";
  decision.title = "One decision of the large store";
  decision.decision = "Issues are filed one command at a time";
  decision.recorded_at = "2026-01-01T00:00:00Z";
  decision.status = model::records::DecisionStatus::Accepted;
  ws->decisions.push_back(std::move(decision));
  bool ok = model::workspace::save_workspace(*ws) && model::services::plans::plan_new(repo, "Sprint") &&
            model::store::commit_after_mutation(repo, "Fill the large store", model::store::PublishMode::Foreground);
  model::workspace::shutdown_store_owner_registry();
  return ok;
}

std::string tool_call(int id, std::string_view name, std::string_view arguments) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" +
         std::string(name) + R"(","arguments":)" + std::string(arguments) + "}}";
}

// An issue of the large store, as fill_store names them.
std::string some_issue(int i) {
  const int n = 1 + (i * 37) % kLargeStoreIssues;
  return "ISS-" + std::string(n < 10 ? "0" : "") + std::to_string(n);
}

// The calls the large store is measured with, by name.
std::string large_store_call(std::string_view kind, int i) {
  if (kind == "show") return tool_call(i, "kavel_show", R"({"id":")" + some_issue(i) + R"("})");
  if (kind == "new")
    return tool_call(i, "kavel_new",
                     R"({"title":"Filed )" + std::to_string(i) +
                         R"(","plan":"Sprint","concrete_change":"c","main_surface":"m","proof_of_done":"p","out_of_scope":"o",)"
                         R"("decisions":[],"depends_on":[]})");
  if (kind == "comment") return tool_call(i, "kavel_comment", R"({"op":"add","id":")" + some_issue(i) + R"(","text":"noted"})");
  if (kind == "decline") return tool_call(i, "kavel_decline", R"({"id":")" + some_issue(i) + R"(","reason":"not needed"})");
  if (kind == "decision_edit")
    return tool_call(i, "kavel_decision",
                     R"({"op":"edit","id":"DEC-01","title":"Edited )" + std::to_string(i) + R"(","confirm":true})");
  if (kind == "next") return tool_call(i, "kavel_plan", R"({"op":"next"})");
  if (kind == "plan_show") return tool_call(i, "kavel_plan", R"({"op":"show"})");
  if (kind == "decisions") return tool_call(i, "kavel_decision", R"({"op":"list"})");
  if (kind == "decision") return tool_call(i, "kavel_decision", R"({"op":"show","id":"DEC-01"})");
  if (kind == "candidates") return tool_call(i, "kavel_candidates", R"({"lens":"the large store"})");
  if (kind == "brief") return tool_call(i, "kavel_brief", "{}");
  if (kind == "whoami") return tool_call(i, "kavel_people_whoami", "{}");
  if (kind == "status") return tool_call(i, "kavel_status", "{}");
  if (kind == "list") return tool_call(i, "kavel_list", "{}");
  return tool_call(i, "kavel_list", R"({"compact":true})");
}

// One call's round trip in microseconds; none when it failed.
std::optional<double> timed_call(mcp_test::Child& front, const std::string& call, std::string* answer = nullptr) {
  auto started = Clock::now();
  front.write(call + "\n");
  auto line = front.read_line(120s);
  if (answer != nullptr) *answer = line.value_or("(no answer)");
  if (!line || line->find("\"error\"") != std::string::npos || line->find("\"isError\":true") != std::string::npos)
    return std::nullopt;
  return std::chrono::duration<double, std::micro>(Clock::now() - started).count();
}

// The resident set of a process now and at its peak, in kilobytes.
std::pair<double, double> resident_kb(std::uint32_t pid) {
  auto status = core::read_file(fs::path("/proc") / std::to_string(pid) / "status");
  double now = 0, peak = 0;
  if (!status) return {0, 0};
  std::smatch match;
  if (std::regex_search(*status, match, std::regex(R"(VmRSS:\s+(\d+))"))) now = std::stod(match[1]);
  if (std::regex_search(*status, match, std::regex(R"(VmHWM:\s+(\d+))"))) peak = std::stod(match[1]);
  return {now, peak};
}

// Rounds of every kind of call, interleaved, so a slow moment of a loaded
// machine falls on all of them alike; each round also times one `kavel new`
// of the command line on the same store.
void LargeStoreRoundTrip(benchmark::State& state) {
  constexpr int kRounds = 20;
  const std::vector<std::pair<std::string, int>> round = {
      {"show", 5},      {"next", 1},       {"status", 1},     {"list", 1},         {"compact", 1},
      {"plan_show", 1}, {"decisions", 1},  {"decision", 1},   {"candidates", 1},   {"brief", 1},
      {"whoami", 1},    {"new", 2},        {"comment", 2},    {"decline", 1},      {"decision_edit", 1}};
  for (auto _ : state) {
    Workspace kavel;
    if (!fill_store(kavel.repo)) {
      state.SkipWithError("the large store could not be written");
      return;
    }
    auto front = mcp_test::Child::spawn({kavel_program(), "--path", kavel.repo.string(), "mcp"}, kavel.env);
    front.write(std::string(kInitialize) + "\n");
    (void)front.read_line(10s);
    int id = 1;
    // The owner starts and loads the store: the first call waits for both.
    std::map<std::string, std::vector<double>> samples;
    if (auto first = timed_call(front, large_store_call("show", id++))) samples["first_show"].push_back(*first);
    for (int i = 1; i < 10; ++i) (void)timed_call(front, large_store_call("show", id++));
    for (int r = 0; r < kRounds; ++r) {
      for (const auto& [kind, count] : round)
        for (int i = 0; i < count; ++i) {
          std::string answer;
          auto took = timed_call(front, large_store_call(kind, id++), &answer);
          if (!took) {
            state.SkipWithError(("a call of " + kind + " failed: " + answer.substr(0, 600)).c_str());
            return;
          }
          samples[kind].push_back(*took);
        }
      platform::CommandSpec spec;
      spec.program = kavel_program();
      spec.args = {"--path",    kavel.repo.string(), "new", "Filed by the command line " + std::to_string(r),
                   "--plan",    "Sprint",    "--decisions",       "none",
                   "--depends-on", "none",   "--description", "**Concrete change:** c\n\n**Main surface:** m\n\n"
                   "**Proof of done:** p\n\n**Out of scope:** o"};
      for (const auto& [k, v] : kavel.env) spec.env.emplace_back(k, v);
      auto started = Clock::now();
      auto filed = platform::run_command(spec);
      if (!filed.succeeded()) {
        state.SkipWithError("the command line's kavel new failed");
        return;
      }
      samples["cli_new"].push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
    }
    for (const auto& [kind, taken] : samples) report_percentiles(state, kind, percentiles(taken));
    auto config = mcp_dravel::owner_config_new("kavel", kavel.repo, kavel.repo / ".kavel" / "cache");
    if (auto endpoint = mcp_dravel::read_owner_endpoint(config)) {
      auto [now, peak] = resident_kb(endpoint->pid);
      state.counters["owner_rss_mb"] = now / 1024;
      state.counters["owner_peak_rss_mb"] = peak / 1024;
    }
  }
}
BENCHMARK(LargeStoreRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Eight fronts in one repository, each making 200 calls of a mix of
// filings, comments, shows and compact listings at once; p50 and p99 over
// every call, and the owner's resident memory after them.
void ManyFrontsMix(benchmark::State& state) {
  constexpr int kFronts = 8;
  constexpr int kMixCalls = 200;
  const std::array<const char*, 4> mix = {"new", "comment", "show", "compact"};
  for (auto _ : state) {
    Workspace kavel;
    if (!fill_store(kavel.repo)) {
      state.SkipWithError("the large store could not be written");
      return;
    }
    std::vector<mcp_test::Child> fronts;
    for (int f = 0; f < kFronts; ++f) {
      fronts.push_back(mcp_test::Child::spawn({kavel_program(), "--path", kavel.repo.string(), "mcp"}, kavel.env));
      fronts.back().write(std::string(kInitialize) + "\n");
      (void)fronts.back().read_line(30s);
      (void)timed_call(fronts.back(), large_store_call("show", 1));
    }
    std::vector<std::vector<double>> taken(kFronts);
    // The same samples by the kind of call, for each kind's own figures.
    std::vector<std::map<std::string, std::vector<double>>> by_kind(kFronts);
    std::atomic<int> failures{0};
    std::mutex failed_mutex;
    std::string failed;
    std::vector<std::thread> threads;
    for (int f = 0; f < kFronts; ++f)
      threads.emplace_back([&, f] {
        for (int i = 0; i < kMixCalls; ++i) {
          const int id = 10 + f * kMixCalls + i;
          std::string answer;
          if (auto took = timed_call(fronts[f], large_store_call(mix[i % mix.size()], id), &answer)) {
            taken[f].push_back(*took);
            by_kind[f][mix[i % mix.size()]].push_back(*took);
          } else {
            ++failures;
            std::lock_guard hold(failed_mutex);
            if (failed.empty()) failed = std::string(mix[i % mix.size()]) + ": " + answer.substr(0, 600);
          }
        }
      });
    for (auto& t : threads) t.join();
    if (failures > 0) {
      state.SkipWithError(("a call failed: " + failed).c_str());
      return;
    }
    std::vector<double> all;
    for (const auto& t : taken) all.insert(all.end(), t.begin(), t.end());
    report_percentiles(state, "mix", percentiles(all));
    for (const char* kind : mix) {
      std::vector<double> of_kind;
      for (auto& front : by_kind) of_kind.insert(of_kind.end(), front[kind].begin(), front[kind].end());
      report_percentiles(state, std::string("mix_") + kind, percentiles(of_kind));
    }
    auto config = mcp_dravel::owner_config_new("kavel", kavel.repo, kavel.repo / ".kavel" / "cache");
    if (auto endpoint = mcp_dravel::read_owner_endpoint(config)) {
      auto [now, peak] = resident_kb(endpoint->pid);
      state.counters["owner_rss_mb"] = now / 1024;
      state.counters["owner_peak_rss_mb"] = peak / 1024;
    }
  }
}
BENCHMARK(ManyFrontsMix)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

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
    auto hub = mcp_test::Child::spawn({kavel_program(), "--path", kavel.repo.string(), "serve", "--port", "0"}, kavel.env);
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
