// The working store (.kavel of the primary checkout) and its history on the
// hidden ref refs/kavel/store.
//
// A snapshot builds the filtered .kavel tree straight in the object database
// (the user's index and work tree are never touched), refuses to commit a
// working store that is older than the ref or than the last-fetched remote
// tip, and moves the ref as a compare-and-swap. Materialising writes the
// ref's content back into .kavel through a private index, removing record
// files the ref no longer holds. The reconcile gate decides between the two.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/error.hpp"
#include "git/store_remote.hpp"
#include "git/store_stat_cache.hpp"

namespace git {

enum class StoreDrift { NoRef, InSync, Behind, Ahead };
// "no_ref", "in_sync", "behind", "ahead".
[[nodiscard]] std::string_view to_string(StoreDrift drift);

// Whether an entry of .kavel stays out of the store tree. `top_level` is true
// for entries directly inside .kavel. Machine-local state (caches, worktrees,
// *.local.* files, temporary and lock files, backups, the resident owner's
// endpoint and token files) never travels with the store.
[[nodiscard]] bool is_machine_local_name(std::string_view name, bool top_level);

// Whether a name is a temporary file of an atomic store write,
// "<target>.tmp.<pid>" (store.rec.tmp.123, ISS-01.rec.tmp.123).
[[nodiscard]] bool is_temporary_write_name(std::string_view name);

// Builds the store tree of `store_root`/.kavel in the repository's object
// database and returns the root tree id (one entry `.kavel`, or the empty
// tree when nothing survives the filter).
[[nodiscard]] core::Result<std::string> write_store_tree(const std::filesystem::path& store_root);
// The same for a .kavel folder outside the repository (a scratch copy),
// written into the object database of `repository`.
[[nodiscard]] core::Result<std::string> write_store_tree_into(const std::filesystem::path& repository,
                                                              const std::filesystem::path& store_root);

// Blob ids of working store files whose bytes the caller has just read
// (the store loader does, for every record), by folder below .kavel ("" for
// .kavel itself, "records/issues", ...) and file name. A tree walk takes
// these instead of looking at the files again, when it walks the store
// folder they were read from.
struct ReadBlobs {
  std::filesystem::path store_dir;  // the .kavel folder read
  std::unordered_map<std::string, std::unordered_map<std::string, RawOid>> folders;
  // A folder of thousands of files given whole instead, by the same key:
  // their names in byte order beside each one's id, where `known` says the
  // caller has it.
  struct Whole {
    std::shared_ptr<const std::vector<std::string>> names;
    std::vector<RawOid> blobs;
    std::vector<char> known;
  };
  std::unordered_map<std::string, Whole> wholes;
};
// The git blob id of `bytes`.
[[nodiscard]] RawOid blob_id_of(std::string_view bytes);

// The id write_store_tree would return, computed without writing anything.
// `scan_start_ns` stands in for the clock the stat cache decides by.
[[nodiscard]] core::Result<std::string> store_tree_id(const std::filesystem::path& store_root,
                                                      const ReadBlobs* read = nullptr,
                                                      std::optional<std::int64_t> scan_start_ns = std::nullopt);
[[nodiscard]] core::Result<std::string> read_store_commit_tree(const std::filesystem::path& store_root,
                                                               const std::string& commit);

// The turn of one checkout's writers of refs/kavel/store and of the
// store-base marker (`.kavel/cache/store-ref.lock`): a snapshot commits
// under it, and the gate reads and settles the ref, the marker and the
// working store under it, so that neither ever sees the ref moved and the
// marker not yet (which would pass a local writer's change off as an edit
// made on an older commit). Taken again on a thread that already holds it,
// it is the same turn.
class StoreTurn {
 public:
  StoreTurn() = default;
  StoreTurn(StoreTurn&& other) noexcept;
  StoreTurn& operator=(StoreTurn&& other) noexcept;
  StoreTurn(const StoreTurn&) = delete;
  StoreTurn& operator=(const StoreTurn&) = delete;
  ~StoreTurn() { release(); }
  void release();

