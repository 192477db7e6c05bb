/*
 * Scans Python and JavaScript/TypeScript source as plain text, without a parser, to learn which
 * classes a class extends and what class or type a variable, parameter, field or return value has.
 * Small scanners for blanks, dotted names and bracket groups sit at the bottom; `type_at` and
 * `parameters_of` build on them, and the exported functions combine these and then check what
 * follows the part they read. Positions are byte offsets, with npos, zero or an empty optional
 * meaning that nothing was found. No state is kept between calls, and the string_views handed back
 * point into the caller's text, so that text must outlive them.
 */
#include "pipeline/class_bases.hpp"

#include <cstddef>
#include <string>

#include "query/common.hpp"

namespace lorvex::pipeline {
namespace {

// Bytes from 0x80 up count as name characters, so a UTF-8 name is not cut in the middle; the cast
// is needed because plain `char` may be signed. `#` is not included, so code that meets private
// names such as `this.#store` has to test for it separately.
bool identifier_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
         static_cast<unsigned char>(c) >= 0x80;
}

// The backslash counts as blank so that a backslash at a line end, which continues a Python
// statement, does not separate two tokens that belong together.
bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\\'; }

// Line ends are blanks too, so this may move to a later line; loops that must stay on one line
// test for space and tab themselves. The result is `text.size()` when only blanks are left, which
// is why callers compare it with the size before indexing.
std::size_t skip_blanks(std::string_view text, std::size_t at) {
  while (at < text.size() && blank(text[at])) ++at;
  return at;
}

// The byte after `class {name}` (the keyword and the name whole words), or
// npos.
std::size_t after_header_name(std::string_view text, std::string_view name) {
  constexpr std::string_view kKeyword = "class";
  for (std::size_t at = text.find(kKeyword); at != std::string_view::npos; at = text.find(kKeyword, at + 1)) {
    // Keeps out words that merely end in the keyword, such as `subclass`.
    if (at > 0 && identifier_char(text[at - 1])) continue;
    std::size_t p = at + kKeyword.size();
    if (p >= text.size() || !blank(text[p])) continue;
    p = skip_blanks(text, p);
    // At the end of the text `substr` gives an empty view, which differs from a non-empty name, so
    // no separate bounds test is needed here.
    if (text.substr(p, name.size()) != name) continue;
    p += name.size();
    // A longer name that starts with the wanted one is another class: looking for `Store` must not
    // stop at `class StoreBase`.
    if (p < text.size() && identifier_char(text[p])) continue;
    // The offset may equal `text.size()` when the text ends with the name.
    return p;
  }
  return std::string_view::npos;
}

// A dotted name at the start of `piece` and where it ends: `a.b.C` in
// `a.b.C[T]`.
std::size_t dotted_name_end(std::string_view piece) {
  // Walks part by part, with a dot leading to the next part. For `a.b.C[T]` the parts end at 1, 3
  // and 5, and 5 is returned because `[` is no dot.
  std::size_t p = 0;
  while (true) {
    const std::size_t start = p;
    while (p < piece.size() && identifier_char(piece[p])) ++p;
    // An empty part or one that starts with a digit spoils the whole name, not just its tail:
    // `a.`, `a..b` and `3.5` all give 0, which callers read as no name.
    if (p == start || (piece[start] >= '0' && piece[start] <= '9')) return 0;
    if (p < piece.size() && piece[p] == '.') {
      ++p;
      continue;
    }
    return p;
  }
}

// Cuts at the last dot: `a.b.C` gives the qualifier `a.b` and the name `C`, while a bare `C` has
// an empty qualifier. The input is expected to have passed `dotted_name_end`, so that the part
// after the dot is not empty.
ClassBase split_base(std::string_view dotted) {
  const auto dot = dotted.rfind('.');
  if (dot == std::string_view::npos) return {{}, dotted};
  return {dotted.substr(0, dot), dotted.substr(dot + 1)};
}

// Text made up of blanks gives an empty view that still points into `s`. Code further down tells
// an empty value from no value at all by looking at the data pointer.
std::string_view trimmed(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

}  // namespace

// Gives the bases in source order: `class A(b.C, Generic[T], metaclass=M):` yields `b.C` split
// into `b` and `C`, then `Generic`. The list is empty when the class is not found or its name is
// not followed by a parenthesis.
std::vector<ClassBase> python_class_bases(std::string_view text, std::string_view name) {
  std::vector<ClassBase> out;
  std::size_t p = after_header_name(text, name);
  if (p == std::string_view::npos) return out;
  p = skip_blanks(text, p);
  if (p >= text.size() || text[p] != '(') return out;
  // The pieces between commas at the outermost level of the parentheses.
  int depth = 0;
  std::size_t piece_start = p + 1;
  // Handles one piece between commas. For `a.b.C[T]` the name ends at 5 and the rest is `[T]`, so
  // the base is kept; for `metaclass=M` the rest starts with `=` and the piece is dropped.
  auto take = [&](std::string_view piece) {
    piece = trimmed(piece);
    const std::size_t end = dotted_name_end(piece);
    // Covers the empty piece after a trailing comma and pieces such as `*bases` that start with no
    // name.
    if (end == 0) return;
    const std::string_view rest = trimmed(piece.substr(end));
    // `metaclass=M` is a keyword; `Generic[T]` names Generic; a call names
    // no class of its own.
    if (!rest.empty() && rest.front() != '[') return;
    out.push_back(split_base(piece.substr(0, end)));
  };
  // Starts on the opening parenthesis itself, so depth is 1 for the list's own commas and returns
  // to 0 exactly at the matching close.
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

// Puts at most one entry in the list, the class after `extends`; an `implements` list is not read.
// A `{` within the type parameters ends the search with no base.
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
  // The keyword must be followed by a blank, so a longer word that begins with `extends` is not
  // mistaken for it.
  if (p >= text.size() || !blank(text[p])) return out;
  p = skip_blanks(text, p);
  const std::string_view rest = text.substr(p);
  const std::size_t end = dotted_name_end(rest);
  if (end == 0) return out;
  const std::size_t next = skip_blanks(rest, end);
  // A following `(` means the base is the result of a call, as in `extends mixin(Base)`, and a dot
  // after blanks means the name goes on past what was read. In both cases the name read so far is
  // not the base. Type arguments, `Base<T>`, are let through.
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
  // `at` now stands just past the word, if there is one, and `*mark` holds the byte in front of
  // it. The next loop moves back over the word.
  const std::size_t end = at;
  while (at > 0 && identifier_char(text[at - 1])) --at;
  // When a word was found the mark is a space, so callers must look at the word first and consult
  // the mark only if the word is empty. For `(x` at 1 the result is an empty word with mark `(`;
  // for `const x` at 6 it is `const`.
  if (at < end) *mark = ' ';
  // The view points into `text`, and `script_loop_source` depends on that to work out the word's
  // offset from its data pointer.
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

// The type written at `at` (`Store`, `ns.Store`, with type arguments), when
// it is one class or an array of one class (`Store[]`, `Array<Store>`,
// `ReadonlyArray<Store>`).
std::optional<WrittenType> type_at(std::string_view text, std::size_t at) {
  const std::string_view rest = text.substr(at);
  const std::size_t end = dotted_name_end(rest);
  if (end == 0) return std::nullopt;
  const ClassBase named = split_base(rest.substr(0, end));
  // These are type operators, and `dotted_name_end` would otherwise take the operator itself for
  // the class name.
  if (named.name == "typeof" || named.name == "keyof" || named.name == "readonly") return std::nullopt;
  std::size_t p = end;
  std::optional<WrittenType> element;
  if (p < rest.size() && rest[p] == '<') {
    // Finds the `>` that matches the first `<`. The `>` of an arrow `=>` inside the arguments is
    // not counted, and a `;`, `{` or line end before the close gives no type.
    int depth = 0;
    for (; p < rest.size(); ++p) {
      if (rest[p] == '<') ++depth;
      else if (rest[p] == '>' && rest[p - 1] != '=' && --depth == 0) break;
      else if (rest[p] == ';' || rest[p] == '{' || rest[p] == '\n') return std::nullopt;
    }
    if (p == rest.size()) return std::nullopt;
    // Only the unqualified names are the built-in arrays; `ns.Array<Store>` is read as a class
    // named `Array` in `ns`.
    if (named.qualifier.empty() && (named.name == "Array" || named.name == "ReadonlyArray")) {
      const std::size_t open = end + 1;
      // Reads the element by recursion on the text cut off at the closing `>`. For `Array<Store>`,
      // `end` is 5, `open` is 6 and `p` is 11, and the element read at 6 is `Store`.
      element = type_at(rest.substr(0, p), skip_blanks(rest, open));
      // The element's type must end where the arguments do.
      if (element && !element->array) {
        // Finds where the element ends, past its own type arguments, to compare with `p`. In
        // `Array<Store>` the name ends at 11, which equals `p`, so the element stands; in `Array<A
        // | B>` a `|` is in the way and it is dropped.
        const std::size_t e = open + dotted_name_end(rest.substr(open));
        std::size_t q = e;
        if (q < p && rest[q] == '<') {
          int d = 0;
          for (; q < p; ++q)
            if (rest[q] == '<') ++d;
            else if (rest[q] == '>' && --d == 0) break;
          ++q;
        }
        if (skip_blanks(rest, q) != p) element.reset();
      } else {
        // An element that is itself an array is refused, since one flag cannot express an array of
        // arrays.
        element.reset();
      }
      if (!element) return std::nullopt;
      element->array = true;
    }
    ++p;
  }
  bool array = false;
  // Skipped when an element was found, so `Array<Store>[]` still has its `[` at `p` and is refused
  // further down. `Store[][]` fails in the same place, because one pair is consumed here.
  if (!element && p + 1 < rest.size() && rest[p] == '[' && rest[p + 1] == ']') {
    array = true;
    p += 2;
  }
  while (p < rest.size() && (rest[p] == ' ' || rest[p] == '\t')) ++p;
  // `Store | null` and `Store | undefined` hold no other class.
  while (p < rest.size() && rest[p] == '|') {
    std::size_t q = p + 1;
    while (q < rest.size() && (rest[q] == ' ' || rest[q] == '\t')) ++q;
    std::string_view other;
    // The byte after the word is checked as well, so a class called `nullable` is not taken for
    // `null`. The outer loop repeats, which lets `Store | null | undefined` through.
    for (std::string_view empty : {"null", "undefined"})
      if (rest.substr(q, empty.size()) == empty &&
          (q + empty.size() >= rest.size() || !identifier_char(rest[q + empty.size()])))
        other = empty;
    if (other.empty()) return std::nullopt;
    p = q + other.size();
    while (p < rest.size() && (rest[p] == ' ' || rest[p] == '\t')) ++p;
  }
  // An intersection, an indexed type such as `Store["key"]`, or a further array mark makes the
  // type something other than the class that was read.
  if (p < rest.size() && (rest[p] == '&' || rest[p] == '[' || rest[p] == '.' || rest[p] == '<')) return std::nullopt;
  if (element) return element;
  return WrittenType{named, array};
}

// The class named at `at`, when it is the whole type written there.
std::optional<ClassBase> class_at(std::string_view text, std::size_t at) {
  const auto written = type_at(text, at);
  if (!written || written->array) return std::nullopt;
  return written->type;
}

// The one class the declarations of a name agree on: none once two name
// different classes.
template <class Written = ClassBase>
class OneClass {
 public:
  // A declaration that could not be read is ignored and does not count against the others. Once
  // two readable ones differ the conflict stays, whatever is taken later.
  void take(std::optional<Written> named) {
    if (!named) return;
    if (found_ && *found_ != *named) conflict_ = true;
    found_ = named;
  }
  // Lets a search stop early, since no later declaration can undo a conflict.
  [[nodiscard]] bool conflict() const { return conflict_; }
  [[nodiscard]] std::optional<Written> result() const { return conflict_ ? std::nullopt : found_; }

 private:
  std::optional<Written> found_;
  bool conflict_ = false;
};

}  // namespace

namespace {

// The one type the declarations of `name` in `text` agree on, each type
// read by `read(text, at)`.
template <class Written, class Read>
std::optional<Written> declared_with(std::string_view text, std::string_view name, bool field, Read&& read) {
  // An empty name would be found at every position of the text.
  if (name.empty()) return std::nullopt;
  OneClass<Written> found;
  for (std::size_t at = text.find(name); at != std::string_view::npos && !found.conflict(); at = text.find(name, at + 1)) {
    const std::size_t after = at + name.size();
    // Both neighbours must be outside the name, so looking for `store` skips `restore` and
    // `stores`.
    if ((at > 0 && identifier_char(text[at - 1])) || (after < text.size() && identifier_char(text[after]))) continue;
    // The test `at >= 5` has to come first: without it `at - 5` would wrap around and `substr`
    // would throw.
    const bool on_this = at >= 5 && text.substr(at - 5, 5) == "this.";
    // After any other dot the name is a member of some other object and says nothing about this
    // one.
    if (at > 0 && text[at - 1] == '.' && !on_this) continue;
    if (on_this && !field) continue;
    std::size_t p = after;
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
    // Steps over the mark of an optional `name?: Type` or of a definite assignment `name!: Type`.
    if (p < text.size() && (text[p] == '?' || text[p] == '!')) ++p;
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
    if (p >= text.size()) break;
    // `this.name` followed by a colon is part of an expression, not a declaration, so the type
    // branch leaves it out.
    if (text[p] == ':' && !on_this && declares_at(text, at)) {
      found.take(read(text, skip_blanks(text, p + 1)));
    } else if (text[p] == '=' && p + 1 < text.size() && text[p + 1] != '=' && text[p + 1] != '>' &&
               (on_this || !field || declares_at(text, at))) {
      std::size_t q = skip_blanks(text, p + 1);
      // Only a `new` expression reveals the class. Other values are passed over without a
      // conflict, so `x = new A()` beside `x = make()` still gives `A`.
      if (text.substr(q, 3) != "new" || q + 3 >= text.size() || !blank(text[q + 3])) continue;
      found.take(read(text, skip_blanks(text, q + 3)));
    }
  }
  return found.result();
}

}  // namespace

// Reads types through `class_at`, so a declaration `name: Store[]` is ignored as unreadable rather
// than reported as `Store`.
std::optional<ClassBase> script_declared_class(std::string_view text, std::string_view name, bool field) {
  return declared_with<ClassBase>(text, name, field, class_at);
}

// Uses the same search with `type_at`, which keeps arrays: `name: Store[]` comes back as `Store`
// with the array flag set. `Store` and `Store[]` for one name therefore count as different types
// if `WrittenType` compares the flag.
std::optional<WrittenType> script_declared_type(std::string_view text, std::string_view name, bool field) {
  return declared_with<WrittenType>(text, name, field, type_at);
}

namespace {

// Where the value of a `const`, `let` or `var` declaration of `name` at
// `at` starts (just past its `=`), or npos when `at` holds no such
// declaration.
std::size_t declared_value_at(std::string_view text, std::string_view name, std::size_t at) {
  const std::size_t after = at + name.size();
  if ((at > 0 && identifier_char(text[at - 1])) || (after < text.size() && identifier_char(text[after])))
    return std::string_view::npos;
  char mark = 0;
  const std::string_view word = word_before(text, at, &mark);
  // The keyword must stand directly before the name, so the `b` of `let a, b = 1` is not
  // recognised.
  if (word != "const" && word != "let" && word != "var") return std::string_view::npos;
  std::size_t p = after;
  while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
  // Rejects comparisons and arrows. A declaration with a written type also ends here, because a
  // `:` and not `=` follows its name. Since `p + 1` is known to lie inside the text, the returned
  // offset can be used as an index.
  if (p + 1 >= text.size() || text[p] != '=' || text[p + 1] == '=' || text[p + 1] == '>')
    return std::string_view::npos;
  return p + 1;
}

}  // namespace

// Finds the field that a local variable copies: `const s = this.store;` gives `this.store` for
// `s`, with the `this.` kept. Repeated copies of the same field are fine, and declarations of the
// name with some other value are passed over.
std::string_view script_field_copy(std::string_view text, std::string_view name) {
  std::string_view found;
  if (name.empty()) return found;
  for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    const std::size_t value = declared_value_at(text, name, at);
    if (value == std::string_view::npos) continue;
    std::size_t p = skip_blanks(text, value);
    if (text.substr(p, 5) != "this.") continue;
    std::size_t q = p + 5;
    // The `#` of a private field stays in the result but is not part of the name that has to
    // follow it.
    if (q < text.size() && text[q] == '#') ++q;
    const std::size_t field = q;
    while (q < text.size() && identifier_char(text[q])) ++q;
    if (q == field) continue;
    std::size_t r = q;
    while (r < text.size() && (text[r] == ' ' || text[r] == '\t')) ++r;
    // The field must be the whole value. In `this.store.items` or `this.make()` the variable holds
    // something other than the field itself.
    if (r < text.size() && text[r] != ';' && text[r] != '\n' && text[r] != '\r') continue;
    const std::string_view copy = text.substr(p, q - p);
    // Two locals of the same name in different functions may copy different fields, and the text
    // alone does not say which one is meant.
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
  // Lets `Store<T>` through as `Store` and turns down `Store|null` and `Store[]`, whose rest
  // starts with `|` and `[`.
  if (!rest.empty() && rest.front() != '<') return std::nullopt;
  if (!rest.empty() && rest.back() != '>') return std::nullopt;
  return split_base(inside.substr(0, end));
}

// Checks the right edge of the name but not the left one; callers have already stepped to where a
// name must begin. `whole_word_at` is the counterpart for both edges.
bool name_at(std::string_view text, std::size_t at, std::string_view name) {
  return text.substr(at, name.size()) == name &&
         (at + name.size() >= text.size() || !identifier_char(text[at + name.size()]));
}

}  // namespace

