#include "model/records/decision_record.hpp"

#include <array>

namespace model::records {

std::optional<std::size_t> decision_record_field(std::string_view key) {
  static constexpr std::array<std::string_view, 20> kKeys{
      "decision_id",   "title",       "status",     "decision",       "problem",
      "scope",         "rule",        "consequences", "alternatives_rejected", "operational_impact",
      "supporting_note", "summary",   "rationale",  "related_issues", "related_files",
      "supersedes",    "superseded_by", "tags",     "recorded_at",    "closed_at"};
  for (std::size_t i = 0; i < kKeys.size(); ++i)
    if (kKeys[i] == key) return i + 1;
  return std::nullopt;
}

toml::ReadResult<DecisionRecord> deserialize_decision_record(const toml::Value& item) {
  return toml::from_value<DecisionRecord>(item, toml::Path::Document);
}

toml::ReadResult<DecisionRecord> decision_record_from_content(const toml::Value& value) {
  return toml::from_value<DecisionRecord>(value, toml::Path::ValueTree);
}

toml::ReadResult<DecisionStatus> decision_status_from_content(const toml::Value& value) {
  return toml::from_value<DecisionStatus>(value, toml::Path::ValueTree);
}

toml::ReadResult<DecisionRegistry> deserialize_decision_registry(const toml::Value& item) {
  return toml::from_value<DecisionRegistry>(item, toml::Path::Document);
}

std::string serialize_decision_record(const DecisionRecord& record) {
  return toml::to_toml(record, toml::Layout::Compact);
}

toml::Value serialize_decision_record_snapshot(const DecisionRecord& record) { return toml::to_tree(record); }

toml::Value serialize_decision_record_toml(const DecisionRecord& record) { return toml::to_value(record); }

toml::Value serialize_decision_registry(const DecisionRegistry& registry) { return toml::to_value(registry); }

}  // namespace model::records
