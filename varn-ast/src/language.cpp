#include "varn_ast/language.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "byte_bits.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "varn_ast/facts.hpp"
#include "varn_ast/text.hpp"
#include "varn_ast/tree.hpp"

extern "C" {
const TSLanguage* tree_sitter_cpp();
const TSLanguage* tree_sitter_go();
const TSLanguage* tree_sitter_python();
const TSLanguage* tree_sitter_rust();
const TSLanguage* tree_sitter_swift();
const TSLanguage* tree_sitter_typescript();
const TSLanguage* tree_sitter_tsx();
}

namespace varn_ast {

namespace {

struct LanguageNames {
  std::string_view id, display, feature;
};
constexpr std::array<LanguageNames, kLanguageCount> kLanguageNames{{
    {"rust", "Rust", "lang-rust"},
    {"go", "Go", "lang-go"},
    {"python", "Python", "lang-python"},
    {"javascript", "JavaScript", "lang-javascript"},
    {"typescript", "TypeScript", "lang-javascript"},
    {"cpp", "C/C++", "lang-cpp"},
    {"swift", "Swift", "lang-swift"},
}};

struct ExtensionRow {
  std::string_view extension;
  Language language;
  Grammar grammar;
};
constexpr std::array<ExtensionRow, 17> kExtensions{{
    {"rs", Language::Rust, Grammar::Rust},
    {"go", Language::Go, Grammar::Go},
    {"py", Language::Python, Grammar::Python},
    {"js", Language::JavaScript, Grammar::TypeScript},
    {"mjs", Language::JavaScript, Grammar::TypeScript},
    {"jsx", Language::JavaScript, Grammar::Tsx},
    {"ts", Language::TypeScript, Grammar::TypeScript},
    {"tsx", Language::TypeScript, Grammar::Tsx},
    {"c", Language::Cpp, Grammar::Cpp},
    {"h", Language::Cpp, Grammar::Cpp},
    {"cc", Language::Cpp, Grammar::Cpp},
    {"hh", Language::Cpp, Grammar::Cpp},
    {"cpp", Language::Cpp, Grammar::Cpp},
    {"cxx", Language::Cpp, Grammar::Cpp},
    {"hpp", Language::Cpp, Grammar::Cpp},
    {"hxx", Language::Cpp, Grammar::Cpp},
    {"swift", Language::Swift, Grammar::Swift},
}};

const ExtensionRow* find_extension(std::string_view extension) {
  for (const auto& row : kExtensions)
    if (row.extension == extension) return &row;
  return nullptr;
}

struct TreeMemo {
  std::string extension;
  std::string source;
  std::optional<SyntaxTree> tree;
};
thread_local TreeMemo tree_memo;

struct ParserDeleter {
  void operator()(TSParser* parser) const { ts_parser_delete(parser); }
};

const char* read_source(void* payload, uint32_t byte_index, TSPoint, uint32_t* bytes_read) {
  auto* source = static_cast<std::string_view*>(payload);
  if (byte_index >= source->size()) {
    *bytes_read = 0;
    return "";
  }
  *bytes_read = static_cast<uint32_t>(source->size() - byte_index);
  return source->data() + byte_index;
}

// A name that reads as a macro: upper-case letters, digits and "_" with a
// letter among them (`GTEST_API_`, `NLOHMANN_JSON_NAMESPACE_BEGIN`), or a
// name beginning with "__" (`__acquires`).
bool macro_like_name(std::string_view name) {
  if (name.size() < 3) return false;
  if (name.starts_with("__")) {
    for (char c : name)
      if (!core::ascii_word_byte(c)) return false;
    return true;
  }
  bool letter = false;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') letter = true;
    else if (!(c >= '0' && c <= '9') && c != '_') return false;
  }
  return letter;
}

// The length of `NAME` or `NAME(...)` (balanced) at the start of `text`
// when NAME reads as a macro; 0 otherwise.
std::size_t macro_use_length(std::string_view text) {
  std::size_t end = 0;
  while (end < text.size() && core::ascii_word_byte(text[end])) ++end;
  if (!macro_like_name(text.substr(0, end))) return 0;
  std::size_t at = end;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  if (at >= text.size() || text[at] != '(') return end;
  int depth = 0;
  for (; at < text.size(); ++at) {
    if (text[at] == '\n') return 0;
    if (text[at] == '(') ++depth;
    else if (text[at] == ')' && --depth == 0) return at + 1;
  }
  return 0;
}

// Whether an argument of a macro call names a type: words that are all
// type keywords (`unsigned long long`, `signed short`, `bool`), or a
// `struct`, `union` or `enum` and its tag, a pointer's stars after it.
bool type_phrase(std::string_view argument) {
  while (!argument.empty() && (argument.back() == '*' || argument.back() == ' ' || argument.back() == '\t'))
    argument.remove_suffix(1);
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at < argument.size();) {
    if (argument[at] == ' ' || argument[at] == '\t') {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < argument.size() && core::ascii_word_byte(argument[end])) ++end;
    if (end == at) return false;
    words.push_back(argument.substr(at, end - at));
    at = end;
  }
  if (words.empty()) return false;
  if (words.size() == 2 && (words[0] == "struct" || words[0] == "union" || words[0] == "enum"))
    return !core::ascii_digit(words[1][0]);
  for (std::string_view word : words) {
    bool keyword = false;
    for (std::string_view k : {"bool", "int", "long", "short", "char", "unsigned", "signed", "float", "double", "void",
                               "const", "wchar_t", "_Bool"})
      if (word == k) keyword = true;
    if (!keyword) return false;
  }
  return true;
}

// Whether a macro call `NAME(...)` (the text from its name to its closing
// parenthesis) has an argument naming a type.
bool call_names_a_type(std::string_view call) {
  const std::size_t open = call.find('(');
  if (open == std::string_view::npos || call.size() < open + 2) return false;
  const std::string_view inside = call.substr(open + 1, call.size() - open - 2);
  int depth = 0;
  std::size_t from = 0;
  for (std::size_t at = 0; at <= inside.size(); ++at) {
    const char c = at < inside.size() ? inside[at] : ',';
    if (c == '(' || c == '<' || c == '[' || c == '{') ++depth;
    else if ((c == ')' || c == '>' || c == ']' || c == '}') && depth > 0) --depth;
    else if (c == ',' && depth == 0) {
      if (type_phrase(inside.substr(from, at - from))) return true;
      from = at + 1;
    }
  }
  return false;
}

