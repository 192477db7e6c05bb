/*
 * Keeps each store's embedding cache in step with issue changes on a background thread per store
 * root. Updates go through spawn_owner_embed_worker, which appends to a live queue or starts a
 * thread, and run_embed_worker then loads, edits and saves the cache file. The registry and each
 * queue have their own mutex; where both are held, the registry's is taken first. Jobs are
 * accepted only after start_embedding_workers and until stop_embedding_workers.
 */
#include "model/issue_search/embedding_worker.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <utility>

#include "model/issue_search/embedder.hpp"
#include "model/issue_search/embedding_cache.hpp"
#include "model/workspace.hpp"

namespace model::issue_search {
namespace fs = std::filesystem;

namespace {

// The queue between producers and one worker thread. `closed` ends the
// thread once it is idle; `stopping` ends it at the next slice boundary.
struct JobQueue {
  // Guards the jobs and all the flags below.
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<EmbedJob> jobs;
  bool closed = false;
  bool stopping = false;
  // True while a job taken off the queue is still running; an empty queue alone does not mean
  // idle.
  bool busy = false;
  // Set by the thread on its way out, so that spawn_owner_embed_worker knows to replace it instead
  // of queueing to it.
  bool ended = false;
};

// The queue is shared because a waiter may still hold it after this entry has left the registry.
struct Worker {
  std::shared_ptr<JobQueue> queue;
  std::thread thread;
};

struct Registry {
  std::mutex mutex;
  bool started = false;
  std::map<fs::path, Worker> workers;  // by store root
};

Registry& registry() {
  // Left standing at exit: a worker still running must not meet a destroyed registry.
  static auto* r = new Registry;
  return *r;
}

bool stop_requested(JobQueue& queue) {
  std::lock_guard lock(queue.mutex);
  return queue.stopping;
}

void run_remove(const fs::path& store_root, const std::vector<std::string>& ids) {
  const fs::path path = embedding_cache_paths(store_root);
  auto cache = load_embedding_cache(path, EMBEDDING_MODEL_ID).cache;
  const std::size_t before = cache.entries.size();
  for (const auto& id : ids) cache.entries.erase(id);
  // Erasing can only shrink the map, so an equal size means no id was present and the file need
  // not be rewritten.
  if (cache.entries.size() != before) save_embedding_cache(cache, path);
}

void run_upsert(const fs::path& store_root, const std::vector<std::string>& ids,
                std::optional<SentenceEmbedder>& embedder, JobQueue& queue) {
  auto store = cached_store_for(store_root);
  if (!store) {
    log_search_diagnostic(store_root, "owner_embed", store.error().text());
    return;
  }
  const std::unordered_set<std::string> wanted(ids.begin(), ids.end());
  const fs::path path = embedding_cache_paths(store_root);
  auto cache = load_embedding_cache(path, EMBEDDING_MODEL_ID).cache;
  std::vector<IssueTextKey> work;
  for (const auto& issue : store->issues) {
    if (!wanted.contains(issue.id)) continue;
    if (auto key = issue_text_key(cache, issue)) work.push_back(std::move(*key));
  }
  // Checked before the model is loaded, so a job with nothing to embed never pays for loading it.
  if (work.empty()) return;
  if (!embedder) {
    auto loaded = load_embedder();
    if (!loaded) {
      log_search_diagnostic(store_root, "owner_embed", loaded.error().text());
      return;
    }
    embedder.emplace(std::move(*loaded));
  }
  for (std::size_t start = 0; start < work.size(); start += kEmbedSliceSize) {
    // The first slice runs even when a stop is pending. Later ones are given up at the boundary,
    // and since each slice is saved as it completes, finished work is kept. With a slice size of
    // 4, ten items would run as 0-4, 4-8 and 8-10.
    if (start != 0 && stop_requested(queue)) return;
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
      // Vectors of different lengths cannot share a cache, so a changed length discards all old
      // entries. A dim of 0 means no length has been set yet.
      if (cache.dim != 0 && cache.dim != length) cache = new_embedding_cache(EMBEDDING_MODEL_ID, length);
      cache.dim = length;
    }
    // Guards the indexing below should the number of vectors differ from the number of texts.
    const std::size_t pairs = std::min(vectors->size(), end - start);
    for (std::size_t i = 0; i < pairs; ++i) {
      const auto& item = work[start + i];
      cache.entries[item.issue->id] = CachedEmbedding{item.hash, std::move((*vectors)[i])};
    }
    save_embedding_cache(cache, path);
  }
}

// The worker thread: jobs one at a time in arrival order; the loaded model
// is kept between jobs and dropped after a job that blew up.
void run_embed_worker(std::shared_ptr<JobQueue> queue, std::shared_ptr<StoreOwner> owner) {
  // Linux allows 15 characters plus the terminating null, and this name uses all 15.
  pthread_setname_np(pthread_self(), "kavel-owner-emb");
  std::optional<SentenceEmbedder> embedder;
  for (;;) {
    EmbedJob job;
    {
      std::unique_lock lock(queue->mutex);
      queue->changed.wait(lock, [&] { return queue->stopping || queue->closed || !queue->jobs.empty(); });
      // Stopping abandons the jobs still queued, whereas closed alone lets them drain first,
      // because the loop then ends only on an empty queue.
      if (queue->stopping || queue->jobs.empty()) break;
      job = std::move(queue->jobs.front());
      queue->jobs.pop_front();
      // Set under the same lock as the pop, so a waiter cannot see an empty queue with no job
      // running in between.
      queue->busy = true;
    }
    const fs::path store_root = owner->store_root;
    // An exception leaving a thread function would terminate the whole process.
    try {
      if (job.kind == EmbedJob::Kind::Remove)
        run_remove(store_root, job.ids);
      else
        run_upsert(store_root, job.ids, embedder, *queue);
    } catch (...) {
      embedder.reset();
      log_search_diagnostic(store_root, "owner_embed", "embed task panicked; embedder reset");
    }
    {
      std::lock_guard lock(queue->mutex);
      queue->busy = false;
    }
    queue->changed.notify_all();
  }
  embedder.reset();
  {
    std::lock_guard lock(queue->mutex);
    queue->busy = false;
    queue->ended = true;
  }
  queue->changed.notify_all();
}

// Returns shared ownership, so the caller can wait on the queue without holding the registry lock.
std::shared_ptr<JobQueue> find_queue(const fs::path& store_root) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  const auto found = r.workers.find(store_root);
  return found == r.workers.end() ? nullptr : found->second.queue;
}

}  // namespace