// Draws on two sources: `@param` tags in `comment`, the function's own doc comment, and `@type`
// comments anywhere in `text` that stand directly before a declaration. Both feed one `OneClass`,
// so a disagreement between them gives nothing.
std::optional<ClassBase> jsdoc_declared_class(std::string_view text, std::string_view comment, std::string_view name,
                                              bool field) {
  if (name.empty()) return std::nullopt;
  OneClass<> found;
  constexpr std::string_view kParam = "@param";
  for (std::size_t at = comment.find(kParam); at != std::string_view::npos; at = comment.find(kParam, at + 1)) {
    std::size_t p = skip_blanks(comment, at + kParam.size());
    if (p >= comment.size() || comment[p] != '{') continue;
    std::size_t close = 0;
    const auto named = braced_class(comment, p, &close);
    // No `}` follows from here on, so later tags cannot be complete either.
    if (close == std::string_view::npos) break;
    p = skip_blanks(comment, close + 1);
    // An optional parameter is written `[name]` or `[name=value]`; stepping past the bracket
    // brings both to the name.
    if (p < comment.size() && comment[p] == '[') ++p;
    // `@param {Store} opts.store` documents a property of `opts`, and without the test for a dot
    // its class would be given to `opts` itself.
    if (name_at(comment, p, name) && (p + name.size() >= comment.size() || comment[p + name.size()] != '.')) found.take(named);
  }
  constexpr std::string_view kType = "@type";
  // `@typedef` also contains this tag, but a `d` and not `{` follows there, so it is skipped by
  // the brace test.
  for (std::size_t at = text.find(kType); at != std::string_view::npos && !found.conflict(); at = text.find(kType, at + 1)) {
    std::size_t p = skip_blanks(text, at + kType.size());
    if (p >= text.size() || text[p] != '{') continue;
    std::size_t close = 0;
    const auto named = braced_class(text, p, &close);
    if (close == std::string_view::npos) break;
    const std::size_t end = text.find("*/", close);
    if (end == std::string_view::npos) break;
    p = skip_blanks(text, end + 2);
    // A field is declared by `this.name` right after the comment, a variable by one of the three
    // keywords. `p` ends on the place where the name must stand.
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

namespace {

// The byte past the bracket group that opens at `open` (`(`, `[`, `{` or
// `<`), nested groups and string literals skipped; npos when it does not
// close. An arrow's `=>` closes no `<`.
std::size_t past_group(std::string_view text, std::size_t open) {
  // A stack of the closers still awaited. `<` is pushed only as the opening byte or directly
  // inside another `<` group, because elsewhere it may be a comparison. In `(a: Map<K, V>) {` from
  // 0, both angle brackets are passed over and the `)` at 13 gives 14.
  std::string closers;
  for (std::size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    // Brackets inside a literal must not reach the stack, so the scan jumps to the next quote of
    // the same kind.
    if (c == '"' || c == '\'' || c == '`') {
      const std::size_t close = text.find(c, i + 1);
      if (close == std::string_view::npos) return std::string_view::npos;
      i = close;
    } else if (c == '(') closers.push_back(')');
    else if (c == '[') closers.push_back(']');
    else if (c == '{') closers.push_back('}');
    else if (c == '<' && closers.size() == 0 && i == open) closers.push_back('>');
    else if (c == '<' && !closers.empty() && closers.back() == '>') closers.push_back('>');
    else if (c == '>' && i > 0 && text[i - 1] == '=') continue;
    else if (c == ')' || c == ']' || c == '}' || (c == '>' && !closers.empty() && closers.back() == '>')) {
      // A closer that does not match the innermost open bracket means the text is not a balanced
      // group.
      if (closers.empty() || closers.back() != c) return std::string_view::npos;
      closers.pop_back();
      if (closers.empty()) return i + 1;
    } else if (c == ';' && !closers.empty() && closers.back() == '>') return std::string_view::npos;
  }
  return std::string_view::npos;
}

// The pieces of the list between the brackets of the group at `open`,
// split at its outermost commas.
std::vector<std::string_view> list_pieces(std::string_view text, std::size_t open) {
  std::vector<std::string_view> out;
  const std::size_t end = past_group(text, open);
  // An unclosed list gives no pieces, the same answer as an empty one.
  if (end == std::string_view::npos) return out;
  std::size_t start = open + 1;
  // The bound `i + 1 < end` leaves out the closing bracket at `end - 1`.
  for (std::size_t i = open + 1; i + 1 < end; ++i) {
    const char c = text[i];
    if (c == '(' || c == '[' || c == '{' || c == '"' || c == '\'' || c == '`') {
      const std::size_t past = past_group(text, i);
      if (c == '"' || c == '\'' || c == '`') {
        const std::size_t close = text.find(c, i + 1);
        i = close;
      } else if (past != std::string_view::npos) {
        // Set to one before the end of the nested group, since the loop's own increment then lands
        // just past it.
        i = past - 1;
      }
    } else if (c == '<') {
      const std::size_t past = past_group(text, i);
      // A `<` may be a comparison in a default value, so the jump is made only if a matching group
      // closes within this list. Otherwise the byte is treated as ordinary text, and commas after
      // it still split.
      if (past != std::string_view::npos && past <= end) i = past - 1;
    } else if (c == ',') {
      out.push_back(trimmed(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  const std::string_view last = trimmed(text.substr(start, end - 1 - start));
  // An empty list `()` has no pieces, while `(a,)` has two, `a` and an empty one.
  if (!last.empty() || !out.empty()) out.push_back(last);
  return out;
}

// The byte of the `(` that opens the parameters of the function `name` in
// its header `text` (type parameters skipped), or npos.
std::size_t parameters_of(std::string_view text, std::string_view name) {
  for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    const std::size_t after = at + name.size();
    if ((at > 0 && identifier_char(text[at - 1])) || (after < text.size() && identifier_char(text[after]))) continue;
    std::size_t p = skip_blanks(text, after);
    // An optional method is written `name?(`.
    if (p < text.size() && text[p] == '?') p = skip_blanks(text, p + 1);
    // `name = (...) =>` and `name = function (`: a function held by a name.
    if (p < text.size() && text[p] == '=' && p + 1 < text.size() && text[p + 1] != '=' && text[p + 1] != '>') {
      p = skip_blanks(text, p + 1);
      if (text.substr(p, 5) == "async") p = skip_blanks(text, p + 5);
      // Steps over the keywords, so `name = async function (` and `name = async (` both arrive at
      // the parenthesis.
      if (text.substr(p, 8) == "function") p = skip_blanks(text, p + 8);
    }
    if (p < text.size() && text[p] == '<') {
      const std::size_t past = past_group(text, p);
      if (past == std::string_view::npos) continue;
      p = skip_blanks(text, past);
    }
    // Anything else after the name makes this occurrence no header, and the search goes on with
    // the next one.
    if (p < text.size() && text[p] == '(') return p;
  }
  return std::string_view::npos;
}

// A parameter's written type: `name?: Type = value` gives `Type`, as the
// piece's text from it.
std::optional<std::size_t> parameter_type_start(std::string_view piece) {
  // Example: `private readonly store?: Store = x` passes two modifiers, the name and the `?`, and
  // the result is the offset of `Store`. A parameter without a type gives nothing.
  std::size_t p = 0;
  while (true) {
    if (piece.substr(p, 3) == "...") p += 3;
    const std::size_t start = p;
    while (p < piece.size() && identifier_char(piece[p])) ++p;
    // A destructured parameter such as `{ a, b }: Options` starts with no name and is not read.
    if (p == start) return std::nullopt;
    // Member modifiers of a constructor's parameter properties.
    const std::string_view word = piece.substr(start, p - start);
    // A word counts as a modifier only with a blank after it, so a parameter that is itself named
    // `readonly`, written `readonly: boolean`, is still read as the name.
    bool modifier = false;
    for (std::string_view w : {"private", "protected", "public", "readonly", "override"})
      if (word == w && p < piece.size() && blank(piece[p])) modifier = true;
    if (!modifier) break;
    p = skip_blanks(piece, p);
  }
  p = skip_blanks(piece, p);
  if (p < piece.size() && piece[p] == '?') p = skip_blanks(piece, p + 1);
  if (p >= piece.size() || piece[p] != ':') return std::nullopt;
  return skip_blanks(piece, p + 1);
}


// Where the type written at `at` ends: past its dotted name, its type
// arguments, an array mark and any `| null` / `| undefined`, with the blanks
// after them; npos when its arguments do not close.
std::size_t past_written_type(std::string_view text, std::size_t at) {
  // Walks over the same syntax as `type_at` but reports only the end. It does not judge whether
  // the type is readable, so callers run `type_at` first and use this to see what comes next.
  std::size_t q = at + dotted_name_end(text.substr(at));
  if (q < text.size() && text[q] == '<') q = past_group(text, q);
  if (q == std::string_view::npos) return q;
  if (text.substr(q, 2) == "[]") q += 2;
  q = skip_blanks(text, q);
  for (std::string_view empty : {"| null", "| undefined", "|null", "|undefined"})
    while (text.substr(q, empty.size()) == empty) q = skip_blanks(text, q + empty.size());
  return q;
}

}  // namespace

// Follows the header from left to right: parameters, colon, type, then the start of the body. A
// function without a written return type gives nothing, as its body is not examined.
std::optional<WrittenType> script_return_type(std::string_view text, std::string_view name) {
  const std::size_t open = parameters_of(text, name);
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t past = past_group(text, open);
  if (past == std::string_view::npos) return std::nullopt;
  const std::size_t p = skip_blanks(text, past);
  if (p >= text.size() || text[p] != ':') return std::nullopt;
  const std::size_t type = skip_blanks(text, p + 1);
  auto written = type_at(text, type);
  if (!written) return std::nullopt;
  // The type must be all that is written before the body or the arrow.
  const std::size_t q = past_written_type(text, type);
  if (q == std::string_view::npos) return std::nullopt;
  // `;` ends a header without a body, as in an interface or an overload. A type predicate `x is
  // Store` is caught here: `type_at` reads `x`, but the next byte is the `i` of `is`.
  if (q >= text.size() || (text[q] != '{' && text.substr(q, 2) != "=>" && text[q] != ';')) return std::nullopt;
  return written;
}

// Without `inner` this gives the type of parameter `index`; with it, the parameter must have a
// function type, and the type of that function's parameter `*inner` is given. This is how an
// untyped callback parameter can be typed from the header of the function it is passed to.
std::optional<WrittenType> script_parameter_type(std::string_view text, std::string_view name, std::size_t index,
                                                 std::optional<std::size_t> inner) {
  const std::size_t open = parameters_of(text, name);
  if (open == std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> params = list_pieces(text, open);
  // TypeScript allows a leading `this: Type` that callers do not pass as an argument. It is
  // removed so that `index` counts real arguments.
  if (!params.empty() && params.front().starts_with("this") && parameter_type_start(params.front()) &&
      name_at(params.front(), 0, "this"))
    params.erase(params.begin());
  if (index >= params.size()) return std::nullopt;
  const std::string_view piece = params[index];
  const auto type = parameter_type_start(piece);
  if (!type) return std::nullopt;
  if (!inner) {
    const auto written = type_at(piece, *type);
    if (!written) return std::nullopt;
    std::size_t q = *type + dotted_name_end(piece.substr(*type));
    if (q < piece.size() && piece[q] == '<') q = past_group(piece, q);
    if (q == std::string_view::npos) return std::nullopt;
    if (piece.substr(q, 2) == "[]") q += 2;
    q = skip_blanks(piece, q);
    // After the type only a default value may follow; anything else means that just a part of the
    // type was read.
    if (q < piece.size() && piece[q] != '=') return std::nullopt;
    return written;
  }
  // A function type, alone or as one member of a union of which the others
  // are no functions (`Partial<Observer<T>> | ((value: T) => void)`): the
  // type its parameter `*inner` is given.
  std::optional<WrittenType> found;
  // Counts the function types in the annotation. Unless there is exactly one, it is not clear
  // which of them a callback would match.
  int functions = 0;
  for (std::size_t p = *type; p < piece.size();) {
    if (piece[p] != '(') {
      if (piece[p] == '<' || piece[p] == '[' || piece[p] == '{') {
        const std::size_t past = past_group(piece, p);
        if (past == std::string_view::npos) return std::nullopt;
        // Skips the whole group, so a function type inside type arguments, as in `Partial<(x: A)
        // => B>`, is not counted as a member of the union.
        p = past;
      } else if (piece[p] == '=' && p + 1 < piece.size() && piece[p + 1] != '>') {
        break;  // a default value
      } else {
        ++p;
      }
      continue;
    }
    const std::size_t past = past_group(piece, p);
    if (past == std::string_view::npos) return std::nullopt;
    const std::size_t arrow = skip_blanks(piece, past);
    if (piece.substr(arrow, 2) != "=>") {
      // `((value: T) => void)`: a function type in parentheses.
      const std::string_view inside = piece.substr(p + 1, past - p - 2);
      if (inside.find("=>") != std::string_view::npos && skip_blanks(inside, 0) < inside.size() &&
          inside[skip_blanks(inside, 0)] == '(') {
        // Moves onto the inner parenthesis and goes round again. In `((value: T) => void)` with
        // the outer one at 0, `p` becomes 1, and from there the group is followed by `=>`.
        p = p + 1 + skip_blanks(inside, 0);
        continue;
      }
      // Parentheses that hold no function type are passed as a unit.
      p = past;
      continue;
    }
    // Counted before the parameter is looked up, so a function with too few parameters or an
    // unreadable type still takes part in the check for exactly one.
    ++functions;
    std::vector<std::string_view> inner_params = list_pieces(piece, p);
    if (!inner_params.empty() && name_at(inner_params.front(), 0, "this") && parameter_type_start(inner_params.front()))
      inner_params.erase(inner_params.begin());
    if (*inner < inner_params.size()) {
      const std::string_view param = inner_params[*inner];
      if (const auto at = parameter_type_start(param)) {
        const auto written = type_at(param, *at);
        std::size_t q = *at + dotted_name_end(param.substr(*at));
        if (q < param.size() && param[q] == '<') q = past_group(param, q);
        if (written && q != std::string_view::npos) {
          if (param.substr(q, 2) == "[]") q += 2;
          // The type has to fill the rest of the parameter; otherwise `found` stays as it was.
          if (skip_blanks(param, q) == param.size()) found = written;
        }
      }
    }
    // Past the function's return type: the rest of the piece up to a `|`
    // at the outermost level.
    p = arrow + 2;
    // Groups in the return type are jumped over so that a `|` inside them does not end the walk
    // too early.
    while (p < piece.size() && piece[p] != '|') {
      if (piece[p] == '(' || piece[p] == '<' || piece[p] == '[' || piece[p] == '{') {
        const std::size_t g = past_group(piece, p);
        if (g == std::string_view::npos) return std::nullopt;
        p = g;
      } else {
        ++p;
      }
    }
  }
  if (functions != 1) return std::nullopt;
  return found;
}

// Finds the places where `name` is a parameter of an unnamed function passed to a call. For
// `bus.on("add", (a, b) => f(b))` and `b` it records the callee `bus.on`, argument 1, parameter 1
// and the range from the parameters to the end of the function. A declaration that it recognises
// but cannot tie to a call makes the whole answer empty.
std::optional<std::vector<CallbackBinding>> script_callback_bindings(std::string_view text, std::string_view name) {
  std::vector<CallbackBinding> out;
  if (name.empty()) return std::nullopt;
  for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    const std::size_t after = at + name.size();
    // After `.` or `#` the name is a member and not a variable.
    if ((at > 0 && (identifier_char(text[at - 1]) || text[at - 1] == '.' || text[at - 1] == '#')) ||
        (after < text.size() && identifier_char(text[after])))
      continue;
    std::size_t p = skip_blanks(text, after);
    const char next = p < text.size() ? text[p] : '\0';
    // `name =>`: one parameter without parentheses.
    std::size_t params_open = std::string_view::npos, params_end = std::string_view::npos;
    std::size_t parameter = 0;
    char mark = 0;
    const std::string_view word = word_before(text, at, &mark);
    if (next == '=' && text.substr(p, 2) == "=>") {
      if (!word.empty() && word != "async") {
        if (word == "const" || word == "let" || word == "var") return std::nullopt;
        continue;
      }
      params_open = at;
      params_end = after;
    } else if (next == ',' || next == ')' || next == ':' || next == '=' || next == '?') {
      // Inside a parameter list the name directly follows `(` or `,`. A use such as `return name,`
      // or `x + name)` fails this test.
      if (!word.empty() || (mark != '(' && mark != ',')) continue;
      // Back to the `(` that opens the list the name is in.
      std::size_t q = at;
      // Walking backwards, closing brackets raise the depth and opening ones lower it. The commas
      // met at depth 0 give the parameter's index.
      int depth = 0;
      std::size_t commas = 0;
      while (q > 0) {
        --q;
        const char c = text[q];
        if (c == ')' || c == ']' || c == '}') ++depth;
        else if (c == '(' || c == '[' || c == '{') {
          if (depth == 0) break;
          --depth;
        } else if (c == ',' && depth == 0) ++commas;
        else if (c == ';' && depth == 0) break;
      }
      if (text[q] != '(') {
        // A name in `{ ... }` or `[ ... ]`: a destructuring, an object or an
        // array; a declaration there is not read.
        if (text[q] == '{' || text[q] == '[') {
          if (text.substr(q).find(name) != std::string_view::npos) {
            const std::size_t close = past_group(text, q);
            const std::size_t r = close == std::string_view::npos ? close : skip_blanks(text, close);
            if (r != std::string_view::npos && r < text.size() && (text[r] == '=' || text[r] == ')' || text[r] == ':'))
              if (r + 1 < text.size() && text[r + 1] != '=' && text[r + 1] != '>') return std::nullopt;
          }
        }
        continue;
      }
      params_open = q;
      params_end = past_group(text, q);
      if (params_end == std::string_view::npos) continue;
      parameter = commas;
      // A typed parameter is read from its type.
      if (next == ':' || next == '?') return std::nullopt;
    } else {
      continue;
    }
    std::size_t r = skip_blanks(text, params_end);
    const bool arrow = text.substr(r, 2) == "=>";
    std::size_t start = params_open;
    char before_mark = 0;
    std::string_view before = word_before(text, start, &before_mark);
    // The keyword belongs to the function, so `start` moves in front of it. The blanks are skipped
    // again because `word_before` works on its own copy of the position.
    if (before == "function") {
      std::size_t s = start;
      while (s > 0 && (text[s - 1] == ' ' || text[s - 1] == '\t')) --s;
      start = s - before.size();
      before = word_before(text, start, &before_mark);
    } else if (!arrow) {
      // A list the name is in that is no function's parameters: a call's
      // arguments. A function header (`name(a, b) {`) declares it.
      if (r < text.size() && (text[r] == '{' || text[r] == ':')) return std::nullopt;
      // Uses of the name in a body come through here, such as the `f(b)` of the example, where `)`
      // follows the list.
      continue;
    }
    if (before == "async") {
      std::size_t s = start;
      while (s > 0 && (text[s - 1] == ' ' || text[s - 1] == '\t')) --s;
      start = s - before.size();
      before = word_before(text, start, &before_mark);
    }
    // A word left before the function, as in `return (x) => ...`, shows that it is not a direct
    // argument of a call.
    if (!before.empty()) return std::nullopt;
    // Back from the function to the `(` of the call it is an argument of.
    std::size_t q = start;
    while (q > 0 && blank(text[q - 1])) --q;
    // The function has to come right after `(` or `,`; one that is assigned, as in `const f = (x)
    // => ...`, has `=` there.
    if (q == 0 || (text[q - 1] != '(' && text[q - 1] != ',')) return std::nullopt;
    // The same backward walk as for the parameters, now over the call's arguments. In `on("add",
    // (x) => ...)` one comma is passed, so `argument` is 1.
    int depth = 0;
    std::size_t argument = 0;
    bool opened = false;
    while (q > 0) {
      --q;
      const char c = text[q];
      if (c == ')' || c == ']' || c == '}') ++depth;
      else if (c == '(' || c == '[' || c == '{') {
        if (depth == 0) {
          // A function held in an array or object literal is no direct argument, which leaves
          // `opened` false.
          opened = c == '(';
          break;
        }
        --depth;
      } else if (c == ',' && depth == 0) ++argument;
      else if (c == ';' && depth == 0) break;
    }
    if (!opened) return std::nullopt;
    // The callee before the call's `(`: type arguments, then a chain of
    // names, calls and members.
    std::size_t e = q;
    while (e > 0 && blank(text[e - 1])) --e;
    // Type arguments of the call, `on<T>(`, are passed over, and `e` moves in front of them so
    // that they stay out of the callee's text.
    if (e > 0 && text[e - 1] == '>') {
      int d = 0;
      std::size_t g = e;
      while (g > 0) {
        --g;
        if (text[g] == '>') ++d;
        else if (text[g] == '<' && --d == 0) break;
        else if (text[g] == ';' || text[g] == '{') return std::nullopt;
      }
      e = g;
    }
    // `b` moves back to the start of the callee. Call groups are passed whole, so `a.get(x).on(`
    // gives the callee `a.get(x).on`.
    std::size_t b = e;
    while (b > 0) {
      const char c = text[b - 1];
      if (identifier_char(c) || c == '.' || c == '#' || c == '?' || c == '!') {
        --b;
      } else if (c == ')') {
        int d = 0;
        std::size_t g = b;
        while (g > 0) {
          --g;
          if (text[g] == ')') ++d;
          else if (text[g] == '(' && --d == 0) break;
        }
        if (d != 0) return std::nullopt;
        b = g;
      } else if (blank(c) && b >= 2) {
        // A chain broken over lines: `x\n  .m(`.
        std::size_t g = b;
        while (g > 0 && blank(text[g - 1])) --g;
        // A blank continues the chain only if a dot stands on one side of it. For `store\n  .on(`,
        // `b` is on the dot, so it moves back over the indentation and line end to just after
        // `store`.
        if (text[b] == '.' || (g > 0 && text[g - 1] == '.')) b = g;
        else break;
      } else {
        break;
      }
    }
    // The callee must begin with a name; without one there is nothing whose header could be looked
    // up.
    if (b == e || !identifier_char(text[b]) || (text[b] >= '0' && text[b] <= '9')) return std::nullopt;
    char new_mark = 0;
    const bool constructed = word_before(text, b, &new_mark) == "new";
    // The function's end: its braced body, or an arrow's expression up to
    // the end of the argument.
    std::size_t end = text.size();
    // An arrow's body starts right after `=>`, while a `function` has its body at the next `{`
    // after the parameters.
    std::size_t body = arrow ? skip_blanks(text, r + 2) : text.find('{', params_end);
    if (body < text.size() && text[body] == '{') {
      end = past_group(text, body);
      if (end == std::string_view::npos) end = text.size();
    } else if (arrow) {
      // An expression body ends at a comma of its own level or at the bracket that closes the
      // surrounding call, and that byte is not part of the range.
      int d = 0;
      for (end = body; end < text.size(); ++end) {
        const char c = text[end];
        if (c == '(' || c == '[' || c == '{') ++d;
        else if (c == ')' || c == ']' || c == '}') {
          if (d-- == 0) break;
        } else if (c == ',' && d == 0) break;
      }
    }
    // The range starts at the parameters, and for a braced body it ends just past the closing `}`.
    out.push_back({text.substr(b, e - b), constructed, argument, parameter, params_open, end});
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Reads the class of a variable declared at the top of a module, from its written type or its
// `new` expression. Declarations that name different classes give nothing.
std::optional<ClassBase> script_module_instance(std::string_view text, std::string_view name) {
  OneClass<> found;
  for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    const std::size_t after = at + name.size();
    if ((at > 0 && identifier_char(text[at - 1])) || (after < text.size() && identifier_char(text[after]))) continue;
    std::size_t line = text.rfind('\n', at);
    line = line == std::string_view::npos ? 0 : line + 1;
    std::string_view head = text.substr(line, at - line);
    if (head.starts_with("export ")) head.remove_prefix(7);
    // The text from the line start to the name must be exactly the keyword and one space, after an
    // optional `export `. An indented `  const x` therefore does not match, which keeps out locals
    // of functions.
    if (head != "const " && head != "let " && head != "var ") continue;
    std::size_t p = skip_blanks(text, after);
    if (p < text.size() && text[p] == ':') {
      found.take(class_at(text, skip_blanks(text, p + 1)));
      // The written type decides on its own, and the value is not looked at.
      continue;
    }
    if (p >= text.size() || text[p] != '=' || text.substr(p, 2) == "==") continue;
    p = skip_blanks(text, p + 1);
    if (text.substr(p, 3) != "new" || p + 3 >= text.size() || !blank(text[p + 3])) continue;
    found.take(class_at(text, skip_blanks(text, p + 3)));
  }
  return found.result();
}

// Tells whether `name` is brought in as a value by a braced import. Type-only imports do not
// count, neither `import type { A }` nor the single piece `type A`.
bool script_imports_name(std::string_view text, std::string_view name) {
  for (std::size_t at = text.find("import"); at != std::string_view::npos; at = text.find("import", at + 1)) {
    if ((at > 0 && identifier_char(text[at - 1])) || (at + 6 < text.size() && identifier_char(text[at + 6]))) continue;
    std::size_t p = skip_blanks(text, at + 6);
    if (text.substr(p, 4) == "type" && p + 4 < text.size() && blank(text[p + 4])) continue;
    const std::size_t open = text.find('{', p);
    const std::size_t from = text.find("from", p);
    // Without braces, as in `import A from`, the next `{` belongs to later code and lies beyond
    // `from`.
    if (open == std::string_view::npos || from == std::string_view::npos || open > from) continue;
    const std::size_t close = past_group(text, open);
    if (close == std::string_view::npos || close > from) continue;
    for (std::string_view piece : list_pieces(text, open)) {
      if (piece.starts_with("type ")) continue;
      // The whole piece must equal the name, so a renamed import `a as b` matches neither `a` nor
      // `b`.
      if (piece == name) return true;
    }
  }
  return false;
}

namespace {

// Where the statement whose value starts at `start` ends: a `;`, a `,` or a
// line end at the outermost level, unless the next line goes on with `.m`;
// or the bracket that closes around it.
std::size_t statement_value_end(std::string_view text, std::size_t start) {
  // The result is the index of the byte that ends the value, or the text's size. Line ends inside
  // brackets are ignored, so a call spread over several lines stays whole.
  std::size_t end = start;
  int depth = 0;
  for (; end < text.size(); ++end) {
    const char c = text[end];
    if (c == '(' || c == '[' || c == '{') ++depth;
    else if (c == ')' || c == ']' || c == '}') {
      // The depth drops below zero at a bracket that was opened before `start`.
      if (--depth < 0) break;
    } else if (depth == 0 && (c == ';' || c == ',')) break;
    else if (depth == 0 && c == '\n') {
      const std::size_t next = skip_blanks(text, end);
      // In `a\n  .b();` the next line starts with a dot, so the value goes on to the `;`.
      if (next >= text.size() || (text[next] != '.' && text.substr(next, 2) != "?.")) break;
    }
  }
  return end;
}

// Whether the identifier at `at` of length `size` stands alone.
bool whole_word_at(std::string_view text, std::size_t at, std::size_t size) {
  return (at == 0 || !identifier_char(text[at - 1])) && (at + size >= text.size() || !identifier_char(text[at + size]));
}

}  // namespace

// For `const { store: s } = this.ctx;` and the name `s`, the value is `this.ctx` and the property
// `store`. Without a rename, property and name are the same.
std::optional<DestructuredName> script_destructured(std::string_view text, std::string_view name) {
  std::optional<DestructuredName> found;
  bool twice = false;
  if (name.empty()) return found;
  for (std::size_t open = text.find('{'); open != std::string_view::npos; open = text.find('{', open + 1)) {
    char mark = 0;
    const std::string_view word = word_before(text, open, &mark);
    // The keyword must stand directly before the brace, which keeps out blocks, object literals
    // and class bodies.
    if (word != "const" && word != "let" && word != "var") continue;
    const std::size_t close = past_group(text, open);
    if (close == std::string_view::npos) continue;
    std::size_t p = skip_blanks(text, close);
    if (p + 1 >= text.size() || text[p] != '=' || text[p + 1] == '=' || text[p + 1] == '>') continue;
    for (std::string_view piece : list_pieces(text, open)) {
      std::string_view property = piece;
      std::string_view bound = piece;
      if (const auto colon = piece.find(':'); colon != std::string_view::npos) {
        property = trimmed(piece.substr(0, colon));
        bound = trimmed(piece.substr(colon + 1));
      }
      // A piece with a default, `s = 1`, or a rest element, `...s`, is not equal to the name and
      // is passed over.
      if (bound != name) continue;
      // The property has to be one plain identifier; quoted or computed keys are left out.
      if (dotted_name_end(property) != property.size() || property.find('.') != std::string_view::npos) continue;
      if (found) twice = true;
      const std::size_t start = skip_blanks(text, p + 1);
      found = DestructuredName{trimmed(text.substr(start, statement_value_end(text, start) - start)), property};
    }
  }
  // A second destructuring of the name gives nothing even if it matches the first, because scopes
  // are not examined.
  if (twice || (found && found->value.empty())) return std::nullopt;
  return found;
}

// For `make(): { store: Store; n: number }` and `store` this gives `Store`. The return type has to
// be written out as an object type in the header; a named type gives nothing.
std::optional<WrittenType> script_returned_property(std::string_view text, std::string_view name,
                                                    std::string_view property) {
  const std::size_t open = parameters_of(text, name);
  if (open == std::string_view::npos) return std::nullopt;
  const std::size_t past = past_group(text, open);
  if (past == std::string_view::npos) return std::nullopt;
  std::size_t p = skip_blanks(text, past);
  if (p >= text.size() || text[p] != ':') return std::nullopt;
  p = skip_blanks(text, p + 1);
  if (p >= text.size() || text[p] != '{') return std::nullopt;
  const std::size_t end = past_group(text, p);
  if (end == std::string_view::npos) return std::nullopt;
  // The members of an object type are split at `;` or `,`, each `name:
  // Type` or `name?: Type`.
  const std::string_view members = text.substr(p + 1, end - p - 2);
  std::size_t start = 0;
  int depth = 0;
  for (std::size_t i = 0; i <= members.size(); ++i) {
    // One step past the end acts as a `;`, so the last member is handled like the others without a
    // separator of its own.
    const char c = i < members.size() ? members[i] : ';';
    if (c == '(' || c == '[' || c == '{' || c == '<') ++depth;
    else if (c == ')' || c == ']' || c == '}' || (c == '>' && (i == 0 || members[i - 1] != '='))) --depth;
    // Line ends split members as well. Separators inside nested types are ignored through the
    // depth.
    if (depth != 0 || (c != ';' && c != ',' && c != '\n')) continue;
    const std::string_view member = trimmed(members.substr(start, i - start));
    start = i + 1;
    if (!member.starts_with(property) || !whole_word_at(member, 0, property.size())) continue;
    std::size_t q = skip_blanks(member, property.size());
    if (q < member.size() && member[q] == '?') q = skip_blanks(member, q + 1);
    // A member with this name that is written as a method, `store(): Store`, has no colon here and
    // gives nothing.
    if (q >= member.size() || member[q] != ':') return std::nullopt;
    q = skip_blanks(member, q + 1);
    auto written = type_at(member, q);
    if (!written) return std::nullopt;
    // The type must be the whole of the member.
    if (past_written_type(member, q) != member.size()) return std::nullopt;
    return written;
  }
  return std::nullopt;
}

// For `for (const item of this.items)` and `item` this gives `this.items`, the text of the
// iterated expression. A destructuring loop variable is not matched.
std::string_view script_loop_source(std::string_view text, std::string_view name) {
  std::string_view found;
  bool twice = false;
  if (name.empty()) return found;
  for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    if (!whole_word_at(text, at, name.size())) continue;
    char mark = 0;
    const std::string_view word = word_before(text, at, &mark);
    if (word != "const" && word != "let" && word != "var") continue;
    // `for (` right before the declaration word.
    std::size_t b = static_cast<std::size_t>(word.data() - text.data());
    while (b > 0 && blank(text[b - 1])) --b;
    if (b == 0 || text[b - 1] != '(') continue;
    --b;
    while (b > 0 && blank(text[b - 1])) --b;
    // The byte before `for` is checked too, so a call to a function whose name ends in `for` is
    // not taken for a loop.
    if (b < 3 || text.substr(b - 3, 3) != "for" || (b > 3 && identifier_char(text[b - 4]))) continue;
    std::size_t p = skip_blanks(text, at + name.size());
    if (text.substr(p, 2) != "of" || (p + 2 < text.size() && identifier_char(text[p + 2]))) continue;
    const std::size_t start = skip_blanks(text, p + 2);
    // To the `)` closing the loop's head.
    std::size_t end = start;
    int depth = 0;
    for (; end < text.size(); ++end) {
      const char c = text[end];
      if (c == '(' || c == '[' || c == '{') ++depth;
      else if (c == ')' || c == ']' || c == '}') {
        // The first closer at depth 0 is the end of the loop's head; parentheses of calls in the
        // source are balanced before that.
        if (depth-- == 0) break;
      }
    }
    if (end == text.size() || text[end] != ')') continue;
    // Tests the pointer and not `empty()`, so a loop whose source is empty text still counts as
    // the first. A second loop over the name gives nothing, even with the same source.
    if (found.data() != nullptr) twice = true;
    found = trimmed(text.substr(start, end - start));
  }
  return twice ? std::string_view() : found;
}

// Gives the class that `name` is known to have at offset `at`, from a surrounding `if (name
// instanceof Store) {` block. The test must be the whole condition, so one joined with `&&` is not
// used.
std::optional<ClassBase> script_narrowed_class(std::string_view text, std::string_view name, std::size_t at) {
  std::optional<ClassBase> found;
  std::size_t found_block = 0;
  if (name.empty()) return found;
  constexpr std::string_view kTest = "instanceof";
  for (std::size_t k = text.find(kTest); k != std::string_view::npos && k < at; k = text.find(kTest, k + 1)) {
    if (!whole_word_at(text, k, kTest.size())) continue;
    // `if (name instanceof` before it.
    std::size_t b = k;
    while (b > 0 && blank(text[b - 1])) --b;
    if (b < name.size() || text.substr(b - name.size(), name.size()) != name) continue;
    b -= name.size();
    // In `a.name instanceof Store` the test is about another object's member.
    if (b > 0 && (identifier_char(text[b - 1]) || text[b - 1] == '.' || text[b - 1] == '#')) continue;
    while (b > 0 && blank(text[b - 1])) --b;
    if (b == 0 || text[b - 1] != '(') continue;
    --b;
    while (b > 0 && blank(text[b - 1])) --b;
    if (b < 2 || text.substr(b - 2, 2) != "if" || (b > 2 && identifier_char(text[b - 3]))) continue;
    // `Store) {` after it.
    const std::size_t type = skip_blanks(text, k + kTest.size());
    const std::size_t end = type + dotted_name_end(text.substr(type));
    if (end == type) continue;
    std::size_t p = skip_blanks(text, end);
    if (p >= text.size() || text[p] != ')') continue;
    p = skip_blanks(text, p + 1);
    if (p >= text.size() || text[p] != '{') continue;
    const std::size_t close = past_group(text, p);
    // The block runs from its `{` up to `close`, so an `else` branch, which comes after it, is not
    // narrowed.
    if (close == std::string_view::npos || at < p || at >= close) continue;
    // Of the blocks that contain `at`, the one that starts last is the innermost, and its class
    // wins.
    if (found && p < found_block) continue;
    found = split_base(text.substr(type, end - type));
    found_block = p;
  }
  return found;
}

namespace {

// Past the header name of the class or interface `name` in `text`, or npos.
std::size_t after_declared_name(std::string_view text, std::string_view name) {
  // A class takes precedence, and interfaces are searched only when no class of that name is
  // found.
  if (const std::size_t p = after_header_name(text, name); p != std::string_view::npos) return p;
  constexpr std::string_view kKeyword = "interface";
  for (std::size_t at = text.find(kKeyword); at != std::string_view::npos; at = text.find(kKeyword, at + 1)) {
    if (!whole_word_at(text, at, kKeyword.size())) continue;
    std::size_t p = skip_blanks(text, at + kKeyword.size());
    if (text.substr(p, name.size()) != name || !whole_word_at(text, p, name.size())) continue;
    return p + name.size();
  }
  return std::string_view::npos;
}

}  // namespace

// Lists the parameters in written order. For `class Map2<K, V extends Item = Item>` the first has
// an empty constraint and the second has `Item`.
std::vector<TypeParameter> script_type_parameters(std::string_view text, std::string_view name) {
  std::vector<TypeParameter> out;
  std::size_t p = after_declared_name(text, name);
  if (p == std::string_view::npos) return out;
  p = skip_blanks(text, p);
  if (p >= text.size() || text[p] != '<') return out;
  for (std::string_view piece : list_pieces(text, p)) {
    std::size_t q = 0;
    while (q < piece.size() && identifier_char(piece[q])) ++q;
    // One piece that does not start with a name makes the whole list empty, since skipping it
    // would shift the positions of those after it.
    if (q == 0) return {};
    TypeParameter parameter{piece.substr(0, q), {}};
    std::size_t r = skip_blanks(piece, q);
    if (piece.substr(r, 7) == "extends" && r + 7 < piece.size() && blank(piece[r + 7])) {
      const std::size_t from = skip_blanks(piece, r + 7);
      // Up to a default, `= Type`, at the outermost level.
      std::size_t to = from;
      int depth = 0;
      for (; to < piece.size(); ++to) {
        const char c = piece[to];
        if (c == '<' || c == '(' || c == '[' || c == '{') ++depth;
        else if (c == '>' || c == ')' || c == ']' || c == '}') --depth;
        else if (c == '=' && depth == 0 && (to + 1 >= piece.size() || piece[to + 1] != '>')) break;
      }
      parameter.constraint = trimmed(piece.substr(from, to - from));
    }
    out.push_back(parameter);
  }
  return out;
}

// For `class A<T> extends Base<X, Y>` this gives `X` and `Y`. They stand in the order of the
// base's own type parameters, so the two lists can be matched by position.
std::vector<std::string_view> script_base_arguments(std::string_view text, std::string_view name) {
  std::size_t p = after_header_name(text, name);
  if (p == std::string_view::npos) return {};
  p = skip_blanks(text, p);
  if (p < text.size() && text[p] == '<') {
    p = past_group(text, p);
    if (p == std::string_view::npos) return {};
    p = skip_blanks(text, p);
  }
  if (text.substr(p, 7) != "extends" || p + 7 >= text.size() || !blank(text[p + 7])) return {};
  p = skip_blanks(text, p + 7);
  p += dotted_name_end(text.substr(p));
  p = skip_blanks(text, p);
  if (p >= text.size() || text[p] != '<') return {};
  // An empty result covers a missing base as well as a base without type arguments.
  return list_pieces(text, p);
}

// Reads a piece of text that should be nothing but a type, for example one of the pieces
// `script_base_arguments` gives. `type_at` tolerates text after the type, so the end is worked out
// again and compared with the size.
std::optional<WrittenType> script_written_type(std::string_view text) {
  text = trimmed(text);
  auto written = type_at(text, 0);
  if (!written) return std::nullopt;
  std::size_t q = dotted_name_end(text);
  if (q < text.size() && text[q] == '<') q = past_group(text, q);
  if (q == std::string_view::npos) return std::nullopt;
  if (text.substr(q, 2) == "[]") q += 2;
  if (skip_blanks(text, q) != text.size()) return std::nullopt;
  return written;
}

// Reads what an alias stands for: `type Items<T> = Store[];` gives `Store` with the array flag.
// The first `type` followed by the name settles the answer, even when its right side cannot be
// read.
std::optional<WrittenType> script_alias_type(std::string_view text, std::string_view name) {
  constexpr std::string_view kKeyword = "type";
  for (std::size_t at = text.find(kKeyword); at != std::string_view::npos; at = text.find(kKeyword, at + 1)) {
    if (!whole_word_at(text, at, kKeyword.size())) continue;
    std::size_t p = skip_blanks(text, at + kKeyword.size());
    if (text.substr(p, name.size()) != name || !whole_word_at(text, p, name.size())) continue;
    p = skip_blanks(text, p + name.size());
    if (p < text.size() && text[p] == '<') {
      p = past_group(text, p);
      if (p == std::string_view::npos) return std::nullopt;
      p = skip_blanks(text, p);
    }
    if (p >= text.size() || text[p] != '=') return std::nullopt;
    const std::size_t from = p + 1;
    const std::size_t to = text.find(';', from);
    // A `;` inside an object type cuts the text short, but such a type is not a single class
    // anyway and gives nothing.
    return script_written_type(text.substr(from, to == std::string_view::npos ? text.size() - from : to - from));
  }
  return std::nullopt;
}

// True for a method whose written return type is `this`, which means a call gives back the
// receiver's own class and chained calls can be followed.
bool script_returns_this(std::string_view text, std::string_view name) {
  const std::size_t open = parameters_of(text, name);
  if (open == std::string_view::npos) return false;
  const std::size_t past = past_group(text, open);
  if (past == std::string_view::npos) return false;
  std::size_t p = skip_blanks(text, past);
  if (p >= text.size() || text[p] != ':') return false;
  p = skip_blanks(text, p + 1);
  if (text.substr(p, 4) != "this" || !whole_word_at(text, p, 4)) return false;
  p = skip_blanks(text, p + 4);
  // The check on what follows turns down a predicate such as `this is Store`.
  return p < text.size() && (text[p] == '{' || text.substr(p, 2) == "=>" || text[p] == ';');
}

// Gives the text of the value in `const name = value`, with a chain that continues on the next
// lines included. A name declared with a value twice gives nothing, because the search does not
// know which scope is meant.
std::string_view script_initializer(std::string_view text, std::string_view name) {
  std::string_view found;
  if (name.empty()) return found;
  for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
    const std::size_t value = declared_value_at(text, name, at);
    if (value == std::string_view::npos) continue;
    const std::size_t start = skip_blanks(text, value);
    const std::size_t end = statement_value_end(text, start);
    // An earlier find is recognised by its data pointer, so a declaration with an empty value
    // still counts as one.
    if (found.data() != nullptr) return {};
    found = trimmed(text.substr(start, end - start));
    if (found.empty()) found = text.substr(start, 0);
  }
  return found;
}

namespace {

// Whether `at` ends a Python statement's value: the end of the line (or the
// text), a comment or a `;`.
bool python_statement_ends(std::string_view text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  return at >= text.size() || text[at] == '\n' || text[at] == '\r' || text[at] == '#' || text[at] == ';';
}

}  // namespace

// Lists the writes to `self` fields in line order. An entry carries a class name when the value is
// a single call such as `store.Db(path)`, and no class when something else is assigned, so a
// reader can see that the field may hold other things. Whether the called name really is a class
// is not checked here.
std::vector<PythonFieldAssignment> python_field_assignments(std::string_view path, std::string_view text) {
  std::vector<PythonFieldAssignment> out;
  constexpr std::string_view kSelf = "self.";
  // Lines of a docstring are prose.
  const auto in_long_string = query::lines_inside_long_strings(path, text);
  std::size_t line = 0;
  for (std::size_t start = 0; start < text.size(); ++line) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view whole = text.substr(start, end - start);
    // `line` counts from 0, while the set is asked for `line + 1`; the entries store the count
    // from 0.
    const bool was_in_string = in_long_string.contains(line + 1);
    std::size_t p = 0;
    while (p < whole.size() && (whole[p] == ' ' || whole[p] == '\t')) ++p;
    // Each `self.name` of the line, with what follows it.
    for (std::size_t at = whole.find(kSelf); !was_in_string && at != std::string_view::npos;
         at = whole.find(kSelf, at + 1)) {
      // Leaves out names that merely end in `self`, such as `myself.x`, and a `self` that is a
      // member of something else.
      if (at > 0 && (identifier_char(whole[at - 1]) || whole[at - 1] == '.')) continue;
      std::size_t q = at + kSelf.size();
      const std::size_t name_start = q;
      while (q < whole.size() && identifier_char(whole[q])) ++q;
      if (q == name_start) continue;
      const std::string_view field = whole.substr(name_start, q - name_start);
      std::size_t r = q;
      while (r < whole.size() && (whole[r] == ' ' || whole[r] == '\t')) ++r;
      const char next = r < whole.size() ? whole[r] : '\n';
      const char after = r + 1 < whole.size() ? whole[r + 1] : '\n';
      const bool assigned = next == '=' && after != '=';
      // True when `self.` is the first thing on the line after its indentation.
      const bool statement = at == p;
      // `self.a = self.b = x`, `a, self.b = ...`, `for self.x in`, `as
      // self.f`: a value this reader does not follow.
      const std::string_view before = whole.substr(0, at);
      const bool bound_otherwise = before.ends_with("for ") || before.ends_with("as ");
      if (!statement || !assigned) {
        // Recognises `self.n += 1` by the operator and the `=` after it. The line below does the
        // same for the two-byte operators, such as `//=` and `**=`.
        const bool augmented = after == '=' && std::string_view("+-*/%&|^@").find(next) != std::string_view::npos;
        const bool shifted = (next == '<' || next == '>' || next == '*' || next == '/') && after == next &&
                             r + 2 < whole.size() && whole[r + 2] == '=';
        // These forms do write the field, but the value is not followed, so the entry has no
        // class. Plain reads, including the right side of `self.a = self.b`, match none of the
        // cases and add nothing.
        if ((statement && (next == ',' || next == ':' || augmented || shifted)) || (!statement && assigned) ||
            bound_otherwise)
          out.push_back({field, std::nullopt, line});
        continue;
      }
      // A statement `self.name = value`.
      const std::size_t value = skip_blanks(text, start + r + 1);
      const std::size_t name_end = value + dotted_name_end(text.substr(value));
      const std::string_view dotted = text.substr(value, name_end - value);
      // `None` adds no entry, so a field first set to `None` and later to `Db()` is not marked as
      // holding something unknown.
      if (dotted == "None" && python_statement_ends(text, name_end)) continue;
      std::optional<ClassBase> made;
      // A call through `self` or `cls` runs a method or builds from a variable, so its name does
      // not say which class comes out.
      if (!dotted.empty() && name_end < text.size() && text[name_end] == '(' && !dotted.starts_with("self.") &&
          !dotted.starts_with("cls.") && dotted != "self" && dotted != "cls") {
        const std::size_t close = past_group(text, name_end);
        // The call must be the whole value: `Db(path).open()` goes on after the parenthesis, and
        // the field then holds whatever `open` gives.
        if (close != std::string_view::npos && python_statement_ends(text, close)) made = split_base(dotted);
      }
      out.push_back({field, made, line});
    }
    start = end + 1;
  }
  return out;
}

}  // namespace lorvex::pipeline
