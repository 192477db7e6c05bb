/*
 * Loads and saves a project store kept as one shard file per record plus a store.meta file.
 * Reading checks store.meta's schema versions first, then decodes the shards kind by kind. Writing
 * compares the store with the base it was loaded from, touches the shards that differ, and puts
 * store.meta last. The generation number in store.meta ties the two together: a changed store.meta
 * is accepted when the generation still matches the loaded one, or when a three-way merge limited
 * to plan fields succeeds; otherwise the write is refused as stale.
 */
#include "model/sharded_store.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "model/store_lock.hpp"

namespace model {
namespace fs = std::filesystem;

namespace {

// The extension is what follows the last dot, unless that dot starts the name.
bool has_rec_extension(const std::string& name) {
  // "a.rec" matches, while ".rec" and "a.rec.tmp" do not.
  const auto dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 && name.compare(dot + 1, std::string::npos, "rec") == 0;
}

fs::path kind_dir_of(const fs::path& store_dir, RecordKind kind) {
  return store_dir / "records" / std::string(record_kind_dir(kind));
}

// A shard that fails to decode does not fail the load: it is listed in `unreadable` with its
// store-relative path and reason, and the remaining shards are still read. Records land in `out`
// in the order of `paths`.
template <class R>
void read_kind(const fs::path& store_dir, const std::vector<fs::path>& paths, std::vector<R>& out,
               std::vector<UnreadableRecord>& unreadable) {
  out.reserve(paths.size());
  const std::string kind(record_kind_dir(RecordKindOf<R>::kind));
  for (const auto& path : paths) {
    auto record = decode_shard_envelope<R>(path);
    if (record) {
      out.push_back(std::move(*record));
    } else {
      unreadable.push_back(UnreadableRecord{kind, store_relative_path(store_dir, path), record.error().message});
    }
  }
}

core::Result<std::vector<fs::path>> sorted_shards(const fs::path& store_dir, RecordKind kind) {
  CORE_TRY_ASSIGN(paths, list_shard_files(kind_dir_of(store_dir, kind)));
  // Directory iteration order is unspecified, so sorting by path makes the order of loaded records
  // repeatable.
  std::stable_sort(paths.begin(), paths.end());
  return paths;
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
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return core::fail("Failed to remove " + path.string() + ": " + std::strerror(errno));
    return {};
  });
}

// With a base this writes the difference: for base {A, B} and records {changed A, C} it writes A
// and C and unlinks B. Without a base it writes every record and then sweeps shards that match
// none of them.
template <class R>
core::Status write_kind(const fs::path& store_dir, const std::vector<R>& records, const std::vector<R>* base,
                        std::uint32_t format) {
  constexpr RecordKind kind = RecordKindOf<R>::kind;
  // The index points into *base rather than copying records, so the base must stay unchanged for
  // the whole call.
  std::unordered_map<std::string_view, const R*> base_index;
  if (base) {
    base_index.reserve(base->size());
    for (const auto& r : *base) base_index.emplace(RecordKindOf<R>::key(r), &r);
  }
  for (const auto& r : records) {
    const auto& key = RecordKindOf<R>::key(r);
    if (base) {
      auto it = base_index.find(key);
      // Skipping equal records also leaves alone a shard that another writer changed since the
      // load, as long as this store did not edit that record.
      if (it != base_index.end() && *it->second == r) continue;
    }
    CORE_TRY(write_record_shard(shard_record_path(store_dir, kind, key), r, format));
  }
  // Removals come after all writes of this kind, so a failed write returns before any old shard is
  // unlinked.
  if (base) {
    std::unordered_set<std::string_view> current;
    current.reserve(records.size());
    for (const auto& r : records) current.insert(RecordKindOf<R>::key(r));
    // Walking the base rather than the folder means a shard added by another writer since the load
    // is in neither set and survives.
    for (const auto& b : *base) {
      const auto& key = RecordKindOf<R>::key(b);
      if (current.contains(key)) continue;
      CORE_TRY(remove_shard(shard_record_path(store_dir, kind, key)));
    }
    return {};
  }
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
    if (::unlink(it->path().c_str()) != 0 && errno != ENOENT)
      return core::fail("Failed to remove " + it->path().string() + ": " + std::strerror(errno));
  }
  return {};
}

