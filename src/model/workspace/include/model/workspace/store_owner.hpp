// One owner per store in a process: it serialises the store's writes (the
// write queue), counts them (the write generation), tells listeners about
// them (a broadcast of StoreOwnerEvent) and keeps the last loaded Workspace
// so that repeated reads skip the disk while the store's files are
// unchanged. What changed is heard from the kernel: every folder of the
// store is watched from just before the load, so a change made by anyone
// (this process, the command line, the desktop, a sync) while or after the
// store was read sends the next read to the disk again. Where changes could
// go unheard (a file system other than a local disk's), the files' stamps
// are compared instead.
//
// Every owner write first runs the reconcile gate, so nothing is written
// over a working store that is older than refs/kavel/store.
//
// The owner also keeps the slot of the store's embedding worker: one thread
// per owner, started by the issue search (model/search/embedding_worker.hpp)
// on the first job and again after it ended. The owner
// itself knows nothing of embeddings: whoever runs the worker installs the
// resident reload sink below and the workspace's embedding update sink.
// Before the process ends, shutdown_store_owner_registry stops and joins
// those threads.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "model/records/project_store.hpp"
#include "model/workspace/workspace.hpp"

namespace platform {
class FolderChangeWait;
}  // namespace platform

namespace model::workspace {

// The sending end of an owner worker's queue, as the owner sees it: enough
// to stop the worker at shutdown.
class OwnerWorkerQueue {
 public:
  virtual ~OwnerWorkerQueue() = default;
  // The sending end is dropped: the worker ends once the queued jobs are done.
  virtual void close() = 0;
  // The worker ends at its next check; queued jobs are abandoned.
  virtual void request_stop() = 0;
};

struct StoreOwnerEvent {
  std::filesystem::path store_root;
  std::uint64_t generation = 0;
  friend bool operator==(const StoreOwnerEvent&, const StoreOwnerEvent&) = default;
};

// A broadcast channel: every subscriber sees every event sent after it
// subscribed; a subscriber that falls more than `capacity` events behind
// loses the oldest ones. Sending without subscribers is a no-op.
class StoreEventChannel {
 public:
  class Subscription {
   public:
    // The next event, waiting at most `wait`; none when nothing arrived.
    std::optional<StoreOwnerEvent> next(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
    // Events lost because this subscriber fell behind.
    [[nodiscard]] std::uint64_t lagged() const;

   private:
    friend class StoreEventChannel;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<StoreOwnerEvent> queue_;
    std::uint64_t lagged_ = 0;
  };

  explicit StoreEventChannel(std::size_t capacity = 256) : capacity_(capacity) {}
  [[nodiscard]] std::shared_ptr<Subscription> subscribe();
  void send(const StoreOwnerEvent& event);

 private:
  std::size_t capacity_;
  std::mutex mutex_;
  std::vector<std::weak_ptr<Subscription>> subscribers_;
};

// The change watch of a loaded store (store_owner.cpp).
struct StoreChangeWatch;

struct StoreOwner {
  std::filesystem::path store_root;
  std::chrono::system_clock::time_point created_at;
  StoreEventChannel events{256};
  std::atomic<std::uint64_t> write_generation{0};
  std::atomic<std::uint64_t> reloads{0};
  std::atomic<bool> resident{false};

  std::mutex write_queue;
  // Raised under the write queue as each write through the owner begins,
  // whatever becomes of it: a kept store that took every write begun so
  // far has missed none of the owner's own.
  std::atomic<std::uint64_t> writes_begun{0};
  // Raised as each of those writes ends, whatever became of it, and told
  // to whoever waits for the writes under way (`writes_ended_signal`): a
  // reader that finds the store changed while one is under way waits for
  // it, since that write takes its own files into the kept store, rather
  // than reading them itself and leaving the write unkept.
  std::atomic<std::uint64_t> writes_ended{0};
  // Reads that waited for the owner's writes as often as they may and,
  // finding one still under way, read its files themselves: slower, never
  // wrong, but the kept store they refresh leaves that write unkept.
  std::atomic<std::uint64_t> reads_past_own_writes{0};
  std::mutex writes_ended_mutex;
  std::condition_variable writes_ended_signal;
  // Set when a write failed half-way with an unexpected fault; every later
  // write is refused until the process is replaced.
  std::atomic<bool> write_queue_poisoned{false};

