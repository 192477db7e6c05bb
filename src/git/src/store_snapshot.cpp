#include "git/store_snapshot.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <git2.h>
#include <git2/sys/commit.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/debug_text.hpp"
#include "core/fs.hpp"
#include "core/worker_pool.hpp"
#include "git/repo.hpp"
#include "git/runner.hpp"
#include "git/store_stat_cache.hpp"
#include "loose_objects.hpp"
#include "platform/dir_watch.hpp"
#include "platform/file_lock.hpp"
#include "refs_in_process.hpp"
#include "refs_on_disk.hpp"

namespace git {

namespace fs = std::filesystem;

namespace {

std::string last_error() {
  const git_error* e = git_error_last();
  return e && e->message ? e->message : "unknown libgit2 error";
}

struct RepoHandle {
  git_repository* repo = nullptr;
  ~RepoHandle() { git_repository_free(repo); }
};

core::Result<std::unique_ptr<RepoHandle>> open_repository(const fs::path& root) {
  in_process::set_up();
  auto handle = std::make_unique<RepoHandle>();
  if (git_repository_open_ext(&handle->repo, root.c_str(), 0, nullptr) != 0)
    return core::fail("Failed to open repository at " + root.string() + ": " + last_error());
  return handle;
}

std::string hex(const git_oid& oid) {
  char buf[GIT_OID_HEXSZ + 1];
  git_oid_tostr(buf, sizeof buf, &oid);
  return buf;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool has_cachedir_tag(const fs::path& dir) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(dir / "CACHEDIR.TAG", ec));
}

// A blob is hashed first and written only when the object database lacks
// it, as git itself does. Most files of a store are unchanged between two
// snapshots, and a write stream would create and throw away a temporary
// file for each of them. Without a database only the id is computed.
int write_blob(git_oid* out, git_odb* odb, const void* data, std::size_t size) {
  if (int rc = git_odb_hash(out, data, size, GIT_OBJECT_BLOB); rc != 0) return rc;
  if (odb == nullptr || git_odb_exists(odb, out)) return 0;
  return git_odb_write(out, odb, data, size, GIT_OBJECT_BLOB);
}

struct TreeEntry {
  std::string name;
  git_filemode_t mode;
  git_oid oid;
};

// Names git refuses inside a tree; the snapshot fails on them rather than
// write a tree git would reject.
bool is_forbidden_entry_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return true;
  if (name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) return true;
  if (name.size() == 4) {
    std::string lower(name);
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower == ".git") return true;
  }
  return false;
}

// Git's tree order: names compared byte for byte, a folder as if its name
// ended in "/".
int tree_compare(std::string_view a, bool a_tree, std::string_view b, bool b_tree) {
  const std::size_t n = std::min(a.size(), b.size());
  if (int c = std::memcmp(a.data(), b.data(), n); c != 0) return c;
  auto next = [n](std::string_view name, bool tree) -> unsigned char {
    if (name.size() > n) return static_cast<unsigned char>(name[n]);
    return tree ? '/' : '\0';
  };
  return static_cast<int>(next(a, a_tree)) - static_cast<int>(next(b, b_tree));
}

bool tree_order(const TreeEntry& a, const TreeEntry& b) {
  return tree_compare(a.name, a.mode == GIT_FILEMODE_TREE, b.name, b.mode == GIT_FILEMODE_TREE) < 0;
}

// The places of `entries` in tree order. Each is first ordered by the
// first eight bytes of its name as the order sees it (the name, then "/"
// for a folder or nothing, then zeros): for a folder of records that
// settles almost every comparison without looking at the names again.
std::vector<std::uint32_t> tree_ordering(const std::vector<TreeEntry>& entries) {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> keys(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& name = entries[i].name;
    std::uint64_t key = 0;
    for (std::size_t k = 0; k < 8; ++k) {
      unsigned char c = 0;
      if (k < name.size()) c = static_cast<unsigned char>(name[k]);
      else if (k == name.size() && entries[i].mode == GIT_FILEMODE_TREE) c = '/';
      key = key << 8 | c;
    }
    keys[i] = {key, static_cast<std::uint32_t>(i)};
  }
  std::sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return tree_order(entries[a.second], entries[b.second]);
  });
  std::vector<std::uint32_t> order(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].second;
  return order;
}

// Where a walk writes the trees it builds: into the database, when there
// is one, as loose objects of its objects folder when it is known.
struct TreeSink {
  git_odb* odb = nullptr;  // null: ids only
  std::filesystem::path objects_dir;
};

// The tree object is written straight from its entries, which are in tree
// order: every entry's object was written (or found) just before, so there
// is nothing to look up again, which a tree builder would do for each
// entry. Without a database only its id is computed.
int write_tree_object(git_oid* out, const TreeSink& sink, const std::vector<TreeEntry>& entries) {
  auto mode_text = [](git_filemode_t mode) -> std::string_view {
    switch (mode) {
      case GIT_FILEMODE_TREE: return "40000 ";
      case GIT_FILEMODE_LINK: return "120000 ";
      default: return "100644 ";
    }
  };
  std::size_t size = 0;
  for (const auto& e : entries) size += mode_text(e.mode).size() + e.name.size() + 1 + GIT_OID_RAWSZ;
  // Thousands of entries: each is copied into its place, the size known.
  std::string buffer(size, '\0');
  char* at = buffer.data();
  for (const auto& e : entries) {
    const std::string_view mode = mode_text(e.mode);
    std::memcpy(at, mode.data(), mode.size());
    at += mode.size();
    std::memcpy(at, e.name.data(), e.name.size());
    at += e.name.size() + 1;  // the NUL is there already
    std::memcpy(at, e.oid.id, GIT_OID_RAWSZ);
    at += GIT_OID_RAWSZ;
  }
  *out = loose::tree_id(buffer);
  if (sink.odb == nullptr) return 0;
  if (!sink.objects_dir.empty()) {
    if (loose::freshen(sink.objects_dir, *out)) return 0;
    if (git_odb_exists_ext(sink.odb, out, GIT_ODB_LOOKUP_NO_REFRESH)) return 0;
    if (loose::write_tree(sink.objects_dir, *out, buffer).empty()) return 0;
  }
  // libgit2 writes it, or says why it cannot.
  return git_odb_write(out, sink.odb, buffer.data(), buffer.size(), GIT_OBJECT_TREE);
}

struct DirFd {
  int fd = -1;
  ~DirFd() {
    if (fd >= 0) ::close(fd);
  }
};

// What one folder of the store holds: its entries in tree order (the mode
// says only the kind yet). In that order, not the listing's, so that the
// walk, which may run on another processor than the listing did, reads
// them one after another.
struct FolderListing {
  std::vector<TreeEntry> entries;
};

// Where a walk got a file's blob id from.
enum class BlobSource { Read, StatCache };

// What a walk saw of one regular file.
struct SeenFile {
  std::string relative;  // below .kavel, '/'-separated
  FileStamp stamp;
  RawOid oid{};
  BlobSource source = BlobSource::Read;
};

// The stat cache of one store, kept for the life of the process: every
// walk after the first reads again only the bucket files that changed since.
struct SharedStatCache {
  std::mutex mutex;
  std::optional<StoreStatCache> cache;
};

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

struct TipTree;

// One walk over .kavel: the ids the caller already holds, the stat cache
// (loaded when a file is first looked up in it), and what the walk saw.
struct TreeWalk {
  git_odb* odb = nullptr;  // null: ids only, nothing is written
  TreeSink sink;
  // The repository, when the tree is written: a blob the ref's tip already
  // holds at the same path is in its database and needs no lookup there.
  git_repository* repo = nullptr;
  const ReadBlobs* read = nullptr;
  fs::path cache_file;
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

