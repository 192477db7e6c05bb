#include "model/store/sharded_store.hpp"

#include "model/store/agent_guard_state.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "core/fs.hpp"
#include "core/worker_pool.hpp"
#include "git/store_snapshot.hpp"
#include "model/store/store_lock.hpp"
#include "model/store/parallel_indexes.hpp"
#include "model/store/store_read_blobs.hpp"
#include "git/store_stat_cache.hpp"
#include "changed_files.hpp"
#include "record_cache.hpp"
#include "record_rebase.hpp"
#include "verified_records.hpp"

namespace model::store {

using namespace records;

namespace fs = std::filesystem;

namespace {

// The extension is what follows the last dot, unless that dot starts the name.
bool has_rec_extension(std::string_view name) {
  const auto dot = name.rfind('.');
  return dot != std::string_view::npos && dot != 0 && name.substr(dot + 1) == "rec";
}

fs::path kind_dir_of(const fs::path& store_dir, RecordKind kind) {
  return store_dir / "records" / std::string(record_kind_dir(kind));
}

// What the file system says about one shard file. Every store write
// replaces a file by rename, so new content always comes with a new inode
// and times: an unchanged fingerprint means unchanged bytes.
struct Fingerprint {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  std::int64_t mtime_ns = 0;
  std::int64_t ctime_ns = 0;
  friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
};

Fingerprint fingerprint_of(const struct stat& st) {
  return Fingerprint{st.st_dev, st.st_ino, st.st_size,
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                     static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

Fingerprint fingerprint_of(const git::FileStamp& stamp) {
  return Fingerprint{static_cast<dev_t>(stamp.dev), static_cast<ino_t>(stamp.ino), static_cast<off_t>(stamp.size),
                     stamp.mtime_ns, stamp.ctime_ns};
}

// Decoded records of this process's earlier reads, per kind folder, so a
// long-lived process (and every save's quarantine check) decodes only the
// shards that changed since.
template <class R>
struct ShardCache {
  struct Entry {
    Fingerprint fingerprint;
    std::shared_ptr<const R> record;
    git::RawOid blob{};  // the git blob id of the file's bytes
  };
  using Folder = std::unordered_map<std::string, Entry>;
  // A folder remembered whole by a write's load, which looked at every shard
  // in it: the names in byte order beside each one's fingerprint and blob
  // id, without a node per shard.
  struct Whole {
    std::shared_ptr<const std::vector<std::string>> names;
    std::vector<Fingerprint> prints;
    std::vector<git::RawOid> blobs;
    std::vector<char> readable;
    // The place of `name` among the readable shards, if it is one.
    [[nodiscard]] std::optional<std::size_t> find(std::string_view name) const {
      const auto at = std::ranges::lower_bound(*names, name, {}, [](const std::string& n) { return std::string_view(n); });
      if (at == names->end() || *at != name) return std::nullopt;
      const auto i = static_cast<std::size_t>(at - names->begin());
      return readable[i] ? std::optional<std::size_t>(i) : std::nullopt;
    }
  };
  std::mutex mutex;
  // A folder is in one of the two at most; both are guarded by the mutex.
  std::unordered_map<std::string, Folder> folders;
  std::unordered_map<std::string, Whole> wholes;
  // The folder `key` as nodes, a whole one turned into nodes first.
  // Called with the mutex held.
  Folder& nodes(const std::string& key) {
    Folder& folder = folders[key];
    if (auto it = wholes.find(key); it != wholes.end()) {
      const Whole& whole = it->second;
      folder.reserve(whole.names->size());
      for (std::size_t i = 0; i < whole.names->size(); ++i)
        if (whole.readable[i]) folder.insert_or_assign((*whole.names)[i], Entry{whole.prints[i], nullptr, whole.blobs[i]});
      wholes.erase(it);
    }
    return folder;
  }
  // Never destroyed: it lives as long as the process, and tearing down
  // thousands of cached records at exit is work nobody waits for.
  static ShardCache& instance() {
    static ShardCache* cache = new ShardCache;
    return *cache;
  }
};

std::atomic<bool>& keeping_records() {
  static std::atomic<bool> keep = true;
  return keep;
}

template <class R>
struct Decoded {
  std::shared_ptr<const R> record;  // unset when decoded into the caller's room
  bool readable = false;
  std::string error;
  Fingerprint fingerprint;
  std::optional<git::RawOid> blob;  // set whenever the bytes were read (or known)
};

// The read step on one open file, so the fingerprint belongs to the bytes.
core::Result<std::pair<std::string, Fingerprint>> read_with_fingerprint(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return core::fail("Failed to read record " + path.string() + ": " + std::strerror(errno));
  struct stat st{};
  auto bytes = core::read_open_file(fd, st);
  ::close(fd);
  if (!bytes) return core::fail("Failed to read record " + path.string() + ": " + std::strerror(bytes.error()));
  return std::pair{std::move(*bytes), fingerprint_of(st)};
}

using detail::for_each_index;

// The decoder after the read step; bytes in `verified` skip the checksum.
template <class R>
core::Result<R> decode_read_shard(std::string_view bytes, const fs::path& path, const git::RawOid& blob,
                                  const detail::VerifiedRecords* verified) {
  if (verified == nullptr || !verified->contains(blob)) return decode_shard_bytes<R>(bytes, path);
  CORE_TRY_ASSIGN(text, record_text_from_bytes(bytes, path));
  CORE_TRY_ASSIGN(envelope, read_shard_text(text, path.string()));
  return read_verified_shard_record<R>(envelope, path.string());
}

git::FileStamp stamp_of(const Fingerprint& f) {
  return git::FileStamp{static_cast<std::uint64_t>(f.dev), static_cast<std::uint64_t>(f.ino),
                        static_cast<std::int64_t>(f.size), f.mtime_ns, f.ctime_ns};
}

// The records of one kind folder. Each shard is first looked up by its
// stamp in this process's cache, then in the cache kept between runs (when
// this process has none for the folder yet); the rest are read and decoded.
// With `room`, which gives space for as many records as there are names
// (asked for once, just before the first record is placed), each record is
// decoded into its place there instead of an object of its own: a load
// whose records nobody else keeps then makes each of them once.
template <class R>
std::vector<Decoded<R>> decode_kind(const fs::path& kind_dir, const std::vector<std::string>& names,
                                    const detail::VerifiedRecords* verified = nullptr,
                                    const std::function<R*()>& room = {}) {
  auto& cache = ShardCache<R>::instance();
  typename ShardCache<R>::Folder previous;
  {
    std::lock_guard lock(cache.mutex);
    previous = std::move(cache.nodes(kind_dir.string()));
    cache.folders.erase(kind_dir.string());
  }
  // Taken before any shard is looked at: what is remembered must have
  // settled by then.
  const std::int64_t scan_start = detail::RecordCache::scan_clock_ns();
  // Without records kept in this process, every load takes them from the
  // cache kept between runs.
  const bool keep_records = keeping_records().load();
  std::optional<detail::RecordCache> kept;
  if ((previous.empty() || !keep_records) && !names.empty()) {
    const fs::path store_dir = kind_dir.parent_path().parent_path();
    kept.emplace(detail::RecordCache::load(
        detail::RecordCache::folder_for(store_dir, record_kind_dir(RecordKindOf<R>::kind)),
        detail::VerifiedRecords::executable_key()));
    if (!kept->enabled()) kept.reset();
  }
  std::vector<Decoded<R>> out(names.size());
  R* const direct = room ? room() : nullptr;
  auto place = [&](std::size_t i, R&& record) {
    if (direct != nullptr) direct[i] = std::move(record);
    else out[i].record = std::make_shared<R>(std::move(record));
    out[i].readable = true;
  };
  auto record_at = [&](std::size_t i) -> const R& { return direct != nullptr ? direct[i] : *out[i].record; };
  std::vector<char> from_kept(names.size(), 0);
  // Checking 10,000 fingerprints is mostly system calls: spread them too.
  const int dir_fd =
      previous.empty() && !kept ? -1 : ::open(kind_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd >= 0) {
    for_each_index(names.size(), [&](std::size_t i) {
      struct stat st{};
      if (::fstatat(dir_fd, names[i].c_str(), &st, 0) != 0) return;
      const Fingerprint fingerprint = fingerprint_of(st);
      if (auto it = previous.find(names[i]); it != previous.end()) {
        if (!(it->second.fingerprint == fingerprint)) return;
        if (it->second.record) {
          if (direct != nullptr) direct[i] = *it->second.record;
          else out[i].record = it->second.record;
          out[i].readable = true;
          out[i].fingerprint = it->second.fingerprint;
          out[i].blob = it->second.blob;
          return;
        }
      }
      if (!kept) return;
      const auto* entry = kept->find(names[i]);
      if (entry == nullptr || !(entry->stamp == stamp_of(fingerprint))) return;
      // A kept record that no longer reads back is decoded from its file.
      auto tree = detail::read_value_tree(entry->tree);
      if (!tree) return;
      auto typed = toml::from_value<R>(*tree, toml::Path::ValueTree);
      if (!typed) return;
      place(i, std::move(*typed));
      out[i].fingerprint = fingerprint;
      out[i].blob = entry->blob;
      from_kept[i] = 1;
    });
    ::close(dir_fd);
  }
  std::vector<std::size_t> misses;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (!out[i].readable) misses.push_back(i);
  for_each_index(misses, [&](std::size_t i) {
    const fs::path path = kind_dir / names[i];
    auto read = read_with_fingerprint(path);
    if (!read) {
      out[i].error = std::move(read.error().message);
      return;
    }
    // The blob id lets the store's drift check skip reading the file again;
    // hashing a record is cheap next to decoding it.
    out[i].blob = git::blob_id_of(read->first);
    auto record = decode_read_shard<R>(read->first, path, *out[i].blob, verified);
    if (!record) {
      out[i].error = std::move(record.error().message);
      return;
    }
    place(i, std::move(*record));
    out[i].fingerprint = read->second;
  });
  if (kept) {
    // What was decoded now is kept for the next run once its file has
    // settled; a shard that changed, went or no longer reads leaves it.
    std::vector<std::string> trees(names.size());
    std::vector<std::size_t> keep;
    for (std::size_t i : misses)
      if (out[i].readable && detail::RecordCache::settled(stamp_of(out[i].fingerprint), scan_start)) keep.push_back(i);
    for_each_index(keep, [&](std::size_t i) {
      detail::append_value_tree(trees[i], toml::to_value_tree(toml::to_value(record_at(i))));
    });
    for (std::size_t i : misses) {
      if (trees[i].empty()) {
        kept->drop(names[i]);
        continue;
      }
      kept->put(names[i], detail::RecordCache::Entry{stamp_of(out[i].fingerprint), *out[i].blob, std::move(trees[i])});
    }
    kept->keep_only(names);
    kept->save();
  }
  // Update the folder in place: usually only a few shards were replaced.
  std::size_t readable = 0;
  for (std::size_t i = 0; i < names.size(); ++i) readable += out[i].readable ? 1 : 0;
  auto fresh = misses;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (from_kept[i]) fresh.push_back(i);
  auto entry_of = [&](std::size_t i) {
    return typename ShardCache<R>::Entry{out[i].fingerprint, keep_records ? out[i].record : nullptr, *out[i].blob};
  };
  for (std::size_t i : fresh) {
    if (out[i].readable)
      previous.insert_or_assign(names[i], entry_of(i));
    else
      previous.erase(names[i]);
  }
  if (previous.size() != readable) {
    // Shards were removed since: keep only what is listed now.
    typename ShardCache<R>::Folder folder;
    folder.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
      if (out[i].readable) folder.emplace(names[i], entry_of(i));
    previous = std::move(folder);
  }
  {
    std::lock_guard lock(cache.mutex);
    cache.wholes.erase(kind_dir.string());
    cache.folders[kind_dir.string()] = std::move(previous);
  }
  return out;
}

// The `.rec` names of one kind folder in byte order.
struct KindListing {
  fs::path dir;
  std::vector<std::string> names;
};

// The last listing this process took of each kind folder, with the stamp
// the folder had just before it was listed. Adding, removing or renaming an
// entry gives the folder new modification and change times; once those
// times have settled (the kept record cache's rule, which allows for file
// systems that keep whole or even seconds), a later change gives the folder
// another stamp, and while the folder keeps it the folder holds exactly
// these names. An unsettled stamp proves nothing and is not kept.
struct ListedFolder {
  git::FileStamp stamp;
  std::vector<std::string> names;
  bool temporary_files = false;  // names of unfinished atomic writes were seen
};

// What the last listing of a kind folder saw of unfinished atomic writes,
// with the stamp the folder had just before, settled or not. Only the sweep
// of files that writers which died left behind looks at it: a listing whose
// stamp had not settled may have missed a file added within the same
// stamp, and such a file is left for a later sweep, never taken for a
// record.
struct SweepHint {
  git::FileStamp stamp;
  bool temporary_files = false;
};

struct ListedFolders {
  std::mutex mutex;
  std::unordered_map<std::string, ListedFolder> folders;
  std::unordered_map<std::string, SweepHint> sweep_hints;
  static ListedFolders& instance() {
    static ListedFolders* listed = new ListedFolders;
    return *listed;
  }
};

core::Result<KindListing> list_kind(const fs::path& store_dir, RecordKind kind) {
  KindListing listing{kind_dir_of(store_dir, kind), {}};
  auto& listed = ListedFolders::instance();
  const std::string key = detail::folder_key(listing.dir);
  const std::int64_t clock = detail::RecordCache::scan_clock_ns();
  DIR* dir = ::opendir(listing.dir.c_str());
  if (dir == nullptr) {
    const int error = errno;
    {
      std::lock_guard hold(listed.mutex);
      listed.folders.erase(key);
      listed.sweep_hints.erase(key);
    }
    if (error == ENOENT) return listing;
    return core::fail("Failed to read " + listing.dir.string() + ": " + std::strerror(error));
  }
  struct stat st{};
  std::optional<git::FileStamp> seen, stamp;
  if (::fstat(::dirfd(dir), &st) == 0) {
    seen = git::file_stamp_of(st);
    if (detail::RecordCache::settled(*seen, clock)) stamp = seen;
  }
  if (stamp) {
    std::lock_guard hold(listed.mutex);
    if (auto it = listed.folders.find(key); it != listed.folders.end() && it->second.stamp == *stamp) {
      ::closedir(dir);
      listing.names = it->second.names;
      return listing;
    }
  }
  // The names are gathered in one buffer and put in order there (thousands
  // of them: sorting small places beats moving strings), then made once.
  // Each place carries the name's first eight bytes as a number that orders
  // as they do (zeros past a shorter name's end, which no name holds), so
  // that most comparisons never look at the text.
  struct Place {
    std::uint64_t head = 0;
    std::uint32_t at = 0, size = 0;  // offset and length in `text`
  };
  bool temporary_files = false;
  std::string text;
  std::vector<Place> places;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (has_rec_extension(name)) {
      Place place{0, static_cast<std::uint32_t>(text.size()), static_cast<std::uint32_t>(name.size())};
      for (std::size_t k = 0; k < 8; ++k)
        place.head = (place.head << 8) | (k < name.size() ? static_cast<unsigned char>(name[k]) : 0U);
      places.push_back(place);
      text.append(name);
    } else if (git::is_temporary_write_name(name)) {
      temporary_files = true;
    }
  }
  ::closedir(dir);
  const auto name_at = [&](const Place& place) { return std::string_view(text).substr(place.at, place.size); };
  std::ranges::sort(places, [&](const Place& a, const Place& b) {
    return a.head != b.head ? a.head < b.head : name_at(a) < name_at(b);
  });
  listing.names.reserve(places.size());
  for (const auto& place : places) listing.names.emplace_back(name_at(place));
  std::lock_guard hold(listed.mutex);
  if (stamp)
    listed.folders.insert_or_assign(key, ListedFolder{*stamp, listing.names, temporary_files});
  else
    listed.folders.erase(key);
  if (seen)
    listed.sweep_hints.insert_or_assign(key, SweepHint{*seen, temporary_files});
  else
    listed.sweep_hints.erase(key);
  return listing;
}

// For the sweep of files left by writers that died: whether `dir` is a
// kind folder this process listed, with the same stamp since, in which no
// unfinished atomic write was seen (a write's check of the store lists the
// folders just before its sweep), or a prelisted folder that holds none.
bool listed_without_temporary_files(const fs::path& dir) {
  if (auto prelisted = git::prelisted_records(dir, git::PrelistedParts::Temporary)) return !prelisted->temporary_files;
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) return false;
  const git::FileStamp now = git::file_stamp_of(st);
  auto& listed = ListedFolders::instance();
  std::lock_guard hold(listed.mutex);
  const std::string key = detail::folder_key(dir);
  if (const auto it = listed.folders.find(key); it != listed.folders.end() && it->second.stamp == now)
    return !it->second.temporary_files;
  const auto hint = listed.sweep_hints.find(key);
  return hint != listed.sweep_hints.end() && hint->second.stamp == now && !hint->second.temporary_files;
}

// What a load learns for the verified-records file: the ids of every record
// read without fault.
struct VerifiedLoad {
  detail::VerifiedRecords known;
  std::vector<git::RawOid> readable;
};

template <class R>
void read_kind(const fs::path& store_dir, const KindListing& listing, std::vector<R>& out,
               std::vector<UnreadableRecord>& unreadable, git::ReadBlobs* read_blobs, VerifiedLoad* verified) {
  const std::string kind(record_kind_dir(RecordKindOf<R>::kind));
  // Room for the records is made on a helper thread while they are decoded:
  // for thousands of them, setting it up is mostly first touches of fresh
  // memory. Unreadable shards leave some of it unused, trimmed below.
  const std::size_t first = out.size();
  auto make_room = [&] { out.resize(first + listing.names.size()); };
  std::optional<core::Beside> helper;
  if (listing.names.size() >= 256) helper.emplace(make_room);
  auto room_made = [&] {
    if (!helper) return make_room();
    helper->wait();
  };
  // Records this process does not keep are decoded straight into their
  // places: each is made once, and no copy of it is left behind.
  const bool in_place = !keeping_records().load();
  std::function<R*()> room;
  if (in_place)
    room = [&]() -> R* {
      room_made();
      return out.data() + first;
    };
  auto decoded = decode_kind<R>(listing.dir, listing.names, verified ? &verified->known : nullptr, room);
  if (!in_place) room_made();
  if (verified != nullptr)
    for (const auto& d : decoded)
      if (d.readable && d.blob) verified->readable.push_back(*d.blob);
  if (read_blobs != nullptr && !listing.names.empty()) {
    auto& folder = read_blobs->folders["records/" + kind];
    folder.reserve(folder.size() + listing.names.size());
    for (std::size_t i = 0; i < listing.names.size(); ++i)
      if (decoded[i].blob) folder.insert_or_assign(listing.names[i], *decoded[i].blob);
  }
  std::vector<std::size_t> readable;
  readable.reserve(listing.names.size());
  for (std::size_t i = 0; i < listing.names.size(); ++i) {
    if (decoded[i].readable)
      readable.push_back(i);
    else
      unreadable.push_back(
          UnreadableRecord{kind, store_relative_path(store_dir, listing.dir / listing.names[i]), decoded[i].error});
  }
  if (in_place) {
    // The places of unreadable shards close up.
    for (std::size_t k = 0; k < readable.size(); ++k)
      if (readable[k] != k) out[first + k] = std::move(out[first + readable[k]]);
    out.resize(first + readable.size());
    return;
  }
  // The caller gets its own copies of the cached records; for thousands of
  // records the copying is spread over threads like the decoding.
  out.resize(first + readable.size());
  for_each_index(readable.size(), [&](std::size_t k) {
    auto& record = decoded[readable[k]].record;
    // A record nobody else holds (this process keeps none) is moved; every
    // decoded record was made as a changeable object.
    if (record.use_count() == 1) out[first + k] = std::move(const_cast<R&>(*record));
    else out[first + k] = *record;
  });
}

template <class R>
core::Status scan_kind(const fs::path& store_dir, const KindListing& listing,
                       std::vector<UnreadableRecord>& unreadable) {
  const std::string kind(record_kind_dir(RecordKindOf<R>::kind));
  auto decoded = decode_kind<R>(listing.dir, listing.names);
  std::unordered_set<std::string_view> ids;
  for (std::size_t i = 0; i < listing.names.size(); ++i) {
    if (!decoded[i].record) {
      unreadable.push_back(
          UnreadableRecord{kind, store_relative_path(store_dir, listing.dir / listing.names[i]), decoded[i].error});
      continue;
    }
    if constexpr (std::is_same_v<R, IssueRecord>) {
      if (!ids.insert(decoded[i].record->issue_id).second)
        return core::fail("Store invariant violated for " + store_dir.string() + ": duplicate issue_id '" +
                          decoded[i].record->issue_id + "'");
    }
  }
  return {};
}

// The quarantine check of one kind folder before a write against a base,
// looking only at the shards it has to: those the write creates, overwrites
// or removes, and those this process has not decoded readable at their
// current names (added since its load, or unreadable then). A shard this
// process read without fault and that the write leaves alone keeps its
// bytes whatever happens to it meanwhile, and the next load judges it.
// False when this process holds nothing of the folder, or when a checked
// issue shard is not named by its id (only the whole folder shows whether
// that id is taken twice): the caller then scans every shard.
template <class R>
bool check_kind_for_write(const fs::path& store_dir, const KindListing& listing, const std::vector<R>& base,
                          const std::vector<R>& current, std::vector<UnreadableRecord>& unreadable) {
  constexpr RecordKind kind = RecordKindOf<R>::kind;
  std::unordered_map<std::string_view, const R*> base_by_key;
  base_by_key.reserve(base.size());
  for (const auto& b : base) base_by_key.emplace(RecordKindOf<R>::key(b), &b);
  std::unordered_set<std::string> touched;
  std::unordered_set<std::string_view> current_keys;
  current_keys.reserve(current.size());
  auto shard_name = [&](const std::string& key) { return shard_record_path(store_dir, kind, key).filename().string(); };
  for (const auto& r : current) {
    const auto& key = RecordKindOf<R>::key(r);
    current_keys.insert(key);
    if (auto it = base_by_key.find(key); it == base_by_key.end() || !(*it->second == r)) touched.insert(shard_name(key));
  }
  for (const auto& b : base)
    if (!current_keys.contains(RecordKindOf<R>::key(b))) touched.insert(shard_name(RecordKindOf<R>::key(b)));

  auto& cache = ShardCache<R>::instance();
  std::lock_guard lock(cache.mutex);
  const auto folder_it = cache.folders.find(listing.dir.string());
  const auto whole_it = cache.wholes.find(listing.dir.string());
  if (folder_it == cache.folders.end() && whole_it == cache.wholes.end()) return false;
  const auto* folder = folder_it != cache.folders.end() ? &folder_it->second : nullptr;
  const auto* whole = whole_it != cache.wholes.end() ? &whole_it->second : nullptr;
  // The fingerprint the shard `name` was read readable with, if it was.
  const auto known_print = [&](const std::string& name) -> const Fingerprint* {
    if (folder != nullptr) {
      const auto known = folder->find(name);
      return known == folder->end() ? nullptr : &known->second.fingerprint;
    }
    const auto at = whole->find(name);
    return at ? &whole->prints[*at] : nullptr;
  };
  const std::size_t count = listing.names.size();
  std::vector<char> needed(count, 0);
  if (folder != nullptr) {
    // Thousands of names are looked up in slices on a few threads; the
    // cache's hold taken above keeps the folder as it is meanwhile.
    core::parallel_for_ranges(
        count, 1024,
        [&](std::size_t begin, std::size_t end) {
          for (std::size_t i = begin; i < end; ++i)
            needed[i] = touched.contains(listing.names[i]) || !folder->contains(listing.names[i]);
        },
        4);
  } else {
    // Both lists of names are in byte order: one pass over the two finds
    // the shards not read readable, and the few touched ones are looked up.
    const std::vector<std::string>& read = *whole->names;
    bool in_order = true;
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string& name = listing.names[i];
      if (i > 0 && name < listing.names[i - 1]) {
        // Never so; a pass out of order must still skip no name.
        in_order = false;
        at = 0;
      }
      while (at < read.size() && read[at] < name) ++at;
      needed[i] = at == read.size() || read[at] != name || !whole->readable[at];
    }
    if (in_order) {
      for (const auto& name : touched)
        if (const auto it = std::ranges::lower_bound(listing.names, name); it != listing.names.end() && *it == name)
          needed[static_cast<std::size_t>(it - listing.names.begin())] = 1;
    } else {
      for (std::size_t i = 0; i < count; ++i) needed[i] = needed[i] || touched.contains(listing.names[i]);
    }
  }
  std::vector<std::size_t> check;
  for (std::size_t i = 0; i < count; ++i)
    if (needed[i]) check.push_back(i);
  std::vector<std::string> errors(listing.names.size());
  std::atomic<bool> misnamed = false;
  for_each_index(check, [&](std::size_t i) {
    const std::string& name = listing.names[i];
    const fs::path path = listing.dir / name;
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0)
      if (const Fingerprint* known = known_print(name); known != nullptr && *known == fingerprint_of(st)) return;
    auto read = read_with_fingerprint(path);
    if (!read) {
      errors[i] = std::move(read.error().message);
      return;
    }
    auto record = decode_shard_bytes<R>(read->first, path);
    if (!record) {
      errors[i] = std::move(record.error().message);
      return;
    }
    if constexpr (std::is_same_v<R, IssueRecord>)
      if (shard_name(record->issue_id) != name) misnamed = true;
  });
  if (misnamed) return false;
  const std::string kind_name(record_kind_dir(kind));
  for (std::size_t i : check)
    if (!errors[i].empty())
      unreadable.push_back(UnreadableRecord{kind_name, store_relative_path(store_dir, listing.dir / listing.names[i]),
                                            std::move(errors[i])});
  return true;
}

