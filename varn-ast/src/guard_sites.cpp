// Guard lines (a value checked before use), function fingerprints and the
// code-shape normalisation behind them.
#include <core/fnv.hpp>

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "regex.hpp"
#include "varn_ast/stages.hpp"
#include "varn_ast/text.hpp"

namespace varn_ast {

namespace {

constexpr const char* kGuardPatterns[] = {
    // Rust
    R"(^if\s+\w+\.is_some\(\))", R"(^if\s+\w+\.is_ok\(\))", R"(^if\s+\w+\.is_some_and\()",
    R"(^if\s+\w+\.is_ok_and\()", R"(^if\s+let\s+Some\()", R"(^if\s+let\s+Ok\()", R"(^if\s+matches!\()",
    R"(^assert!\()", R"(^assert_eq!\()", R"(^if\s+!\w+\.is_empty\(\))",
    // Go
    R"(^if\s+\w+\s*!=\s*nil\b)", R"(^if\s+err\s*==\s*nil\b)", R"(^if\s+\w+\s*!=\s*nil\s*\{)",
    R"(^if\s+\w+,\s*ok\s*:=)",
    // Python
    R"(^if\s+\w+\s+is\s+not\s+None\b)", R"(^if\s+\w+\s+is\s+not\s+None\s*:)", R"(^if\s+isinstance\s*\()",
    R"(^assert\s+\w+\s+is\s+not\s+None\b)", R"(^assert\s+isinstance\s*\()",
    // JavaScript and TypeScript
    R"(^if\s*\(\s*\w+\s*!==\s*null)", R"(^if\s*\(\s*\w+\s*!==\s*undefined)", R"(^if\s*\(\s*\w+\s*!=\s*null)",
    R"(^if\s*\(\s*typeof\s+\w+\s*!==\s*['"]undefined['"])", R"(^if\s*\(\s*\w+\s*&&)",
    // Swift (the last one repeats the first Go pattern on purpose)
    R"(^if\s+let\s+\w+\s*=)", R"(^guard\s+let\s+\w+\s*=)", R"(^guard\s+\w+\s*!=\s*nil\b)",
    R"(^if\s+\w+\s*!=\s*nil\b)",
};

// Shared by every thread. An ASCII line (nearly all of them) runs the ASCII
// forms, which compile in a fraction of the time; the Unicode forms are only
// compiled once a line needs them.
const std::vector<std::unique_ptr<SharedDualPattern>>& guard_patterns() {
  static const auto* patterns = [] {
    auto* list = new std::vector<std::unique_ptr<SharedDualPattern>>;
    for (const char* text : kGuardPatterns) list->push_back(std::make_unique<SharedDualPattern>(text));
    return list;
  }();
  return *patterns;
}

// All the patterns as one alternation. A line is a guard when any pattern
// matches it, which the union answers in one pass over the line (and one
// compile per process) instead of one pass per pattern. Null when some
// pattern does not compile in the form asked for; the caller then runs
// them one by one, skipping that one.
const RE2* guard_union(bool ascii) {
  static const SharedDualPattern* pattern = [] {
    std::string text;
    for (std::string_view part : kGuardPatterns) {
      if (!text.empty()) text += '|';
      text += "(?:";
      text += part;
      text += ')';
    }
    return new SharedDualPattern(text);
  }();
  return pattern->form(ascii);
}

// The literal words the patterns open with ("if", "assert", "guard"): a
// line that starts with none of them cannot match, and most lines do not,
// so they skip the patterns. Empty when some pattern opens otherwise (then
// every line runs the patterns).
const std::vector<std::string>& guard_openings() {
  static const auto* openings = [] {
    auto* list = new std::vector<std::string>;
    for (std::string_view text : kGuardPatterns) {
      std::size_t end = 1;
      while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '_')) ++end;
      if (!text.starts_with('^') || end == 1) {
        list->clear();
        return list;
      }
      std::string opening(text.substr(1, end - 1));
      if (std::find(list->begin(), list->end(), opening) == list->end()) list->push_back(std::move(opening));
    }
    return list;
  }();
  return *openings;
}