// Errs towards true: a kind folder that exists but cannot be listed counts as holding shards, so
// write_store_shards refuses rather than risk a sweep. A missing folder lists as empty.
bool any_record_shards(const fs::path& store_dir) {
  for (RecordKind kind : kAllRecordKinds) {
    auto paths = list_shard_files(kind_dir_of(store_dir, kind));
    if (!paths || !paths->empty()) return true;
  }
  return false;
}

// Three-way merge of one value, with b the base, c the current value and d the one on disk. The
// side that changed wins: 1, 2, 1 gives 2 and 1, 1, 3 gives 3. Both sides changing to the same
// value is fine, but 1, 2, 3 is a conflict and gives nullopt.
template <class T>
std::optional<T> merge_value(const T& b, const T& c, const T& d) {
  if (c == b) return d;
  if (d == b) return c;
  if (c == d) return d;
  return std::nullopt;
}

const NamedPlanRecord* find_plan(const std::vector<NamedPlanRecord>& plans, const std::string& id) {
  for (const auto& p : plans)
    if (p.plan_id == id) return &p;
  return nullptr;
}

// Merges plan by plan, matched on plan_id, so edits to different plans combine. One conflicting
// plan makes the whole merge nullopt.
std::optional<std::vector<NamedPlanRecord>> merge_named_plans(const std::vector<NamedPlanRecord>& b,
                                                              const std::vector<NamedPlanRecord>& c,
                                                              const std::vector<NamedPlanRecord>& d) {
  std::vector<std::string> ids;
  auto collect = [&](const std::vector<NamedPlanRecord>& plans) {
    for (const auto& p : plans)
      if (std::find(ids.begin(), ids.end(), p.plan_id) == ids.end()) ids.push_back(p.plan_id);
  };
  // The collection order sets the output order: plans on disk keep their places and plans found
  // only in the current store follow. Disk [p1, p2] with current [p3, p1] is visited as p1, p2,
  // p3.
  collect(d);
  collect(c);
  collect(b);
  std::vector<NamedPlanRecord> out;
  for (const auto& id : ids) {
    const NamedPlanRecord* pb = find_plan(b, id);
    const NamedPlanRecord* pc = find_plan(c, id);
    const NamedPlanRecord* pd = find_plan(d, id);
    if (pb) {
      // Untouched here, so the disk version stands; if the plan was deleted on disk, it stays
      // deleted.
      if (pc && *pc == *pb) {
        if (pd) out.push_back(*pd);
      } else if (pc) {
        // Edited here but deleted on disk is a conflict, since either choice would lose a change.
        if (!pd) return std::nullopt;
        if (*pd == *pb) out.push_back(*pc);
        else if (*pd == *pc) out.push_back(*pd);
        else return std::nullopt;
      } else if (pd && !(*pd == *pb)) {
        // Deleted here but edited on disk is the mirror conflict. If the disk copy is unchanged or
        // also gone, the plan is simply left out.
        return std::nullopt;
      }
    } else if (pc) {
      // Both sides may have added the same id since the base; that is accepted only when the two
      // plans are equal.
      if (!pd) out.push_back(*pc);
      else if (*pd == *pc) out.push_back(*pd);
      else return std::nullopt;
    } else if (pd) {
      out.push_back(*pd);
    }
  }
  return out;
}

// Blanks the fields merge_store_meta can merge, plus the generation, so comparing two results
// shows whether anything else differs.
StoreMeta without_plan_fields(StoreMeta meta) {
  meta.plan.entries.clear();
  meta.named_plans.plans.clear();
  meta.named_plans.active_plan_id.reset();
  meta.metadata.generation = 0;
  return meta;
}

}  // namespace

