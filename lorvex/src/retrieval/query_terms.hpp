// Query words as the retrieval commands match them: split, stemmed, stop
// words dropped, and widened by three fixed concept groups.
#pragma once

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.hpp"
#include "pipeline/ascii_words.hpp"

namespace lorvex::retrieval {

// The byte-based stem of one lower-case word.
[[nodiscard]] std::string stem_term(std::string_view word);
// The same stem as a length: the stem is the word's first `length` bytes,
// followed by "y" when `then_y` is set ("stories" gives 4 and "y"), so that
// most stems are taken in place, without a copy.
[[nodiscard]] inline std::size_t stem_length(std::string_view w, bool& then_y) {
  then_y = false;
  const std::size_t n = w.size();
  auto plural = [&w](std::size_t m) {
    const std::string_view s = w.substr(0, m);
    return s.ends_with('s') && !s.ends_with("ss") && !s.ends_with("us") ? m - 1 : m;
  };
  auto final_e = [&w](std::size_t m) { return m > 4 && w[m - 1] == 'e' ? m - 1 : m; };
  if (n <= 3) return n;
  if (n == 4) return plural(n);
  if (w.ends_with("ies")) {
    then_y = true;
    return n - 3;
  }
  if (n >= 6 && w.ends_with("ing")) return final_e(n - 3);
  if (w.ends_with("ed")) return final_e(n - 2);
  return final_e(plural(n));
}

namespace detail {
// Whether the code point at text[i], not ASCII, is a letter or digit of any
// script; `len` is set to its length in bytes.
[[nodiscard]] bool non_ascii_alnum_at(std::string_view text, std::size_t i, std::size_t& len);
[[nodiscard]] inline bool alnum_at(std::string_view text, std::size_t i, std::size_t& len) {
  const char c = text[i];
  if (static_cast<unsigned char>(c) < 0x80) {
    len = 1;
    return core::ascii_alnum(c);
  }
  return non_ascii_alnum_at(text, i, len);
}
// The words of a piece holding non-ASCII letters, as the general
// identifier splitter gives them.
void non_ascii_piece_words(std::string_view piece, const std::function<void(std::string_view)>& word);
}  // namespace detail

// Every piece between non-alphanumeric characters, split into its words and
// stemmed, handed to `token` in text order with repeats (nothing is
// dropped), each from one reused buffer rather than a string of its own.
template <class F>
void for_each_retrieval_token(std::string_view text, F&& token) {
  std::string buffer, stemmed;
  auto give = [&](std::string_view w) {
    bool then_y = false;
    const std::size_t length = stem_length(w, then_y);
    if (!then_y) return token(w.substr(0, length));
    stemmed.assign(w.substr(0, length));
    stemmed += 'y';
    token(std::string_view(stemmed));
  };
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = 1;
    if (!detail::alnum_at(text, i, len)) {
      i += len;
      continue;
    }
    const std::size_t start = i;
    bool ascii = true;
    while (i < text.size() && detail::alnum_at(text, i, len)) {
      ascii = ascii && static_cast<unsigned char>(text[i]) < 0x80;
      i += len;
    }
    const std::string_view piece = text.substr(start, i - start);
    // Most pieces are ASCII letters and digits: split in place, without the
    // general splitter's code points and a string per word.
    if (ascii) pipeline::ascii_identifier_words(piece, buffer, give);
    else detail::non_ascii_piece_words(piece, give);
  }
}

// The tokens of for_each_retrieval_token as strings.
[[nodiscard]] std::vector<std::string> retrieval_tokens(std::string_view text);
// The tokens of at least two bytes that are not stop words.
[[nodiscard]] std::set<std::string> query_terms(std::string_view text);
[[nodiscard]] std::set<std::string> expand_query_synonyms(std::string_view text);

}  // namespace lorvex::retrieval
