// The background embedding of changed issue texts: one worker thread per
// store in a process, fed through an unbounded first-in-first-out queue of
// EmbedJobs by store saves, searches and owner reloads. The worker keeps the
// loaded sentence model between jobs, embeds in slices of at most 32 texts
// and saves the cache after every slice, so finished vectors survive an
// interrupted run.
//
// Workers run only in a process whose host has started them (the resident
// owner or the desktop): start_embedding_workers accepts jobs from then on
// and routes every successful workspace save here; stop_embedding_workers
// refuses new jobs, lets each worker finish the slice it is embedding and
// joins the threads. In any other process producers' jobs are dropped, as
// when no store owner can be had; whatever stays stale is queued again by
// the next search or owner reload.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "model/issue_search/search.hpp"
#include "model/store_owner.hpp"

namespace model::issue_search {

inline constexpr std::size_t kEmbedSliceSize = 32;

// Accepts jobs from now on and installs enqueue_embedding_updates as the
// workspace save hook. Starting twice is harmless.
void start_embedding_workers();
// Refuses new jobs, removes the save hook, stops every worker after the
// slice it is on (queued jobs are abandoned) and joins the threads.
void stop_embedding_workers();
[[nodiscard]] bool embedding_workers_started();

// Hands the job to the owner's worker, starting the worker on the first
// job. Reports nothing: a job that cannot be delivered (workers not started,
// no thread) is dropped.
void spawn_owner_embed_worker(const std::shared_ptr<StoreOwner>& owner, EmbedJob job);
// An upsert of `ids`; an empty list sends nothing.
void spawn_owner_embed_worker_for(const std::shared_ptr<StoreOwner>& owner, std::vector<std::string> ids);

// After a successful save: an upsert of the new or changed ids, then a
// removal of the ids that disappeared, to the owner of `workspace`. Both
// empty: nothing happens and no owner is looked up.
void enqueue_embedding_updates(const std::filesystem::path& workspace, std::vector<std::string> upserts,
                               std::vector<std::string> removes);

// Waits until the worker of the store that owns `workspace` has no queued or
// running job; true when it is idle (or there is none), false when `limit`
// passed first.
[[nodiscard]] bool wait_for_embedding_idle(const std::filesystem::path& workspace, std::chrono::milliseconds limit);

}  // namespace model::issue_search
