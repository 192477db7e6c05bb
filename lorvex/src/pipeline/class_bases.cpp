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

namespace {

// The word before `at`, past blanks on the same line; empty at a line start
// or after a punctuation byte, which `*mark` then holds (0 at a line start).
std::string_view word_before(std::string_view text, std::size_t at, char* mark) {
  while (at > 0 && (text[at - 1] == ' ' || text[at - 1] == '\t')) --at;
  *mark = at == 0 || text[at - 1] == '\n' || text[at - 1] == '\r' ? 0 : text[at - 1];
  const std::size_t end = at;
  while (at > 0 && identifier_char(text[at - 1])) --at;
  if (at < end) *mark = ' ';
  return text.substr(at, end - at);
}

// Whether a name at `at` starts a declaration `name: Type`: a parameter
// (after `(` or `,`), a variable, or a member of a class body.
bool declares_at(std::string_view text, std::size_t at) {
  char mark = 0;
  const std::string_view word = word_before(text, at, &mark);
  if (word.empty()) return mark == 0 || mark == '(' || mark == ',' || mark == ';';
  for (std::string_view w : {"const", "let", "var", "private", "protected", "public", "readonly", "static", "declare",
                             "override", "accessor"})
    if (word == w) return true;
  return false;
}

// The class named at `at` (`Store`, `ns.Store`, with type arguments), when
// it is the whole type written there.
std::optional<ClassBase> class_at(std::string_view text, std::size_t at) {
  const std::string_view rest = text.substr(at);
  const std::size_t end = dotted_name_end(rest);
  if (end == 0) return std::nullopt;
  const ClassBase named = split_base(rest.substr(0, end));
  if (named.name == "typeof" || named.name == "keyof" || named.name == "readonly") return std::nullopt;
  std::size_t p = end;
  if (p < rest.size() && rest[p] == '<') {
    int depth = 0;
    for (; p < rest.size(); ++p) {
      if (rest[p] == '<') ++depth;
      else if (rest[p] == '>' && --depth == 0) break;
      else if (rest[p] == ';' || rest[p] == '{' || rest[p] == '\n') return std::nullopt;
    }
    if (p == rest.size()) return std::nullopt;
    ++p;
  }
  while (p < rest.size() && (rest[p] == ' ' || rest[p] == '\t')) ++p;
  // `Store | null` and `Store | undefined` hold no other class.
  while (p < rest.size() && rest[p] == '|') {
    std::size_t q = p + 1;
    while (q < rest.size() && (rest[q] == ' ' || rest[q] == '\t')) ++q;
    std::string_view other;
    for (std::string_view empty : {"null", "undefined"})
      if (rest.substr(q, empty.size()) == empty &&
          (q + empty.size() >= rest.size() || !identifier_char(rest[q + empty.size()])))
        other = empty;
    if (other.empty()) return std::nullopt;
    p = q + other.size();
    while (p < rest.size() && (rest[p] == ' ' || rest[p] == '\t')) ++p;
  }
  if (p < rest.size() && (rest[p] == '&' || rest[p] == '[' || rest[p] == '.' || rest[p] == '<')) return std::nullopt;
  return named;
}

// The one class the declarations of a name agree on: none once two name
// different classes.
class OneClass {
 public:
  void take(std::optional<ClassBase> named) {
    if (!named) return;
    if (found_ && *found_ != *named) conflict_ = true;
    found_ = named;
  }
  [[nodiscard]] bool conflict() const { return conflict_; }
  [[nodiscard]] std::optional<ClassBase> result() const { return conflict_ ? std::nullopt : found_; }

 private:
  std::optional<ClassBase> found_;
  bool conflict_ = false;
};

}  // namespace

std::optional<ClassBase> script_declared_class(std::string_view text, std::string_view name, bool field) {
  if (name.empty()) return std::nullopt;
  OneClass found;
  for (std::size_t at = text.find(name); at != std::string_view::npos && !found.conflict(); at = text.find(name, at + 1)) {
    const std::size_t after = at + name.size();
    if ((at > 0 && identifier_char(text[at - 1])) || (after < text.size() && identifier_char(text[after]))) continue;
    const bool on_this = at >= 5 && text.substr(at - 5, 5) == "this.";
    if (at > 0 && text[at - 1] == '.' && !on_this) continue;
    if (on_this && !field) continue;
    std::size_t p = after;
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
    if (p < text.size() && (text[p] == '?' || text[p] == '!')) ++p;
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
    if (p >= text.size()) break;
    if (text[p] == ':' && !on_this && declares_at(text, at)) {
      found.take(class_at(text, skip_blanks(text, p + 1)));
    } else if (text[p] == '=' && p + 1 < text.size() && text[p + 1] != '=' && text[p + 1] != '>' &&
               (on_this || !field || declares_at(text, at))) {
      std::size_t q = skip_blanks(text, p + 1);
      if (text.substr(q, 3) != "new" || q + 3 >= text.size() || !blank(text[q + 3])) continue;
      found.take(class_at(text, skip_blanks(text, q + 3)));
    }
  }
  return found.result();
}

