/*
 * Converts issue records and registries between their C++ form, TOML values and TOML text, and
 * computes a record's checksum. Writing goes through a check of the ownership epochs first,
 * because TOML integers are signed 64-bit and the fields are unsigned. The text and checksum
 * functions build on the table function, so they inherit that refusal. Reading text first turns
 * the document into a value tree and then uses the same decoder as in-memory content.
 */
#include "model/records/issue_record.hpp"

#include <limits>

#include "toml/checksum.hpp"
#include "toml/emitter.hpp"

namespace model::records {

namespace {

constexpr std::uint64_t kLargestTomlInteger = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Accepts values up to and including the signed 64-bit maximum; one more already fails. The given
// location goes into the message so the bad field can be found.
core::Status check_epoch(std::string_view where, std::uint64_t epoch) {
  if (epoch <= kLargestTomlInteger) return {};
  return core::fail(std::string(where) + " " + std::to_string(epoch) +
                    " is out of range for a TOML integer (the largest is 9223372036854775807)");
}

}  // namespace

std::string_view issue_status_name(IssueStatus status) {
  for (const auto& [v, text] : toml::EnumNames<IssueStatus>::values)
    if (v == status) return text;
  return {};
}

std::string_view issue_status_label(IssueStatus status) {
  // With no default case, a compiler that warns about unhandled enumerators can point here when a
  // status is added. A value outside the enum falls through to the empty view.
  switch (status) {
    case IssueStatus::Active: return "Active";
    case IssueStatus::Backlog: return "Backlog";
    case IssueStatus::Done: return "Done";
    case IssueStatus::Declined: return "Declined";
  }
  return {};
}

// The engine writes an unsigned 64-bit value saturated so that a record is
// always writable; for an issue that would store a different epoch than the
// one held, so the write is refused instead.
core::Status check_issue_record_writable(const IssueRecord& record) {
  CORE_TRY(check_epoch("ownership_epoch", record.ownership_epoch));
  // The history is checked as well as the current epoch, and the index names the entry, as in
  // ownership_history[2].ownership_epoch. The first failure ends the check.
  for (std::size_t i = 0; i < record.ownership_history.size(); ++i)
    CORE_TRY(check_epoch("ownership_history[" + std::to_string(i) + "].ownership_epoch",
                         record.ownership_history[i].ownership_epoch));
  return {};
}

core::Result<toml::Value> issue_record_to_toml_table(const IssueRecord& record) {
  CORE_TRY(check_issue_record_writable(record));
  return toml::to_value(record);
}

core::Result<toml::Value> issue_record_to_toml_value(const IssueRecord& record) {
  CORE_TRY(check_issue_record_writable(record));
  return toml::to_tree(record);
}

core::Result<std::string> serialize_issue_record(const IssueRecord& record) {
  CORE_TRY_ASSIGN(table, issue_record_to_toml_table(record));
  return toml::emit_document(table, toml::Layout::Pretty);
}

// Hashes the same table that serialize_issue_record emits, so a record that cannot be written has
// no checksum either.
core::Result<std::string> issue_record_checksum(const IssueRecord& record) {
  CORE_TRY_ASSIGN(table, issue_record_to_toml_table(record));
  return toml::record_checksum(table);
}

toml::ReadResult<IssueRecord> issue_record_from_content(const toml::Value& value) {
  return toml::from_value<IssueRecord>(value, toml::Path::ValueTree);
}

core::Result<IssueRecord> parse_issue_record_text(std::string_view text) {
  auto doc = toml::parse_document(text);
  // This error is built with the source text at hand; the decoding error below is built without
  // it, since by then the document has become a value tree.
  if (!doc) return std::unexpected(toml::to_error(doc.error(), text));
  auto record = issue_record_from_content(toml::to_value_tree(std::move(*doc)));
  if (!record) return std::unexpected(toml::to_error(record.error()));
  return std::move(*record);
}

core::Result<toml::Value> issue_registry_to_toml_table(const IssueRegistry& registry) {
  // One unwritable record refuses the whole registry, so no partial table is produced.
  for (const auto& record : registry.entries) CORE_TRY(check_issue_record_writable(record));
  return toml::to_value(registry);
}

core::Result<std::string> serialize_issue_registry(const IssueRegistry& registry) {
  CORE_TRY_ASSIGN(table, issue_registry_to_toml_table(registry));
  return toml::emit_document(table, toml::Layout::Pretty);
}

core::Result<IssueRegistry> deserialize_issue_registry(std::string_view text) {
  return toml::parse_record<IssueRegistry>(text);
}

}  // namespace model::records