void start_embedding_workers() {
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.started = true;
  }
  // Installed after started is set, since updates arriving earlier would be dropped by
  // spawn_owner_embed_worker.
  set_embedding_update_sink(enqueue_embedding_updates);
}

void stop_embedding_workers() {
  // The sink goes first to cut off new updates; clearing started below then turns away callers
  // already on their way.
  set_embedding_update_sink({});
  std::map<fs::path, Worker> workers;
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.started = false;
    // Moved out so that the joins below run without the registry lock; a join can last as long as
    // the slice in progress.
    workers = std::move(r.workers);
    r.workers.clear();
  }
  for (auto& [root, worker] : workers) {
    {
      std::lock_guard lock(worker.queue->mutex);
      worker.queue->stopping = true;
      worker.queue->closed = true;
    }
    worker.queue->changed.notify_all();
    if (worker.thread.joinable()) worker.thread.join();
  }
}

bool embedding_workers_started() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.started;
}

void spawn_owner_embed_worker(const std::shared_ptr<StoreOwner>& owner, EmbedJob job) {
  if (!owner) return;
  auto& r = registry();
  // Held to the end, so two callers cannot both start a thread for the same root.
  std::lock_guard lock(r.mutex);
  if (!r.started) return;
  auto found = r.workers.find(owner->store_root);
  if (found != r.workers.end()) {
    auto& queue = *found->second.queue;
    std::unique_lock queue_lock(queue.mutex);
    if (!queue.ended && !queue.closed) {
      queue.jobs.push_back(std::move(job));
      queue_lock.unlock();
      queue.changed.notify_all();
      return;
    }
    // The thread has gone: the next one takes its place.
    queue_lock.unlock();
    // Destroying a std::thread that is still joinable terminates the process, so the join must
    // come before the erase.
    if (found->second.thread.joinable()) found->second.thread.join();
    r.workers.erase(found);
  }
  Worker worker;
  worker.queue = std::make_shared<JobQueue>();
  // Queued before the thread exists, so no lock is needed and its first wait finds work at once.
  worker.queue->jobs.push_back(std::move(job));
  try {
    // The thread receives its own shared pointers, which keep the queue and the owner alive while
    // it runs.
    worker.thread = std::thread(run_embed_worker, worker.queue, owner);
  } catch (...) {
    return;  // no thread: the job is dropped
  }
  r.workers.emplace(owner->store_root, std::move(worker));
}

void spawn_owner_embed_worker_for(const std::shared_ptr<StoreOwner>& owner, std::vector<std::string> ids) {
  if (ids.empty()) return;
  spawn_owner_embed_worker(owner, EmbedJob{EmbedJob::Kind::Upsert, std::move(ids)});
}

void enqueue_embedding_updates(const fs::path& workspace, std::vector<std::string> upserts,
                               std::vector<std::string> removes) {
  if (upserts.empty() && removes.empty()) return;
  auto owner = store_owner_for(workspace);
  if (!owner) return;
  // Upserts are queued ahead of removes, so an id in both lists ends up removed once both jobs
  // have run.
  if (!upserts.empty()) spawn_owner_embed_worker(*owner, EmbedJob{EmbedJob::Kind::Upsert, std::move(upserts)});
  if (!removes.empty()) spawn_owner_embed_worker(*owner, EmbedJob{EmbedJob::Kind::Remove, std::move(removes)});
}

// Returns false only when the limit passes first. Without an owner or a queue there is nothing to
// wait for, which counts as idle, as does a worker that has ended.
bool wait_for_embedding_idle(const fs::path& workspace, std::chrono::milliseconds limit) {
  auto owner = store_owner_for(workspace);
  if (!owner) return true;
  auto queue = find_queue((*owner)->store_root);
  if (!queue) return true;
  std::unique_lock lock(queue->mutex);
  return queue->changed.wait_for(lock, limit, [&] { return queue->ended || (queue->jobs.empty() && !queue->busy); });
}

}  // namespace model::issue_search