std::string_view trimmed_line(std::string_view line) {
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// The offset just past the `}` closing the block that opens at `open`
// (a `{`), passing over strings, character literals and comments; npos
// when the text ends first.
std::size_t block_end(std::string_view text, std::size_t open) {
  int depth = 0;
  for (std::size_t at = open; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '/' && at + 1 < text.size() && text[at + 1] == '/') {
      at = text.find('\n', at);
      if (at == std::string_view::npos) return at;
    } else if (c == '/' && at + 1 < text.size() && text[at + 1] == '*') {
      at = text.find("*/", at + 2);
      if (at == std::string_view::npos) return at;
      ++at;
    } else if (c == '"' || (c == '\'' && !(at > 0 && core::ascii_alnum(text[at - 1])))) {
      for (++at; at < text.size() && text[at] != c && text[at] != '\n'; ++at)
        if (text[at] == '\\') ++at;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}' && --depth == 0) {
      return at + 1;
    }
  }
  return std::string_view::npos;
}

// The offset of the first code at or after `at`: past blanks, line ends
// and comments.
std::size_t code_after(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    if (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r') ++at;
    else if (text.substr(at).starts_with("//")) at = std::min(text.find('\n', at), text.size());
    else if (text.substr(at).starts_with("/*")) at = std::min(text.find("*/", at + 2), text.size() - 2) + 2;
    else break;
  }
  return at;
}

