// The whole store of one workspace in one record.
//
// In memory it is the loaded store every command, tool and desktop action
// works on. On disk it is split into store.meta (StoreMeta) and one shard a
// record for issues, decisions, milestones, epics and people; as TOML it only
// exists as the snapshot of the legacy single-file store, whose checksum is
// taken over the compact text written here.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "model/records/charter.hpp"
#include "model/records/decision_record.hpp"
#include "model/records/documents.hpp"
#include "model/records/hero_signals.hpp"
#include "model/records/issue_record.hpp"
#include "model/records/labels.hpp"
#include "model/records/people_record.hpp"
#include "model/records/plan_records.hpp"
#include "model/records/project_identity.hpp"
#include "model/records/roadmap_records.hpp"
#include "model/records/shared_linked_projects.hpp"
#include "model/records/store_schema.hpp"
#include "model/records/version_records.hpp"
#include "model/records/work_style.hpp"
#include "toml/record.hpp"

namespace model::records {

// A shard that failed to read when the store was loaded.
struct UnreadableRecord {
  std::string kind;    // shard kind: issues, decisions, milestones, epics, people
  std::string path;    // the shard file
  std::string reason;  // the reader's message
  friend bool operator==(const UnreadableRecord&, const UnreadableRecord&) = default;
};

struct ProjectStore {
  StoreSchema schema;
  ProjectIdentity project;
  LabelRegistry labels;
  DocumentRegistry documents;
  IssueRegistry issues;
  LinkedProjectRegistryStore linked_projects;
  PlanStore plan;
  DecisionRegistry decisions;
  MilestoneRegistry milestones;
  std::optional<VersionConfig> version_config;
  VersionHistoryStore version_history;
  EpicRegistry epics;
  RoadmapStore roadmap;
  PeopleRegistry people;
  HomeHeroActivityRegistry home_hero_activity;
  std::optional<WorkStyle> work_style;
  std::optional<ScopeEnforcement> scope_enforcement;
  StoreMetadata metadata;
  NamedPlansStore named_plans;
  std::optional<Charter> charter;

  // Filled by the store loader, never read from or written to TOML. While it
  // is not empty the store refuses every write (check_store_writable).
  std::vector<UnreadableRecord> unreadable_records;

  friend bool operator==(const ProjectStore&, const ProjectStore&) = default;
};

// A new store for the workspace at `workspace_path`, created at `now`: new
// schema and identity, the label catalogue and the built-in documents.
[[nodiscard]] ProjectStore new_project_store(std::string_view workspace_path, std::string_view now);

// "STORE_QUARANTINED: refusing to mutate a partially loaded store; ..." while
// any shard failed to read.
[[nodiscard]] core::Status check_store_writable(const ProjectStore& store);

// Reads the record from the `snapshot` value of a legacy document (document
// path); `agenda` is read as `plan`.
[[nodiscard]] toml::ReadResult<ProjectStore> deserialize_project_store(const toml::Value& item);

// The record's text in the compact layout (every list on one line): the text
// the snapshot checksum is taken over. Fails when a nested record cannot be
// written (an issue epoch past the largest TOML integer).
[[nodiscard]] core::Result<std::string> serialize_project_store(const ProjectStore& store);

// FNV-1a 64 of serialize_project_store, 16 lower-case hex digits.
[[nodiscard]] core::Result<std::string> project_store_checksum(const ProjectStore& store);

// The checksum a snapshot carries when it was written while the plan table
// was still called `agenda`: the same text with the plan's table headers
// ([plan], [plan.x], [[plan.x]]) renamed. Only header lines are renamed,
// never text inside values.
[[nodiscard]] core::Result<std::string> project_store_agenda_checksum(const ProjectStore& store);

}  // namespace model::records

template <>
struct toml::RecordTraits<model::records::ProjectStore> {
  static constexpr std::string_view name = "ProjectStore";
  static const auto& fields() {
    using R = model::records::ProjectStore;
    static const auto f = std::make_tuple(
        toml::required("schema", &R::schema),
        toml::required("project", &R::project),
        toml::defaulted("labels", &R::labels, model::records::catalog_label_registry()),
        toml::required("documents", &R::documents),
        toml::defaulted("issues", &R::issues),
        toml::defaulted("linked_projects", &R::linked_projects),
        toml::defaulted("plan", &R::plan).with_alias("agenda"),
        toml::defaulted("decisions", &R::decisions).skip_if(+[](const model::records::DecisionRegistry& v, const model::records::DecisionRegistry&) {
          return v.entries.empty();
        }),
        toml::defaulted("milestones", &R::milestones).skip_if(+[](const model::records::MilestoneRegistry& v, const model::records::MilestoneRegistry&) {
          return v.entries.empty();
        }),
        toml::defaulted("version_config", &R::version_config),
        toml::defaulted("version_history", &R::version_history)
            .skip_if(+[](const model::records::VersionHistoryStore& v, const model::records::VersionHistoryStore&) {
              return v.entries.empty();
            }),
        toml::defaulted("epics", &R::epics).skip_if(+[](const model::records::EpicRegistry& v, const model::records::EpicRegistry&) {
          return v.entries.empty();
        }),
        toml::defaulted("roadmap", &R::roadmap).skip_if(+[](const model::records::RoadmapStore& v, const model::records::RoadmapStore&) {
          return v.sequence.empty();
        }),
        toml::defaulted("people", &R::people).skip_if(+[](const model::records::PeopleRegistry& v, const model::records::PeopleRegistry&) {
          return v.entries.empty();
        }),
        toml::defaulted("home_hero_activity", &R::home_hero_activity)
            .skip_if(+[](const model::records::HomeHeroActivityRegistry& v, const model::records::HomeHeroActivityRegistry&) {
              return v.entries.empty();
            }),
        toml::defaulted("work_style", &R::work_style),
        toml::defaulted("scope_enforcement", &R::scope_enforcement),
        toml::defaulted("metadata", &R::metadata),
        toml::defaulted("named_plans", &R::named_plans)
            .skip_if(+[](const model::records::NamedPlansStore& v, const model::records::NamedPlansStore&) {
              return !v.active_plan_id.has_value() && v.plans.empty();
            }),
        toml::defaulted("charter", &R::charter));
    return f;
  }
};
