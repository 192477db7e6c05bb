// Wall time of `kavel list` and `kavel show <id>` on a store of 10,000
// issues, each run a fresh process in a git repository. Target: under 150 ms
// per run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "program_bench_support.hpp"
#include "platform/command.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kIssues = 10'000;

using bench_store::run_in;

// Built once per process: a repository with an initialised store of
// kIssues issues, removed at exit.
struct LargeStore {
  fs::path root;
  std::string error;

  LargeStore() {
    char tmpl[] = "/tmp/kavel-bench-XXXXXX";
    root = ::mkdtemp(tmpl);
    run_in(root, "git", {"init", "-q", "-b", "main"});
    auto init = run_in(root, KAVEL_BINARY, {"init"});
    if (!init.succeeded()) {
      error = "kavel init failed: " + init.err;
      return;
    }
    if (error = bench_store::fill_issues(root, kIssues); !error.empty()) return;
    // The first open of a store written behind the program's back does its
    // one-time load maintenance (missing time stamps, a full save); a change
    // then commits the store to its ref, as every store in use has one, so
    // the runs measured include the reconciliation against that ref.
    if (auto warm = run_in(root, KAVEL_BINARY, {"comment", "add", "ISS-01", "warm-up"}); !warm.succeeded())
      error = "warm-up change failed: " + warm.err;
  }
  ~LargeStore() { fs::remove_all(root); }
};

const LargeStore& large_store() {
  static LargeStore store;
  return store;
}

void run_kavel(benchmark::State& state, std::vector<std::string> args) {
  const auto& store = large_store();
  if (!store.error.empty()) {
    state.SkipWithError(store.error.c_str());
    return;
  }
  for (auto _ : state) {
    auto run = run_in(store.root, KAVEL_BINARY, args);
    if (!run.succeeded()) {
      std::string message = "kavel " + args.front() + " failed: " + run.err;
      state.SkipWithError(message.c_str());
      break;
    }
    benchmark::DoNotOptimize(run.out.size());
  }
}

void BM_KavelList(benchmark::State& state) { run_kavel(state, {"list"}); }
void BM_KavelShow(benchmark::State& state) { run_kavel(state, {"show", "ISS-5000"}); }
// Opens the whole workspace and prints one issue's comments: the load that
// list and show share, with next to nothing rendered.
void BM_KavelCommentList(benchmark::State& state) { run_kavel(state, {"comment", "list", "ISS-5000"}); }
void BM_KavelLint(benchmark::State& state) { run_kavel(state, {"lint"}); }

BENCHMARK(BM_KavelList)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_KavelShow)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_KavelCommentList)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();
BENCHMARK(BM_KavelLint)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
