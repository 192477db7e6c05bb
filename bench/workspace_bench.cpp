// A 10,000-issue workspace: the load every command starts with (store read,
// conversion to the editing form, avatars), and the save of one edited issue
// (store.meta re-read, base and current converted back, the new-record and
// deleted-record checks, one shard written). Also the id allocation, which
// lists the issue shard folder.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "model/workspace/issue_ids.hpp"
#include "model/workspace/store_init.hpp"
#include "model/store/store_io.hpp"
#include "model/workspace/workspace.hpp"

namespace {
namespace fs = std::filesystem;

// Writes one generated store to a temporary folder and times loading it, saving an edit and
// choosing the next id. The store is built by the first call to shared() and used by all three
// benchmarks, each of which opens its own workspace from it. The load benchmark times that
// opening; the other two do it before their loops.
constexpr int kIssues = 10000;

// The result depends only on n, with a fixed timestamp, so every run measures the same data.
model::records::IssueRecord bench_issue(int n) {
  model::records::IssueRecord r;
  r.issue_id = model::records::format_issue_id("ISS", static_cast<std::uint32_t>(n));
  r.title = "Issue number " + std::to_string(n) + " with a title of ordinary length";
  r.description_md = "Some description text for the issue, a few lines long.\n\n- one point\n- another point\n";
  r.label_keys = {"feat", "mid"};
  r.file_paths = {"src/model/src/workspace.cpp"};
  r.depends_on = {model::records::IssueRef::local("ISS-01")};
  r.document_id = "doc-1";
  r.sort_order = static_cast<std::uint32_t>(n);
  r.recorded_at = "2026-01-02T03:04:05Z";
  return r;
}

struct BenchWorkspace {
  fs::path root;
  BenchWorkspace() {
    std::string pattern = (fs::temp_directory_path() / "kavel-ws-bench-XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so it needs the string's writable buffer.
    // The unique folder keeps concurrent runs apart.
    root = ::mkdtemp(pattern.data());
    model::records::ProjectStore store =
        model::workspace::new_named_project_store("bench", "bench", "2026-01-02T03:04:05Z");
    store.issues.entries.reserve(kIssues);
    for (int n = 1; n <= kIssues; ++n) store.issues.entries.push_back(bench_issue(n));
    // A constructor has no benchmark state to report to, and timings over a store that failed to
    // write would mean nothing, so the program stops.
    if (auto written = model::store::write_store(store, root); !written) std::abort();
  }
  ~BenchWorkspace() {
    // The error_code form reports failure without throwing; an exception leaving a destructor
    // would end the program.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

BenchWorkspace& shared() {
  static BenchWorkspace ws;
  return ws;
}

void BM_LoadWorkspace10k(benchmark::State& state) {
  auto& bench = shared();
  for (auto _ : state) {
    auto ws = model::workspace::open_workspace(
        bench.root, model::workspace::OpenOptions::as_stored(model::workspace::LoadMode::ReadOnly));
    // The count is checked too, so a load that returns fewer than 10,000 issues isn't reported as
    // a fast one.
    if (!ws || ws->issues.size() != kIssues) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(ws);
  }
}
BENCHMARK(BM_LoadWorkspace10k)->Unit(benchmark::kMillisecond);

void BM_SaveOneEdit10k(benchmark::State& state) {
  auto& bench = shared();
  auto ws = model::workspace::open_workspace(
      bench.root, model::workspace::OpenOptions::as_stored(model::workspace::LoadMode::ReadOnly));
  if (!ws) {
    state.SkipWithError("load failed");
    return;
  }
  int round = 0;
  for (auto _ : state) {
    // The counter gives each round a title unlike the last, "edited 1" then "edited 2", so
    // repeated saves keep having one changed issue to find.
    ws->issues[5000].title = "edited " + std::to_string(++round);
    if (!model::workspace::save_workspace(*ws)) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_SaveOneEdit10k)->Unit(benchmark::kMillisecond);

void BM_NextIssueId10k(benchmark::State& state) {
  auto& bench = shared();
  auto ws = model::workspace::open_workspace(
      bench.root, model::workspace::OpenOptions::as_stored(model::workspace::LoadMode::ReadOnly));
  if (!ws) {
    state.SkipWithError("load failed");
    return;
  }
  for (auto _ : state) {
    // No issue is added between calls, so each iteration repeats the same allocation instead of
    // moving through the ids.
    auto id = model::workspace::next_issue_id(*ws, "ISS");
    benchmark::DoNotOptimize(id);
  }
}
BENCHMARK(BM_NextIssueId10k)->Unit(benchmark::kMillisecond);

}  // namespace
