#include "model/records/project_store.hpp"

#include "toml/checksum.hpp"

namespace model::records {

ProjectStore new_project_store(std::string_view workspace_path, std::string_view now) {
  ProjectStore store;
  store.schema = new_store_schema();
  store.project = new_project_identity(workspace_path, now);
  store.labels = catalog_label_registry();
  store.documents = builtin_document_registry();
  return store;
}

// The tag stays inside the message: callers pass store messages up as text.
core::Status check_store_writable(const ProjectStore& store) {
  if (store.unreadable_records.empty()) return {};
  std::string listed;
  for (const auto& record : store.unreadable_records) {
    if (!listed.empty()) listed += ", ";
    listed += record.path + " (" + record.kind + ")";
  }
  return core::fail("STORE_QUARANTINED: refusing to mutate a partially loaded store; unreadable records: " + listed +
                    ". Run `kavel doctor` to inspect and recover them.");
}

toml::ReadResult<ProjectStore> deserialize_project_store(const toml::Value& item) {
  return toml::from_value<ProjectStore>(item, toml::Path::Document);
}

namespace {

core::Result<toml::Value> project_store_table(const ProjectStore& store) {
  for (const auto& issue : store.issues.entries) CORE_TRY(check_issue_record_writable(issue));
  return toml::to_value(store);
}

}  // namespace

core::Result<std::string> serialize_project_store(const ProjectStore& store) {
  CORE_TRY_ASSIGN(table, project_store_table(store));
  return toml::checksum_text(table);
}

core::Result<std::string> project_store_checksum(const ProjectStore& store) {
  CORE_TRY_ASSIGN(table, project_store_table(store));
  return toml::record_checksum(table);
}

core::Result<std::string> project_store_agenda_checksum(const ProjectStore& store) {
  CORE_TRY_ASSIGN(table, project_store_table(store));
  // Renaming the key renames exactly the header lines of the plan table and
  // its sub-tables; string values that merely contain "[plan" stay as they are.
  for (auto& entry : table.entries)
    if (entry.key == "plan") entry.key = "agenda";
  return toml::record_checksum(table);
}

}  // namespace model::records
