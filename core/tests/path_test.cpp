/*
 * Runs two path helpers over tables of inputs and expected results. One names what is wrong with a
 * relative path, or gives nothing when it is acceptable; the other rewrites a path relative to a
 * base, or fails when it lies outside.
 */
#include "core/path.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Path, RelativePathProblems) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> problem;
  };
  using namespace std::string_view_literals;
  // Only a whole ".." component between slashes of either kind counts, so "a/..b" passes and
  // "a\\..\\b" does not. The NUL row needs its sv suffix: a plain literal would be read as "a".
  const Case cases[] = {
      {"docs/a.md", std::nullopt},
      {"..x/a.md", std::nullopt},
      {"a/..b", std::nullopt},
      {"a/b..", std::nullopt},
      {"./a", std::nullopt},
      {"1:b", std::nullopt},  // only a letter before ':' makes a drive
      {"", "is empty"},
      {"a\0b"sv, "holds a NUL byte"},
      {"/etc/passwd", "is absolute"},
      {"\\share\\x", "is absolute"},
      {"C:x", "is absolute"},
      {"z:/x", "is absolute"},
      {"..", "climbs out of its folder"},
      {"a/../../b", "climbs out of its folder"},
      {"a\\..\\b", "climbs out of its folder"},
      {"a/..", "climbs out of its folder"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::relative_path_problem(c.text), c.problem) << '"' << c.text << '"';
}

TEST(Path, RelativeInsideComparesNormalisedPaths) {
  struct Case {
    std::string_view base, path;
    std::optional<std::string_view> relative;  // none: outside
  };
  // "/w/store/../store2" becomes "/w/store2", which begins with the base's text yet lies outside
  // it, so comparing prefixes is not enough.
  const Case cases[] = {
      {"/w/store", "/w/store/.kavel/a.toml", ".kavel/a.toml"},
      {"/w/store", "/w/store/..x/a", "..x/a"},
      {"/w/store/", "/w/store", "."},
      {"/w/store", "/w/store/./b/../c", "c"},
      {"/w/store", "sub/file", "sub/file"},
      {"/w/store", "/w/other/a", std::nullopt},
      {"/w/store", "/w/store/../store2", std::nullopt},
      {"/w/store", "../x", std::nullopt},
      {"/w/store", "/w", std::nullopt},
      {"rel", "/abs", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = core::relative_inside(c.base, c.path);
    if (c.relative) {
      // Asserted, not expected, because the next line dereferences the result.
      ASSERT_TRUE(got) << c.base << " " << c.path << ": " << got.error();
      EXPECT_EQ(got->generic_string(), *c.relative);
    } else {
      ASSERT_FALSE(got) << c.base << " " << c.path << ": " << got->string();
      EXPECT_EQ(got.error(), "is outside " + std::string(c.base));
    }
  }
}

}  // namespace
