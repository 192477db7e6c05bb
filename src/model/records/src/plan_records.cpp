/*
 * Converts the plan store and the named-plans store to and from TOML values, finds the active
 * named plan and makes ids for new ones. Each store has a reader for document values and one for
 * value trees, and likewise two writers.
 */
#include "model/records/plan_records.hpp"

namespace model::records {

toml::ReadResult<PlanStore> deserialize_plan_store(const toml::Value& item) {
  return toml::from_value<PlanStore>(item, toml::Path::Document);
}

toml::ReadResult<PlanStore> plan_store_from_content(const toml::Value& value) {
  return toml::from_value<PlanStore>(value, toml::Path::ValueTree);
}

toml::ReadResult<NamedPlansStore> deserialize_named_plans_store(const toml::Value& item) {
  return toml::from_value<NamedPlansStore>(item, toml::Path::Document);
}

toml::ReadResult<NamedPlansStore> named_plans_store_from_content(const toml::Value& value) {
  return toml::from_value<NamedPlansStore>(value, toml::Path::ValueTree);
}

toml::Value serialize_plan_store(const PlanStore& plan) { return toml::to_value(plan); }
toml::Value plan_store_to_toml_value(const PlanStore& plan) { return toml::to_tree(plan); }
toml::Value serialize_named_plans_store(const NamedPlansStore& plans) { return toml::to_value(plans); }
toml::Value named_plans_store_to_toml_value(const NamedPlansStore& plans) { return toml::to_tree(plans); }

// Returns null when no plan is active, when the active id matches no plan, and when the matching
// plan is archived. The pointer refers into the given store, so it must not outlive the store or a
// change to its list.
const NamedPlanRecord* active_named_plan(const NamedPlansStore& plans) {
  if (!plans.active_plan_id) return nullptr;
  for (const auto& plan : plans.plans)
    if (plan.plan_id == *plans.active_plan_id && !plan.archived) return &plan;
  return nullptr;
}

// Lower-cases the name, turns other characters into hyphens and trims hyphens at the ends only: "A
// & B!" with 1700 gives "plan-a---b-1700". A name with no ASCII letter or digit gives
// "plan-plan-1700".
std::string new_named_plan_id(std::string_view name, std::int64_t created_ms) {
  // Non-ASCII bytes are not alphanumeric here, so every byte of such a
  // character becomes "-".
  std::string slug;
  for (char c : name) {
    const bool digit = c >= '0' && c <= '9';
    const bool upper = c >= 'A' && c <= 'Z';
    const bool lower = c >= 'a' && c <= 'z';
    slug += upper ? static_cast<char>(c - 'A' + 'a') : (digit || lower) ? c : '-';
  }
  const auto first = slug.find_first_not_of('-');
  // The npos test has to come first, because substr throws when its start lies past the end.
  slug = first == std::string::npos ? std::string() : slug.substr(first, slug.find_last_not_of('-') - first + 1);
  if (slug.empty()) slug = "plan";
  return "plan-" + slug + "-" + std::to_string(created_ms);
}

}  // namespace model::records
