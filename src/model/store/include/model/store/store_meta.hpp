// The record of .kavel/store.meta: the whole store less the five record kinds
// that live in shards (issues, decisions, milestones, epics, people), plus
// the retired model-tier map that older stores carry.
//
// The retired map is kept exactly as read, because a format 2 store.meta is
// verified over the text re-written from what was read; a store written from
// a ProjectStore never carries it again.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "model/records/project_store.hpp"
#include "model/store/shard_envelope.hpp"
#include "toml/record.hpp"

namespace model::store {

struct RetiredModelTierMap {
  std::vector<std::string> frontier;
  std::vector<std::string> standard;
  std::vector<std::string> cheap;
  [[nodiscard]] bool empty() const { return frontier.empty() && standard.empty() && cheap.empty(); }
  friend bool operator==(const RetiredModelTierMap&, const RetiredModelTierMap&) = default;
};

struct StoreMeta {
  records::StoreSchema schema;
  records::ProjectIdentity project;
  records::LabelRegistry labels;
  records::DocumentRegistry documents;
  records::LinkedProjectRegistryStore linked_projects;
  records::PlanStore plan;
  std::optional<records::VersionConfig> version_config;
  records::VersionHistoryStore version_history;
  records::RoadmapStore roadmap;
  records::HomeHeroActivityRegistry home_hero_activity;
  RetiredModelTierMap model_tier_map;
  std::optional<records::WorkStyle> work_style;
  std::optional<records::ScopeEnforcement> scope_enforcement;
  records::StoreMetadata metadata;
  records::NamedPlansStore named_plans;
  std::optional<records::Charter> charter;
  friend bool operator==(const StoreMeta&, const StoreMeta&) = default;
};

// The records kept in shards, handed to the store assembled from store.meta.
struct ShardRecords {
  records::IssueRegistry issues;
  records::DecisionRegistry decisions;
  records::MilestoneRegistry milestones;
  records::EpicRegistry epics;
  records::PeopleRegistry people;
  std::vector<records::UnreadableRecord> unreadable_records;
};

// Reads the record from its value tree (value path; keys in byte order).
[[nodiscard]] toml::ReadResult<StoreMeta> store_meta_from_content(const toml::Value& value);
[[nodiscard]] toml::ReadResult<RetiredModelTierMap> retired_model_tier_map_from_content(const toml::Value& value);

// The declaration-order table (format 2 and its checksum) and the value tree
// (format 3).
[[nodiscard]] toml::Value store_meta_to_toml_table(const StoreMeta& meta);
[[nodiscard]] toml::Value store_meta_to_toml_value(const StoreMeta& meta);
// The record alone as text in the compact layout, and its FNV-1a 64 checksum.
[[nodiscard]] std::string serialize_store_meta(const StoreMeta& meta);
[[nodiscard]] std::string store_meta_checksum(const StoreMeta& meta);

// The fifteen shared fields of the whole store, the retired map empty. A
// linked project's URL never keeps a user:password part in a written store.
[[nodiscard]] StoreMeta store_meta_from_project_store(const records::ProjectStore& store);
// The whole store from store.meta and the shard records; the retired map is
// dropped.
[[nodiscard]] records::ProjectStore project_store_from_store_meta(StoreMeta meta, ShardRecords shards);

// store.meta file text at the wire format of the meta's own schema.
[[nodiscard]] core::Result<std::string> encode_store_meta_envelope(const StoreMeta& meta,
                                                                   std::string_view display_path);
// Parses and verifies decoded store.meta text (see read_shard_text and
// verify_shard_record for the messages).
[[nodiscard]] core::Result<StoreMeta> read_store_meta_text(std::string_view text, std::string_view display_path);

// store.meta without the keys its format 2 checksum leaves out (the focus
// time and the id high-water marks, which came after that format).
[[nodiscard]] StoreMeta store_meta_format2_view(StoreMeta meta);

template <>
struct Format2Coverage<StoreMeta> {
  static toml::Value covered(const StoreMeta& meta) { return toml::to_value(store_meta_format2_view(meta)); }
};

}  // namespace model::store

template <>
struct toml::RecordTraits<model::store::RetiredModelTierMap> {
  static constexpr std::string_view name = "RetiredModelTierMap";
  static const auto& fields() {
    using R = model::store::RetiredModelTierMap;
    static const auto f = std::make_tuple(toml::defaulted("frontier", &R::frontier).skip_empty(),
                                          toml::defaulted("standard", &R::standard).skip_empty(),
                                          toml::defaulted("cheap", &R::cheap).skip_empty());
    return f;
  }
};

template <>
struct toml::RecordTraits<model::store::StoreMeta> {
  static constexpr std::string_view name = "StoreMeta";
  static const auto& fields() {
    using R = model::store::StoreMeta;
    static const auto f = std::make_tuple(
        toml::required("schema", &R::schema),
        toml::required("project", &R::project),
        toml::required("labels", &R::labels),
        toml::required("documents", &R::documents),
        toml::required("linked_projects", &R::linked_projects),
        toml::required("plan", &R::plan),
        // Absent means none in a table, but the positional form needs it.
        toml::optional("version_config", &R::version_config),
        toml::defaulted("version_history", &R::version_history)
            .skip_if(+[](const model::records::VersionHistoryStore& v, const model::records::VersionHistoryStore&) {
              return v.entries.empty();
            }),
        toml::required("roadmap", &R::roadmap),
        toml::defaulted("home_hero_activity", &R::home_hero_activity)
            .skip_if(+[](const model::records::HomeHeroActivityRegistry& v, const model::records::HomeHeroActivityRegistry&) {
              return v.entries.empty();
            }),
        toml::defaulted("model_tier_map", &R::model_tier_map)
            .skip_if(+[](const model::store::RetiredModelTierMap& v, const model::store::RetiredModelTierMap&) { return v.empty(); }),
        toml::defaulted("work_style", &R::work_style),
        toml::defaulted("scope_enforcement", &R::scope_enforcement),
        toml::required("metadata", &R::metadata),
        toml::required("named_plans", &R::named_plans),
        toml::defaulted("charter", &R::charter));
    return f;
  }
};
