/*
 * Converts a hero activity signal to a JSON object, writing its kind as the name listed in
 * toml::EnumNames.
 */
#include "model/hero_signals.hpp"

namespace model {

std::string_view hero_signal_kind_name(HomeHeroActivitySignalKind kind) {
  for (const auto& [value, name] : toml::EnumNames<HomeHeroActivitySignalKind>::values)
    if (value == kind) return name;
  // Reached only for a value missing from the table, which then reads as "working" instead of
  // failing.
  return "working";
}

core::Json hero_signal_to_json(const HomeHeroActivitySignalRecord& signal) {
  core::Json out = core::Json::object();
  out["operation_id"] = signal.operation_id;
  out["kind"] = std::string(hero_signal_kind_name(signal.kind));
  out["source"] = signal.source;
  out["recorded_at"] = signal.recorded_at;
  out["expires_at"] = signal.expires_at;
  return out;
}

}  // namespace model
