#include "model/search/embedding_worker.hpp"

#include <pthread.h>

#include <atomic>
#include <optional>
#include <unordered_set>
#include <utility>

#include "model/search/embedder.hpp"
#include "model/search/embedding_cache.hpp"
#include "model/workspace/workspace.hpp"

namespace model::search {

using namespace workspace;

namespace fs = std::filesystem;

namespace {

void run_remove(const fs::path& store_root, const std::vector<std::string>& ids) {
  const fs::path path = embedding_cache_paths(store_root);
  auto cache = load_embedding_cache(path, EMBEDDING_MODEL_ID).cache;
  const std::size_t before = cache.entries.size();
  for (const auto& id : ids) cache.entries.erase(id);
  if (cache.entries.size() != before) save_embedding_cache(cache, path);
}

// The issues to embed, read without writing anything: the owner's cached
// workspace while it is valid, else a read-only load that leaves the cache
// alone. A full owner load may repair issue time stamps and save them, and a
// background thread must not rewrite records under a command that is
// editing the same store.
core::Result<std::shared_ptr<const Workspace>> store_for_embedding(StoreOwner& owner, const fs::path& store_root) {
  CORE_TRY_ASSIGN(cached, owner_shared_store_if_valid(owner, store_root));
  if (cached) return cached;
  // A write through the owner may be half-way: its files written, the kept
  // store not yet given what it saved. The kept store that write leaves, or
  // the same brought up to the shards changed since (as a read through the
  // owner takes it; no time stamp is repaired), is the one to read rather
  // than the whole store from disk.
  { std::lock_guard<std::mutex> writes(owner.write_queue); }
  CORE_TRY_ASSIGN(settled, owner_refreshed_store(owner, store_root));
  if (settled) return settled;
  // Kept by no one, and made whenever this thread gets to it: not one of
  // the owner's whole loads, which its status counts.
  const UncountedWholeOpens uncounted;
  CORE_TRY_ASSIGN(loaded, open_workspace(store_root, OpenOptions::as_stored(LoadMode::ReadOnly)));
  return std::make_shared<const Workspace>(std::move(loaded));
}

void run_upsert(StoreOwner& owner, const fs::path& store_root, const std::vector<std::string>& ids,
                std::optional<SentenceEmbedder>& embedder, const EmbedJobQueue& queue) {
  const fs::path path = embedding_cache_paths(store_root);
  auto cache = load_embedding_cache(path, EMBEDDING_MODEL_ID).cache;
  std::vector<IssueTextKey> work;
  std::vector<std::string> work_ids;  // each one's issue, as work's pointers go with the store
  {
    // The store is let go of once the texts are taken: while no one else
    // holds it, the owner's next write moves it on instead of copying it.
    auto store = store_for_embedding(owner, store_root);
    if (!store) {
      log_search_diagnostic(store_root, "owner_embed", store.error().text());
      return;
    }
    const std::unordered_set<std::string> wanted(ids.begin(), ids.end());
    for (const auto& issue : (*store)->issues) {
      if (!wanted.contains(issue.id)) continue;
      if (auto key = issue_text_key(cache, issue)) {
        key->issue = nullptr;
        work.push_back(std::move(*key));
        work_ids.push_back(issue.id);
      }
    }
  }
  if (work.empty()) return;
  if (queue.stop_requested()) return;
  if (!embedder) {
    auto loaded = load_embedder();
    if (!loaded) {
      log_search_diagnostic(store_root, "owner_embed", loaded.error().text());
      return;
    }
    embedder.emplace(std::move(*loaded));
  }
  for (std::size_t start = 0; start < work.size(); start += kEmbedSliceSize) {
    if (queue.stop_requested()) return;
    const std::size_t end = std::min(work.size(), start + kEmbedSliceSize);
    std::vector<std::string> texts;
    texts.reserve(end - start);
    for (std::size_t i = start; i < end; ++i) texts.push_back(work[i].text);
    auto vectors = embed_texts(*embedder, texts);
    if (!vectors) {
      log_search_diagnostic(store_root, "owner_embed", vectors.error().text());
      return;
    }
    if (!vectors->empty()) {
      const std::uint64_t length = vectors->front().size();
      if (cache.dim != 0 && cache.dim != length) cache = new_embedding_cache(EMBEDDING_MODEL_ID, length);
      cache.dim = length;
    }
    const std::size_t pairs = std::min(vectors->size(), end - start);
    for (std::size_t i = 0; i < pairs; ++i) {
      cache.entries[work_ids[start + i]] = CachedEmbedding{work[start + i].hash, std::move((*vectors)[i])};
    }
    save_embedding_cache(cache, path);
  }
}

}  // namespace

bool EmbedJobQueue::send(EmbedJob job) {
  {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    jobs_.push_back(std::move(job));
  }
  changed_.notify_all();
  return true;
}

void EmbedJobQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  changed_.notify_all();
}

