// The short date people read beside a stored stamp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace model::records {

// "Mar 7, 2026" from a complete RFC 3339 stamp (surrounding white space
// ignored), the date as written in the stamp's own offset; "unknown" for
// anything else.
[[nodiscard]] std::string format_short_date(std::optional<std::string_view> stamp);

}  // namespace model::records
