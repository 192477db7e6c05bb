/*
 * Checks how RFC 3339 timestamps are read, put into one normal form and refused. Normalising
 * yields UTC with a 'Z' and no needless fraction digits. Refusals come in two kinds with different
 * messages: text that is not a valid stamp, and a valid stamp outside the range a timestamp holds.
 */
#include "core/time.hpp"

#include <gtest/gtest.h>

// The offset is subtracted to reach UTC: 14:30 at +02:30 is 12:00, and 01:00 on 1 January at
// +02:00 falls on 31 December of the year before.
TEST(Rfc3339, NormalisesToUtcWithTrimmedFraction) {
  struct Case {
    const char* input;
    const char* normal;
  } cases[] = {
      {"2026-04-01T12:00:00Z", "2026-04-01T12:00:00Z"},
      {"2026-04-01t12:00:00z", "2026-04-01T12:00:00Z"},
      {"2026-04-01 12:00:00Z", "2026-04-01T12:00:00Z"},
      {"2026-04-01T12:00:00.500Z", "2026-04-01T12:00:00.5Z"},
      {"2026-04-01T12:00:00.000Z", "2026-04-01T12:00:00Z"},
      {"2026-04-01T12:00:00.123456789Z", "2026-04-01T12:00:00.123456789Z"},
      {"2026-04-01T14:30:00+02:30", "2026-04-01T12:00:00Z"},
      {"2026-01-01T01:00:00+02:00", "2025-12-31T23:00:00Z"},
      {"1970-01-01T00:00:00-00:00", "1970-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    auto r = core::normalize_rfc3339(c.input);
    ASSERT_TRUE(r) << c.input << ": " << r.error().message;
    EXPECT_EQ(*r, c.normal) << c.input;
  }
}

TEST(Rfc3339, RefusesMalformedStamps) {
  // February 30 has digits in the usual ranges but is no real day; the last row lacks the colon in
  // its offset.
  for (const char* bad : {"", "2026-04-01", "2026-04-01T12:00:00", "2026-13-01T00:00:00Z",
                          "2026-02-30T00:00:00Z", "2026-04-01T25:00:00Z", "2026-04-01T12:00:00.Z",
                          "2026-04-01T12:00:00Zjunk", "2026-04-01T12:00:00+0200"}) {
    auto r = core::parse_rfc3339(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, std::string("invalid RFC 3339 timestamp \"") + bad + "\"");
  }
}

// Nanoseconds since 1970 hold about 1678 to 2261: a stamp beyond them is
// well formed, and refused as a timestamp by its range, never wrapped.
TEST(Rfc3339, AStampBeyondTheYearsATimestampHoldsIsRefusedByItsRange) {
  for (const char* far : {"2999-01-01T00:00:00Z", "9999-12-31T23:59:59.999999999Z", "0000-01-01T00:00:00Z",
                          "1677-01-01T00:00:00+01:00", "2262-12-31T00:00:00Z"}) {
    EXPECT_TRUE(core::is_rfc3339(far)) << far;
    auto r = core::parse_rfc3339(far);
    ASSERT_FALSE(r) << far;
    EXPECT_EQ(r.error().message,
              std::string("RFC 3339 timestamp \"") + far + "\" lies outside the years 1678 to 2261 that a timestamp can hold");
  }
  // Both stamps are already in normal form, so they must come back unchanged.
  for (const char* near : {"1678-01-01T00:00:00Z", "2261-12-31T23:59:59.5Z"}) {
    EXPECT_TRUE(core::is_rfc3339(near)) << near;
    auto r = core::normalize_rfc3339(near);
    ASSERT_TRUE(r) << near;
    EXPECT_EQ(*r, near);
  }
  // The year is out of range too, but this check ignores range, so the false comes from the
  // impossible day.
  EXPECT_FALSE(core::is_rfc3339("2999-02-30T00:00:00Z"));
  EXPECT_FALSE(core::is_rfc3339("2026-04-01"));
}

// The clock gives no fixed value to compare with, so the test relies on normalising a canonical
// stamp changing nothing.
TEST(Rfc3339, NowIsCanonical) {
  auto now = core::now_rfc3339();
  auto again = core::normalize_rfc3339(now);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, now);
  EXPECT_EQ(now.back(), 'Z');
}
