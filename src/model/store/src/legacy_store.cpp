/*
 * Turns a project store kept as one TOML document into a typed value and decides whether it may be
 * used. Parsing judges only the form of the text; verify_legacy_store is a separate step the
 * caller makes next. That step holds the parsed value against its own header, then migrates the
 * schema in memory and hands the value back. Neither step writes to disk.
 */
#include "model/store/legacy_store.hpp"

#include <utility>

namespace model::store {

using namespace records;

toml::ReadResult<ProjectStoreFile> deserialize_project_store_file(const toml::Value& document) {
  return toml::from_value<ProjectStoreFile>(document, toml::Path::Document);
}

core::Result<ProjectStoreFile> parse_project_store_file(std::string_view text, std::string_view display_path) {
  auto document = toml::parse_document(text);
  if (!document)
    return core::fail("Malformed project store " + std::string(display_path) + ": " +
                      toml::render_report(document.error(), text));
  auto file = deserialize_project_store_file(*document);
  if (!file)
    return core::fail("Malformed project store " + std::string(display_path) + ": " +
                      toml::render_report(file.error(), text));
  // *file is an lvalue inside another result type, so returning it without the move would copy the
  // whole snapshot.
  return std::move(*file);
}

core::Result<ProjectStoreFile> verify_legacy_store(ProjectStoreFile file, std::string_view display_path,
                                                   std::string_view recovery_hint, std::string_view now) {
  const std::string path(display_path);
  const std::string hint(recovery_hint);
  if (file.header.magic != kLegacyStoreMagic)
    return core::fail("Malformed project store " + path + ": invalid magic '" + file.header.magic + "'" + hint);
  if (file.header.schema_version != file.snapshot.schema.schema_version)
    return core::fail("Malformed project store " + path + ": header/schema version mismatch" + hint);

  // Summed over the snapshot exactly as parsed, so this has to stay ahead of the migration below,
  // which works on the schema inside it.
  auto checksum = project_store_checksum(file.snapshot);
  if (!checksum) return core::fail("Failed to verify snapshot checksum for " + path + ": " + checksum.error().message);
  if (*checksum != file.header.snapshot_checksum) {
    // A header that carries the agenda checksum is accepted as well; it is computed only once the
    // first sum differs.
    auto agenda = project_store_agenda_checksum(file.snapshot);
    if (!agenda) return core::fail("Failed to verify snapshot checksum for " + path + ": " + agenda.error().message);
    if (*agenda != file.header.snapshot_checksum)
      return core::fail("Malformed project store " + path + ": snapshot checksum mismatch" + hint);
  }

  if (file.header.format_version > kLegacyStoreFormat)
    return core::fail("Project store " + path + " uses format version " + std::to_string(file.header.format_version) +
                      ", but this Kavel only supports up to " + std::to_string(kLegacyStoreFormat) +
                      ". Upgrade Kavel to read this store.");
  if (file.header.format_version == 0)
    return core::fail("Project store " + path + " uses older format version 0. Run a store migration before loading "
                      "it with this Kavel.");
  CORE_TRY(check_legacy_snapshot_versions(file.snapshot.schema, display_path));
  // The header follows the schema only when the migration reports a change; its snapshot_checksum
  // keeps the value read from the file.
  if (apply_bootstrap_migration(file.snapshot.schema, now)) file.header.schema_version = kReaderSchemaVersion;
  return file;
}

}  // namespace model::store