// The text with those macros blanked, or nothing when it has none.
std::optional<std::string> mask_annotation_macros(std::string_view source) {
  // The lines, as [start, end) offsets.
  std::vector<std::pair<std::size_t, std::size_t>> lines;
  for (std::size_t at = 0; at <= source.size();) {
    std::size_t nl = source.find('\n', at);
    if (nl == std::string_view::npos) nl = source.size();
    lines.emplace_back(at, nl);
    at = nl + 1;
  }
  // Each line trimmed, once: the rules below look at a line and its
  // neighbours many times over.
  std::vector<std::string_view> trimmed(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i)
    trimmed[i] = trimmed_line(source.substr(lines[i].first, lines[i].second - lines[i].first));
  auto text_of = [&](std::size_t i) { return trimmed[i]; };
  // Whether line i is a macro use standing alone on its line.
  auto lone_macro = [&](std::size_t i) {
    std::string_view t = text_of(i);
    return !t.empty() && macro_use_length(t) == t.size();
  };
  auto next_code = [&](std::size_t i) {
    for (++i; i < lines.size(); ++i)
      if (!text_of(i).empty()) return i;
    return lines.size();
  };
  std::optional<std::string> out;
  auto blank = [&](std::size_t from, std::size_t to) {
    if (!out) out.emplace(source);
    for (std::size_t k = from; k < to; ++k)
      if ((*out)[k] != '\n') (*out)[k] = ' ';
  };
  // A line's code, a trailing `//` comment cut (`}  // namespace detail`
  // ends a declaration as `}` does).
  auto code_of = [](std::string_view line) {
    if (auto comment = line.find("//"); comment != std::string_view::npos && comment > 0 &&
                                        line.substr(0, comment).find('"') == std::string_view::npos)
      line = trimmed_line(line.substr(0, comment));
    return line;
  };
  // Whether a line holds code, not a comment or a directive.
  auto is_code = [](std::string_view line) {
    return !line.starts_with("//") && !line.starts_with("/*") && !line.starts_with("*") && !line.starts_with("#");
  };
  // Whether line i opens with a name and its parameter list (`xorshift(u32
  // seed)` under `static u32 __attribute_const__`).
  auto name_opens = [&](std::size_t i) {
    if (i >= lines.size()) return false;
    const std::string_view line = text_of(i);
    std::size_t end = 0;
    while (end < line.size() && core::ascii_word_byte(line[end])) ++end;
    return end > 0 && end < line.size() && line[end] == '(' && !core::ascii_digit(line[0]);
  };
  // A macro the file defines as nothing (`#define FMT_NOMACRO`) stands for
  // nothing wherever code uses it (`null<> localtime_r FMT_NOMACRO(...)`):
  // its uses are blanked, directives left as written.
  {
    std::vector<std::string_view> empty;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string_view d = text_of(i);
      if (!d.starts_with("#") || (i > 0 && text_of(i - 1).ends_with("\\"))) continue;
      d = trimmed_line(d.substr(1));
      if (!d.starts_with("define ") && !d.starts_with("define\t")) continue;
      d = trimmed_line(d.substr(7));
      std::size_t end = 0;
      while (end < d.size() && core::ascii_word_byte(d[end])) ++end;
      const std::string_view rest = trimmed_line(d.substr(end));
      if (macro_like_name(d.substr(0, end)) && (rest.empty() || rest.starts_with("//") || rest.starts_with("/*")))
        empty.push_back(d.substr(0, end));
    }
    for (std::size_t i = 0; i < lines.size() && !empty.empty(); ++i) {
      const std::string_view t = text_of(i);
      if (t.empty() || t.starts_with("#") || (i > 0 && text_of(i - 1).ends_with("\\"))) continue;
      const std::size_t line_offset = static_cast<std::size_t>(t.data() - source.data());
      for (std::size_t at = 0; at < t.size();) {
        if (!(core::ascii_alpha(t[at]) || t[at] == '_')) {
          ++at;
          continue;
        }
        std::size_t end = at;
        while (end < t.size() && core::ascii_word_byte(t[end])) ++end;
        if (std::ranges::find(empty, t.substr(at, end - at)) != empty.end()) blank(line_offset + at, line_offset + end);
        at = end;
      }
    }
  }
  std::size_t previous = lines.size();  // the last line of code before i
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view t = text_of(i);
    if (t.empty()) continue;
    // A directive's continued lines (`#define f(x) \` / `__f(x, __LINE__)`)
    // are its own text: nothing in them is blanked, and the line before the
    // next stays the directive.
    if (i > 0 && text_of(i - 1).ends_with("\\")) continue;
    // A group under `#if 0` is never compiled: its example code (a class and
    // the tests written for it, in a header's comment of use) defines
    // nothing. Blanked to its `#endif`, or to its `#else` whose branch
    // stays (the `#endif` closing it blanked too). A group with an `#elif`
    // is left as written.
    if (t == "#if 0" || t.starts_with("#if 0 ") || t.starts_with("#if 0\t") || t.starts_with("#if 0/")) {
      int depth = 0;
      std::size_t other = lines.size();
      std::size_t end = lines.size();
      bool elif = false;
      for (std::size_t k = i + 1; k < lines.size(); ++k) {
        const std::string_view d = text_of(k);
        if (!d.starts_with("#") || (k > 0 && text_of(k - 1).ends_with("\\"))) continue;
        const std::string_view directive = trimmed_line(d.substr(1));
        if (directive.starts_with("if")) {
          ++depth;
        } else if (directive.starts_with("endif")) {
          if (depth-- == 0) {
            end = k;
            break;
          }
        } else if (depth == 0 && directive.starts_with("elif")) {
          elif = true;
        } else if (depth == 0 && directive.starts_with("else") && other == lines.size()) {
          other = k;
        }
      }
      if (end < lines.size() && !elif) {
        const std::size_t last = std::min(other, end);
        blank(lines[i].first, lines[last].second);
        if (other < end) blank(lines[end].first, lines[end].second);
        i = last;
        continue;
      }
    }
    // A conditional group where the grammar reads no directive: between a
    // one-line template header and its declaration (`template <...>` / `#if
    // X` / `constexpr` / `#endif`), between a class's name and its body
    // (`class store` / `#if X` / `: public base` / `#endif` / `{`), or
    // inside a list left open on the line before (`a,` / `#if X` / `b,` /
    // `#endif`, a constructor's initializers after `:`). Left, the
    // directives break the declaration and, in a class, the class with it.
    // Read as if its first branch were taken: the directives and the later
    // branches are blanked. A group holding another is left as written.
    if (t.starts_with("#if") && previous < lines.size()) {
      const std::string_view before = code_of(text_of(previous));
      const bool open_list = is_code(before) && (before.ends_with(",") || before.ends_with("<") || before.ends_with("(") ||
                                                 before == ":" || before.ends_with(") :") || before.ends_with("):"));
      const bool after_template = before.starts_with("template") && before.ends_with(">");
      const bool class_head = (before.starts_with("class ") || before.starts_with("struct ")) &&
                              before.find_first_of("{};") == std::string_view::npos;
      std::size_t other = lines.size();  // the first `#else` or `#elif`
      std::size_t end = lines.size();    // the `#endif`
      if (open_list || after_template || class_head) {
        for (std::size_t k = i + 1; k < lines.size(); ++k) {
          const std::string_view d = text_of(k);
          if (!d.starts_with("#")) continue;
          if (d.starts_with("#if")) break;
          if ((d.starts_with("#else") || d.starts_with("#elif")) && other == lines.size()) other = k;
          if (d.starts_with("#endif")) {
            end = k;
            break;
          }
        }
      }
      if (end < lines.size()) {
        blank(lines[i].first, lines[i].second);
        const std::size_t kept_end = std::min(other, end);
        for (std::size_t k = kept_end; k <= end; ++k) blank(lines[k].first, lines[k].second);
        for (std::size_t k = i + 1; k < kept_end; ++k)
          if (!text_of(k).empty()) previous = k;
        i = end;
        continue;
      }
    }
    // A definition's first line written twice under a condition
    // (`#if X` / `TEST(a, b) {` / `#else` / `TEST(a, c) {` / `#endif`): the
    // body after it closes one brace, so the directives and the second line
    // are passed over as if the first branch were taken.
    // So is a declarator written twice before the body's line (`#if X` /
    // `auto operator<=>(a, b) noexcept` / `#else` / `bool operator<(a, b)
    // noexcept` / `#endif` / `{`), and the head of an `if` or `while`
    // written twice before its statement (`#ifdef X` / `if (a & 0x3E)` /
    // `#else` / `if (a & 0x3F)` / `#endif` / `return -1;`).
    auto declarator_line = [&](std::size_t k) {
      const std::string_view line = code_of(text_of(k));
      return line.find('(') != std::string_view::npos && !line.ends_with(";") && !line.ends_with(",") &&
             !line.ends_with("{") && !line.ends_with("}");
    };
    auto control_head = [&](std::size_t k) {
      std::string_view line = code_of(text_of(k));
      if (line.starts_with("else ")) line = trimmed_line(line.substr(5));
      for (std::string_view keyword : {"if", "while"})
        if (line.starts_with(keyword) && trimmed_line(line.substr(keyword.size())).starts_with("(") &&
            line.ends_with(")"))
          return true;
      return false;
    };
    // The directive's name, blanks after the `#` allowed (`#  else`).
    auto directive = [&](std::size_t k) {
      const std::string_view d = text_of(k);
      return d.starts_with("#") ? trimmed_line(d.substr(1)) : std::string_view();
    };
    // A line of only a comment (`/* 4: two words */`) inside a branch.
    auto comment_line = [&](std::size_t k) {
      const std::string_view line = text_of(k);
      return line.starts_with("//") ||
             (line.starts_with("/*") && line.ends_with("*/") && line.find("*/") == line.size() - 2);
    };
    // The code of line k without a trailing comment (`{ /* forced */`).
    auto bare_code = [&](std::size_t k) {
      std::string_view line = code_of(text_of(k));
      if (line.ends_with("*/"))
        if (auto open = line.rfind("/*"); open != std::string_view::npos && open > 0)
          line = trimmed_line(line.substr(0, open));
      return line;
    };
    if (directive(i).starts_with("if")) {
      // Each branch: one line of code, with blank and comment lines about it.
      std::size_t first = lines.size(), other = lines.size(), second = lines.size(), end = lines.size();
      bool plain = true;
      for (std::size_t k = i + 1; k < lines.size() && plain; ++k) {
        const std::string_view d = directive(k);
        if (text_of(k).empty() || comment_line(k)) continue;
        if (d == "else" && other == lines.size() && first < lines.size()) {
          other = k;
        } else if (d.starts_with("endif") && second < lines.size()) {
          end = k;
          break;
        } else if (!d.empty() || !is_code(text_of(k))) {
          plain = false;
        } else if (other == lines.size() && first == lines.size()) {
          first = k;
        } else if (other < lines.size() && second == lines.size()) {
          second = k;
        } else {
          plain = false;
        }
      }
      if (plain && end < lines.size() &&
          ((bare_code(first).ends_with("{") && bare_code(second).ends_with("{")) ||
           (declarator_line(first) && declarator_line(second) && next_code(end) < lines.size() &&
            text_of(next_code(end)).starts_with("{")) ||
           (control_head(first) && control_head(second)))) {
        blank(lines[i].first, lines[i].second);
        for (std::size_t k = other; k <= end; ++k) blank(lines[k].first, lines[k].second);
        previous = first;
        i = end;
        continue;
      }
    }
    // A macro standing for an access specifier (`JSON_PRIVATE_UNLESS_TESTED:`)
    // would read as a declaration swallowing the member after it.
    if (t.size() > 1 && t.back() == ':' && t[t.size() - 2] != ':' && macro_like_name(t.substr(0, t.size() - 1))) {
      blank(lines[i].first, lines[i].second);
      previous = i;
      continue;
    }
    // Macros standing for `try` and `catch` on the lines of their blocks
    // (`FMT_TRY {` / ... / `}` / `FMT_CATCH(...) {}`): blanked, the blocks read
    // as plain blocks of the body. Left, the handler reads as a function of
    // its own. One is taken for `try` only with a handler after its block.
    // The macro use opening the line, looked for once: several rules below
    // ask for it, at the line's start or in its code.
    const std::size_t head_macro = macro_use_length(t);
    auto macro_length = [&](std::string_view text) {
      return text.data() == t.data() && text.size() == t.size() ? head_macro : macro_use_length(text);
    };
    if (const std::size_t length = head_macro;
        length > 0 && t[length - 1] != ')' && trimmed_line(t.substr(length)) == "{" && previous < lines.size()) {
      const std::string_view before = code_of(text_of(previous));
      if (is_code(before) && (before.ends_with("{") || before.ends_with(";") || before.ends_with("}"))) {
        const std::size_t line_offset = static_cast<std::size_t>(t.data() - source.data());
        std::size_t close = block_end(source, line_offset + t.size() - 1);
        bool handled = false;
        while (close != std::string_view::npos) {
          const std::size_t handler = code_after(source, close);
          const std::size_t handler_length = macro_use_length(source.substr(handler));
          if (handler_length == 0 || source[handler + handler_length - 1] != ')') break;
          const std::size_t open = code_after(source, handler + handler_length);
          if (open >= source.size() || source[open] != '{') break;
          blank(handler, handler + handler_length);
          handled = true;
          close = block_end(source, open);
        }
        if (handled) blank(line_offset, line_offset + length);
      }
    }
    if (head_macro == t.size() && !t.starts_with("#")) {
      // A macro line before `namespace` (`NS_BEGIN` / `namespace x {`), or
      // annotation macros between a function's parameter list and its body
      // (`f(args)` / `__releases(lock)` / `{`).
      std::size_t next = next_code(i);
      while (next < lines.size() && lone_macro(next)) next = next_code(next);
      const std::string_view after = next < lines.size() ? text_of(next) : std::string_view{};
      const bool before_namespace = after.starts_with("namespace ") || after == "namespace";
      const std::string_view before = previous < lines.size() ? code_of(text_of(previous)) : std::string_view{};
      const bool after_declarator = is_code(before) && before.ends_with(")") && after.starts_with("{");
      // A macro standing for a namespace's opening or closing
      // (`FMT_BEGIN_NAMESPACE`, `FMT_END_DETAIL_NAMESPACE`) between two
      // declarations: no parentheses, after a line that ends one (or a
      // comment or a directive) and before one that does not continue an
      // expression or close an enum (`enum {` / `RED` / `}` keeps RED).
      // The line before is judged by its code.
      const bool at_boundary = before.empty() || before.ends_with(";") || before.ends_with("}") ||
                               before.ends_with("*/") || before.starts_with("//") || before.starts_with("#") ||
                               (before.starts_with("template") && before.ends_with(">"));
      const bool lone_word = t.find('(') == std::string_view::npos;
      // Macros standing for `try` and `catch` (`JSON_TRY` / `{ ... }` /
      // `JSON_CATCH (std::out_of_range&)` / `{ ... }`): blanked, the blocks
      // read as plain blocks of the body. Left, a catch reads as a function
      // definition and the function around it loses its extent.
      if (lone_word && (at_boundary || before.ends_with("{")) && after.starts_with("{")) {
        for (std::size_t k = i; k < next; k = next_code(k)) blank(lines[k].first, lines[k].second);
        std::size_t close = block_end(source, static_cast<std::size_t>(after.data() - source.data()));
        while (close != std::string_view::npos) {
          const std::size_t handler = code_after(source, close);
          const std::size_t length = macro_use_length(source.substr(handler));
          if (length == 0 || source[handler + length - 1] != ')') break;
          const std::size_t open = code_after(source, handler + length);
          if (open >= source.size() || source[open] != '{') break;
          blank(handler, handler + length);
          close = block_end(source, open);
        }
        i = next - 1;
        continue;
      }
      // A statement macro closing a body (`POSTAMBLE` / `}`) after a
      // statement, directives passed over: the grammar would read it as a
      // declaration the brace cannot end. After a list's item (`B,` /
      // `#endif` / `LAST` / `}`) it is an enumerator and stays.
      std::size_t statement = i;
      while (statement > 0) {
        --statement;
        const std::string_view line = text_of(statement);
        if (!line.empty() && is_code(line)) break;
      }
      const std::string_view statement_before = code_of(text_of(statement));
      if (lone_word && statement < i && after.starts_with("}") &&
          (statement_before.ends_with(";") || statement_before.ends_with("}"))) {
        for (std::size_t k = i; k < next; k = next_code(k)) blank(lines[k].first, lines[k].second);
        i = next - 1;
        continue;
      }
      const bool declaration_follows = !after.empty() && after.find_first_of("}),=.:[") != 0;
      // A macro call standing alone between declarations (`ATTR_NON_NULL(1,
      // 2)` / `char* to_chars(`, `OPS(add, +=)` / `OPS(sub, -=)`): read on,
      // it would be the next declaration's type or declarator. One before a
      // body (`TEST(a, b)` / `{`) or a comment stays.
      const bool lone_call = !lone_word && (is_code(after) || after.starts_with("#")) && !after.starts_with("{");
      // An attribute macro alone between a definition's return type and the
      // line its name opens (`static size_t` / `DONT_VECTORIZE` /
      // `decode_all(ctx *c,`) would be read as the name.
      const bool before_name = lone_word && is_code(before) && !before.empty() &&
                               (core::ascii_word_byte(before.back()) || before.back() == '*') &&
                               name_opens(next);
      if (before_namespace || after_declarator || before_name ||
          ((lone_word || lone_call) && at_boundary && declaration_follows)) {
        for (std::size_t k = i; k < next; k = next_code(k)) blank(lines[k].first, lines[k].second);
        i = next - 1;
        continue;
      }
    }
    // `void f() const override` / `GTEST_LOCK_EXCLUDED_(mu) {`, `f(args)` /
    // `const GTEST_EXCLUSIVE_LOCK_REQUIRED_(mu) {`: annotations opening the
    // body's line after a declarator that ends the line before. That line is
    // judged by its code: a comment ending in ")" (`// Tests AnyNumber()`)
    // ends no declarator, and `TEST(AnyNumber, Works) {` after it keeps its
    // name.
    if (previous < lines.size() && !t.starts_with("#")) {
      const std::string_view before = code_of(text_of(previous));
      const bool declarator = before.ends_with(")") || before.ends_with(") const") ||
                              (before.find(')') != std::string_view::npos &&
                               (before.ends_with(" override") || before.ends_with(" final")));
      // Asked only after a declarator: most lines follow none.
      auto statement = [&] {
        return before.starts_with("if ") || before.starts_with("if(") || before.starts_with("for ") ||
               before.starts_with("for(") || before.starts_with("while") || before.starts_with("switch") ||
               before.starts_with("} else") || before.starts_with("else");
      };
      if (declarator && is_code(before) && !statement()) {
        const std::size_t line_offset = static_cast<std::size_t>(t.data() - source.data());
        std::size_t from = 0;
        if (t.starts_with("const ")) {
          from = 6;
          while (from < t.size() && (t[from] == ' ' || t[from] == '\t')) ++from;
        }
        std::size_t at = from;
        while (std::size_t length = macro_length(t.substr(at))) {
          at += length;
          while (at < t.size() && (t[at] == ' ' || t[at] == '\t')) ++at;
        }
        if (at > from && t.substr(at) == "{") blank(line_offset + from, line_offset + at);
      }
    }
    // An export macro between a class's keyword and its name (`class
    // GTEST_API_ FilePath {`, `class GTEST_API_ Matcher<const T&>`): the
    // grammar would take the macro for the name and lose the members.
    for (std::string_view keyword : {"class ", "struct "}) {
      if (!t.starts_with(keyword)) continue;
      std::size_t at = keyword.size();
      while (at < t.size() && (t[at] == ' ' || t[at] == '\t')) ++at;
      const std::size_t length = macro_use_length(t.substr(at));
      if (length == 0) break;
      std::size_t name = at + length;
      while (name < t.size() && (t[name] == ' ' || t[name] == '\t')) ++name;
      std::size_t end = name;
      while (end < t.size() && core::ascii_word_byte(t[end])) ++end;
      if (end == name || core::ascii_digit(t[name])) break;
      std::size_t rest = end;
      while (rest < t.size() && (t[rest] == ' ' || t[rest] == '\t')) ++rest;
      const std::string_view tail = t.substr(rest);
      if (tail.empty() || tail.starts_with("{") || tail.starts_with(":") || tail.starts_with("<") ||
          tail.starts_with("final")) {
        const std::size_t line_offset = static_cast<std::size_t>(t.data() - source.data());
        blank(line_offset + at, line_offset + at + length);
      }
      break;
    }
    // A top-level macro statement given a type keyword (`module_param(x,
    // bool, 0);`, `__param(int, threads, 0,` / `"Workers");`) reads as an
    // old-style declarator whose parameter declarations run on to the next
    // function's body, hiding what lies between.
    std::size_t statement_end = i;  // the line ending the statement
    if (t.data() == source.data() + lines[i].first && t.ends_with(","))
      for (std::size_t k = i + 1; k < lines.size() && k <= i + 20; ++k) {
        const std::string_view more = text_of(k);
        if (more.empty() || more.starts_with("#") || more.find_first_of("{};") < more.size() - 2) break;
        if (more.ends_with(");")) {
          statement_end = k;
          break;
        }
      }
    if (t.data() == source.data() + lines[i].first && (t.ends_with(");") || statement_end > i) && !t.starts_with("#")) {
      std::size_t end = 0;
      while (end < t.size() && ((t[end] >= 'a' && t[end] <= 'z') ||
                                core::ascii_digit(t[end]) || t[end] == '_'))
        ++end;
      if (end > 0 && end < t.size() && t[end] == '(' && !core::ascii_digit(t[0])) {
        bool type_argument = false;
        for (std::size_t at = end + 1; at < t.size();) {
          std::size_t stop = t.find_first_of(",)", at);
          if (stop == std::string_view::npos) break;
          const std::string_view argument = trimmed_line(t.substr(at, stop - at));
          if (type_phrase(argument)) type_argument = true;
          at = stop + 1;
        }
        if (type_argument) {
          blank(lines[i].first, lines[statement_end].second);
          previous = statement_end;
          i = statement_end;
          continue;
        }
      }
    }
    // A macro statement naming a type among its arguments, alone on its line
    // at the top (`DEFINE_CHECK(u8_int, int, "%d");`, `DEFINE_DEFAULT(unsigned
    // short, 0U);  // NOLINT`) or in a function's body (`DECLARE_TEST(unsigned
    // long long, struct test_ull);`): read as a declarator, at the top it
    // makes a function of the next definition's body, and in a body it
    // breaks the whole function. In a body, a macro standing for a
    // declarator and naming a type (`static DEFINE_TEST(struct test_ull,
    // cases) = {`) reads as one name: its parentheses, commas and blanks as
    // "_". A class's member macros (`MOCK_METHOD(int, Size, ())`) stay.
    {
      const bool top = t.data() == source.data() + lines[i].first;
      // Whether the block holding line i is a function's body or a block
      // in one: the nearest line before it indented less opens it with
      // `) {` (`f(args) {`, `if (x) {`), or is a lone `{` after a `)`.
      auto in_function_body = [&] {
        const std::size_t indent = static_cast<std::size_t>(t.data() - (source.data() + lines[i].first));
        for (std::size_t k = i; k-- > 0;) {
          const std::string_view line = source.substr(lines[k].first, lines[k].second - lines[k].first);
          const std::string_view code = code_of(trimmed_line(line));
          if (code.empty() || !is_code(code)) continue;
          const std::size_t at = static_cast<std::size_t>(trimmed_line(line).data() - line.data());
          if (at >= indent) continue;
          if (!code.ends_with("{")) return false;
          std::string_view head = trimmed_line(code.substr(0, code.size() - 1));
          if (head.empty() && k > 0)
            for (std::size_t j = k; j-- > 0;) {
              head = code_of(text_of(j));
              if (!head.empty()) break;
            }
          return head.ends_with(")") || head.ends_with(") const") || head == "else" || head.ends_with("} else") ||
                 head == "do";
        }
        return false;
      };
      std::string_view code = code_of(t);
      // Looked for only on a line ending a comment: most lines do not, and
      // the search would run back over the whole line.
      if (code.ends_with("*/"))
        if (const auto comment = code.rfind("/*"); comment != std::string_view::npos && comment > 0 &&
                                                   std::ranges::count(code.substr(0, comment), '"') % 2 == 0)
          code = trimmed_line(code.substr(0, comment));
      const std::size_t length = macro_length(code);
      if (length > 0 && code[length - 1] == ')' && trimmed_line(code.substr(length)) == ";" &&
          call_names_a_type(code.substr(0, length)) && (top || in_function_body())) {
        const std::size_t line_offset = static_cast<std::size_t>(t.data() - source.data());
        blank(line_offset, line_offset + code.size());
        previous = i;
        continue;
      }
      if (!top) {
        std::size_t at = 0;
        while (true) {
          std::size_t end = at;
          while (end < code.size() && (code[end] >= 'a' && code[end] <= 'z')) ++end;
          const std::string_view word = code.substr(at, end - at);
          if (end == at || end >= code.size() || code[end] != ' ' ||
              !(word == "static" || word == "const" || word == "volatile"))
            break;
          at = end + 1;
        }
        const std::size_t call = macro_length(code.substr(at));
        const std::string_view rest = trimmed_line(code.substr(at + call));
        if (call > 0 && code[at + call - 1] == ')' && rest.starts_with("=") && !rest.starts_with("==") &&
            call_names_a_type(code.substr(at, call)) && in_function_body()) {
          if (!out) out.emplace(source);
          const std::size_t line_offset = static_cast<std::size_t>(code.data() - source.data());
          for (std::size_t k = at; k < at + call; ++k)
            if (!core::ascii_word_byte(code[k])) (*out)[line_offset + k] = '_';
        }
      }
    }
    // Attribute macros between a definition's return type and its name
    // (`static u32 __attribute_const__ gf2_multiply(`, `int __init setup(`,
    // `u32 __pure __weak crc32_le(`, `struct kobject * __must_check get(`),
    // the name on the same line or opening the next (`static u32
    // __attribute_const__` / `xorshift(u32 seed)`).
    {
      const std::size_t line_offset = static_cast<std::size_t>(t.data() - source.data());
      auto word_end = [&](std::size_t at) {
        while (at < t.size() && core::ascii_word_byte(t[at])) ++at;
        return at;
      };
      auto attribute = [&](std::size_t at, std::size_t end) {
        if (end - at <= 2 || t.substr(at, 2) != "__") return false;
        for (std::size_t k = at; k < end; ++k)
          if ((t[k] >= 'A' && t[k] <= 'Z')) return false;
        return true;
      };
      auto blanks = [&](std::size_t at) {
        while (at < t.size() && (t[at] == ' ' || t[at] == '\t')) ++at;
        return at;
      };
      std::string_view last;  // the word before
      for (std::size_t at = 0; at < t.size();) {
        const char c = t[at];
        if (!core::ascii_word_byte(c)) {
          if (c != ' ' && c != '\t' && !(c == '*' && !last.empty())) break;
          ++at;
          continue;
        }
        const std::size_t end = word_end(at);
        const std::string_view word = t.substr(at, end - at);
        auto qualifier = [&] {
          return last == "static" || last == "inline" || last == "extern" || last == "const" || last == "volatile" ||
                 last == "unsigned" || last == "signed" || last == "struct" || last == "enum" || last == "union" ||
                 last == "register" || last == "typedef";
        };
        if (attribute(at, end) && !last.empty() && !qualifier()) {
          // Past the attributes written one after another, to the name.
          std::size_t attributes_end = end;
          std::size_t name = blanks(end);
          while (name < t.size() && attribute(name, word_end(name)) && word_end(name) < t.size() &&
                 (t[word_end(name)] == ' ' || t[word_end(name)] == '\t')) {
            attributes_end = word_end(name);
            name = blanks(attributes_end);
          }
          const std::size_t name_end = word_end(name);
          if ((name_end > name && name_end < t.size() && t[name_end] == '(') ||
              (name == t.size() && name_opens(i + 1))) {
            blank(line_offset + at, line_offset + attributes_end);
            break;
          }
        }
        last = word;
        at = end;
      }
    }
    // Declaration macros before a definition's type and name, among its
    // leading keywords (`FMT_CONSTEXPR inline int f(`, `friend FMT_CONSTEXPR
    // style operator|(`, `GTEST_API_ Cardinality AtLeast(`) or before a
    // constructor's name (`FMT_CONSTEXPR20 buffer(`), the name perhaps
    // opening the next line (`GTEST_NO_INLINE_ std::string` / `Trace(`): the
    // grammar would take the macro for the type and the type for the name.
    // A template header on the same line comes first (`template <typename
    // Id> FMT_CONSTEXPR arg_ref make_arg_ref(Id id) {`).
    {
      const std::size_t line_offset = static_cast<std::size_t>(t.data() - source.data());
      std::size_t at = 0;
      if (t.starts_with("template")) {
        std::size_t open = 8;
        while (open < t.size() && (t[open] == ' ' || t[open] == '\t')) ++open;
        if (open < t.size() && t[open] == '<') {
          int depth = 0;
          for (std::size_t k = open; k < t.size(); ++k) {
            if (t[k] == '<') ++depth;
            else if (t[k] == '>' && --depth == 0) {
              at = k + 1;
              while (at < t.size() && (t[at] == ' ' || t[at] == '\t')) ++at;
              break;
            }
          }
        }
      }
      while (true) {
        std::size_t end = 0;
        while (at + end < t.size() && core::ascii_word_byte(t[at + end])) ++end;
        const std::string_view word = t.substr(at, end);
        std::size_t rest = at + end;
        if (end == 0 || rest >= t.size() || (t[rest] != ' ' && t[rest] != '\t')) break;
        while (rest < t.size() && (t[rest] == ' ' || t[rest] == '\t')) ++rest;
        if (word == "friend" || word == "static" || word == "inline" || word == "constexpr" || word == "explicit" ||
            word == "virtual" || word == "extern") {
          at = rest;
          continue;
        }
        if (!macro_like_name(word)) break;
        const char c = rest < t.size() ? t[rest] : '\0';
        if (!(core::ascii_alpha(c) || c == '_' || c == ':' || c == '~')) break;
        const std::string_view tail = t.substr(rest);
        // An export macro before a template header (`FMT_MODULE_EXPORT
        // template <typename Char>` / `void vprint(`).
        if (tail.starts_with("template") && tail.size() > 8 && (tail[8] == ' ' || tail[8] == '<')) {
          blank(line_offset + at, line_offset + at + end);
          break;
        }
        const auto paren = tail.find('(');
        const auto stop = tail.find_first_of("=;{");
        const bool name_below = paren == std::string_view::npos && stop == std::string_view::npos && name_opens(i + 1);
        if ((paren == std::string_view::npos && !name_below) || (stop != std::string_view::npos && stop < paren)) break;
        // What stays must still be a type and a name (`HANDLE Open(` keeps
        // its type), unless the macro's name is one of words joined by "_"
        // (`FMT_CONSTEXPR buffer(`, a constructor).
        bool two = name_below || word.find('_') != std::string_view::npos;
        int angle = 0;
        std::string_view head = name_below ? tail : tail.substr(0, paren);
        while (!head.empty() && (head.back() == ' ' || head.back() == '\t')) head.remove_suffix(1);
        for (char h : head) {
          if (h == '<') ++angle;
          else if (h == '>') --angle;
          else if (angle == 0 && (h == ' ' || h == '\t' || h == '*' || h == '&')) two = true;
        }
        if (!two) break;
        blank(line_offset + at, line_offset + at + end);
        at = rest;
      }
    }
    // `f(args) GTEST_LOCK_EXCLUDED_(mu) {` on one line: the annotation
    // between the closing parenthesis and the body.
    // A parenthesis closing an attribute (`__attribute__((weak))
    // __div64_32(u64 *n) {`) ends no declarator: the name after it is the
    // function's.
    auto closes_attribute = [&](std::size_t close) {
      int depth = 0;
      std::size_t open = close + 1;
      while (open-- > 0) {
        if (t[open] == ')') ++depth;
        else if (t[open] == '(' && --depth == 0) break;
      }
      if (open > close) return false;
      std::size_t end = open;
      while (end > 0 && (t[end - 1] == ' ' || t[end - 1] == '\t')) --end;
      std::size_t begin = end;
      while (begin > 0 && core::ascii_word_byte(t[begin - 1])) --begin;
      const std::string_view word = t.substr(begin, end - begin);
      return word == "__attribute__" || word == "__attribute" || word == "__declspec" || word == "alignas" ||
             word == "_Alignas";
    };
    for (std::size_t close = t.find(')'); close != std::string_view::npos; close = t.find(')', close + 1)) {
      std::size_t at = close + 1;
      while (at < t.size() && (t[at] == ' ' || t[at] == '\t')) ++at;
      if (at == close + 1 || at >= t.size()) continue;
      if (closes_attribute(close)) continue;
      // `bool done() const GTEST_LOCK_EXCLUDED_(mu) {`: past the qualifiers.
      for (std::string_view qualifier : {"const ", "noexcept ", "override "})
        if (t.substr(at).starts_with(qualifier)) {
          at += qualifier.size();
          while (at < t.size() && (t[at] == ' ' || t[at] == '\t')) ++at;
        }
      std::size_t length = macro_length(t.substr(at));
      if (length == 0) continue;
      std::size_t rest = at + length;
      while (rest < t.size() && (t[rest] == ' ' || t[rest] == '\t')) ++rest;
      const std::string_view tail = t.substr(rest);
      if (!(tail.empty() || tail.starts_with("{") || tail.starts_with("const") || tail.starts_with("override"))) continue;
      if (tail.empty() && !(next_code(i) < lines.size() && text_of(next_code(i)).starts_with("{"))) continue;
      const std::size_t line_offset = static_cast<std::size_t>(t.data() - source.data());
      blank(line_offset + at, line_offset + at + length);
    }
    previous = i;
  }
  return out;
}

