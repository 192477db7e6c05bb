// The latency of the query commands a person or an agent runs most (summary,
// cat, find, callers, search) on the index of a large real tree, each as a
// whole lorvex process, beside the start of `lorvex --version`. The tree is
// the kernel's user-space headers (/usr/include/linux, or
// LORVEX_BENCH_QUERY_TREE), copied into a temporary folder and generated once.
// Counter x_version: the command's time as a multiple of `lorvex --version`.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/json_read.hpp"
#include "lorvex_index/records.hpp"
#include "lorvex_index/symbols.hpp"
#include "lorvex_program_support.hpp"

namespace {

namespace fs = std::filesystem;

using bench_lorvex::lorvex;

struct Indexed {
  fs::path root;
  std::string file, symbol;
  // Median wall time of `lorvex --version` on this tree, in seconds; run_query divides by it to
  // get x_version.
  double version_seconds = 0;
};

// Wall time of one whole process, from before its launch until lorvex() returns; the outcome of
// the run is not looked at.
double seconds_of(const fs::path& root, const std::vector<std::string>& args) {
  auto start = std::chrono::steady_clock::now();
  (void)lorvex(root, args);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The tree is copied and indexed on the first call only, and later calls return the same object.
// That first call can take long, so it must happen outside a timed loop.
const Indexed& indexed() {
  static Indexed t = [] {
    Indexed t;
    const char* env = std::getenv("LORVEX_BENCH_QUERY_TREE");
    fs::path from = env ? env : "/usr/include/linux";
    // The process id keeps runs going on at the same time in separate folders; the removal clears
    // what an earlier process with the same id may have left.
    t.root = fs::temp_directory_path() / ("lorvex-query-bench-" + std::to_string(::getpid()));
    fs::remove_all(t.root);
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(from, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      auto ext = it->path().extension().string();
      if (ext != ".h" && ext != ".c") continue;
      fs::path dst = t.root / it->path().lexically_relative(from);
      fs::create_directories(dst.parent_path());
      // A failed copy doesn't end the walk: the increment that follows sets ec anew before the
      // loop tests it.
      fs::copy_file(it->path(), dst, fs::copy_options::overwrite_existing, ec);
    }
    std::ofstream(t.root / "README.md") << "Benchmark tree.\n";
    // The exit handler must be a lambda without captures, so the path it removes needs static
    // storage. Being constructed before the handler is registered, it is still alive when the
    // handler runs.
    static fs::path made = t.root;
    std::atexit([] {
      std::error_code e;
      fs::remove_all(made, e);
    });
    auto gen = lorvex(t.root, {"generate", "--purpose", "Kernel headers"});
    if (!gen.succeeded()) std::fprintf(stderr, "generate failed: %s\n", gen.err.c_str());
    std::ifstream sf(t.root / ".lorvex/symbols.json");
    std::string text((std::istreambuf_iterator<char>(sf)), {});
    // If the symbols can't be parsed or there are none, symbol and file stay empty.
    if (auto symbols = core::parse_json_as<std::vector<lorvex::SymbolEntry>>(text); symbols && !symbols->empty()) {
      // The most defined function name of the tree, and its first file.
      const lorvex::SymbolEntry* pick = &symbols->front();
      for (const auto& s : *symbols)
        if (s.kind == lorvex::SymbolKind::Function) {
          pick = &s;
          break;
        }
      t.symbol = pick->name;
      t.file = pick->file;
    }
    std::vector<double> runs;
    for (int i = 0; i < 21; ++i) runs.push_back(seconds_of(t.root, {"--version"}));
    // Of 21 sorted runs, index 10 is the median, so a few slow starts don't shift the baseline.
    std::sort(runs.begin(), runs.end());
    t.version_seconds = runs[runs.size() / 2];
    return t;
  }();
  return t;
}

void run_query(benchmark::State& state, const std::vector<std::string>& args) {
  // Fetched before the loop, so that building the index is never timed.
  const auto& t = indexed();
  double total = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto r = lorvex(t.root, args);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!r.succeeded()) state.SkipWithError(("lorvex failed: " + r.err).c_str());
  }
  // Mean time per iteration over the baseline: 10 iterations taking 0.3 s with a 0.01 s baseline
  // give 3.
  state.counters["x_version"] = total / static_cast<double>(state.iterations()) / t.version_seconds;
}

void BM_Version(benchmark::State& s) { run_query(s, {"--version"}); }
void BM_Summary(benchmark::State& s) { run_query(s, {"summary"}); }
void BM_Cat(benchmark::State& s) { run_query(s, {"cat", indexed().file}); }
void BM_Find(benchmark::State& s) { run_query(s, {"find", "socket address length"}); }
void BM_Callers(benchmark::State& s) { run_query(s, {"callers", indexed().symbol}); }
void BM_Search(benchmark::State& s) { run_query(s, {"search", "socket"}); }

// Real time, because the work is done in a child process, which this process's own CPU time leaves
// out.
BENCHMARK(BM_Version)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Summary)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Cat)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Find)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Callers)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Search)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