void EmbedJobQueue::request_stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  download_stop_->request();
  changed_.notify_all();
}

std::optional<EmbedJob> EmbedJobQueue::receive() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return stopping_ || closed_ || !jobs_.empty(); });
  if (stopping_ || jobs_.empty()) return std::nullopt;
  EmbedJob job = std::move(jobs_.front());
  jobs_.pop_front();
  busy_ = true;
  return job;
}

void EmbedJobQueue::job_done() {
  {
    std::lock_guard lock(mutex_);
    busy_ = false;
  }
  changed_.notify_all();
}

void EmbedJobQueue::receiver_gone() {
  {
    std::lock_guard lock(mutex_);
    busy_ = false;
    ended_ = true;
    jobs_.clear();
  }
  changed_.notify_all();
}

bool EmbedJobQueue::stop_requested() const {
  std::lock_guard lock(mutex_);
  return stopping_;
}

bool EmbedJobQueue::wait_idle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return ended_ || (jobs_.empty() && !busy_); });
}

// Jobs one at a time in arrival order; the loaded model is kept between jobs
// and dropped after a job that blew up.
void run_embed_worker(std::shared_ptr<EmbedJobQueue> queue, std::shared_ptr<StoreOwner> owner) {
  // Linux keeps 15 characters of a thread name.
  pthread_setname_np(pthread_self(), "kavel-owner-emb");
  const DownloadStopScope downloads(queue->download_stop());
  std::optional<SentenceEmbedder> embedder;
  while (auto job = queue->receive()) {
    const fs::path store_root = owner->store_root;
    try {
      if (job->kind == EmbedJob::Kind::Remove)
        run_remove(store_root, job->ids);
      else
        run_upsert(*owner, store_root, job->ids, embedder, *queue);
    } catch (...) {
      embedder.reset();
      log_search_diagnostic(store_root, "owner_embed", "embed task panicked; embedder reset");
    }
    queue->job_done();
  }
  embedder.reset();
  queue->receiver_gone();
}

void enqueue_embedding_updates(const fs::path& workspace, std::vector<std::string> upserts,
                               std::vector<std::string> removes) {
  if (upserts.empty() && removes.empty()) return;
  auto owner = store_owner_for(workspace);
  if (!owner) return;
  if (!upserts.empty()) spawn_owner_embed_worker_for(*owner, std::move(upserts));
  if (!removes.empty()) spawn_owner_embed_worker(*owner, EmbedJob{EmbedJob::Kind::Remove, std::move(removes)});
}

bool wait_for_embedding_idle(const fs::path& workspace, std::chrono::milliseconds limit) {
  auto owner = store_owner_for(workspace);
  if (!owner) return true;
  std::shared_ptr<EmbedJobQueue> queue;
  {
    std::lock_guard lock((*owner)->embed_mutex);
    queue = std::static_pointer_cast<EmbedJobQueue>((*owner)->embed_sender);
  }
  return !queue || queue->wait_idle(limit);
}

namespace {
std::atomic<bool> g_sinks_installed{false};
}  // namespace

void install_embedding_sinks() {
  g_sinks_installed = true;
  set_embedding_update_sink(enqueue_embedding_updates);
  set_resident_reload_sink(queue_stale_embeddings);
}

bool embedding_sinks_installed() { return g_sinks_installed.load(); }

}  // namespace model::search

namespace model::search {

using namespace workspace;

void spawn_owner_embed_worker(const std::shared_ptr<StoreOwner>& owner, search::EmbedJob job) {
  // Only a process that runs the workers embeds: a command-line run never
  // loads or downloads the sentence model.
  if (!owner || !search::embedding_sinks_installed()) return;
  std::lock_guard lock(owner->embed_mutex);
  if (!owner->embed_sender) {
    finish_owner_worker_thread(owner->embed_thread);  // a worker that has ended
    auto queue = std::make_shared<search::EmbedJobQueue>();
    try {
      owner->embed_thread = std::thread(search::run_embed_worker, queue, owner);
    } catch (...) {
      return;  // no thread: the job is dropped and the slot stays empty
    }
    // Registered for every new worker, so the fallback runs before the
    // static objects made before the worker are destroyed.
    stop_owner_workers_at_exit();
    owner->embed_sender = std::move(queue);
  }
  // Only this file fills the slot, always with an EmbedJobQueue.
  if (!static_cast<search::EmbedJobQueue&>(*owner->embed_sender).send(std::move(job))) {
    // The worker has ended: the job is dropped and the next one starts a new worker.
    owner->embed_sender->close();
    owner->embed_sender.reset();
  }
}

void spawn_owner_embed_worker_for(const std::shared_ptr<StoreOwner>& owner, std::vector<std::string> ids) {
  if (ids.empty()) return;
  spawn_owner_embed_worker(owner, search::EmbedJob{search::EmbedJob::Kind::Upsert, std::move(ids)});
}

}  // namespace model::search