// C code is read with the C++ grammar, to which C++'s own keywords are not
// names: a C parameter called `new` or a member called `class` would wreck
// the function around it. In a C file each such word is read as a name of
// its length (`new` as `_ew`); node texts still come from the file.
//
// A keyword starts where a letter from 'c' to 'v' follows a byte that is no
// word byte (letter, digit or "_"), and ends before one: a run of word
// bytes that starts with a digit (`0x1f`, `2new`) holds none. The places
// that may start one are marked 64 bytes at a time without a branch, and
// only those are compared with the words of their first letter. Kept out of
// its caller: inlined there, the scan lost its registers to the parse's.
[[gnu::noinline]] void mask_cpp_keywords(std::string_view source, std::optional<std::string>& masked) {
  // In order: the words of each first letter lie together.
  static constexpr std::string_view kWords[] = {
      "catch",     "class",    "delete",  "explicit", "friend", "mutable", "namespace", "new",   "operator",
      "private",   "protected", "public", "template", "this",   "throw",   "try",       "typename", "using",
      "virtual"};
  // For each first letter from 'c' to 'v', its words: [first, last).
  static constexpr auto kByLetter = [] {
    std::array<std::pair<std::uint8_t, std::uint8_t>, 'v' - 'c' + 1> table{};
    for (std::size_t w = std::size(kWords); w-- > 0;) {
      auto& [first, last] = table[static_cast<std::size_t>(kWords[w][0] - 'c')];
      if (last == 0) last = static_cast<std::uint8_t>(w + 1);
      first = static_cast<std::uint8_t>(w);
    }
    return table;
  }();
  const std::string_view text = masked ? std::string_view(*masked) : source;
  const char* const bytes = text.data();
  const std::size_t size = text.size();
  std::vector<std::size_t> found;
  // Whether a word of the list starts at `at`, a marked place.
  auto keyword_at = [&](std::size_t at) {
    const auto [first, last] = kByLetter[static_cast<std::size_t>(bytes[at] - 'c')];
    for (std::size_t w = first; w < last; ++w) {
      const std::string_view word = kWords[w];
      if (word.size() <= size - at && bytes[at + 1] == word[1] &&
          std::memcmp(bytes + at, word.data(), word.size()) == 0 &&
          (word.size() == size - at || !core::ascii_word_byte(bytes[at + word.size()])))
        return true;
    }
    return false;
  };
  auto may_start = [](bool after_word_byte, char c) {
    return !after_word_byte & (static_cast<unsigned char>(c - 'c') <= 'v' - 'c');
  };
  bool after_word_byte = false;
  std::size_t at = 0;
  for (; at + 64 <= size; at += 64) {
    // The places where a word of the list may start: a byte from 'c' to 'v'
    // after no word byte.
    const std::uint64_t words = word_byte_bits(bytes + at);
    std::uint64_t starts = bits_in_range(bytes + at, 'c', 'v') & ~(words << 1 | std::uint64_t{after_word_byte});
    after_word_byte = (words >> 63) != 0;
    for (; starts != 0; starts &= starts - 1) {
      const std::size_t place = at + static_cast<std::size_t>(std::countr_zero(starts));
      if (keyword_at(place)) found.push_back(place);
    }
  }
  for (; at < size; ++at) {
    const char c = bytes[at];
    const bool start = may_start(after_word_byte, c);
    after_word_byte = core::ascii_word_byte(c);
    if (start && keyword_at(at)) found.push_back(at);
  }
  if (found.empty()) return;
  if (!masked) masked.emplace(source);
  for (std::size_t place : found) (*masked)[place] = '_';
}

