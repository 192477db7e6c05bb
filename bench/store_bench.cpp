// A 10,000-issue store on disk: the full load every command starts with
// (cold in a fresh process, warm in a long-lived one), and the save of one
// changed issue (quarantine check of the disk store, one shard written,
// store.meta untouched).
// Targets on the reference machine: load under 300 ms, save under 20 ms.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "model/records/project_store.hpp"
#include "model/store/sharded_store.hpp"
#include "model/store/store_io.hpp"

namespace {
namespace fs = std::filesystem;

constexpr int kIssues = 10000;

model::records::IssueRecord bench_issue(int n) {
  model::records::IssueRecord r;
  r.issue_id = "ISS-" + std::to_string(n);
  r.title = "Issue number " + std::to_string(n) + " with a title of ordinary length";
  r.description_md = "Some description text for the issue, a few lines long.\n\n- one point\n- another point\n";
  r.label_keys = {"feat", "mid"};
  r.file_paths = {"src/model/src/store_io.cpp"};
  r.document_id = "issues";
  r.recorded_at = "2026-01-02T03:04:05Z";
  return r;
}

struct BenchStore {
  fs::path root;
  BenchStore() {
    std::string pattern = (fs::temp_directory_path() / "kavel-store-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    model::records::ProjectStore store = model::records::new_project_store(root.string(), "2026-01-02T03:04:05Z");
    store.issues.entries.reserve(kIssues);
    for (int n = 1; n <= kIssues; ++n) store.issues.entries.push_back(bench_issue(n));
    if (auto written = model::store::write_store(store, root); !written) std::abort();
  }
  ~BenchStore() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

BenchStore& shared_store() {
  static BenchStore store;
  return store;
}

void BM_LoadStore10k(benchmark::State& state) {
  auto& store = shared_store();
  for (auto _ : state) {
    auto loaded = model::store::load_store(store.root);
    if (!loaded || loaded->issues.entries.size() != kIssues) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_LoadStore10k)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A fresh process: nothing decoded yet, every shard read and verified.
void BM_LoadStore10kCold(benchmark::State& state) {
  auto& store = shared_store();
  for (auto _ : state) {
    model::store::forget_decoded_shards();
    auto loaded = model::store::load_store(store.root);
    if (!loaded || loaded->issues.entries.size() != kIssues) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(BM_LoadStore10kCold)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_SaveOneChangedIssue10k(benchmark::State& state) {
  auto& store = shared_store();
  auto loaded = model::store::load_store(store.root);
  if (!loaded) {
    state.SkipWithError("load failed");
    return;
  }
  model::records::ProjectStore base = *loaded;
  model::records::ProjectStore next = base;
  int round = 0;
  for (auto _ : state) {
    next.issues.entries[5000].title = "changed " + std::to_string(++round);
    auto saved = model::store::save_store_with_base(store.root, base, next);
    if (!saved) state.SkipWithError(saved.error().message.c_str());
    state.PauseTiming();
    base.issues.entries[5000] = next.issues.entries[5000];
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SaveOneChangedIssue10k)->Unit(benchmark::kMillisecond);

// The two halves of a save: the quarantine check of the disk store, and the
// write of what changed.
void BM_QuarantineScan10k(benchmark::State& state) {
  auto& store = shared_store();
  for (auto _ : state) {
    auto scanned = model::store::scan_unreadable_records(store.root / ".kavel");
    if (!scanned || !scanned->empty()) state.SkipWithError("scan failed");
  }
}
BENCHMARK(BM_QuarantineScan10k)->Unit(benchmark::kMillisecond);

void BM_WriteOneChangedShard10k(benchmark::State& state) {
  auto& store = shared_store();
  auto loaded = model::store::load_store(store.root);
  if (!loaded) {
    state.SkipWithError("load failed");
    return;
  }
  model::records::ProjectStore base = *loaded;
  model::records::ProjectStore next = base;
  int round = 0;
  for (auto _ : state) {
    next.issues.entries[4000].title = "written " + std::to_string(++round);
    auto saved = model::store::write_store_guarded(store.root / ".kavel", &base, next);
    if (!saved) state.SkipWithError(saved.error().message.c_str());
    state.PauseTiming();
    base.issues.entries[4000] = next.issues.entries[4000];
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WriteOneChangedShard10k)->Unit(benchmark::kMillisecond);

}  // namespace
