/*
 * Scans raw text, with no parse tree, for the class a return tag names and for the call a variable
 * is set from. Both searches visit the matches in order and reduce each to a `ClassBase` through
 * `dotted`. They answer only when the matches that count agree, so a doubtful text gives nothing
 * rather than a guess.
 */
#include "pipeline/doc_returns.hpp"

#include <array>

namespace lorvex::pipeline {
namespace {

// Bytes from 0x80 up count as part of a word, which keeps UTF-8 names whole. The cast matters
// where plain `char` is signed, as such bytes are negative there.
bool word_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool blank_byte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && blank_byte(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank_byte(s.back())) s.remove_suffix(1);
  return s;
}

// `a.b.C` as C qualified by `a.b`, when the text is one dotted name.
std::optional<ClassBase> dotted(std::string_view s) {
  // With outer dots refused, the split at the last dot leaves neither side empty: `a.b.C` gives
  // `a.b` and `C`.
  if (s.empty() || s.front() == '.' || s.back() == '.') return std::nullopt;
  for (char c : s)
    if (!word_byte(c) && c != '.') return std::nullopt;
  const auto dot = s.rfind('.');
  if (dot == std::string_view::npos) return ClassBase{{}, s};
  return ClassBase{s.substr(0, dot), s.substr(dot + 1)};
}

}  // namespace

std::optional<ClassBase> jsdoc_returned_class(std::string_view comment) {
  std::optional<ClassBase> found;
  for (std::size_t at = comment.find("@return"); at != std::string_view::npos; at = comment.find("@return", at + 1)) {
    std::size_t i = at + 7;
    if (i < comment.size() && comment[i] == 's') ++i;
    // A longer word such as `@returning` is another tag and is passed over.
    if (i < comment.size() && word_byte(comment[i])) continue;
    while (i < comment.size() && (comment[i] == ' ' || comment[i] == '\t')) ++i;
    // A tag without a braced type ends the search with nothing, even after an earlier tag named a
    // class.
    if (i >= comment.size() || comment[i] != '{') return std::nullopt;
    // The first closing brace ends the type, so `{{a: B}}` yields `{a: B`, which `dotted` refuses.
    const auto close = comment.find('}', i);
    if (close == std::string_view::npos) return std::nullopt;
    auto named = dotted(trimmed(comment.substr(i + 1, close - i - 1)));
    if (!named || (found && *found != *named)) return std::nullopt;
    found = named;
  }
  return found;
}

std::optional<ClassBase> assigned_call(std::string_view text, std::string_view name) {
  static constexpr std::array<std::string_view, 4> kPrefixes{"await", "typeof", "void", "yield"};
  std::optional<ClassBase> found;
  for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    const std::size_t after = at + name.size();
    // The match must be the whole name and no member: for `state`, both `restate` and `this.state`
    // are passed over.
    if ((at > 0 && (word_byte(text[at - 1]) || text[at - 1] == '.')) || (after < text.size() && word_byte(text[after])))
      continue;
    std::size_t i = after;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size() || text[i] != '=' || (i + 1 < text.size() && (text[i + 1] == '=' || text[i + 1] == '>')))
      continue;
    // The right-hand side to the end of its line or statement.
    std::size_t end = text.find_first_of(";\n", i + 1);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view right = text.substr(i + 1, end - i - 1);
    // Clearing the variable does not count against a call: `let s = null; s = f();` still gives
    // `f`.
    if (trimmed(right) == "null" || trimmed(right) == "undefined") continue;
    std::optional<ClassBase> call;
    for (std::size_t p = 0; p < right.size() && !call;) {
      if (!word_byte(right[p])) {
        // A string's or a nested call's text is not the head searched for.
        if (right[p] == '\'' || right[p] == '"' || right[p] == '`' || right[p] == '(' || right[p] == '[' ||
            right[p] == '{')
          break;
        ++p;
        continue;
      }
      const std::size_t start = p;
      while (p < right.size() && (word_byte(right[p]) || right[p] == '.')) ++p;
      const std::string_view chain = right.substr(start, p - start);
      std::size_t q = p;
      while (q < right.size() && (right[q] == ' ' || right[q] == '\t')) ++q;
      bool prefix = false;
      for (std::string_view word : kPrefixes) prefix = prefix || chain == word;
      // Without this, `typeof (x)` would read as a call of `typeof`.
      if (prefix) continue;
      if (chain == "new") return std::nullopt;  // a class's own declaration, read elsewhere
      if (q < right.size() && right[q] == '(') call = dotted(chain);
    }
    // One assignment without a usable call voids the answer: `s = f(); s = 1;` gives nothing.
    if (!call) return std::nullopt;
    if (found && *found != *call) return std::nullopt;
    found = call;
  }
  return found;
}

}  // namespace lorvex::pipeline
