// `lorvex architecture generate` (format both) on a large real tree, as a
// whole process, beside `lorvex generate` on the same tree. The tree is
// LORVEX_BENCH_ARCH_TREE (default /usr/include), copied into a temporary
// folder (only the files a map would index, hidden and build folders left
// out) and generated once before the runs.
// Counter x_generate: the architecture run's time as a multiple of the map's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "lorvex_program_support.hpp"

namespace {

namespace fs = std::filesystem;

using bench_lorvex::lorvex;

double timed(const fs::path& root, const std::vector<std::string>& args) {
  const auto start = std::chrono::steady_clock::now();
  auto run = lorvex(root, args);
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!run.succeeded()) std::fprintf(stderr, "lorvex %s failed: %s\n", args.front().c_str(), run.err.c_str());
  return s;
}

const std::vector<std::string> kGenerate{"generate", "--purpose", "Benchmark tree"};
const std::vector<std::string> kArchitecture{"architecture", "generate", "--format", "both"};

struct Tree {
  fs::path root;
  double generate_seconds = 0;
};

const Tree& tree() {
  static Tree t = [] {
    Tree t;
    const char* env = std::getenv("LORVEX_BENCH_ARCH_TREE");
    const fs::path from = env ? env : "/usr/include";
    t.root = fs::temp_directory_path() / ("lorvex-arch-bench-" + std::to_string(::getpid()));
    fs::remove_all(t.root);
    const std::set<std::string> kinds{".rs", ".py", ".go", ".c", ".h", ".cc", ".hh", ".cpp", ".cxx", ".hpp",
                                      ".hxx", ".js", ".jsx", ".mjs", ".ts", ".tsx", ".swift", ".md", ".toml"};
    const std::set<std::string> skipped{"build", "build-asan", "build-fuzz", "node_modules", "target", "dist"};
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(from, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (it->is_directory() && (name.starts_with(".") || skipped.contains(name))) {
        it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file() || it->is_symlink() || !kinds.contains(it->path().extension().string())) continue;
      const fs::path dst = t.root / it->path().lexically_relative(from);
      fs::create_directories(dst.parent_path());
      fs::copy_file(it->path(), dst, fs::copy_options::overwrite_existing, ec);
      ec.clear();
    }
    std::ofstream(t.root / "README.md", std::ios::app) << "\nBenchmark tree.\n";
    static fs::path made = t.root;
    std::atexit([] {
      std::error_code e;
      fs::remove_all(made, e);
    });
    (void)timed(t.root, kGenerate);  // warms the page cache
    t.generate_seconds = timed(t.root, kGenerate);
    return t;
  }();
  return t;
}

void BM_Generate(benchmark::State& state) {
  const Tree& t = tree();
  for (auto _ : state) state.SetIterationTime(timed(t.root, kGenerate));
}
BENCHMARK(BM_Generate)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ArchitectureGenerate(benchmark::State& state) {
  const Tree& t = tree();
  double total = 0;
  for (auto _ : state) {
    const double s = timed(t.root, kArchitecture);
    total += s;
    state.SetIterationTime(s);
  }
  state.counters["x_generate"] = total / static_cast<double>(state.iterations()) / t.generate_seconds;
}
BENCHMARK(BM_ArchitectureGenerate)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
