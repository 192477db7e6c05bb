// lorvex's MCP server in process on the index of a large real tree (the
// kernel's user-space headers, /usr/include/linux, or LORVEX_BENCH_MCP_TREE,
// copied into a temporary folder and generated once): the whole tools/call
// round trip of lorvex_find and lorvex_cat as the transport hands a request
// line to the library, and the pre-call freshness check alone with nothing
// changed, which every call pays: walking the tree, and as a server makes
// it with its watch on the tree.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "commands/generate_cmd.hpp"
#include "core/json.hpp"
#include "lorvex_index/freshness.hpp"
#include "mcp/refresh.hpp"
#include "mcp/server.hpp"
#include "mcp_dravel/server.hpp"

namespace {

namespace fs = std::filesystem;

struct Indexed {
  fs::path root;
  std::string file;
  std::size_t files = 0;
  mcp_dravel::SharedServer server;
};

const Indexed& indexed() {
  static Indexed t = [] {
    Indexed t;
    const char* env = std::getenv("LORVEX_BENCH_MCP_TREE");
    const fs::path from = env ? env : "/usr/include/linux";
    t.root = fs::temp_directory_path() / ("lorvex-mcp-bench-" + std::to_string(::getpid()));
    fs::remove_all(t.root);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(from, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      const auto ext = it->path().extension().string();
      if (ext != ".h" && ext != ".c") continue;
      const fs::path dst = t.root / it->path().lexically_relative(from);
      fs::create_directories(dst.parent_path());
      fs::copy_file(it->path(), dst, fs::copy_options::overwrite_existing, ec);
      if (!ec) {
        ++t.files;
        if (t.file.empty()) t.file = dst.lexically_relative(t.root).generic_string();
      }
    }
    std::ofstream(t.root / "README.md") << "Benchmark tree.\n";
    static fs::path made = t.root;
    std::atexit([] {
      std::error_code e;
      fs::remove_all(made, e);
    });
    std::string report;
    lorvex::Output out(report);
    lorvex::GenerateOptions options;
    options.purpose = "Benchmark tree";
    (void)lorvex::generate_map(out, t.root, t.root / "LORVEX.md", options, false);
    t.server = mcp_dravel::into_shared_server(lorvex::mcp::build_mcp_server(t.root.string(), false));
    return t;
  }();
  return t;
}

void round_trip(benchmark::State& state, const std::string& tool, const core::Json& arguments) {
  const Indexed& t = indexed();
  const std::string line =
      core::Json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}, {"params", {{"name", tool}, {"arguments", arguments}}}}
          .dump();
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto reply = mcp_dravel::handle_request_line(t.server, line);
    if (!reply || reply->find("\"error\"") != std::string::npos) {
      state.SkipWithError(reply ? reply->substr(0, 200).c_str() : "no reply");
      break;
    }
    bytes = reply->size();
  }
  state.counters["files"] = static_cast<double>(t.files);
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}

void BM_ToolsCall_Find(benchmark::State& state) { round_trip(state, "lorvex_find", {{"query", "socket buffer size"}}); }
void BM_ToolsCall_Cat(benchmark::State& state) { round_trip(state, "lorvex_cat", {{"file", indexed().file}}); }

void BM_FreshnessCheck_Unchanged(benchmark::State& state) {
  const Indexed& t = indexed();
  for (auto _ : state) {
    auto refused = lorvex::mcp::before_tool_call(false, t.root, "lorvex_find", core::Json{{"query", "x"}});
    benchmark::DoNotOptimize(refused);
  }
  state.counters["files"] = static_cast<double>(t.files);
}

// The same check as a server makes it, with the watch on the tree it keeps
// between calls: after the first call, nothing is walked.
void BM_FreshnessCheck_UnchangedWatched(benchmark::State& state) {
  const Indexed& t = indexed();
  lorvex::mcp::FreshnessWatches watches;
  const core::Json arguments{{"query", "x"}};
  (void)lorvex::mcp::before_tool_call(false, t.root, "lorvex_find", arguments, &watches);
  for (auto _ : state) {
    auto refused = lorvex::mcp::before_tool_call(false, t.root, "lorvex_find", arguments, &watches);
    benchmark::DoNotOptimize(refused);
  }
  state.counters["files"] = static_cast<double>(t.files);
}

}  // namespace

BENCHMARK(BM_ToolsCall_Find)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ToolsCall_Cat)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FreshnessCheck_Unchanged)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_FreshnessCheck_UnchangedWatched)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
