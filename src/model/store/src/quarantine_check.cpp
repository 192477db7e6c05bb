// The quarantine check before a write: the shards of each kind folder the
// write creates, overwrites or removes, and those this process has not read
// readable at their current names, decoded to find unreadable ones; the
// whole folder scanned where the narrow check cannot decide.
#include "model/store/sharded_store.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "core/worker_pool.hpp"
#include "git/store_snapshot.hpp"
#include "model/store/parallel_indexes.hpp"
#include "kind_listing.hpp"
#include "shard_cache.hpp"
#include "whole_read.hpp"

namespace model::store {

using namespace records;

namespace fs = std::filesystem;

using namespace detail;

namespace {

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
bool check_kind_for_write(const fs::path& store_dir, const fs::path& dir, const std::vector<std::string>& names,
                          const std::vector<R>& base, const std::vector<R>& current,
                          std::vector<UnreadableRecord>& unreadable) {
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
  const auto folder_it = cache.folders.find(dir.string());
  const auto whole_it = cache.wholes.find(dir.string());
  if (folder_it == cache.folders.end() && whole_it == cache.wholes.end()) return false;
  const auto* folder = folder_it != cache.folders.end() ? &folder_it->second : nullptr;
  const auto* whole = whole_it != cache.wholes.end() ? &whole_it->second : nullptr;
  // The fingerprint the shard `name` was read readable with, if it was.
  const auto known_print = [&](const std::string& name) -> const core::FileStamp* {
    if (folder != nullptr) {
      const auto known = folder->find(name);
      return known == folder->end() ? nullptr : &known->second.fingerprint;
    }
    if (const auto written = whole->written.find(name); written != whole->written.end())
      return &written->second.fingerprint;
    const auto at = whole->find(name);
    return at ? &whole->prints[*at] : nullptr;
  };
  const std::size_t count = names.size();
  std::vector<char> needed(count, 0);
  if (folder != nullptr) {
    // Thousands of names are looked up in slices on a few threads; the
    // cache's hold taken above keeps the folder as it is meanwhile.
    core::parallel_for_ranges(
        count, 1024,
        [&](std::size_t begin, std::size_t end) {
          for (std::size_t i = begin; i < end; ++i)
            needed[i] = touched.contains(names[i]) || !folder->contains(names[i]);
        },
        4);
  } else {
    // Both lists of names are in byte order: one pass over the two finds
    // the shards not read readable, and the few touched ones are looked up.
    const std::vector<std::string>& read = *whole->ids.names;
    bool in_order = true;
    std::size_t at = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string& name = names[i];
      if (i > 0 && name < names[i - 1]) {
        // Never so; a pass out of order must still skip no name.
        in_order = false;
        at = 0;
      }
      while (at < read.size() && read[at] < name) ++at;
      needed[i] = (at == read.size() || read[at] != name || !whole->ids.known[at]) && !whole->written.contains(name);
    }
    if (in_order) {
      for (const auto& name : touched)
        if (const auto it = std::ranges::lower_bound(names, name); it != names.end() && *it == name)
          needed[static_cast<std::size_t>(it - names.begin())] = 1;
    } else {
      for (std::size_t i = 0; i < count; ++i) needed[i] = needed[i] || touched.contains(names[i]);
    }
  }
  std::vector<std::size_t> check;
  for (std::size_t i = 0; i < count; ++i)
    if (needed[i]) check.push_back(i);
  std::vector<std::string> errors(names.size());
  std::atomic<bool> misnamed = false;
  for_each_index(check, [&](std::size_t i) {
    const std::string& name = names[i];
    const fs::path path = dir / name;
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0)
      if (const core::FileStamp* known = known_print(name); known != nullptr && *known == core::file_stamp_of(st)) return;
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
      unreadable.push_back(UnreadableRecord{kind_name, store_relative_path(store_dir, dir / names[i]),
                                            std::move(errors[i])});
  return true;
}

}  // namespace

core::Result<std::vector<UnreadableRecord>> scan_unreadable_records_for_write(const fs::path& store_dir,
                                                                              const ProjectStore& base,
                                                                              const ProjectStore& store) {
  // The issue folder, by far the largest, is known from its prelisting or
  // from the names heard changing since it was last listed, else listed
  // beside the read of store.meta.
  const fs::path issues_dir = kind_dir_of(store_dir, RecordKind::Issues);
  std::optional<core::Result<KindListing>> issue_listing;
  std::shared_ptr<const std::vector<std::string>> heard_names;  // the heard names, not copied
  if (auto prelisted = git::prelisted_records(issues_dir, git::PrelistedParts::Names)) {
    issue_listing.emplace(KindListing{issues_dir, *prelisted->names});
  } else if (auto heard = heard_issue_names(store_dir)) {
    if (*heard) heard_names = std::move(**heard);
    else issue_listing.emplace(std::unexpected(std::move(heard->error())));
  }
  std::optional<core::Beside> listing_issues;
  if (!issue_listing && !heard_names)
    listing_issues.emplace([&] { issue_listing.emplace(list_kind(store_dir, RecordKind::Issues)); });
  CORE_TRY_ASSIGN(meta, read_store_meta_envelope(store_dir / "store.meta"));
  CORE_TRY(check_reader_schema_of(meta.schema, store_dir));
  if (listing_issues) listing_issues->wait();
  std::vector<UnreadableRecord> unreadable;
  auto one = [&]<class R>(RecordKind kind, const std::vector<R>& base_records,
                          const std::vector<R>& records) -> core::Status {
    std::optional<KindListing> listed;
    if (kind != RecordKind::Issues || !heard_names) {
      CORE_TRY_ASSIGN(paths, kind == RecordKind::Issues ? std::move(*issue_listing) : list_kind(store_dir, kind));
      listed = std::move(paths);
    }
    const fs::path& dir = listed ? listed->dir : issues_dir;
    const std::vector<std::string>& names = listed ? listed->names : *heard_names;
    if (check_kind_for_write(store_dir, dir, names, base_records, records, unreadable)) return {};
    // The whole folder decides; what the narrow check found is found again.
    std::erase_if(unreadable, [&](const UnreadableRecord& r) { return r.kind == record_kind_dir(kind); });
    return scan_kind<R>(store_dir, listed ? *listed : KindListing{issues_dir, names}, unreadable);
  };
  CORE_TRY(one(RecordKind::Issues, base.issues.entries, store.issues.entries));
  CORE_TRY(one(RecordKind::Decisions, base.decisions.entries, store.decisions.entries));
  CORE_TRY(one(RecordKind::Milestones, base.milestones.entries, store.milestones.entries));
  CORE_TRY(one(RecordKind::Epics, base.epics.entries, store.epics.entries));
  CORE_TRY(one(RecordKind::People, base.people.entries, store.people.entries));
  return unreadable;
}

}  // namespace model::store
