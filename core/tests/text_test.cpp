/*
 * Pins down the text helpers on small literal inputs: trimming, ASCII case, splitting, joining,
 * hex, number parsing and UTF-8 checking. The tests share no state and can run in any order. Many
 * inputs hold bytes outside ASCII or a NUL, so how a literal is written decides what is tested.
 */
#include "core/text.hpp"
#include "core/join.hpp"
#include "core/utf8.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace {

TEST(Text, TrimRemovesOnlyTheGivenBytesAtEitherEnd) {
  struct Case {
    std::string_view in, chars, want;
  };
  // The no-break space row is two literals because a hex escape would swallow the "a" as another
  // digit. In the "\n a \n" row the newline is not in the set, so it shields the spaces behind it.
  const Case cases[] = {
      {"  a b \t\r\n", core::kAsciiSpace, "a b"},
      {"\v\fa\f\v", core::kAsciiSpace, "a"},
      {" \t\r\n", core::kAsciiSpace, ""},
      {"", core::kAsciiSpace, ""},
      {"\xC2\xA0" "a", core::kAsciiSpace, "\xC2\xA0" "a"},  // no-break space is not ASCII space
      {"\n a \n", " \t\r", "\n a \n"},
      {"--a-b--", "-", "a-b"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::trim(c.in, c.chars), c.want) << '"' << c.in << '"';
  EXPECT_EQ(core::trim_start("  a  "), "a  ");
  EXPECT_EQ(core::trim_end("  a  "), "  a");
}

TEST(Text, AsciiCaseFoldsOnlyLatinLetters) {
  EXPECT_EQ(core::ascii_lower("Hello, WORLD \xC3\x89"), "hello, world \xC3\x89");
  EXPECT_EQ(core::ascii_lower('Z'), 'z');
  // '[' is the byte right after 'Z', so this catches a range check that is one too wide.
  EXPECT_EQ(core::ascii_lower('['), '[');
  EXPECT_TRUE(core::ascii_iequals("Content-Type", "content-TYPE"));
  EXPECT_FALSE(core::ascii_iequals("a", "ab"));
  EXPECT_FALSE(core::ascii_iequals("\xC3\x89", "\xC3\xA9"));
}

TEST(Text, SplitLinesDropsCarriageReturnsAndTheFinalBreak) {
  using V = std::vector<std::string_view>;
  // Empty text has no lines at all, not one empty line.
  EXPECT_EQ(core::split_lines(""), V{});
  EXPECT_EQ(core::split_lines("a"), V{"a"});
  EXPECT_EQ(core::split_lines("a\n"), V{"a"});
  // A carriage return goes only together with the newline after it; the last one has none and
  // stays.
  EXPECT_EQ(core::split_lines("a\r\n\nb\r"), (V{"a", "", "b\r"}));
  EXPECT_EQ(core::split_lines("\n\n"), (V{"", ""}));
}

TEST(Text, SplitCommasTrimsAndDropsEmptyPieces) {
  using V = std::vector<std::string>;
  EXPECT_EQ(core::split_commas(" a, ,b ,c\t"), (V{"a", "b", "c"}));
  EXPECT_EQ(core::split_commas(""), V{});
  EXPECT_EQ(core::split_commas(",,"), V{});
}

// Every item counts, empty ones included; skipping the leading empty ones
// gives the join of a list built by appending to what is there so far.
TEST(Text, JoinPutsTheSeparatorBetweenEveryTwoItems) {
  struct Case {
    std::vector<std::string> items;
    std::string joined, skipping_leading_empty;
  };
  for (const auto& c : std::vector<Case>{{{}, "", ""},
                                         {{"a"}, "a", "a"},
                                         {{"a", "b", "c"}, "a, b, c", "a, b, c"},
                                         {{"a", "", "b"}, "a, , b", "a, , b"},
                                         {{"", "", "a", ""}, ", , a, ", "a, "},
                                         {{"", ""}, ", ", ""}}) {
    EXPECT_EQ(core::join(c.items, ", "), c.joined);
    // With "", "", "a", "" the two leading items go along with their separators, but the trailing
    // one still counts, which leaves "a, ".
    EXPECT_EQ(core::join(c.items | core::skip_leading_empty, ", "), c.skipping_leading_empty);
  }
  const std::set<std::string> set{"b", "a"};
  EXPECT_EQ(core::join({set.begin(), set.end()}, "+"), "a+b");
}

TEST(Text, HexDigits) {
  // The length is given because the bytes start with a NUL, where a string built from the bare
  // literal would end.
  EXPECT_EQ(core::hex_lower(std::string("\x00\xff\x1a", 3)), "00ff1a");
  std::string out = "id:";
  core::append_hex_lower("\xAB", out);
  EXPECT_EQ(out, "id:ab");
  EXPECT_EQ(core::hex_digit_value('7'), 7);
  EXPECT_EQ(core::hex_digit_value('b'), 11);
  EXPECT_EQ(core::hex_digit_value('F'), 15);
  EXPECT_EQ(core::hex_digit_value('g'), -1);
}

TEST(Text, PlusU32TakesAnOptionalPlusAndDigitsWithin32Bits) {
  EXPECT_EQ(core::parse_plus_u32("0"), 0u);
  EXPECT_EQ(core::parse_plus_u32("+17"), 17u);
  EXPECT_EQ(core::parse_plus_u32("4294967295"), 4294967295u);
  // 4294967296 is one more than 32 bits hold and must be refused, not wrapped to 0.
  for (const char* bad : {"", "+", "4294967296", "-1", " 3", "3 ", "1e3", "++1"})
    EXPECT_EQ(core::parse_plus_u32(bad), std::nullopt) << bad;
}


// The first byte that does not start a valid sequence, wherever it falls
// among the runs of ASCII read a word at a time.
TEST(Text, FirstInvalidUtf8IsTheByteWhereTheTextStopsBeingUtf8) {
  using namespace std::string_literals;
  // Moving the position through 20 offsets of a 24-byte text puts the odd byte at each place
  // within an eight-byte word and across word borders.
  for (std::size_t at = 0; at < 20; ++at) {
    std::string text(24, 'a');
    text[at] = '\xFF';
    EXPECT_EQ(core::first_invalid_utf8(text), at) << at;
    text[at] = 'a';
    text.replace(at, 2, "\xC3\xA9");
    EXPECT_EQ(core::first_invalid_utf8(text), std::nullopt) << at;
    // Keeps the lead byte \xC3 as the last byte and cuts off its continuation, so the reported
    // index is that of the unfinished sequence's start.
    text.resize(at + 1);
    EXPECT_EQ(core::first_invalid_utf8(text), at) << "cut after " << at;
  }
  EXPECT_EQ(core::first_invalid_utf8(""), std::nullopt);
  EXPECT_EQ(core::first_invalid_utf8("nul\0 and caf\xC3\xA9 \xF0\x9F\x98\x80 then more ascii"s), std::nullopt);
  // \xED\xA0\x80 would encode a surrogate, which UTF-8 forbids; "eight ok" fills bytes 0 to 7,
  // hence 8.
  EXPECT_EQ(core::first_invalid_utf8("eight ok\xED\xA0\x80 surrogate"), 8U);
}

}  // namespace
