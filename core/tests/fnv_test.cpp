#include "core/fnv.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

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

// The four-chain check tells apart texts that differ in one byte anywhere,
// whichever chain or the tail holds it, and texts that differ only in their
// length (zero bytes added), for lengths below, at and past whole rounds of
// four words.
TEST(Fnv, LanesTellEveryChangedByteAndEveryLength) {
  std::string base;
  for (int i = 0; i < 75; ++i) base.push_back(static_cast<char>(i * 37 + 11));
  for (std::size_t size : {0u, 1u, 7u, 8u, 31u, 32u, 33u, 40u, 63u, 64u, 75u}) {
    const std::string text = base.substr(0, size);
    const std::uint64_t hash = core::fnv1a64_lanes(text);
    for (std::size_t at = 0; at < size; ++at) {
      std::string changed = text;
      changed[at] = static_cast<char>(changed[at] ^ 0x01);
      EXPECT_NE(core::fnv1a64_lanes(changed), hash) << size << " bytes, byte " << at;
    }
    EXPECT_NE(core::fnv1a64_lanes(text + std::string(1, '\0')), hash) << size;
    EXPECT_NE(core::fnv1a64_lanes(text + std::string(8, '\0')), hash) << size;
  }
  // The sums are fixed numbers (the kept files are written with them),
  // whatever way the chains are computed.
  struct Golden {
    std::string input;
    const char* hex;
  };
  for (const Golden& g : {Golden{"", "a3867ccad7351622"}, Golden{"a", "c0cd343b00e408dc"},
                          Golden{"foobar", "654fcb3cc7eb750d"}, Golden{base, "7fa81ccfff12f95e"}})
    EXPECT_EQ(core::hex64(core::fnv1a64_lanes(g.input)), g.hex) << g.input.size() << " bytes";
  // Equal words in every chain do not cancel out.
  EXPECT_NE(core::fnv1a64_lanes(std::string(32, 'a')), core::fnv1a64_lanes(std::string(32, 'b')));
}

// Pieces summed end to end give the sum of their join, wherever the cuts
// fall: inside a word, on a word's edge, with empty pieces among them, and
// with a tail shorter than a word spread over several pieces.
TEST(Fnv, WordsOfPiecesAreTheWordsOfTheirJoin) {
  std::string text;
  for (int i = 0; i < 45; ++i) text.push_back(static_cast<char>(i * 53 + 7));
  struct Case {
    const char* name;
    std::vector<std::size_t> cuts;  // ascending, within the text
  };
  const std::vector<Case> cases{
      {"one piece", {}},
      {"cut on words", {8, 16, 40}},
      {"cut inside words", {3, 11, 12, 29}},
      {"empty pieces", {0, 0, 5, 5, 45}},
      {"a byte at a time in the tail", {40, 41, 42, 43, 44}},
      {"every byte apart", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}},
  };
  for (const std::size_t size : {0u, 5u, 8u, 45u})
    for (const Case& c : cases) {
      const std::string whole = text.substr(0, size);
      std::vector<std::string_view> pieces;
      std::size_t at = 0;
      for (const std::size_t cut : c.cuts) {
        if (cut > size) break;
        pieces.push_back(std::string_view(whole).substr(at, cut - at));
        at = cut;
      }
      pieces.push_back(std::string_view(whole).substr(at));
      EXPECT_EQ(core::fnv1a64_words_joined(pieces), core::fnv1a64_words(whole)) << c.name << ", " << size << " bytes";
    }
  // A piece with no bytes to point at, as a default string_view has, counts
  // as empty wherever it falls.
  const std::string_view none;
  const std::vector<std::string_view> with_none{none, std::string_view(text).substr(0, 3), none,
                                                std::string_view(text).substr(3), none};
  EXPECT_EQ(core::fnv1a64_words_joined(with_none), core::fnv1a64_words(text));
  EXPECT_EQ(core::fnv1a64_words_joined(std::vector<std::string_view>{none}), core::fnv1a64_words(""));
}