  const StoreStatCache& stat_cache() {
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
};

// A regular file of a store folder: its blob id from the caller, from the
// stat cache, or read and hashed off the walking thread.
struct FileBlob {
  std::size_t entry = 0;  // its place in the folder's entry list
  const fs::path& folder;
  std::string name;
  std::string bytes;
  FileStamp stamp;
  BlobSource source = BlobSource::Read;
  bool read = false;  // `bytes` hold the file
  std::string error;
  const unsigned char* in_tip = nullptr;  // the blob id the tip holds at this path
  [[nodiscard]] std::string path() const { return (folder / name).string(); }
};

// The bytes of an open folder's file and the stamp of the very file read.
std::string read_at(int dir_fd, const FileBlob& file, std::string& bytes, FileStamp& stamp) {
  const int fd = ::openat(dir_fd, file.name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return "Failed to read store file " + file.path() + ": " + std::strerror(errno);
  struct stat st{};
  auto read = core::read_open_file(fd, st);
  ::close(fd);
  if (!read) return "Failed to read store file " + file.path() + ": " + std::strerror(read.error());
  bytes = std::move(*read);
  stamp = file_stamp_of(st);
  return {};
}

RawOid raw_of(const git_oid& oid) {
  RawOid raw;
  std::memcpy(raw.data(), oid.id, raw.size());
  return raw;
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
        file.stamp = file_stamp_of(st);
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

// The kind a listing gives an entry of type `mode` (S_IF...).
unsigned char listed_kind_of(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return DT_REG;
    case S_IFDIR: return DT_DIR;
    case S_IFLNK: return DT_LNK;
    case S_IFIFO: return DT_FIFO;
    case S_IFSOCK: return DT_SOCK;
    case S_IFCHR: return DT_CHR;
    case S_IFBLK: return DT_BLK;
    default: return DT_UNKNOWN;
  }
}

// The type of a listed entry: the listing's own when it gives one, else an
// lstat of the entry.
mode_t entry_type(int dir_fd, const dirent& entry) {
  switch (entry.d_type) {
    case DT_REG: return S_IFREG;
    case DT_DIR: return S_IFDIR;
    case DT_LNK: return S_IFLNK;
    case DT_UNKNOWN: break;
    default: return 0;  // sockets, fifos, devices
  }
  struct stat st{};
  if (::fstatat(dir_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  return st.st_mode & S_IFMT;
}

// A tree of the store ref's tip, as its object holds it: the entries in
// the tree's own order, each viewing the object's bytes.
struct TipEntry {
  std::string_view name;
  std::uint32_t mode = 0;
  const unsigned char* id = nullptr;
  [[nodiscard]] bool is_tree() const { return mode == 040000; }
  // libgit2's rule: what is neither a tree nor a submodule is a blob.
  [[nodiscard]] bool is_blob() const { return !is_tree() && (mode & 0170000) != 0160000; }
};
struct TipTree {
  git_oid id{};
  std::string bytes;
  std::vector<TipEntry> entries;
};

// "<octal mode> <name>\0<20-byte id>" after one another; false when the
// bytes are not that.
bool parse_tip_tree(TipTree& tree) {
  const std::string_view bytes = tree.bytes;
  std::size_t at = 0;
  while (at < bytes.size()) {
    TipEntry entry;
    const auto space = bytes.find(' ', at);
    if (space == std::string_view::npos || space == at) return false;
    for (std::size_t k = at; k < space; ++k) {
      if (bytes[k] < '0' || bytes[k] > '7') return false;
      entry.mode = entry.mode * 8 + static_cast<std::uint32_t>(bytes[k] - '0');
    }
    const auto nul = bytes.find('\0', space + 1);
    if (nul == std::string_view::npos || nul == space + 1 || nul + 1 + GIT_OID_RAWSZ > bytes.size()) return false;
    entry.name = bytes.substr(space + 1, nul - space - 1);
    entry.id = reinterpret_cast<const unsigned char*>(bytes.data() + nul + 1);
    tree.entries.push_back(entry);
    at = nul + 1 + GIT_OID_RAWSZ;
  }
  return true;
}

// The tree `id` of the tip; none when it cannot be read as one (the walk
// then looks at every file, as without a tip).
std::unique_ptr<TipTree> read_tip_tree(const TreeWalk& walk, const git_oid& id) {
  if (walk.read_ahead != nullptr)
    if (const auto it = walk.read_ahead->find(std::string(reinterpret_cast<const char*>(id.id), GIT_OID_RAWSZ));
        it != walk.read_ahead->end() && it->second) {
      auto tree = std::move(it->second);
      walk.read_ahead->erase(it);
      return tree;
    }
  auto tree = std::make_unique<TipTree>();
  tree->id = id;
  if (auto body = walk.sink.objects_dir.empty() ? std::nullopt : loose::read_tree(walk.sink.objects_dir, id)) {
    tree->bytes = std::move(*body);
  } else {
    git_odb_object* object = nullptr;
    if (walk.odb == nullptr || git_odb_read(&object, walk.odb, &id) != 0) return {};
    const bool is_tree = git_odb_object_type(object) == GIT_OBJECT_TREE;
    if (is_tree)
      tree->bytes.assign(static_cast<const char*>(git_odb_object_data(object)), git_odb_object_size(object));
    git_odb_object_free(object);
    if (!is_tree) return {};
  }
  if (!parse_tip_tree(*tree)) return {};
  return tree;
}

// Reads every tree below `tree` into `out`, by folder prefix.
void read_tip_subtrees(const TreeWalk& walk, const TipTree& tree, const std::string& prefix,
                       std::unordered_map<std::string, std::unique_ptr<TipTree>>& out) {
  for (const TipEntry& entry : tree.entries) {
    if (!entry.is_tree()) continue;
    git_oid id;
    std::memcpy(id.id, entry.id, GIT_OID_RAWSZ);
    auto sub = read_tip_tree(walk, id);
    if (!sub) continue;
    const std::string below = prefix + std::string(entry.name) + "/";
    read_tip_subtrees(walk, *sub, below, out);
    out.insert_or_assign(below, std::move(sub));
  }
}

// The tip's tree `id` at folder `prefix`: the one read before the walk, or
// read now.
std::unique_ptr<TipTree> take_tip_tree(const TreeWalk& walk, const std::string& prefix, const git_oid& id) {
  if (walk.tip_trees != nullptr)
    if (auto it = walk.tip_trees->find(prefix); it != walk.tip_trees->end() && it->second &&
                                                 git_oid_equal(&it->second->id, &id)) {
      auto tree = std::move(it->second);
      walk.tip_trees->erase(it);
      return tree;
    }
  return read_tip_tree(walk, id);
}

git_oid oid_of(const unsigned char* raw);

// The objects folder of `repo`; empty when libgit2 cannot say.
std::string objects_dir_of(git_repository* repo) {
  git_buf objects = GIT_BUF_INIT;
  std::string dir;
  if (git_repository_item_path(&objects, repo, GIT_REPOSITORY_ITEM_OBJECTS) == 0) dir = objects.ptr;
  git_buf_dispose(&objects);
  return dir;
}

// The root tree of the store ref's tip; none when there is no tip to read.
std::optional<git_oid> store_tip_root(git_repository* repo) {
  git_oid tip;
  git_commit* commit = nullptr;
  if (git_reference_name_to_id(&tip, repo, std::string(kStoreRef).c_str()) != 0 ||
      git_commit_lookup(&commit, repo, &tip) != 0)
    return std::nullopt;
  const git_oid root = *git_commit_tree_id(commit);
  git_commit_free(commit);
  return root;
}

// What a commit of the store needs before it can look at the working
// store, made ready on a helper thread as a command that changes the store
// begins: the repository opened, and the store ref's trees of .kavel as its
// tip had them then, by id (a tip moved on since only leaves them unused).
struct CommitGroundwork {
  fs::path store_root;
  std::unique_ptr<RepoHandle> repo;
  std::unordered_map<std::string, std::unique_ptr<TipTree>> trees;
  std::optional<core::Beside> making;
};

// The process's one piece of such work, and the lock it is put in place
// and taken out under. Never destroyed: a helper may still be at it when
// the process ends.
template <class Work>
struct WorkSlot {
  std::mutex mutex;
  std::unique_ptr<Work> held;
  static WorkSlot& instance() {
    static auto* slot = new WorkSlot;
    return *slot;
  }
};
using GroundworkSlot = WorkSlot<CommitGroundwork>;

void make_groundwork(CommitGroundwork& work) {
  auto repo = open_repository(work.store_root);
  if (!repo) return;
  git_odb* odb = nullptr;
  if (git_repository_odb(&odb, (*repo)->repo) != 0) return;
  std::unique_ptr<git_odb, decltype(&git_odb_free)> odb_guard(odb, git_odb_free);
  TreeWalk walk;
  walk.odb = odb;
  walk.repo = (*repo)->repo;
  walk.sink.objects_dir = objects_dir_of(walk.repo);
  if (const auto root_id = store_tip_root(walk.repo)) {
    auto keep = [&](std::unique_ptr<TipTree> tree) {
      std::string key(reinterpret_cast<const char*>(tree->id.id), GIT_OID_RAWSZ);
      work.trees.insert_or_assign(std::move(key), std::move(tree));
    };
    if (auto root = read_tip_tree(walk, *root_id)) {
      const TipEntry* held = nullptr;
      for (const TipEntry& entry : root->entries)
        if (entry.name == ".kavel" && entry.is_tree()) held = &entry;
      if (held != nullptr)
        if (auto store = read_tip_tree(walk, oid_of(held->id))) {
          std::unordered_map<std::string, std::unique_ptr<TipTree>> below;
          read_tip_subtrees(walk, *store, "", below);
          for (auto& [prefix, tree] : below) keep(std::move(tree));
          keep(std::move(store));
        }
      keep(std::move(root));
    }
  }
  work.repo = std::move(*repo);
}

// The groundwork made for a commit of `store_root`, once made, taken out of
// its slot; none when there is none for that store.
std::unique_ptr<CommitGroundwork> take_groundwork(const fs::path& store_root) {
  std::unique_ptr<CommitGroundwork> work;
  {
    std::lock_guard hold(GroundworkSlot::instance().mutex);
    work = std::move(GroundworkSlot::instance().held);
  }
  if (work == nullptr) return nullptr;
  work->making.reset();
  std::error_code ec;
  if (work->repo == nullptr || !(work->store_root == store_root || fs::equivalent(work->store_root, store_root, ec)))
    return nullptr;
  return work;
}

// The entries of a tip tree met in tree order: each call names an entry
// of the folder walked, in that order too, and gets the tip's entry of the
// same name and kind, if any.
class TipCursor {
 public:
  explicit TipCursor(const TipTree* tip) : tip_(tip) {}
  const TipEntry* find(std::string_view name, bool is_tree) {
    if (tip_ == nullptr) return nullptr;
    const auto& entries = tip_->entries;
    while (next_ < entries.size() && tree_compare(entries[next_].name, entries[next_].is_tree(), name, is_tree) < 0)
      ++next_;
    if (next_ < entries.size() && entries[next_].name == name && entries[next_].is_tree() == is_tree)
      return &entries[next_++];
    return nullptr;
  }

 private:
  const TipTree* tip_;
  std::size_t next_ = 0;
};

git_oid oid_of(const unsigned char* raw) {
  git_oid oid;
  std::memcpy(oid.id, raw, GIT_OID_RAWSZ);
  return oid;
}

// The tree entry mode of a file of kind `kind` (S_IF...); none for what a
// tree does not record (sockets, fifos, devices).
std::optional<git_filemode_t> tree_mode_of(mode_t kind) {
  switch (kind) {
    case S_IFLNK: return GIT_FILEMODE_LINK;
    case S_IFDIR: return GIT_FILEMODE_TREE;
    case S_IFREG: return GIT_FILEMODE_BLOB;
    default: return std::nullopt;
  }
}

bool is_record_name(std::string_view name) { return name.size() > 4 && name.ends_with(".rec"); }

// Lists the open folder `dir_fd` (`dir`) as a walk takes it: machine-local
// names left out (each handed to `left_out`, when given, with the kind the
// listing gives it), each entry's kind from the listing.
core::Result<FolderListing> list_store_folder(int dir_fd, const fs::path& dir, bool top_level, std::size_t expected,
                                              const std::function<void(std::string_view, unsigned char)>& left_out = {}) {
  // The listing reads its own descriptor; `dir_fd` stays for the reads.
  const int list_fd = ::dup(dir_fd);
  DIR* listing = list_fd < 0 ? nullptr : ::fdopendir(list_fd);
  if (listing == nullptr) {
    const int error = errno;
    if (list_fd >= 0) ::close(list_fd);
    return core::fail("Failed to read store directory " + dir.string() + ": " + std::strerror(error));
  }
  struct CloseListing {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, CloseListing> listing_guard(listing);
  FolderListing out;
  std::vector<TreeEntry>& listed = out.entries;
  listed.reserve(expected);
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      if (errno != 0) return core::fail("Failed to read store directory entry: " + std::string(std::strerror(errno)));
      break;
    }
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (is_machine_local_name(name, top_level)) {
      if (left_out) left_out(name, entry->d_type);
      continue;
    }
    if (const auto mode = tree_mode_of(entry_type(dir_fd, *entry))) listed.push_back({std::move(name), *mode, {}});
  }
  listing_guard.reset();
  // Put in tree order where they are: for thousands of entries a second
  // array would be mostly first touches of fresh memory.
  std::vector<std::uint32_t> order = tree_ordering(listed);
  for (std::uint32_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    TreeEntry held = std::move(listed[start]);
    std::uint32_t at = start;
    for (;;) {
      const std::uint32_t from = order[at];
      order[at] = at;
      if (from == start) {
        listed[at] = std::move(held);
        break;
      }
      listed[at] = std::move(listed[from]);
      at = from;
    }
  }
  return out;
}

// How many entries a listing of the open folder `dir_fd` may hold at most,
// going by the folder's size (no entry takes fewer than 12 bytes of it on
// the common file systems): room made for them is only address space until
// used.
std::size_t entries_at_most(int dir_fd) {
  struct stat st{};
  if (::fstat(dir_fd, &st) != 0 || st.st_size <= 0) return 0;
  constexpr std::size_t kLargest = std::size_t{1} << 22;
  return std::min<std::size_t>(static_cast<std::size_t>(st.st_size) / 12 + 16, kLargest);
}

constexpr std::string_view kRecordsPrefix = "records/issues/";

// The issue records folder as a write left it (see kept_folder_file).
struct KeptFolder {
  FileStamp stamp;  // the folder's, as it was kept
  FolderListing listing;
  std::vector<std::pair<std::string, unsigned char>> left_out;
};

// The issue records folder listed ahead of a snapshot (prelist_store_records)
// on a helper thread: the folder as a walk lists it, and its `.rec` names in
// byte order with each one's stamp, all taken after the folder's changes
// began to be heard. An entry that is a symbolic link, or a file with other
// links, may change unheard: it is looked at again whenever asked for.
struct Prelisting {
  fs::path dir;
  std::unique_ptr<platform::FolderNameChanges> changes;
  std::optional<core::Result<FolderListing>> listing;
  // The records and their stamps as listed, handed out as they are while
  // nothing changed since and none may change unheard.
  std::shared_ptr<const std::vector<std::string>> records;
  std::shared_ptr<const std::vector<std::optional<FileStamp>>> stamps;
  std::vector<char> unheard;  // per record: may change unheard
  bool all_heard = false;
  // The names the listing leaves out (machine-local ones, unfinished atomic
  // writes' files among them), with their kinds as listed.
  std::vector<std::pair<std::string, unsigned char>> left_out;
  std::optional<KeptFolder> kept;  // as the last write left the folder, when it did
  std::optional<core::Beside> reading_kept;
  std::optional<core::Beside> listing_it;
};

using PrelistingSlot = WorkSlot<Prelisting>;
std::mutex& prelisting_mutex() { return PrelistingSlot::instance().mutex; }
std::unique_ptr<Prelisting>& prelisting_slot() { return PrelistingSlot::instance().held; }

// The prelisting of `dir`, listed; null when there is none. Called with
// the prelisting lock.
Prelisting* listed_prelisting(const fs::path& dir) {
  auto& slot = prelisting_slot();
  if (slot == nullptr) return nullptr;
  std::error_code ec;
  if (slot->dir != dir && !fs::equivalent(slot->dir, dir, ec)) return nullptr;
  slot->listing_it->wait();
  if (slot->changes == nullptr) {
    slot.reset();
    return nullptr;
  }
  return slot.get();
}

// The issue records folder as the last write that heard every change to
// it left it: its listing in tree order and the names a walk leaves out,
// kept in the store's cache with the folder's stamp as that write saw it
// last. A write's prelisting takes it in place of listing the folder again
// while the folder's stamp is still that one: a name added, removed or
// renamed there since changes the folder's times, and the write's watch,
// made before the stamp is looked at, hears of every change after.
constexpr std::string_view kKeptFolderMagic = "kavel-records-folder";
constexpr std::string_view kKeptFolderVersion = "1";
// A smaller folder is listed about as fast as the file is read.
constexpr std::size_t kKeptFolderAtLeast = 256;

fs::path kept_folder_file(const fs::path& records_dir) {
  return records_dir.parent_path().parent_path() / "cache" / "records-folder";
}

// The kind and layout of the kept folder file, first on its first line.
std::string kept_folder_tag() { return std::string(kKeptFolderMagic) + " " + std::string(kKeptFolderVersion); }

char kept_kind_of(git_filemode_t mode) {
  switch (mode) {
    case GIT_FILEMODE_TREE: return 'd';
    case GIT_FILEMODE_LINK: return 'l';
    default: return 'f';
  }
}

// The kept folder of `records_dir`, when it reads back whole; every entry
// is checked to be one the listing would give. It stands for the folder
// only while the folder's stamp is the one it holds.
std::optional<KeptFolder> read_kept_folder(const fs::path& records_dir) {
  auto bytes = core::read_file_errno(kept_folder_file(records_dir));
  if (!bytes) return std::nullopt;
  const std::string_view text = *bytes;
  const auto line_end = text.find('\n');
  if (line_end == std::string_view::npos) return std::nullopt;
  const std::string_view header = text.substr(0, line_end);
  const std::string_view body = text.substr(line_end + 1);
  const auto read = read_stamped_header(header, kept_folder_tag(), body);
  if (!read) return std::nullopt;
  const FileStamp stamp = read->stamp;
  const std::size_t count = read->count;
  KeptFolder out;
  out.stamp = stamp;
  out.listing.entries.reserve(std::min(count, body.size() / 2));
  for (std::size_t at = 0; at < body.size();) {
    const auto end = body.find('\n', at);
    if (end == std::string_view::npos || end < at + 2) return std::nullopt;
    const char kind = body[at];
    std::string_view name = body.substr(at + 1, end - at - 1);
    at = end + 1;
    if (kind == 'o') {
      const unsigned char listed_kind = static_cast<unsigned char>(name[0] - 'a');
      name.remove_prefix(1);
      if (listed_kind > 14 || name.empty() || !is_machine_local_name(name, false)) return std::nullopt;
      out.left_out.emplace_back(std::string(name), listed_kind);
      continue;
    }
    git_filemode_t mode = GIT_FILEMODE_BLOB;
    if (kind == 'd') mode = GIT_FILEMODE_TREE;
    else if (kind == 'l') mode = GIT_FILEMODE_LINK;
    else if (kind != 'f') return std::nullopt;
    if (name == "." || name == ".." || name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos ||
        is_machine_local_name(name, false))
      return std::nullopt;
    TreeEntry entry{std::string(name), mode, {}};
    if (!out.listing.entries.empty() && !tree_order(out.listing.entries.back(), entry)) return std::nullopt;
    out.listing.entries.push_back(std::move(entry));
  }
  if (out.listing.entries.size() + out.left_out.size() != count) return std::nullopt;
  return out;
}

// What the kept folder file holds below its header; none when a name
// cannot be kept in it (one holding a line break).
std::optional<std::string> kept_folder_body(const FolderListing& listing,
                                            const std::vector<std::pair<std::string, unsigned char>>& left_out) {
  std::size_t size = 0;
  for (const TreeEntry& entry : listing.entries) size += entry.name.size() + 2;
  for (const auto& [name, kind] : left_out) size += name.size() + 3;
  std::string body;
  body.reserve(size);
  for (const TreeEntry& entry : listing.entries) {
    if (entry.name.find('\n') != std::string::npos) return std::nullopt;
    body.push_back(kept_kind_of(entry.mode));
    body.append(entry.name).push_back('\n');
  }
  for (const auto& [name, kind] : left_out) {
    if (name.find('\n') != std::string::npos || kind > 14) return std::nullopt;
    body.push_back('o');
    body.push_back(static_cast<char>('a' + kind));
    body.append(name).push_back('\n');
  }
  return body;
}

// Keeps `body` (`count` entries) as the records folder `dir` is now, when
// nothing changed there since `heard` but what it accounts for, and its
// stamp is one a later change cannot leave as it is. Then lets the watch
// go. Runs beside the commit.
void keep_folder(const fs::path& dir, const std::string& body, std::size_t count,
                 const std::map<std::string, bool>& heard, platform::FolderNameChanges& watch) {
  DirFd folder{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  struct stat st{};
  if (folder.fd < 0 || ::fstat(folder.fd, &st) != 0) return;
  const FileStamp stamp = file_stamp_of(st);
  // Once the clock changes are stamped from is past the folder's times, a
  // change after this moment leaves other times.
  const std::int64_t newest = std::max(stamp.mtime_ns, stamp.ctime_ns);
  for (int waited = 0; StoreStatCache::scan_clock_ns() <= newest; ++waited) {
    if (waited == 50) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A change being made holds the folder until it has been told to the
  // watch; a read of the folder's entries waits for it.
  alignas(8) char some[512];
  (void)::syscall(SYS_getdents64, folder.fd, some, sizeof some);
  const auto now = watch.since_start();
  if (!now || *now != heard) return;
  struct stat again{};
  if (::fstat(folder.fd, &again) != 0 || !(file_stamp_of(again) == stamp)) return;
  const fs::path file = kept_folder_file(dir);
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return;
  // Only a cache: a crash loses it, a torn file fails its check.
  (void)core::write_file_atomic(file, stamped_header(kept_folder_tag(), stamp, count, body) + "\n" + body,
                                {.mode = 0644, .sync = false});
}

// The keeping of the folder a snapshot began, beside the commit.
using KeepingSlot = WorkSlot<core::Beside>;

// Returns once the folder a snapshot began to keep is kept (or not).
void wait_for_keeping() {
  std::unique_ptr<core::Beside> work;
  {
    std::lock_guard hold(KeepingSlot::instance().mutex);
    work = std::move(KeepingSlot::instance().held);
  }
}

// The `.rec` names of a records folder listed as a walk lists it, with the
// names that listing leaves out (`left_out`, each with the kind the listing
// gave it), in byte order: the names the store's reader lists. Beside each,
// whether it may change unheard (a folder, a link).
struct RecordNames {
  std::vector<std::string> names;
  std::vector<char> unheard;
};

RecordNames record_names_of(const FolderListing& listing,
                            const std::vector<std::pair<std::string, unsigned char>>& left_out) {
  RecordNames out;
  std::vector<std::string>& records = out.names;
  bool in_order = std::ranges::none_of(left_out, [](const auto& item) { return is_record_name(item.first); });
  for (const TreeEntry& entry : listing.entries) {
    if (!is_record_name(entry.name)) continue;
    if (entry.mode == GIT_FILEMODE_TREE) in_order = false;
    records.push_back(entry.name);
    out.unheard.push_back(entry.mode == GIT_FILEMODE_BLOB ? 0 : 1);
  }
  if (!in_order) {
    // The listing is in tree order, which for files is byte order: put in
    // byte order here.
    for (const auto& [name, kind] : left_out) {
      if (!is_record_name(name)) continue;
      records.push_back(name);
      out.unheard.push_back(kind == DT_REG ? 0 : 1);
    }
    std::vector<std::uint32_t> order(records.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::ranges::sort(order, [&](std::uint32_t x, std::uint32_t y) { return records[x] < records[y]; });
    std::vector<std::string> sorted;
    std::vector<char> unheard;
    sorted.reserve(order.size());
    unheard.reserve(order.size());
    for (const std::uint32_t i : order) {
      sorted.push_back(std::move(records[i]));
      unheard.push_back(out.unheard[i]);
    }
    records = std::move(sorted);
    out.unheard = std::move(unheard);
  }
  return out;
}

void list_prelisting(Prelisting& pre, std::optional<KeptFolder> kept) {
  DirFd folder{::open(pre.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (folder.fd < 0) {
    pre.listing.emplace(core::fail("Failed to read store directory " + pre.dir.string() + ": " + std::strerror(errno)));
    return;
  }
  // One pass gives the folder as a walk lists it and every `.rec` name, as
  // the store's reader lists them: those are the listing's in tree order,
  // which for files is byte order, unless a record name is machine-local or
  // names a folder.
  // The folder as the last write left it, when nothing changed there since:
  // the folder is looked at after its changes began to be heard.
  struct stat folder_stat{};
  if (kept && !(::fstat(folder.fd, &folder_stat) == 0 && kept->stamp == file_stamp_of(folder_stat))) kept.reset();
  core::Result<FolderListing> listed = FolderListing{};
  if (kept) {
    pre.left_out = std::move(kept->left_out);
    listed = std::move(kept->listing);
  } else {
    listed = list_store_folder(folder.fd, pre.dir, false, entries_at_most(folder.fd),
                               [&](std::string_view name, unsigned char kind) { pre.left_out.emplace_back(name, kind); });
  }
  if (!listed) {
    pre.listing.emplace(std::move(listed));
    return;
  }
  FolderListing listing = std::move(*listed);
  RecordNames names = record_names_of(listing, pre.left_out);
  std::vector<std::string>& records = names.names;
  pre.unheard = std::move(names.unheard);
  pre.listing.emplace(std::move(listing));
  std::vector<std::optional<FileStamp>> stamps(records.size());
  core::parallel_for_ranges(
      records.size(), 256,
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
          struct stat st{};
          if (pre.unheard[i] || ::fstatat(folder.fd, records[i].c_str(), &st, 0) != 0) continue;
          if (st.st_nlink != 1) {
            pre.unheard[i] = 1;
            continue;
          }
          stamps[i] = file_stamp_of(st);
        }
      },
      8);
  pre.all_heard = std::ranges::none_of(pre.unheard, [](char c) { return c != 0; });
  pre.records = std::make_shared<const std::vector<std::string>>(std::move(records));
  pre.stamps = std::make_shared<const std::vector<std::optional<FileStamp>>>(std::move(stamps));
}

// The prelisted folder `dir` as it is now, taken out of the slot; none when
// it was not prelisted or its changes were not all heard. The watch is let
// go at once but closed only when the process ends: closing a watch the
// kernel still holds waits for it, which would hold up the commit.
std::optional<FolderListing> take_prelisted(const fs::path& dir) {
  std::unique_ptr<Prelisting> taken;
  std::optional<std::map<std::string, bool>> changes;
  {
    std::lock_guard hold(prelisting_mutex());
    Prelisting* pre = listed_prelisting(dir);
    if (pre == nullptr) return std::nullopt;
    taken = std::move(prelisting_slot());
    changes = taken->changes->since_start();
  }
  // The watch is let go once the folder is kept, or at once.
  std::unique_ptr<platform::FolderNameChanges> watch = std::move(taken->changes);
  auto let_go = [](std::unique_ptr<platform::FolderNameChanges> done) {
    static std::mutex mutex;
    static auto* stopped = new std::vector<std::unique_ptr<platform::FolderNameChanges>>;
    done->stop();
    std::lock_guard hold(mutex);
    stopped->push_back(std::move(done));
  };
  if (!*taken->listing || !changes) {
    let_go(std::move(watch));
    return std::nullopt;
  }
  FolderListing listing = std::move(**taken->listing);
  auto& left_out = taken->left_out;
  // The folder as it is now is kept for the next write, beside the commit.
  auto keep = [&] {
    const std::size_t count = listing.entries.size() + left_out.size();
    std::optional<std::string> body;
    if (listing.entries.size() >= kKeptFolderAtLeast) body = kept_folder_body(listing, left_out);
    if (!body) {
      let_go(std::move(watch));
      return;
    }
    wait_for_keeping();
    auto held = std::make_shared<std::unique_ptr<platform::FolderNameChanges>>(std::move(watch));
    auto work = std::make_unique<core::Beside>([dir, body = std::move(*body), count, heard = *changes, held, let_go] {
      keep_folder(dir, body, count, heard, **held);
      let_go(std::move(*held));
    });
    std::lock_guard hold(KeepingSlot::instance().mutex);
    KeepingSlot::instance().held = std::move(work);
  };
  if (changes->empty()) {
    keep();
    return listing;
  }
  // Each changed name as its last change left it: out of the listing, then
  // back in, in its place, with the kind it has now when it is there.
  // The listing is in tree order: each changed name is looked up there, as
  // a file and as a folder, rather than every entry in the changes.
  std::vector<TreeEntry>& entries = listing.entries;
  std::vector<std::size_t> gone;
  for (const auto& change : *changes)
    for (const bool tree : {false, true}) {
      const auto at = std::lower_bound(entries.begin(), entries.end(), change.first,
                                       [tree](const TreeEntry& entry, const std::string& name) {
                                         return tree_compare(entry.name, entry.mode == GIT_FILEMODE_TREE, name, tree) < 0;
                                       });
      if (at != entries.end() && at->name == change.first && (at->mode == GIT_FILEMODE_TREE) == tree)
        gone.push_back(static_cast<std::size_t>(at - entries.begin()));
    }
  std::ranges::sort(gone);
  if (!gone.empty()) {
    std::size_t out = gone.front();
    for (std::size_t i = gone.front(), g = 0; i < entries.size(); ++i) {
      if (g < gone.size() && gone[g] == i) {
        ++g;
        continue;
      }
      entries[out++] = std::move(entries[i]);
    }
    entries.resize(out);
  }
  const std::size_t kept = entries.size();
  // The names left out as they are now too.
  std::erase_if(left_out, [&](const auto& item) { return changes->contains(item.first); });
  DirFd folder{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (folder.fd < 0) {
    let_go(std::move(watch));
    return std::nullopt;
  }
  for (const auto& [name, present] : *changes) {
    if (!present) continue;
    struct stat st{};
    if (::fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone again since
      let_go(std::move(watch));
      return std::nullopt;
    }
    if (is_machine_local_name(name, false)) left_out.emplace_back(name, listed_kind_of(st.st_mode));
    else if (const auto mode = tree_mode_of(st.st_mode & S_IFMT)) listing.entries.push_back({name, *mode, {}});
  }
  std::sort(listing.entries.begin() + static_cast<std::ptrdiff_t>(kept), listing.entries.end(), tree_order);
  std::inplace_merge(listing.entries.begin(), listing.entries.begin() + static_cast<std::ptrdiff_t>(kept),
                     listing.entries.end(), tree_order);
  keep();
  return listing;
}

}  // namespace

std::optional<std::vector<std::string>> kept_record_names(const fs::path& dir, const FileStamp& stamp) {
  auto kept = read_kept_folder(dir);
  if (!kept || !(kept->stamp == stamp)) return std::nullopt;
  return std::move(record_names_of(kept->listing, kept->left_out).names);
}

std::optional<PrelistedRecords> prelisted_records(const fs::path& dir, PrelistedParts parts) {
  std::lock_guard hold(prelisting_mutex());
  Prelisting* pre = listed_prelisting(dir);
  if (pre == nullptr || !*pre->listing) return std::nullopt;
  auto changes = pre->changes->since_start();
  if (!changes) return std::nullopt;
  PrelistedRecords out;
  for (const auto& [name, present] : *changes)
    if (present && is_temporary_write_name(name)) out.temporary_files = true;
  for (const auto& [name, kind] : pre->left_out)
    if (is_temporary_write_name(name) && !changes->contains(name)) out.temporary_files = true;
  if (parts == PrelistedParts::Temporary) return out;
  const bool with_stamps = parts == PrelistedParts::Stamps;
  if (pre->all_heard && changes->empty()) {
    out.names = pre->records;
    if (with_stamps) out.stamps = pre->stamps;
    return out;
  }
  const std::vector<std::string>& records = *pre->records;
  const std::vector<std::optional<FileStamp>>& stamps = *pre->stamps;
  std::vector<std::string> names;
  std::vector<std::optional<FileStamp>> stamped;
  names.reserve(records.size() + changes->size());
  if (with_stamps) stamped.reserve(records.size() + changes->size());
  DirFd folder;
  // A name changed since it was looked at, or one that may change unheard,
  // is looked at now.
  auto look = [&](const std::string& name) -> std::optional<FileStamp> {
    if (folder.fd < 0) folder.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st{};
    if (folder.fd < 0 || ::fstatat(folder.fd, name.c_str(), &st, 0) != 0) return std::nullopt;
    return file_stamp_of(st);
  };
  auto add = [&](const std::string& name, const std::optional<FileStamp>* stamp) {
    names.push_back(name);
    if (with_stamps) stamped.push_back(stamp != nullptr ? *stamp : look(name));
  };
  // Both in byte order: the listed names, each as its last change left it,
  // merged with the names added since.
  auto change = changes->begin();
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string& name = records[i];
    for (; change != changes->end() && change->first < name; ++change)
      if (change->second && is_record_name(change->first)) add(change->first, nullptr);
    if (change != changes->end() && change->first == name) {
      if (change->second) add(name, nullptr);
      ++change;
    } else {
      add(name, pre->unheard[i] ? nullptr : &stamps[i]);
    }
  }
  for (; change != changes->end(); ++change)
    if (change->second && is_record_name(change->first)) add(change->first, nullptr);
  out.names = std::make_shared<const std::vector<std::string>>(std::move(names));
  if (with_stamps) out.stamps = std::make_shared<const std::vector<std::optional<FileStamp>>>(std::move(stamped));
  return out;
}

namespace {

// The listings of `dir` and of every folder below it that a walk of the
// store descends into, by folder prefix. A folder that cannot be listed is
// left out (the walk lists it again and says why it cannot).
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
  // Files the caller has just read need nothing more.
  const std::unordered_map<std::string, RawOid>* from_caller = nullptr;
  const ReadBlobs::Whole* whole = nullptr;
  const std::string* caller_prefix = nullptr;
  if (walk.read != nullptr) {
    const std::string folder_key = prefix.empty() ? std::string() : prefix.substr(0, prefix.size() - 1);
    if (auto it = walk.read->wholes.find(folder_key); it != walk.read->wholes.end() && it->second.names != nullptr &&
                                                      !it->second.names->empty()) {
      whole = &it->second;
      caller_prefix = &walk.prefixes.emplace_back(prefix);
    } else if (auto at = walk.read->folders.find(folder_key); at != walk.read->folders.end() && !at->second.empty()) {
      from_caller = &at->second;
      caller_prefix = &walk.prefixes.emplace_back(prefix);
    }
  }
  // For a folder of thousands of records the caller's ids are looked up on
  // a few threads first.
  std::vector<const RawOid*> caller_ids;
  constexpr std::size_t kLookupChunk = 1024;
  if (from_caller != nullptr && listed.size() > kLookupChunk) {
    caller_ids.resize(listed.size());
    core::parallel_for_ranges(
        listed.size(), kLookupChunk,
        [&](std::size_t begin, std::size_t end) {
          for (std::size_t i = begin; i < end; ++i)
            if (listed[i].mode == GIT_FILEMODE_BLOB)
              if (const auto it = from_caller->find(listed[i].name); it != from_caller->end())
                caller_ids[i] = &it->second;
        },
        4);
    walk.from_caller.reserve(walk.from_caller.size() + listed.size());
  }
  if (whole != nullptr) walk.from_caller.reserve(walk.from_caller.size() + listed.size());
  // A folder given whole is met in the same order as the folder's files,
  // names in byte order both: one pass over the two. (Were the names out of
  // order, a file passed by would only be read again.)
  std::size_t whole_at = 0;
  auto caller_id = [&](std::uint32_t place) -> const RawOid* {
    if (whole != nullptr) {
      const std::vector<std::string>& names = *whole->names;
      const std::string& name = listed[place].name;
      while (whole_at < names.size() && names[whole_at] < name) ++whole_at;
      if (whole_at < names.size() && names[whole_at] == name && whole->known[whole_at] != 0)
        return &whole->blobs[whole_at];
      return nullptr;
    }
    if (!caller_ids.empty()) return caller_ids[place];
    if (from_caller == nullptr) return nullptr;
    const auto it = from_caller->find(listed[place].name);
    return it == from_caller->end() ? nullptr : &it->second;
  };
  // The tip's entries are met in the same order as the folder's.
  TipCursor in_tip(tip);
  for (std::uint32_t place = 0; place < listed.size(); ++place) {
    TreeEntry& item = listed[place];
    std::string& name = item.name;
    git_oid oid{};
    const git_filemode_t mode = item.mode;
    if (mode == GIT_FILEMODE_LINK) {
      const fs::path path = dir / name;
      std::error_code ec;
      auto target = fs::read_symlink(path, ec);
      if (ec) return core::fail("Failed to read store symlink " + path.string() + ": " + ec.message());
      std::string text = target.string();
      if (write_blob(&oid, walk.odb, text.data(), text.size()) != 0)
        return core::fail("Writing the store symlink " + path.string() + " failed: " + last_error());
    } else if (mode == GIT_FILEMODE_TREE) {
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
      const RawOid* known = caller_id(place);
      bool taken = false;
      if (known != nullptr) {
        std::memcpy(oid.id, known->data(), known->size());
        // A commit takes the caller's id only where the tip holds it: the
        // file may have changed since the caller read it, and a change that
        // reached the tip must not be undone.
        taken = walk.odb == nullptr || (tip_blob != nullptr && std::memcmp(tip_blob, oid.id, GIT_OID_RAWSZ) == 0);
      }
      if (taken) walk.from_caller.emplace_back(caller_prefix, name);
      else files.push_back(FileBlob{kept, dir, name, {}, {}, BlobSource::Read, false, {}, tip_blob});
    }
    if (is_forbidden_entry_name(name))
      return core::fail("Writing the store subtree entry " + (dir / name).string() +
                        " failed: git does not allow that name");
    TreeEntry& into = listed[kept++];
    if (&into != &item) into.name = std::move(name);
    into.mode = mode;
    into.oid = oid;
  }
  listed.resize(kept);
  std::vector<TreeEntry>& entries = listed;
  if (!files.empty()) {
    std::vector<std::size_t> todo(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) todo[i] = i;
    // A commit fed by the caller looks at only the few files it changed:
    // reading those costs less than the stat cache's files.
    constexpr std::size_t kFewFiles = 64;
    static const StoreStatCache no_cache(0);
    const bool few = walk.read != nullptr && walk.odb != nullptr && todo.size() < kFewFiles;
    read_and_hash(folder.fd, few ? no_cache : walk.stat_cache(), prefix, files, todo, entries);
    for (FileBlob& file : files) {
      if (!file.error.empty()) return core::fail(file.error);
      git_oid& id = entries[file.entry].oid;
      const bool held = file.in_tip != nullptr && std::memcmp(file.in_tip, id.id, GIT_OID_RAWSZ) == 0;
      if (walk.odb != nullptr && !held && !git_odb_exists(walk.odb, &id)) {
        // Known by its stamp but missing from the database: its bytes are
        // read now, and what is written is what the file holds now.
        if (!file.read) {
          if (auto error = read_at(folder.fd, file, file.bytes, file.stamp); !error.empty()) return core::fail(error);
          file.read = true;
          file.source = BlobSource::Read;
        }
        if (git_odb_write(&id, walk.odb, file.bytes.data(), file.bytes.size(), GIT_OBJECT_BLOB) != 0)
          return core::fail("Writing the store blob " + file.path() + " failed: " + last_error());
      }
      walk.seen.push_back({prefix + file.name, file.stamp, raw_of(id), file.source});
    }
  }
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

// Listings of the store's folders being taken beside the set-up of a walk,
// waited for before the walk starts.
struct Prelisted {
  core::Beside* listing = nullptr;
  std::unordered_map<std::string, FolderListing>* folders = nullptr;
  std::unordered_map<std::string, std::unique_ptr<TipTree>>* read_ahead = nullptr;
};

// The root tree of `store_root`/.kavel, written into `odb` (or only its id
// when `odb` is null).
core::Result<std::string> store_tree_with(git_odb* odb, const fs::path& store_root, const ReadBlobs* read,
                                          std::optional<std::int64_t> scan_start, git_repository* repo = nullptr,
                                          const Prelisted* prelisted = nullptr) {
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
  std::vector<TreeEntry> root;
  if (inner) root.push_back({".kavel", GIT_FILEMODE_TREE, *inner});
  git_oid tree;
  if (write_tree_object(&tree, walk.sink, root) != 0)
    return core::fail(std::string(inner ? "Writing the store tree failed: " : "Writing the empty store tree failed: ") +
                      last_error());
  if (inner) update_stat_cache(walk);
  return hex(tree);
}

core::Result<std::string> write_tree_in(git_repository* repo, const fs::path& store_root,
                                        const ReadBlobs* read = nullptr, const Prelisted* prelisted = nullptr) {
  git_odb* odb = nullptr;
  if (git_repository_odb(&odb, repo) != 0) return core::fail("Writing the store tree failed: " + last_error());
  std::unique_ptr<git_odb, decltype(&git_odb_free)> odb_guard(odb, git_odb_free);
  return store_tree_with(odb, store_root, read, std::nullopt, repo, prelisted);
}

// The identity git itself would use: the environment first, then the
// repository's configuration.
core::Result<git_signature*> commit_identity(git_repository* repo) {
  git_signature* def = nullptr;
  const char* env_name = std::getenv("GIT_COMMITTER_NAME");
  const char* env_mail = std::getenv("GIT_COMMITTER_EMAIL");
  if (env_name && env_mail) {
    if (git_signature_now(&def, env_name, env_mail) != 0) return core::fail(last_error());
    return def;
  }
  if (git_signature_default(&def, repo) != 0) return core::fail(last_error());
  return def;
}

CommandRun plain_run(const fs::path& root, std::vector<std::string> args, const fs::path& index = {}) {
  return run_git_in(root.string(), plain_git(), std::move(args), index);
}

CommandRun builder_run(const fs::path& root, std::vector<std::string> args, const fs::path& index = {}) {
  return run_git_in(root.string(), git_command(), std::move(args), index);
}

std::optional<std::string> tree_of(const fs::path& root, const std::string& commit) {
  return rev_parse_verify_git(root.string(), commit + "^{tree}");
}

}  // namespace

std::string_view to_string(StoreDrift drift) {
  switch (drift) {
    case StoreDrift::NoRef: return "no_ref";
    case StoreDrift::InSync: return "in_sync";
    case StoreDrift::Behind: return "behind";
    case StoreDrift::Ahead: return "ahead";
  }
  return "no_ref";
}

bool is_machine_local_name(std::string_view name, bool top_level) {
  if (top_level && (name == "cache" || name == "target" || name == "worktrees")) return true;
  if (name.find(".local.") != std::string_view::npos) return true;
  // A record file: none of the names below ends so.
  if (ends_with(name, ".rec")) return false;
  for (std::string_view suffix : {".bak", ".lock", ".tmp", ".temp", ".swp", "~", ".token", ".pid"})
    if (ends_with(name, suffix)) return true;
  if (is_temporary_write_name(name)) return true;
  if (name == "mcp-owner.json") return true;
  return false;
}

bool is_temporary_write_name(std::string_view name) {
  // A file being written in place of its target: "<name>.tmp.<pid>".
  const auto at = name.rfind(".tmp.");
  if (at == std::string_view::npos || at + 5 == name.size()) return false;
  return name.find_first_not_of("0123456789", at + 5) == std::string_view::npos;
}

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

fs::path store_base_marker_path(const fs::path& store_root) { return store_root / ".kavel" / "cache" / "store-base"; }

std::optional<std::string> read_store_base_marker(const fs::path& store_root) {
  auto text = core::read_file(store_base_marker_path(store_root));
  if (!text) return std::nullopt;
  std::string id = trimmed(*text);
  if (id.empty()) return std::nullopt;
  return id;
}

core::Status write_store_base_marker(const fs::path& store_root, const std::string& commit) {
  if (read_store_base_marker(store_root) == commit) return {};
  fs::path path = store_base_marker_path(store_root);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return core::fail("Failed to create " + path.parent_path().string() + ": " + ec.message());
  return core::write_file_atomic(path, commit, {.mode = 0644, .sync = false});
}

core::Result<bool> store_ref_tree_ancestry(const fs::path& store_root, const std::string& tree) {
  CommandRun run = plain_run(store_root, {"log", "--format=%T", std::string(kStoreRef)});
  if (run.kind == CommandRun::Kind::SpawnFailed) return core::fail("Failed to list store ref ancestry: " + run.spawn_error);
  if (run.exit_code != 0) return false;
  std::istringstream in(run.out);
  std::string line;
  while (std::getline(in, line))
    if (trimmed(line) == tree) return true;
  return false;
}

namespace {

// The store ref's tip, read in this process: a git process for each of the
// few look-ups every open makes cost more than the rest of the check.
struct RefTip {
  std::string commit;
  std::optional<std::string> tree;  // unset when the tip does not peel to a tree
};

// Unset when there is no repository or no such ref, as `git rev-parse
// --verify` would fail for both.
std::optional<RefTip> read_ref_tip(const fs::path& store_root, std::string_view ref) {
  auto repo = open_repository(store_root);
  if (!repo) return std::nullopt;
  git_oid oid;
  if (git_reference_name_to_id(&oid, (*repo)->repo, std::string(ref).c_str()) != 0) return std::nullopt;
  RefTip tip{hex(oid), std::nullopt};
  git_object* object = nullptr;
  if (git_object_lookup(&object, (*repo)->repo, &oid, GIT_OBJECT_ANY) == 0) {
    git_object* tree = nullptr;
    if (git_object_peel(&tree, object, GIT_OBJECT_TREE) == 0) {
      tip.tree = hex(*git_object_id(tree));
      git_object_free(tree);
    }
    git_object_free(object);
  }
  return tip;
}

using DriftState = WorkingStoreState;

core::Result<DriftState> drift_state(const fs::path& store_root, const ReadBlobs* read) {
  auto tip = read_ref_tip(store_root, kStoreRef);
  if (!tip) return DriftState{};
  std::error_code ec;
  if (!fs::is_directory(store_root / ".kavel", ec)) return DriftState{};
  // Only the id of the working tree is needed: nothing is written.
  CORE_TRY_ASSIGN(working, store_tree_with(nullptr, store_root, read, std::nullopt));
  DriftState state{StoreDrift::Ahead, tip->commit, std::nullopt, false};
  if (tip->tree && *tip->tree == working) {
    state.drift = StoreDrift::InSync;
    return state;
  }
  const std::string root = store_root.string();
  auto marker = read_store_base_marker(store_root);
  state.marker = marker;
  if (!marker) {
    CORE_TRY_ASSIGN(found, store_ref_tree_ancestry(store_root, working));
    state.drift = found ? StoreDrift::Behind : StoreDrift::Ahead;
    return state;
  }
  if (*marker == tip->commit) return state;
  if (!git_is_ancestor(root, *marker, tip->commit)) return state;
  // Older than the ref, but only an untouched older snapshot may be
  // replaced: edits made since the marker was written were never recorded
  // anywhere, so the store counts as ahead and they are kept.
  auto marker_tree = tree_of(store_root, *marker);
  if (marker_tree && *marker_tree == working) state.drift = StoreDrift::Behind;
  else state.edits_on_older_base = true;
  return state;
}

}  // namespace

std::optional<std::string> read_store_ref_id(const fs::path& store_root, std::string_view ref) {
  if (auto answered = on_disk::ref_id(store_root, ref)) return *answered;
  auto tip = read_ref_tip(store_root, ref);
  if (!tip) return std::nullopt;
  return tip->commit;
}

core::Result<WorkingStoreState> working_store_state(const fs::path& store_root, const ReadBlobs* read) {
  return drift_state(store_root, read);
}

core::Result<StoreDrift> store_drift(const fs::path& store_root) { return store_drift(store_root, nullptr); }

core::Result<StoreDrift> store_drift(const fs::path& store_root, const ReadBlobs* read) {
  CORE_TRY_ASSIGN(state, drift_state(store_root, read));
  return state.drift;
}

bool store_root_has_store(const fs::path& root) {
  std::error_code ec;
  return fs::exists(root / ".kavel" / "store.meta", ec) || fs::exists(root / ".kavel" / "project.kavel", ec);
}

bool is_store_workspace(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec) && store_root_has_store(path)) return true;
  auto root = find_git_root(path);
  if (!root) return false;
  fs::path store_root = resolve_store_root(*root);
  return fs::is_directory(store_root, ec) && store_root_has_store(store_root);
}

namespace {

// One try at committing the working store onto the store ref: an outcome
// when there is nothing to commit, the new commit when the ref moved to it,
// neither when another writer moved the ref first.
struct SnapshotAttempt {
  std::optional<StoreSyncOutcome> outcome;
  std::optional<git_oid> commit;
  std::string lost;  // neither: why the ref could not be moved
};

constexpr int kRefRaceAttempts = 20;
constexpr auto kSnapshotTurnWait = std::chrono::seconds(60);

// The turn of this checkout's snapshots: `.kavel/cache/store-ref.lock`.
core::Result<platform::FileLock> snapshot_turn(const fs::path& store_root) {
  const fs::path path = store_root / ".kavel" / "cache" / "store-ref.lock";
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return core::fail("Failed to create " + path.parent_path().string() + ": " + ec.message());
  const auto deadline = std::chrono::steady_clock::now() + kSnapshotTurnWait;
  for (;;) {
    auto attempt = platform::FileLock::try_acquire(path);
    if (!attempt) return std::unexpected(std::move(attempt.error()));
    if (*attempt) return std::move(**attempt);
    if (std::chrono::steady_clock::now() >= deadline)
      return core::fail("Timed out waiting for the store snapshot lock " + path.string());
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
}

// The turns this thread holds, by store folder, with the lock each holds.
struct HeldTurn {
  std::weak_ptr<void> lock;
};
std::map<std::string, HeldTurn>& held_turns() {
  thread_local std::map<std::string, HeldTurn> held;
  return held;
}

core::Result<SnapshotAttempt> snapshot_once(git_repository* r, const fs::path& store_root, const std::string& message,
                                            const ReadBlobs* read, const Prelisted* prelisted) {
  using K = StoreSyncOutcome::Kind;
  const std::string root = store_root.string();
  CORE_TRY_ASSIGN(tree_hex, write_tree_in(r, store_root, read, prelisted));

  git_oid tip_oid;
  bool has_tip = false;
  if (int rc = git_reference_name_to_id(&tip_oid, r, std::string(kStoreRef).c_str()); rc == 0)
    has_tip = true;
  else if (rc != GIT_ENOTFOUND)
    return core::fail("Failed to read " + std::string(kStoreRef) + ": " + last_error());

  std::string tip;
  if (has_tip) {
    tip = hex(tip_oid);
    git_commit* tip_commit = nullptr;
    if (git_commit_lookup(&tip_commit, r, &tip_oid) != 0)
      return core::fail("Reading the store commit " + tip + " failed: " + last_error());
    const std::string tip_tree = hex(*git_commit_tree_id(tip_commit));
    git_commit_free(tip_commit);
    if (tip_tree == tree_hex) return SnapshotAttempt{StoreSyncOutcome::of(K::UpToDate), std::nullopt, {}};
    const std::string behind =
        "Refusing to snapshot a store that is behind refs/kavel/store: the working .kavel/ is an older snapshot and "
        "newer records exist on the ref. Reload the store (it reconciles from the ref) before mutating.";
    auto marker = read_store_base_marker(store_root);
    if (!marker) {
      CORE_TRY_ASSIGN(found, store_ref_tree_ancestry(store_root, tree_hex));
      if (found) return core::fail(behind);
    } else if (*marker != tip && git_is_ancestor(root, *marker, tip)) {
      return core::fail(behind);
    }
  }

  CORE_TRY_ASSIGN(remote, store_ref_divergence(root));
  if (remote.relation == StoreRefDivergence::Behind)
    return core::fail(
        "Refusing to snapshot: the local refs/kavel/store is behind the last-fetched remote tip, so this store is "
        "missing records that exist on the remote and snapshotting it would record them as deletions. Reload the "
        "store (it fast-forwards from the remote) before mutating.");
  if (remote.relation == StoreRefDivergence::Diverged)
    return core::fail(
        "Refusing to snapshot: the local refs/kavel/store and the last-fetched remote tip have diverged — each holds "
        "commits the other lacks — so no snapshot of this store can represent both. Resolve the divergence first "
        "with `kavel_admin op:resolve-store` (it backs up both tips), then retry.");

  git_oid new_commit;
  {
    const std::string failed = "Committing the store mutation failed: ";
    auto sig = commit_identity(r);
    if (!sig) return core::fail(failed + sig.error().message);
    std::unique_ptr<git_signature, decltype(&git_signature_free)> sig_guard(*sig, git_signature_free);
    git_oid tree_oid;
    git_oid_fromstr(&tree_oid, tree_hex.c_str());
    // By ids: the tree was just written, and reading its thousands of
    // entries back would cost as much again. libgit2 still checks that
    // the tree and the parent are there, each by its header.
    const git_oid* parents[1] = {&tip_oid};
    if (git_commit_create_from_ids(&new_commit, r, nullptr, *sig, *sig, nullptr, message.c_str(), &tree_oid,
                                   has_tip ? 1 : 0, parents) != 0)
      return core::fail(failed + last_error());
    git_reference* moved = nullptr;
    int rc = has_tip ? git_reference_create_matching(&moved, r, std::string(kStoreRef).c_str(), &new_commit, 1,
                                                     &tip_oid, message.c_str())
                     : git_reference_create(&moved, r, std::string(kStoreRef).c_str(), &new_commit, 0,
                                            message.c_str());
    if (rc == GIT_EMODIFIED || rc == GIT_ELOCKED) return SnapshotAttempt{{}, {}, last_error()};  // again
    if (rc != 0) return core::fail(failed + last_error());
    git_reference_free(moved);
  }
  return SnapshotAttempt{std::nullopt, new_commit, {}};
}

}  // namespace

StoreTurn::StoreTurn(StoreTurn&& other) noexcept
    : key_(std::exchange(other.key_, {})), lock_(std::exchange(other.lock_, {})) {}

StoreTurn& StoreTurn::operator=(StoreTurn&& other) noexcept {
  if (this != &other) {
    release();
    key_ = std::exchange(other.key_, {});
    lock_ = std::exchange(other.lock_, {});
  }
  return *this;
}

void StoreTurn::release() {
  if (!lock_) return;
  // The last holder on this thread lets the lock go.
  const bool last = lock_.use_count() == 1;
  lock_.reset();
  if (last) held_turns().erase(key_);
  key_.clear();
}

core::Result<StoreTurn> take_store_turn(const fs::path& store_root) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(store_root, ec);
  const std::string key = (ec ? store_root : canonical).lexically_normal().string();
  StoreTurn turn;
  turn.key_ = key;
  auto& held = held_turns();
  if (auto it = held.find(key); it != held.end())
    if (auto lock = it->second.lock.lock()) {
      turn.lock_ = std::move(lock);
      return turn;
    }
  CORE_TRY_ASSIGN(lock, snapshot_turn(store_root));
  auto shared = std::make_shared<platform::FileLock>(std::move(lock));
  turn.lock_ = shared;
  held[key] = HeldTurn{shared};
  return turn;
}

core::Result<std::optional<StoreTurn>> take_store_turn_if_present(const fs::path& store_root) {
  std::error_code ec;
  if (!fs::is_directory(store_root / ".kavel", ec)) return std::optional<StoreTurn>{};
  CORE_TRY_ASSIGN(turn, take_store_turn(store_root));
  return std::optional<StoreTurn>{std::move(turn)};
}

void prelist_store_records(const fs::path& workspace) {
  auto git_root = find_git_root(workspace);
  if (!git_root) return;
  const fs::path store_root = resolve_store_root(*git_root);
  const fs::path dir = store_root / ".kavel" / "records" / "issues";
  std::lock_guard hold(prelisting_mutex());
  auto& slot = prelisting_slot();
  std::error_code ec;
  // One still to be taken stays good: its changes keep being heard.
  if (slot != nullptr && (slot->dir == dir || fs::equivalent(slot->dir, dir, ec))) return;
  // A write before this one in the process may still be keeping the folder.
  wait_for_keeping();
  auto prelisting = std::make_unique<Prelisting>();
  prelisting->dir = dir;
  Prelisting* raw = prelisting.get();
  // Watching a folder of thousands of entries takes the kernel a while
  // (it marks every entry it holds in memory), so that too is done beside.
  // The folder as the last write left it is read meanwhile, on a thread of
  // its own.
  raw->reading_kept.emplace([raw] { raw->kept = read_kept_folder(raw->dir); });
  raw->listing_it.emplace([raw] {
    raw->changes = platform::FolderNameChanges::start(raw->dir, true);
    raw->reading_kept->wait();
    if (raw->changes != nullptr) list_prelisting(*raw, std::move(raw->kept));
  });
  slot = std::move(prelisting);
  // The commit's groundwork too, on a thread of its own, which sets libgit2
  // up as the process's own set-up would (OpenSSL left alone at exit). Work
  // no commit took, and the keeping of the folder after a commit, are
  // waited for as the process ends, so that nothing is torn down under
  // them.
  set_up_in_process_git_beside();
  static const bool waited_for_at_exit = [] {
    return std::atexit([] {
      (void)take_groundwork({});
      wait_for_keeping();
    }) == 0;
  }();
  (void)waited_for_at_exit;
  std::lock_guard held(GroundworkSlot::instance().mutex);
  auto& work = GroundworkSlot::instance().held;
  if (work != nullptr) return;
  work = std::make_unique<CommitGroundwork>();
  work->store_root = store_root;
  CommitGroundwork* made = work.get();
  made->making.emplace([made] { make_groundwork(*made); });
}

core::Result<StoreSyncOutcome> snapshot_store_to_ref(const fs::path& workspace, const std::string& message,
                                                     Publish publish, std::chrono::milliseconds push_timeout) {
  return snapshot_store_to_ref(workspace, message, publish, push_timeout, nullptr);
}

namespace {

// The snapshot, taking what the caller read from `read_blobs` once the
// store's folders are being listed.
core::Result<StoreSyncOutcome> snapshot_with(const fs::path& workspace, const std::string& message, Publish publish,
                                             std::chrono::milliseconds push_timeout,
                                             const std::function<const ReadBlobs*()>& read_blobs) {
  using K = StoreSyncOutcome::Kind;
  auto git_root = find_git_root(workspace);
  if (!git_root) return StoreSyncOutcome::of(K::UpToDate);
  fs::path store_root = resolve_store_root(*git_root);
  std::string root = store_root.string();
  // The repository and the tip's trees as made ready when the command began.
  auto groundwork = take_groundwork(store_root);
  std::unique_ptr<RepoHandle> handle;
  if (groundwork != nullptr) {
    handle = std::move(groundwork->repo);
  } else {
    auto repo = open_repository(store_root);
    if (!repo) return StoreSyncOutcome::of(K::UpToDate);
    handle = std::move(*repo);
  }
  std::error_code ec;
  if (!fs::is_directory(store_root / ".kavel", ec)) return StoreSyncOutcome::of(K::UpToDate);
  git_repository* r = handle->repo;

  // Snapshots of one checkout take turns, so the base marker always names
  // the tip its writer left; a writer of another kind (a fetch, a second
  // checkout sharing the repository) may still move the ref between reading
  // its tip and moving it: the snapshot is then taken again over the tip it
  // left, a bounded number of times.
  CORE_TRY_ASSIGN(turn, take_store_turn(store_root));
  // The first attempt's walk takes the listings of the store's folders,
  // made in its turn as its own would be, on a helper thread while what the
  // caller read and the ref's tip are gathered.
  std::unordered_map<std::string, FolderListing> folders;
  core::Beside listing([&] { list_store_folders(store_root / ".kavel", "", true, folders); });
  const Prelisted prelisted{&listing, &folders, groundwork != nullptr ? &groundwork->trees : nullptr};
  const ReadBlobs* read = read_blobs();
  git_oid new_commit;
  for (int attempt = 1;; ++attempt) {
    CORE_TRY_ASSIGN(taken, snapshot_once(r, store_root, message, read, attempt == 1 ? &prelisted : nullptr));
    if (taken.outcome) return *taken.outcome;
    if (taken.commit) {
      new_commit = *taken.commit;
      break;
    }
    if (attempt >= kRefRaceAttempts)
      return core::fail("Committing the store mutation failed after " + std::to_string(kRefRaceAttempts) +
                        " attempts: " + taken.lost);
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * attempt));
  }
  (void)write_store_base_marker(store_root, hex(new_commit));
  // Publishing moves no local ref: other writers of this checkout need not
  // wait for the network.
  turn.release();

  const auto origin = in_process::remote_configured(r, "origin");
  if (!(origin ? *origin : has_origin_remote(root))) return StoreSyncOutcome::of(K::NoRemote);
  if (publish == Publish::Background) {
    std::thread([root, push_timeout] { (void)push_store_ref_with_retry(root, push_timeout); }).detach();
    return StoreSyncOutcome::of(K::Queued);
  }
  return push_store_ref_with_retry(root, push_timeout);
}

}  // namespace

core::Result<StoreSyncOutcome> snapshot_store_to_ref(const fs::path& workspace, const std::string& message,
                                                     Publish publish, std::chrono::milliseconds push_timeout,
                                                     const ReadBlobs* read) {
  return snapshot_with(workspace, message, publish, push_timeout, [read] { return read; });
}

core::Result<StoreSyncOutcome> snapshot_store_to_ref(const fs::path& workspace, const std::string& message,
                                                     Publish publish, std::chrono::milliseconds push_timeout,
                                                     const std::function<ReadBlobs()>& read_blobs) {
  std::optional<ReadBlobs> read;
  return snapshot_with(workspace, message, publish, push_timeout, [&] { return &read.emplace(read_blobs()); });
}

core::Status snapshot_store_to_ref_default(const fs::path& workspace, const std::string& message) {
  CORE_TRY(snapshot_store_to_ref(workspace, message, Publish::Foreground, store_push_timeout()));
  return {};
}

PrivateIndex::PrivateIndex(std::string_view prefix) {
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                   .count();
  static std::atomic<unsigned> counter{0};
  // The counter keeps two indexes of one process apart within one clock tick.
  path_ = fs::temp_directory_path() / (std::string(prefix) + "-" + std::to_string(::getpid()) + "-" +
                                       std::to_string(nanos < 0 ? 0 : nanos) +
                                       (counter.fetch_add(1) ? "-" + std::to_string(counter.load()) : ""));
}

PrivateIndex::~PrivateIndex() {
  std::error_code ec;
  fs::remove(path_, ec);
}

namespace {

bool inside(const fs::path& path, const fs::path& folder) {
  const fs::path relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

// What a store ref may put in the working tree: regular files (mode 100644)
// under .kavel/, and nothing else. The ref can come from anyone who can
// push to the remote. (Machine-local names are left out, not refused: older
// snapshots could carry a writer's temporary file.)
core::Status check_materialisable(std::string_view mode, const std::string& path) {
  const std::string shown = "Refusing to materialise " + std::string(kStoreRef) + ": ";
  if (!path.starts_with(".kavel/"))
    return core::fail(shown + "it holds " + core::debug_quoted(path) + ", which lies outside .kavel/");
  if (mode != "100644")
    return core::fail(shown + "it holds " + core::debug_quoted(path) + " with mode " + std::string(mode) +
                      (mode == "120000" ? " (a symbolic link)" : "") + "; only regular files (100644) are accepted");
  for (const auto& part : fs::path(path).lexically_relative(".kavel")) {
    const std::string name = part.string();
    if (name == ".." || name == "." || name.empty() || is_forbidden_entry_name(name))
      return core::fail(shown + "it holds the path " + core::debug_quoted(path) + ", which git and kavel do not allow");
  }
  return {};
}

// Whether a path of the store ref names a file no snapshot takes.
bool machine_local_path(const std::string& path) {
  bool top = true;
  for (const auto& part : fs::path(path).lexically_relative(".kavel")) {
    if (is_machine_local_name(part.string(), top)) return true;
    top = false;
  }
  return false;
}

}  // namespace

core::Status check_store_folder_contained(const fs::path& store_root) {
  const fs::path kavel = store_root / ".kavel";
  std::error_code ec;
  const auto own = fs::symlink_status(kavel, ec);
  if (ec || !fs::exists(own)) return {};
  const fs::path repo = fs::weakly_canonical(store_root, ec);
  if (ec) return {};
  const fs::path resolved = fs::weakly_canonical(kavel, ec);
  if (ec) return core::fail("Refusing to use the store folder " + kavel.string() + ": " + ec.message());
  if (fs::is_symlink(own) && !inside(resolved, repo))
    return core::fail("Refusing to use the store folder " + kavel.string() + ": it is a symbolic link to " +
                      resolved.string() + ", outside the repository");
  // No folder kavel writes into may lead out of the store either.
  std::vector<fs::path> folders;
  for (fs::directory_iterator it(kavel, ec), end; !ec && it != end; it.increment(ec)) folders.push_back(it->path());
  for (fs::directory_iterator it(kavel / "records", ec), end; !ec && it != end; it.increment(ec))
    folders.push_back(it->path());
  for (const auto& path : folders) {
    std::error_code link_ec;
    if (!fs::is_symlink(fs::symlink_status(path, link_ec))) continue;
    const fs::path target = fs::weakly_canonical(path, link_ec);
    if (link_ec || !inside(target, resolved))
      return core::fail("Refusing to use the store: " + path.string() + " is a symbolic link to " +
                        (link_ec ? fs::read_symlink(path, link_ec).string() : target.string()) +
                        ", outside the store folder; remove it");
  }
  return {};
}

core::Status materialize_store_ref(const fs::path& root) {
  CORE_TRY(check_store_folder_contained(root));
  PrivateIndex index("kavel-store-checkout");
  CommandRun read = builder_run(root, {"read-tree", std::string(kStoreRef)}, index.path());
  if (read.kind != CommandRun::Kind::Completed)
    return core::fail("Failed to read store ref tree: " + (read.spawn_error.empty() ? "git timed out" : read.spawn_error));
  if (read.exit_code != 0) return core::fail("git read-tree for store materialization failed: " + trimmed(read.err));
  CommandRun listed = plain_run(root, {"ls-files", "-s", "-z"}, index.path());
  if (!listed.succeeded()) return core::fail("Failed to list store ref tree: " + trimmed(listed.err));
  std::set<std::string> held;
  std::vector<std::string> left_out;
  for (std::size_t pos = 0; pos < listed.out.size();) {
    std::size_t end = listed.out.find('\0', pos);
    if (end == std::string::npos) end = listed.out.size();
    // "<mode> <object> <stage>\t<path>"
    const std::string line = listed.out.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;
    const auto tab = line.find('\t');
    if (tab == std::string::npos) return core::fail("Failed to list store ref tree: unexpected line " + core::debug_quoted(line));
    const std::string path = line.substr(tab + 1);
    CORE_TRY(check_materialisable(std::string_view(line).substr(0, line.find(' ')), path));
    if (machine_local_path(path)) {
      left_out.push_back(path);
      continue;
    }
    held.insert(path);
  }
  if (!left_out.empty()) {
    std::vector<std::string> args = {"update-index", "--force-remove", "--"};
    args.insert(args.end(), left_out.begin(), left_out.end());
    CommandRun removed = builder_run(root, args, index.path());
    if (!removed.succeeded()) return core::fail("Failed to leave machine-local files out of the store: " + trimmed(removed.err));
  }
  CommandRun checkout = builder_run(root, {"checkout-index", "-a", "-f"}, index.path());
  if (checkout.kind != CommandRun::Kind::Completed)
    return core::fail("Failed to check out store ref: " +
                      (checkout.spawn_error.empty() ? "git timed out" : checkout.spawn_error));
  if (checkout.exit_code != 0)
    return core::fail("git checkout-index for store materialization failed: " + trimmed(checkout.err));

  // Record files the ref no longer holds were deleted or renamed elsewhere;
  // leaving them would resurrect them at the next snapshot. Machine-local
  // files are not the ref's business and stay.
  fs::path kavel = root / ".kavel";
  std::error_code ec;
  std::vector<fs::path> stale, folders;
  std::function<void(const fs::path&, bool)> walk = [&](const fs::path& dir, bool top) {
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (is_machine_local_name(name, top)) continue;
      auto status = it->symlink_status(ec);
      if (fs::is_directory(status)) {
        if (top && has_cachedir_tag(it->path())) continue;
        walk(it->path(), false);
        folders.push_back(it->path());
      } else if (!held.count(it->path().lexically_relative(root).generic_string())) {
        stale.push_back(it->path());
      }
    }
  };
  if (fs::is_directory(kavel, ec)) walk(kavel, true);
  for (const auto& file : stale) fs::remove(file, ec);
  for (auto it = folders.rbegin(); it != folders.rend(); ++it)
    if (fs::is_empty(*it, ec)) fs::remove(*it, ec);