 private:
  friend core::Result<StoreTurn> take_store_turn(const std::filesystem::path& store_root);
  std::string key_;  // empty: nothing held
  std::shared_ptr<void> lock_;
};
// Waits up to a minute for the turn:
//   "Timed out waiting for the store snapshot lock {}"
[[nodiscard]] core::Result<StoreTurn> take_store_turn(const std::filesystem::path& store_root);
// The turn when the checkout has a store folder (taking it creates a file in
// there); none otherwise.
[[nodiscard]] core::Result<std::optional<StoreTurn>> take_store_turn_if_present(const std::filesystem::path& store_root);

// A lock file beside a store ref (`refs/kavel/store.lock`, ...) is taken
// by git or libgit2 for the moment of moving the ref; one whose writer was
// killed stays and would refuse every later move.
//
// A kavel process that moves a store ref in-process records itself first:
// a file of its own under `kavel-ref-owners/` in the repository's common
// folder names the ref, the process (id and start time) and the boot, and
// stands until the move is over. A lock file made while such a record
// stood, whose process no longer runs (or ran under an earlier boot), was
// left by a killed kavel and is stale at once. A lock no record accounts
// for is another program's (git itself, a user): like the store's own lock
// files, it is taken for stale once it has stood unchanged for
// kStaleRefLockAge, as no live writer holds a ref's lock that long.
inline constexpr std::chrono::seconds kStaleRefLockAge{10};

// This process's record of moving `ref` in the repository whose common
// folder is `common_dir`; removed when the object goes. A record that
// cannot be written leaves only the age rule to a lock this move leaves.
class RefMoveRecord {
 public:
  RefMoveRecord() = default;
  RefMoveRecord(const std::filesystem::path& common_dir, std::string_view ref);
  RefMoveRecord(RefMoveRecord&& other) noexcept;
  RefMoveRecord& operator=(RefMoveRecord&& other) noexcept;
  RefMoveRecord(const RefMoveRecord&) = delete;
  RefMoveRecord& operator=(const RefMoveRecord&) = delete;
  ~RefMoveRecord();

