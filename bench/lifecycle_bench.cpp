// Wall time of `kavel start <id>`, `kavel finish <id>` and `kavel done <id>`
// on a store of 10,000 issues in a repository whose `origin` is a local bare
// repository, each run a fresh process: the store load, the ownership
// confirmation with the remote (sync, compare-and-swap push, verifying
// fetch), the store commit after the command and the execution worktree's
// creation or teardown (with one preserved file at finish). `done` is timed
// on the worktree road twice: the first call stages the worktree, runs the
// gates, makes the done-commit and freezes the candidate; the second finds
// the same candidate and lands it (fast-forward of main, atomic push of main
// and the store, the close confirmed by the remote, worktree teardown).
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

// Backlog issues of the store (every third issue is done), one per landing.
std::string next_open_issue() {
  static int n = 7000;
  do ++n;
  while (n % 3 == 0);
  return "ISS-" + std::to_string(n);
}

// Starts a fresh issue with work in its worktree and a Resolution Contract
// (untimed), then times the freezing `done` or the landing one.
void land_cycle(benchmark::State& state, bool time_land) {
  if (!large_store().error.empty()) {
    state.SkipWithError(large_store().error.c_str());
    return;
  }
  const fs::path resolution = large_store().top / "resolution.md";
  std::ofstream(resolution) << "**What changed:** a\n**Why:** b\n**Verification:** c\n**Handoff:** d\n";
  for (auto _ : state) {
    const std::string id = next_open_issue();
    if (!kavel(state, {"start", id})) break;
    std::ofstream(large_store().root / ".kavel" / "worktrees" / id / (id + ".txt")) << "work\n";
    if (!kavel(state, {"edit", id, "--resolution-file", resolution.string()})) break;
    double freeze = 0, land = 0;
    if (!kavel(state, {"done", id}, &freeze)) break;
    if (!kavel(state, {"done", id}, &land)) break;
    state.SetIterationTime(time_land ? land : freeze);
  }
}

void BM_KavelStart(benchmark::State& state) { cycle(state, true); }
void BM_KavelFinish(benchmark::State& state) { cycle(state, false); }

void BM_KavelDoneFreeze(benchmark::State& state) { land_cycle(state, false); }
void BM_KavelDoneLand(benchmark::State& state) { land_cycle(state, true); }

BENCHMARK(BM_KavelStart)->Unit(benchmark::kMillisecond)->Iterations(8)->UseManualTime();
BENCHMARK(BM_KavelFinish)->Unit(benchmark::kMillisecond)->Iterations(8)->UseManualTime();
BENCHMARK(BM_KavelDoneFreeze)->Unit(benchmark::kMillisecond)->Iterations(8)->UseManualTime();
BENCHMARK(BM_KavelDoneLand)->Unit(benchmark::kMillisecond)->Iterations(8)->UseManualTime();

}  // namespace