bool may_open_guard(std::string_view line) {
  const auto& openings = guard_openings();
  if (openings.empty()) return true;
  for (const auto& opening : openings)
    if (line.starts_with(opening)) return true;
  return false;
}

// The literal texts every match of a pattern holds, in order; null when the
// pattern uses syntax this reading does not know (then no line is ruled
// out). Classes and anything a quantifier makes optional hold no literal.
std::optional<std::vector<std::string>> literal_runs(std::string_view pattern) {
  std::vector<std::string> runs;
  std::string run;
  auto flush = [&] {
    if (!run.empty()) runs.push_back(std::move(run));
    run.clear();
  };
  auto quantifier_at = [&](std::size_t i) {
    return i < pattern.size() && (pattern[i] == '*' || pattern[i] == '+' || pattern[i] == '?' || pattern[i] == '{');
  };
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == '^' && i == 0) continue;
    char literal = c;
    if (c == '\\') {
      if (i + 1 >= pattern.size()) return std::nullopt;
      char escaped = pattern[++i];
      if (escaped == 's' || escaped == 'w' || escaped == 'd' || escaped == 'b') {
        flush();
        if (quantifier_at(i + 1)) {
          if (pattern[i + 1] == '{') return std::nullopt;
          ++i;
        }
        continue;
      }
      if (std::isalnum(static_cast<unsigned char>(escaped))) return std::nullopt;
      literal = escaped;
    } else if (c == '[') {
      flush();
      auto close = pattern.find(']', i + 2);
      if (close == std::string_view::npos) return std::nullopt;
      i = close;
      if (quantifier_at(i + 1)) {
        if (pattern[i + 1] == '{') return std::nullopt;
        ++i;
      }
      continue;
    } else if (std::string_view("()|.$*+?{}]").find(c) != std::string_view::npos) {
      return std::nullopt;
    }
    if (quantifier_at(i + 1)) {
      if (pattern[i + 1] == '{') return std::nullopt;
      flush();
      ++i;
      continue;
    }
    run.push_back(literal);
  }
  flush();
  return runs;
}

const std::vector<std::optional<std::vector<std::string>>>& guard_literals() {
  static const auto* literals = [] {
    auto* list = new std::vector<std::optional<std::vector<std::string>>>;
    for (std::string_view text : kGuardPatterns) list->push_back(literal_runs(text));
    return list;
  }();
  return *literals;
}

bool holds_in_order(std::string_view line, const std::vector<std::string>& runs) {
  std::size_t at = 0;
  for (const auto& run : runs) {
    auto found = line.find(run, at);
    if (found == std::string_view::npos) return false;
    at = found + run.size();
  }
  return true;
}

// Whether a line with bytes past ASCII is a guard. The Unicode form of the
// whole alternation takes longer to compile than the harvest of many files,
// and a worker that needs it holds up every other one that does. Every
// class of the ASCII forms is a subset of its Unicode form and no pattern
// negates a class (\b is ASCII-only in both), so an ASCII match is a
// Unicode match; a line the ASCII forms reject is tried in Unicode form
// only against the patterns whose literals it holds, one pattern at a time.
bool non_ascii_guard(std::string_view line) {
  re2::StringPiece piece(line.data(), line.size());
  if (const RE2* all = guard_union(true)) {
    if (RE2::PartialMatch(piece, *all)) return true;
  } else {
    for (const auto& pattern : guard_patterns())
      if (const RE2* re = pattern->form(true); re && RE2::PartialMatch(piece, *re)) return true;
  }
  const auto& patterns = guard_patterns();
  const auto& literals = guard_literals();
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    if (literals[i] && !holds_in_order(line, *literals[i])) continue;
    if (const RE2* re = patterns[i]->form(false); re && RE2::PartialMatch(piece, *re)) return true;
  }
  return false;
}

