// Writing the store: each kind folder's changed shards written (a record
// another writer saved since the load rebased onto theirs), removed records'
// shards removed, store.meta raised a generation under its hold and renamed
// into place last, and the files of writers that died swept once.
#include "model/store/sharded_store.hpp"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "core/fs.hpp"
#include "core/worker_pool.hpp"
#include "git/store_snapshot.hpp"
#include "model/store/agent_guard_state.hpp"
#include "model/store/store_files.hpp"
#include "model/store/store_lock.hpp"
#include "changed_files.hpp"
#include "flush_group.hpp"
#include "kind_listing.hpp"
#include "record_rebase.hpp"
#include "shard_cache.hpp"
#include "write_plan.hpp"

namespace model::store {

using namespace records;

namespace fs = std::filesystem;

using namespace detail;

namespace {

std::string stale_message(std::uint64_t loaded, std::uint64_t on_disk) {
  return std::string(kStaleStoreWrite) + ": store changed on disk since it was loaded (loaded generation " +
         std::to_string(loaded) + ", on-disk generation " + std::to_string(on_disk) +
         "); reload the store and reapply the change";
}

// Writes one record's shard as a step of `plan`: the text past what the
// reader decodes is refused before anything is written.
// `written`, when given, gets the shard and the blob id of its bytes.
template <class R>
core::Status plan_record(WritePlan& plan, const fs::path& path, const R& record, std::uint32_t format,
                         std::vector<WrittenShard>* written) {
  CORE_TRY_ASSIGN(bytes, encode_record_file(path, record, format));
  CORE_TRY(plan.add_file(path, bytes));
  if (written) written->push_back({RecordKindOf<R>::kind, path, git::blob_id_of(bytes)});
  return {};
}

// The kinds whose records are new under an id no other record holds: a
// new one is never written over a shard already there.
template <class R>
constexpr bool kNewRecordMustBeAbsent =
    RecordKindOf<R>::kind == RecordKind::Issues || RecordKindOf<R>::kind == RecordKind::Decisions;

template <class R>
constexpr std::string_view record_noun() {
  return RecordKindOf<R>::kind == RecordKind::Issues ? "Issue" : "Decision";
}

// A write against a base tells in `written` the shards it writes.
template <class R>
core::Status write_kind(WritePlan& plan, const fs::path& store_dir, const std::vector<R>& records,
                        const std::vector<R>* base, std::uint32_t format,
                        std::vector<WrittenShard>* written = nullptr) {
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
      // An issue or decision new to this write whose shard is there by now
      // (another writer filed one under the id, or the working store was
      // brought up to a store ref that holds one) is another record: the
      // write is refused rather than made over it, and made again on a
      // fresh load.
      if (before == nullptr && kNewRecordMustBeAbsent<R> && path_metadata_readable(path)) {
        if (auto disk = decode_shard_envelope<R>(path); disk && *disk == r) continue;
        return new_record_taken(record_noun<R>(), key);
      }
      // Saved by someone else since this writer loaded it: the writer's
      // change goes onto that record rather than over it.
      if (before != nullptr && path_metadata_readable(path))
        if (auto disk = decode_shard_envelope<R>(path); disk && !(*disk == *before)) {
          StoreWriteJournal::note_not_as_given();
          const R rebased = detail::rebase_record(*before, r, *disk);
          if (rebased == *disk) continue;
          CORE_TRY(plan_record(plan, path, rebased, format, written));
          continue;
        }
    }
    CORE_TRY(plan_record(plan, path, r, format, written));
  }
  // Same length with every key in its base place: nothing was removed.
  if (base && !aligned) {
    std::unordered_set<std::string_view> current;
    current.reserve(records.size());
    for (const auto& r : records) current.insert(RecordKindOf<R>::key(r));
    for (const auto& b : *base) {
      const auto& key = RecordKindOf<R>::key(b);
      if (current.contains(key)) continue;
      plan.add_removal(shard_record_path(store_dir, kind, key));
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
    plan.add_removal(it->path());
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

}  // namespace

core::Status write_people_shards(const fs::path& store_dir, const std::vector<PersonRecord>& people,
                                 const std::vector<PersonRecord>* base_people, std::uint32_t format_version) {
  WritePlan plan(store_dir);
  CORE_TRY(write_kind(plan, store_dir, people, base_people, format_version));
  return plan.carry_out();
}

namespace {

// Everything after the store.meta decision: record shards, removals, then
// store.meta itself when `meta` is set, as one write.
core::Status write_records_then_meta(const fs::path& store_dir, const ProjectStore* base, const ProjectStore& store,
                                     const std::optional<StoreMeta>& meta) {
  const fs::path meta_path = store_dir / "store.meta";
  // store.meta is encoded beside the record writes and takes its name only
  // once every record is in place: a crash before that leaves the records
  // without it, as writing it after them does.
  std::optional<core::Result<std::string>> encoded;
  std::optional<core::Beside> encoding;
  if (meta) encoding.emplace([&] { encoded.emplace(encode_store_meta_file(meta_path, *meta)); });
  const std::uint32_t format = store.schema.wire_format_version;
  WritePlan plan(store_dir);
  // The shards a write against a base makes, for this process's record
  // cache once they are in place.
  std::vector<WrittenShard> written;
  std::vector<WrittenShard>* const telling = base ? &written : nullptr;
  auto records = [&]() -> core::Status {
    CORE_TRY(write_kind(plan, store_dir, store.issues.entries, base ? &base->issues.entries : nullptr, format, telling));
    CORE_TRY(write_kind(plan, store_dir, store.decisions.entries, base ? &base->decisions.entries : nullptr, format,
                        telling));
    CORE_TRY(write_kind(plan, store_dir, store.milestones.entries, base ? &base->milestones.entries : nullptr, format,
                        telling));
    CORE_TRY(write_kind(plan, store_dir, store.epics.entries, base ? &base->epics.entries : nullptr, format, telling));
    return write_kind(plan, store_dir, store.people.entries, base ? &base->people.entries : nullptr, format, telling);
  };
  core::Status planned = records();
  if (encoding) {
    encoding->wait();
    if (planned && !*encoded) planned = std::unexpected(std::move(encoded->error()));
    // Its hold is the caller's, taken over the generation check.
    if (planned) planned = plan.add_file(meta_path, **encoded, true);
  }
  if (!planned) return planned;
  // A process whose writes queue one behind another (the resident owner)
  // reads its own store.meta back at once: its kept store's check, the next
  // write's generation check. Decoded here while the files are flushed,
  // those reads find it by its bytes.
  std::optional<core::Beside> decoding;
  if (meta && flush_group_of(store_dir))
    decoding.emplace([&] { (void)decode_store_meta_bytes(**encoded, meta_path); });
  CORE_TRY(plan.carry_out());
  remember_written_shards(written);
  return {};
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
        StoreWriteJournal::note_meta_merged();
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

bool interrupted_store_write_pending(const fs::path& store_dir) { return interrupted_write_pending(store_dir); }

core::Status finish_interrupted_store_write(const fs::path& store_dir) {
  if (!interrupted_write_pending(store_dir)) return {};
  return with_whole_store_hold(store_dir, [&] { return finish_interrupted_write(store_dir); });
}

core::Status write_store_guarded(const fs::path& store_dir, const ProjectStore* base, const ProjectStore& store) {
  return with_whole_store_hold(store_dir, [&]() -> core::Status {
    // A write a killed writer left half made is finished before its
    // temporary files could be taken for leftovers.
    CORE_TRY(finish_interrupted_write(store_dir));
    if (first_sweep_of(store_dir)) sweep_stale_temp_files(store_dir);
    return write_store_shards(store_dir, base, store);
  });
}

}  // namespace model::store
