// Architecture decision records and their registry.
//
// A decision is stored one record a shard (read on the value path, written as
// text for the format-2 checksum or as a sorted value tree for format 3) and,
// in the legacy whole-store document, as the `entries` of the `decisions`
// registry. The key order and omission rules below are part of the stored
// form: shard checksums are taken over the written record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toml/record.hpp"

namespace model::records {

enum class DecisionStatus : std::uint8_t { Proposed, Accepted, Superseded };

struct DecisionRecord {
  std::string decision_id;
  std::string title;
  DecisionStatus status = DecisionStatus::Proposed;
  std::string decision;
  std::string problem;
  std::string scope;
  std::string rule;
  std::string consequences;
  std::string alternatives_rejected;
  std::string operational_impact;
  std::string supporting_note;
  std::string summary;
  std::string rationale;
  std::vector<std::string> related_issues;
  std::vector<std::string> related_files;
  std::optional<std::string> supersedes;
  std::optional<std::string> superseded_by;
  std::vector<std::string> tags;
  std::string recorded_at;
  std::optional<std::string> closed_at;

  friend bool operator==(const DecisionRecord&, const DecisionRecord&) = default;
};

struct DecisionRegistry {
  std::vector<DecisionRecord> entries;

  friend bool operator==(const DecisionRegistry&, const DecisionRegistry&) = default;
};

// The position (1 to 20) of the field a key names, matched byte for byte;
// none for any other key.
[[nodiscard]] std::optional<std::size_t> decision_record_field(std::string_view key);

// Readers: document path (an item of a parsed document) and value path (a
// shard's `record` value tree).
[[nodiscard]] toml::ReadResult<DecisionRecord> deserialize_decision_record(const toml::Value& item);
[[nodiscard]] toml::ReadResult<DecisionRecord> decision_record_from_content(const toml::Value& value);
[[nodiscard]] toml::ReadResult<DecisionStatus> decision_status_from_content(const toml::Value& value);
[[nodiscard]] toml::ReadResult<DecisionRegistry> deserialize_decision_registry(const toml::Value& item);

// Writers. Text: keys in declaration order, compact layout (the format-2
// checksum text). Snapshot: a value tree, keys in byte order.
[[nodiscard]] std::string serialize_decision_record(const DecisionRecord& record);
[[nodiscard]] toml::Value serialize_decision_record_snapshot(const DecisionRecord& record);
// The record as a declaration-order table, for embedding in a document being
// written (the shard envelope's `record`, a registry entry).
[[nodiscard]] toml::Value serialize_decision_record_toml(const DecisionRecord& record);
[[nodiscard]] toml::Value serialize_decision_registry(const DecisionRegistry& registry);

}  // namespace model::records

template <>
struct toml::EnumNames<model::records::DecisionStatus> {
  static constexpr std::array values{
      std::pair{model::records::DecisionStatus::Proposed, std::string_view{"proposed"}},
      std::pair{model::records::DecisionStatus::Accepted, std::string_view{"accepted"}},
      std::pair{model::records::DecisionStatus::Superseded, std::string_view{"superseded"}},
  };
};

template <>
struct toml::RecordTraits<model::records::DecisionRecord> {
  using R = model::records::DecisionRecord;
  static constexpr std::string_view name = "DecisionRecord";
  static const auto& fields() {
    static const auto f =
        std::make_tuple(toml::required("decision_id", &R::decision_id),                                   //
                        toml::required("title", &R::title),                                               //
                        toml::defaulted("status", &R::status, model::records::DecisionStatus::Proposed),  //
                        toml::defaulted("decision", &R::decision),                                        //
                        toml::defaulted("problem", &R::problem),                                          //
                        toml::defaulted("scope", &R::scope),                                              //
                        toml::defaulted("rule", &R::rule),                                                //
                        toml::defaulted("consequences", &R::consequences),                                //
                        toml::defaulted("alternatives_rejected", &R::alternatives_rejected),              //
                        toml::defaulted("operational_impact", &R::operational_impact),                    //
                        toml::defaulted("supporting_note", &R::supporting_note),                          //
                        toml::defaulted("summary", &R::summary).skip_empty(),                             //
                        toml::defaulted("rationale", &R::rationale).skip_empty(),                         //
                        toml::defaulted("related_issues", &R::related_issues).skip_empty(),               //
                        toml::defaulted("related_files", &R::related_files).skip_empty(),                 //
                        toml::defaulted("supersedes", &R::supersedes),                                    //
                        toml::defaulted("superseded_by", &R::superseded_by),                              //
                        toml::defaulted("tags", &R::tags).skip_empty(),                                   //
                        toml::required("recorded_at", &R::recorded_at),                                   //
                        toml::defaulted("closed_at", &R::closed_at));
    return f;
  }
};

template <>
struct toml::RecordTraits<model::records::DecisionRegistry> {
  using R = model::records::DecisionRegistry;
  static constexpr std::string_view name = "DecisionRegistry";
  static const auto& fields() {
    static const auto f = std::make_tuple(toml::defaulted("entries", &R::entries).skip_empty());
    return f;
  }
};
