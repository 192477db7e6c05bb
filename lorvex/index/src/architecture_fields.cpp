/*
 * Turns a key into its index in one of the fixed key arrays by exact, case-sensitive match, with
 * none for an unknown key.
 */
#include "lorvex_index/architecture_fields.hpp"

#include <algorithm>

namespace lorvex {
namespace {

// The index is the array position, so reordering an array changes the numbers callers get.
template <std::size_t N>
std::optional<std::size_t> position(const std::array<std::string_view, N>& keys, std::string_view key) {
  const auto it = std::find(keys.begin(), keys.end(), key);
  if (it == keys.end()) return std::nullopt;
  return static_cast<std::size_t>(it - keys.begin());
}

}  // namespace

std::optional<std::size_t> architecture_project_field(std::string_view key) {
  return position(kArchitectureProjectKeys, key);
}
std::optional<std::size_t> architecture_intent_field(std::string_view key) {
  return position(kArchitectureIntentKeys, key);
}
std::optional<std::size_t> architecture_flow_field(std::string_view key) { return position(kArchitectureFlowKeys, key); }

}  // namespace lorvex
