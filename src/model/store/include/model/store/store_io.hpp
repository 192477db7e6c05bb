// The entry points through which everything else loads and saves a store,
// always by naming a path inside the workspace. They choose between the
// sharded layout and the legacy single file, refuse stores newer than this
// reader, refuse to write over a partially loaded store, and keep issue ids
// unique.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "model/records/issue_record.hpp"
#include "model/records/labels.hpp"
#include "model/records/project_store.hpp"

namespace model::store {

inline constexpr std::string_view kQuarantineTag = "STORE_QUARANTINED:";

// `<store root>/.kavel` for any path inside the workspace.
[[nodiscard]] std::filesystem::path store_dir_for(const std::filesystem::path& workspace);
[[nodiscard]] std::filesystem::path legacy_store_file_path(const std::filesystem::path& workspace);
[[nodiscard]] bool store_exists(const std::filesystem::path& workspace);

// Full load; converts a legacy project.kavel into shards first.
[[nodiscard]] core::Result<records::ProjectStore> load_store(const std::filesystem::path& workspace);
// Full load from a resolved store folder; reads a legacy file in place.
[[nodiscard]] core::Result<records::ProjectStore> load_store_at_dir(const std::filesystem::path& workspace,
                                                                    const std::filesystem::path& store_dir);
// load_store_at_dir under the whole-store hold (exports).
[[nodiscard]] core::Result<records::ProjectStore> load_store_guarded(const std::filesystem::path& workspace);
// Only the store-wide record (no records, no backfill).
[[nodiscard]] core::Result<records::ProjectStore> load_store_meta(const std::filesystem::path& workspace);
[[nodiscard]] core::Result<records::ProjectStore> check_reader_schema(const std::filesystem::path& store_dir);
// One issue without loading the store; none when the shard is absent.
[[nodiscard]] core::Result<std::optional<records::IssueRecord>> read_issue_shard(const std::filesystem::path& workspace,
                                                                                 std::string_view issue_id);

// Whole store, no base: every shard written, foreign shards swept.
[[nodiscard]] core::Status write_store(const records::ProjectStore& store, const std::filesystem::path& workspace);
// Changed store against the store it was loaded as.
[[nodiscard]] core::Status save_store_with_base(const std::filesystem::path& workspace,
                                                const records::ProjectStore& base, const records::ProjectStore& store);
// Rewrites a store in wire format 3; false when it already was.
[[nodiscard]] core::Result<bool> migrate_store_wire_format(const std::filesystem::path& workspace);

// "STORE_QUARANTINED: refusing to mutate a partially loaded store; ..."
[[nodiscard]] core::Status check_store_not_quarantined(const records::ProjectStore& store);
// "Store invariant violated for {}: duplicate issue_id '{}'"
[[nodiscard]] core::Status check_unique_issue_ids(const records::ProjectStore& store, std::string_view shown_path);
void backfill_label_entries(std::vector<records::LabelEntry>& entries);
[[nodiscard]] std::vector<records::LabelEntry> canonical_label_entries();

}  // namespace model::store