// Reads a C/C++ text forward and tells whether an offset lies in code: not
// in a comment, a string or character literal, or a preprocessor
// directive's lines. The offsets asked for must grow.
class CodeCursor {
 public:
  explicit CodeCursor(std::string_view text) : text_(text) {}
  bool in_code(std::size_t offset) {
    while (at_ < offset) step();
    return at_ == offset && !directive_;
  }

 private:
  void step() {
    const char c = text_[at_];
    if (c == '\n') {
      std::size_t before = at_;
      while (before > 0 && text_[before - 1] == '\r') --before;
      directive_ = directive_ && before > 0 && text_[before - 1] == '\\';
      line_start_ = true;
      ++at_;
      return;
    }
    if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      ++at_;
      return;
    }
    if (line_start_ && c == '#') directive_ = true;
    line_start_ = false;
    const bool two = at_ + 1 < text_.size();
    if (c == '/' && two && text_[at_ + 1] == '/') {
      at_ = std::min(text_.find('\n', at_), text_.size());
    } else if (c == '/' && two && text_[at_ + 1] == '*') {
      const std::size_t end = text_.find("*/", at_ + 2);
      at_ = end == std::string_view::npos ? text_.size() : end + 2;
    } else if (c == '"' || (c == '\'' && !(at_ > 0 && core::ascii_alnum(text_[at_ - 1])))) {
      for (++at_; at_ < text_.size() && text_[at_] != c && text_[at_] != '\n'; ++at_)
        if (text_[at_] == '\\') ++at_;
      if (at_ < text_.size() && text_[at_] == c) ++at_;
      at_ = std::min(at_, text_.size());
    } else {
      ++at_;
    }
  }

  std::string_view text_;
  std::size_t at_ = 0;
  bool line_start_ = true;
  bool directive_ = false;
};