core::Result<std::vector<fs::path>> list_shard_files(const fs::path& kind_dir) {
  std::vector<fs::path> paths;
  std::error_code ec;
  fs::directory_iterator it(kind_dir, ec);
  if (ec) {
    // A kind that has no folder yet is an empty list, not an error; other failures to open it are
    // reported.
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

core::Result<ProjectStore> read_sharded_store(const fs::path& store_dir) {
  CORE_TRY_ASSIGN(meta, read_store_meta_envelope(store_dir / "store.meta"));
  // The version check comes before any shard is read, so an unsupported store is refused as a
  // whole instead of showing up as a list of unreadable records.
  CORE_TRY(check_reader_schema_of(meta.schema, store_dir));
  ShardRecords shards;
  std::vector<UnreadableRecord> unreadable;
  {
    CORE_TRY_ASSIGN(paths, sorted_shards(store_dir, RecordKind::Issues));
    read_kind(store_dir, paths, shards.issues.entries, unreadable);
  }
  {
    CORE_TRY_ASSIGN(paths, sorted_shards(store_dir, RecordKind::Decisions));
    read_kind(store_dir, paths, shards.decisions.entries, unreadable);
  }
  {
    CORE_TRY_ASSIGN(paths, sorted_shards(store_dir, RecordKind::Milestones));
    read_kind(store_dir, paths, shards.milestones.entries, unreadable);
  }
  {
    CORE_TRY_ASSIGN(paths, sorted_shards(store_dir, RecordKind::Epics));
    read_kind(store_dir, paths, shards.epics.entries, unreadable);
  }
  {
    CORE_TRY_ASSIGN(paths, sorted_shards(store_dir, RecordKind::People));
    read_kind(store_dir, paths, shards.people.entries, unreadable);
  }
  shards.unreadable_records = std::move(unreadable);
  return project_store_from_store_meta(std::move(meta), std::move(shards));
}

StoreMeta store_meta_from_store(const ProjectStore& store) { return store_meta_from_project_store(store); }

std::optional<StoreMeta> merge_store_meta(const StoreMeta& base, const StoreMeta& current, const StoreMeta& on_disk) {
  // Only plan edits can be merged. If this store changed any other store.meta field since the
  // base, the caller has to treat the write as stale.
  if (!(without_plan_fields(base) == without_plan_fields(current))) return std::nullopt;
  // Starting from the disk copy keeps the other writer's changes outside the plan fields. The
  // result still carries the disk generation, which write_store_shards raises afterwards.
  StoreMeta out = on_disk;
  auto entries = merge_value(base.plan.entries, current.plan.entries, on_disk.plan.entries);
  if (!entries) return std::nullopt;
  out.plan.entries = std::move(*entries);
  auto plans = merge_named_plans(base.named_plans.plans, current.named_plans.plans, on_disk.named_plans.plans);
  if (!plans) return std::nullopt;
  out.named_plans.plans = std::move(*plans);
  auto active = merge_value(base.named_plans.active_plan_id, current.named_plans.active_plan_id,
                            on_disk.named_plans.active_plan_id);
  // This tests the outer optional, which is empty only on conflict. A merge that agrees on having
  // no active plan yields a set outer value holding an empty one, and passes.
  if (!active) return std::nullopt;
  out.named_plans.active_plan_id = std::move(*active);
  return out;
}

// Writes the people shards alone and leaves store.meta and its generation as they are. A null
// `base_people` makes `people` the full list, so shards of anyone not in it are removed.
core::Status write_people_shards(const fs::path& store_dir, const std::vector<PersonRecord>& people,
                                 const std::vector<PersonRecord>* base_people, std::uint32_t format_version) {
  return write_kind(store_dir, people, base_people, format_version);
}

namespace {

// Everything after the store.meta decision: record shards, removals, then
// store.meta itself when `meta` is set.
core::Status write_records_then_meta(const fs::path& store_dir, const ProjectStore* base, const ProjectStore& store,
                                     const std::optional<StoreMeta>& meta) {
  const std::uint32_t format = store.schema.wire_format_version;
  // The first failure ends the sequence. Shards already written stay, but store.meta is not
  // replaced, so its generation does not advance for a partial write.
  CORE_TRY(write_kind(store_dir, store.issues.entries, base ? &base->issues.entries : nullptr, format));
  CORE_TRY(write_kind(store_dir, store.decisions.entries, base ? &base->decisions.entries : nullptr, format));
  CORE_TRY(write_kind(store_dir, store.milestones.entries, base ? &base->milestones.entries : nullptr, format));
  CORE_TRY(write_kind(store_dir, store.epics.entries, base ? &base->epics.entries : nullptr, format));
  CORE_TRY(write_people_shards(store_dir, store.people.entries, base ? &base->people.entries : nullptr, format));
  if (!meta) return {};
  const fs::path meta_path = store_dir / "store.meta";
  CORE_TRY_ASSIGN(bytes, encode_store_meta_file(meta_path, *meta));
  return write_file_atomically(meta_path, bytes);
}

}  // namespace

// A null `base` means a whole-store write: nothing is compared for staleness and shards not in
// `store` are swept. Otherwise `base` must be the store as it was loaded, because both the
// differences and the expected generation come from it.
core::Status write_store_shards(const fs::path& store_dir, const ProjectStore* base, const ProjectStore& store) {
  const StoreMeta current = store_meta_from_store(store);
  const bool meta_changed = base == nullptr || !(store_meta_from_store(*base) == current);

  // A store.meta that went missing must not turn a whole-store write into a
  // sweep of every record shard another writer left there.
  if (base == nullptr && !store_meta_exists(store_dir) && any_record_shards(store_dir))
    return core::fail("Refusing to write the store at " + store_dir.string() +
                      ": store.meta is missing but record shards exist under " + (store_dir / "records").string() +
                      "; run `kavel doctor` to inspect them before writing a whole store");

  // When only records changed, store.meta is neither locked nor rewritten and the generation stays
  // the same, so such a write does not make other loaded stores stale.
  if (!meta_changed) return write_records_then_meta(store_dir, base, store, std::nullopt);

  std::error_code ec;
  fs::create_directories(store_dir, ec);
  if (ec) return core::fail("Failed to create " + store_dir.string() + ": " + ec.message());

  // store.meta's hold spans the generation check and the final write of
  // store.meta, so checking and raising the generation is one step.
  const fs::path meta_path = store_dir / "store.meta";
  // `guard` is declared before `hold` so that the mutex outlives the lock on it. The mutex is
  // taken first, then the lock file, and both are held until the write returns.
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
    // A missing store.meta counts as generation 0, so the first one written gets generation 1.
    const std::uint64_t disk_generation = on_disk ? on_disk->metadata.generation : 0;
    StoreMeta chosen = current;
    if (base != nullptr) {
      const StoreMeta base_meta = store_meta_from_store(*base);
      const std::uint64_t loaded = base_meta.metadata.generation;
      // Loaded 5 and disk 5 writes the current meta as 6. Loaded 5 and disk 7 writes the merged
      // meta as 8, or fails before any shard has been touched.
      if (loaded != disk_generation) {
        // The file has vanished since the load, so there is nothing to merge with.
        if (!on_disk) return core::fail(stale_message(loaded, disk_generation));
        auto merged = merge_store_meta(base_meta, current, *on_disk);
        if (!merged) return core::fail(stale_message(loaded, disk_generation));
        chosen = std::move(*merged);
      }
    }
    // The new generation builds on the disk value, not the loaded one, so it never goes backwards.
    // At the largest 64-bit value it stays there, since wrapping to 0 would look like a missing
    // store.meta.
    chosen.metadata.generation =
        disk_generation == std::numeric_limits<std::uint64_t>::max() ? disk_generation : disk_generation + 1;
    return write_records_then_meta(store_dir, base, store, chosen);
  });
}

core::Status write_store_guarded(const fs::path& store_dir, const ProjectStore* base, const ProjectStore& store) {
  return with_whole_store_hold(store_dir, [&] { return write_store_shards(store_dir, base, store); });
}

}  // namespace model