  std::mutex cache_mutex;
  std::atomic<bool> cache_poisoned{false};
  // Held by the one refresh of the kept store under way (taken before the
  // cache lock, never while holding it): readers and writes that find the
  // store changed meanwhile wait for it and look again at the store it left,
  // rather than each copying the store and reading the same shards.
  std::mutex refresh_mutex;
  // Held by the one whole load of the store under way for its readers
  // (taken before the refresh lock and the cache lock, never while holding
  // either): readers that find no kept store at once, such as the first
  // calls and the owner's own warm-up as it starts, wait for it and take
  // the store it kept rather than each reading the whole store again.
  std::mutex load_mutex;
  // The store as last loaded (or as the owner's own writes since left it),
  // shared with every reader that took it; never changed in place. Its
  // `kept_version` names it, and each copy made of it.
  std::shared_ptr<Workspace> cached_workspace;
  // `writes_begun` as it was when the kept store was loaded, last took a
  // write of the owner's or was refreshed (a refresh covers the writes
  // begun before it took the kept store's place: its watch hears what they
  // write after it read the changes).
  std::uint64_t cached_writes = 0;
  // The document paths store.meta named when the store was kept (the
  // issues are read through them); none when unread.
  std::optional<records::DocumentRegistry> cached_documents;
  // What a look reads beside the kept store (owner_store_facts), with the
  // `kept_version` of the store it stands for.
  struct KeptFacts {
    std::uint64_t kept_version = 0;
    LookFacts facts;
  };
  std::optional<KeptFacts> cached_facts;
  // What tells whether the store changed since that load (see above).
  std::shared_ptr<StoreChangeWatch> cached_watch;
  // The previous load's watch, let go of at the next load: closing a watch
  // just stopped can wait for the kernel.
  std::shared_ptr<StoreChangeWatch> retired_watch;
  // Where no watch can be made: the stamps of the store's files at the load.
  std::uint64_t cached_fingerprint = 0;

  // The thread that brings the kept store up to what other writers change
  // as its watch hears of it (follow_kept_store_changes), what wakes it (a
  // new watch to wait on, or the end), and what tells that thread to end.
  // The wake-up is set and raised under `cache_mutex`; the thread is
  // started and taken to be joined under `embed_mutex`.
  std::shared_ptr<platform::FolderChangeWait> follow_wake;
  std::thread follow_thread;
  std::shared_ptr<std::atomic<bool>> follow_stop;

