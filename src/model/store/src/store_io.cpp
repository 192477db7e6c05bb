/*
 * Loads and saves a project's store, which exists on disk either as store.meta with one shard file
 * per record or as a single legacy project.kavel. The usual load resolves the store directory,
 * converts a legacy file first if store.meta is absent, reads the shards, then fills in catalog
 * labels and refuses duplicate issue ids. Saving runs the opposite way: quarantine and duplicate
 * checks come first, the directory is created next, and write_store_guarded does the writing. When
 * both forms are on disk, store.meta wins.
 */
#include "model/store/store_io.hpp"

#include <system_error>
#include <unordered_set>

#include "git/repo.hpp"
#include "model/store/sharded_store.hpp"
#include "model/store/store_files.hpp"
#include "model/store/store_lock.hpp"
#include "model/store/store_migrate.hpp"
#include "model/store/store_read_blobs.hpp"

namespace model::store {

using namespace records;

namespace fs = std::filesystem;

namespace {

bool legacy_present(const fs::path& file) { return path_metadata_readable(file); }

core::Error no_store(const fs::path& store_dir) {
  return core::Error{"Failed to read project store: no store found under " + store_dir.string(), {}};
}

// Last step of the full loads, for sharded and legacy data alike. Labels are filled in on the
// in-memory store only; nothing is written here, so they reach disk with the next save.
core::Result<ProjectStore> finish_load(ProjectStore store, const fs::path& store_dir) {
  backfill_label_entries(store.labels.entries);
  CORE_TRY(check_unique_issue_ids(store, store_dir.string()));
  return store;
}

core::Status create_store_dir(const fs::path& store_dir) {
  std::error_code ec;
  // The error_code overload turns a failure into a Status instead of an exception. A directory
  // that already exists is not an error, so savers can call this every time.
  fs::create_directories(store_dir, ec);
  if (ec) return core::fail("Failed to create " + store_dir.string() + ": " + ec.message());
  return {};
}

}  // namespace

// The root comes from git::resolve_store_root and may differ from the workspace passed in, so
// build store paths through this function rather than by appending to the workspace.
fs::path store_dir_for(const fs::path& workspace) { return git::resolve_store_root(workspace) / ".kavel"; }

fs::path legacy_store_file_path(const fs::path& workspace) { return store_dir_for(workspace) / "project.kavel"; }

bool store_exists(const fs::path& workspace) {
  const fs::path dir = store_dir_for(workspace);
  return store_meta_exists(dir) || legacy_present(dir / "project.kavel");
}

core::Result<ProjectStore> load_store(const fs::path& workspace) { return load_store(workspace, nullptr); }

// Loading can write: a store with only project.kavel is converted on disk before it is read.
core::Result<ProjectStore> load_store(const fs::path& workspace, git::ReadBlobs* read_blobs) {
  const fs::path store_dir = store_dir_for(workspace);
  if (!store_meta_exists(store_dir)) {
    if (!legacy_present(store_dir / "project.kavel")) return std::unexpected(no_store(store_dir));
    // The bool result is dropped. False means project.kavel disappeared after the test above, for
    // instance because another process has just converted it; the read below then settles whether
    // there is a store.
    CORE_TRY(migrate_legacy_store(store_dir));
  }
  CORE_TRY_ASSIGN(store, read_sharded_store(store_dir, read_blobs));
  return finish_load(std::move(store), store_dir);
}

// Reads either form without converting, so the disk stays as it was. The legacy file is looked up
// through the workspace while store.meta is looked up in store_dir; load_store_guarded passes a
// store_dir derived from the same workspace, so there the two agree.
core::Result<ProjectStore> load_store_at_dir(const fs::path& workspace, const fs::path& store_dir) {
  if (store_meta_exists(store_dir)) {
    CORE_TRY_ASSIGN(store, read_sharded_store(store_dir));
    return finish_load(std::move(store), store_dir);
  }
  const fs::path legacy = legacy_store_file_path(workspace);
  if (!legacy_present(legacy)) return std::unexpected(no_store(store_dir));
  CORE_TRY_ASSIGN(store, read_legacy_store_file(legacy));
  return finish_load(std::move(store), store_dir);
}

core::Result<ProjectStore> load_store_guarded(const fs::path& workspace) {
  const fs::path store_dir = store_dir_for(workspace);
  // Calls load_store_at_dir and not load_store, because load_store may convert a legacy store, and
  // that conversion asks for this same whole-store hold again.
  return with_whole_store_hold(store_dir, [&] { return load_store_at_dir(workspace, store_dir); });
}

// Reads store.meta alone and checks its schema, without opening any shard.
core::Result<ProjectStore> check_reader_schema(const fs::path& store_dir) {
  CORE_TRY_ASSIGN(meta, read_store_meta_envelope(store_dir / "store.meta"));
  CORE_TRY(check_reader_schema_of(meta.schema, store_dir));
  // The empty shard set leaves issues, decisions, milestones, epics and people empty in the
  // result. Callers must not take that to mean the project has none, nor treat the result as a
  // full store to save. Labels are not backfilled either.
  return project_store_from_store_meta(std::move(meta), {});
}

// Cheaper than load_store once store.meta exists, but the first call on a legacy store still runs
// the whole conversion.
core::Result<ProjectStore> load_store_meta(const fs::path& workspace) {
  const fs::path store_dir = store_dir_for(workspace);
  if (!store_meta_exists(store_dir)) {
    if (!legacy_present(store_dir / "project.kavel")) return std::unexpected(no_store(store_dir));
    CORE_TRY(migrate_legacy_store(store_dir));
  }
  return check_reader_schema(store_dir);
}

// Looks up one issue without loading the rest. An absent store or shard is a success holding an
// empty optional, while a shard that is present but fails to read is an error. A legacy store is
// not converted here, so its issues also come back empty.
core::Result<std::optional<IssueRecord>> read_issue_shard(const fs::path& workspace, std::string_view issue_id) {
  const fs::path store_dir = store_dir_for(workspace);
  if (!store_meta_exists(store_dir)) return std::optional<IssueRecord>{};
  const fs::path path = shard_record_path(store_dir, RecordKind::Issues, issue_id);
  if (!path_metadata_readable(path)) return std::optional<IssueRecord>{};
  CORE_TRY_ASSIGN(record, read_issue_shard_envelope(path));
  return std::optional<IssueRecord>(std::move(record));
}

// Saves without a base to compare against. Both checks run before the directory is created, so a
// refused store leaves no new directory behind.
core::Status write_store(const ProjectStore& store, const fs::path& workspace) {
  const fs::path store_dir = store_dir_for(workspace);
  CORE_TRY(check_store_not_quarantined(store));
  CORE_TRY(check_unique_issue_ids(store, store_dir.string()));
  CORE_TRY(create_store_dir(store_dir));
  return write_store_guarded(store_dir, nullptr, store);
}

// Saves a store that was loaded earlier as `base` and changed since; `base` goes along to the scan
// and to the final write.
core::Status save_store_with_base(const fs::path& workspace, const ProjectStore& base, const ProjectStore& store) {
  const fs::path store_dir = store_dir_for(workspace);
  // The store on disk decides: a shard the write changes that cannot be
  // read now, or one this process never read without fault, quarantines
  // the write just the same.
  if (store_meta_exists(store_dir)) {
    // Only a carrier for the scan's findings, so that the same quarantine check can judge them;
    // its other fields stay at their defaults.
    ProjectStore on_disk;
    CORE_TRY_ASSIGN(unreadable, scan_unreadable_records_for_write(store_dir, base, store));
    on_disk.unreadable_records = std::move(unreadable);
    CORE_TRY(check_store_not_quarantined(on_disk));
  } else {
    // Without store.meta this load converts a legacy file, or fails when there is none. A first
    // save therefore has to go through write_store.
    CORE_TRY_ASSIGN(current, load_store(workspace));
    CORE_TRY(check_store_not_quarantined(current));
  }
  // The caller's copy is checked too, since it may carry unreadable records from its own load even
  // if the disk reads well now.
  CORE_TRY(check_store_not_quarantined(store));
  CORE_TRY(check_unique_issue_ids(store, store_dir.string()));
  CORE_TRY(create_store_dir(store_dir));
  return write_store_guarded(store_dir, &base, store);
}

// Raises the store to wire format 3 and tells whether it rewrote anything. A store at version 2 is
// saved as 3 and gives true; a second call loads 3 and returns false. The quarantine check comes
// before the version test, so a quarantined store is an error even if it is already at 3.
core::Result<bool> migrate_store_wire_format(const fs::path& workspace) {
  const fs::path store_dir = store_dir_for(workspace);
  CORE_TRY_ASSIGN(store, load_store(workspace));
  CORE_TRY(check_store_not_quarantined(store));
  if (store.schema.wire_format_version > 2) return false;
  store.schema.wire_format_version = 3;
  CORE_TRY(check_unique_issue_ids(store, store_dir.string()));
  CORE_TRY(create_store_dir(store_dir));
  CORE_TRY(write_store_guarded(store_dir, nullptr, store));
  return true;
}

core::Status check_store_not_quarantined(const ProjectStore& store) { return check_store_writable(store); }

// Fails on the first repeat: with ids A-1, A-2, A-1 the third entry is reported.
core::Status check_unique_issue_ids(const ProjectStore& store, std::string_view shown_path) {
  // The views point into the store's own id strings, which stay put because the store is const
  // here and outlives the set.
  std::unordered_set<std::string_view> seen;
  for (const auto& issue : store.issues.entries)
    if (!seen.insert(issue.issue_id).second)
      return core::fail("Store invariant violated for " + std::string(shown_path) + ": duplicate issue_id '" +
                        issue.issue_id + "'");
  return {};
}

// The list is moved into a registry, which is what the catalog helper works on, and moved back, so
// existing entries are not copied.
void backfill_label_entries(std::vector<LabelEntry>& entries) {
  LabelRegistry registry{std::move(entries)};
  append_missing_catalog_labels(registry);
  entries = std::move(registry.entries);
}

std::vector<LabelEntry> canonical_label_entries() { return catalog_label_registry().entries; }

}  // namespace model::store
