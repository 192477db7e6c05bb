// Wall time of `kavel list` and `kavel show <id>` on a store of 10,000
// issues, each run a fresh process in a git repository. Target: under 150 ms
// per run.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "model/store/store_io.hpp"
#include "platform/command.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int kIssues = 10'000;

platform::CommandRun run_in(const fs::path& cwd, const std::string& program, std::vector<std::string> args) {
  platform::CommandSpec spec;
  spec.program = program;
  spec.args = std::move(args);
  spec.cwd = cwd;
  spec.env = {{"GIT_AUTHOR_NAME", "b"}, {"GIT_AUTHOR_EMAIL", "b@example.com"},
              {"GIT_COMMITTER_NAME", "b"}, {"GIT_COMMITTER_EMAIL", "b@example.com"}};
  return platform::run_command(spec);
}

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
    auto store = model::load_store(root);
    if (!store) {
      error = store.error().text();
      return;
    }
    std::string document = store->documents.entries.empty() ? "" : store->documents.entries.front().document_id;
    for (int i = 1; i <= kIssues; ++i) {
      model::IssueRecord issue;
      issue.issue_id = "ISS-" + std::string(i < 10 ? "0" : "") + std::to_string(i);
      issue.title = "Issue number " + std::to_string(i) + " of the benchmark store";
      issue.status = i % 3 == 0 ? model::IssueStatus::Done : model::IssueStatus::Backlog;
      issue.description_md =
          "**Concrete change:** change " + std::to_string(i) +
          "\n**Main surface:** src/x.cpp\n**Proof of done:** a test\n**Out of scope:** nothing else\n";
      issue.label_keys = {"feat"};
      issue.file_paths = {"src/file_" + std::to_string(i % 50) + ".cpp"};
      issue.document_id = document;
      issue.sort_order = static_cast<std::uint32_t>(i);
      issue.recorded_at = "2026-03-07T10:00:00Z";
      store->issues.entries.push_back(std::move(issue));
    }
    if (auto written = model::write_store(*store, root); !written) {
      error = written.error().text();
      return;
    }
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
