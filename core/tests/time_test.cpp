#include "core/time.hpp"

#include <gtest/gtest.h>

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
  for (const char* bad : {"", "2026-04-01", "2026-04-01T12:00:00", "2026-13-01T00:00:00Z",
                          "2026-02-30T00:00:00Z", "2026-04-01T25:00:00Z", "2026-04-01T12:00:00.Z",
                          "2026-04-01T12:00:00Zjunk", "2026-04-01T12:00:00+0200"}) {
    auto r = core::parse_rfc3339(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, std::string("invalid RFC 3339 timestamp \"") + bad + "\"");
  }
}

TEST(Rfc3339, NowIsCanonical) {
  auto now = core::now_rfc3339();
  auto again = core::normalize_rfc3339(now);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, now);
  EXPECT_EQ(now.back(), 'Z');
}
