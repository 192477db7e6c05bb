// The query side of issue search: keyword fallback over 10,000 issues,
// cosine ranking of 10,000 cached 384-long vectors, and next-work candidate
// gathering on a real stored workspace of 2,000 issues (workspace load and
// keyword fallback included).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "git/runner.hpp"
#include "model/services/issues/candidate_gather.hpp"
#include "model/search/embedding_cache.hpp"
#include "model/search/embedder.hpp"
#include "model/search/search.hpp"
#include "model/workspace/store_init.hpp"
#include "model/workspace/workspace.hpp"

namespace {
namespace fs = std::filesystem;
namespace is = model::search;

// The draws below use rng() % 20, so that number and the length of this list must change together.
const char* kWords[] = {"login", "crash", "form", "index", "search", "slow", "menu", "store", "sync",  "plan",
                        "owner", "cache", "token", "report", "page",  "error", "save", "open", "remote", "flag"};

// The fixed seed gives the same issues on every run, and a smaller n gives the first n of a larger
// set.
std::vector<model::records::WorkspaceIssue> make_issues(std::size_t n) {
  std::mt19937 rng(7);
  std::vector<model::records::WorkspaceIssue> issues;
  issues.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    model::records::WorkspaceIssue issue;
    issue.id = "FIX-" + std::to_string(i + 1);
    for (int w = 0; w < 5; ++w) issue.title += std::string(w ? " " : "") + kWords[rng() % 20];
    for (int w = 0; w < 40; ++w) issue.description += std::string(kWords[rng() % 20]) + " ";
    // One issue in 50 gets the other label: 200 of 10,000, or 40 of 2,000.
    issue.labels = {i % 50 == 0 ? "safety" : "mid"};
    issue.source_file = "issues-backlog.md";
    issue.recorded_at = "2026-01-02T03:04:05Z";
    issues.push_back(std::move(issue));
  }
  return issues;
}

// Four of the query's words are in kWords. An issue draws 45 words, so the chance that it holds
// none of the four is 0.8 to the power 45, about 0.00004: nearly every issue has something to
// match.
void BM_KeywordSearch10k(benchmark::State& state) {
  const auto issues = make_issues(10'000);
  for (auto _ : state) {
    auto outcome = is::keyword_search(issues, "login crash on the search page", 10, {}, "bench");
    benchmark::DoNotOptimize(outcome);
  }
}
BENCHMARK(BM_KeywordSearch10k)->Unit(benchmark::kMillisecond);

// The vectors are random numbers, not embeddings of the issue texts, so the hit count says nothing
// about search quality. Text hashes and vectors are made before the loop, which leaves only the
// ranking in the time.
void BM_CosineRank10k(benchmark::State& state) {
  const auto issues = make_issues(10'000);
  std::mt19937 rng(3);
  std::normal_distribution<float> dist;
  auto cache = is::new_embedding_cache(is::EMBEDDING_MODEL_ID, 384);
  std::vector<std::uint64_t> hashes;
  for (const auto& issue : issues) {
    std::vector<float> vec(384);
    for (auto& v : vec) v = dist(rng);
    // The same hash goes into the cache entry and, by the same index, to cosine_rank, so the two
    // agree for every issue.
    hashes.push_back(is::issue_text_hash(is::issue_embedding_text(issue)));
    cache.entries[issue.id] = {hashes.back(), std::move(vec)};
  }
  std::vector<float> query(384);
  for (auto& v : query) v = dist(rng);
  for (auto _ : state) {
    std::size_t hits = 0;
    for (std::size_t i = 0; i < issues.size(); ++i) hits += is::cosine_rank(issues[i], cache, hashes[i], query) ? 1 : 0;
    // Using the count keeps the compiler from dropping the ranking calls.
    benchmark::DoNotOptimize(hits);
  }
}
BENCHMARK(BM_CosineRank10k)->Unit(benchmark::kMillisecond);

// Each call makes its own repository and store before the loop and removes them after it, outside
// the timing.
void BM_GatherCandidates2k(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "kavel-bench-XXXXXX").string();
  const fs::path root = ::mkdtemp(pattern.data());
  (void)git::git_run(root.string(), {"init", "-q", "-b", "main"});
  (void)model::workspace::init_store(root);
  auto ws = model::workspace::open_workspace(root, model::workspace::OpenOptions::as_stored());
  if (!ws) {
    state.SkipWithError(ws.error().text().c_str());
    return;
  }
  // This changes only the workspace in memory. gather_candidates is given nothing but the root, so
  // the issues must be saved before the loop for it to find them.
  ws->issues = make_issues(2'000);
  if (!model::workspace::save_workspace(*ws)) {
    state.SkipWithError("save failed");
    return;
  }
  for (auto _ : state) {
    auto set = model::services::issues::gather_candidates(root, "login crash search", 12);
    benchmark::DoNotOptimize(set);
  }
  std::error_code ec;
  fs::remove_all(root, ec);
}
BENCHMARK(BM_GatherCandidates2k)->Unit(benchmark::kMillisecond);

}  // namespace
