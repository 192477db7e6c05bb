// `lorvex generate` on a real C tree and a real TypeScript tree, beside a
// plain tree-sitter parse of the same files on 16 threads. The trees are
// copied into a temporary folder first (generate writes .lorvex/ into its
// root). LORVEX_BENCH_C_TREE and LORVEX_BENCH_TS_TREE choose other trees.
// Counters: files/s, the process's peak resident memory (MiB) and the CPU
// time of one run over all threads (ms).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <tree_sitter/api.h>

#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <filesystem>
#include <thread>
#include <unistd.h>
#include <vector>

#include "commands/generate_cmd.hpp"
#include "pipeline/pipeline.hpp"
#include "lorvex_index/regular_file.hpp"
#include "lorvex_index/symbols.hpp"
#include "varn_ast/facts.hpp"

extern "C" const TSLanguage* tree_sitter_cpp();
extern "C" const TSLanguage* tree_sitter_typescript();

namespace {

namespace fs = std::filesystem;

struct Tree {
  fs::path root;
  std::vector<fs::path> files;
};

// Copies every file with one of the extensions below `from` into a new folder.
Tree copy_tree(const fs::path& from, const std::vector<std::string>& exts, const std::string& tag) {
  Tree t;
  t.root = fs::temp_directory_path() / ("lorvex-bench-" + tag + "-" + std::to_string(::getpid()));
  fs::remove_all(t.root);
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(from, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    auto ext = it->path().extension().string();
    if (std::find(exts.begin(), exts.end(), ext) == exts.end()) continue;
    if (it->path().string().ends_with(".d.ts")) continue;
    auto rel = it->path().lexically_relative(from);
    std::string r = rel.generic_string();
    // The walk of generate leaves these names out; the copy flattens them.
    for (const char* skip : {"node_modules/", "dist/", "build/", "vendor/", "target/"})
      for (auto p = r.find(skip); p != std::string::npos; p = r.find(skip)) r.replace(p, std::strlen(skip), "m_" + std::string(skip));
    fs::path dst = t.root / r;
    fs::create_directories(dst.parent_path());
    fs::copy_file(it->path(), dst, fs::copy_options::overwrite_existing, ec);
    if (!ec) t.files.push_back(dst);
  }
  std::ofstream(t.root / "README.md") << "Benchmark tree.\n";
  static std::vector<fs::path> made;
  if (made.empty()) std::atexit([] {
    std::error_code ec;
    for (const auto& p : made) fs::remove_all(p, ec);
  });
  made.push_back(t.root);
  return t;
}

const Tree& c_tree() {
  static Tree t = [] {
    const char* env = std::getenv("LORVEX_BENCH_C_TREE");
    return copy_tree(env ? env : "/usr/include/linux", {".c", ".h"}, "c");
  }();
  return t;
}

const Tree& ts_tree() {
  static Tree t = [] {
    const char* env = std::getenv("LORVEX_BENCH_TS_TREE");
    return copy_tree(env ? env : "/work/main/node_modules", {".ts"}, "ts");
  }();
  return t;
}

double peak_mib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

// CPU time of the whole process (every thread, user and system), in ms.
double process_cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

// Wall time says how long a user waits, but it moves with whatever else the
// machine runs; the CPU time spent per run (all threads) moves much less and
// shows how much work each stage is.
struct CpuCounter {
  benchmark::State& state;
  double start = process_cpu_ms();
  ~CpuCounter() {
    state.counters["cpu_ms"] = (process_cpu_ms() - start) / static_cast<double>(state.iterations());
  }
};

void run_generate(benchmark::State& state, const Tree& tree) {
  CpuCounter cpu{state};
  for (auto _ : state) {
    lorvex::GenerateOptions options;
    options.purpose = "Benchmark tree";
    std::string report;
    lorvex::Output out(report);
    auto r = lorvex::generate_map(out, tree.root, tree.root / "LORVEX.md", options, false);
    if (!r) state.SkipWithError(r.error().text().c_str());
  }
  state.counters["files"] = static_cast<double>(tree.files.size());
  state.counters["files_per_s"] =
      benchmark::Counter(static_cast<double>(tree.files.size()), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_MiB"] = peak_mib();
}

void run_parse(benchmark::State& state, const Tree& tree, const TSLanguage* (*language)()) {
  CpuCounter cpu{state};
  for (auto _ : state) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < 16; ++t)
      pool.emplace_back([&] {
        TSParser* parser = ts_parser_new();
        ts_parser_set_language(parser, language());
        for (;;) {
          std::size_t i = next.fetch_add(1);
          if (i >= tree.files.size()) break;
          auto read = lorvex::read_regular_file(tree.files[i]);
          if (!read.text) continue;
          TSTree* parsed = ts_parser_parse_string(parser, nullptr, read.text->data(),
                                                  static_cast<std::uint32_t>(read.text->size()));
          benchmark::DoNotOptimize(parsed);
          ts_tree_delete(parsed);
        }
        ts_parser_delete(parser);
      });
    for (auto& t : pool) t.join();
  }
  state.counters["files"] = static_cast<double>(tree.files.size());
  state.counters["files_per_s"] =
      benchmark::Counter(static_cast<double>(tree.files.size()), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_MiB"] = peak_mib();
}

// The syntax-facts harvest alone (every stage of the facts library) on 16
// threads: the share of generate that belongs to per-file analysis.
void run_facts(benchmark::State& state, const Tree& tree) {
  CpuCounter cpu{state};
  for (auto _ : state) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (int t = 0; t < 16; ++t)
      pool.emplace_back([&] {
        for (;;) {
          std::size_t i = next.fetch_add(1);
          if (i >= tree.files.size()) break;
          auto read = lorvex::read_regular_file(tree.files[i]);
          if (!read.text) continue;
          auto rel = tree.files[i].lexically_relative(tree.root).generic_string();
          benchmark::DoNotOptimize(varn_ast::file_facts(rel, *read.text));
        }
      });
    for (auto& t : pool) t.join();
  }
  state.counters["files"] = static_cast<double>(tree.files.size());
  state.counters["files_per_s"] =
      benchmark::Counter(static_cast<double>(tree.files.size()), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_MiB"] = peak_mib();
}

void BM_FactsOnly_C(benchmark::State& s) { run_facts(s, c_tree()); }
void BM_FactsOnly_TypeScript(benchmark::State& s) { run_facts(s, ts_tree()); }
void BM_ParseOnly_C(benchmark::State& s) { run_parse(s, c_tree(), tree_sitter_cpp); }
void BM_Generate_C(benchmark::State& s) { run_generate(s, c_tree()); }
void BM_ParseOnly_TypeScript(benchmark::State& s) { run_parse(s, ts_tree(), tree_sitter_typescript); }
void BM_Generate_TypeScript(benchmark::State& s) { run_generate(s, ts_tree()); }

// Subsystem detection alone on a synthetic tree: 20,000 production files in
// 500 folders, each file importing 4 files of its own folder and one shared
// header used by every file.
void BM_Clustering_Synthetic(benchmark::State& state) {
  std::vector<lorvex::FileEntry> entries;
  lorvex::DependencyGraph graph;
  const int dirs = 500, per_dir = 40;
  for (int d = 0; d < dirs; ++d)
    for (int f = 0; f < per_dir; ++f) {
      lorvex::FileEntry e;
      e.path = "d" + std::to_string(d) + "/f" + std::to_string(f) + ".c";
      entries.push_back(e);
      for (int k = 1; k <= 4; ++k)
        graph.edges.push_back({e.path, "d" + std::to_string(d) + "/f" + std::to_string((f + k) % per_dir) + ".c",
                               lorvex::GraphEdgeKind::Import, false});
      graph.edges.push_back({e.path, "d0/f0.c", lorvex::GraphEdgeKind::Import, false});
    }
  for (auto _ : state) benchmark::DoNotOptimize(lorvex::pipeline::density_cluster_subsystems(entries, graph));
  state.counters["files"] = static_cast<double>(entries.size());
  state.counters["edges"] = static_cast<double>(graph.edges.size());
  state.counters["peak_MiB"] = peak_mib();
}
BENCHMARK(BM_Clustering_Synthetic)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// Subsystem detection on trees shaped like a large C code base, growing:
// folders of 25 files that import 3 files of their own folder, and shared
// headers (one per 200 files) of which each file imports 6 and each header
// 3, picked so that the most used headers are imported by a share of the
// whole tree. The time per edge shows whether the stage grows faster than
// the graph. The CPU time is that of all threads.
void BM_Clustering_Scaling(benchmark::State& state) {
  const auto files = static_cast<std::size_t>(state.range(0));
  const std::size_t headers = files / 200;
  std::mt19937 random(41);
  auto header = [&] {
    const double u = std::uniform_real_distribution<double>(0.0, 1.0)(random);
    return "include/h" + std::to_string(static_cast<std::size_t>(static_cast<double>(headers) * u * u * u)) + ".h";
  };
  std::vector<lorvex::FileEntry> entries;
  lorvex::DependencyGraph graph;
  auto add_file = [&](std::string path) {
    lorvex::FileEntry& e = entries.emplace_back();
    e.path = std::move(path);
    e.file_kind = lorvex::FileKind::Production;
  };
  for (std::size_t h = 0; h < headers; ++h) add_file("include/h" + std::to_string(h) + ".h");
  for (std::size_t f = 0; f < files; ++f) add_file("d" + std::to_string(f / 25) + "/f" + std::to_string(f % 25) + ".c");
  auto link = [&](const std::string& from, std::string to) {
    graph.edges.push_back({from, std::move(to), lorvex::GraphEdgeKind::Import, false});
  };
  for (std::size_t h = 0; h < headers; ++h)
    for (int k = 0; k < 3; ++k) link(entries[h].path, header());
  for (std::size_t f = 0; f < files; ++f) {
    const std::string& from = entries[headers + f].path;
    for (int k = 0; k < 3; ++k)
      link(from, "d" + std::to_string(f / 25) + "/f" + std::to_string(random() % 25) + ".c");
    for (int k = 0; k < 6; ++k) link(from, header());
  }
  for (auto _ : state) benchmark::DoNotOptimize(lorvex::pipeline::density_cluster_subsystems(entries, graph));
  state.counters["files"] = static_cast<double>(entries.size());
  state.counters["edges"] = static_cast<double>(graph.edges.size());
  state.counters["ns_per_edge"] = benchmark::Counter(static_cast<double>(graph.edges.size()) * 1e-9,
                                                     benchmark::Counter::kIsIterationInvariantRate |
                                                         benchmark::Counter::kInvert);
}
BENCHMARK(BM_Clustering_Scaling)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(3)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Arg(80000)
    ->Arg(160000);

// Subsystem detection on the index a `lorvex generate` wrote into the tree
// named by LORVEX_BENCH_CLUSTER_TREE (its .lorvex/files.json and
// edges.json); skipped without it. The CPU time is that of all threads.
void BM_Clustering_Tree(benchmark::State& state) {
  const char* root = std::getenv("LORVEX_BENCH_CLUSTER_TREE");
  if (!root) {
    state.SkipWithError("LORVEX_BENCH_CLUSTER_TREE is not set");
    return;
  }
  auto read = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  auto entries = core::parse_json_as<std::vector<lorvex::FileEntry>>(read(fs::path(root) / ".lorvex" / "files.json"));
  auto edges = core::parse_json_as<std::vector<lorvex::EdgeRecord>>(read(fs::path(root) / ".lorvex" / "edges.json"));
  if (!entries || !edges) {
    state.SkipWithError("the tree's files.json or edges.json could not be read");
    return;
  }
  lorvex::DependencyGraph graph;
  for (auto& e : *edges)
    graph.edges.push_back({std::move(e.from), std::move(e.to),
                           e.kind == lorvex::EdgeKind::Import ? lorvex::GraphEdgeKind::Import
                           : e.kind == lorvex::EdgeKind::Call ? lorvex::GraphEdgeKind::Call
                                                              : lorvex::GraphEdgeKind::Trait,
                           e.annotation.has_value()});
  lorvex::pipeline::DetectedSubsystems found;
  for (auto _ : state) found = lorvex::pipeline::density_cluster_subsystems(*entries, graph);
  state.counters["files"] = static_cast<double>(entries->size());
  state.counters["edges"] = static_cast<double>(graph.edges.size());
  state.counters["subsystems"] = static_cast<double>(found.subsystems.size());
  // A digest of what was found, to hold two builds' results side by side.
  std::uint64_t digest = 1469598103934665603ull;
  auto mix = [&](std::string_view text) {
    for (const char c : text) digest = (digest ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    digest = (digest ^ 0xff) * 1099511628211ull;
  };
  for (const auto& s : found.subsystems) {
    mix(s.name);
    mix(s.purpose);
    for (const auto& f : s.files) mix(f);
    for (const auto& f : s.hotspot_files) mix(f);
    mix(std::to_string(std::bit_cast<std::uint64_t>(s.internal_edge_density)));
    mix(std::to_string(s.external_callers));
  }
  state.counters["digest"] = static_cast<double>(digest >> 12);
}
BENCHMARK(BM_Clustering_Tree)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(3);

BENCHMARK(BM_ParseOnly_C)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FactsOnly_C)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Generate_C)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ParseOnly_TypeScript)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FactsOnly_TypeScript)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Generate_TypeScript)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
