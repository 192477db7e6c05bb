// The legacy single-file store `.kavel/project.kavel` and its one-time
// conversion into shards. The converted file stays beside the store as
// project.kavel.bak; this program never writes a project.kavel.
#pragma once

#include <filesystem>
#include <string>

#include "core/error.hpp"
#include "model/records/project_store.hpp"

namespace model::store {

// "\n (backup: {}; copy it over {} to recover)" when project.kavel.bak sits
// beside `file`, else " (no backup available; the store cannot be recovered
// automatically)".
[[nodiscard]] std::string legacy_store_recovery_hint(const std::filesystem::path& file);

// Reads, checks and bootstraps the file; writes nothing.
[[nodiscard]] core::Result<records::ProjectStore> read_legacy_store_file(const std::filesystem::path& file);

// Writes a store read from the legacy file as record shards and then
// store.meta (its generation kept), under the whole-store hold.
[[nodiscard]] core::Status migrate_legacy_store_file(const std::filesystem::path& store_dir,
                                                     const records::ProjectStore& store);

// Converts `<store_dir>/project.kavel` when present; the file is renamed to
// project.kavel.bak only once store.meta is written. False when absent.
[[nodiscard]] core::Result<bool> migrate_legacy_store(const std::filesystem::path& store_dir);

}  // namespace model::store
