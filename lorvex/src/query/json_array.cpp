/*
 * Finds where a JSON array can be cut by walking its text once, tracking nesting depth and
 * skipping strings. It checks just enough structure to place the commas; the elements themselves
 * are left to the record reader.
 */
#include "query/json_array.hpp"

#include <cstring>

namespace lorvex::query {
namespace {

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::optional<std::vector<std::size_t>> top_level_commas(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && json_space(text[i])) ++i;
  if (i == text.size() || text[i] != '[') return std::nullopt;
  std::vector<std::size_t> commas;
  std::size_t depth = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      // A string: to its closing quote, escapes skipped; the common stretch
      // without either is passed over in one search.
      for (++i;; ++i) {
        const char* at = static_cast<const char*>(std::memchr(text.data() + i, '"', text.size() - i));
        if (!at) return std::nullopt;
        const std::size_t quote = static_cast<std::size_t>(at - text.data());
        std::size_t backslashes = 0;
        while (quote - backslashes > i && text[quote - backslashes - 1] == '\\') ++backslashes;
        i = quote;
        if (backslashes % 2 == 0) break;
      }
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (depth == 0) return std::nullopt;
      if (--depth == 0) {
        for (++i; i < text.size(); ++i)
          if (!json_space(text[i])) return std::nullopt;
        return commas;
      }
    } else if (c == ',' && depth == 1) {
      commas.push_back(i);
    }
  }
  return std::nullopt;
}

}  // namespace lorvex::query
