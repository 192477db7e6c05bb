// The embedding worker and its queue on real workspaces: jobs from saves and
// searches, removals, the hash filter that spares unchanged texts, the
// missing-model report, and the host's start and stop. No sentence model is
// on this machine, so every upsert that has work ends at the model load.
#include "model/issue_search/embedding_worker.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "issue_search_fixture.hpp"
#include "model/issue_search/embedder.hpp"
#include "model/issue_search/embedding_cache.hpp"

namespace {
using namespace issue_search_test;
namespace is = model::issue_search;
using namespace std::chrono_literals;

std::vector<std::string> cached_ids(const fs::path& file) {
  std::vector<std::string> ids;
  for (const auto& [id, entry] : is::load_embedding_cache(file, is::EMBEDDING_MODEL_ID).cache.entries)
    ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// Every issue of the workspace with a current vector, so nothing is stale.
void cache_everything(const IssueWorkspace& ws) {
  auto cache = is::new_embedding_cache(is::EMBEDDING_MODEL_ID, 2);
  for (const auto& issue : ws.open().issues)
    cache.entries[issue.id] = {is::issue_text_hash(is::issue_embedding_text(issue)), {1, 0}};
  is::save_embedding_cache(cache, ws.cache_file());
}

class Worker : public ::testing::Test {
 protected:
  void SetUp() override { is::start_embedding_workers(); }
  void TearDown() override { is::stop_embedding_workers(); }
  void settle() { ASSERT_TRUE(is::wait_for_embedding_idle(ws_.root(), 60s)); }

  ModelCache no_model_{ModelCache::Kind::Broken};
  IssueWorkspace ws_{{{"FIX-01", "Login crash"}, {"FIX-02", "Other"}, {"FIX-03", "Third"}}};
};

TEST_F(Worker, RemoveJobsDropEntries) {
  cache_everything(ws_);
  is::enqueue_embedding_updates(ws_.root(), {}, {"FIX-02", "FIX-09"});
  settle();
  EXPECT_EQ(cached_ids(ws_.cache_file()), (std::vector<std::string>{"FIX-01", "FIX-03"}));
  EXPECT_FALSE(fs::exists(ws_.diagnostics_file()));
}

TEST_F(Worker, SavesQueueUpsertsAndRemovals) {
  struct Case {
    const char* name;
    void (*change)(model::Workspace&);
    std::vector<std::string> cached_after;
    std::vector<std::string> stages_after;
  };
  const Case cases[] = {
      // Only labels changed: the hash is the same, nothing is embedded or saved.
      {"labels_only", [](model::Workspace& w) { w.issues[0].labels = {"fix"}; },
       {"FIX-01", "FIX-02", "FIX-03"}, {}},
      // A deleted issue loses its vector.
      {"delete", [](model::Workspace& w) { w.issues.erase(w.issues.begin() + 1); }, {"FIX-01", "FIX-03"}, {}},
      // A changed text needs the model, which is missing: one report, the
      // old vector stays until a model replaces it.
      {"retitle", [](model::Workspace& w) { w.issues.back().title = "Third, renamed"; }, {"FIX-01", "FIX-03"},
       {"owner_embed"}},
  };
  cache_everything(ws_);
  for (const auto& c : cases) {
    const std::string before = slurp(ws_.cache_file());
    auto workspace = ws_.open();
    c.change(workspace);
    ASSERT_TRUE(model::save_workspace(workspace)) << c.name;
    settle();
    EXPECT_EQ(cached_ids(ws_.cache_file()), c.cached_after) << c.name;
    EXPECT_EQ(diagnostic_stages(ws_.diagnostics_file()), c.stages_after) << c.name;
    if (std::string(c.name) == "labels_only") {
      EXPECT_EQ(slurp(ws_.cache_file()), before);
    }
  }
}

TEST_F(Worker, EveryUpsertWithWorkReportsTheMissingModel) {
  for (int round = 0; round < 2; ++round) {
    auto outcome = is::search_issues(ws_.root(), "login", 5);
    ASSERT_TRUE(outcome) << outcome.error().text();
    settle();
  }
  const auto stages = diagnostic_stages(ws_.diagnostics_file());
  EXPECT_EQ(stages, (std::vector<std::string>{"owner_embed", "owner_embed"}));
  EXPECT_FALSE(fs::exists(ws_.cache_file()));
  // Removals need no model.
  cache_everything(ws_);
  is::enqueue_embedding_updates(ws_.root(), {}, {"FIX-01"});
  settle();
  EXPECT_EQ(cached_ids(ws_.cache_file()), (std::vector<std::string>{"FIX-02", "FIX-03"}));
}

TEST_F(Worker, StaleCheckQueuesOnlyStaleIssues) {
  cache_everything(ws_);
  is::queue_stale_embeddings(ws_.root(), ws_.open().issues);
  settle();
  EXPECT_FALSE(fs::exists(ws_.diagnostics_file()));
  // FIX-02 loses its vector: it is queued, and embedding it needs the model.
  auto cache = is::load_embedding_cache(ws_.cache_file(), is::EMBEDDING_MODEL_ID).cache;
  cache.entries.erase("FIX-02");
  is::save_embedding_cache(cache, ws_.cache_file());
  is::queue_stale_embeddings(ws_.root(), ws_.open().issues);
  settle();
  EXPECT_EQ(diagnostic_stages(ws_.diagnostics_file()), std::vector<std::string>{"owner_embed"});
}

TEST(WorkerHost, WithoutAStartedHostJobsAreDropped) {
  ModelCache no_model(ModelCache::Kind::Broken);
  IssueWorkspace ws({{"FIX-01", "Login crash"}, {"FIX-02", "Other"}});
  is::start_embedding_workers();
  EXPECT_TRUE(is::embedding_workers_started());
  is::stop_embedding_workers();
  EXPECT_FALSE(is::embedding_workers_started());
  cache_everything(ws);
  const std::string before = slurp(ws.cache_file());
  is::enqueue_embedding_updates(ws.root(), {"FIX-01"}, {"FIX-02"});
  auto workspace = ws.open();
  workspace.issues.pop_back();
  ASSERT_TRUE(model::save_workspace(workspace));
  auto outcome = is::search_issues(ws.root(), "login", 5);
  ASSERT_TRUE(outcome);
  EXPECT_TRUE(is::wait_for_embedding_idle(ws.root(), 1s));
  EXPECT_EQ(slurp(ws.cache_file()), before);
  // The search itself reports the missing model; no worker ever ran.
  EXPECT_EQ(diagnostic_stages(ws.diagnostics_file()), std::vector<std::string>{"backend_load"});
}

TEST(WorkerHost, StopEndsARunningWorkerAndStartingAgainServesNewJobs) {
  ModelCache no_model(ModelCache::Kind::Broken);
  IssueWorkspace ws({{"FIX-01", "Login crash"}, {"FIX-02", "Other"}});
  cache_everything(ws);
  is::start_embedding_workers();
  is::enqueue_embedding_updates(ws.root(), {}, {"FIX-01"});
  ASSERT_TRUE(is::wait_for_embedding_idle(ws.root(), 60s));
  is::stop_embedding_workers();
  is::start_embedding_workers();
  is::enqueue_embedding_updates(ws.root(), {}, {"FIX-02"});
  ASSERT_TRUE(is::wait_for_embedding_idle(ws.root(), 60s));
  is::stop_embedding_workers();
  EXPECT_TRUE(cached_ids(ws.cache_file()).empty());
}

// With a small generated model in the user cache the worker really embeds.
class WorkerWithModel : public ::testing::Test {
 protected:
  void SetUp() override { is::start_embedding_workers(); }
  void TearDown() override { is::stop_embedding_workers(); }

  ModelCache model_{ModelCache::Kind::Tiny};
};

TEST_F(WorkerWithModel, SeventyStaleIssuesAreEmbeddedInSlices) {
  std::vector<IssueSpec> specs;
  for (int i = 1; i <= 70; ++i) specs.push_back({"FIX-" + std::to_string(i), "fix the login form " + std::to_string(i)});
  is::stop_embedding_workers();  // the workspace's first save queues nothing
  IssueWorkspace ws(specs);
  is::start_embedding_workers();
  const auto issues = ws.open().issues;
  is::queue_stale_embeddings(ws.root(), issues);
  ASSERT_TRUE(is::wait_for_embedding_idle(ws.root(), 120s));
  const auto cache = is::load_embedding_cache(ws.cache_file(), is::EMBEDDING_MODEL_ID);
  EXPECT_FALSE(cache.warning);
  EXPECT_EQ(cache.cache.dim, 8U);
  EXPECT_EQ(cache.cache.entries.size(), 70U);
  for (const auto& issue : issues) EXPECT_FALSE(is::issue_text_key(cache.cache, issue)) << issue.id;
  for (const auto& [id, entry] : cache.cache.entries) {
    float norm = 0;
    for (float v : entry.vec) norm += v * v;
    EXPECT_NEAR(norm, 1.0F, 1e-4F) << id;
  }
  EXPECT_FALSE(fs::exists(ws.diagnostics_file()));
}

TEST_F(WorkerWithModel, AVectorOfAnotherLengthStartsTheCacheAgain) {
  is::stop_embedding_workers();  // the workspace's first save queues nothing
  IssueWorkspace ws({{"FIX-01", "Login crash"}, {"FIX-02", "Other"}});
  is::start_embedding_workers();
  const auto issues = ws.open().issues;
  auto cache = is::new_embedding_cache(is::EMBEDDING_MODEL_ID, 3);
  cache.entries["FIX-01"] = {is::issue_text_hash(is::issue_embedding_text(issues[0])), {1, 0, 0}};
  is::save_embedding_cache(cache, ws.cache_file());
  is::queue_stale_embeddings(ws.root(), issues);
  ASSERT_TRUE(is::wait_for_embedding_idle(ws.root(), 60s));
  const auto after = is::load_embedding_cache(ws.cache_file(), is::EMBEDDING_MODEL_ID).cache;
  EXPECT_EQ(after.dim, 8U);
  EXPECT_EQ(cached_ids(ws.cache_file()), std::vector<std::string>{"FIX-02"});
}

TEST_F(WorkerWithModel, ASearchWarmsTheCacheForTheNextOne) {
  // Made while no worker runs, so its first save queues nothing.
  is::stop_embedding_workers();
  IssueWorkspace ws({{"FIX-01", "fix the login form"}, {"FIX-02", "slow menu open"}});
  is::start_embedding_workers();
  auto first = is::search_issues(ws.root(), "login form", 5);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->fallback_reason, std::string(is::kNotCachedYetReason));
  ASSERT_TRUE(is::wait_for_embedding_idle(ws.root(), 60s));
  auto second = is::search_issues(ws.root(), "login form", 5);
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_FALSE(second->fallback_reason);
  EXPECT_EQ(second->embedding_backlog, is::EmbeddingBacklog{});
  EXPECT_EQ(second->hits.size(), 2U);
  // An edited text goes stale and is embedded again after the save.
  auto workspace = ws.open();
  workspace.issues[1].title = "slow menu opening";
  ASSERT_TRUE(model::save_workspace(workspace));
  ASSERT_TRUE(is::wait_for_embedding_idle(ws.root(), 60s));
  const auto cache = is::load_embedding_cache(ws.cache_file(), is::EMBEDDING_MODEL_ID).cache;
  EXPECT_FALSE(is::issue_text_key(cache, ws.open().issues[1]));
  EXPECT_FALSE(fs::exists(ws.diagnostics_file()));
}

}  // namespace
