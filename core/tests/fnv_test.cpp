#include "core/fnv.hpp"

#include <gtest/gtest.h>

TEST(Fnv, GoldenValues) {
  struct Case {
    const char* input;
    const char* hex;
  } cases[] = {
      {"", "cbf29ce484222325"},
      {"a", "af63dc4c8601ec8c"},
      {"foobar", "85944171f73967e8"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::fnv1a64_hex(c.input), c.hex) << c.input;
}

TEST(Fnv, HexIsZeroPaddedLowerCase) {
  EXPECT_EQ(core::hex64(0), "0000000000000000");
  EXPECT_EQ(core::hex64(0xABCULL), "0000000000000abc");
  EXPECT_EQ(core::hex64(~0ULL), "ffffffffffffffff");
}
