// The one-pass needle search against a substring search per needle: the
// same groups found, on hand-picked texts and on many generated ones built
// from pieces of the needles (overlapping, nested, cut short, upper case,
// past ASCII).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "../src/needle_set.hpp"
#include "varn_ast/stages.hpp"
#include "varn_ast/text.hpp"

namespace varn_ast {
namespace {

const std::vector<std::vector<std::string_view>> kGroups = {
    {"open(", ".open(", "fopen(", "os.open(", "fs::", "std::fs::"},
    {"http.get(", "https.get(", "client.get(", "get("},
    {"abcab", "bcabd", "cab"},
    {"a"},
    {"TemplateNotFound"},
};

const NeedleSet& needles() {
  static const NeedleSet set{{kGroups[0][0], kGroups[0][1], kGroups[0][2], kGroups[0][3], kGroups[0][4], kGroups[0][5]},
                             {kGroups[1][0], kGroups[1][1], kGroups[1][2], kGroups[1][3]},
                             {kGroups[2][0], kGroups[2][1], kGroups[2][2]},
                             {kGroups[3][0]},
                             {kGroups[4][0]}};
  return set;
}

std::uint32_t searched(std::string_view text) {
  std::uint32_t found = 0;
  for (std::size_t g = 0; g < kGroups.size(); ++g)
    for (std::string_view needle : kGroups[g])
      if (contains(text, needle)) found |= 1u << g;
  return found;
}

TEST(NeedleSet, HandPickedTexts) {
  struct Case {
    std::string text;
    std::uint32_t exact;
  };
  const std::vector<Case> cases = {
      {"", 0},
      {"x = fopen(name);", 1 | 8},  // fopen( holds open( too
      {"std::fs", 0},
      {"use std::fs::File", 1},
      {"resp = http.get(url)", 2},
      {"xget(", 2},
      {"abcabd", 4 | 8},  // bcabd starts inside abcab
      {"abca", 8},        // abcab cut short
      {"xcabx", 4 | 8},
      {"bcb", 0},
      {"TemplateNotFound", 8 | 16},
      {"templatenotfound", 8},
      {"open", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(needles().groups_in(c.text), c.exact) << c.text;
    EXPECT_EQ(needles().groups_in(c.text), searched(c.text)) << c.text;
  }
  // Folded, upper-case letters of the text match the needles' lower case;
  // an upper-case needle matches no folded text.
  EXPECT_EQ(needles().groups_in_ascii_lowered("F = FOPEN(N)"), std::optional<std::uint32_t>(1));
  EXPECT_EQ(needles().groups_in_ascii_lowered("TemplateNotFound"), std::optional<std::uint32_t>(8));
  // Past ASCII the folded search gives no answer.
  EXPECT_EQ(needles().groups_in_ascii_lowered("fopen( \xc3\xa9"), std::nullopt);
  EXPECT_EQ(needles().groups_in("fopen( \xc3\xa9"), 1u);
}

TEST(NeedleSet, GeneratedTextsAgreeWithOneSearchPerNeedle) {
  std::vector<std::string> pieces = {"x", "A", "B", ".", ":", "(", " ", "\xc3\xa9"};
  for (const auto& group : kGroups)
    for (std::string_view needle : group) {
      pieces.emplace_back(needle);
      pieces.emplace_back(needle.substr(0, needle.size() / 2));
      pieces.emplace_back(needle.substr(needle.size() / 2));
      pieces.emplace_back(ascii_lower(needle.substr(1)));
    }
  std::mt19937 random(20260);
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    const int count = static_cast<int>(random() % 12);
    for (int i = 0; i < count; ++i) {
      std::string piece = pieces[random() % pieces.size()];
      if (random() % 4 == 0)
        for (char& c : piece)
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      text += piece;
    }
    ASSERT_EQ(needles().groups_in(text), searched(text)) << text;
    const auto folded = needles().groups_in_ascii_lowered(text);
    bool ascii = true;
    for (char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // Past ASCII the answer may still come when every group is found first.
    if (ascii || folded) {
      ASSERT_TRUE(folded.has_value()) << text;
      ASSERT_EQ(*folded, searched(to_lower(text))) << text;
    }
  }
}

}  // namespace
}  // namespace varn_ast