std::string_view script_field_copy(std::string_view text, std::string_view name) {
  std::string_view found;
  if (name.empty()) return found;
  for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    const std::size_t after = at + name.size();
    if ((at > 0 && identifier_char(text[at - 1])) || (after < text.size() && identifier_char(text[after]))) continue;
    char mark = 0;
    const std::string_view word = word_before(text, at, &mark);
    if (word != "const" && word != "let" && word != "var") continue;
    std::size_t p = after;
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
    if (p + 1 >= text.size() || text[p] != '=' || text[p + 1] == '=' || text[p + 1] == '>') continue;
    p = skip_blanks(text, p + 1);
    if (text.substr(p, 5) != "this.") continue;
    std::size_t q = p + 5;
    if (q < text.size() && text[q] == '#') ++q;
    const std::size_t field = q;
    while (q < text.size() && identifier_char(text[q])) ++q;
    if (q == field) continue;
    std::size_t r = q;
    while (r < text.size() && (text[r] == ' ' || text[r] == '\t')) ++r;
    if (r < text.size() && text[r] != ';' && text[r] != '\n' && text[r] != '\r') continue;
    const std::string_view copy = text.substr(p, q - p);
    if (!found.empty() && found != copy) return {};
    found = copy;
  }
  return found;
}

namespace {

// The class between the braces of a doc comment's type at `open` (the `{`),
// when the whole type is one class.
std::optional<ClassBase> braced_class(std::string_view text, std::size_t open, std::size_t* close) {
  *close = text.find('}', open);
  if (*close == std::string_view::npos) return std::nullopt;
  const std::string_view inside = trimmed(text.substr(open + 1, *close - open - 1));
  const std::size_t end = dotted_name_end(inside);
  if (end == 0) return std::nullopt;
  const std::string_view rest = trimmed(inside.substr(end));
  if (!rest.empty() && rest.front() != '<') return std::nullopt;
  if (!rest.empty() && rest.back() != '>') return std::nullopt;
  return split_base(inside.substr(0, end));
}

bool name_at(std::string_view text, std::size_t at, std::string_view name) {
  return text.substr(at, name.size()) == name &&
         (at + name.size() >= text.size() || !identifier_char(text[at + name.size()]));
}

}  // namespace

std::optional<ClassBase> jsdoc_declared_class(std::string_view text, std::string_view comment, std::string_view name,
                                              bool field) {
  if (name.empty()) return std::nullopt;
  OneClass found;
  constexpr std::string_view kParam = "@param";
  for (std::size_t at = comment.find(kParam); at != std::string_view::npos; at = comment.find(kParam, at + 1)) {
    std::size_t p = skip_blanks(comment, at + kParam.size());
    if (p >= comment.size() || comment[p] != '{') continue;
    std::size_t close = 0;
    const auto named = braced_class(comment, p, &close);
    if (close == std::string_view::npos) break;
    p = skip_blanks(comment, close + 1);
    if (p < comment.size() && comment[p] == '[') ++p;
    if (name_at(comment, p, name) && (p + name.size() >= comment.size() || comment[p + name.size()] != '.')) found.take(named);
  }
  constexpr std::string_view kType = "@type";
  for (std::size_t at = text.find(kType); at != std::string_view::npos && !found.conflict(); at = text.find(kType, at + 1)) {
    std::size_t p = skip_blanks(text, at + kType.size());
    if (p >= text.size() || text[p] != '{') continue;
    std::size_t close = 0;
    const auto named = braced_class(text, p, &close);
    if (close == std::string_view::npos) break;
    const std::size_t end = text.find("*/", close);
    if (end == std::string_view::npos) break;
    p = skip_blanks(text, end + 2);
    if (field) {
      if (text.substr(p, 5) != "this.") continue;
      p += 5;
    } else {
      bool keyword = false;
      for (std::string_view k : {"const", "let", "var"})
        if (name_at(text, p, k)) {
          p = skip_blanks(text, p + k.size());
          keyword = true;
          break;
        }
      if (!keyword) continue;
    }
    if (name_at(text, p, name)) found.take(named);
  }
  return found.result();
}

std::string_view doc_comment_before(std::string_view text, std::size_t end) {
  while (end > 0 && blank(text[end - 1])) --end;
  if (end < 2 || text.substr(end - 2, 2) != "*/") return {};
  const std::size_t open = text.rfind("/**", end - 2);
  if (open == std::string_view::npos) return {};
  const std::string_view comment = text.substr(open, end - open);
  if (comment.substr(2, comment.size() - 4).find("*/") != std::string_view::npos) return {};
  return comment;
}

}  // namespace lorvex::pipeline