std::string stale_message(std::uint64_t loaded, std::uint64_t on_disk) {
  return std::string(kStaleStoreWrite) + ": store changed on disk since it was loaded (loaded generation " +
         std::to_string(loaded) + ", on-disk generation " + std::to_string(on_disk) +
         "); reload the store and reapply the change";
}

// Removes one shard of a record deleted since the base. A shard already gone
// is what was wanted; any other failure is reported.
core::Status remove_shard(const fs::path& path) {
  return with_single_file_hold(path, [&]() -> core::Status {
    detail::note_changed_file(path);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return core::fail("Failed to remove " + path.string() + ": " + std::strerror(errno));
    return {};
  });
}

template <class R>
core::Status write_kind(const fs::path& store_dir, const std::vector<R>& records, const std::vector<R>* base,
                        std::uint32_t format) {
  constexpr RecordKind kind = RecordKindOf<R>::kind;
  // Records usually keep their places between load and save: compare each
  // with the base record at the same position, and index the base by key
  // only for those that moved.
  std::unordered_map<std::string_view, const R*> base_index;
  bool indexed = false;
  bool aligned = base != nullptr && base->size() == records.size();
  auto base_record = [&](std::size_t i, const std::string& key) -> const R* {
    if (i < base->size() && RecordKindOf<R>::key((*base)[i]) == key) return &(*base)[i];
    aligned = false;
    if (!indexed) {
      base_index.reserve(base->size());
      for (const auto& r : *base) base_index.emplace(RecordKindOf<R>::key(r), &r);
      indexed = true;
    }
    auto it = base_index.find(key);
    return it == base_index.end() ? nullptr : it->second;
  };
  for (std::size_t i = 0; i < records.size(); ++i) {
    const R& r = records[i];
    const auto& key = RecordKindOf<R>::key(r);
    const fs::path path = shard_record_path(store_dir, kind, key);
    if (base) {
      const R* before = base_record(i, key);
      if (before != nullptr && *before == r) continue;
      // Saved by someone else since this writer loaded it: the writer's
      // change goes onto that record rather than over it.
      if (before != nullptr && path_metadata_readable(path))
        if (auto disk = decode_shard_envelope<R>(path); disk && !(*disk == *before)) {
          const R rebased = detail::rebase_record(*before, r, *disk);
          if (rebased == *disk) continue;
          CORE_TRY(write_record_shard(path, rebased, format));
          continue;
        }
    }
    CORE_TRY(write_record_shard(path, r, format));
  }
  // Same length with every key in its base place: nothing was removed.
  if (base && !aligned) {
    std::unordered_set<std::string_view> current;
    current.reserve(records.size());
    for (const auto& r : records) current.insert(RecordKindOf<R>::key(r));
    for (const auto& b : *base) {
      const auto& key = RecordKindOf<R>::key(b);
      if (current.contains(key)) continue;
      CORE_TRY(remove_shard(shard_record_path(store_dir, kind, key)));
    }
  }
  if (base) return {};
  // Without a base the store is the whole truth: sweep shards of records it
  // does not hold. Temporary and lock files have other extensions and stay.
  std::unordered_set<std::string> expected;
  for (auto& name : shard_file_names(records)) expected.insert(std::move(name));
  std::error_code ec;
  fs::directory_iterator it(kind_dir_of(store_dir, kind), ec);
  if (ec) return {};
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!has_rec_extension(name) || !utf8_error(name).empty() || expected.contains(name)) continue;
    detail::note_changed_file(it->path());
    if (::unlink(it->path().c_str()) != 0 && errno != ENOENT)
      return core::fail("Failed to remove " + it->path().string() + ": " + std::strerror(errno));
  }
  return {};
}

