// Byte-level text helpers every component shares: trimming, ASCII case,
// splitting into lines or comma lists, and hexadecimal digits. Unicode-aware
// trimming lives in core/utf8.hpp.
#pragma once

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace core {

// The ASCII white space bytes: space, tab, line feed, vertical tab, form
// feed, carriage return.
inline constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";

// `s` without leading and/or trailing bytes found in `chars`.
[[nodiscard]] constexpr std::string_view trim_start(std::string_view s, std::string_view chars = kAsciiSpace) {
  const auto b = s.find_first_not_of(chars);
  return b == std::string_view::npos ? std::string_view{} : s.substr(b);
}
[[nodiscard]] constexpr std::string_view trim_end(std::string_view s, std::string_view chars = kAsciiSpace) {
  const auto e = s.find_last_not_of(chars);
  return e == std::string_view::npos ? std::string_view{} : s.substr(0, e + 1);
}
[[nodiscard]] constexpr std::string_view trim(std::string_view s, std::string_view chars = kAsciiSpace) {
  return trim_end(trim_start(s, chars), chars);
}

// The byte classes of the "C" locale, without a call into the C library:
// the scanners that read every byte of a source file ask them for each one.
[[nodiscard]] constexpr bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
[[nodiscard]] constexpr bool ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
[[nodiscard]] constexpr bool ascii_alnum(char c) { return ascii_alpha(c) || ascii_digit(c); }
// A byte of a C-like name: an ASCII letter, a digit or "_". Read off a
// table, one load for each byte of the words a scanner steps over.
inline constexpr std::array<bool, 256> kAsciiWordBytes = [] {
  std::array<bool, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = ascii_alnum(static_cast<char>(c)) || c == '_';
  return table;
}();
[[nodiscard]] constexpr bool ascii_word_byte(char c) { return kAsciiWordBytes[static_cast<unsigned char>(c)]; }

[[nodiscard]] constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// `s` with A-Z folded to a-z; every other byte (UTF-8 included) unchanged.
[[nodiscard]] std::string ascii_lower(std::string_view s);
// Equal after folding A-Z to a-z.
[[nodiscard]] bool ascii_iequals(std::string_view a, std::string_view b);

// The lines of `text`, split at '\n' with a '\r' just before it dropped. A
// final line break ends the last line rather than opening an empty one, so
// "" has no lines and "a\n" has one.
[[nodiscard]] std::vector<std::string_view> split_lines(std::string_view text);

// The pieces of `text` between commas, each trimmed of ASCII white space,
// empty pieces dropped: " a, ,b " -> {"a", "b"}.
[[nodiscard]] std::vector<std::string> split_commas(std::string_view text);

// One optional leading '+', then ASCII digits only, the value within 32
// bits (how git and the platform print counts); none for anything else.
[[nodiscard]] std::optional<std::uint32_t> parse_plus_u32(std::string_view text);

// `n` in decimal digits at the end of `out` (the bytes std::to_string gives).
inline void append_decimal(std::string& out, std::uint64_t n) {
  char digits[20];
  const auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

// Each byte of `bytes` as two lower-case hexadecimal digits.
[[nodiscard]] std::string hex_lower(std::string_view bytes);

// `text` as one word of a POSIX shell command line: unchanged when it holds
// only characters no shell treats specially, else in single quotes.
[[nodiscard]] std::string shell_quoted(std::string_view text);
void append_hex_lower(std::string_view bytes, std::string& out);
// The value of one hexadecimal digit (either case), or -1.
[[nodiscard]] constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace core
