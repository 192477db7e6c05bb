// Building blocks of the input schemas: each returns a fresh property or
// object schema. The JSON map sorts members, so insertion order never shows.
#pragma once

#include <array>
#include <initializer_list>
#include <span>
#include <string_view>

#include "core/json.hpp"

namespace mcp::schema {

using core::Json;

// {"type": "object", "properties", "required", "additionalProperties": false}
[[nodiscard]] Json object(Json properties, std::initializer_list<std::string_view> required);
// The same frame without a "required" member.
[[nodiscard]] Json object_without_required(Json properties);

[[nodiscard]] Json typed(std::string_view type);
[[nodiscard]] Json typed(std::string_view type, std::string_view description);
[[nodiscard]] Json text();
[[nodiscard]] Json text(std::string_view description);
[[nodiscard]] Json flag(std::string_view description);
[[nodiscard]] Json choice(std::span<const std::string_view> values);
[[nodiscard]] Json choice(std::span<const std::string_view> values, std::string_view description);
// {"type": "array", "items": {"type": "string"}}
[[nodiscard]] Json string_list();
[[nodiscard]] Json string_list(std::string_view description);

// The two words of each shape-fact axis; the first is the routine side.
inline constexpr std::array<std::string_view, 2> kExecutionWords{"mechanical", "reasoning"};
inline constexpr std::array<std::string_view, 2> kScopeWords{"closed", "open"};
inline constexpr std::array<std::string_view, 2> kAcceptanceWords{"decisive", "review_needed"};
inline constexpr std::array<std::string_view, 2> kRiskWords{"ordinary", "protected"};
inline constexpr std::array<std::string_view, 4> kImpactWords{"none", "patch", "minor", "major"};

}  // namespace mcp::schema
