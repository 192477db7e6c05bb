// The embedding worker of a store owner on real workspaces: jobs from saves,
// searches and resident reloads, removals, the hash filter that spares
// unchanged texts, the missing-model report, one thread per owner, and the
// stop before the process ends. The model cache points at a temporary
// folder holding either a damaged model (every upsert with work ends at the
// model load) or a small generated one.
#include "model/search/embedding_worker.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/fs.hpp"
#include "issue_search_fixture.hpp"
#include "model/search/embedder.hpp"
#include "model/search/embedding_cache.hpp"
#include "model/workspace/store_owner.hpp"

namespace {
using namespace search_test;
namespace is = model::search;
using namespace std::chrono_literals;

std::vector<std::string> cached_ids(const fs::path& file) {
  std::vector<std::string> ids;
  for (const auto& [id, entry] : is::load_embedding_cache(file, is::EMBEDDING_MODEL_ID).cache.entries)
    ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The thread ids of this process's embedding workers.
std::vector<std::string> current_worker_threads() {
  std::vector<std::string> ids;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "kavel-owner-emb") ids.push_back(task.path().filename().string());
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The same, once the count is `expected` (a joined thread may linger in
// /proc for a moment) or a generous bound has passed.
std::vector<std::string> worker_threads(std::size_t expected) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  auto ids = current_worker_threads();
  while (ids.size() != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
    ids = current_worker_threads();
  }
  return ids;
}

// Lets the jobs of the workspace's first save finish, then forgets what they
// left behind, so a test starts from a store without vectors or reports.
void start_clean(const IssueWorkspace& ws) {
  ASSERT_TRUE(is::wait_for_embedding_idle(ws.root(), 60s));
  fs::remove(ws.cache_file());
  fs::remove(ws.diagnostics_file());
}

// Moves the modification time of every store record, so the owner's next
// read reloads the store.
void touch_store(const IssueWorkspace& ws) {
  for (const auto& entry : fs::recursive_directory_iterator(ws.root() / ".kavel" / "records"))
    if (entry.is_regular_file())
      fs::last_write_time(entry.path(), fs::last_write_time(entry.path()) + std::chrono::seconds(2));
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
  void SetUp() override { start_clean(ws_); }
  void TearDown() override { model::workspace::shutdown_store_owner_registry(); }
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
    void (*change)(model::workspace::Workspace&);
    std::vector<std::string> cached_after;
    std::vector<std::string> stages_after;
  };
  const Case cases[] = {
      // Only labels changed: the hash is the same, nothing is embedded or saved.
      {"labels_only", [](model::workspace::Workspace& w) { w.issues[0].labels = {"fix"}; },
       {"FIX-01", "FIX-02", "FIX-03"}, {}},
      // A deleted issue loses its vector.
      {"delete", [](model::workspace::Workspace& w) { w.issues.erase(w.issues.begin() + 1); }, {"FIX-01", "FIX-03"}, {}},
      // A changed text needs the model, which is missing: one report, the
      // old vector stays until a model replaces it.
      {"retitle", [](model::workspace::Workspace& w) { w.issues.back().title = "Third, renamed"; }, {"FIX-01", "FIX-03"},
       {"owner_embed"}},
  };
  cache_everything(ws_);
  for (const auto& c : cases) {
    const std::string before = slurp(ws_.cache_file());
    auto workspace = ws_.open();
    c.change(workspace);
    ASSERT_TRUE(model::workspace::save_workspace(workspace)) << c.name;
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

// A resident owner's kept store that only a whole load brings up to date
// (a file beside the issue shards): the worker, asked to embed an issue,
// reads the store itself, read-only and kept by no one. That read is none
// of the owner's whole loads, which its status counts; the load that next
// serves a read is one.
TEST_F(Worker, TheWorkersOwnReadOfAStaleStoreIsNoneOfTheOwnersWholeLoads) {
  ASSERT_TRUE(model::workspace::mark_store_owner_resident(ws_.root()));
  auto owner = model::workspace::store_owner_for(ws_.root()).value();
  ASSERT_TRUE(model::workspace::shared_store_for(ws_.root()));
  settle();  // the stale issues that load queued
  fs::remove(ws_.diagnostics_file());
  const auto loads = owner->reloads.load();
  ASSERT_TRUE(core::write_file_atomic(ws_.root() / ".kavel" / "records" / "issues" / "beside", "x"));
  is::enqueue_embedding_updates(ws_.root(), {"FIX-01"}, {});
  settle();
  EXPECT_EQ(diagnostic_stages(ws_.diagnostics_file()), std::vector<std::string>{"owner_embed"})
      << "the worker read the issue's text, found no vector and no model";
  EXPECT_EQ(owner->reloads.load(), loads);
  ASSERT_TRUE(model::workspace::shared_store_for(ws_.root()));
  EXPECT_EQ(owner->reloads.load(), loads + 1);
}

TEST_F(Worker, OneThreadPerOwnerStartedAgainAfterTheStop) {
  cache_everything(ws_);
  model::workspace::shutdown_store_owner_registry();
  EXPECT_TRUE(worker_threads(0).empty());
  is::enqueue_embedding_updates(ws_.root(), {}, {"FIX-01"});
  settle();
  const auto first = worker_threads(1);
  ASSERT_EQ(first.size(), 1U);
  // The second job goes to the same thread.
  is::enqueue_embedding_updates(ws_.root(), {"FIX-03"}, {"FIX-02"});
  settle();
  EXPECT_EQ(worker_threads(1), first);
  EXPECT_EQ(cached_ids(ws_.cache_file()), std::vector<std::string>{"FIX-03"});
  // Stopped, the worker is gone; the next job starts a new one.
  model::workspace::shutdown_store_owner_registry();
  EXPECT_TRUE(worker_threads(0).empty());
  is::enqueue_embedding_updates(ws_.root(), {}, {"FIX-03"});
  settle();
  EXPECT_EQ(worker_threads(1).size(), 1U);
  EXPECT_TRUE(cached_ids(ws_.cache_file()).empty());
  // An empty id list starts nothing.
  model::workspace::shutdown_store_owner_registry();
  auto owner = model::workspace::store_owner_for(ws_.root());
  ASSERT_TRUE(owner);
  model::search::spawn_owner_embed_worker_for(*owner, {});
  EXPECT_TRUE(worker_threads(0).empty());
}

// With a small generated model in the user cache the worker really embeds.
class WorkerWithModel : public ::testing::Test {
 protected:
  void TearDown() override { model::workspace::shutdown_store_owner_registry(); }

  ModelCache model_{ModelCache::Kind::Tiny};
};

TEST_F(WorkerWithModel, SeventyStaleIssuesAreEmbeddedInSlices) {
  std::vector<IssueSpec> specs;
  for (int i = 1; i <= 70; ++i) specs.push_back({"FIX-" + std::to_string(i), "fix the login form " + std::to_string(i)});
  IssueWorkspace ws(specs);
  start_clean(ws);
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
  IssueWorkspace ws({{"FIX-01", "Login crash"}, {"FIX-02", "Other"}});
  start_clean(ws);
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
  IssueWorkspace ws({{"FIX-01", "fix the login form"}, {"FIX-02", "slow menu open"}});
  start_clean(ws);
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
  ASSERT_TRUE(model::workspace::save_workspace(workspace));
  ASSERT_TRUE(is::wait_for_embedding_idle(ws.root(), 60s));
  const auto cache = is::load_embedding_cache(ws.cache_file(), is::EMBEDDING_MODEL_ID).cache;
  EXPECT_FALSE(is::issue_text_key(cache, ws.open().issues[1]));
  EXPECT_FALSE(fs::exists(ws.diagnostics_file()));
}

TEST_F(WorkerWithModel, ASaveQueuesItsIssuesAndTheWorkerEmbedsThem) {
  IssueWorkspace ws({{"FIX-01", "fix the login form"}, {"FIX-02", "slow menu open"}});
  ASSERT_TRUE(is::wait_for_embedding_idle(ws.root(), 60s));
  const auto cache = is::load_embedding_cache(ws.cache_file(), is::EMBEDDING_MODEL_ID).cache;
  EXPECT_EQ(cached_ids(ws.cache_file()), (std::vector<std::string>{"FIX-01", "FIX-02"}));
  for (const auto& issue : ws.open().issues) EXPECT_FALSE(is::issue_text_key(cache, issue)) << issue.id;
  EXPECT_FALSE(fs::exists(ws.diagnostics_file()));
}

TEST_F(WorkerWithModel, OnlyAResidentOwnerQueuesStaleIssuesWhenItReloads) {
  for (const bool resident : {false, true}) {
    IssueWorkspace ws({{"FIX-01", "fix the login form"}, {"FIX-02", "slow menu open"}});
    ASSERT_TRUE(is::wait_for_embedding_idle(ws.root(), 60s));
    if (resident) {
      ASSERT_TRUE(model::workspace::mark_store_owner_resident(ws.root()));
    }
    auto cache = is::load_embedding_cache(ws.cache_file(), is::EMBEDDING_MODEL_ID).cache;
    cache.entries.erase("FIX-02");
    is::save_embedding_cache(cache, ws.cache_file());
    touch_store(ws);
    const auto reloads = (*model::workspace::store_owner_for(ws.root()))->reloads.load();
    ASSERT_TRUE(model::workspace::cached_store_for(ws.root()));
    EXPECT_EQ((*model::workspace::store_owner_for(ws.root()))->reloads.load(), reloads + 1) << resident;
    ASSERT_TRUE(is::wait_for_embedding_idle(ws.root(), 60s));
    const auto expected = resident ? std::vector<std::string>{"FIX-01", "FIX-02"} : std::vector<std::string>{"FIX-01"};
    EXPECT_EQ(cached_ids(ws.cache_file()), expected) << resident;
  }
}

TEST_F(WorkerWithModel, TheStopLeavesQueuedWorkAndAReadableCache) {
  std::vector<IssueSpec> specs;
  for (int i = 1; i <= 200; ++i) specs.push_back({"FIX-" + std::to_string(i), "fix the login form " + std::to_string(i)});
  IssueWorkspace ws(specs);
  start_clean(ws);
  const auto issues = ws.open().issues;
  for (int round = 0; round < 3; ++round) is::queue_stale_embeddings(ws.root(), issues);
  model::workspace::shutdown_store_owner_registry();
  EXPECT_TRUE(worker_threads(0).empty());
  // Whatever was saved before the stop is a whole cache file.
  if (fs::exists(ws.cache_file())) {
    const auto loaded = is::load_embedding_cache(ws.cache_file(), is::EMBEDDING_MODEL_ID);
    EXPECT_FALSE(loaded.warning);
    EXPECT_LE(loaded.cache.entries.size(), issues.size());
  }
  // The store is untouched and what stayed stale is embedded by the next job.
  ASSERT_EQ(ws.open().issues.size(), issues.size());
  is::queue_stale_embeddings(ws.root(), issues);
  ASSERT_TRUE(is::wait_for_embedding_idle(ws.root(), 120s));
  EXPECT_EQ(is::load_embedding_cache(ws.cache_file(), is::EMBEDDING_MODEL_ID).cache.entries.size(), issues.size());
}

}  // namespace
