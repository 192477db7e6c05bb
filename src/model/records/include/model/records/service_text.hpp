// Text rules shared by the issue and people services: Unicode-aware trimming
// and counting, ASCII case folding, comma lists, and the issue-id and
// reference grammar every service checks its ids with.
//
// Character classes follow Unicode: white space is the White_Space property,
// alphanumeric is Alphabetic or a number (Nd, Nl, No). Lengths are counted in
// scalar values, never bytes; invalid UTF-8 bytes count one each.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "model/records/issue_id_grammar.hpp"

namespace model::records {

// ---- characters ---------------------------------------------------------------

// Decodes the scalar value at `pos` and advances `pos`; an invalid byte
// decodes as U+FFFD and advances by one.
[[nodiscard]] char32_t utf8_next(std::string_view text, std::size_t& pos);
void utf8_append(std::string& out, char32_t c);

[[nodiscard]] bool is_unicode_alphabetic(char32_t c);
[[nodiscard]] bool is_unicode_alphanumeric(char32_t c);
[[nodiscard]] char32_t unicode_lower(char32_t c);
[[nodiscard]] char32_t unicode_upper(char32_t c);

// ---- texts --------------------------------------------------------------------

[[nodiscard]] std::string_view trim_text(std::string_view text);
[[nodiscard]] std::string_view trim_start(std::string_view text);
[[nodiscard]] std::string_view trim_end(std::string_view text);
[[nodiscard]] bool is_blank(std::string_view text);
[[nodiscard]] std::size_t char_count(std::string_view text);
[[nodiscard]] std::string ascii_lower(std::string_view text);
[[nodiscard]] std::string ascii_upper(std::string_view text);
[[nodiscard]] std::string unicode_lower_text(std::string_view text);
[[nodiscard]] std::string unicode_upper_text(std::string_view text);
[[nodiscard]] bool ascii_iequals(std::string_view a, std::string_view b);

// Text lines: split after each '\n', a '\r' before it dropped, no empty last
// line for a text that ends with '\n'.
[[nodiscard]] std::vector<std::string_view> text_lines(std::string_view text);

// Split at every ',', trim each piece, drop empty pieces.
[[nodiscard]] std::vector<std::string> split_comma_list(std::string_view text);

// The pattern with each "{}" replaced by the next argument, in order; spare
// placeholders stay as written. Keeps message texts readable as one template.
[[nodiscard]] std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args);
[[nodiscard]] inline std::string num(std::size_t n) { return std::to_string(n); }

// Items joined with `sep`.

// ---- issue ids and references ----------------------------------------------------

// A trimmed text that is an issue id or holds only decimal digits.
[[nodiscard]] bool is_issue_ref(std::string_view text);

// An id read from the store that may name a folder or a git argument: an
// issue reference with nothing around it, so it cannot hold '/', "..",
// blanks or a leading '-'.
[[nodiscard]] bool is_path_safe_issue_id(std::string_view id);

struct CrossProjectRef {
  std::string project_key;
  std::string issue_id;
};
// "key:ID" with a well-formed key and issue part, or the error text.
[[nodiscard]] std::variant<CrossProjectRef, std::string> parse_cross_project_ref(std::string_view text);

// True when the text holds a ':' after its first character.
[[nodiscard]] bool is_cross_project_text(std::string_view text);

// (project key, issue id): the text before the first ':' (when at least one
// character precedes it) and the rest, else the default key and the whole text.
[[nodiscard]] std::pair<std::string, std::string> qualify_issue_ref(std::string_view default_key,
                                                                    std::string_view reference);

// The document target as an export path: trimmed, "issues-active.md" when
// empty, backslashes turned into '/', ".md" appended unless present.
[[nodiscard]] std::string document_export_path(std::string_view target);

// Category and number of an id: PREFIX-N gives PREFIX; digits only give
// "ISS"; other texts an upper-cased leading letter run and the rest.
[[nodiscard]] std::pair<std::string, std::string> split_issue_ref(std::string_view id);

}  // namespace model::records
