// The narrow reads around one issue: a look at one issue, a whole look and
// a write's load take the issue shards from the records kept between runs
// where each shard's stamp still matches, decode only the issues they need
// (a write's selection, the issue looked at and its children), and read the
// other kinds whole; a write's load also remembers every readable issue
// shard in the process's cache for its quarantine check.
#include "model/store/sharded_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/worker_pool.hpp"
#include "git/store_snapshot.hpp"
#include "model/store/parallel_indexes.hpp"
#include "model/store/store_read_blobs.hpp"
#include "kind_listing.hpp"
#include "record_cache.hpp"
#include "shard_cache.hpp"
#include "verified_records.hpp"
#include "whole_read.hpp"

namespace model::store {

using namespace records;

namespace fs = std::filesystem;

using namespace detail;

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
    whole.ids.names = shared_names;
    whole.prints.resize(names.size());
    whole.ids.blobs.resize(names.size());
    whole.ids.known.assign(names.size(), 0);
    for_each_index(names.size(), [&](std::size_t i) {
      if (!readable(i)) return;
      std::tie(whole.prints[i], whole.ids.blobs[i]) = print_of(i);
      whole.ids.known[i] = 1;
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

bool is_named_by(std::string_view name, std::string_view id) {
  return name.size() == id.size() + 4 && name.starts_with(id) && name.ends_with(".rec");
}

// What a narrow read knows of each listed issue shard: its kept entry where
// the shard's stamp is still the entry's, else the shard read and decoded
// (or why it could not be), and the id each readable one holds.
struct IssueShards {
  static constexpr std::size_t kHit = static_cast<std::size_t>(-1);
  const std::vector<std::string>& names;
  // Per shard: its kept entry when the stamp still matches, else its
  // fingerprint-checked read.
  std::vector<const detail::KeptEntries::View*> hits;
  std::vector<std::string_view> ids;
  std::vector<char> has_entry;
  std::vector<core::FileStamp> prints;
  // Whether a shard holds the id its file is named after.
  std::vector<char> named_by_id;
  // The shards the kept entries do not answer for, and each one's place
  // among them.
  std::vector<std::size_t> misses, miss_at;
  std::vector<Decoded<IssueRecord>> decoded;

  explicit IssueShards(const std::vector<std::string>& listed)
      : names(listed),
        hits(listed.size(), nullptr),
        ids(listed.size()),
        has_entry(listed.size(), 0),
        prints(listed.size()),
        named_by_id(listed.size(), 0),
        miss_at(listed.size(), kHit) {}
  Decoded<IssueRecord>* decoded_of(std::size_t i) { return miss_at[i] == kHit ? nullptr : &decoded[miss_at[i]]; }
  const Decoded<IssueRecord>* decoded_of(std::size_t i) const {
    return miss_at[i] == kHit ? nullptr : &decoded[miss_at[i]];
  }
  bool readable(std::size_t i) const { return hits[i] != nullptr || decoded_of(i)->record != nullptr; }
  // The shard named after `id` and holding it, if there is one.
  std::optional<std::size_t> shard_named_after(std::string_view id) const {
    const std::string file = std::string(id) + ".rec";
    const auto at = std::ranges::lower_bound(names, file);
    if (at == names.end() || *at != file || !named_by_id[static_cast<std::size_t>(at - names.begin())])
      return std::nullopt;
    return static_cast<std::size_t>(at - names.begin());
  }
};

// Each shard takes its kept entry when the entry's stamp is the shard's
// (`stamps`, none where it could not be looked at) and the entry tells its id.
void match_kept_entries(IssueShards& shards, const detail::KeptEntries& kept,
                        const std::vector<std::optional<core::FileStamp>>& stamps) {
  const std::vector<std::string>& names = shards.names;
  for_each_index(names.size(), [&](std::size_t i) {
    const auto* entry = kept.find(names[i]);
    shards.has_entry[i] = entry != nullptr ? 1 : 0;
    if (!stamps[i]) return;
    const core::FileStamp print = *stamps[i];
    if (entry == nullptr || !(entry->stamp == print)) return;
    const auto id = detail::value_tree_text(entry->skim, "issue_id");
    if (!id) return;
    shards.prints[i] = print;
    shards.hits[i] = entry;
    shards.ids[i] = *id;
    shards.named_by_id[i] = is_named_by(names[i], *id) ? 1 : 0;
  });
}

// The shards the kept entries do not answer for, each read and decoded.
void read_missed_shards(IssueShards& shards, const fs::path& kind_dir) {
  const std::vector<std::string>& names = shards.names;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (shards.hits[i] == nullptr) {
      shards.miss_at[i] = shards.misses.size();
      shards.misses.push_back(i);
    }
  shards.decoded.resize(shards.misses.size());
  for_each_index(shards.misses, [&](std::size_t i) {
    Decoded<IssueRecord>& d = *shards.decoded_of(i);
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
  for (std::size_t i : shards.misses)
    if (const auto& d = *shards.decoded_of(i); d.record) {
      shards.ids[i] = d.record->issue_id;
      shards.named_by_id[i] = is_named_by(names[i], shards.ids[i]) ? 1 : 0;
    }
}

// False when some id may be held twice. A whole read refuses a store with
// one id twice; that refusal is its to give. File names differ, so only a
// shard whose id is not its file's name can share its id with another.
bool ids_held_once(const IssueShards& shards) {
  std::unordered_set<std::string_view> others;
  for (std::size_t i = 0; i < shards.names.size(); ++i) {
    if (shards.named_by_id[i] || !shards.readable(i)) continue;
    if (!others.insert(shards.ids[i]).second || shards.shard_named_after(shards.ids[i])) return false;
  }
  return true;
}

// What was decoded now is kept for the next run once its file has
// settled, as a whole read keeps it; entries of shards since gone are
// dropped. An entry left for a shard that changed since is never taken
// again (its stamp is gone for good), so a shard still settling costs no
// rewrite of the cache.
void keep_decoded_issues(const IssueShards& shards, const detail::KeptEntries& kept, const fs::path& cache_folder,
                         std::int64_t scan_start) {
  const std::vector<std::string>& names = shards.names;
  const auto settled_miss = [&](std::size_t i) {
    const auto& d = *shards.decoded_of(i);
    return d.record && detail::RecordCache::settled(d.fingerprint, scan_start);
  };
  const auto listed_entries = static_cast<std::size_t>(std::ranges::count(shards.has_entry, 1));
  if (!std::ranges::any_of(shards.misses, settled_miss) && kept.size() == listed_entries) return;
  detail::RecordCache cache = detail::RecordCache::open(cache_folder, detail::VerifiedRecords::executable_key());
  for (std::size_t i : shards.misses) {
    if (!settled_miss(i)) {
      cache.drop(names[i]);
      continue;
    }
    const auto& d = *shards.decoded_of(i);
    std::string tree;
    detail::append_value_tree(tree, toml::to_value_tree(toml::to_value(*d.record)));
    cache.put(names[i], detail::RecordCache::Entry{d.fingerprint, *d.blob, std::move(tree)});
  }
  if (kept.size() != listed_entries)
    for (const auto& name : kept.names_not_in(names)) cache.drop(name);
  cache.save();
}

// The record of the readable shard `i` into `into`. A kept entry the reader
// no longer takes is read from its file, as in a whole read; false when
// that fails too (the whole read then says why).
bool record_of(const IssueShards& shards, const detail::KeptEntries& kept, const fs::path& kind_dir, std::size_t i,
               IssueRecord& into) {
  if (const auto* d = shards.decoded_of(i); d != nullptr && d->record) {
    into = *d->record;
    return true;
  }
  std::string room;
  if (const auto bytes = kept.tree(*shards.hits[i], room))
    if (auto tree = detail::read_value_tree(*bytes))
      if (auto typed = toml::from_value<IssueRecord>(*tree, toml::Path::ValueTree)) {
        into = std::move(*typed);
        return true;
      }
  auto read = read_with_fingerprint(kind_dir / shards.names[i]);
  if (!read) return false;
  auto record = decode_shard_bytes<IssueRecord>(read->first, kind_dir / shards.names[i]);
  if (!record) return false;
  into = std::move(*record);
  return true;
}

// The blob ids of the issue shards, for the commit after the read.
void hand_read_blobs(const IssueShards& shards, const std::shared_ptr<const std::vector<std::string>>& listed,
                     git::ReadBlobs& read_blobs) {
  const std::vector<std::string>& names = shards.names;
  const std::string key = "records/" + std::string(record_kind_dir(RecordKind::Issues));
  const auto blob_of = [&](std::size_t i) -> const git::RawOid* {
    if (shards.hits[i] != nullptr) return &shards.hits[i]->blob;
    const auto& d = *shards.decoded_of(i);
    return d.blob ? &*d.blob : nullptr;
  };
  if (!read_blobs.folders.contains(key) && !read_blobs.wholes.contains(key)) {
    // The folder's ids given whole, in the listing's order: no table of
    // thousands of names to fill.
    git::ReadBlobs::Whole& whole = read_blobs.wholes[key];
    whole.names = listed;
    whole.blobs.resize(names.size());
    whole.known.assign(names.size(), 0);
    for (std::size_t i = 0; i < names.size(); ++i)
      if (const git::RawOid* blob = blob_of(i)) {
        whole.blobs[i] = *blob;
        whole.known[i] = 1;
      }
  } else {
    auto& folder = read_blobs.folders[key];
    folder.reserve(folder.size() + names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
      if (const git::RawOid* blob = blob_of(i)) folder.insert_or_assign(names[i], *blob);
  }
}

// Marks in `wanted` what a look at `issue_id` takes: the shards that may
// hold it and the issue's children. False when the issue's record cannot
// be read after all.
bool want_issue_and_children(const IssueShards& shards, const detail::KeptEntries& kept, const fs::path& kind_dir,
                             std::string_view issue_id, std::vector<char>& wanted) {
  const std::vector<std::string>& names = shards.names;
  // The bytes of a record that names the id hold the id.
  // A tree that did not read back whole is taken, and read from its file.
  for (std::size_t i = 0; i < names.size(); ++i)
    if (shards.readable(i) && (shards.hits[i] == nullptr || shards.hits[i]->may_hold)) wanted[i] = 1;
  // The shard holding the id: the one named after it, else the one found.
  std::optional<std::size_t> target = shards.shard_named_after(issue_id);
  for (std::size_t i = 0; !target && i < names.size(); ++i)
    if (shards.readable(i) && shards.ids[i] == issue_id) target = i;
  if (!target) return true;
  IssueRecord record;
  if (!record_of(shards, kept, kind_dir, *target, record)) return false;
  std::unordered_set<std::string_view> children;
  for (const auto& child : record.decomposed_into) children.insert(child.issue_id);
  for (std::size_t i = 0; i < names.size(); ++i)
    if (shards.readable(i) && children.contains(shards.ids[i])) wanted[i] = 1;
  return true;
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
                                                                         const std::vector<std::optional<core::FileStamp>>& stamps,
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
  IssueShards shards(names);
  match_kept_entries(shards, kept, stamps);
  read_missed_shards(shards, kind_dir);
  if (!ids_held_once(shards)) return Found{};
  keep_decoded_issues(shards, kept, cache_folder, scan_start);
  if (read_blobs != nullptr && !names.empty()) hand_read_blobs(shards, listed, *read_blobs);
  for (std::size_t i : shards.misses)
    if (const auto& d = *shards.decoded_of(i); !d.error.empty())
      unreadable.push_back(UnreadableRecord{std::string(record_kind_dir(RecordKind::Issues)),
                                            store_relative_path(store_dir, kind_dir / names[i]), d.error});
  const auto readable = [&](std::size_t i) { return shards.readable(i); };
  std::vector<char> wanted(names.size(), 0);
  if (issue_id) {
    if (!want_issue_and_children(shards, kept, kind_dir, *issue_id, wanted)) return Found{};
  } else if (select != nullptr) {
    const auto decoded_of = [&](std::size_t i) { return shards.decoded_of(i); };
    if (!select_for_write(*select, names, shards.ids, shards.named_by_id, shards.hits, readable, decoded_of, wanted))
      return Found{};
    remember_read_issues(kind_dir, listed, readable, [&](std::size_t i) {
      if (shards.hits[i] != nullptr) return std::pair{shards.prints[i], shards.hits[i]->blob};
      const auto& d = *shards.decoded_of(i);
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
  for_each_index(order.size(), [&](std::size_t k) { lost[k] = record_of(shards, kept, kind_dir, order[k], out[k]) ? 0 : 1; });
  if (std::ranges::any_of(lost, [](char c) { return c != 0; })) return Found{};
  return Found{std::move(out)};
}

// Every shard's stamp, looked at on the worker pool; none for a shard that
// cannot be looked at, which is then read, and reported, as any other shard
// its kept entry does not answer for. None at all when the folder cannot be
// opened.
std::optional<std::vector<std::optional<core::FileStamp>>> stamp_shards(const fs::path& kind_dir,
                                                                       const std::vector<std::string>& names) {
  const int dir_fd = ::open(kind_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return std::nullopt;
  std::vector<std::optional<core::FileStamp>> out(names.size());
  for_each_index(names.size(), [&](std::size_t i) {
    struct stat st{};
    if (::fstatat(dir_fd, names[i].c_str(), &st, 0) == 0) out[i] = core::file_stamp_of(st);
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
  const core::FileStamp stamp = core::file_stamp_of(st);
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
  std::optional<std::vector<std::optional<core::FileStamp>>> stamped;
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

}  // namespace model::store