bool any_record_shards(const fs::path& store_dir) {
  for (RecordKind kind : kAllRecordKinds) {
    auto paths = list_shard_files(kind_dir_of(store_dir, kind));
    if (!paths || !paths->empty()) return true;
  }
  return false;
}

template <class T>
std::optional<T> merge_value(const T& b, const T& c, const T& d) {
  if (c == b) return d;
  if (d == b) return c;
  if (c == d) return d;
  return std::nullopt;
}

// Plan entries merge by entry: what one side added or removed is applied to
// the other side's list, provided at most one side reordered the entries
// both kept. Positions are renumbered in the merged order.
std::optional<std::vector<PlanEntryStore>> merge_plan_entries(std::vector<PlanEntryStore> b,
                                                              std::vector<PlanEntryStore> c,
                                                              std::vector<PlanEntryStore> d) {
  if (auto trivial = merge_value(b, c, d)) return trivial;
  for (auto* list : {&b, &c, &d}) std::ranges::stable_sort(*list, {}, &PlanEntryStore::sort_order);
  auto key = [](const PlanEntryStore& e) { return e.project_key + '\n' + e.issue_id; };
  auto keys = [&](const std::vector<PlanEntryStore>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(key(e));
    return out;
  };
  auto has = [](const std::vector<std::string>& list, const std::string& k) {
    return std::find(list.begin(), list.end(), k) != list.end();
  };
  const auto kb = keys(b), kc = keys(c), kd = keys(d);
  // The order of the entries `side` kept, against the base's order of them.
  auto reordered = [&](const std::vector<std::string>& side) {
    std::vector<std::string> in_base, in_side;
    for (const auto& k : kb)
      if (has(side, k)) in_base.push_back(k);
    for (const auto& k : side)
      if (has(kb, k)) in_side.push_back(k);
    return in_base != in_side;
  };
  // Applies what `changer` added and removed against the base to `onto`.
  auto apply = [&](const std::vector<PlanEntryStore>& onto, const std::vector<PlanEntryStore>& changer,
                   const std::vector<std::string>& kchanger) {
    std::vector<PlanEntryStore> out;
    std::vector<std::string> kout;
    for (const auto& e : onto)
      if (!(has(kb, key(e)) && !has(kchanger, key(e)))) {
        out.push_back(e);
        kout.push_back(key(e));
      }
    for (const auto& e : changer)
      if (!has(kb, key(e)) && !has(kout, key(e))) {
        out.push_back(e);
        kout.push_back(key(e));
      }
    return out;
  };
  std::vector<PlanEntryStore> merged;
  if (!reordered(kc)) merged = apply(d, c, kc);
  else if (!reordered(kd)) merged = apply(c, d, kd);
  else return std::nullopt;
  for (std::size_t i = 0; i < merged.size(); ++i) merged[i].sort_order = static_cast<std::uint32_t>(i);
  return merged;
}

