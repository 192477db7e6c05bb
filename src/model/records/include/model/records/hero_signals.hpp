// Home hero activity signals: the value of `home_hero_activity` in
// `store.meta` and the legacy whole-store document (left out when empty),
// and the JSON form of one signal returned by the hero-signal tool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/time.hpp"
#include "toml/record.hpp"

namespace model::records {

enum class HomeHeroActivitySignalKind : std::uint8_t {
  Working,
  RunningChecks,
  PreparingResolution,
  WaitingOnTool,
  HandoffReady
};

// No field has a default. The texts are kept exactly as stored; the
// recording operation is what keeps them trimmed, unique and unexpired.
struct HomeHeroActivitySignalRecord {
  std::string operation_id;
  HomeHeroActivitySignalKind kind = HomeHeroActivitySignalKind::Working;
  std::string source;
  std::string recorded_at;
  std::string expires_at;

  friend bool operator==(const HomeHeroActivitySignalRecord&, const HomeHeroActivitySignalRecord&) = default;
};

struct HomeHeroActivityRegistry {
  std::vector<HomeHeroActivitySignalRecord> entries;

  friend bool operator==(const HomeHeroActivityRegistry&, const HomeHeroActivityRegistry&) = default;
};

[[nodiscard]] std::string_view hero_signal_kind_name(HomeHeroActivitySignalKind kind);

// An object with exactly the five members, every one a string, keys sorted.
[[nodiscard]] core::Json hero_signal_to_json(const HomeHeroActivitySignalRecord& signal);

// How a recorded signal joins the stored list, which is what keeps the list
// free of expired signals and of repeated operation ids: drop every signal
// whose `expires_at` (trimmed) is not a valid time strictly after `now`,
// drop every signal of the new one's `operation_id`, append it, and sort
// stably by `recorded_at`, then `operation_id`, as bytes.
void add_hero_signal(HomeHeroActivityRegistry& registry, HomeHeroActivitySignalRecord signal,
                     const core::Timestamp& now);

// The signals still active at `now`, in stored order.
[[nodiscard]] std::vector<HomeHeroActivitySignalRecord> active_hero_signals(const HomeHeroActivityRegistry& registry,
                                                                            const core::Timestamp& now);

}  // namespace model::records

template <>
struct toml::EnumNames<model::records::HomeHeroActivitySignalKind> {
  static constexpr std::array values{
      std::pair{model::records::HomeHeroActivitySignalKind::Working, std::string_view{"working"}},
      std::pair{model::records::HomeHeroActivitySignalKind::RunningChecks, std::string_view{"running_checks"}},
      std::pair{model::records::HomeHeroActivitySignalKind::PreparingResolution,
                std::string_view{"preparing_resolution"}},
      std::pair{model::records::HomeHeroActivitySignalKind::WaitingOnTool, std::string_view{"waiting_on_tool"}},
      std::pair{model::records::HomeHeroActivitySignalKind::HandoffReady, std::string_view{"handoff_ready"}},
  };
};

template <>
struct toml::RecordTraits<model::records::HomeHeroActivitySignalRecord> {
  using R = model::records::HomeHeroActivitySignalRecord;
  static constexpr std::string_view name = "HomeHeroActivitySignalRecord";
  static const auto& fields() {
    static const auto f = std::make_tuple(toml::required("operation_id", &R::operation_id),  //
                                          toml::required("kind", &R::kind),                  //
                                          toml::required("source", &R::source),              //
                                          toml::required("recorded_at", &R::recorded_at),    //
                                          toml::required("expires_at", &R::expires_at));
    return f;
  }
};

template <>
struct toml::RecordTraits<model::records::HomeHeroActivityRegistry> {
  using R = model::records::HomeHeroActivityRegistry;
  static constexpr std::string_view name = "HomeHeroActivityRegistry";
  static const auto& fields() {
    static const auto f = std::make_tuple(toml::defaulted("entries", &R::entries).skip_empty());
    return f;
  }
};