bool ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool ascii_digit(char32_t c) { return c >= '0' && c <= '9'; }

}  // namespace

std::vector<GuardSite> guard_sites(std::string_view source, const std::vector<FunctionDef>& functions) {
  std::vector<GuardSite> sites;
  if (functions.empty()) return sites;
  auto lines = split_lines(source);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto line = trim(lines[i]);
    if (!may_open_guard(line)) continue;
    re2::StringPiece piece(line.data(), line.size());
    bool matched = false;
    if (!is_ascii_text(line)) {
      matched = non_ascii_guard(line);
    } else if (const RE2* all = guard_union(true)) {
      matched = RE2::PartialMatch(piece, *all);
    } else {
      for (const auto& pattern : guard_patterns())
        if (const RE2* re = pattern->form(true); re && RE2::PartialMatch(piece, *re)) {
          matched = true;
          break;
        }
    }
    if (!matched) continue;
    std::uint64_t number = i + 1;
    const FunctionDef* best = nullptr;
    for (const auto& function : functions) {
      if (function.location.start_line > number || number > function.location.end_line) continue;
      if (!best || function.location.end_line - function.location.start_line <
                       best->location.end_line - best->location.start_line)
        best = &function;
    }
    if (best) sites.push_back(GuardSite{display_name(*best), number, number});
  }
  return sites;
}

std::string normalize_code_shape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  // One character at `pos`; ASCII bytes need no decoding.
  auto next_char = [&](std::size_t& at) -> char32_t {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
      ++at;
      return lead;
    }
    return decode_utf8(text, at);
  };
  while (pos < text.size()) {
    std::size_t start = pos;
    char32_t c = next_char(pos);
    if (ascii_letter(c) || c == '_') {
      while (pos < text.size()) {
        std::size_t next = pos;
        char32_t d = next_char(next);
        if (!(ascii_letter(d) || ascii_digit(d) || d == '_' || (d >= 0x80 && is_alphanumeric(d)))) break;
        pos = next;
      }
      out.push_back('_');
    } else if (ascii_digit(c)) {
      while (pos < text.size()) {
        char d = text[pos];
        if (!(ascii_letter(static_cast<unsigned char>(d)) || ascii_digit(static_cast<unsigned char>(d)) || d == '.' ||
              d == '_'))
          break;
        ++pos;
      }
      out.push_back('0');
    } else if (c == '"' || c == '\'' || c == '`') {
      while (pos < text.size()) {
        char d = text[pos++];
        if (d == '\\') {
          if (pos < text.size()) decode_utf8(text, pos);
          continue;
        }
        if (static_cast<char32_t>(static_cast<unsigned char>(d)) == c) break;
      }
      out.push_back('S');
    } else if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ') {
      out.push_back(' ');
    } else {
      out.append(text.substr(start, pos - start));
    }
  }
  return out;
}

std::vector<FunctionFingerprint> collect_function_fingerprints(std::string_view source,
                                                               const std::vector<FunctionDef>& functions) {
  std::vector<FunctionFingerprint> prints;
  if (functions.empty()) return prints;
  auto lines = split_lines(source);
  for (const auto& function : functions) {
    std::uint64_t from = function.location.start_line == 0 ? 0 : function.location.start_line - 1;
    std::uint64_t to = std::min<std::uint64_t>(function.location.end_line, lines.size());
    std::string body;
    for (std::uint64_t i = from; i < to; ++i) {
      if (i > from) body.push_back('\n');
      body.append(lines[i]);
    }
    std::string normalized = normalize_code_shape(body);
    prints.push_back(FunctionFingerprint{display_name(function), core::fnv1a64_hex(normalized),
                                         function.location.start_line, function.location.end_line,
                                         count_words(normalized)});
  }
  return prints;
}

}  // namespace varn_ast