// A named plan changed on both sides: its fields merge one by one, its
// entries by entry.
std::optional<NamedPlanRecord> merge_named_plan(const NamedPlanRecord& b, const NamedPlanRecord& c,
                                                const NamedPlanRecord& d) {
  NamedPlanRecord out = d;
  auto name = merge_value(b.name, c.name, d.name);
  auto archived = merge_value(b.archived, c.archived, d.archived);
  auto milestone = merge_value(b.milestone_id, c.milestone_id, d.milestone_id);
  auto entries = merge_plan_entries(b.entries, c.entries, d.entries);
  if (!name || !archived || !milestone || !entries) return std::nullopt;
  out.name = *name;
  out.archived = *archived;
  out.milestone_id = *milestone;
  out.entries = std::move(*entries);
  return out;
}

const NamedPlanRecord* find_plan(const std::vector<NamedPlanRecord>& plans, const std::string& id) {
  for (const auto& p : plans)
    if (p.plan_id == id) return &p;
  return nullptr;
}

std::optional<std::vector<NamedPlanRecord>> merge_named_plans(const std::vector<NamedPlanRecord>& b,
                                                              const std::vector<NamedPlanRecord>& c,
                                                              const std::vector<NamedPlanRecord>& d) {
  std::vector<std::string> ids;
  auto collect = [&](const std::vector<NamedPlanRecord>& plans) {
    for (const auto& p : plans)
      if (std::find(ids.begin(), ids.end(), p.plan_id) == ids.end()) ids.push_back(p.plan_id);
  };
  collect(d);
  collect(c);
  collect(b);
  std::vector<NamedPlanRecord> out;
  for (const auto& id : ids) {
    const NamedPlanRecord* pb = find_plan(b, id);
    const NamedPlanRecord* pc = find_plan(c, id);
    const NamedPlanRecord* pd = find_plan(d, id);
    if (pb) {
      if (pc && *pc == *pb) {
        if (pd) out.push_back(*pd);
      } else if (pc) {
        if (!pd) return std::nullopt;
        if (*pd == *pb) out.push_back(*pc);
        else if (*pd == *pc) out.push_back(*pd);
        else if (auto merged = merge_named_plan(*pb, *pc, *pd)) out.push_back(std::move(*merged));
        else return std::nullopt;
      } else if (pd && !(*pd == *pb)) {
        return std::nullopt;
      }
    } else if (pc) {
      if (!pd) out.push_back(*pc);
      else if (*pd == *pc) out.push_back(*pd);
      else return std::nullopt;
    } else if (pd) {
      out.push_back(*pd);
    }
  }
  return out;
}

StoreMeta without_plan_fields(StoreMeta meta) {
  meta.plan.entries.clear();
  meta.named_plans.plans.clear();
  meta.named_plans.active_plan_id.reset();
  meta.metadata.generation = 0;
  return meta;
}

}  // namespace

core::Result<std::vector<std::string>> list_shard_names(const fs::path& store_dir, RecordKind kind) {
  CORE_TRY_ASSIGN(listing, list_kind(store_dir, kind));
  return std::move(listing.names);
}

core::Result<std::vector<fs::path>> list_shard_files(const fs::path& kind_dir) {
  std::vector<fs::path> paths;
  std::error_code ec;
  fs::directory_iterator it(kind_dir, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return paths;
    return core::fail("Failed to read " + kind_dir.string() + ": " + ec.message());
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (has_rec_extension(it->path().filename().string())) paths.push_back(it->path());
  }
  return paths;
}

core::Status check_reader_schema_of(const StoreSchema& schema, const fs::path& store_dir) {
  return check_store_meta_versions(schema, store_dir.string());
}

namespace {

// store.meta, and its blob id when asked for.
core::Result<StoreMeta> read_meta(const fs::path& path, git::ReadBlobs* read_blobs) {
  if (read_blobs == nullptr) return read_store_meta_envelope(path);
  auto bytes = core::read_file(path);
  if (!bytes) return read_store_meta_envelope(path);  // with its own message
  CORE_TRY_ASSIGN(meta, decode_store_meta_bytes(*bytes, path));
  read_blobs->folders[""].insert_or_assign(path.filename().string(), git::blob_id_of(*bytes));
  return meta;
}

// The records of every kind but the issues, in the order a whole read takes them.
core::Status read_other_kinds(const fs::path& store_dir, ShardRecords& shards, std::vector<UnreadableRecord>& unreadable,
                              git::ReadBlobs* read_blobs, VerifiedLoad* verified_ptr) {
  {
    CORE_TRY_ASSIGN(paths, list_kind(store_dir, RecordKind::Decisions));
    read_kind(store_dir, paths, shards.decisions.entries, unreadable, read_blobs, verified_ptr);
  }
  {
    CORE_TRY_ASSIGN(paths, list_kind(store_dir, RecordKind::Milestones));
    read_kind(store_dir, paths, shards.milestones.entries, unreadable, read_blobs, verified_ptr);
  }
  {
    CORE_TRY_ASSIGN(paths, list_kind(store_dir, RecordKind::Epics));
    read_kind(store_dir, paths, shards.epics.entries, unreadable, read_blobs, verified_ptr);
  }
  {
    CORE_TRY_ASSIGN(paths, list_kind(store_dir, RecordKind::People));
    read_kind(store_dir, paths, shards.people.entries, unreadable, read_blobs, verified_ptr);
  }
  return {};
}

}  // namespace

