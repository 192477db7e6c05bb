// Text helpers shared by every stage: Unicode White_Space trimming, checked
// UTF-8 decoding, Unicode property tests (through ICU), line splitting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varn_ast {

[[nodiscard]] bool is_white_space(char32_t c);
[[nodiscard]] bool is_alphabetic(char32_t c);
[[nodiscard]] bool is_numeric(char32_t c);
[[nodiscard]] bool is_alphanumeric(char32_t c);  // alphabetic or numeric
[[nodiscard]] bool is_uppercase(char32_t c);
[[nodiscard]] bool is_lowercase(char32_t c);

// Decodes one UTF-8 character at `pos`; advances `pos`. Invalid bytes decode
// as U+FFFD one byte at a time.
char32_t decode_utf8(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t c);
// Asked for both ends of nearly every node text, so inline.
[[nodiscard]] inline bool is_char_boundary(std::string_view text, std::size_t offset) {
  if (offset == 0 || offset == text.size()) return true;
  if (offset > text.size()) return false;
  return (static_cast<unsigned char>(text[offset]) & 0xc0) != 0x80;
}

[[nodiscard]] std::string_view trim(std::string_view text);
// The common case inline: text that opens with an ASCII byte other than
// white space is its own trimmed start.
[[nodiscard]] std::string_view trim_start_from_blank(std::string_view text);
[[nodiscard]] inline std::string_view trim_start(std::string_view text) {
  if (!text.empty()) {
    const auto first = static_cast<unsigned char>(text.front());
    if (first < 0x80 && first != ' ' && (first < 0x09 || first > 0x0d)) return text;
  }
  return trim_start_from_blank(text);
}
[[nodiscard]] std::string_view trim_end(std::string_view text);
[[nodiscard]] std::string to_lower(std::string_view text);  // full Unicode lower-casing
[[nodiscard]] std::string ascii_lower(std::string_view text);

// Split at line feeds, dropping one carriage return that ends a line; a line
// feed at the very end starts no further line.
[[nodiscard]] std::vector<std::string_view> split_lines(std::string_view text);

// How many line feeds `text` holds.
[[nodiscard]] std::uint64_t count_line_feeds(std::string_view text);

// Number of maximal runs of non-White_Space characters.
[[nodiscard]] std::uint64_t count_words(std::string_view text);

[[nodiscard]] bool contains(std::string_view text, std::string_view needle);
[[nodiscard]] bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles);
[[nodiscard]] std::string_view strip_prefix_all(std::string_view text, std::string_view prefix);
[[nodiscard]] std::string_view strip_suffix_all(std::string_view text, std::string_view suffix);
[[nodiscard]] std::string_view strip_char_both(std::string_view text, char c);

[[nodiscard]] std::string strip_whitespace(std::string_view text);
[[nodiscard]] std::string ascii_alphanumeric_only(std::string_view text);


}  // namespace varn_ast
