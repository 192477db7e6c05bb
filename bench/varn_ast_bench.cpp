// Files per second through the facts accessor, single-threaded and on 16
// threads, over a real source tree loaded into memory first.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "varn_ast/facts.hpp"
#include "varn_ast/language.hpp"

namespace {

// Reads source trees into memory once and times varn_ast::file_facts over them, first on one
// thread and then on a pool. corpus() fills a function-local static on its first call, which both
// benchmarks make before their timed loop, so walking folders and reading files stay out of the
// figures. Both report files per second from the same list.
struct SourceFile {
  std::string path;
  std::string text;
};

// Generated grammar tables are megabytes of numbers; they say nothing about
// the harvest and would dominate the figure.
constexpr std::uintmax_t kMaxFileBytes = 512 * 1024;

// When VARN_BENCH_ROOTS is set it replaces the default folders entirely, and empty parts are
// dropped: "a::b" gives a and b. Set but empty, it gives no roots, and the benchmarks then stop
// with an error.
std::vector<std::string> roots() {
  std::vector<std::string> out;
  if (const char* env = std::getenv("VARN_BENCH_ROOTS")) {
    std::stringstream list(env);
    for (std::string root; std::getline(list, root, ':');)
      if (!root.empty()) out.push_back(root);
    return out;
  }
  std::string base = VARN_BENCH_DEFAULT_ROOT;
  for (const char* dir : {"node_modules/tree-sitter/vendor/tree-sitter/lib", "core", "platform", "varn-ast/src",
                          "varn-ast/tests", "toml", "mcp-dravel", "src", "node_modules/express",
                          "node_modules/ajv/lib", "node_modules/@modelcontextprotocol", "node_modules/zod"})
    out.push_back(base + "/" + dir);
  return out;
}

const std::vector<SourceFile>& corpus() {
  static const std::vector<SourceFile> files = [] {
    std::vector<SourceFile> found;
    for (const auto& root : roots()) {
      std::error_code ec;
      if (!std::filesystem::is_directory(root, ec)) continue;
      // A failure to open or advance ends the walk of this root and keeps what was found so far.
      // The calls in the body share ec, but increment sets it anew before the condition tests it.
      for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
           !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::string path = it->path().string();
        if (!varn_ast::language_from_extension(varn_ast::path_extension(path))) continue;
        // On failure file_size returns the largest uintmax_t, so a file whose size can't be read
        // is skipped here too.
        if (it->file_size(ec) > kMaxFileBytes) continue;
        std::ifstream in(path, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        found.push_back({path, buffer.str()});
      }
    }
    // Largest first, so that the threaded run does not end waiting on one
    // big file picked up last.
    std::stable_sort(found.begin(), found.end(),
                     [](const SourceFile& a, const SourceFile& b) { return a.text.size() > b.text.size(); });
    return found;
  }();
  return files;
}

void BM_FactsSingleThread(benchmark::State& state) {
  const auto& files = corpus();
  if (files.empty()) {
    state.SkipWithError("no source files found");
    return;
  }
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    for (const auto& file : files) {
      auto facts = varn_ast::file_facts(file.path, file.text);
      benchmark::DoNotOptimize(facts);
      bytes += file.text.size();
    }
  }
  // The library expects the total over the whole run and divides by time itself: 20 iterations
  // over 100 files give 2000.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files.size()));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["files"] = static_cast<double>(files.size());
}
BENCHMARK(BM_FactsSingleThread)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FactsThreads(benchmark::State& state) {
  const auto& files = corpus();
  if (files.empty()) {
    state.SkipWithError("no source files found");
    return;
  }
  const auto threads = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    // Declared inside the loop so that each iteration starts again at file 0; starting and joining
    // the threads is therefore part of the measured time.
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t)
      pool.emplace_back([&] {
        // The atomic increment hands each index to one thread. Every thread also takes one index
        // past the end before stopping, so 3 files and 16 threads leave the counter at 19.
        for (std::size_t i = next++; i < files.size(); i = next++) {
          auto facts = varn_ast::file_facts(files[i].path, files[i].text);
          benchmark::DoNotOptimize(facts);
        }
      });
    // The workers hold next by reference, and destroying a thread not yet joined terminates the
    // program, so all must finish before the iteration's scope ends.
    for (auto& thread : pool) thread.join();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * files.size()));
  state.counters["files"] = static_cast<double>(files.size());
}
// The main thread mostly sleeps in join, so its CPU time would say little; rates have to come from
// wall time.
BENCHMARK(BM_FactsThreads)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
