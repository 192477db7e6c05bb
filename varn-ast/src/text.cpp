#include "varn_ast/text.hpp"

#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "core/text.hpp"
#include "core/utf8.hpp"

namespace varn_ast {

bool is_white_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0d);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}
bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}
bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  // Numeric in the sense of the general categories Nd, Nl and No.
  auto category = u_charType(static_cast<UChar32>(c));
  return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}
bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }
bool is_uppercase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}
bool is_lowercase(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}

char32_t decode_utf8(std::string_view text, std::size_t& pos) {
  std::size_t length = 1;
  const auto c = core::decode_utf8(text, pos, length);
  pos += length;
  return c ? static_cast<char32_t>(*c) : char32_t{0xfffd};
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}

namespace {

bool ascii_white_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0d); }

}  // namespace

std::string_view trim_start_from_blank(std::string_view text) {
  std::size_t pos = 0;
  // ASCII bytes are classified in place; a byte past ASCII is decoded.
  while (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80) {
    if (!ascii_white_space(static_cast<unsigned char>(text[pos]))) return text.substr(pos);
    ++pos;
  }
  while (pos < text.size()) {
    std::size_t next = pos;
    if (!is_white_space(decode_utf8(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    if (const auto last = static_cast<unsigned char>(text[end - 1]); last < 0x80) {
      if (!ascii_white_space(last)) break;
      --end;
      continue;
    }
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xc0) == 0x80) --start;
    std::size_t pos = start;
    char32_t c = decode_utf8(text, pos);
    if (pos != end || !is_white_space(c)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string to_lower(std::string_view text) {
  bool ascii = true;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
  if (ascii) return ascii_lower(text);
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

std::string ascii_lower(std::string_view text) { return core::ascii_lower(text); }

std::vector<std::string_view> split_lines(std::string_view text) { return core::split_lines(text); }

#if defined(__SSE2__)
namespace {
// How many bits of each byte value are set.
constexpr std::array<std::uint8_t, 256> kBitsSet = [] {
  std::array<std::uint8_t, 256> table{};
  for (unsigned v = 0; v < 256; ++v) table[v] = static_cast<std::uint8_t>(std::popcount(v));
  return table;
}();
}  // namespace
#endif

// How many line feeds `text` holds: sixteen bytes at a time where SSE2 is
// there, the bits of each compare counted by a byte table.
std::uint64_t count_line_feeds(std::string_view text) {
  std::uint64_t feeds = 0;
  std::size_t pos = 0;
#if defined(__SSE2__)
  static constexpr auto kBitsSet = [] {
    std::array<std::uint8_t, 256> table{};
    for (unsigned v = 0; v < 256; ++v) table[v] = static_cast<std::uint8_t>(std::popcount(v));
    return table;
  }();
  const __m128i feed = _mm_set1_epi8('\n');
  for (; pos + 16 <= text.size(); pos += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos));
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, feed)));
    feeds += kBitsSet[mask & 0xffu] + kBitsSet[mask >> 8];
  }
#endif
  for (; pos < text.size(); ++pos) feeds += text[pos] == '\n' ? 1 : 0;
  return feeds;
}


std::uint64_t count_words(std::string_view text) {
  std::uint64_t words = 0;
  bool in_word = false;
  std::size_t pos = 0;
  const std::size_t n = text.size();
  // One character: ASCII bytes are classified in place, others decoded.
  auto step = [&] {
    const auto lead = static_cast<unsigned char>(text[pos]);
    bool space;
    if (lead < 0x80) {
      ++pos;
      space = lead == ' ' || (lead >= 0x09 && lead <= 0x0d);
    } else {
      space = is_white_space(decode_utf8(text, pos));
    }
    if (!space && !in_word) ++words;
    in_word = !space;
  };
#if defined(__SSE2__)
  // Sixteen ASCII bytes at a time: one bit per byte for its blankness, and a
  // word starts at a non-blank byte after a blank one (or after the last
  // chunk's end when that was blank).
  {
    const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8(0x09), four = _mm_set1_epi8(4);
    while (pos + 16 <= n) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + pos));
      if (_mm_movemask_epi8(bytes) != 0) {
        // A byte past ASCII: this chunk goes by the steps below.
        const std::size_t stop = pos + 16;
        while (pos < stop) step();
        continue;
      }
      // 0x09..0x0d: the byte less 0x09 is at most 4 (lower bytes wrap high).
      const __m128i from_tab = _mm_sub_epi8(bytes, tab);
      const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(from_tab, four), from_tab);
      const auto blank =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(bytes, space), control)));
      const unsigned solid = ~blank & 0xffffu;
      const unsigned starts = solid & ((blank << 1) | (in_word ? 0u : 1u));
      words += kBitsSet[starts & 0xffu] + kBitsSet[starts >> 8];
      in_word = (solid >> 15) != 0;
      pos += 16;
    }
  }
#endif
  if constexpr (std::endian::native == std::endian::little) {
    // Eight ASCII bytes at a time (nearly all of a source file): the high
    // bit of each byte marks its class, and a word starts at a non-blank
    // byte after a blank one.
    constexpr std::uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull, kLow = ~kHigh;
    while (pos + 8 <= n) {
      std::uint64_t x;
      std::memcpy(&x, text.data() + pos, 8);
      if (x & kHigh) {
        step();
        continue;
      }
      const std::uint64_t t = x ^ (kOnes * ' ');
      const std::uint64_t is_space_char = ~(((t & kLow) + kLow) | t) & kHigh;  // exactly the bytes equal to ' '
      const std::uint64_t is_control_blank = ((x + kOnes * (0x80 - 0x09)) & ~(x + kOnes * (0x80 - 0x0e))) & kHigh;
      const std::uint64_t blank = is_space_char | is_control_blank;
      const std::uint64_t solid = ~blank & kHigh;
      const std::uint64_t after_blank = (blank << 8) | (in_word ? 0 : 0x80);
      // One bit per byte at most, in bit 7: gathered into the top byte.
      words += (((solid & after_blank) >> 7) * kOnes) >> 56;
      in_word = (solid >> 63) != 0;
      pos += 8;
    }
  }
  while (pos < n) step();
  return words;
}

bool contains(std::string_view text, std::string_view needle) {
  // On long texts the C library's substring search is the faster one; on
  // short ones (most lines and node texts) its setup costs more than it saves.
  if (text.size() >= 512 && !needle.empty())
    return ::memmem(text.data(), text.size(), needle.data(), needle.size()) != nullptr;
  return text.find(needle) != std::string_view::npos;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  for (auto needle : needles)
    if (contains(text, needle)) return true;
  return false;
}

std::string_view strip_prefix_all(std::string_view text, std::string_view prefix) {
  if (prefix.empty()) return text;
  while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  return text;
}

std::string_view strip_suffix_all(std::string_view text, std::string_view suffix) {
  if (suffix.empty()) return text;
  while (text.ends_with(suffix)) text.remove_suffix(suffix.size());
  return text;
}

std::string_view strip_char_both(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

std::string strip_whitespace(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t start = pos;
    if (!is_white_space(decode_utf8(text, pos))) out.append(text.substr(start, pos - start));
  }
  return out;
}

std::string ascii_alphanumeric_only(std::string_view text) {
  std::string out;
  for (char c : text)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out.push_back(c);
  return out;
}

}  // namespace varn_ast
