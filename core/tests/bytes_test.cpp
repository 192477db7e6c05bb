/*
 * Packs values and length-prefixed texts into byte strings, reads them back through
 * core::ByteReader, then damages them to see where reads fail. A failure stays with the reader, so
 * code can make a run of reads and ask sound() once at the end. sound() needs both no failure and
 * no byte left over. The last test holds a sealed body to the same strictness: it comes back only
 * when header, sum and body are whole and belong together.
 */
#include "core/bytes.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// A value, a text of each length width and a flag, as the caches lay them out.
std::string sample() {
  // Readers must take the fields in this order. The value fills bytes 0 to 7, the first length 8
  // to 11, "short" 12 to 16, the second length 17 to 24, its text 25 to 32 and the flag byte 33:
  // 34 in all.
  std::string out;
  core::put_bytes(out, std::int64_t{-42});
  core::put_text<std::uint32_t>(out, "short");
  // The explicit size of 8 keeps the NUL and what follows it; built from the bare literal, the
  // string would end after "with".
  core::put_text<std::uint64_t>(out, std::string("with\0nul", 8));
  core::put_bytes(out, std::uint8_t{1});
  return out;
}

}  // namespace

TEST(ByteReader, ReadsBackWhatWasPut) {
  const std::string bytes = sample();
  EXPECT_EQ(bytes.size(), 8 + (4 + 5) + (8 + 8) + 1u);
  core::ByteReader in(bytes);
  EXPECT_EQ(in.take<std::int64_t>(), -42);
  EXPECT_EQ(in.take_view<std::uint32_t>(), "short");
  EXPECT_EQ(in.take_text<std::uint64_t>(), std::string("with\0nul", 8));
  EXPECT_TRUE(in.take_flag());
  EXPECT_TRUE(in.sound());
  EXPECT_EQ(in.left(), 0u);
}

TEST(ByteReader, FailsForGoodOnDamage) {
  const std::string whole = sample();
  std::string oversized;
  core::put_text<std::uint32_t>(oversized, "abc");
  oversized[0] = 4;  // claims one byte more than follows
  std::string bad_flag;
  core::put_bytes(bad_flag, std::uint8_t{2});
  const auto value_then_text = [](core::ByteReader& in) {
    (void)in.take<std::int64_t>();
    (void)in.take_view<std::uint32_t>();
  };
  const auto text = [](core::ByteReader& in) { EXPECT_EQ(in.take_view<std::uint32_t>(), ""); };
  const auto flag = [](core::ByteReader& in) { (void)in.take_flag(); };
  struct Case {
    const char* what;
    std::string bytes;
    // A plain function pointer, so the lambdas above must stay without captures to convert to it.
    void (*read)(core::ByteReader&);
  } cases[] = {
      {"cut inside the value", whole.substr(0, 5), value_then_text},
      {"cut inside a text", whole.substr(0, 8 + 4 + 2), value_then_text},
      {"a length beyond the bytes", oversized, text},
      {"a flag neither 0 nor 1", bad_flag, flag},
  };
  // The second case keeps 14 bytes: the value and the length 5 read well, then only two bytes of
  // "short" remain.
  for (const auto& c : cases) {
    core::ByteReader in(c.bytes);
    c.read(in);
    EXPECT_TRUE(in.failed()) << c.what;
    EXPECT_FALSE(in.sound()) << c.what;
    // Once failed, every read gives nothing.
    EXPECT_EQ(in.take<std::uint8_t>(), 0) << c.what;
    // A read of zero bytes needs nothing from the input, yet it must not clear the failure.
    EXPECT_TRUE(in.take_span(0).empty()) << c.what;
    EXPECT_TRUE(in.failed()) << c.what;
  }
}

TEST(ByteReader, HoldsRefusesCountsTheBytesCannotCarry) {
  const std::string bytes(12, 'x');
  core::ByteReader in(bytes);
  // 3 * 4 is exactly the 12 bytes present and passes; 2 * 8 asks for 16, and that refusal also
  // marks the reader as failed.
  EXPECT_TRUE(in.holds(3, 4));
  EXPECT_TRUE(in.holds(0, 8));
  EXPECT_FALSE(in.holds(2, 8));
  EXPECT_TRUE(in.failed());

  // A count near the top of its width never wraps into a small size.
  core::ByteReader huge(bytes);
  // With items of one byte the product itself still fits 64 bits, so only a sum made with this
  // count could wrap.
  EXPECT_FALSE(huge.holds(UINT64_MAX, 1));
}

TEST(ByteReader, SoundOnlyAtTheLastByte) {
  std::string bytes;
  core::put_bytes(bytes, std::uint32_t{7});
  bytes += "!";
  core::ByteReader in(bytes);
  EXPECT_EQ(in.take<std::uint32_t>(), 7u);
  EXPECT_FALSE(in.failed());
  // Four of the five bytes are read: nothing has failed, but the "!" left over keeps sound()
  // false.
  EXPECT_FALSE(in.sound());
  // rest() only looks: the offset is still 4 afterwards, and take_span can still take the same
  // byte.
  EXPECT_EQ(in.rest(), "!");
  EXPECT_EQ(in.offset(), 4u);
  EXPECT_EQ(in.take_span(1), "!");
  EXPECT_TRUE(in.sound());
}

TEST(SealedBody, GivesTheBodyOnlyOfAWholeFileOfItsHeader) {
  const std::string header = "kept things 1\n";
  const std::string body = "the body, long enough to span a few words";
  const std::string whole = core::sealed_with_sum(header, body);
  ASSERT_EQ(core::sealed_body(whole, header), std::optional<std::string_view>(body));
  std::string flipped = whole;
  // The changed byte has to lie in the body. With a 14-byte header and a 41-byte body it does so
  // while the sum between them takes at most 41 bytes; check this again when changing either text.
  flipped[whole.size() / 2 + header.size() / 2] ^= 0x20;
  struct Case {
    const char* what;
    std::string text;
    std::string header;
  } cases[] = {
      {"another header", whole, "kept things 2\n"},
      {"cut inside the sum", whole.substr(0, header.size() + 3), header},
      {"cut inside the body", whole.substr(0, whole.size() - 1), header},
      {"a byte of the body changed", flipped, header},
      {"a byte added to the body", whole + "!", header},
  };
  for (const auto& c : cases) EXPECT_FALSE(core::sealed_body(c.text, c.header)) << c.what;
  // An empty body is a result, not a refusal: the optional holds "" and is not nullopt.
  EXPECT_EQ(core::sealed_body(core::sealed_with_sum(header, ""), header), std::optional<std::string_view>(""));
}