// A loop a macro ends, `do { ... } while_each_thread(p, t);` (the macro
// stands for a `while (...)` the grammar cannot see), is no statement to
// the grammar, and its error recovery can take every later function of
// the file into the one around the loop. Wherever a `do` block is followed
// by a name other than `while` and a parenthesis, which is never valid
// code, that name of at least five letters is read as `while` and blanks;
// node texts still come from the file.
void mask_macro_loop_ends(std::string_view source, std::optional<std::string>& masked) {
  const std::string_view text = masked ? std::string_view(*masked) : source;
  std::vector<std::size_t> names;
  std::optional<CodeCursor> cursor;  // made for the first candidate: most texts have none
  for (std::size_t at = text.find("do"); at != std::string_view::npos; at = text.find("do", at + 2)) {
    if ((at > 0 && core::ascii_word_byte(text[at - 1])) || (at + 2 < text.size() && core::ascii_word_byte(text[at + 2])))
      continue;
    const std::size_t open = code_after(text, at + 2);
    if (open >= text.size() || text[open] != '{') continue;
    const std::size_t close = block_end(text, open);
    if (close == std::string_view::npos) continue;
    const std::size_t name = code_after(text, close);
    std::size_t end = name;
    while (end < text.size() && core::ascii_word_byte(text[end])) ++end;
    if (end - name < 5 || core::ascii_digit(text[name]) || text.substr(name, end - name) == "while") continue;
    std::size_t paren = end;
    while (paren < text.size() && (text[paren] == ' ' || text[paren] == '\t')) ++paren;
    if (paren >= text.size() || text[paren] != '(') continue;
    if (!cursor) cursor.emplace(text);
    if (cursor->in_code(at)) names.push_back(name);
  }
  if (names.empty()) return;
  if (!masked) masked.emplace(source);
  for (std::size_t at : names) {
    std::size_t end = at;
    while (end < masked->size() && core::ascii_word_byte((*masked)[end])) ++end;
    masked->replace(at, 5, "while");
    for (std::size_t k = at + 5; k < end; ++k) (*masked)[k] = ' ';
  }
}

}  // namespace