core::Result<ProjectStore> read_sharded_store(const fs::path& store_dir) { return read_sharded_store(store_dir, nullptr); }

core::Result<ProjectStore> read_sharded_store(const fs::path& store_dir, git::ReadBlobs* read_blobs) {
  if (read_blobs != nullptr) read_blobs->store_dir = store_dir;
  CORE_TRY_ASSIGN(meta, read_meta(store_dir / "store.meta", read_blobs));
  // The workspace's own load (the one that records blob ids) keeps the
  // verified-records file of its store up to date.
  std::optional<VerifiedLoad> verified;
  std::string executable;
  if (read_blobs != nullptr) {
    executable = detail::VerifiedRecords::executable_key();
    if (!executable.empty())
      verified.emplace(VerifiedLoad{detail::VerifiedRecords::load(detail::VerifiedRecords::path_for(store_dir), executable), {}});
  }
  VerifiedLoad* verified_ptr = verified ? &*verified : nullptr;
  CORE_TRY(check_reader_schema_of(meta.schema, store_dir));
  ShardRecords shards;
  std::vector<UnreadableRecord> unreadable;
  {
    CORE_TRY_ASSIGN(paths, list_kind(store_dir, RecordKind::Issues));
    read_kind(store_dir, paths, shards.issues.entries, unreadable, read_blobs, verified_ptr);
  }
  CORE_TRY(read_other_kinds(store_dir, shards, unreadable, read_blobs, verified_ptr));
  shards.unreadable_records = std::move(unreadable);
  if (verified && !verified->known.same_as(verified->readable))
    (void)detail::VerifiedRecords::save(detail::VerifiedRecords::path_for(store_dir), std::move(verified->readable),
                                        executable);
  return project_store_from_store_meta(std::move(meta), std::move(shards));
}

void keep_decoded_records(bool keep) {
  keeping_records() = keep;
  if (!keep) forget_decoded_shards();
}

namespace {

// Marks in `wanted` the readable shards a write's `select` names, and
// every readable shard not named by its id. False when a kept entry does
// not tell what is asked of it (the whole read then decides). Each shard
// is looked at on its own, on a few threads (thousands of them); the one
// with the largest order is then found in shard order, the first of equals.
template <class Readable, class DecodedOf>
bool select_for_write(const IssueSelection& select, const std::vector<std::string>& names,
                      const std::vector<std::string_view>& ids, const std::vector<char>& named_by_id,
                      const std::vector<const detail::KeptEntries::View*>& hits, const Readable& readable,
                      const DecodedOf& decoded_of, std::vector<char>& wanted) {
  const std::unordered_set<std::string_view> by_id(select.ids.begin(), select.ids.end());
  std::vector<std::string_view> status_names;
  for (const auto status : select.statuses)
    for (const auto& [value, name] : toml::EnumNames<IssueStatus>::values)
      if (value == status) status_names.push_back(name);
  std::vector<std::uint32_t> orders(select.largest_sort_order ? names.size() : 0, 0);
  std::vector<char> untold(names.size(), 0);
  for_each_index(names.size(), [&](std::size_t i) {
    if (!readable(i)) return;
    if (!named_by_id[i] || by_id.contains(ids[i])) wanted[i] = 1;
    const IssueRecord* record = hits[i] == nullptr ? decoded_of(i)->record.get() : nullptr;
    if (!status_names.empty()) {
      std::optional<std::string_view> status;
      if (record != nullptr) {
        for (const auto& [value, name] : toml::EnumNames<IssueStatus>::values)
          if (value == record->status) status = name;
      } else {
        status = detail::value_tree_text(hits[i]->skim, "status");
      }
      if (!status) {
        untold[i] = 1;
        return;
      }
      if (std::ranges::find(status_names, *status) != status_names.end()) wanted[i] = 1;
    }
    if (select.largest_sort_order) {
      if (record != nullptr) {
        orders[i] = record->sort_order;
      } else {
        const auto kept = detail::value_tree_integer(hits[i]->skim, "sort_order");
        if (!kept || *kept < 0 || *kept > std::numeric_limits<std::uint32_t>::max()) {
          untold[i] = 1;
          return;
        }
        orders[i] = static_cast<std::uint32_t>(*kept);
      }
    }
  });
  if (std::ranges::any_of(untold, [](char c) { return c != 0; })) return false;
  if (select.largest_sort_order) {
    std::optional<std::size_t> largest;
    for (std::size_t i = 0; i < names.size(); ++i)
      if (readable(i) && (!largest || orders[i] > orders[*largest])) largest = i;
    if (largest) wanted[*largest] = 1;
  }
  return true;
}

// Every readable issue shard as this process's cache remembers a shard it
// read (by fingerprint and blob id, the record left to the caller), so that
// the quarantine check before a write looks again only at the shards the
// write changes and those changed since. A shard read from the kept cache
// is one whose exact bytes were decoded and verified before.
template <class Readable, class PrintOf>
void remember_read_issues(const fs::path& kind_dir, const std::shared_ptr<const std::vector<std::string>>& shared_names,
                          const Readable& readable, const PrintOf& print_of) {
  using Cache = ShardCache<IssueRecord>;
  const std::vector<std::string>& names = *shared_names;
  auto& cache = Cache::instance();
  std::lock_guard lock(cache.mutex);
  const std::string key = kind_dir.string();
  if (const auto it = cache.folders.find(key); it == cache.folders.end() || it->second.empty()) {
    // Nothing decoded kept for the folder: it is remembered whole, as this
    // load saw it, in place of any whole one remembered before.
    if (it != cache.folders.end()) cache.folders.erase(it);
    Cache::Whole whole;
    whole.names = shared_names;
    whole.prints.resize(names.size());
    whole.blobs.resize(names.size());
    whole.readable.assign(names.size(), 0);
    for_each_index(names.size(), [&](std::size_t i) {
      if (!readable(i)) return;
      std::tie(whole.prints[i], whole.blobs[i]) = print_of(i);
      whole.readable[i] = 1;
    });
    cache.wholes.insert_or_assign(key, std::move(whole));
    return;
  }
  auto& folder = cache.nodes(key);
  folder.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!readable(i)) {
      folder.erase(names[i]);
      continue;
    }
    const auto [fingerprint, blob] = print_of(i);
    auto it = folder.find(names[i]);
    if (it != folder.end() && it->second.fingerprint == fingerprint) continue;
    folder.insert_or_assign(names[i], typename ShardCache<IssueRecord>::Entry{fingerprint, nullptr, blob});
  }
}