  if (auto tip = rev_parse_verify_git(root.string(), std::string(kStoreRef))) (void)write_store_base_marker(root, *tip);
  return {};
}

core::Result<StoreDrift> ensure_store_reconciled(const fs::path& path, const ReadBlobs* read) {
  auto git_root = find_git_root(path);
  if (!git_root) return StoreDrift::NoRef;
  fs::path store_root = resolve_store_root(*git_root);
  std::string root = store_root.string();
  CORE_TRY(check_store_folder_contained(store_root));
  CORE_TRY_ASSIGN(turn, take_store_turn_if_present(store_root));
  // Without a fetched remote tip there is nothing to fast-forward from.
  if (read_ref_tip(store_root, kOriginTrackingRef))
    if (auto relation = store_ref_divergence(root);
        relation && relation->relation == StoreRefDivergence::Behind && relation->tracked)
      CORE_TRY(update_store_ref(root, *relation->tracked, relation->local.value_or("")));
  CORE_TRY_ASSIGN(state, drift_state(store_root, read));
  // Replacing the working store goes by the files as they are now, not as
  // the caller read them a moment ago.
  if (state.drift == StoreDrift::Behind && read != nullptr) {
    CORE_TRY_ASSIGN(again, drift_state(store_root, nullptr));
    state = std::move(again);
  }
  CORE_TRY(settle_store_drift(store_root, state));
  return state.drift;
}

core::Status settle_store_drift(const fs::path& store_root, const WorkingStoreState& state) {
  if (state.drift == StoreDrift::InSync && state.tip) (void)write_store_base_marker(store_root, *state.tip);
  if (state.drift == StoreDrift::Behind) return materialize_store_ref(store_root);
  return {};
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
