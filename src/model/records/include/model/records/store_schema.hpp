// The versioning record of a project store and its migration history.
//
// A store names the reader schema version a program needs to read it; this
// program reads schema version 1 and refuses newer stores before touching
// them. The wire format decides how shards and store.meta are written (see
// shard_envelope.hpp); it only ever moves from 2 to 3.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "toml/record.hpp"

namespace model::records {

inline constexpr std::uint32_t kReaderSchemaVersion = 1;
inline constexpr std::uint32_t kDefaultWireFormat = 2;
inline constexpr std::string_view kStoreKind = "project.kavel";
inline constexpr std::string_view kCreatedBy = "kavel";
inline constexpr std::string_view kToolVersion = "0.8.0";
inline constexpr std::string_view kBootstrapMigratedFrom = "schema-v0";
inline constexpr std::string_view kBootstrapNotes = "Bootstrap migration into explicit reader-versioned schema.";

struct MigrationRecord {
  std::uint32_t from_version = 0;
  std::uint32_t to_version = 0;
  std::string applied_at;
  std::string tool_version;
  std::optional<std::string> notes;
  friend bool operator==(const MigrationRecord&, const MigrationRecord&) = default;
};

struct StoreSchema {
  std::string store_kind;
  std::uint32_t schema_version = 0;
  std::uint32_t min_supported_reader_version = 0;
  std::string created_by;
  std::optional<std::string> migrated_from;
  std::vector<MigrationRecord> migration_history;
  std::uint32_t wire_format_version = kDefaultWireFormat;
  friend bool operator==(const StoreSchema&, const StoreSchema&) = default;
};

// The schema of a store created now: exactly the four always-written keys.
[[nodiscard]] StoreSchema new_store_schema();

// Lifts a schema-version-0 legacy snapshot to version 1 and records the step.
// Returns whether anything changed. `applied_at` is the current UTC time.
bool apply_bootstrap_migration(StoreSchema& schema, std::string_view applied_at,
                               std::string_view tool_version = kToolVersion);

// Refuses a sharded store this program cannot read; `store_dir` is named in
// the message. The reader-version check comes first.
[[nodiscard]] core::Status check_store_meta_versions(const StoreSchema& schema, std::string_view store_dir);

// The same for a legacy snapshot; `store_file` is named in the message.
[[nodiscard]] core::Status check_legacy_snapshot_versions(const StoreSchema& schema, std::string_view store_file);

// migrate-stores for the schema: raises the wire format to 3. Returns false
// when the store was already converted.
bool raise_wire_format(StoreSchema& schema);

}  // namespace model::records

template <>
struct toml::RecordTraits<model::records::MigrationRecord> {
  static constexpr std::string_view name = "MigrationRecord";
  static const auto& fields() {
    using model::records::MigrationRecord;
    static const auto f = std::make_tuple(toml::required("from_version", &MigrationRecord::from_version),
                                          toml::required("to_version", &MigrationRecord::to_version),
                                          toml::required("applied_at", &MigrationRecord::applied_at),
                                          toml::required("tool_version", &MigrationRecord::tool_version),
                                          toml::optional("notes", &MigrationRecord::notes));
    return f;
  }
};

template <>
struct toml::RecordTraits<model::records::StoreSchema> {
  static constexpr std::string_view name = "StoreSchema";
  static const auto& fields() {
    using model::records::StoreSchema;
    static const auto f = std::make_tuple(
        toml::required("store_kind", &StoreSchema::store_kind),
        toml::required("schema_version", &StoreSchema::schema_version),
        toml::required("min_supported_reader_version", &StoreSchema::min_supported_reader_version),
        toml::required("created_by", &StoreSchema::created_by),
        toml::optional("migrated_from", &StoreSchema::migrated_from),
        toml::defaulted("migration_history", &StoreSchema::migration_history).skip_empty(),
        toml::defaulted("wire_format_version", &StoreSchema::wire_format_version, model::records::kDefaultWireFormat)
            .skip_default());
    return f;
  }
};
