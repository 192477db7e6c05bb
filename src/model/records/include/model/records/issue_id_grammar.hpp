// The issue and decision id grammar: "<PREFIX>-<number>", the number with
// at least two digits. Allocating new ids is model/workspace/issue_ids.hpp's business.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace model::records {

// ASCII letters of `category`, upper-cased, the first four; "ISS" when none.
[[nodiscard]] std::string default_issue_category(std::string_view category);

// Trimmed text split at its first '-': one to four ASCII upper-case letters,
// then ASCII digits fitting in 32 bits. A leading '+' before the digits is
// accepted. None otherwise.
[[nodiscard]] std::optional<std::pair<std::string, std::uint32_t>> parse_issue_id(std::string_view text);

// "ISS-01", "ISS-100".
[[nodiscard]] std::string format_issue_id(std::string_view prefix, std::uint32_t number);

}  // namespace model::records
