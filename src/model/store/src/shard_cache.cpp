// The process-wide cache of decoded records and the decoding of a kind
// folder through it (see shard_cache.hpp); the blob ids it remembers, handed
// to a commit; and forgetting it.
#include "shard_cache.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/fs.hpp"
#include "git/store_snapshot.hpp"
#include "kind_listing.hpp"
#include "model/store/parallel_indexes.hpp"
#include "model/store/sharded_store.hpp"
#include "model/store/store_read_blobs.hpp"
#include "changed_files.hpp"
#include "record_cache.hpp"

namespace model::store {

using namespace records;

namespace fs = std::filesystem;

namespace detail {

std::atomic<bool>& keeping_records() {
  static std::atomic<bool> keep = true;
  return keep;
}

core::Result<std::pair<std::string, core::FileStamp>> read_with_fingerprint(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return core::fail("Failed to read record " + path.string() + ": " + std::strerror(errno));
  struct stat st{};
  auto bytes = core::read_open_file(fd, st);
  ::close(fd);
  if (!bytes) return core::fail("Failed to read record " + path.string() + ": " + std::strerror(bytes.error()));
  return std::pair{std::move(*bytes), core::file_stamp_of(st)};
}

namespace {

// The decoder after the read step; bytes in `verified` skip the checksum.
template <class R>
core::Result<R> decode_read_shard(std::string_view bytes, const fs::path& path, const git::RawOid& blob,
                                  const detail::VerifiedRecords* verified) {
  if (verified == nullptr || !verified->contains(blob)) return decode_shard_bytes<R>(bytes, path);
  CORE_TRY_ASSIGN(text, record_text_from_bytes(bytes, path));
  CORE_TRY_ASSIGN(envelope, read_shard_text(text, path.string()));
  return read_verified_shard_record<R>(envelope, path.string());
}

}  // namespace

template <class R>
std::vector<Decoded<R>> decode_kind(const fs::path& kind_dir, const std::vector<std::string>& names,
                                    const detail::VerifiedRecords* verified, const std::function<R*()>& room) {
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
      const core::FileStamp fingerprint = core::file_stamp_of(st);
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
      if (entry == nullptr || !(entry->stamp == fingerprint)) return;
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
      if (out[i].readable && detail::RecordCache::settled(out[i].fingerprint, scan_start)) keep.push_back(i);
    for_each_index(keep, [&](std::size_t i) {
      detail::append_value_tree(trees[i], toml::to_value_tree(toml::to_value(record_at(i))));
    });
    for (std::size_t i : misses) {
      if (trees[i].empty()) {
        kept->drop(names[i]);
        continue;
      }
      kept->put(names[i], detail::RecordCache::Entry{out[i].fingerprint, *out[i].blob, std::move(trees[i])});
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

template std::vector<Decoded<IssueRecord>> decode_kind(const fs::path&, const std::vector<std::string>&,
                                                       const VerifiedRecords*, const std::function<IssueRecord*()>&);
template std::vector<Decoded<DecisionRecord>> decode_kind(const fs::path&, const std::vector<std::string>&,
                                                          const VerifiedRecords*,
                                                          const std::function<DecisionRecord*()>&);
template std::vector<Decoded<MilestoneRecord>> decode_kind(const fs::path&, const std::vector<std::string>&,
                                                           const VerifiedRecords*,
                                                           const std::function<MilestoneRecord*()>&);
template std::vector<Decoded<EpicRecord>> decode_kind(const fs::path&, const std::vector<std::string>&,
                                                      const VerifiedRecords*, const std::function<EpicRecord*()>&);
template std::vector<Decoded<PersonRecord>> decode_kind(const fs::path&, const std::vector<std::string>&,
                                                        const VerifiedRecords*, const std::function<PersonRecord*()>&);

namespace {

template <class R>
void remember_written_of_kind(const std::vector<WrittenShard>& written) {
  // No file has a negative size: a shard remembered so counts as read
  // readable, but never as unchanged since. A stamp taken in the clock tick
  // of the write itself would not show a change made within that tick, so
  // a later write that changes the shard reads it again.
  constexpr core::FileStamp kNoFile{0, 0, -1, 0, 0};
  auto& cache = ShardCache<R>::instance();
  std::lock_guard lock(cache.mutex);
  for (const auto& shard : written) {
    if (shard.kind != RecordKindOf<R>::kind) continue;
    const std::string key = shard.path.parent_path().string();
    typename ShardCache<R>::Entry entry{kNoFile, nullptr, shard.blob};
    if (const auto whole = cache.wholes.find(key); whole != cache.wholes.end())
      whole->second.written.insert_or_assign(shard.path.filename().string(), std::move(entry));
    else if (const auto folder = cache.folders.find(key); folder != cache.folders.end())
      folder->second.insert_or_assign(shard.path.filename().string(), std::move(entry));
  }
}

}  // namespace

void remember_written_shards(const std::vector<WrittenShard>& written) {
  if (written.empty()) return;
  remember_written_of_kind<IssueRecord>(written);
  remember_written_of_kind<DecisionRecord>(written);
  remember_written_of_kind<MilestoneRecord>(written);
  remember_written_of_kind<EpicRecord>(written);
  remember_written_of_kind<PersonRecord>(written);
}

}  // namespace detail

using namespace detail;

void keep_decoded_records(bool keep) {
  keeping_records() = keep;
  if (!keep) forget_decoded_shards();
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
    given = whole->second.ids;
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

}  // namespace model::store
