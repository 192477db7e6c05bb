#include "pipeline/class_bases.hpp"

#include <cstddef>

namespace lorvex::pipeline {
namespace {

bool identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\\'; }

std::size_t skip_blanks(std::string_view text, std::size_t at) {
  while (at < text.size() && blank(text[at])) ++at;
  return at;
}

// The byte after `class {name}` (the keyword and the name whole words), or
// npos.
std::size_t after_header_name(std::string_view text, std::string_view name) {
  constexpr std::string_view kKeyword = "class";
  for (std::size_t at = text.find(kKeyword); at != std::string_view::npos; at = text.find(kKeyword, at + 1)) {
    if (at > 0 && identifier_char(text[at - 1])) continue;
    std::size_t p = at + kKeyword.size();
    if (p >= text.size() || !blank(text[p])) continue;
    p = skip_blanks(text, p);
    if (text.substr(p, name.size()) != name) continue;
    p += name.size();
    if (p < text.size() && identifier_char(text[p])) continue;
    return p;
  }
  return std::string_view::npos;
}

// A dotted name at the start of `piece` and where it ends: `a.b.C` in
// `a.b.C[T]`.
std::size_t dotted_name_end(std::string_view piece) {
  std::size_t p = 0;
  while (true) {
    const std::size_t start = p;
    while (p < piece.size() && identifier_char(piece[p])) ++p;
    if (p == start || (piece[start] >= '0' && piece[start] <= '9')) return 0;
    if (p < piece.size() && piece[p] == '.') {
      ++p;
      continue;
    }
    return p;
  }
}

ClassBase split_base(std::string_view dotted) {
  const auto dot = dotted.rfind('.');
  if (dot == std::string_view::npos) return {{}, dotted};
  return {dotted.substr(0, dot), dotted.substr(dot + 1)};
}

std::string_view trimmed(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

}  // namespace

std::vector<ClassBase> python_class_bases(std::string_view text, std::string_view name) {
  std::vector<ClassBase> out;
  std::size_t p = after_header_name(text, name);
  if (p == std::string_view::npos) return out;
  p = skip_blanks(text, p);
  if (p >= text.size() || text[p] != '(') return out;
  // The pieces between commas at the outermost level of the parentheses.
  int depth = 0;
  std::size_t piece_start = p + 1;
  auto take = [&](std::string_view piece) {
    piece = trimmed(piece);
    const std::size_t end = dotted_name_end(piece);
    if (end == 0) return;
    const std::string_view rest = trimmed(piece.substr(end));
    // `metaclass=M` is a keyword; `Generic[T]` names Generic; a call names
    // no class of its own.
    if (!rest.empty() && rest.front() != '[') return;
    out.push_back(split_base(piece.substr(0, end)));
  };
  for (std::size_t i = p; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '(' || c == '[' || c == '{') ++depth;
    else if (c == ')' || c == ']' || c == '}') {
      if (--depth == 0) {
        take(text.substr(piece_start, i - piece_start));
        return out;
      }
    } else if (c == ',' && depth == 1) {
      take(text.substr(piece_start, i - piece_start));
      piece_start = i + 1;
    } else if (c == ':' && depth == 0) break;
  }
  return out;
}

std::vector<ClassBase> script_class_bases(std::string_view text, std::string_view name) {
  std::vector<ClassBase> out;
  std::size_t p = after_header_name(text, name);
  if (p == std::string_view::npos) return out;
  p = skip_blanks(text, p);
  // Type parameters, `<T extends X = Y>`.
  if (p < text.size() && text[p] == '<') {
    int depth = 0;
    for (; p < text.size(); ++p) {
      if (text[p] == '<') ++depth;
      else if (text[p] == '>' && --depth == 0) break;
      else if (text[p] == '{') return out;
    }
    p = skip_blanks(text, p + 1);
  }
  constexpr std::string_view kExtends = "extends";
  if (text.substr(p, kExtends.size()) != kExtends) return out;
  p += kExtends.size();
  if (p >= text.size() || !blank(text[p])) return out;
  p = skip_blanks(text, p);
  const std::string_view rest = text.substr(p);
  const std::size_t end = dotted_name_end(rest);
  if (end == 0) return out;
  const std::size_t next = skip_blanks(rest, end);
  if (next < rest.size() && (rest[next] == '(' || rest[next] == '.')) return out;
  out.push_back(split_base(rest.substr(0, end)));
  return out;
}

}  // namespace lorvex::pipeline
