// One walk over the working store (.kavel): each folder listed (or taken
// from a listing made ahead), each file's blob id taken from the caller,
// from the stat cache or read and hashed, the trees written bottom up, and
// the stat cache brought up to what the walk saw.
#pragma once

#include <git2.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/worker_pool.hpp"
#include "git/store_snapshot.hpp"
#include "git/store_stat_cache.hpp"
#include "store_folders.hpp"
#include "store_tip_trees.hpp"
#include "store_tree_objects.hpp"

namespace git::detail {

// Where a walk got a file's blob id from.
enum class BlobSource { Read, StatCache };

// What a walk saw of one regular file.
struct SeenFile {
  std::string relative;  // below .kavel, '/'-separated
  core::FileStamp stamp;
  RawOid oid{};
  BlobSource source = BlobSource::Read;
};

// The stat cache of one store, kept for the life of the process: every
// walk after the first reads again only the bucket files that changed since.
struct SharedStatCache {
  std::mutex mutex;
  std::optional<StoreStatCache> cache;
};

// One walk over .kavel: the ids the caller already holds, the stat cache
// (loaded when a file is first looked up in it), and what the walk saw.
struct TreeWalk {
  git_odb* odb = nullptr;  // null: ids only, nothing is written
  TreeSink sink;
  // The repository, when the tree is written: a blob the ref's tip already
  // holds at the same path is in its database and needs no lookup there.
  git_repository* repo = nullptr;
  const ReadBlobs* read = nullptr;
  std::filesystem::path cache_file;
  std::int64_t scan_start = 0;
  // The process's cache of this store when no other walk holds it, else
  // one of the walk's own, read from the files.
  std::shared_ptr<SharedStatCache> shared;
  std::unique_lock<std::mutex> shared_hold;
  std::optional<StoreStatCache> own;
  StoreStatCache* cache = nullptr;
  std::vector<SeenFile> seen;  // files looked at or read
  // Files whose ids came from the caller: their folder prefix and name,
  // joined only if the stat cache is rewritten.
  std::deque<std::string> prefixes;
  std::vector<std::pair<const std::string*, std::string>> from_caller;
  // Listings of the store's folders taken before the walk, by folder prefix
  // ("" for .kavel, "records/", ...): each is used once, and a folder not
  // found there is listed by the walk itself.
  std::unordered_map<std::string, FolderListing>* listed = nullptr;
  // Trees of the ref's tip read before the walk, by folder prefix.
  std::unordered_map<std::string, std::unique_ptr<TipTree>>* tip_trees = nullptr;
  // Trees read ahead as the command began, by raw id (taken once each).
  std::unordered_map<std::string, std::unique_ptr<TipTree>>* read_ahead = nullptr;
  // Records found empty where the ref's tip holds them with content: a
  // truncated write, never committed over the good copy. Their path below
  // the store root and the tip's blob.
  std::vector<std::pair<std::string, git_oid>> emptied;

  // The stat cache of the walk, loaded on first use: the process's when no
  // other walk holds it, else one of the walk's own.
  const StoreStatCache& stat_cache();
};

// The listings of `dir` and of every folder below it that a walk of the
// store descends into, by folder prefix. A folder that cannot be listed is
// left out (the walk lists it again and says why it cannot).
void list_store_folders(const std::filesystem::path& dir, const std::string& prefix, bool top_level,
                        std::unordered_map<std::string, FolderListing>& out);

// Listings of the store's folders being taken beside the set-up of a walk,
// waited for before the walk starts.
struct Prelisted {
  core::Beside* listing = nullptr;
  std::unordered_map<std::string, FolderListing>* folders = nullptr;
  std::unordered_map<std::string, std::unique_ptr<TipTree>>* read_ahead = nullptr;
};

// The root tree of `store_root`/.kavel, written into `odb` (or only its id
// when `odb` is null).
[[nodiscard]] core::Result<std::string> store_tree_with(git_odb* odb, const std::filesystem::path& store_root,
                                                        const ReadBlobs* read, std::optional<std::int64_t> scan_start,
                                                        git_repository* repo = nullptr,
                                                        const Prelisted* prelisted = nullptr);

// The same into `repo`'s object database.
[[nodiscard]] core::Result<std::string> write_tree_in(git_repository* repo, const std::filesystem::path& store_root,
                                                      const ReadBlobs* read = nullptr,
                                                      const Prelisted* prelisted = nullptr);

}  // namespace git::detail
