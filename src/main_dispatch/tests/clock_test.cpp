/*
 * Checks the short date shown to people and the stamp the program writes. The first test feeds
 * fixed stamps to format_short_date, where malformed or absent input must give "unknown"; the
 * second takes a live stamp from now_rfc3339 and passes it back through the same formatter.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "main_dispatch/clock.hpp"

namespace {

using main_dispatch::format_short_date;

TEST(ShortDate, ReadsTheDateAsWrittenInTheStamp) {
  struct Case {
    std::optional<std::string_view> stamp;
    std::string_view expected;
  };
  const Case cases[] = {
      {"2026-03-07T10:00:00Z", "Mar 7, 2026"},
      // The written date, not the UTC date (which is March 8th).
      {"2026-03-07T23:30:00-05:00", "Mar 7, 2026"},
      {"  2026-03-07T10:00:00Z \t", "Mar 7, 2026"},
      {"\xe2\x80\x83" "2026-03-07T10:00:00Z" "\xc2\xa0", "Mar 7, 2026"},
      {"1970-01-01T00:00:00Z", "Jan 1, 1970"},
      {"2026-12-31t08:00:00z", "Dec 31, 2026"},
      {"2026-11-20T08:00:00.123456789+01:30", "Nov 20, 2026"},
      {"2024-02-29T00:00:00Z", "Feb 29, 2024"},
      {"2026-03-07", "unknown"},
      {"", "unknown"},
      {std::nullopt, "unknown"},
      {"2026-03-07T10:00:00", "unknown"},
      {"2026-03-07 10:00:00Z", "unknown"},
      {"2026-13-07T10:00:00Z", "unknown"},
      {"2025-02-29T10:00:00Z", "unknown"},
      {"2026-03-07T24:00:00Z", "unknown"},
      {"2026-03-07T10:00:00.Z", "unknown"},
      {"2026-03-07T10:00:00+0500", "unknown"},
      {"2026-03-07T10:00:00Z trailing", "unknown"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_short_date(c.stamp), c.expected) << (c.stamp ? std::string(*c.stamp) : "<absent>");
}

TEST(Clock, StampIsUtcWithTrimmedFraction) {
  std::string stamp = main_dispatch::now_rfc3339();
  // A fraction, if present, has one to nine digits and may not end in zero: ".25Z" matches,
  // ".250Z" does not, and a whole second has no dot at all.
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,8}[1-9])?Z)"))) << stamp;
  EXPECT_NE(format_short_date(stamp), "unknown");
}

}  // namespace
