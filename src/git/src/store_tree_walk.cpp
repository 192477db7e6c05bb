// The walk over the working store that builds its tree, and the stat cache
// it reads and brings up to date (see store_tree_walk.hpp).
#include "store_tree_walk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <unordered_set>

#include "core/fs.hpp"
#include "git/repo.hpp"
#include "git/store_doctor.hpp"
#include "store_prelisting.hpp"
#include "store_support.hpp"

namespace git {

namespace fs = std::filesystem;

namespace detail {

namespace {

// The id of the empty blob, the one every zero-byte file has.
const git_oid& empty_blob_id() {
  static const git_oid id = [] {
    git_oid out;
    git_oid_fromstr(&out, "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
    return out;
  }();
  return id;
}

std::shared_ptr<SharedStatCache> shared_stat_cache(const fs::path& folder) {
  static std::mutex registry_mutex;
  static std::unordered_map<std::string, std::shared_ptr<SharedStatCache>> registry;
  std::lock_guard lock(registry_mutex);
  auto& slot = registry[folder.string()];
  if (!slot) {
    // A process that looks at many stores keeps the few it saw last.
    constexpr std::size_t kKept = 16;
    if (registry.size() > kKept) {
      std::erase_if(registry, [&](const auto& item) { return item.first != folder.string(); });
      return registry[folder.string()] = std::make_shared<SharedStatCache>();
    }
    slot = std::make_shared<SharedStatCache>();
  }
  return slot;
}

// A regular file of a store folder: its blob id from the caller, from the
// stat cache, or read and hashed off the walking thread.
struct FileBlob {
  std::size_t entry = 0;  // its place in the folder's entry list
  const fs::path& folder;
  std::string name;
  std::string bytes;
  core::FileStamp stamp;
  BlobSource source = BlobSource::Read;
  bool read = false;  // `bytes` hold the file
  std::string error;
  const unsigned char* in_tip = nullptr;  // the blob id the tip holds at this path
  [[nodiscard]] std::string path() const { return (folder / name).string(); }
};

// The bytes of an open folder's file and the stamp of the very file read.
std::string read_at(int dir_fd, const FileBlob& file, std::string& bytes, core::FileStamp& stamp) {
  const int fd = ::openat(dir_fd, file.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return "Failed to read store file " + file.path() + ": " + std::strerror(errno);
  struct stat st{};
  auto read = core::read_open_file(fd, st);
  ::close(fd);
  if (!read) return "Failed to read store file " + file.path() + ": " + std::strerror(read.error());
  bytes = std::move(*read);
  stamp = core::file_stamp_of(st);
  return {};
}

// Stamps, reads and hashes the files on a few threads: a store folder holds
// one file per record, and reading them one by one dominated opening a
// large store. A file whose stamp the cache knows is not read at all.
// Hashing is a pure function of the bytes; only writing a missing object
// touches the database, and that stays on the calling thread.
void read_and_hash(int dir_fd, const StoreStatCache& cache, const std::string& prefix, std::vector<FileBlob>& files,
                   const std::vector<std::size_t>& todo, std::vector<TreeEntry>& entries) {
  const bool any_known = !cache.empty();
  auto work = [&](std::size_t k) {
    FileBlob& file = files[todo[k]];
    if (any_known) {
      struct stat st{};
      if (::fstatat(dir_fd, file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
        file.stamp = core::file_stamp_of(st);
        std::string relative;
        relative.reserve(prefix.size() + file.name.size());
        relative.append(prefix).append(file.name);
        if (auto oid = cache.find(relative, file.stamp)) {
          std::memcpy(entries[file.entry].oid.id, oid->data(), oid->size());
          file.source = BlobSource::StatCache;
          return;
        }
      }
    }
    if (auto error = read_at(dir_fd, file, file.bytes, file.stamp); !error.empty()) {
      file.error = std::move(error);
      return;
    }
    file.read = true;
    if (git_odb_hash(&entries[file.entry].oid, file.bytes.data(), file.bytes.size(), GIT_OBJECT_BLOB) != 0)
      file.error = "Writing the store blob " + file.path() + " failed: " + last_error();
  };
  constexpr std::size_t kPerThread = 256;
  // One thread per 256 files, eight at most, on the process's worker pool.
  core::parallel_for(todo.size(), work, std::clamp<std::size_t>(todo.size() / kPerThread, 1, 8));
}

constexpr std::string_view kRecordsPrefix = "records/issues/";

}  // namespace

const StoreStatCache& TreeWalk::stat_cache() {
    if (cache != nullptr) return *cache;
    shared = shared_stat_cache(cache_file);
    shared_hold = std::unique_lock(shared->mutex, std::try_to_lock);
    if (shared_hold.owns_lock()) {
      if (shared->cache) shared->cache->refresh(cache_file, scan_start);
      else shared->cache.emplace(StoreStatCache::load(cache_file, scan_start));
      cache = &*shared->cache;
    } else {
      cache = &own.emplace(StoreStatCache::load(cache_file, scan_start));
    }
    return *cache;
  }

void list_store_folders(const fs::path& dir, const std::string& prefix, bool top_level,
                        std::unordered_map<std::string, FolderListing>& out) {
  if (prefix == kRecordsPrefix)
    if (auto prelisted = take_prelisted(dir)) {
      for (const TreeEntry& entry : prelisted->entries)
        if (entry.mode == GIT_FILEMODE_TREE) list_store_folders(dir / entry.name, prefix + entry.name + "/", false, out);
      out.emplace(prefix, std::move(*prelisted));
      return;
    }
  DirFd folder{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (folder.fd < 0) return;
  auto listing = list_store_folder(folder.fd, dir, top_level, 0);
  if (!listing) return;
  for (const TreeEntry& entry : listing->entries) {
    if (entry.mode != GIT_FILEMODE_TREE) continue;
    const fs::path path = dir / entry.name;
    if (top_level && has_cachedir_tag(path)) continue;
    list_store_folders(path, prefix + entry.name + "/", false, out);
  }
  out.emplace(prefix, std::move(*listing));
}

namespace {

// The blob ids the caller holds for the files of one folder (its
// ReadBlobs), asked for place by place in the folder's own order. Files the
// caller has just read need nothing more.
class CallerIds {
 public:
  CallerIds(TreeWalk& walk, const std::string& prefix, const std::vector<TreeEntry>& listed) : listed_(listed) {
    if (walk.read != nullptr) {
      const std::string folder_key = prefix.empty() ? std::string() : prefix.substr(0, prefix.size() - 1);
      if (auto it = walk.read->wholes.find(folder_key); it != walk.read->wholes.end() && it->second.names != nullptr &&
                                                        !it->second.names->empty()) {
        whole_ = &it->second;
        prefix_ = &walk.prefixes.emplace_back(prefix);
      } else if (auto at = walk.read->folders.find(folder_key); at != walk.read->folders.end() && !at->second.empty()) {
        from_caller_ = &at->second;
        prefix_ = &walk.prefixes.emplace_back(prefix);
      }
    }
    // For a folder of thousands of records the caller's ids are looked up
    // on a few threads first.
    constexpr std::size_t kLookupChunk = 1024;
    if (from_caller_ != nullptr && listed.size() > kLookupChunk) {
      found_.resize(listed.size());
      core::parallel_for_ranges(
          listed.size(), kLookupChunk,
          [&](std::size_t begin, std::size_t end) {
            for (std::size_t i = begin; i < end; ++i)
              if (listed[i].mode == GIT_FILEMODE_BLOB)
                if (const auto it = from_caller_->find(listed[i].name); it != from_caller_->end())
                  found_[i] = &it->second;
          },
          4);
      walk.from_caller.reserve(walk.from_caller.size() + listed.size());
    }
    if (whole_ != nullptr) walk.from_caller.reserve(walk.from_caller.size() + listed.size());
  }

  // The caller's id of the file at `place` of the listing, if it has one.
  // A folder given whole is met in the same order as the folder's files,
  // names in byte order both: one pass over the two. (Were the names out of
  // order, a file passed by would only be read again.)
  const RawOid* find(std::uint32_t place) {
    if (whole_ != nullptr) {
      const std::vector<std::string>& names = *whole_->names;
      const std::string& name = listed_[place].name;
      while (whole_at_ < names.size() && names[whole_at_] < name) ++whole_at_;
      if (whole_at_ < names.size() && names[whole_at_] == name && whole_->known[whole_at_] != 0)
        return &whole_->blobs[whole_at_];
      return nullptr;
    }
    if (!found_.empty()) return found_[place];
    if (from_caller_ == nullptr) return nullptr;
    const auto it = from_caller_->find(listed_[place].name);
    return it == from_caller_->end() ? nullptr : &it->second;
  }
  // The folder's prefix, kept for the walk, when the caller gave ids.
  [[nodiscard]] const std::string* prefix() const { return prefix_; }

 private:
  const std::vector<TreeEntry>& listed_;
  const std::unordered_map<std::string, RawOid>* from_caller_ = nullptr;
  const ReadBlobs::Whole* whole_ = nullptr;
  const std::string* prefix_ = nullptr;
  std::vector<const RawOid*> found_;
  std::size_t whole_at_ = 0;
};

// The blob ids of the files of the open folder `dir_fd` that no caller's id
// answered for, into their places in `entries`: from the stat cache by
// stamp, else read and hashed; each written into the database when it lacks
// one, from what the file holds now. Every file ends up in what the walk
// saw.
core::Status hash_files(TreeWalk& walk, int dir_fd, const std::string& prefix, std::vector<FileBlob>& files,
                        std::vector<TreeEntry>& entries) {
  std::vector<std::size_t> todo(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) todo[i] = i;
  // A commit fed by the caller looks at only the few files it changed:
  // reading those costs less than the stat cache's files.
  constexpr std::size_t kFewFiles = 64;
  static const StoreStatCache no_cache(0);
  const bool few = walk.read != nullptr && walk.odb != nullptr && todo.size() < kFewFiles;
  read_and_hash(dir_fd, few ? no_cache : walk.stat_cache(), prefix, files, todo, entries);
  for (FileBlob& file : files) {
    if (!file.error.empty()) return core::fail(file.error);
    git_oid& id = entries[file.entry].oid;
    const bool held = file.in_tip != nullptr && std::memcmp(file.in_tip, id.id, GIT_OID_RAWSZ) == 0;
    if (walk.odb != nullptr && !held && !git_odb_exists(walk.odb, &id)) {
      // Known by its stamp but missing from the database: its bytes are
      // read now, and what is written is what the file holds now.
      if (!file.read) {
        if (auto error = read_at(dir_fd, file, file.bytes, file.stamp); !error.empty()) return core::fail(error);
        file.read = true;
        file.source = BlobSource::Read;
      }
      if (git_odb_write(&id, walk.odb, file.bytes.data(), file.bytes.size(), GIT_OBJECT_BLOB) != 0)
        return core::fail("Writing the store blob " + file.path() + " failed: " + last_error());
    }
    walk.seen.push_back({prefix + file.name, file.stamp, raw_of(id), file.source});
    if (walk.odb != nullptr && file.in_tip != nullptr && !held && prefix.starts_with("records/") &&
        file.name.ends_with(".rec") && git_oid_equal(&id, &empty_blob_id()))
      walk.emptied.emplace_back(".kavel/" + prefix + file.name, oid_of(file.in_tip));
  }
  return {};
}

core::Result<std::optional<git_oid>> write_dir_tree(TreeWalk& walk, const fs::path& dir, const std::string& prefix,
                                                    bool top_level, const TipTree* tip = nullptr) {
  DirFd folder{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (folder.fd < 0) return core::fail("Failed to read store directory " + dir.string() + ": " + std::strerror(errno));
  FolderListing listing;
  if (const auto it = walk.listed != nullptr ? walk.listed->find(prefix) : decltype(walk.listed->end()){};
      walk.listed != nullptr && it != walk.listed->end()) {
    listing = std::move(it->second);
    walk.listed->erase(it);
  } else {
    CORE_TRY_ASSIGN(own, list_store_folder(folder.fd, dir, top_level, tip != nullptr ? tip->entries.size() + 16 : 0));
    listing = std::move(own);
  }
  // The folder's entries become the tree's where they are: those kept are
  // moved up over those left out.
  std::vector<TreeEntry>& listed = listing.entries;
  std::size_t kept = 0;
  std::vector<FileBlob> files;
  CallerIds caller(walk, prefix, listed);
  // The tip's entries are met in the same order as the folder's.
  TipCursor in_tip(tip);
  for (std::uint32_t place = 0; place < listed.size(); ++place) {
    TreeEntry& item = listed[place];
    std::string& name = item.name;
    git_oid oid{};
    const git_filemode_t mode = item.mode;
    // What another clone would refuse to write into its store stays out of
    // the tree: a symbolic link (it could lead anywhere there) and a name
    // git does not allow.
    if (mode == GIT_FILEMODE_LINK || is_forbidden_entry_name(name)) {
      note_store_warning(".kavel/" + prefix + name + " is left out of " + std::string(kStoreRef) + ": " +
                         (mode == GIT_FILEMODE_LINK ? "the store holds no symbolic links"
                                                    : "git does not allow that name") +
                         "; move or remove it");
      continue;
    }
    if (mode == GIT_FILEMODE_TREE) {
      const fs::path path = dir / name;
      if (top_level && has_cachedir_tag(path)) continue;
      const TipEntry* held = in_tip.find(name, true);
      const std::string below = prefix + name + "/";
      const auto tip_sub = held != nullptr && walk.repo != nullptr ? take_tip_tree(walk, below, oid_of(held->id)) : nullptr;
      CORE_TRY_ASSIGN(sub, write_dir_tree(walk, path, below, false, tip_sub.get()));
      if (!sub) continue;
      oid = *sub;
    } else {
      const TipEntry* held = walk.repo != nullptr ? in_tip.find(name, false) : nullptr;
      const unsigned char* tip_blob = held != nullptr && held->is_blob() ? held->id : nullptr;
      const RawOid* known = caller.find(place);
      bool taken = false;
      if (known != nullptr) {
        std::memcpy(oid.id, known->data(), known->size());
        // A commit takes the caller's id only where the tip holds it: the
        // file may have changed since the caller read it, and a change that
        // reached the tip must not be undone.
        taken = walk.odb == nullptr || (tip_blob != nullptr && std::memcmp(tip_blob, oid.id, GIT_OID_RAWSZ) == 0);
      }
      if (taken) walk.from_caller.emplace_back(caller.prefix(), name);
      else files.push_back(FileBlob{kept, dir, name, {}, {}, BlobSource::Read, false, {}, tip_blob});
    }
    TreeEntry& into = listed[kept++];
    if (&into != &item) into.name = std::move(name);
    into.mode = mode;
    into.oid = oid;
  }
  listed.resize(kept);
  std::vector<TreeEntry>& entries = listed;
  if (!files.empty()) CORE_TRY(hash_files(walk, folder.fd, prefix, files, entries));
  if (entries.empty()) return std::optional<git_oid>{};
  git_oid tree;
  if (write_tree_object(&tree, walk.sink, entries) != 0)
    return core::fail("Writing the store subtree " + dir.string() + " failed: " + last_error());
  return std::optional<git_oid>{tree};
}

// Brings the stat cache up to what the walk saw: a file read that may now
// be remembered, a remembered file no longer found as it was. Files the
// caller supplied keep what the cache held for them. Only the bucket files
// that changed are written. Only a cache: a store that cannot take it
// (read-only, full) still opens.
void update_stat_cache(TreeWalk& walk) {
  if (walk.cache == nullptr) return;
  StoreStatCache& cache = *walk.cache;
  std::array<std::size_t, kStoreStatBuckets> kept{};
  std::vector<std::string> caller_paths;
  caller_paths.reserve(walk.from_caller.size());
  for (const auto& [folder, name] : walk.from_caller) {
    caller_paths.push_back(*folder + name);
    if (cache.contains(caller_paths.back())) ++kept[StoreStatCache::bucket_of(caller_paths.back())];
  }
  for (const SeenFile& file : walk.seen) {
    const bool known = file.source == BlobSource::StatCache || cache.remember(file.relative, file.stamp, file.oid);
    if (known) ++kept[StoreStatCache::bucket_of(file.relative)];
  }
  // A bucket holding more than the walk kept holds files no longer there.
  for (std::size_t b = 0; b < kStoreStatBuckets; ++b) {
    if (cache.bucket_size(b) == kept[b]) continue;
    std::unordered_set<std::string_view> here;
    for (const std::string& path : caller_paths)
      if (StoreStatCache::bucket_of(path) == b) here.insert(path);
    for (const SeenFile& file : walk.seen)
      if (StoreStatCache::bucket_of(file.relative) == b) here.insert(file.relative);
    cache.retain_in_bucket(b, here);
  }
  (void)cache.save(walk.cache_file);
}

// The refusal of a commit that would record emptied records over the tip's
// copies, naming each with the size and id of what it would replace.
std::string zero_byte_refusal(git_repository* repo, git_odb* odb, std::vector<std::pair<std::string, git_oid>>& emptied) {
  std::sort(emptied.begin(), emptied.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  git_oid tip{};
  const bool has_tip = repo != nullptr && git_reference_name_to_id(&tip, repo, std::string(kStoreRef).c_str()) == 0;
  std::string joined;
  for (const auto& [path, blob] : emptied) {
    std::size_t size = 0;
    git_object_t type{};
    (void)git_odb_read_header(&size, &type, odb, &blob);
    const ZeroByteRegression finding{path, has_tip ? hex(tip) : std::string(), hex(blob), size};
    joined += (joined.empty() ? "" : ", ") + to_string(finding);
  }
  return std::string(kZeroByteRefusal) + joined;
}

}  // namespace

core::Result<std::string> store_tree_with(git_odb* odb, const fs::path& store_root, const ReadBlobs* read,
                                          std::optional<std::int64_t> scan_start, git_repository* repo,
                                          const Prelisted* prelisted) {
  TreeWalk walk;
  walk.odb = odb;
  walk.repo = odb != nullptr ? repo : nullptr;
  // Ids read from another folder (another checkout's store) say nothing
  // about this one.
  std::error_code ec;
  if (read != nullptr && fs::equivalent(read->store_dir, store_root / ".kavel", ec) && !ec) walk.read = read;
  walk.cache_file = StoreStatCache::path_for(store_root);
  walk.scan_start = scan_start.value_or(StoreStatCache::scan_clock_ns());
  walk.sink.odb = odb;
  if (repo != nullptr && odb != nullptr) walk.sink.objects_dir = objects_dir_of(repo);
  if (prelisted != nullptr) walk.read_ahead = prelisted->read_ahead;
  // The tip's .kavel tree, when the ref has one.
  std::unique_ptr<TipTree> tip_store;
  if (walk.repo != nullptr) {
    if (const auto root_id = store_tip_root(walk.repo)) {
      if (auto tip_root = read_tip_tree(walk, *root_id))
        if (const TipEntry* held = TipCursor(tip_root.get()).find(".kavel", true))
          tip_store = read_tip_tree(walk, oid_of(held->id));
    }
  }
  // While the folders are being listed, the tip's trees below .kavel are
  // read too.
  std::unordered_map<std::string, std::unique_ptr<TipTree>> tip_trees;
  if (prelisted != nullptr) {
    if (tip_store) read_tip_subtrees(walk, *tip_store, "", tip_trees);
    walk.tip_trees = &tip_trees;
    prelisted->listing->wait();
    walk.listed = prelisted->folders;
  }
  CORE_TRY_ASSIGN(inner, write_dir_tree(walk, store_root / ".kavel", "", true, tip_store.get()));
  if (!walk.emptied.empty()) return core::fail(zero_byte_refusal(walk.repo, walk.odb, walk.emptied));
  std::vector<TreeEntry> root;
  if (inner) root.push_back({".kavel", GIT_FILEMODE_TREE, *inner});
  git_oid tree;
  if (write_tree_object(&tree, walk.sink, root) != 0)
    return core::fail(std::string(inner ? "Writing the store tree failed: " : "Writing the empty store tree failed: ") +
                      last_error());
  if (inner) update_stat_cache(walk);
  return hex(tree);
}

core::Result<std::string> write_tree_in(git_repository* repo, const fs::path& store_root, const ReadBlobs* read,
                                        const Prelisted* prelisted) {
  git_odb* odb = nullptr;
  if (git_repository_odb(&odb, repo) != 0) return core::fail("Writing the store tree failed: " + last_error());
  std::unique_ptr<git_odb, decltype(&git_odb_free)> odb_guard(odb, git_odb_free);
  return store_tree_with(odb, store_root, read, std::nullopt, repo, prelisted);
}

}  // namespace detail

using namespace detail;

core::Result<std::string> write_store_tree(const fs::path& store_root) {
  CORE_TRY_ASSIGN(repo, open_repository(store_root));
  return write_tree_in(repo->repo, store_root);
}

core::Result<std::string> write_store_tree_into(const fs::path& repository, const fs::path& store_root) {
  CORE_TRY_ASSIGN(repo, open_repository(repository));
  return write_tree_in(repo->repo, store_root);
}

core::Result<std::string> read_store_commit_tree(const fs::path& store_root, const std::string& commit) {
  CORE_TRY_ASSIGN(repo, open_repository(store_root));
  git_oid oid;
  git_commit* c = nullptr;
  if (git_oid_fromstr(&oid, commit.c_str()) != 0 || git_commit_lookup(&c, repo->repo, &oid) != 0)
    return core::fail("Reading the store commit " + commit + " failed: " + last_error());
  std::string tree = hex(*git_commit_tree_id(c));
  git_commit_free(c);
  return tree;
}

core::Result<std::string> store_tree_id(const fs::path& store_root, const ReadBlobs* read,
                                        std::optional<std::int64_t> scan_start_ns) {
  return store_tree_with(nullptr, store_root, read, scan_start_ns);
}

RawOid blob_id_of(std::string_view bytes) {
  git_oid oid{};
  git_odb_hash(&oid, bytes.data(), bytes.size(), GIT_OBJECT_BLOB);
  return raw_of(oid);
}

}  // namespace git