// The issue shards a look needs (with `issue_id`, a look at that issue),
// decoded straight from the kept cache's bytes where the stamp matches; the
// others only stat-checked against it and skimmed for their ids.
// With `select`, a write's issues instead, and every readable shard is
// remembered in this process's cache as read. `stamps` holds each listed
// shard's stamp, none where it could not be looked at.
core::Result<std::optional<std::vector<IssueRecord>>> read_issues_around(const fs::path& store_dir,
                                                                         const fs::path& kind_dir,
                                                                         const std::shared_ptr<const std::vector<std::string>>& listed,
                                                                         std::optional<std::string_view> issue_id,
                                                                         std::vector<UnreadableRecord>& unreadable,
                                                                         git::ReadBlobs* read_blobs,
                                                                         const detail::KeptEntries& kept,
                                                                         const std::vector<std::optional<git::FileStamp>>& stamps,
                                                                         const IssueSelection* select) {
  using Found = std::optional<std::vector<IssueRecord>>;
  const std::vector<std::string>& names = *listed;
  const std::int64_t scan_start = detail::RecordCache::scan_clock_ns();
  const fs::path cache_folder = detail::RecordCache::folder_for(store_dir, record_kind_dir(RecordKind::Issues));
  // Room for every issue of a whole look is made on a helper thread while
  // the shards are checked: for thousands of records, setting it up is
  // mostly first touches of fresh memory. The helper is waited for on every
  // way out.
  std::vector<IssueRecord> room;
  std::optional<core::Beside> helper;
  if (!issue_id && select == nullptr && names.size() >= 256) helper.emplace([&room, count = names.size()] { room.resize(count); });
  if (!kept.enabled()) return Found{};
  // Per shard: its kept entry when the stamp still matches, else its
  // fingerprint-checked read.
  std::vector<const detail::KeptEntries::View*> hits(names.size(), nullptr);
  std::vector<std::string_view> ids(names.size());
  std::vector<char> has_entry(names.size(), 0);
  std::vector<Fingerprint> prints(names.size());
  // Whether a shard holds the id its file is named after.
  std::vector<char> named_by_id(names.size(), 0);
  const auto is_named_by = [](std::string_view name, std::string_view id) {
    return name.size() == id.size() + 4 && name.starts_with(id) && name.ends_with(".rec");
  };
  for_each_index(names.size(), [&](std::size_t i) {
    const auto* entry = kept.find(names[i]);
    has_entry[i] = entry != nullptr ? 1 : 0;
    if (!stamps[i]) return;
    const Fingerprint print = fingerprint_of(*stamps[i]);
    if (entry == nullptr || !(entry->stamp == stamp_of(print))) return;
    const auto id = detail::value_tree_text(entry->skim, "issue_id");
    if (!id) return;
    prints[i] = print;
    hits[i] = entry;
    ids[i] = *id;
    named_by_id[i] = is_named_by(names[i], *id) ? 1 : 0;
  });
  // The shards the kept entries do not answer for, each read and decoded.
  constexpr std::size_t kHit = static_cast<std::size_t>(-1);
  std::vector<std::size_t> misses, miss_at(names.size(), kHit);
  for (std::size_t i = 0; i < names.size(); ++i)
    if (hits[i] == nullptr) {
      miss_at[i] = misses.size();
      misses.push_back(i);
    }
  std::vector<Decoded<IssueRecord>> decoded(misses.size());
  const auto decoded_of = [&](std::size_t i) { return miss_at[i] == kHit ? nullptr : &decoded[miss_at[i]]; };
  for_each_index(misses, [&](std::size_t i) {
    Decoded<IssueRecord>& d = *decoded_of(i);
    auto read = read_with_fingerprint(kind_dir / names[i]);
    if (!read) {
      d.error = std::move(read.error().message);
      return;
    }
    d.blob = git::blob_id_of(read->first);
    auto record = decode_shard_bytes<IssueRecord>(read->first, kind_dir / names[i]);
    if (!record) {
      d.error = std::move(record.error().message);
      return;
    }
    d.record = std::make_shared<const IssueRecord>(std::move(*record));
    d.fingerprint = read->second;
  });
  for (std::size_t i : misses)
    if (const auto& d = *decoded_of(i); d.record) {
      ids[i] = d.record->issue_id;
      named_by_id[i] = is_named_by(names[i], ids[i]) ? 1 : 0;
    }
  const auto readable = [&](std::size_t i) { return hits[i] != nullptr || decoded_of(i)->record != nullptr; };
  // The shard named after `id` and holding it, if there is one.
  const auto shard_named_after = [&](std::string_view id) -> std::optional<std::size_t> {
    const std::string file = std::string(id) + ".rec";
    const auto at = std::ranges::lower_bound(names, file);
    if (at == names.end() || *at != file || !named_by_id[static_cast<std::size_t>(at - names.begin())])
      return std::nullopt;
    return static_cast<std::size_t>(at - names.begin());
  };
  // A whole read refuses a store with one id twice; that refusal is its to
  // give. File names differ, so only a shard whose id is not its file's
  // name can share its id with another.
  {
    std::unordered_set<std::string_view> others;
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (named_by_id[i] || !readable(i)) continue;
      if (!others.insert(ids[i]).second || shard_named_after(ids[i])) return Found{};
    }
  }
  // What was decoded now is kept for the next run once its file has
  // settled, as a whole read keeps it; entries of shards since gone are
  // dropped. An entry left for a shard that changed since is never taken
  // again (its stamp is gone for good), so a shard still settling costs no
  // rewrite of the cache.
  const auto settled_miss = [&](std::size_t i) {
    const auto& d = *decoded_of(i);
    return d.record && detail::RecordCache::settled(stamp_of(d.fingerprint), scan_start);
  };
  const auto listed_entries = static_cast<std::size_t>(std::ranges::count(has_entry, 1));
  if (std::ranges::any_of(misses, settled_miss) || kept.size() != listed_entries) {
    detail::RecordCache cache = detail::RecordCache::open(cache_folder, detail::VerifiedRecords::executable_key());
    for (std::size_t i : misses) {
      if (!settled_miss(i)) {
        cache.drop(names[i]);
        continue;
      }
      const auto& d = *decoded_of(i);
      std::string tree;
      detail::append_value_tree(tree, toml::to_value_tree(toml::to_value(*d.record)));
      cache.put(names[i], detail::RecordCache::Entry{stamp_of(d.fingerprint), *d.blob, std::move(tree)});
    }
    if (kept.size() != listed_entries)
      for (const auto& name : kept.names_not_in(names)) cache.drop(name);
    cache.save();
  }

  // A kept entry the reader no longer takes is read from its file, as in a
  // whole read; false when that fails too (the whole read then says why).
  auto record_into = [&](std::size_t i, IssueRecord& into) {
    if (const auto* d = decoded_of(i); d != nullptr && d->record) {
      into = *d->record;
      return true;
    }
    std::string room;
    if (const auto bytes = kept.tree(*hits[i], room))
      if (auto tree = detail::read_value_tree(*bytes))
        if (auto typed = toml::from_value<IssueRecord>(*tree, toml::Path::ValueTree)) {
          into = std::move(*typed);
          return true;
        }
    auto read = read_with_fingerprint(kind_dir / names[i]);
    if (!read) return false;
    auto record = decode_shard_bytes<IssueRecord>(read->first, kind_dir / names[i]);
    if (!record) return false;
    into = std::move(*record);
    return true;
  };
  if (read_blobs != nullptr && !names.empty()) {
    const std::string key = "records/" + std::string(record_kind_dir(RecordKind::Issues));
    const auto blob_of = [&](std::size_t i) -> const git::RawOid* {
      if (hits[i] != nullptr) return &hits[i]->blob;
      const auto& d = *decoded_of(i);
      return d.blob ? &*d.blob : nullptr;
    };
    if (!read_blobs->folders.contains(key) && !read_blobs->wholes.contains(key)) {
      // The folder's ids given whole, in the listing's order: no table of
      // thousands of names to fill.
      git::ReadBlobs::Whole& whole = read_blobs->wholes[key];
      whole.names = listed;
      whole.blobs.resize(names.size());
      whole.known.assign(names.size(), 0);
      for (std::size_t i = 0; i < names.size(); ++i)
        if (const git::RawOid* blob = blob_of(i)) {
          whole.blobs[i] = *blob;
          whole.known[i] = 1;
        }
    } else {
      auto& folder = read_blobs->folders[key];
      folder.reserve(folder.size() + names.size());
      for (std::size_t i = 0; i < names.size(); ++i)
        if (const git::RawOid* blob = blob_of(i)) folder.insert_or_assign(names[i], *blob);
    }
  }
  for (std::size_t i : misses)
    if (const auto& d = *decoded_of(i); !d.error.empty())
      unreadable.push_back(UnreadableRecord{std::string(record_kind_dir(RecordKind::Issues)),
                                            store_relative_path(store_dir, kind_dir / names[i]), d.error});
  std::vector<char> wanted(names.size(), 0);
  if (issue_id) {
    // The bytes of a record that names the id hold the id.
    // A tree that did not read back whole is taken, and read from its file.
    for (std::size_t i = 0; i < names.size(); ++i)
      if (readable(i) && (hits[i] == nullptr || hits[i]->may_hold)) wanted[i] = 1;
    // The shard holding the id: the one named after it, else the one found.
    std::optional<std::size_t> target = shard_named_after(*issue_id);
    for (std::size_t i = 0; !target && i < names.size(); ++i)
      if (readable(i) && ids[i] == *issue_id) target = i;
    if (target) {
      IssueRecord record;
      if (!record_into(*target, record)) return Found{};
      std::unordered_set<std::string_view> children;
      for (const auto& child : record.decomposed_into) children.insert(child.issue_id);
      for (std::size_t i = 0; i < names.size(); ++i)
        if (readable(i) && children.contains(ids[i])) wanted[i] = 1;
    }
  } else if (select != nullptr) {
    if (!select_for_write(*select, names, ids, named_by_id, hits, readable, decoded_of, wanted)) return Found{};
    remember_read_issues(kind_dir, listed, readable, [&](std::size_t i) {
      if (hits[i] != nullptr) return std::pair{prints[i], hits[i]->blob};
      const auto& d = *decoded_of(i);
      return std::pair{d.fingerprint, *d.blob};
    });
  } else {
    for (std::size_t i = 0; i < names.size(); ++i) wanted[i] = readable(i) ? 1 : 0;
  }
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (wanted[i]) order.push_back(i);
  if (helper) helper->wait();
  std::vector<IssueRecord> out = std::move(room);
  out.resize(order.size());
  std::vector<char> lost(order.size(), 0);
  for_each_index(order.size(), [&](std::size_t k) { lost[k] = record_into(order[k], out[k]) ? 0 : 1; });
  if (std::ranges::any_of(lost, [](char c) { return c != 0; })) return Found{};
  return Found{std::move(out)};
}

