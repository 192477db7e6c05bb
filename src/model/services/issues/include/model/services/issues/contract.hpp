// The Scope and Resolution contracts: read out of an issue's description and
// resolution each time by a line grammar, never stored as structures.
//
// Completeness (which fields are present with a value) and size (the length
// limits) are separate questions; callers decide what a failure means. Every
// function here is pure and never fails.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace model::services::issues {

inline constexpr std::array<std::string_view, 4> SCOPE_FIELDS{"Concrete change", "Main surface", "Proof of done",
                                                              "Out of scope"};
inline constexpr std::array<std::string_view, 4> RESOLUTION_FIELDS{"What changed", "Why", "Verification", "Handoff"};

inline constexpr std::size_t kTitleCharLimit = 300;
inline constexpr std::size_t kContractCharLimit = 20000;
inline constexpr std::size_t kContractFieldCharLimit = 4000;
inline constexpr std::size_t kCommentCharLimit = 20000;

// One exceeded limit; every violation made here sets all three counts.
struct ValidationViolation {
  std::string field;
  std::string message;
  std::optional<std::size_t> actual;
  std::optional<std::size_t> limit;
  std::optional<std::size_t> overage;
  friend bool operator==(const ValidationViolation&, const ValidationViolation&) = default;
};

// Keys field, message, actual, limit, overage; absent counts left out.
[[nodiscard]] core::Json validation_violation_json(const ValidationViolation& v);

// "Concrete change" -> "concrete_change".
[[nodiscard]] std::string contract_field_key(std::string_view label);

[[nodiscard]] bool is_contract_label_line(std::string_view line);
[[nodiscard]] bool contract_field_has_value(std::string_view text, std::string_view label);
[[nodiscard]] std::vector<std::string> unfilled_contract_fields(std::string_view text,
                                                                std::span<const std::string_view> fields);
[[nodiscard]] std::vector<std::string> missing_scope_fields(std::string_view text);
[[nodiscard]] std::vector<std::string> missing_resolution_fields(std::string_view text);

// Why a field that seems to be there does not count, or none.
[[nodiscard]] std::optional<std::string> contract_field_form_error(std::string_view text, std::string_view label);

// "  - Label" or "  - Label — diagnostic" lines joined with "\n".
[[nodiscard]] std::string missing_field_lines(std::string_view text, const std::vector<std::string>& missing);

[[nodiscard]] std::string scope_contract_template();
[[nodiscard]] std::string resolution_contract_template();

[[nodiscard]] std::optional<ValidationViolation> check_title_length(std::string_view title);
[[nodiscard]] std::vector<ValidationViolation> check_contract_sizes(std::string_view text,
                                                                    std::span<const std::string_view> fields);
// "validation failed with N violation(s):" and one "- message" line each.
[[nodiscard]] std::string validation_failure(const std::vector<ValidationViolation>& violations);
[[nodiscard]] std::optional<std::string> check_title(std::string_view title);
[[nodiscard]] std::optional<std::string> check_scope_contract(std::string_view text);
[[nodiscard]] std::optional<std::string> check_resolution_text(std::string_view text);

}  // namespace model::services::issues
