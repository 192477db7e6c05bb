// Recording an agent's short-lived activity signal for the Home hero card:
// one store-owner write that also drops expired signals and any earlier
// signal of the same operation.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/time.hpp"
#include "model/records/hero_signals.hpp"

namespace model::services::people {

struct HeroSignalInput {
  std::string operation_id;
  std::string kind;
  std::string source;
  std::optional<std::uint64_t> ttl_secs;
};

struct HomeHeroActivitySignalOutcome {
  records::HomeHeroActivitySignalRecord recorded;
  std::vector<records::HomeHeroActivitySignalRecord> active_signals;
  std::string contributes_state = "active";
  std::size_t pruned_expired = 0;
  bool replaced = false;
};

inline constexpr std::uint64_t kDefaultHeroSignalTtl = 300;

[[nodiscard]] std::optional<records::HomeHeroActivitySignalKind> parse_signal_kind(std::string_view text);
[[nodiscard]] core::Result<HomeHeroActivitySignalOutcome> record_home_hero_activity_signal(
    const std::filesystem::path& root, const HeroSignalInput& input);
// The registry change alone, at `now`.
[[nodiscard]] HomeHeroActivitySignalOutcome apply_home_hero_signal(records::HomeHeroActivityRegistry& registry,
                                                                   records::HomeHeroActivitySignalRecord record,
                                                                   const core::Timestamp& now);
[[nodiscard]] core::Json hero_outcome_to_json(const HomeHeroActivitySignalOutcome& outcome);

}  // namespace model::services::people
