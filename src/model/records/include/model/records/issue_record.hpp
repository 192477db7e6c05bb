// The stored form of one issue, its lifecycle state and the legacy issue
// collection.
//
// Two write forms: the text form (`toml::to_value`, keys in declared order;
// the record of a format 2 shard, its checksum text and an element of the
// legacy registry) and the value form (`toml::to_tree`, every table in byte
// order of its keys; the record of a format 3 shard). Two read paths: the
// shard path (`toml::Path::ValueTree`: a date-time reads as its text, surplus
// positional elements are refused) and the legacy path (`toml::Path::Document`).
//
// Write through serialize_issue_record / issue_record_to_toml_value rather
// than toml::to_value directly: they refuse an epoch that no TOML integer can
// hold instead of storing a different number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "model/records/issue_parts.hpp"
#include "model/records/issue_ref.hpp"
#include "toml/record.hpp"

namespace model::records {

// Declared order matters: a status after Backlog counts as finished.
enum class IssueStatus : unsigned char { Active, Backlog, Done, Declined };

[[nodiscard]] std::string_view issue_status_name(IssueStatus status);   // "active"
[[nodiscard]] std::string_view issue_status_label(IssueStatus status);  // "Active"
[[nodiscard]] inline bool is_finished(IssueStatus status) { return status > IssueStatus::Backlog; }

struct IssueRecord {
  std::string issue_id;
  std::string title;
  IssueStatus status = IssueStatus::Backlog;
  std::string description_md;
  std::string resolution_md;
  std::vector<std::string> label_keys;
  std::vector<std::string> file_paths;
  std::vector<IssueRef> links;
  std::vector<IssueRef> depends_on;
  std::optional<IssueRef> decomposed_from;
  std::vector<IssueRef> decomposed_into;
  std::vector<std::string> decision_refs;
  IssueShapeFacts shape_facts;
  std::string document_id;
  std::uint32_t sort_order = 0;
  std::optional<std::string> recorded_at;
  std::optional<std::string> closed_at;
  std::vector<ExtraField> extra_fields;
  std::optional<std::string> milestone_id;
  std::optional<std::string> owner_id;
  std::uint64_t ownership_epoch = 0;
  std::vector<OwnershipAudit> ownership_history;
  std::optional<std::string> completed_by;
  std::optional<std::string> base_commit;
  std::string retire_reason;  // empty = none
  std::optional<IssueRef> superseded_by;
  std::optional<std::string> started_at;
  std::vector<CommentRecord> comments;
  std::optional<VersionImpactAssessment> version_impact;

  friend bool operator==(const IssueRecord&, const IssueRecord&) = default;
};

struct IssueRegistry {
  std::vector<IssueRecord> entries;  // store order
  friend bool operator==(const IssueRegistry&, const IssueRegistry&) = default;
};

// Fails when a value has no TOML form: an epoch (the issue's or an audit
// entry's) above 9223372036854775807.
[[nodiscard]] core::Status check_issue_record_writable(const IssueRecord& record);

// The record's own TOML text (a document in the file layout).
[[nodiscard]] core::Result<std::string> serialize_issue_record(const IssueRecord& record);
// The text form as a declared-order table (for an envelope's `record`).
[[nodiscard]] core::Result<toml::Value> issue_record_to_toml_table(const IssueRecord& record);
// The value form: every table sorted by key.
[[nodiscard]] core::Result<toml::Value> issue_record_to_toml_value(const IssueRecord& record);
// Format 2 checksum: FNV-1a 64 hex of the text form in the one-line layout.
[[nodiscard]] core::Result<std::string> issue_record_checksum(const IssueRecord& record);

// The shard path: reads the value of an envelope's `record` key.
[[nodiscard]] toml::ReadResult<IssueRecord> issue_record_from_content(const toml::Value& value);
// Parses a record document (shard path rules) and renders any failure.
[[nodiscard]] core::Result<IssueRecord> parse_issue_record_text(std::string_view text);

// The legacy registry: text written with every record in its text form;
// read from a parsed document on the legacy path.
[[nodiscard]] core::Result<std::string> serialize_issue_registry(const IssueRegistry& registry);
[[nodiscard]] core::Result<toml::Value> issue_registry_to_toml_table(const IssueRegistry& registry);
[[nodiscard]] core::Result<IssueRegistry> deserialize_issue_registry(std::string_view text);

}  // namespace model::records

template <>
struct toml::EnumNames<model::records::IssueStatus> {
  static constexpr std::array values{std::pair{model::records::IssueStatus::Active, std::string_view{"active"}},
                                     std::pair{model::records::IssueStatus::Backlog, std::string_view{"backlog"}},
                                     std::pair{model::records::IssueStatus::Done, std::string_view{"done"}},
                                     std::pair{model::records::IssueStatus::Declined, std::string_view{"declined"}}};
};

// Fields after `closed_at` are `defaulted` (an absent optional is none) so a
// positional array of 17 to 29 elements reads with the rest at their
// defaults; `recorded_at` and `closed_at` stay required by position.
template <>
struct toml::RecordTraits<model::records::IssueRecord> {
  static constexpr std::string_view name = "IssueRecord";
  static const auto& fields() {
    using R = model::records::IssueRecord;
    static const auto f = std::make_tuple(
        toml::required("issue_id", &R::issue_id), toml::required("title", &R::title),
        toml::required("status", &R::status), toml::defaulted("description_md", &R::description_md),
        toml::defaulted("resolution_md", &R::resolution_md), toml::defaulted("label_keys", &R::label_keys).skip_empty(),
        toml::defaulted("file_paths", &R::file_paths).skip_empty(), toml::defaulted("links", &R::links).skip_empty(),
        toml::defaulted("depends_on", &R::depends_on).skip_empty(),
        toml::defaulted("decomposed_from", &R::decomposed_from),
        toml::defaulted("decomposed_into", &R::decomposed_into).skip_empty(),
        toml::defaulted("decision_refs", &R::decision_refs).skip_empty(),
        toml::defaulted("shape_facts", &R::shape_facts)
            .skip_if(+[](const model::records::IssueShapeFacts& v, const model::records::IssueShapeFacts&) {
              return v.empty();
            }),
        toml::required("document_id", &R::document_id), toml::required("sort_order", &R::sort_order),
        toml::optional("recorded_at", &R::recorded_at), toml::optional("closed_at", &R::closed_at),
        toml::defaulted("extra_fields", &R::extra_fields).skip_empty(),
        toml::defaulted("milestone_id", &R::milestone_id), toml::defaulted("owner_id", &R::owner_id),
        toml::defaulted("ownership_epoch", &R::ownership_epoch).skip_default(),
        toml::defaulted("ownership_history", &R::ownership_history).skip_empty(),
        toml::defaulted("completed_by", &R::completed_by), toml::defaulted("base_commit", &R::base_commit),
        toml::defaulted("retire_reason", &R::retire_reason).skip_empty(),
        toml::defaulted("superseded_by", &R::superseded_by), toml::defaulted("started_at", &R::started_at),
        toml::defaulted("comments", &R::comments).skip_empty(), toml::defaulted("version_impact", &R::version_impact));
    return f;
  }
};

template <>
struct toml::RecordTraits<model::records::IssueRegistry> {
  static constexpr std::string_view name = "IssueRegistry";
  static const auto& fields() {
    static const auto f =
        std::make_tuple(toml::defaulted("entries", &model::records::IssueRegistry::entries).skip_empty());
    return f;
  }
};
