// The keys the readers of three architecture model records accept, each
// matched exactly to its position in the record's key list; any other key
// is unknown and ignored by the reader.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace lorvex {

inline constexpr std::array<std::string_view, 8> kArchitectureProjectKeys{
    "name", "purpose", "language_primary", "languages", "generated_at", "source_commit", "lorvex_version",
    "extractor_version"};
inline constexpr std::array<std::string_view, 7> kArchitectureIntentKeys{
    "style", "entry_points", "persistence_boundaries", "external_interfaces", "invariants", "non_responsibilities",
    "gaps"};
inline constexpr std::array<std::string_view, 13> kArchitectureFlowKeys{
    "id",           "label",        "provenance",       "confidence", "trigger", "steps",     "state_reads",
    "state_writes", "external_effects", "result", "failure",    "invariants", "nodes"};

// The key's position among the record's keys; none for an unknown key.
[[nodiscard]] std::optional<std::size_t> architecture_project_field(std::string_view key);
[[nodiscard]] std::optional<std::size_t> architecture_intent_field(std::string_view key);
[[nodiscard]] std::optional<std::size_t> architecture_flow_field(std::string_view key);

}  // namespace lorvex
