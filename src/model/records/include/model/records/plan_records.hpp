// The store plan and the named plans: values of `store.meta` (`plan`,
// `named_plans`) and of the legacy whole-store document.
//
// The readers check shape and types only; ordering, de-duplication and the
// uniqueness of plan ids and names belong to the plan service.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toml/record.hpp"

namespace model::records {

// One row of a plan.
struct PlanEntryStore {
  std::string project_id;
  std::string project_key;  // "local" means this workspace
  std::string issue_id;
  std::uint32_t sort_order = 0;

  friend bool operator==(const PlanEntryStore&, const PlanEntryStore&) = default;
};

struct PlanStore {
  std::vector<PlanEntryStore> entries;

  friend bool operator==(const PlanStore&, const PlanStore&) = default;
};

struct NamedPlanRecord {
  std::string plan_id;
  std::string name;
  std::vector<PlanEntryStore> entries;
  bool archived = false;
  std::optional<std::string> milestone_id;

  friend bool operator==(const NamedPlanRecord&, const NamedPlanRecord&) = default;
};

struct NamedPlansStore {
  std::optional<std::string> active_plan_id;
  std::vector<NamedPlanRecord> plans;

  friend bool operator==(const NamedPlansStore&, const NamedPlansStore&) = default;
};

// Document path (legacy whole-store document) and value path (`store.meta`).
[[nodiscard]] toml::ReadResult<PlanStore> deserialize_plan_store(const toml::Value& item);
[[nodiscard]] toml::ReadResult<PlanStore> plan_store_from_content(const toml::Value& value);
[[nodiscard]] toml::ReadResult<NamedPlansStore> deserialize_named_plans_store(const toml::Value& item);
[[nodiscard]] toml::ReadResult<NamedPlansStore> named_plans_store_from_content(const toml::Value& value);

// Declaration-order tables (text form) and sorted value trees.
[[nodiscard]] toml::Value serialize_plan_store(const PlanStore& plan);
[[nodiscard]] toml::Value plan_store_to_toml_value(const PlanStore& plan);
[[nodiscard]] toml::Value serialize_named_plans_store(const NamedPlansStore& plans);
[[nodiscard]] toml::Value named_plans_store_to_toml_value(const NamedPlansStore& plans);

// The plan that is active: the one whose id equals `active_plan_id` exactly
// and is not archived; none means the root sequence "Backlog".
[[nodiscard]] const NamedPlanRecord* active_named_plan(const NamedPlansStore& plans);

// The id of a new named plan: "plan-", a slug of the name (ASCII
// alphanumerics kept and lower-cased, any other character "-", "-" trimmed
// from both ends, "plan" when nothing is left), "-" and the creation time in
// milliseconds since 1970.
[[nodiscard]] std::string new_named_plan_id(std::string_view name, std::int64_t created_ms);

}  // namespace model::records

template <>
struct toml::RecordTraits<model::records::PlanEntryStore> {
  using R = model::records::PlanEntryStore;
  static constexpr std::string_view name = "PlanEntryStore";
  static const auto& fields() {
    static const auto f = std::make_tuple(toml::required("project_id", &R::project_id),    //
                                          toml::required("project_key", &R::project_key),  //
                                          toml::required("issue_id", &R::issue_id),        //
                                          toml::required("sort_order", &R::sort_order));
    return f;
  }
};

template <>
struct toml::RecordTraits<model::records::PlanStore> {
  using R = model::records::PlanStore;
  static constexpr std::string_view name = "PlanStore";
  static const auto& fields() {
    static const auto f = std::make_tuple(toml::defaulted("entries", &R::entries).skip_empty());
    return f;
  }
};

template <>
struct toml::RecordTraits<model::records::NamedPlanRecord> {
  using R = model::records::NamedPlanRecord;
  static constexpr std::string_view name = "NamedPlanRecord";
  static const auto& fields() {
    static const auto f = std::make_tuple(toml::required("plan_id", &R::plan_id),                    //
                                          toml::required("name", &R::name),                          //
                                          toml::defaulted("entries", &R::entries).skip_empty(),      //
                                          toml::defaulted("archived", &R::archived).skip_default(),  //
                                          toml::defaulted("milestone_id", &R::milestone_id));
    return f;
  }
};

template <>
struct toml::RecordTraits<model::records::NamedPlansStore> {
  using R = model::records::NamedPlansStore;
  static constexpr std::string_view name = "NamedPlansStore";
  static const auto& fields() {
    static const auto f = std::make_tuple(toml::defaulted("active_plan_id", &R::active_plan_id),  //
                                          toml::defaulted("plans", &R::plans).skip_empty());
    return f;
  }
};
