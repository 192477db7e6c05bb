// The program's clock for stored stamps and the short date people read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace main_dispatch {

// Current UTC time as RFC 3339 ("2026-03-07T12:00:00.25Z"; no fraction when
// the sub-second part is zero).
[[nodiscard]] std::string now_rfc3339();

// "Mar 7, 2026" from a complete RFC 3339 stamp, the date as written in the
// stamp's own offset; "unknown" for anything else.
[[nodiscard]] std::string format_short_date(std::optional<std::string_view> stamp);

}  // namespace main_dispatch
