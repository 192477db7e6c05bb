/*
 * Fills in the schema header of a new store, upgrades a version 0 header, and decides whether this
 * reader may open a store. These functions change or test only the StoreSchema passed in; saving
 * it is up to the caller. The boolean results tell whether anything changed.
 */
#include "model/records/store_schema.hpp"

namespace model::records {

StoreSchema new_store_schema() {
  StoreSchema schema;
  schema.store_kind = std::string(kStoreKind);
  schema.schema_version = kReaderSchemaVersion;
  // The minimum equals the current version, so a reader with a lower version refuses the store in
  // the checks below.
  schema.min_supported_reader_version = kReaderSchemaVersion;
  schema.created_by = std::string(kCreatedBy);
  schema.wire_format_version = kDefaultWireFormat;
  return schema;
}

// Acts only on schema version 0. Once the version is raised, another call returns false and adds
// no second history record.
bool apply_bootstrap_migration(StoreSchema& schema, std::string_view applied_at, std::string_view tool_version) {
  if (schema.schema_version != 0) return false;
  // An origin already recorded is kept.
  if (!schema.migrated_from) schema.migrated_from = std::string(kBootstrapMigratedFrom);
  schema.schema_version = kReaderSchemaVersion;
  schema.min_supported_reader_version = kReaderSchemaVersion;
  schema.migration_history.push_back(MigrationRecord{0, kReaderSchemaVersion, std::string(applied_at),
                                                     std::string(tool_version), std::string(kBootstrapNotes)});
  return true;
}

// The store opens only if both its minimum reader version and its schema version are at or below
// kReaderSchemaVersion. The minimum is tested first, so its message wins when both are too high.
core::Status check_store_meta_versions(const StoreSchema& schema, std::string_view store_dir) {
  const std::string supported = std::to_string(kReaderSchemaVersion);
  if (schema.min_supported_reader_version > kReaderSchemaVersion)
    return core::fail("Store at " + std::string(store_dir) + " requires reader schema version " +
                      std::to_string(schema.min_supported_reader_version) + ", but this Kavel supports " + supported +
                      ". Upgrade Kavel to read this store.");
  // With a reader at version N, a store at N+1 is refused even if its minimum is N.
  if (schema.schema_version > kReaderSchemaVersion)
    return core::fail("Store at " + std::string(store_dir) + " uses schema version " +
                      std::to_string(schema.schema_version) + ", but this Kavel supports up to " + supported +
                      ". Upgrade Kavel to read this store.");
  return {};
}

// Same two tests as check_store_meta_versions, but worded for a store file rather than a
// directory.
core::Status check_legacy_snapshot_versions(const StoreSchema& schema, std::string_view store_file) {
  const std::string supported = std::to_string(kReaderSchemaVersion);
  if (schema.min_supported_reader_version > kReaderSchemaVersion)
    return core::fail("Project store " + std::string(store_file) + " requires reader schema version " +
                      std::to_string(schema.min_supported_reader_version) + ", but this Kavel supports " + supported +
                      ". Upgrade Kavel to read this store.");
  if (schema.schema_version > kReaderSchemaVersion)
    return core::fail("Project store " + std::string(store_file) + " uses schema version " +
                      std::to_string(schema.schema_version) + ", but this Kavel supports up to " + supported +
                      ". Upgrade Kavel or run a compatible migration tool.");
  return {};
}

// Only ever raises the format: 2 becomes 3 and returns true, while 3 or higher is left alone and
// returns false.
bool raise_wire_format(StoreSchema& schema) {
  if (schema.wire_format_version >= 3) return false;
  schema.wire_format_version = 3;
  return true;
}

}  // namespace model::records
