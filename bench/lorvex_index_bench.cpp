// Index file reading and writing, the freshness check that runs before
// every MCP tool call, and the sort of the look-up table's hash records,
// on generated data.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/fnv.hpp"
#include "core/json_read.hpp"
#include "core/parallel_sort.hpp"
#include "lorvex_index/freshness.hpp"
#include "lorvex_index/records.hpp"
#include "lorvex_index/store.hpp"

namespace {

std::vector<lorvex::FileEntry> sample_entries(int n) {
  std::vector<lorvex::FileEntry> out;
  for (int i = 0; i < n; ++i) {
    lorvex::FileEntry e;
    e.path = "src/module" + std::to_string(i / 50) + "/file" + std::to_string(i) + ".rs";
    e.layer = static_cast<std::uint8_t>(i % 5);
    e.description = "Handles the part number " + std::to_string(i) + " of the system.";
    e.exports = {"run", "stop", "Config"};
    e.surface_tags = {lorvex::SurfaceTag::Filesystem};
    e.fan_in = static_cast<std::uint32_t>(i % 17);
    e.risk_score = 0.25f * static_cast<float>(i % 4);
    lorvex::FileAnalysis a;
    a.functions = lorvex::FunctionSummary{12, 4, 9, 3};
    a.calls = lorvex::CallSummary{40, 30, 10, 0.75f};
    a.guards = lorvex::GuardSummary{2};
    e.analysis = a;
    out.push_back(std::move(e));
  }
  return out;
}

void BM_WriteFilesJson(benchmark::State& state) {
  auto entries = sample_entries(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(core::to_pretty_json_text(entries));
}
BENCHMARK(BM_WriteFilesJson)->Arg(5000);

// Entries of some forty exports each, and the subsystem each file is named
// to (every fifth file none), for the benchmarks of files.json's writing.
struct NamedEntries {
  std::vector<lorvex::FileEntry> entries;
  std::vector<std::string> subsystems;

  explicit NamedEntries(int n) : entries(sample_entries(n)) {
    for (std::size_t i = 0; i < entries.size(); ++i)
      for (int k = 0; k < 40; ++k) entries[i].exports.push_back("exported_name_" + std::to_string((i + k) % 997));
    for (int s = 0; s < 300; ++s) subsystems.push_back("subsystem-" + std::to_string(s));
  }
  const std::string* subsystem_of(std::size_t i) const {
    return i % 5 == 0 ? nullptr : &subsystems[i % subsystems.size()];
  }
};

// files.json written from its draft and the files' subsystems over a file
// in place that already holds those bytes, as after a change inside one
// body: the file compared and left as it is (the draft, made beside the
// subsystems, is made between the rounds). Kernel-sized (58,816 files),
// each file with some forty exports.
void BM_WriteFilesJsonFromItsDraftOverTheSameFile(benchmark::State& state) {
  const NamedEntries sample(static_cast<int>(state.range(0)));
  const auto& entries = sample.entries;
  auto name = [&](std::size_t i) { return sample.subsystem_of(i); };
  std::string tmpl = (std::filesystem::temp_directory_path() / "lorvex-bench-XXXXXX").string();
  const std::filesystem::path root = ::mkdtemp(tmpl.data());
  const std::filesystem::path path = root / "files.json";
  if (!lorvex::write_file_entries_file(path, lorvex::draft_file_entries(entries), name))
    state.SkipWithError("files.json not written");
  for (auto _ : state) {
    state.PauseTiming();
    lorvex::FileEntriesDraft draft = lorvex::draft_file_entries(entries);
    state.ResumeTiming();
    if (!lorvex::write_file_entries_file(path, std::move(draft), name)) state.SkipWithError("files.json not written");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(std::filesystem::file_size(path)) * state.iterations());
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_WriteFilesJsonFromItsDraftOverTheSameFile)->Arg(58816)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same list written over the same file by a generate that keeps the
// elements' keys beside it: the draft (with each entry's key, here of its
// path) finds every key held and the file is left as it is, unread. Both
// the draft and the write are timed, as both lie on the run's path.
void BM_WriteFilesJsonFromKeptElements(benchmark::State& state) {
  const NamedEntries sample(static_cast<int>(state.range(0)));
  const auto& entries = sample.entries;
  auto name = [&](std::size_t i) { return sample.subsystem_of(i); };
  std::vector<std::uint64_t> keys;
  for (const auto& e : entries) keys.push_back(core::fnv1a64_words(e.path));
  constexpr std::uint64_t kBuild = 1;
  std::string tmpl = (std::filesystem::temp_directory_path() / "lorvex-bench-XXXXXX").string();
  const std::filesystem::path root = ::mkdtemp(tmpl.data());
  const std::filesystem::path path = root / "files.json";
  if (!lorvex::write_file_entries_file(path, lorvex::draft_file_entries(entries, path, keys, kBuild), name))
    state.SkipWithError("files.json not written");
  for (auto _ : state) {
    lorvex::FileEntriesTaken taken;
    if (!lorvex::write_file_entries_file(path, lorvex::draft_file_entries(entries, path, keys, kBuild), name, &taken))
      state.SkipWithError("files.json not written");
    if (!taken.served || taken.drafted != 0) state.SkipWithError("the kept elements did not serve");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(std::filesystem::file_size(path)) * state.iterations());
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_WriteFilesJsonFromKeptElements)->Arg(58816)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReadFilesJson(benchmark::State& state) {
  auto text = core::to_pretty_json_text(sample_entries(static_cast<int>(state.range(0))));
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
  for (auto _ : state) benchmark::DoNotOptimize(core::json_from_text<std::vector<lorvex::FileEntry>>(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size()) * state.iterations());
}
BENCHMARK(BM_ReadFilesJson)->Arg(5000);

// A tree of small source files with a matching index, checked as a whole.
void BM_IndexFreshness(benchmark::State& state) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "lorvex-bench-XXXXXX").string();
  std::filesystem::path root = ::mkdtemp(tmpl.data());
  lorvex::ProjectIndex index;
  for (int i = 0; i < state.range(0); ++i) {
    std::string rel = "src/m" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".rs";
    std::filesystem::create_directories((root / rel).parent_path());
    std::ofstream(root / rel) << "fn f" << i << "() {}\n";
    index.file_hashes[rel] = *lorvex::content_hash(root / rel);
  }
  std::filesystem::create_directories(root / ".lorvex");
  (void)core::write_file_atomic(root / ".lorvex/project.json", lorvex::project_index_to_pretty_json(index),
                                lorvex::index_write_options());
  for (auto _ : state) benchmark::DoNotOptimize(lorvex::index_freshness(root));
  std::filesystem::remove_all(root);
}
BENCHMARK(BM_IndexFreshness)->Arg(2000)->Unit(benchmark::kMillisecond);

// The name hashes of a look-up table's symbols in element order, the
// kernel's 5.8 million with a name shared by two symbols on average,
// sorted by hash as a fresh table sorts them: over the workers (arg 1) or
// in one part, on one thread (arg 0). Each round copies the records first.
void BM_SortLookupHashes(benchmark::State& state) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> records(static_cast<std::size_t>(state.range(0)));
  std::uint32_t x = 12345;
  for (std::size_t i = 0; i < records.size(); ++i) {
    x = x * 1103515245u + 12345u;
    records[i] = {(x % static_cast<std::uint32_t>(records.size() / 2 + 1)) * 2654435761u, static_cast<std::uint32_t>(i)};
  }
  const auto hash = [](const auto& r) { return r.first; };
  for (auto _ : state) {
    auto sorted = records;
    core::parallel_radix_sort(sorted, hash, state.range(1) ? std::size_t{1} << 16 : sorted.size());
    benchmark::DoNotOptimize(sorted.data());
  }
}
BENCHMARK(BM_SortLookupHashes)->Args({5800000, 1})->Args({5800000, 0})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