// Every shard's stamp, looked at on the worker pool; none for a shard that
// cannot be looked at, which is then read, and reported, as any other shard
// its kept entry does not answer for. None at all when the folder cannot be
// opened.
std::optional<std::vector<std::optional<git::FileStamp>>> stamp_shards(const fs::path& kind_dir,
                                                                       const std::vector<std::string>& names) {
  const int dir_fd = ::open(kind_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return std::nullopt;
  std::vector<std::optional<git::FileStamp>> out(names.size());
  for_each_index(names.size(), [&](std::size_t i) {
    struct stat st{};
    if (::fstatat(dir_fd, names[i].c_str(), &st, 0) == 0) out[i] = git::file_stamp_of(st);
  });
  ::close(dir_fd);
  return out;
}

// The listing of a kind folder for a look: the names the last look kept
// while the folder's stamp is the one kept with them, else listed. The
// folder is stamped before it is listed, so a change made while it is
// listed leaves a stamp other than the one kept.
core::Result<KindListing> list_kind_for_look(const fs::path& store_dir, RecordKind kind) {
  const std::string executable = detail::VerifiedRecords::executable_key();
  const fs::path dir = kind_dir_of(store_dir, kind);
  const std::int64_t scan_start = detail::RecordCache::scan_clock_ns();
  struct stat st{};
  if (executable.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return list_kind(store_dir, kind);
  const git::FileStamp stamp = stamp_of(fingerprint_of(st));
  const fs::path cache_folder = detail::RecordCache::folder_for(store_dir, record_kind_dir(kind));
  if (auto names = detail::KeptListing::load(cache_folder, executable, stamp)) return KindListing{dir, std::move(*names)};
  // The issue folder as the last write kept it, while it is as that write
  // left it: after every write the folder has changed since the last look.
  if (kind == RecordKind::Issues)
    if (auto names = git::kept_record_names(dir, stamp)) return KindListing{dir, std::move(*names)};
  CORE_TRY_ASSIGN(listing, list_kind(store_dir, kind));
  if (detail::RecordCache::settled(stamp, scan_start))
    detail::KeptListing::save(cache_folder, executable, stamp, listing.names);
  return listing;
}

// The store for a look: the whole of it, or with `issue_id` the issues a
// look at that one needs.
core::Result<std::optional<ProjectStore>> read_store_looked_at(const fs::path& store_dir,
                                                               std::optional<std::string_view> issue_id,
                                                               git::ReadBlobs* read_blobs,
                                                               const IssueSelection* select = nullptr,
                                                               std::shared_ptr<const std::vector<std::string>>* listed = nullptr) {
  using Found = std::optional<ProjectStore>;
  if (issue_id && (issue_id->empty() || issue_id->find(':') != std::string_view::npos)) return Found{};
  if (read_blobs != nullptr) read_blobs->store_dir = store_dir;
  // The kept issue entries are read beside the store's meta and the issue
  // folder's listing, which they do not depend on. A write's read decodes
  // only the few issues it selects: the kept files' indexes tell the rest.
  // A look at one issue searches every tree for its id as the files are
  // read; a whole look reads them whole.
  using Read = detail::KeptEntries::Read;
  detail::KeptEntries kept;
  core::Beside keeping([&] {
    kept = detail::KeptEntries::load(detail::RecordCache::folder_for(store_dir, record_kind_dir(RecordKind::Issues)),
                                     detail::VerifiedRecords::executable_key(),
                                     select != nullptr ? Read::Index : issue_id ? Read::Holding : Read::Whole,
                                     issue_id.value_or(std::string_view{}));
  });
  // A write's load takes the issue folder as prelisted for its commit, with
  // each shard's stamp, when it was. Any other read lists the folder and
  // stats every shard beside the decoding of the store's meta.
  const fs::path issue_dir = kind_dir_of(store_dir, RecordKind::Issues);
  std::optional<git::PrelistedRecords> prelisted;
  if (select != nullptr) prelisted = git::prelisted_records(issue_dir, git::PrelistedParts::Stamps);
  std::shared_ptr<const std::vector<std::string>> names;
  std::optional<std::vector<std::optional<git::FileStamp>>> stamped;
  std::optional<core::Error> unlisted;
  std::optional<core::Beside> listing;
  if (prelisted) {
    names = prelisted->names;
  } else {
    listing.emplace([&] {
      auto listed_now = list_kind_for_look(store_dir, RecordKind::Issues);
      if (!listed_now) {
        unlisted = std::move(listed_now.error());
        return;
      }
      names = std::make_shared<const std::vector<std::string>>(std::move(listed_now->names));
      stamped = stamp_shards(issue_dir, *names);
    });
  }
  auto meta = read_meta(store_dir / "store.meta", read_blobs);
  if (listing) listing->wait();
  if (!meta) return std::unexpected(std::move(meta.error()));
  CORE_TRY(check_reader_schema_of(meta->schema, store_dir));
  if (unlisted) return std::unexpected(std::move(*unlisted));
  // Shards listed in a folder that cannot be opened are the whole read's to
  // report; a folder that is not there has none.
  if (!prelisted && !stamped) {
    if (!names->empty()) return Found{};
    stamped.emplace();
  }
  ShardRecords shards;
  std::vector<UnreadableRecord> unreadable;
  {
    keeping.wait();
    CORE_TRY_ASSIGN(issues, read_issues_around(store_dir, issue_dir, names, issue_id, unreadable, read_blobs, kept,
                                               prelisted ? *prelisted->stamps : *stamped, select));
    if (!issues) return Found{};
    shards.issues.entries = std::move(*issues);
    if (listed != nullptr) *listed = std::move(names);
  }
  CORE_TRY(read_other_kinds(store_dir, shards, unreadable, read_blobs, nullptr));
  shards.unreadable_records = std::move(unreadable);
  return Found{project_store_from_store_meta(std::move(*meta), std::move(shards))};
}

}  // namespace

core::Result<std::optional<ProjectStore>> read_sharded_store_around_issue(const fs::path& store_dir,
                                                                          std::string_view issue_id) {
  return read_store_looked_at(store_dir, issue_id, nullptr);
}

core::Result<std::optional<ProjectStore>> read_sharded_store_for_write(const fs::path& store_dir,
                                                                        const IssueSelection& selection,
                                                                        std::shared_ptr<const std::vector<std::string>>* listed) {
  return read_store_looked_at(store_dir, std::nullopt, nullptr, &selection, listed);
}

core::Result<std::optional<ProjectStore>> read_sharded_store_for_look(const fs::path& store_dir) {
  return read_store_looked_at(store_dir, std::nullopt, nullptr);
}

core::Result<std::optional<ProjectStore>> read_sharded_store_for_look(const fs::path& store_dir,
                                                                      git::ReadBlobs* read_blobs) {
  return read_store_looked_at(store_dir, std::nullopt, read_blobs);
}

namespace {

template <class R>
void add_read_blobs(const fs::path& store_dir, git::ReadBlobs& read) {
  const fs::path dir = kind_dir_of(store_dir, RecordKindOf<R>::kind);
  const auto changed = detail::changed_files_in(dir);
  auto& cache = ShardCache<R>::instance();
  std::lock_guard lock(cache.mutex);
  const std::string key = "records/" + std::string(record_kind_dir(RecordKindOf<R>::kind));
  if (const auto whole = cache.wholes.find(dir.string()); whole != cache.wholes.end()) {
    git::ReadBlobs::Whole& given = read.wholes[key];
    given.names = whole->second.names;
    given.blobs = whole->second.blobs;
    given.known = whole->second.readable;
    for (const std::string& name : changed)
      if (const auto at = whole->second.find(name)) given.known[*at] = 0;
    return;
  }
  const auto it = cache.folders.find(dir.string());
  if (it == cache.folders.end()) return;
  auto& folder = read.folders[key];
  folder.reserve(it->second.size());
  for (const auto& [name, entry] : it->second)
    if (!changed.contains(name)) folder.emplace(name, entry.blob);
}

}  // namespace

git::ReadBlobs record_blobs_read_by_this_process(const fs::path& store_dir) {
  git::ReadBlobs read;
  read.store_dir = store_dir;
  add_read_blobs<IssueRecord>(store_dir, read);
  add_read_blobs<DecisionRecord>(store_dir, read);
  add_read_blobs<MilestoneRecord>(store_dir, read);
  add_read_blobs<EpicRecord>(store_dir, read);
  add_read_blobs<PersonRecord>(store_dir, read);
  return read;
}

void forget_decoded_shards() {
  auto forget = [](auto& cache) {
    std::lock_guard lock(cache.mutex);
    cache.folders.clear();
    cache.wholes.clear();
  };
  forget(ShardCache<IssueRecord>::instance());
  forget(ShardCache<DecisionRecord>::instance());
  forget(ShardCache<MilestoneRecord>::instance());
  forget(ShardCache<EpicRecord>::instance());
  forget(ShardCache<PersonRecord>::instance());
}

core::Result<std::vector<UnreadableRecord>> scan_unreadable_records(const fs::path& store_dir) {
  CORE_TRY_ASSIGN(meta, read_store_meta_envelope(store_dir / "store.meta"));
  CORE_TRY(check_reader_schema_of(meta.schema, store_dir));
  std::vector<UnreadableRecord> unreadable;
  {
    CORE_TRY_ASSIGN(paths, list_kind(store_dir, RecordKind::Issues));
    CORE_TRY(scan_kind<IssueRecord>(store_dir, paths, unreadable));
  }
  {
    CORE_TRY_ASSIGN(paths, list_kind(store_dir, RecordKind::Decisions));
    CORE_TRY(scan_kind<DecisionRecord>(store_dir, paths, unreadable));
  }
  {
    CORE_TRY_ASSIGN(paths, list_kind(store_dir, RecordKind::Milestones));
    CORE_TRY(scan_kind<MilestoneRecord>(store_dir, paths, unreadable));
  }
  {
    CORE_TRY_ASSIGN(paths, list_kind(store_dir, RecordKind::Epics));
    CORE_TRY(scan_kind<EpicRecord>(store_dir, paths, unreadable));
  }
  {
    CORE_TRY_ASSIGN(paths, list_kind(store_dir, RecordKind::People));
    CORE_TRY(scan_kind<PersonRecord>(store_dir, paths, unreadable));
  }
  return unreadable;
}

core::Result<std::vector<UnreadableRecord>> scan_unreadable_records_for_write(const fs::path& store_dir,
                                                                              const ProjectStore& base,
                                                                              const ProjectStore& store) {
  // The issue folder, by far the largest, is known from its prelisting,
  // else listed beside the read of store.meta.
  std::optional<core::Result<KindListing>> issue_listing;
  if (auto prelisted = git::prelisted_records(kind_dir_of(store_dir, RecordKind::Issues), git::PrelistedParts::Names))
    issue_listing.emplace(KindListing{kind_dir_of(store_dir, RecordKind::Issues), *prelisted->names});
  std::optional<core::Beside> listing_issues;
  if (!issue_listing) listing_issues.emplace([&] { issue_listing.emplace(list_kind(store_dir, RecordKind::Issues)); });
  CORE_TRY_ASSIGN(meta, read_store_meta_envelope(store_dir / "store.meta"));
  CORE_TRY(check_reader_schema_of(meta.schema, store_dir));
  if (listing_issues) listing_issues->wait();
  std::vector<UnreadableRecord> unreadable;
  auto one = [&]<class R>(RecordKind kind, const std::vector<R>& base_records,
                          const std::vector<R>& records) -> core::Status {
    CORE_TRY_ASSIGN(paths, kind == RecordKind::Issues ? std::move(*issue_listing) : list_kind(store_dir, kind));
    if (check_kind_for_write(store_dir, paths, base_records, records, unreadable)) return {};
    // The whole folder decides; what the narrow check found is found again.
    std::erase_if(unreadable, [&](const UnreadableRecord& r) { return r.kind == record_kind_dir(kind); });
    return scan_kind<R>(store_dir, paths, unreadable);
  };
  CORE_TRY(one(RecordKind::Issues, base.issues.entries, store.issues.entries));
  CORE_TRY(one(RecordKind::Decisions, base.decisions.entries, store.decisions.entries));
  CORE_TRY(one(RecordKind::Milestones, base.milestones.entries, store.milestones.entries));
  CORE_TRY(one(RecordKind::Epics, base.epics.entries, store.epics.entries));
  CORE_TRY(one(RecordKind::People, base.people.entries, store.people.entries));
  return unreadable;
}

StoreMeta store_meta_from_store(const ProjectStore& store) { return store_meta_from_project_store(store); }

std::optional<StoreMeta> merge_store_meta(const StoreMeta& base, const StoreMeta& current, const StoreMeta& on_disk) {
  if (!(without_plan_fields(base) == without_plan_fields(current))) return std::nullopt;
  StoreMeta out = on_disk;
  auto entries = merge_plan_entries(base.plan.entries, current.plan.entries, on_disk.plan.entries);
  if (!entries) return std::nullopt;
  out.plan.entries = std::move(*entries);
  auto plans = merge_named_plans(base.named_plans.plans, current.named_plans.plans, on_disk.named_plans.plans);
  if (!plans) return std::nullopt;
  out.named_plans.plans = std::move(*plans);
  auto active = merge_value(base.named_plans.active_plan_id, current.named_plans.active_plan_id,
                            on_disk.named_plans.active_plan_id);
  if (!active) return std::nullopt;
  out.named_plans.active_plan_id = std::move(*active);
  return out;
}

core::Status write_people_shards(const fs::path& store_dir, const std::vector<PersonRecord>& people,
                                 const std::vector<PersonRecord>* base_people, std::uint32_t format_version) {
  return write_kind(store_dir, people, base_people, format_version);
}

namespace {

// Everything after the store.meta decision: record shards, removals, then
// store.meta itself when `meta` is set.
core::Status write_records_then_meta(const fs::path& store_dir, const ProjectStore* base, const ProjectStore& store,
                                     const std::optional<StoreMeta>& meta) {
  const fs::path meta_path = store_dir / "store.meta";
  // store.meta is made and flushed to its temporary file beside the record
  // writes, and takes its name only once every record is written: a crash
  // before that leaves the records without it, as writing it after them does.
  std::optional<core::Result<core::AtomicFile>> prepared;
  std::optional<core::Beside> preparing;
  if (meta)
    preparing.emplace([&] {
      auto bytes = encode_store_meta_file(meta_path, *meta);
      if (!bytes) prepared.emplace(std::unexpected(std::move(bytes.error())));
      else prepared.emplace(prepare_file_atomically(meta_path, *bytes));
    });
  const std::uint32_t format = store.schema.wire_format_version;
  auto records = [&]() -> core::Status {
    CORE_TRY(write_kind(store_dir, store.issues.entries, base ? &base->issues.entries : nullptr, format));
    CORE_TRY(write_kind(store_dir, store.decisions.entries, base ? &base->decisions.entries : nullptr, format));
    CORE_TRY(write_kind(store_dir, store.milestones.entries, base ? &base->milestones.entries : nullptr, format));
    CORE_TRY(write_kind(store_dir, store.epics.entries, base ? &base->epics.entries : nullptr, format));
    return write_people_shards(store_dir, store.people.entries, base ? &base->people.entries : nullptr, format);
  };
  core::Status written = records();
  if (!preparing) return written;
  preparing->wait();
  if (!written) return written;
  if (!*prepared) return std::unexpected(std::move(prepared->error()));
  return commit_prepared_file(**prepared, meta_path);
}

}  // namespace

namespace {

core::Status write_store_shards_once(const fs::path& store_dir, const ProjectStore* base, const ProjectStore& store) {
  const StoreMeta current = store_meta_from_store(store);
  const bool meta_changed = base == nullptr || !(store_meta_from_store(*base) == current);

  // A store.meta that went missing must not turn a whole-store write into a
  // sweep of every record shard another writer left there.
  if (base == nullptr && !store_meta_exists(store_dir) && any_record_shards(store_dir))
    return core::fail("Refusing to write the store at " + store_dir.string() +
                      ": store.meta is missing but record shards exist under " + (store_dir / "records").string() +
                      "; run `kavel doctor` to inspect them before writing a whole store");

  if (!meta_changed) return write_records_then_meta(store_dir, base, store, std::nullopt);

  std::error_code ec;
  fs::create_directories(store_dir, ec);
  if (ec) return core::fail("Failed to create " + store_dir.string() + ": " + ec.message());

  // store.meta's hold spans the generation check and the final write of
  // store.meta, so checking and raising the generation is one step.
  const fs::path meta_path = store_dir / "store.meta";
  auto guard = snapshot_guard_for(meta_path);
  std::lock_guard hold(guard->mutex);
  if (guard->poisoned) return core::fail("Store write lock poisoned for " + meta_path.string());
  auto lock = acquire_store_lock_file(meta_path, kSingleFileLockAttempts);
  if (!lock) return std::unexpected(std::move(lock.error()));
  return detail::run_guarded(*guard, [&]() -> core::Status {
    std::optional<StoreMeta> on_disk;
    std::error_code status_ec;
    if (fs::exists(meta_path, status_ec) && !status_ec) {
      CORE_TRY_ASSIGN(decoded, read_store_meta_envelope(meta_path));
      on_disk = std::move(decoded);
    }
    const std::uint64_t disk_generation = on_disk ? on_disk->metadata.generation : 0;
    StoreMeta chosen = current;
    if (base != nullptr) {
      const StoreMeta base_meta = store_meta_from_store(*base);
      const std::uint64_t loaded = base_meta.metadata.generation;
      if (loaded != disk_generation) {
        if (!on_disk) return core::fail(stale_message(loaded, disk_generation));
        auto merged = merge_store_meta(base_meta, current, *on_disk);
        if (!merged) return core::fail(stale_message(loaded, disk_generation));
        chosen = std::move(*merged);
      }
    }
    chosen.metadata.generation =
        disk_generation == std::numeric_limits<std::uint64_t>::max() ? disk_generation : disk_generation + 1;
    return write_records_then_meta(store_dir, base, store, chosen);
  });
}

}  // namespace

core::Status write_store_shards(const fs::path& store_dir, const ProjectStore* base, const ProjectStore& store) {
  CORE_TRY(write_store_shards_once(store_dir, base, store));
  write_agent_guard_state(store_dir, store);
  return {};
}

void sweep_stale_temp_files(const fs::path& store_dir) {
  auto sweep = [](const fs::path& dir) {
    // A kind folder holds a shard per record: the names are looked at as
    // the listing gives them, and only a temporary file becomes a path.
    DIR* listing = ::opendir(dir.c_str());
    if (listing == nullptr) return;
    std::vector<std::string> stale;
    while (const dirent* entry = ::readdir(listing)) {
      const std::string_view name = entry->d_name;
      if (!git::is_temporary_write_name(name)) continue;
      const std::string digits(name.substr(name.rfind(".tmp.") + 5));
      if (digits.size() > 9) continue;
      const auto pid = static_cast<pid_t>(std::stol(digits));
      // A live writer's file is its own business; this process writes
      // nothing while it holds the store.
      if (pid != ::getpid() && pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH)) continue;
      stale.emplace_back(name);
    }
    ::closedir(listing);
    for (const auto& name : stale) {
      std::error_code removed;
      fs::remove(dir / name, removed);
    }
  };
  sweep(store_dir);
  for (RecordKind kind : kAllRecordKinds)
    if (const fs::path dir = kind_dir_of(store_dir, kind); !listed_without_temporary_files(dir)) sweep(dir);
}

namespace {

// Whether this process has swept the store's folders yet: the files of
// writers that died are left over only from before this process wrote, so
// one sweep (listing every kind folder) is enough.
bool first_sweep_of(const fs::path& store_dir) {
  static std::mutex mutex;
  static std::unordered_set<std::string> swept;
  std::lock_guard hold(mutex);
  return swept.insert(store_dir.lexically_normal().string()).second;
}

}  // namespace

core::Status write_store_guarded(const fs::path& store_dir, const ProjectStore* base, const ProjectStore& store) {
  return with_whole_store_hold(store_dir, [&] {
    if (first_sweep_of(store_dir)) sweep_stale_temp_files(store_dir);
    return write_store_shards(store_dir, base, store);
  });
}

}  // namespace model::store
