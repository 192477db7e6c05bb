/*
 * Turns the single-file legacy store, project.kavel, into store.meta plus one shard per record.
 * Reading decompresses the blob, checks its encoding, parses and verifies it, and rejects
 * duplicate issue ids, all before anything is written. The new files are then written under the
 * whole-store hold, and only after that succeeds is the old file renamed to project.kavel.bak.
 * Loads prefer store.meta, so the moment it appears is the moment the new form takes over.
 */
#include "model/store/store_migrate.hpp"

#include <cstdio>
#include <cstring>
#include <system_error>

#include "core/fs.hpp"
#include "core/time.hpp"
#include "model/store/legacy_store.hpp"
#include "model/store/sharded_store.hpp"
#include "model/store/store_files.hpp"
#include "model/store/store_io.hpp"
#include "model/store/store_lock.hpp"

namespace model::store {

using namespace records;

namespace fs = std::filesystem;

// Text appended to error messages. It only tests that the backup's metadata can be read; the
// content is not examined.
std::string legacy_store_recovery_hint(const fs::path& file) {
  const fs::path backup = file.parent_path() / "project.kavel.bak";
  if (path_metadata_readable(backup))
    return "\n (backup: " + backup.string() + "; copy it over " + file.string() + " to recover)";
  return " (no backup available; the store cannot be recovered automatically)";
}

core::Result<ProjectStore> read_legacy_store_file(const fs::path& file) {
  const std::string path = file.string();
  auto bytes = core::read_file(file);
  if (!bytes) {
    std::string reason = bytes.error().message;
    // Keeps what follows the last ": ", since the path is named again below: "cannot open x:
    // Permission denied" becomes "Permission denied". A message without that separator is used
    // whole.
    if (const auto at = reason.rfind(": "); at != std::string::npos) reason = reason.substr(at + 2);
    return core::fail("Failed to read project store " + path + ": " + reason);
  }
  auto text = zstd_decompress(*bytes);
  if (!text)
    return core::fail("Failed to decompress project store " + path + ": " + text.error().message +
                      legacy_store_recovery_hint(file));
  // An empty string from utf8_error means the text is valid; otherwise it holds the reason.
  if (auto bad = utf8_error(*text); !bad.empty())
    return core::fail("Decompressed store is not valid UTF-8 " + path + ": " + bad);
  CORE_TRY_ASSIGN(parsed, parse_project_store_file(*text, path));
  CORE_TRY_ASSIGN(verified,
                  verify_legacy_store(std::move(parsed), path, legacy_store_recovery_hint(file), core::now_rfc3339()));
  // Matters for the conversion too: a shard's path is derived from its issue id, so two equal ids
  // would land on one file and the later write would replace the earlier.
  CORE_TRY(check_unique_issue_ids(verified.snapshot, path));
  // The explicit move is needed because a member of a local is not moved implicitly on return.
  return std::move(verified.snapshot);
}

core::Status migrate_legacy_store_file(const fs::path& store_dir, const ProjectStore& store) {
  return with_whole_store_hold(store_dir, [&]() -> core::Status {
    // Shards are written in the format the legacy store itself names; conversion does not raise
    // the version, which is left to migrate_store_wire_format.
    const std::uint32_t format = store.schema.wire_format_version;
    const fs::path meta_path = store_dir / "store.meta";
    // Encoding first: a store that cannot be written leaves nothing behind.
    CORE_TRY_ASSIGN(meta_bytes, encode_store_meta_file(meta_path, store_meta_from_store(store)));
    std::error_code ec;
    fs::create_directories(store_dir, ec);
    if (ec) return core::fail("Failed to create " + store_dir.string() + ": " + ec.message());
    // Shards first and store.meta last: until store.meta exists every load
    // still converts from project.kavel, so a failure part-way loses nothing.
    for (const auto& r : store.issues.entries)
      CORE_TRY(write_issue_shard(shard_record_path(store_dir, RecordKind::Issues, r.issue_id), r, format));
    for (const auto& r : store.decisions.entries)
      CORE_TRY(write_decision_shard(shard_record_path(store_dir, RecordKind::Decisions, r.decision_id), r, format));
    for (const auto& r : store.milestones.entries)
      CORE_TRY(
          write_milestone_shard(shard_record_path(store_dir, RecordKind::Milestones, r.milestone_id), r, format));
    for (const auto& r : store.epics.entries)
      CORE_TRY(write_epic_shard(shard_record_path(store_dir, RecordKind::Epics, r.prefix), r, format));
    for (const auto& r : store.people.entries)
      CORE_TRY(write_person_shard(shard_record_path(store_dir, RecordKind::People, r.user_id), r, format));
    // Runs inside the hold taken above. If it fails, the error reaches migrate_legacy_store before
    // its rename, so project.kavel remains the source for the next load.
    return write_store_file_held(meta_path, meta_bytes);
  });
}

// Returns false, not an error, when there is no legacy file to convert, and true once the old file
// has been retired.
core::Result<bool> migrate_legacy_store(const fs::path& store_dir) {
  const fs::path legacy = store_dir / "project.kavel";
  if (!path_metadata_readable(legacy)) return false;
  CORE_TRY_ASSIGN(store, read_legacy_store_file(legacy));
  CORE_TRY(migrate_legacy_store_file(store_dir, store));
  const fs::path backup = store_dir / "project.kavel.bak";
  // An earlier backup of that name is replaced. If the rename fails the caller gets an error, yet
  // store.meta is already in place, so the next load reads the shards and ignores the leftover
  // project.kavel.
  if (std::rename(legacy.c_str(), backup.c_str()) != 0)
    return core::fail("Failed to retire blob " + legacy.string() + " -> " + backup.string() + ": " +
                      std::strerror(errno));
  return true;
}

}  // namespace model::store
