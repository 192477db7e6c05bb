#include "model/records/hero_signals.hpp"

#include <algorithm>

namespace model::records {

std::string_view hero_signal_kind_name(HomeHeroActivitySignalKind kind) {
  for (const auto& [value, name] : toml::EnumNames<HomeHeroActivitySignalKind>::values)
    if (value == kind) return name;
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

namespace {

bool live_at(const HomeHeroActivitySignalRecord& signal, const core::Timestamp& now) {
  std::string_view text = signal.expires_at;
  const std::string_view ws = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(ws);
  if (first == std::string_view::npos) return false;
  text = text.substr(first, text.find_last_not_of(ws) - first + 1);
  auto expires = core::parse_rfc3339(text);
  return expires && *expires > now;
}

}  // namespace

void add_hero_signal(HomeHeroActivityRegistry& registry, HomeHeroActivitySignalRecord signal,
                     const core::Timestamp& now) {
  std::erase_if(registry.entries, [&](const HomeHeroActivitySignalRecord& s) {
    return !live_at(s, now) || s.operation_id == signal.operation_id;
  });
  registry.entries.push_back(std::move(signal));
  std::stable_sort(registry.entries.begin(), registry.entries.end(),
                   [](const HomeHeroActivitySignalRecord& a, const HomeHeroActivitySignalRecord& b) {
                     if (a.recorded_at != b.recorded_at) return a.recorded_at < b.recorded_at;
                     return a.operation_id < b.operation_id;
                   });
}

std::vector<HomeHeroActivitySignalRecord> active_hero_signals(const HomeHeroActivityRegistry& registry,
                                                              const core::Timestamp& now) {
  std::vector<HomeHeroActivitySignalRecord> out;
  for (const auto& s : registry.entries)
    if (live_at(s, now)) out.push_back(s);
  return out;
}

}  // namespace model::records
