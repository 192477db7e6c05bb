// `lorvex grep` over the index of a large real tree beside `grep -rn` of the
// same pattern over the same files, each a whole process. The tree is
// /usr/include (or LORVEX_BENCH_GREP_TREE), its .h and .c files copied into a
// temporary folder and generated once; lorvex searches with --include-all
// and grep skips what lorvex's walk skips (hidden names, dist, build,
// target) and binary files.
// Counter x_grep: lorvex's time as a multiple of grep's for the same pattern.
// BM_Catastrophic: a pattern that backtracks without end in a backtracking
// engine, on one file of growing size; the fitted complexity should be O(N).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/command.hpp"

namespace {

namespace fs = std::filesystem;

platform::CommandRun run(const fs::path& cwd, const std::string& program, std::vector<std::string> args) {
  platform::CommandSpec spec;
  spec.program = program;
  spec.args = std::move(args);
  spec.cwd = cwd;
  spec.env = {{"LORVEX_CLI", "1"}, {"LC_ALL", "C.UTF-8"}};
  return platform::run_command(spec);
}

double seconds(const fs::path& cwd, const std::string& program, const std::vector<std::string>& args) {
  auto start = std::chrono::steady_clock::now();
  (void)run(cwd, program, args);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The tree is named by its absolute path: grep would apply --exclude-dir=.*
// to a starting folder written ".".
std::vector<std::string> grep_args(const std::string& pattern, const fs::path& root) {
  return {"-rnIE", "--exclude-dir=.*", "--exclude-dir=dist", "--exclude-dir=build", "--exclude-dir=target",
          "--exclude=.*", "--exclude=dist", "--exclude=build", "--exclude=target", "--", pattern, root.string()};
}

fs::path made_root;

const fs::path& tree() {
  static fs::path root = [] {
    const char* env = std::getenv("LORVEX_BENCH_GREP_TREE");
    fs::path from = env ? env : "/usr/include";
    fs::path t = fs::temp_directory_path() / ("lorvex-grep-bench-" + std::to_string(::getpid()));
    fs::remove_all(t);
    std::error_code ec;
    std::size_t files = 0;
    for (auto it = fs::recursive_directory_iterator(from, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      auto ext = it->path().extension().string();
      if (ext != ".h" && ext != ".c") continue;
      fs::path dst = t / it->path().lexically_relative(from);
      fs::create_directories(dst.parent_path());
      fs::copy_file(it->path(), dst, fs::copy_options::overwrite_existing, ec);
      ++files;
    }
    std::ofstream(t / "README.md") << "Benchmark tree.\n";
    made_root = t;
    std::atexit([] {
      std::error_code e;
      fs::remove_all(made_root, e);
    });
    auto gen = run(t, LORVEX_BINARY, {"generate", "--purpose", "System headers"});
    if (!gen.succeeded()) std::fprintf(stderr, "generate failed: %s\n", gen.err.c_str());
    std::fprintf(stderr, "grep benchmark tree: %zu files from %s\n", files, from.c_str());
    return t;
  }();
  return root;
}

// grep's median time for a pattern, measured once.
double grep_seconds(const std::string& pattern) {
  static std::map<std::string, double> cache;
  if (auto it = cache.find(pattern); it != cache.end()) return it->second;
  std::vector<double> runs;
  for (int i = 0; i < 7; ++i) runs.push_back(seconds(tree(), "grep", grep_args(pattern, tree())));
  std::sort(runs.begin(), runs.end());
  return cache[pattern] = runs[runs.size() / 2];
}

void lorvex_grep(benchmark::State& state, const std::string& pattern) {
  const fs::path& root = tree();
  const double reference = grep_seconds(pattern);
  double total = 0;
  std::size_t lines = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto r = run(root, LORVEX_BINARY, {"grep", "--include-all", pattern});
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (r.kind != platform::CommandRun::Kind::Completed) state.SkipWithError("lorvex grep did not finish");
    lines = static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n'));
  }
  state.counters["x_grep"] = total / static_cast<double>(state.iterations()) / reference;
  state.counters["grep_ms"] = reference * 1000.0;
  state.counters["out_lines"] = static_cast<double>(lines);
}

void BM_GrepLiteral(benchmark::State& s) { lorvex_grep(s, "define"); }
void BM_GrepRare(benchmark::State& s) { lorvex_grep(s, "sockaddr_in6"); }
void BM_GrepRegex(benchmark::State& s) { lorvex_grep(s, "[a-z]+_init\\("); }
void BM_GrepCatastrophic(benchmark::State& s) { lorvex_grep(s, "^(a+)+$"); }

void BM_Catastrophic(benchmark::State& state) {
  static fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("lorvex-grep-linear-" + std::to_string(::getpid()));
    fs::create_directories(d / ".lorvex");
    std::ofstream(d / ".lorvex/project.json") << "{}";
    static fs::path keep = d;
    std::atexit([] {
      std::error_code e;
      fs::remove_all(keep, e);
    });
    return d;
  }();
  const auto bytes = static_cast<std::size_t>(state.range(0)) << 20;
  {
    std::ofstream f(dir / "big.c", std::ios::trunc);
    std::string line(1023, 'a');
    line += '\n';
    for (std::size_t written = 0; written < bytes; written += line.size()) f << line;
  }
  for (auto _ : state) {
    auto r = run(dir, LORVEX_BINARY, {"grep", "^(a+)+b$"});
    benchmark::DoNotOptimize(r.exit_code);
  }
  state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_GrepLiteral)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrepRare)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrepRegex)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_GrepCatastrophic)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Catastrophic)->RangeMultiplier(2)->Range(8, 64)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Complexity(benchmark::oN);

}  // namespace