 private:
  std::filesystem::path path_;  // empty: nothing recorded
};

// The stale lock files beside the refs under refs/kavel/ of the repository
// at `store_root`.
[[nodiscard]] std::vector<std::filesystem::path> stale_store_ref_locks(const std::filesystem::path& store_root);
// Removes the lock file `lock` (in the repository whose common folder is
// `common_dir`) when it is stale, with the records of the killed movers of
// its ref; one that is not (a live writer's, or one another program took a
// moment ago) stays, and the caller's move of the ref fails as it would have.
[[nodiscard]] core::Status take_over_stale_ref_lock(const std::filesystem::path& common_dir,
                                                    const std::filesystem::path& lock);
// Removes the records of movers that no longer run and left no lock behind
// (`kavel doctor --fix`); the number removed.
std::size_t remove_dead_ref_move_records(const std::filesystem::path& store_root);

[[nodiscard]] std::filesystem::path store_base_marker_path(const std::filesystem::path& store_root);
[[nodiscard]] std::optional<std::string> read_store_base_marker(const std::filesystem::path& store_root);
core::Status write_store_base_marker(const std::filesystem::path& store_root, const std::string& commit);
// The commits from `to` back to just after `from`, newest first, when `to`
// stands on `from` through at most `limit` commits of one parent each (one
// snapshot after another); none otherwise.
[[nodiscard]] std::optional<std::vector<std::string>> store_commits_since(const std::filesystem::path& store_root,
                                                                          const std::string& from,
                                                                          const std::string& to, int limit);

// True when some commit of the store ref's history (tip included) has `tree`.
[[nodiscard]] core::Result<bool> store_ref_tree_ancestry(const std::filesystem::path& store_root,
                                                         const std::string& tree);
[[nodiscard]] core::Result<StoreDrift> store_drift(const std::filesystem::path& store_root);
// The same, taking the blob ids of files the caller has just read from `read`.
[[nodiscard]] core::Result<StoreDrift> store_drift(const std::filesystem::path& store_root, const ReadBlobs* read);

// The drift with what it was decided on.
struct WorkingStoreState {
  StoreDrift drift = StoreDrift::NoRef;
  std::optional<std::string> tip;     // the local ref's tip
  std::optional<std::string> marker;  // the store-base marker, when the working store differs from the tip
  // Ahead because of edits made on the marker's commit, which the ref has
  // since moved past: they must be merged into the ref, not replaced by it
  // and not committed over it.
  bool edits_on_older_base = false;
};
[[nodiscard]] core::Result<WorkingStoreState> working_store_state(const std::filesystem::path& store_root,
                                                                  const ReadBlobs* read = nullptr);
// What the gate does about the drift it found: in sync, the marker names the
// tip; behind, the ref is materialised; otherwise nothing.
[[nodiscard]] core::Status settle_store_drift(const std::filesystem::path& store_root,
                                              const WorkingStoreState& state);
// The commit `ref` names, read in this process; none when it does not exist.
[[nodiscard]] std::optional<std::string> read_store_ref_id(const std::filesystem::path& store_root,
                                                           std::string_view ref);

[[nodiscard]] bool store_root_has_store(const std::filesystem::path& root);
[[nodiscard]] bool is_store_workspace(const std::filesystem::path& path);

// Foreground pushes before returning, Background on a thread of its own;
// Local only commits and answers Queued when there is an origin, leaving
// the push to the caller.
enum class Publish { Foreground, Background, Local };
[[nodiscard]] core::Result<StoreSyncOutcome> snapshot_store_to_ref(const std::filesystem::path& workspace,
                                                                  const std::string& message, Publish publish,
                                                                  std::chrono::milliseconds push_timeout);
// The same with the blob ids of the store files as this process last read
// them, leaving out every file it wrote or removed since. The commit takes
// such an id without looking at the file when the store ref's tip holds it
// at that path; every other file is looked at as usual. A file another
// writer changed after this process read it either reached the tip (whose
// id then differs, and the file is looked at) or is that writer's to commit.
[[nodiscard]] core::Result<StoreSyncOutcome> snapshot_store_to_ref(const std::filesystem::path& workspace,
                                                                  const std::string& message, Publish publish,
                                                                  std::chrono::milliseconds push_timeout,
                                                                  const ReadBlobs* read);
// The same, gathering those blob ids with `read_blobs` while the commit
// lists the store's folders.
[[nodiscard]] core::Result<StoreSyncOutcome> snapshot_store_to_ref(const std::filesystem::path& workspace,
                                                                  const std::string& message, Publish publish,
                                                                  std::chrono::milliseconds push_timeout,
                                                                  const std::function<ReadBlobs()>& read_blobs);
[[nodiscard]] core::Status snapshot_store_to_ref_default(const std::filesystem::path& workspace,
                                                         const std::string& message);
// For a process that commits the store of `workspace` again and again (the
// resident owner): from the next commit on, every folder the store tree
// takes is watched, and a commit onto the commit this process left last,
// or onto other writers' commits on top of it, starts from its tree and
// looks again only at the entries heard changed since (theirs among them),
// making the same tree a walk of the whole store would. Any other commit
// (the ref put elsewhere, a change that may have gone unheard, a folder,
// link or hard link the walk decides about) walks the whole store as before.
void commit_store_from_heard_changes(const std::filesystem::path& workspace);
// How many of this process's store commits were built from heard changes.
[[nodiscard]] std::uint64_t store_commits_from_heard_changes();
// For a command about to read the store, change it and snapshot it: lists
// the store's issue records folder (by far its largest) on a helper thread
// and looks at each record file there, having begun to hear of every change
// to the folder's entries, so that the command's reads and the next snapshot
// of the store know the folder as it is when they ask without listing it
// again. Where changes cannot be heard completely, they list it as usual. A
// prelisting not yet taken by a snapshot is kept (a second call keeps it).
// The snapshot that takes it keeps the folder's listing as it leaves it in
// the store's cache (.kavel/cache/records-folder), with the folder's stamp:
// the next prelisting takes that in place of listing the folder while the
// folder's stamp is still the one kept.
void prelist_store_records(const std::filesystem::path& workspace);
// The prelisted issue records folder `dir` as it is now: whether an
// unfinished atomic write's temporary file is there, with `Names` the names
// of its `.rec` entries in byte order, with `Stamps` also each one's stamp
// as stat (following links) gives it now (none where it cannot be looked
// at). None when `dir` is not prelisted, or a change to it may have gone
// unheard.
enum class PrelistedParts { Temporary, Names, Stamps };
struct PrelistedRecords {
  std::shared_ptr<const std::vector<std::string>> names;
  std::shared_ptr<const std::vector<std::optional<core::FileStamp>>> stamps;  // with PrelistedParts::Stamps
  bool temporary_files = false;
};
[[nodiscard]] std::optional<PrelistedRecords> prelisted_records(const std::filesystem::path& dir,
                                                               PrelistedParts parts);

// The `.rec` names of the issue records folder `dir`, in byte order, as the
// last write that kept the folder (.kavel/cache/records-folder) left it,
// while the folder's stamp is still `stamp`, the one it was kept with; none
// otherwise.
[[nodiscard]] std::optional<std::vector<std::string>> kept_record_names(const std::filesystem::path& dir,
                                                                        const core::FileStamp& stamp);

// What a snapshot left out of the store tree and a materialisation left out
// of the working store because the other side would refuse it (a symbolic
// link, a name git does not allow, a file mode or path no snapshot makes),
// one sentence each naming the path, since the last call; the same
// sentence once. The front end shows them as warnings.
[[nodiscard]] std::vector<std::string> take_store_warnings();
void note_store_warning(std::string sentence);

// Refuses a store folder that leads out of where it stands: a .kavel that
// is a symbolic link out of the repository, or an entry of .kavel (or of
// .kavel/records) that is a symbolic link out of .kavel.
[[nodiscard]] core::Status check_store_folder_contained(const std::filesystem::path& store_root);

// Writes the content of refs/kavel/store into <root>/.kavel through a private
// index: files the ref holds are written, snapshot-eligible files it does not
// hold are removed, machine-local files are left alone. The ref may hold
// only regular files (mode 100644) under .kavel/ that a snapshot would take;
// anything else (an outside path, a symbolic link, a machine-local name) is
// refused, naming it, before a file is written.
[[nodiscard]] core::Status materialize_store_ref(const std::filesystem::path& root);
// Why the store commit `commit` cannot be taken as this checkout's store:
// "<path> <why>" for the first of its entries materialising would not write
// (a path outside .kavel/, a symbolic link or other file that is not a
// regular one, a name git or kavel do not allow) or of its store files that
// does not read as the file it names; none when it can be taken whole.
[[nodiscard]] core::Result<std::optional<std::string>> store_commit_refusal(const std::filesystem::path& root,
                                                                           const std::string& commit);
// None when origin's store commit `commit` may be taken over `base`, this
// checkout's store commit, else the sentence saying why it is not taken: an
// entry materialising leaves out (a symbolic link, a path outside the store,
// a file mode no snapshot makes) stands where `base` holds store files, so
// taking it would delete them here.
[[nodiscard]] core::Result<std::optional<std::string>> remote_store_refusal(const std::filesystem::path& root,
                                                                           const std::string& commit,
                                                                           const std::optional<std::string>& base);
// What a store file written back from the ref must pass first (`relative`
// below .kavel, "/" separated): none when its bytes read as the file it
// names, else why not. Set once by the record layer, which knows the format.
using StoreFileCheck = std::function<std::optional<std::string>(const std::string& relative, std::string_view bytes)>;
void set_store_file_check(StoreFileCheck check);

// The reconcile gate: fast-forwards a local ref that is behind the tracked
// remote tip, then materialises the ref when the working store is an older
// snapshot of it. Working edits that were never snapshotted count as Ahead
// and are never overwritten. With `read`, the working tree is compared as
// the caller read it (files it does not name are looked at as usual); the
// store is materialised only when the files as they are now say so too.
[[nodiscard]] core::Result<StoreDrift> ensure_store_reconciled(const std::filesystem::path& path,
                                                               const ReadBlobs* read = nullptr);

// A private index file in the temporary folder, "<prefix>-<pid>-<nanos>",
// deleted when the holder goes.
class PrivateIndex {
 public:
  explicit PrivateIndex(std::string_view prefix);
  ~PrivateIndex();
  PrivateIndex(const PrivateIndex&) = delete;
  PrivateIndex& operator=(const PrivateIndex&) = delete;
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace git
