// The background embedding of changed issue texts. Each store owner of a
// process (model/workspace/store_owner.hpp) starts one worker thread on its first job
// and feeds it through an unbounded first-in-first-out queue of EmbedJobs:
// store saves, searches and owner reloads all hand their jobs to it, in
// whatever process they run. The worker keeps the loaded sentence model
// between jobs, embeds in slices of at most 32 texts and saves the cache
// after every slice, so finished vectors survive an interrupted run.
//
// Ending the process: a thread still running while the process tears down
// its static objects would touch freed state, so the owners stop their
// workers before that (shutdown_store_owner_registry). A stopped worker
// finishes the slice it is embedding, never starts a model load or another
// slice or job, and breaks off a model download at once. Whatever stays
// stale is queued again by the next search or owner reload.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/search/model_hub.hpp"
#include "model/search/search.hpp"
#include "model/workspace/store_owner.hpp"

namespace model::search {

inline constexpr std::size_t kEmbedSliceSize = 32;

// The queue between a store owner (the sending end, kept in its embedding
// slot) and its worker thread (the receiving end). Sending never blocks.
class EmbedJobQueue final : public workspace::OwnerWorkerQueue {
 public:
  // Sending end. False when the worker has ended; the job is then dropped.
  [[nodiscard]] bool send(EmbedJob job);
  // The sending end is dropped: the worker ends once the queued jobs are done.
  void close() override;
  // The worker ends at its next check; queued jobs are abandoned and a model
  // download in progress breaks off.
  void request_stop() override;

  // Receiving end. The next job, waiting for one; none once the queue is
  // closed and drained, or a stop was requested.
  [[nodiscard]] std::optional<EmbedJob> receive();
  // The job handed out by `receive` is finished.
  void job_done();
  // The worker thread is ending: later sends fail.
  void receiver_gone();
  [[nodiscard]] bool stop_requested() const;
  [[nodiscard]] const std::shared_ptr<DownloadStop>& download_stop() const { return download_stop_; }

  // True once no job is queued or running (or the worker has ended); false
  // when `limit` passed first.
  [[nodiscard]] bool wait_idle(std::chrono::milliseconds limit);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<EmbedJob> jobs_;
  bool closed_ = false;
  bool stopping_ = false;
  bool busy_ = false;
  bool ended_ = false;
  std::shared_ptr<DownloadStop> download_stop_ = std::make_shared<DownloadStop>();
};

// The body of an owner's worker thread: jobs one at a time in arrival order
// until the queue is closed or a stop is requested.
void run_embed_worker(std::shared_ptr<EmbedJobQueue> queue, std::shared_ptr<workspace::StoreOwner> owner);

// After a successful save: an upsert of the new or changed ids, then a
// removal of the ids that disappeared, to the owner of `workspace`. Both
// empty: nothing happens and no owner is looked up. Every workspace save of
// the process calls it once install_embedding_sinks has run.
void enqueue_embedding_updates(const std::filesystem::path& workspace, std::vector<std::string> upserts,
                               std::vector<std::string> removes);

// Waits until the worker of the store that owns `workspace` has no queued or
// running job; true when it is idle (or there is none), false when `limit`
// passed first.
[[nodiscard]] bool wait_for_embedding_idle(const std::filesystem::path& workspace, std::chrono::milliseconds limit);

// Makes this process feed its stores' embedding workers: every workspace
// save hands its changed ids to enqueue_embedding_updates, and every reload
// of a resident owner's cached store queues its stale issues
// (queue_stale_embeddings). Called once, before the first save, by the
// long-lived processes that run the workers: the resident owner and the
// desktop. Until then no worker starts (jobs are dropped, and queued again by
// the next search or resident reload), so a command-line run never loads or
// downloads the sentence model.
void install_embedding_sinks();
[[nodiscard]] bool embedding_sinks_installed();

}  // namespace model::search

namespace model::search {

// Hands the job to the owner's embedding worker, starting the worker thread
// when none runs. Never fails: a job that cannot be delivered is dropped.
void spawn_owner_embed_worker(const std::shared_ptr<workspace::StoreOwner>& owner, search::EmbedJob job);
// An upsert of `ids`; an empty list does nothing.
void spawn_owner_embed_worker_for(const std::shared_ptr<workspace::StoreOwner>& owner, std::vector<std::string> ids);

}  // namespace model::search
