/*
 * Decodes, checks, repairs, encodes and trims UTF-8 held as plain bytes. Checking, repairing and
 * trimming all walk the text through one strict decoder, so they agree on what is valid. Its
 * reported length is what moves them forward, except that repair measures a refused sequence
 * separately.
 */
#include "core/utf8.hpp"

#include <cstring>

namespace core {

// `i` must be inside `s`. `len` is set on every path, and to 1 on refusal. Each continuation byte
// adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
std::optional<std::uint32_t> decode_utf8(std::string_view s, std::size_t i, std::size_t& len) {
  auto c = static_cast<unsigned char>(s[i]);
  std::uint32_t cp;
  if (c < 0x80) {
    len = 1;
    return c;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else {
    len = 1;
    return std::nullopt;
  }
  if (i + len > s.size()) {
    len = 1;
    return std::nullopt;
  }
  for (std::size_t k = 1; k < len; ++k) {
    auto d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) {
      len = 1;
      return std::nullopt;
    }
    cp = (cp << 6) | (d & 0x3F);
  }
  // Refuses values written in more bytes than they need (C0 80 would give 0), surrogates, and
  // anything past the last code point.
  if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    len = 1;
    return std::nullopt;
  }
  return cp;
}

// Gives the byte offset where the first refused sequence starts, or nothing when the whole text is
// valid, as empty text is.
std::optional<std::size_t> first_invalid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Runs of ASCII eight bytes at a time: most text is nothing else.
    std::uint64_t word;
    while (i + 8 <= s.size() && (std::memcpy(&word, s.data() + i, 8), (word & 0x8080808080808080ULL) == 0)) i += 8;
    if (i == s.size()) break;
    // The run above stops at a block with a non-ASCII byte somewhere in it, or with under eight
    // bytes left, so ASCII may still come first here.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 1;
    if (!decode_utf8(s, i, len)) return i;
    i += len;
  }
  return std::nullopt;
}

namespace {

// How many bytes at `i` start a sequence that could have become valid, at
// least 1; called where decode_utf8 has refused the sequence at `i`.
std::size_t invalid_run(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t need = 0;
  unsigned char low = 0x80, high = 0xBF;  // the allowed range of the next byte
  // The narrowed ranges rule out overlong forms (E0, F0), surrogates (ED) and values past 0x10FFFF
  // (F4) at the second byte already.
  if (c >= 0xC2 && c <= 0xDF) need = 2;
  else if (c == 0xE0) need = 3, low = 0xA0;
  else if (c == 0xED) need = 3, high = 0x9F;
  else if (c >= 0xE1 && c <= 0xEF) need = 3;
  else if (c == 0xF0) need = 4, low = 0x90;
  else if (c == 0xF4) need = 4, high = 0x8F;
  else if (c >= 0xF1 && c <= 0xF3) need = 4;
  else return 1;
  std::size_t k = 1;
  while (k < need && i + k < s.size()) {
    const auto d = static_cast<unsigned char>(s[i + k]);
    if (d < low || d > high) break;
    // Only the second byte has a special range; later ones take any continuation byte.
    low = 0x80, high = 0xBF;
    ++k;
  }
  return k;
}

}  // namespace

std::string replace_invalid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    if (decode_utf8(s, i, len)) {
      out.append(s.substr(i, len));
    } else {
      out += "\xEF\xBF\xBD";
      // Replaces the decoder's length of 1, so a cut-off character gives one U+FFFD: E2 82 41
      // becomes one mark and "A", while E0 80 becomes two marks.
      len = invalid_run(s, i);
    }
    i += len;
  }
  return out;
}

// Expects a code point the decoder would accept; the value is not checked here. 0xE9 is appended
// as C3 A9.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

bool is_unicode_whitespace(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// The result is a view into `s`, so it lives no longer than those bytes. Invalid bytes end the
// trimming on either side and are kept.
std::string_view trim_unicode_whitespace(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t len = 1;
    auto cp = decode_utf8(s, begin, len);
    if (!cp || !is_unicode_whitespace(*cp)) break;
    begin += len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    std::size_t len = 1;
    auto cp = decode_utf8(s, start, len);
    // The character must end exactly at `end`: with a space followed by a stray 0x80, the step
    // back lands on the space, whose length falls short, and trimming stops.
    if (!cp || start + len != end || !is_unicode_whitespace(*cp)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace core
