// RFC 3339 timestamps: the one clock of every stored time, and the parser
// that reads them back. Stored times are always UTC and end in "Z"; a
// fraction of a second is written only when it is not zero, with trailing
// zeros removed.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace core {

using Timestamp = std::chrono::sys_time<std::chrono::nanoseconds>;

inline constexpr std::string_view kEpochRfc3339 = "1970-01-01T00:00:00Z";

// The current UTC time, e.g. "2026-04-01T12:00:00Z" or
// "2026-04-01T12:00:00.25Z".
[[nodiscard]] std::string now_rfc3339();

[[nodiscard]] std::string format_rfc3339(Timestamp t);

// Accepts "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)", with "t"/" "
// for the separator and "z" for Z; the result is converted to UTC.
// A well-formed stamp outside the years a Timestamp holds (about 1678 to
// 2261) is refused as such.
[[nodiscard]] Result<Timestamp> parse_rfc3339(std::string_view text);
// Whether `text` is a stamp parse_rfc3339 reads, in any four-digit year.
[[nodiscard]] bool is_rfc3339(std::string_view text);

// parse_rfc3339 then format_rfc3339: the canonical UTC form of a stamp.
[[nodiscard]] Result<std::string> normalize_rfc3339(std::string_view text);

}  // namespace core
