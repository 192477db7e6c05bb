#include "retrieval/query_terms.hpp"

#include <vector>

#include "core/text.hpp"
#include "pipeline/ascii_words.hpp"
#include "varn_ast/names.hpp"
#include "varn_ast/text.hpp"

namespace lorvex::retrieval {
namespace {

std::string final_e(std::string s) {
  if (s.size() > 4 && s.back() == 'e') s.pop_back();
  return s;
}
std::string plural(std::string s) {
  if (s.ends_with("s") && !s.ends_with("ss") && !s.ends_with("us")) s.pop_back();
  return s;
}

// Letters and digits of every script; everything else (punctuation,
// symbols such as "→", spaces) separates pieces.
bool alnum_at(std::string_view text, std::size_t i, std::size_t& len) {
  auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) {
    len = 1;
    return core::ascii_alnum(static_cast<char>(c));
  }
  std::size_t next = i;
  const char32_t cp = varn_ast::decode_utf8(text, next);
  len = next - i;
  return varn_ast::is_alphanumeric(cp);
}

}  // namespace

std::string stem_term(std::string_view word) {
  std::string w(word);
  if (w.size() <= 3) return w;
  if (w.size() == 4) return plural(w);
  if (w.ends_with("ies")) return w.substr(0, w.size() - 3) + "y";
  if (w.size() >= 6 && w.ends_with("ing")) return final_e(w.substr(0, w.size() - 3));
  if (w.ends_with("ed")) return final_e(w.substr(0, w.size() - 2));
  return final_e(plural(w));
}

std::vector<std::string> retrieval_tokens(std::string_view text) {
  std::vector<std::string> out;
  std::string buffer;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = 1;
    if (!alnum_at(text, i, len)) {
      i += len;
      continue;
    }
    std::size_t start = i;
    bool ascii = true;
    while (i < text.size() && alnum_at(text, i, len)) {
      ascii = ascii && static_cast<unsigned char>(text[i]) < 0x80;
      i += len;
    }
    const std::string_view piece = text.substr(start, i - start);
    // Most pieces are ASCII letters and digits: split in place, without the
    // general splitter's code points and a string per word.
    if (ascii)
      pipeline::ascii_identifier_words(piece, buffer, [&](std::string_view w) { out.push_back(stem_term(w)); });
    else
      for (const auto& w : varn_ast::split_identifier_words(piece)) out.push_back(stem_term(w));
  }
  return out;
}

std::set<std::string> query_terms(std::string_view text) {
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
  auto any = [&](std::initializer_list<const char*> words) {
    for (const char* w : words)
      if (terms.contains(w)) return true;
    return false;
  };
  auto add = [&](std::initializer_list<const char*> words) {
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