std::string_view language_id(Language language) { return kLanguageNames[static_cast<int>(language)].id; }
std::string_view language_display_name(Language language) {
  return kLanguageNames[static_cast<int>(language)].display;
}
std::string_view language_feature(Language language) { return kLanguageNames[static_cast<int>(language)].feature; }

std::optional<Language> language_from_extension(std::string_view extension) {
  if (const auto* row = find_extension(extension)) return row->language;
  return std::nullopt;
}

std::optional<Grammar> grammar_for_extension(std::string_view extension) {
  if (const auto* row = find_extension(extension)) return row->grammar;
  return std::nullopt;
}

const TSLanguage* grammar_language(Grammar grammar) {
  switch (grammar) {
    case Grammar::Cpp: return tree_sitter_cpp();
    case Grammar::Go: return tree_sitter_go();
    case Grammar::Python: return tree_sitter_python();
    case Grammar::Rust: return tree_sitter_rust();
    case Grammar::Swift: return tree_sitter_swift();
    case Grammar::TypeScript: return tree_sitter_typescript();
    case Grammar::Tsx: return tree_sitter_tsx();
  }
  return nullptr;
}

std::string_view grammar_name(Grammar grammar) {
  static constexpr std::array<std::string_view, kGrammarCount> kNames{"cpp", "go", "python", "rust",
                                                                     "swift", "typescript", "tsx"};
  return kNames[static_cast<int>(grammar)];
}

