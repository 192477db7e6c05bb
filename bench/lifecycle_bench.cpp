// Wall time of `kavel start <id>` and `kavel finish <id>` on a store of
// 10,000 issues in a repository whose `origin` is a local bare repository,
// each run a fresh process: the store load, the ownership confirmation with
// the remote (sync, compare-and-swap push, verifying fetch), the store
// commit after the command and the execution worktree's creation or
// teardown (with one preserved file at finish).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "program_bench_support.hpp"
#include "platform/command.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kIssues = 10'000;
constexpr const char* kIssue = "ISS-5000";

using bench_store::run_in;

// Built once per process: a checkout with a bare `origin`, an initialised
// store of kIssues issues published there, and one registered person;
// removed at exit.
struct LargeStore {
  fs::path top, root;
  std::string error;

  LargeStore() {
    char tmpl[] = "/tmp/kavel-bench-XXXXXX";
    top = ::mkdtemp(tmpl);
    root = top / "repo";
    fs::create_directories(root);
    run_in(top, "git", {"init", "-q", "--bare", "-b", "main", "remote.git"});
    run_in(root, "git", {"init", "-q", "-b", "main"});
    std::ofstream(root / "README.md") << "bench\n";
    run_in(root, "git", {"add", "README.md"});
    run_in(root, "git", {"commit", "-qm", "init"});
    run_in(root, "git", {"remote", "add", "origin", (top / "remote.git").string()});
    run_in(root, "git", {"push", "-q", "origin", "main"});
    auto init = run_in(root, KAVEL_BINARY, {"init"});
    if (!init.succeeded()) {
      error = "kavel init failed: " + init.err;
      return;
    }
    if (error = bench_store::fill_issues(root, kIssues); !error.empty()) return;
    // The first open does its one-time load maintenance; registering the
    // person then commits and publishes the store, so every measured run
    // starts from a store in step with its remote.
    if (auto warm = run_in(root, KAVEL_BINARY, {"people", "add", "bench", "Bench"}); !warm.succeeded())
      error = "warm-up change failed: " + warm.err;
  }
  ~LargeStore() { fs::remove_all(top); }
};

const LargeStore& large_store() {
  static LargeStore store;
  return store;
}

bool kavel(benchmark::State& state, const std::vector<std::string>& args, double* seconds = nullptr) {
  const auto begin = std::chrono::steady_clock::now();
  auto run = run_in(large_store().root, KAVEL_BINARY, args);
  if (seconds) *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  if (!run.succeeded()) {
    const std::string message = "kavel " + args.front() + " failed: " + run.err;
    state.SkipWithError(message.c_str());
    return false;
  }
  return true;
}

// Times one of the two verbs; the other runs untimed around it so every
// iteration begins from the same state.
void cycle(benchmark::State& state, bool time_start) {
  if (!large_store().error.empty()) {
    state.SkipWithError(large_store().error.c_str());
    return;
  }
  const fs::path work = large_store().root / ".kavel" / "worktrees" / kIssue / "work.txt";
  for (auto _ : state) {
    double seconds = 0;
    if (!kavel(state, {"start", kIssue}, time_start ? &seconds : nullptr)) break;
    std::ofstream(work) << "uncommitted\n";
    if (!kavel(state, {"finish", kIssue}, time_start ? nullptr : &seconds)) break;
    state.SetIterationTime(seconds);
  }
}

void BM_KavelStart(benchmark::State& state) { cycle(state, true); }
void BM_KavelFinish(benchmark::State& state) { cycle(state, false); }

BENCHMARK(BM_KavelStart)->Unit(benchmark::kMillisecond)->Iterations(8)->UseManualTime();
BENCHMARK(BM_KavelFinish)->Unit(benchmark::kMillisecond)->Iterations(8)->UseManualTime();

}  // namespace
