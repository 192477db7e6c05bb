/*
 * Converts between the in-memory ProjectStore and StoreMeta, the part of it kept in store.meta,
 * and between StoreMeta and its TOML text. On the way out the shared fields are copied into a
 * StoreMeta, which is then encoded in the wire format its own schema names. On the way in the text
 * is parsed as a shard envelope, and the resulting meta is joined with separately read shard
 * records. A field added to StoreMeta has to be handled in both conversion functions, or it is
 * lost on a save or a load.
 */
#include "model/store/store_meta.hpp"

#include <utility>

#include "toml/checksum.hpp"

namespace model::store {

using namespace records;

toml::ReadResult<StoreMeta> store_meta_from_content(const toml::Value& value) {
  return toml::from_value<StoreMeta>(value, toml::Path::ValueTree);
}

toml::ReadResult<RetiredModelTierMap> retired_model_tier_map_from_content(const toml::Value& value) {
  return toml::from_value<RetiredModelTierMap>(value, toml::Path::ValueTree);
}

toml::Value store_meta_to_toml_table(const StoreMeta& meta) { return toml::to_value(meta); }

toml::Value store_meta_to_toml_value(const StoreMeta& meta) { return toml::to_tree(meta); }

std::string serialize_store_meta(const StoreMeta& meta) { return toml::checksum_text(toml::to_value(meta)); }

std::string store_meta_checksum(const StoreMeta& meta) { return toml::record_checksum(toml::to_value(meta)); }

// Issues, decisions, milestones, epics, people and unreadable records are not copied, as they have
// no place in the meta.
StoreMeta store_meta_from_project_store(const ProjectStore& store) {
  StoreMeta meta;
  meta.schema = store.schema;
  meta.project = store.project;
  meta.labels = store.labels;
  meta.documents = store.documents;
  meta.linked_projects = store.linked_projects;
  // Works on the copy, so credentials stay in the caller's store but never enter the meta built
  // here.
  strip_linked_project_credentials(meta.linked_projects);
  meta.plan = store.plan;
  meta.version_config = store.version_config;
  meta.version_history = store.version_history;
  meta.roadmap = store.roadmap;
  meta.home_hero_activity = store.home_hero_activity;
  meta.work_style = store.work_style;
  meta.scope_enforcement = store.scope_enforcement;
  meta.metadata = store.metadata;
  meta.named_plans = store.named_plans;
  meta.charter = store.charter;
  return meta;
}

// Takes both parts by value and moves out of them. Empty shards are accepted and give a store with
// meta fields only, as check_reader_schema uses it.
ProjectStore project_store_from_store_meta(StoreMeta meta, ShardRecords shards) {
  ProjectStore store;
  store.schema = std::move(meta.schema);
  store.project = std::move(meta.project);
  store.labels = std::move(meta.labels);
  store.documents = std::move(meta.documents);
  store.issues = std::move(shards.issues);
  store.linked_projects = std::move(meta.linked_projects);
  store.plan = std::move(meta.plan);
  store.decisions = std::move(shards.decisions);
  store.milestones = std::move(shards.milestones);
  store.version_config = std::move(meta.version_config);
  store.version_history = std::move(meta.version_history);
  store.epics = std::move(shards.epics);
  store.roadmap = std::move(meta.roadmap);
  store.people = std::move(shards.people);
  store.home_hero_activity = std::move(meta.home_hero_activity);
  store.work_style = meta.work_style;
  store.scope_enforcement = meta.scope_enforcement;
  store.metadata = std::move(meta.metadata);
  store.named_plans = std::move(meta.named_plans);
  store.charter = std::move(meta.charter);
  // Carried over so that later quarantine checks can see which records failed to read.
  store.unreadable_records = std::move(shards.unreadable_records);
  return store;
}

// Drops current_focus_set_at and the issue id high-water marks. The parameter is a copy, so the
// caller's meta keeps both.
StoreMeta store_meta_format2_view(StoreMeta meta) {
  meta.metadata.current_focus_set_at.reset();
  meta.metadata.issue_id_high_water.clear();
  return meta;
}

core::Result<std::string> encode_store_meta_envelope(const StoreMeta& meta, std::string_view display_path) {
  // Built as a named local because the encoder gets its address; it must live until that call
  // returns.
  const toml::Value covered = Format2Coverage<StoreMeta>::covered(meta);
  return encode_shard_record(toml::to_value(meta), meta.schema.wire_format_version, display_path, &covered);
}

// The display path is passed to both steps, the envelope read and the record decode, and no file
// is opened here.
core::Result<StoreMeta> read_store_meta_text(std::string_view text, std::string_view display_path) {
  CORE_TRY_ASSIGN(envelope, read_shard_text(text, display_path));
  return read_shard_record<StoreMeta>(envelope, display_path);
}

}  // namespace model::store