std::optional<SyntaxTree> parse_source(std::string_view extension, std::string_view source) {
  if (tree_memo.tree && tree_memo.extension == extension && tree_memo.source == source) return tree_memo.tree;
  auto grammar = grammar_for_extension(extension);
  if (!grammar) return std::nullopt;
  // tree-sitter addresses the text with 32-bit offsets.
  if (source.size() > UINT32_MAX) return std::nullopt;
  // One parser per thread, kept between files: a new parser would grow its
  // stacks and node pools again for every file.
  thread_local std::unique_ptr<TSParser, ParserDeleter> parser(ts_parser_new());
  if (!parser) return std::nullopt;
  ts_parser_reset(parser.get());
  if (!ts_parser_set_language(parser.get(), grammar_language(*grammar))) return std::nullopt;
  // C and C++ annotation macros the grammar cannot know are read as blanks,
  // offsets unchanged: nodes keep addressing the text as written.
  std::optional<std::string> masked;
  if (*grammar == Grammar::Cpp) masked = mask_annotation_macros(source);
  if (extension == "c") mask_cpp_keywords(source, masked);
  if (*grammar == Grammar::Cpp) mask_macro_loop_ends(source, masked);
  std::string_view payload = masked ? std::string_view(*masked) : source;
  TSInput input{&payload, &read_source, TSInputEncodingUTF8, nullptr};
  TSTree* raw = ts_parser_parse(parser.get(), nullptr, input);
  if (raw == nullptr) return std::nullopt;
  SyntaxTree tree(raw);
  tree_memo.extension.assign(extension);
  tree_memo.source.assign(source);
  tree_memo.tree = tree;
  return tree;
}

void forget_parsed_source() {
  tree_memo.tree.reset();
  std::string().swap(tree_memo.source);  // frees the copy; assigning "" would keep its buffer
  tree_memo.extension.clear();
}

std::optional<PathParse> parse_path_source(std::string_view path, std::string_view source) {
  std::string extension = path_extension(path);
  auto tree = parse_source(extension, source);
  if (!tree) return std::nullopt;
  return PathParse{*tree, std::move(extension)};
}

bool python_name_is_public(std::string_view source, TSNode name_node) {
  std::string_view text = node_text_view(name_node, source);
  return !trim_start(text).starts_with('_');
}

std::string path_extension(std::string_view path) {
  auto slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return {};
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string_view extension = name.substr(dot + 1);
  if (!core::is_valid_utf8(extension)) return {};
  return std::string(extension);
}

}  // namespace varn_ast
