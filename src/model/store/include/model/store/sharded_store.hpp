// Reading and writing the whole sharded store directory.
//
// A read never fails on one bad record shard: the record is left out and the
// shard listed in `unreadable_records`, which quarantines the store against
// writes. A write with a base touches only what differs from the base; a
// write without a base rewrites everything and sweeps shards of records the
// store no longer has. Either way record shards go first, removals next and
// store.meta last: store.meta is the commit point of a store-wide change,
// and its generation check runs before anything is written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "model/records/project_store.hpp"
#include "model/store/store_files.hpp"
#include "model/store/store_meta.hpp"

namespace model::store {

inline constexpr std::string_view kStaleStoreWrite = "stale store write";

// Paths of the `.rec` entries of one kind folder, unsorted; empty when the
// folder does not exist; "Failed to read {}: {}" when it cannot be listed.
[[nodiscard]] core::Result<std::vector<std::filesystem::path>> list_shard_files(const std::filesystem::path& kind_dir);

// The `.rec` names of one kind folder in byte order; empty when the folder
// does not exist. A folder this process listed before and that has not
// changed since is not listed again.
[[nodiscard]] core::Result<std::vector<std::string>> list_shard_names(const std::filesystem::path& store_dir,
                                                                      RecordKind kind);
// The issue folder's `.rec` names in byte order, shared rather than copied
// for each caller: as heard changing since they were last listed where this
// process hears them (hear_issue_names_between_writes), else listed now.
[[nodiscard]] core::Result<std::shared_ptr<const std::vector<std::string>>> issue_shard_names(
    const std::filesystem::path& store_dir);

// "Store at {} requires reader schema version {}, ..." / "... uses schema
// version {}, ..." for a store newer than this reader.
[[nodiscard]] core::Status check_reader_schema_of(const records::StoreSchema& schema,
                                                  const std::filesystem::path& store_dir);

// Shards are decoded in parallel, and a process keeps what it decoded keyed
// by each file's inode, size and times, so later reads decode only files
// replaced since (every store write replaces by rename).
[[nodiscard]] core::Result<records::ProjectStore> read_sharded_store(const std::filesystem::path& store_dir);
// The records of every kind but the issues (decisions, milestones, epics,
// people), each in the order a whole read takes them, and the shards among
// them that did not read; the issues are left empty.
[[nodiscard]] core::Result<ShardRecords> read_sharded_other_kinds(const std::filesystem::path& store_dir);

// read_sharded_store for a look at one issue: every shard is still
// stat-checked, and every shard the kept record cache cannot answer for is
// read, decoded and verified (or listed as unreadable), but of the issues
// only these are kept: the issue `issue_id`, every issue whose record
// names that id anywhere, and the issues the first one is decomposed into.
// None when such a read cannot stand in for the whole one (no kept cache,
// an id with a project key, two shards with one issue id): read the whole
// store instead.
[[nodiscard]] core::Result<std::optional<records::ProjectStore>> read_sharded_store_around_issue(
    const std::filesystem::path& store_dir, std::string_view issue_id);
// The issues a single-record write reads or changes, for
// read_sharded_store_for_write.
struct IssueSelection {
  std::vector<std::string> ids;                // the issues with these ids
  std::vector<records::IssueStatus> statuses;  // every issue in one of these
  // One issue with the largest sort order of the store, so that a new
  // issue is numbered after every stored one.
  bool largest_sort_order = false;
};
// read_sharded_store for a write that reads or changes only a few issues:
// every shard is still stat-checked, and every shard the kept record cache
// cannot answer for is read, decoded and verified (or listed as
// unreadable), but of the issues only those `selection` names are kept,
// with every issue whose shard is not named by its id (a whole load would
// count its id too). The shards are remembered in this process as read, so
// the quarantine check before the write looks only at those it changes and
// those changed since. None when such a read cannot stand in for the whole
// one (as read_sharded_store_around_issue). With `listed`, the issue
// folder's shard names as this read listed them, in byte order.
[[nodiscard]] core::Result<std::optional<records::ProjectStore>> read_sharded_store_for_write(
    const std::filesystem::path& store_dir, const IssueSelection& selection,
    std::shared_ptr<const std::vector<std::string>>* listed = nullptr);
// The same read with every issue kept: read_sharded_store for a reader that
// only looks (kept records are decoded from the cache's bytes in place, and
// nothing is kept in this process for a later read).
[[nodiscard]] core::Result<std::optional<records::ProjectStore>> read_sharded_store_for_look(
    const std::filesystem::path& store_dir);

// Drops what this process decoded, so the next read decodes every shard.
void forget_decoded_shards();
// Whether this process keeps the records it decoded (the default) or only
// what identifies each shard's bytes: a command that loads the store once
// and ends leaves them to the caller, which gets them without a copy. Every
// shard is still looked at as before; a later load takes the records from
// the cache kept between runs. Turning it off forgets what was decoded.
void keep_decoded_records(bool keep);

// What read_sharded_store would list as unreadable, plus its store.meta,
// reader-schema and duplicate issue id failures, without building the store:
// the quarantine check before a save.
[[nodiscard]] core::Result<std::vector<records::UnreadableRecord>> scan_unreadable_records(
    const std::filesystem::path& store_dir);
// The same check before a write of `store` against `base`, looking only at
// the shards the write changes and those this process has not read without
// fault: a readable shard the write leaves alone cannot lose anything to it.
[[nodiscard]] core::Result<std::vector<records::UnreadableRecord>> scan_unreadable_records_for_write(
    const std::filesystem::path& store_dir, const records::ProjectStore& base, const records::ProjectStore& store);
// For a process that writes the store of `store_dir` again and again (the
// resident owner): from its next write on, the issue folder's names are
// heard changing rather than listed before each write's check, for as long
// as no change there can have gone unheard.
void hear_issue_names_between_writes(const std::filesystem::path& store_dir);

// The store-wide part of a store; the retired map is always empty.
[[nodiscard]] StoreMeta store_meta_from_store(const records::ProjectStore& store);

// Three-way merge of the plan fields when store.meta moved on disk since the
// base was loaded; nothing when anything else changed or both sides changed
// the same plan field differently.
[[nodiscard]] std::optional<StoreMeta> merge_store_meta(const StoreMeta& base, const StoreMeta& current,
                                                        const StoreMeta& on_disk);

// The whole-store write; the caller holds the whole-store hold.
[[nodiscard]] core::Status write_store_shards(const std::filesystem::path& store_dir, const records::ProjectStore* base,
                                              const records::ProjectStore& store);

// The record step for people (the last kind), exposed for its own callers.
[[nodiscard]] core::Status write_people_shards(const std::filesystem::path& store_dir,
                                               const std::vector<records::PersonRecord>& people,
                                               const std::vector<records::PersonRecord>* base_people,
                                               std::uint32_t format_version);

// Removes temporary files of atomic writes ("<name>.tmp.<pid>") from the
// store folder and its record folders that no live writer holds: a writer
// killed between creating and renaming one leaves it behind. Called while
// holding the whole store.
void sweep_stale_temp_files(const std::filesystem::path& store_dir);

// Finishes, under the whole-store hold, a write a killed writer left half
// made (each store write renames all its files or none; see write_plan.hpp).
// Nothing to do when no writer was killed among its renames.
[[nodiscard]] core::Status finish_interrupted_store_write(const std::filesystem::path& store_dir);
// Whether a killed writer left a write half made (it is finished by the
// next write, the reconcile gate, or `kavel doctor --fix`).
[[nodiscard]] bool interrupted_store_write_pending(const std::filesystem::path& store_dir);

// The whole-store hold around write_store_shards, after a sweep of stale
// temporary files at the process's first write of the store (listing every
// record folder at each write would cost a large store more than the write).
[[nodiscard]] core::Status write_store_guarded(const std::filesystem::path& store_dir,
                                               const records::ProjectStore* base, const records::ProjectStore& store);

}  // namespace model::store
