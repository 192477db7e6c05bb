/*
 * Turns free text into stemmed words and query text into the set of terms to match on. The
 * tokenizer template splits and stems the text, query_terms drops short tokens and stop words, and
 * expand_query_synonyms adds related stems. Stop words and synonyms go through the same stemmer as
 * the text, so both sides compare as stems.
 */
#include "retrieval/query_terms.hpp"

#include <vector>

#include "core/text.hpp"
#include "pipeline/ascii_words.hpp"
#include "varn_ast/names.hpp"
#include "varn_ast/text.hpp"

namespace lorvex::retrieval {

namespace detail {

// Letters and digits of every script; everything else (punctuation,
// symbols such as "→", spaces) separates pieces.
bool non_ascii_alnum_at(std::string_view text, std::size_t i, std::size_t& len) {
  // The decoder advances `next` past the code point, so the distance from i is its length in
  // bytes.
  std::size_t next = i;
  const char32_t cp = varn_ast::decode_utf8(text, next);
  len = next - i;
  return varn_ast::is_alphanumeric(cp);
}

void non_ascii_piece_words(std::string_view piece, const std::function<void(std::string_view)>& word) {
  for (const auto& w : varn_ast::split_identifier_words(piece)) word(w);
}

}  // namespace detail

std::string stem_term(std::string_view word) {
  bool then_y = false;
  std::string w(word.substr(0, stem_length(word, then_y)));
  if (then_y) w += 'y';
  return w;
}

std::vector<std::string> retrieval_tokens(std::string_view text) {
  std::vector<std::string> out;
  for_each_retrieval_token(text, [&](std::string_view t) { out.emplace_back(t); });
  return out;
}

std::set<std::string> query_terms(std::string_view text) {
  // Built once, on the first call. Entries are stemmed because tokens arrive stemmed: "this" is
  // held as "thi" and "handle" as "handl".
  static const std::set<std::string> stop = [] {
    std::set<std::string> s;
    for (const char* w : {"a",        "an",          "and",         "are",        "as",      "at",       "be",
                          "by",       "do",          "does",        "for",        "from",    "how",      "in",
                          "into",     "is",          "it",          "its",        "of",      "on",       "or",
                          "that",     "the",         "this",        "to",         "what",    "when",     "where",
                          "which",    "with",        "you",         "your",       "code",    "defined",  "define",
                          "function", "handle",      "handled",     "handles",    "implement", "implemented",
                          "implements", "located",   "logic",       "uses"})
      s.insert(stem_term(w));
    return s;
  }();
  std::set<std::string> out;
  for (auto& s : retrieval_tokens(text))
    if (s.size() >= 2 && !stop.contains(s)) out.insert(std::move(s));
  return out;
}

std::set<std::string> expand_query_synonyms(std::string_view text) {
  auto terms = query_terms(text);
  if (terms.empty()) return terms;
  // Compares each word as it is spelled, so the words passed here must already be stems. "tickets"
  // in the query is held as "ticket" and matches.
  auto any = [&](std::initializer_list<const char*> words) {
    for (const char* w : words)
      if (terms.contains(w)) return true;
    return false;
  };
  auto add = [&](std::initializer_list<const char*> words) {
    // Stemming on insertion turns "elapsed" into "elaps", the form in which a token from other
    // text would arrive.
    for (const char* w : words) terms.insert(stem_term(w));
  };
  if (any({"ticket", "ledger", "admit"})) add({"semaphore", "permit", "acquir"});
  if (any({"wait", "stop", "wrap", "pass"}) && any({"time", "operation"}))
    add({"timeout", "deadline", "elapsed", "duration"});
  if (any({"browser", "transport", "platform", "channel"}) && any({"callback", "payload", "event"}))
    add({"xhr", "adapter", "request"});
  return terms;
}

}  // namespace lorvex::retrieval