  // The embedding slot: the sending end of the queue to this store's
  // embedding worker, empty until the first job and again once the worker
  // is gone; and the worker's thread, kept so the process can join it
  // before it ends. Guarded by `embed_mutex`, independent of the other locks.
  std::mutex embed_mutex;
  std::shared_ptr<OwnerWorkerQueue> embed_sender;
  std::thread embed_thread;
};

struct StoreOwnerStatus {
  std::filesystem::path store_root;
  std::chrono::system_clock::time_point created_at;
  std::uint64_t write_generation = 0;
  std::uint64_t reloads = 0;
};

struct ServedStoreProblem {
  enum class Kind { RegistryPoisoned, WriteQueuePoisoned, CachePoisoned };
  Kind kind = Kind::RegistryPoisoned;
  std::filesystem::path store_root;
};

[[nodiscard]] core::Result<std::shared_ptr<StoreOwner>> store_owner_for(const std::filesystem::path& path);
[[nodiscard]] core::Result<Workspace> owner_cached_store(StoreOwner& owner, const std::filesystem::path& path);
[[nodiscard]] core::Result<Workspace> cached_store_for(const std::filesystem::path& path);
// The owner's store itself, shared rather than copied, for a reader that
// changes nothing: loaded again only when something changed on disk since
// the last load.
[[nodiscard]] core::Result<std::shared_ptr<const Workspace>> owner_shared_store(StoreOwner& owner,
                                                                              const std::filesystem::path& path);
[[nodiscard]] core::Result<std::shared_ptr<const Workspace>> shared_store_for(const std::filesystem::path& path);
// The same without a whole load: the kept store when it is fresh, or
// brought up to the changed shards its watch heard of; null when only a
// whole load can tell what the store holds.
[[nodiscard]] core::Result<std::shared_ptr<const Workspace>> owner_refreshed_store(StoreOwner& owner,
                                                                                 const std::filesystem::path& path);
// For a write that reads or changes only the issues `selection` names: the
// owner's store with, of the issues, only those (copied, in the store's
// order: the issues with its ids, those in its statuses and, when asked
// for, the first with the largest sort order), every other collection whole
// and the issue shard names of the whole store, so that a new issue is
// numbered past every stored one; it saves as a copy of the whole one
// would. `kept`, when given, is set to the whole store it was taken from.
[[nodiscard]] core::Result<Workspace> store_for_selection(const std::filesystem::path& path,
                                                          const store::IssueSelection& selection,
                                                          std::shared_ptr<const Workspace>* kept = nullptr);
// The same with the selection `select` makes from the very whole store the
// copy is taken from (an issue's children, the issues whose links name it),
// so that what it names is what the copy holds.
[[nodiscard]] core::Result<Workspace> store_for_selection(
    const std::filesystem::path& path, const std::function<store::IssueSelection(const Workspace&)>& select);
// What a look at the store reads beside it (OpenOptions::facts: the records
// left out as unreadable, the focus store.meta names) for the owner's store
// `kept`: read once, and kept with it and with the stores that take its
// place through a refresh or a write of the owner's, which read again what
// they change of it (an issue shard that reads now, store.meta's focus); a
// whole load reads it anew. Read each time for a store that is not the
// owner's own as it stands (a linked worktree's, one replaced meanwhile);
// none when it cannot be read.
[[nodiscard]] std::optional<LookFacts> owner_store_facts(const std::filesystem::path& path,
                                                         const std::shared_ptr<const Workspace>& kept);
// The cached workspace when it is still valid for `path` (same fingerprint
// and root), else none; never loads. Fails only on a poisoned cache.
[[nodiscard]] core::Result<std::optional<Workspace>> owner_cached_store_if_valid(StoreOwner& owner,
                                                                                const std::filesystem::path& path);
// The same, shared rather than copied; null when not valid.
[[nodiscard]] core::Result<std::shared_ptr<const Workspace>> owner_shared_store_if_valid(
    StoreOwner& owner, const std::filesystem::path& path);
void owner_cached_store_for_reconciler(const std::filesystem::path& path);

struct FingerprintEntry {
  std::string path;
  std::uint64_t size = 0;
  unsigned __int128 mtime_ns = 0;
};
void fingerprint_dir_recursive(const std::filesystem::path& path, const std::filesystem::path& base,
                               std::vector<FingerprintEntry>& entries);
[[nodiscard]] std::uint64_t store_fingerprint(const std::filesystem::path& path);
// The same files by their whole stamps (device, inode, size, modification
// and change times): a file rewritten to the same size within the same
// second, its modification time put back, gives another value.
[[nodiscard]] std::uint64_t store_stamp_fingerprint(const std::filesystem::path& path);

// The resident owner process adopts the store it serves: from now on every
// reload of the owner's cached store queues the issues whose vectors are
// stale.
// The flag is never cleared.
[[nodiscard]] core::Result<std::shared_ptr<StoreOwner>> mark_store_owner_resident(const std::filesystem::path& path);

// Whether this process is the resident owner of the store of `path` (the
// store itself, not one a linked worktree shares): a service there reads
// the owner's kept store (shared_store_for, store_for_selection) rather than
// the disk.
[[nodiscard]] bool served_by_resident_owner(const std::filesystem::path& path);
// A whole open of the store of `path` made in the resident owner's process
// outside the owner's own loads: counted among its whole loads, as its
// status card shows them.
void note_whole_store_open(const std::filesystem::path& path);
// While one lives, the whole opens its thread makes are left out of that
// count: a read for the owner's own upkeep (the embedding worker's, when
// the kept store cannot be brought up to date without a whole load) that
// keeps nothing and answers no call, made whenever that thread gets to it.
// The count then shows the loads that served calls, as its readers take it.
class UncountedWholeOpens {
 public:
  UncountedWholeOpens();
  ~UncountedWholeOpens();
  UncountedWholeOpens(const UncountedWholeOpens&) = delete;
  UncountedWholeOpens& operator=(const UncountedWholeOpens&) = delete;

 private:
  bool outer_;
};

// The resident owner's kept store follows what other writers (the command
// line, the desktop, a sync) change in the store's files as soon as its
// watch hears of it, on a thread of its own, rather than on the next read:
// that read then finds the store fresh. Only what a refresh takes in (the
// changed issue shards, store.meta, the small folders) is read there; a
// change only a whole load can take in, and the owner's own writes under
// way, are left to the read and to the write as before. Once per owner;
// shutdown_store_owner_registry ends the thread.
void follow_kept_store_changes(const std::filesystem::path& path);

// What a resident owner does with the issues of every reload of its cached
// store (the issue search queues those whose vectors are stale). Nothing
// until one is installed.
using ResidentReloadSink =
    std::function<void(const std::filesystem::path& path, std::span<const records::WorkspaceIssue> issues)>;
void set_resident_reload_sink(ResidentReloadSink sink);

// For whoever starts an owner's worker thread: the thread of a worker that
// has ended is joined (detached when it is the calling thread), and every
// new worker registers the shutdown below to run at process exit, so it runs
// before the static objects made before the worker are destroyed.
void finish_owner_worker_thread(std::thread& thread);
void stop_owner_workers_at_exit();

// Closes every owner's embedding queue, stops the workers after the slice
// they are on (queued jobs are abandoned, a model download breaks off),
// ends the threads that follow the kept stores' changes and joins them all. Called once the command has run and, as a fallback,
// when the process exits; a later job starts a new worker.
void shutdown_store_owner_registry();

[[nodiscard]] core::Result<StoreOwnerStatus> store_owner_status(const std::filesystem::path& path);
[[nodiscard]] std::optional<ServedStoreProblem> served_store_owner_status();
[[nodiscard]] std::string owner_registry_poisoned_error(const ServedStoreProblem& problem);

// The owner write step: under the owner's write queue, reconcile the working
// store with refs/kavel/store (refusing to write when that fails), run the
// mutation, and on success raise the generation and broadcast it.
[[nodiscard]] core::Status owner_write(const std::filesystem::path& path, const std::function<core::Status()>& mutation);
// A whole in-memory store written through the owner.
[[nodiscard]] core::Status owner_write_store(const std::filesystem::path& workspace_root,
                                             const records::ProjectStore& store);
// The store written against `base` (only what changed) through the owner.
[[nodiscard]] core::Status owner_write_store_with_base(const std::filesystem::path& workspace_root,
                                                       const records::ProjectStore& base,
                                                       const records::ProjectStore& store);
// What a workspace save writes of the issues: the issues as a load reads
// them back, their records, the ids whose records it removes, and the
// documents of store.meta the issues were read back through.
struct SavedIssues {
  std::vector<records::WorkspaceIssue> issues;
  std::vector<records::IssueRecord> records;
  std::vector<std::string> removed;
  records::DocumentRegistry documents;
};
// A save of a workspace that may be a copy of the owner's kept store,
// while it lives on this thread: the next write through the owner takes
// it. When the workspace is a copy of the kept store as it still stands
// (`origin`, its kept_version) or of an earlier one of whose issues the
// save touches none has changed since (`origin_records`, the record index
// it was copied with, tells), every write through the owner begun so far
// is in the kept store, the store was unchanged on disk just before the
// write, the write put exactly the given bytes into the files it named,
// and afterwards nothing but those files changed, the kept store takes
// `saved` (null: the save changes more than issues, and is never taken) in
// place of a reload, and `adopted` names the kept store that took it.
class KeptStoreSave {
 public:
  explicit KeptStoreSave(std::uint64_t origin);
  ~KeptStoreSave();
  KeptStoreSave(const KeptStoreSave&) = delete;
  KeptStoreSave& operator=(const KeptStoreSave&) = delete;

  // The save of this thread whose write has not begun yet, if any.
  [[nodiscard]] static KeptStoreSave* pending();

  std::uint64_t origin = 0;
  std::shared_ptr<const IssueRecordIndex> origin_records;
  std::optional<SavedIssues> saved;
  std::uint64_t adopted = 0;
  bool taken = false;  // by the first write through the owner after it

 private:
  KeptStoreSave* outer_ = nullptr;
};
// After a sync pass moved the ref: the gate brings the working store up to
// it and the change is announced.
[[nodiscard]] core::Status owner_write_reconciled_store(const std::filesystem::path& workspace_root);
// Routes workspace saves (workspace_write_with_base) through the owners of
// this process.
void install_store_owner_writer();
// Announces a change made outside the owner's own writers.
[[nodiscard]] core::Status owner_announce_store_change(const std::filesystem::path& path);
// Raises the store's wire format to 3 through the owner (migrate-stores):
// whether anything changed. The generation is raised and the event sent
// either way.
[[nodiscard]] core::Result<bool> owner_write_migrate_store(const std::filesystem::path& store_path);
// The callable the MCP glue hands the resident owner: each call announces a
// change of the store of `workspace_root` (owner_announce_store_change),
// whatever its result.
[[nodiscard]] std::function<void()> store_owner_change_callback(std::filesystem::path workspace_root);

}  // namespace model::workspace
