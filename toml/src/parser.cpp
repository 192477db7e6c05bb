/*
 * Reads TOML text into a value tree in one forward pass, and renders read errors with the source
 * line they point to. The parsing methods share the position `pos_`: each starts on the first
 * character of its construct and, on success, leaves `pos_` just past it. The main loop takes one
 * line's construct at a time; a header picks the table that later key/values fill, and values
 * recurse through arrays and inline tables. The first error stops the parse and travels up
 * unchanged. The `origin` of each table and array decides whether later text may still add to it.
 */
#include "toml/parser.hpp"

#include "core/utf8.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <cstring>
#include <optional>

namespace toml {

namespace {

using Status = std::expected<void, ReadError>;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_bare_key_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '_' || c == '-';
}
// Characters a number, boolean or date-time token can hold.
bool is_token_char(char c) {
  // A minus sign and the underscore come in through is_bare_key_char. The token is cut out by this
  // set first and only judged afterwards, so 12abc is one bad token, not 12 followed by something
  // else.
  return is_bare_key_char(c) || c == '+' || c == '.' || c == ':';
}
// Tab is the one control below 0x20 that may appear raw. Newline and carriage return count as
// forbidden here, so callers that accept line breaks test for them first.
bool is_forbidden_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

struct KeyPart {
  std::string text;
  Span span;
};

// Parts are joined with dots and not quoted, so {"a", "b"} gives "table `a.b`". An empty path
// stands for the top level.
std::string table_description(const std::vector<std::string>& path) {
  if (path.empty()) return "document root";
  std::string out = "table `";
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i) out += '.';
    out += path[i];
  }
  return out + "`";
}

// 2000 is a leap year and 1900 is not.
bool leap_year(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, as it indexes the table directly; datetime checks the month before it calls
// this.
int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap_year(y) ? 29 : kDays[m - 1];
}

class Parser {
 public:
  explicit Parser(std::string_view src) : src_(src) {}

  ReadResult<Value> run() {
    // Spans hold 32-bit offsets and reserve the highest value for "unknown", so the text has to
    // stay below that range, with a little room for ends that lie just past it.
    if (src_.size() >= 0xfffffff0u) return std::unexpected(error("document too large", 0, 0));
    // Checking the encoding once up front lets the rest of the parser step byte by byte and copy
    // bytes from 0x80 up without looking at them again.
    if (auto bad = core::first_invalid_utf8(src_))
      return std::unexpected(error("invalid utf-8 sequence", *bad, *bad + 1));
    // A leading byte order mark is skipped, but offsets still count its three bytes, so spans keep
    // matching the caller's text.
    if (src_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;
    root_.span = Span{0, static_cast<std::uint32_t>(src_.size())};
    root_.origin = Origin::Header;
    // Positions in the root table survive header lookups: tables are only
    // reached by walking from the root again after each header.
    Value* table = &root_;
    int table_depth = 0;  // the levels from the root to `table`
    std::vector<std::string> path;
    while (true) {
      skip_ws();
      if (eof()) break;
      char c = peek();
      if (c == '\n' || c == '\r' || c == '#') {
        if (auto st = end_of_line(); !st) return std::unexpected(st.error());
        continue;
      }
      if (c == '[') {
        auto found = header(path, table_depth);
        if (!found) return std::unexpected(found.error());
        // The old pointer must not be used after header() has run: inserting a table or array
        // element can reallocate the vectors and move earlier ones. Key/values only grow the
        // current table's own entries, so the pointer holds until the next header.
        table = *found;
      } else {
        if (auto st = keyval(*table, path, table_depth); !st) return std::unexpected(st.error());
      }
      skip_ws();
      // Two constructs cannot share a line: after `a = 1 b = 2` reads its first value, the `b`
      // fails here.
      if (auto st = end_of_line(); !st) return std::unexpected(st.error());
    }
    return std::move(root_);
  }

 private:
  std::string_view src_;
  std::size_t pos_ = 0;
  Value root_;

  bool eof() const { return pos_ >= src_.size(); }
  // Past the end this gives a NUL, which matches no syntax character, so look-ahead needs no
  // bounds checks. Code that must tell the end from a real NUL in the text asks eof().
  char peek(std::size_t k = 0) const { return pos_ + k < src_.size() ? src_[pos_ + k] : '\0'; }
  bool starts_with(std::string_view s) const { return src_.substr(pos_, s.size()) == s; }

  ReadError error(std::string message, std::size_t begin, std::size_t end) const {
    ReadError e;
    e.message = std::move(message);
    e.span = Span{static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end)};
    return e;
  }
  std::unexpected<ReadError> fail_at(std::string message, std::size_t begin, std::size_t end) const {
    return std::unexpected(error(std::move(message), begin, end));
  }
  std::unexpected<ReadError> fail_here(std::string message) const {
    // At the end of the text this span reaches one byte past it; render_report clamps it.
    return fail_at(std::move(message), pos_, pos_ + 1);
  }

  void skip_ws() {
    while (!eof() && (src_[pos_] == ' ' || src_[pos_] == '\t')) ++pos_;
  }

  Status comment() {
    // pos_ at '#'
    ++pos_;
    while (!eof() && src_[pos_] != '\n') {
      auto c = static_cast<unsigned char>(src_[pos_]);
      // Stops before the line break and leaves it for newline(). A carriage return with no newline
      // after it falls through to the control check and is refused.
      if (c == '\r' && peek(1) == '\n') break;
      if (is_forbidden_control(c)) return fail_here("invalid comment character");
      ++pos_;
    }
    return {};
  }

  Status newline() {
    if (peek() == '\n') {
      ++pos_;
      return {};
    }
    if (peek() == '\r' && peek(1) == '\n') {
      pos_ += 2;
      return {};
    }
    return fail_here("expected newline, `#`");
  }

  // After a key/value or header: optional comment, then newline or end.
  Status end_of_line() {
    if (peek() == '#')
      if (auto st = comment(); !st) return st;
    if (eof()) return {};
    return newline();
  }

  // Whitespace, newlines and comments inside arrays.
  Status skip_ws_comments_newlines() {
    while (!eof()) {
      char c = peek();
      if (c == ' ' || c == '\t') {
        ++pos_;
      } else if (c == '#') {
        if (auto st = comment(); !st) return st;
      } else if (c == '\n' || c == '\r') {
        if (auto st = newline(); !st) return st;
      } else {
        break;
      }
    }
    return {};
  }

  // Reads a dotted key and stops at the first character after it, past any blanks, which the
  // caller checks for `=` or `]`. Dots split only outside quotes: a . "b.c" gives the two parts a
  // and b.c.
  ReadResult<std::vector<KeyPart>> key() {
    std::vector<KeyPart> parts;
    while (true) {
      skip_ws();
      std::size_t start = pos_;
      KeyPart part;
      char c = peek();
      if (c == '"') {
        // A triple-quoted string cannot be a key. Without this test its opener would read as an
        // empty quoted key followed by a stray quote.
        if (starts_with("\"\"\"")) return fail_here("invalid key");
        auto s = basic_string();
        if (!s) return std::unexpected(s.error());
        part.text = std::move(*s);
      } else if (c == '\'') {
        if (starts_with("'''")) return fail_here("invalid key");
        auto s = literal_string();
        if (!s) return std::unexpected(s.error());
        part.text = std::move(*s);
      } else if (is_bare_key_char(c)) {
        while (!eof() && is_bare_key_char(src_[pos_])) ++pos_;
        part.text.assign(src_.substr(start, pos_ - start));
      } else {
        return fail_here("invalid key");
      }
      // The span includes the quotes of a quoted part, since `start` was taken before them.
      part.span = Span{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(pos_)};
      parts.push_back(std::move(part));
      // Stops a very long dotted key while it is being read, before any table is made for it.
      if (parts.size() > static_cast<std::size_t>(kMaxNesting))
        return fail_at("exceeded maximum nesting depth of 128", start, pos_);
      skip_ws();
      if (peek() != '.') break;
      ++pos_;
    }
    return parts;
  }

  // key = value into `table`, whose path from the root is `path`.
  // `path` is the table's key path; it is extended while the value is read
  // (inline tables name their keys in duplicate-key errors) and restored.
  // `depth` is the number of tables and arrays from the root down to
  // `table`. Every level counts alike, however it is written (a header's
  // part, a dotted key's part, an inline table, an array), so no document
  // read here is more than kMaxNesting levels deep in whatever form the
  // writer gives it back (an inline table under a table becomes a header, a
  // dotted key inside an inline table nested inline tables).
  Status keyval(Value& table, std::vector<std::string>& path, int depth) {
    const std::size_t begin = pos_;
    auto parts = key();
    if (!parts) return std::unexpected(parts.error());
    // The tables the dotted parts open, between `table` and the value.
    depth += static_cast<int>(parts->size()) - 1;
    if (depth > kMaxNesting) return fail_at("exceeded maximum nesting depth of 128", begin, pos_);
    skip_ws();
    if (peek() != '=') return fail_here("expected `.`, `=`");
    ++pos_;
    skip_ws();
    const std::size_t base = path.size();
    for (const auto& p : *parts) path.push_back(p.text);
    // The value is read before the key is looked up, so a syntax error in the value is reported
    // ahead of a duplicate key.
    auto value = parse_value(path, depth);
    // The path shrinks back before the error check, so the caller gets it unchanged either way,
    // and `here` below starts from the table's own path.
    path.resize(base);
    if (!value) return std::unexpected(value.error());

    Value* target = &table;
    // Names the table in which a clash was found: the current path plus the first `dotted` parts.
    // It is called only when an error is built.
    auto here = [&](std::size_t dotted) {
      std::vector<std::string> p(path.begin(), path.end());
      for (std::size_t k = 0; k < dotted; ++k) p.push_back((*parts)[k].text);
      return p;
    };
    for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
      auto& part = (*parts)[i];
      Value* existing = target->find(part.text);
      if (!existing) {
        Value t = Value::make_table();
        t.origin = Origin::Dotted;
        // Later dotted keys may keep adding to a table that a dotted key made, so a.b = 1 and then
        // a.c = 2 fill the same `a`. A table from a header or from braces is refused in the next
        // branches.
        target = &target->insert(part.text, std::move(t), part.span);
      } else if (existing->kind == Kind::Table && existing->origin == Origin::Dotted) {
        target = existing;
      } else if (existing->kind == Kind::Table) {
        return fail_at("duplicate key `" + part.text + "` in " + table_description(here(i)),
                       part.span.begin, part.span.end);
      } else {
        return fail_at("dotted key `" + part.text + "` attempted to extend non-table type (" +
                           std::string(kind_name(existing->kind)) + ")",
                       part.span.begin, part.span.end);
      }
    }
    auto& last = parts->back();
    // insert relies on the caller for new keys, so this lookup is what keeps a table free of
    // duplicates.
    if (target->find(last.text))
      return fail_at("duplicate key `" + last.text + "` in " + table_description(here(parts->size() - 1)),
                     last.span.begin, last.span.end);
    target->insert(last.text, std::move(*value), last.span);
    return {};
  }

  // [a.b] or [[a.b]]: returns the table that following key/values fill.
  // `depth` receives the levels from the root to the table the header opens:
  // one per part, and one more for each array of tables passed through or
  // opened (the array and its element).
  ReadResult<Value*> header(std::vector<std::string>& path, int& depth) {
    std::size_t start = pos_;
    ++pos_;
    // The second bracket must follow the first directly, as no blanks are skipped before this
    // test; the closing pair is held to the same rule. Blanks inside the brackets are taken by
    // key().
    bool array = peek() == '[';
    if (array) ++pos_;
    auto parts = key();
    if (!parts) return std::unexpected(parts.error());
    if (peek() != ']') return fail_here("invalid table header");
    ++pos_;
    if (array) {
      if (peek() != ']') return fail_here("invalid table header");
      ++pos_;
    }
    Span header_span{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(pos_)};

    Value* t = &root_;
    std::vector<std::string> here;
    // [[a.b]] starts at 3: the table a, the array b and its element. A later [a.b.c] has three
    // parts and gains one in the loop for passing through the array b, which makes 4.
    int levels = static_cast<int>(parts->size()) + (array ? 1 : 0);
    for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
      auto& part = (*parts)[i];
      Value* existing = t->find(part.text);
      if (existing && existing->kind == Kind::Array && existing->origin == Origin::ArrayOfTables) ++levels;
      if (levels > kMaxNesting) return fail_at("exceeded maximum nesting depth of 128", start, pos_);
      if (!existing) {
        Value implicit = Value::make_table();
        implicit.origin = Origin::Implicit;
        // Marking the table Implicit lets a later [a] define it once, even though [a.b] came
        // first.
        t = &t->insert(part.text, std::move(implicit), part.span);
      } else if (existing->kind == Kind::Table && existing->origin != Origin::Inline) {
        // Tables made by headers or dotted keys can be passed through on the way to a new
        // subtable; one written in braces is closed.
        t = existing;
      } else if (existing->kind == Kind::Array && existing->origin == Origin::ArrayOfTables) {
        // A header below an array of tables belongs to its newest element. back() is valid because
        // such an array gets its first element in the same call that creates it.
        t = &existing->items.back();
      } else {
        return fail_at("duplicate key `" + part.text + "` in " + table_description(here), part.span.begin,
                       part.span.end);
      }
      here.push_back(part.text);
    }
    if (levels > kMaxNesting) return fail_at("exceeded maximum nesting depth of 128", start, pos_);
    auto& last = parts->back();
    Value* existing = t->find(last.text);
    Value* result = nullptr;
    if (!array) {
      if (!existing) {
        Value table = Value::make_table();
        table.origin = Origin::Header;
        table.span = header_span;
        result = &t->insert(last.text, std::move(table), last.span);
      } else if (existing->kind == Kind::Table && existing->origin == Origin::Implicit) {
        // Changing the origin is what allows only one definition: a second [a] finds Header
        // instead of Implicit and is refused.
        existing->origin = Origin::Header;
        existing->span = header_span;
        result = existing;
      } else {
        return fail_at("duplicate key `" + last.text + "` in " + table_description(here), last.span.begin,
                       last.span.end);
      }
    } else {
      Value* arr = existing;
      if (!arr) {
        Value a = Value::make_array();
        a.origin = Origin::ArrayOfTables;
        arr = &t->insert(last.text, std::move(a), last.span);
      } else if (!(arr->kind == Kind::Array && arr->origin == Origin::ArrayOfTables)) {
        return fail_at("duplicate key `" + last.text + "` in " + table_description(here), last.span.begin,
                       last.span.end);
      }
      Value table = Value::make_table();
      table.origin = Origin::Header;
      table.span = header_span;
      arr->items.push_back(std::move(table));
      // Taken after push_back, which may have moved the earlier elements.
      result = &arr->items.back();
    }
    here.push_back(last.text);
    // `path` and `depth` change only once the header has been accepted, and always together with
    // the returned table, so duplicate-key messages and nesting checks match it.
    path = std::move(here);
    depth = levels;
    return result;
  }

  // Picks the reader from the first character. `depth` counts the tables and arrays around the
  // value, and the checks before each array or inline table also bound the recursion: at depth 127
  // one more level opens, at 128 none does.
  ReadResult<Value> parse_value(std::vector<std::string>& path, int depth) {
    std::size_t start = pos_;
    char c = peek();
    Value v;
    if (c == '"') {
      auto s = starts_with("\"\"\"") ? ml_basic_string() : basic_string();
      if (!s) return std::unexpected(s.error());
      v = Value::make_string(std::move(*s));
    } else if (c == '\'') {
      auto s = starts_with("'''") ? ml_literal_string() : literal_string();
      if (!s) return std::unexpected(s.error());
      v = Value::make_string(std::move(*s));
    } else if (c == '[') {
      if (depth >= kMaxNesting) return fail_here("exceeded maximum nesting depth of 128");
      auto a = array(path, depth + 1);
      if (!a) return std::unexpected(a.error());
      v = std::move(*a);
    } else if (c == '{') {
      if (depth >= kMaxNesting) return fail_here("exceeded maximum nesting depth of 128");
      auto t = inline_table(path, depth + 1);
      if (!t) return std::unexpected(t.error());
      v = std::move(*t);
    } else if (is_token_char(c)) {
      auto s = scalar();
      if (!s) return std::unexpected(s.error());
      v = std::move(*s);
    } else {
      return fail_here("invalid string\nexpected `\"`, `'`");
    }
    // Set here for every kind of value, so the span covers the whole text of it, with its quotes
    // or brackets.
    v.span = Span{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(pos_)};
    return v;
  }

  // `depth` already includes this array. Going back to the top after a comma means a `]` may
  // follow it, so [1, 2,] is accepted, while [,] fails because parse_value finds no value at the
  // comma.
  ReadResult<Value> array(std::vector<std::string>& path, int depth) {
    std::size_t open = pos_;
    ++pos_;
    Value arr = Value::make_array();
    arr.origin = Origin::Inline;
    while (true) {
      if (auto st = skip_ws_comments_newlines(); !st) return std::unexpected(st.error());
      if (eof()) return fail_at("invalid array\nexpected `]`", open, open + 1);
      if (peek() == ']') {
        ++pos_;
        return arr;
      }
      auto item = parse_value(path, depth);
      if (!item) return std::unexpected(item.error());
      arr.items.push_back(std::move(*item));
      if (auto st = skip_ws_comments_newlines(); !st) return std::unexpected(st.error());
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == ']') {
        ++pos_;
        return arr;
      }
      return fail_here("invalid array\nexpected `,`, `]`");
    }
  }

  // Only blanks are skipped between the parts, so a line break there is an error, though an array
  // inside may span lines. A comma before the closing brace fails too, because keyval expects a
  // key next.
  ReadResult<Value> inline_table(std::vector<std::string>& path, int depth) {
    ++pos_;
    Value table = Value::make_table();
    skip_ws();
    if (peek() == '}') {
      ++pos_;
      table.origin = Origin::Inline;
      return table;
    }
    while (true) {
      skip_ws();
      if (auto st = keyval(table, path, depth); !st) return std::unexpected(st.error());
      skip_ws();
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == '}') {
        ++pos_;
        break;
      }
      return fail_here("invalid inline table\nexpected `,`, `}`");
    }
    // Close the table and the tables its dotted keys made: nothing after the
    // closing brace may add to them.
    std::vector<Value*> stack{&table};
    while (!stack.empty()) {
      Value* t = stack.back();
      stack.pop_back();
      // Only tables from dotted keys need visiting: an inline table nested inside was already
      // closed by its own call. The pointers on the stack stay valid because nothing is inserted
      // during this walk.
      t->origin = Origin::Inline;
      for (auto& e : t->entries)
        if (e.value.kind == Kind::Table && e.value.origin == Origin::Dotted) stack.push_back(&e.value);
    }
    return table;
  }

  // Escape after a backslash in a basic string; pos_ at the backslash.
  Status escape(std::string& out) {
    std::size_t start = pos_;
    ++pos_;
    char c = peek();
    switch (c) {
      case 'b': out += '\b'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'f': out += '\f'; break;
      case 'r': out += '\r'; break;
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case 'u':
      case 'U': {
        std::size_t digits = c == 'u' ? 4 : 8;
        std::uint32_t cp = 0;
        // `i` starts at 1 because pos_ is still on the u. Text that ends too soon yields a NUL
        // from peek, which is not a hex digit, so it fails here as well.
        for (std::size_t i = 1; i <= digits; ++i) {
          char h = peek(i);
          if (!is_hex(h)) return fail_at("invalid unicode escape", start, pos_ + i);
          // Setting bit 0x20 turns A to F into lower case, so one subtraction serves both: for 'B'
          // it gives 'b' - 'a' + 10 = 11.
          cp = cp * 16 + static_cast<std::uint32_t>(is_digit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
        }
        if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
          return fail_at("invalid unicode escape: not a unicode scalar value", start, pos_ + digits + 1);
        core::append_utf8(out, cp);
        // Moves to the last hex digit; the shared step after the switch then goes past it, just as
        // it does for one-letter escapes.
        pos_ += digits;
        break;
      }
      default:
        return fail_at("invalid escape sequence", start, pos_ + 1);
    }
    ++pos_;
    return {};
  }

  ReadResult<std::string> basic_string() {
    std::size_t open = pos_;
    ++pos_;
    std::string out;
    while (true) {
      // A one-line string cannot contain a line break, so the error spans from the opening quote
      // to the point where the line ended.
      if (eof() || peek() == '\n' || peek() == '\r')
        return fail_at("invalid basic string\nexpected `\"`", open, pos_);
      char c = peek();
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c == '\\') {
        if (auto st = escape(out); !st) return std::unexpected(st.error());
        continue;
      }
      if (is_forbidden_control(static_cast<unsigned char>(c))) return fail_here("invalid basic string");
      // Copy the run of ordinary characters in one go.
      std::size_t run = pos_ + 1;
      // The run begins after the current character, which has passed the checks already. It also
      // stops at line breaks, as they count as forbidden controls, and leaves them for the top of
      // the loop to report.
      while (run < src_.size()) {
        char r = src_[run];
        if (r == '"' || r == '\\' || is_forbidden_control(static_cast<unsigned char>(r))) break;
        ++run;
      }
      out.append(src_.data() + pos_, run - pos_);
      pos_ = run;
    }
  }

  // Steps over a triple-quote opener and the line break right after it,
  // which is not part of the text.
  void open_multiline() {
    pos_ += 3;
    if (peek() == '\n') ++pos_;
    else if (peek() == '\r' && peek(1) == '\n') pos_ += 2;
  }

  // At a run of `quote` characters: true and past the closing delimiter when
  // the run closes the string; up to two quotes right before the delimiter
  // belong to the text.
  bool close_multiline(char quote, std::string& out) {
    if (peek() != quote || peek(1) != quote || peek(2) != quote) return false;
    // Looks at five quotes at most: two of text and three that close. With four quotes in a row,
    // one goes into the text; with six, the sixth stays behind and fails as leftover after the
    // value.
    std::size_t quotes = 3;
    while (quotes < 5 && peek(quotes) == quote) ++quotes;
    out.append(quotes - 3, quote);
    pos_ += quotes;
    return true;
  }

  ReadResult<std::string> ml_basic_string() {
    std::size_t open = pos_;
    open_multiline();
    std::string out;
    while (true) {
      if (eof()) return fail_at("invalid multiline basic string\nexpected `\"\"\"`", open, open + 3);
      char c = peek();
      // Runs before the other cases, so a run of three or more quotes is always taken as the end.
      // Escaped quotes never get here, because escape() consumes them.
      if (close_multiline('"', out)) return out;
      if (c == '\\') {
        // A backslash at the end of a line trims the newline and all
        // whitespace up to the next visible character.
        std::size_t look = pos_ + 1;
        while (look < src_.size() && (src_[look] == ' ' || src_[look] == '\t')) ++look;
        // Blanks between the backslash and the line break are allowed. If no line break follows,
        // nothing has been consumed yet and escape() gets the backslash, which refuses a blank
        // after it.
        if (look < src_.size() && (src_[look] == '\n' || (src_[look] == '\r' && look + 1 < src_.size() &&
                                                         src_[look + 1] == '\n'))) {
          pos_ = look;
          while (!eof() && (peek() == ' ' || peek() == '\t' || peek() == '\n' ||
                            (peek() == '\r' && peek(1) == '\n')))
            ++pos_;
          continue;
        }
        if (auto st = escape(out); !st) return std::unexpected(st.error());
        continue;
      }
      // Line breaks are stored as a single newline however the file writes them. A carriage return
      // on its own falls to the control check below.
      if (c == '\r' && peek(1) == '\n') {
        out += '\n';
        pos_ += 2;
        continue;
      }
      if (c != '\n' && is_forbidden_control(static_cast<unsigned char>(c)))
        return fail_here("invalid multiline basic string");
      out += c;
      ++pos_;
    }
  }

  ReadResult<std::string> literal_string() {
    std::size_t open = pos_;
    ++pos_;
    std::size_t start = pos_;
    while (true) {
      if (eof() || peek() == '\n' || peek() == '\r')
        return fail_at("invalid literal string\nexpected `'`", open, pos_);
      char c = peek();
      if (c == '\'') {
        // Nothing is decoded between single quotes, so the text is one slice of the source; a
        // backslash is an ordinary character.
        std::string out(src_.substr(start, pos_ - start));
        ++pos_;
        return out;
      }
      if (is_forbidden_control(static_cast<unsigned char>(c))) return fail_here("invalid literal string");
      ++pos_;
    }
  }

  ReadResult<std::string> ml_literal_string() {
    std::size_t open = pos_;
    open_multiline();
    std::string out;
    while (true) {
      if (eof()) return fail_at("invalid multiline literal string\nexpected `'''`", open, open + 3);
      char c = peek();
      if (close_multiline('\'', out)) return out;
      if (c == '\r' && peek(1) == '\n') {
        out += '\n';
        pos_ += 2;
        continue;
      }
      if (c != '\n' && is_forbidden_control(static_cast<unsigned char>(c)))
        return fail_here("invalid multiline literal string");
      out += c;
      ++pos_;
    }
  }

  // Booleans, numbers and date-times.
  ReadResult<Value> scalar() {
    std::size_t start = pos_;
    while (!eof() && is_token_char(src_[pos_])) ++pos_;
    // A date and a time may be separated by one space.
    if (pos_ - start == 10 && peek() == ' ' && is_digit(peek(1)) && is_digit(peek(2)) && peek(3) == ':' &&
        looks_like_date(src_.substr(start, 10))) {
      // The blank is joined only when a full date stands before it and two digits with a colon
      // after it: 1979-05-27 07:32:00 becomes one token, while a date followed by a comment stays
      // a date.
      ++pos_;
      while (!eof() && is_token_char(src_[pos_])) ++pos_;
    }
    std::string_view token = src_.substr(start, pos_ - start);
    if (token == "true") return Value::make_boolean(true);
    if (token == "false") return Value::make_boolean(false);
    // Two digits and a colon mean a local time. This has to be decided before number(), which
    // would report such tokens as bad numbers.
    if (looks_like_date(token) || (token.size() >= 3 && is_digit(token[0]) && is_digit(token[1]) && token[2] == ':')) {
      auto dt = datetime(token);
      if (!dt) return fail_at("invalid datetime", start, pos_);
      return Value::make_datetime(std::move(*dt));
    }
    bool letter = !token.empty() && ((token[0] | 0x20) >= 'a' && (token[0] | 0x20) <= 'z');
    // Words get a general message instead of a complaint about numbers. Signed forms such as -inf
    // start with the sign, so they pass on to number() as well.
    if (letter && token != "inf" && token != "nan") return fail_at("invalid value", start, pos_);
    return number(token, start);
  }

  static bool looks_like_date(std::string_view t) {
    return t.size() >= 10 && is_digit(t[0]) && is_digit(t[1]) && is_digit(t[2]) && is_digit(t[3]) &&
           t[4] == '-' && is_digit(t[5]) && is_digit(t[6]) && t[7] == '-' && is_digit(t[8]) && is_digit(t[9]);
  }

  // Both characters must already be known to be digits.
  static int two(std::string_view t, std::size_t i) { return (t[i] - '0') * 10 + (t[i + 1] - '0'); }

  // Canonical text: date "T" time, fraction without trailing zeros (at most
  // nine digits), "Z" or "+HH:MM".
  static std::optional<std::string> datetime(std::string_view t) {
    std::string out;
    std::size_t i = 0;
    if (looks_like_date(t)) {
      int y = (t[0] - '0') * 1000 + (t[1] - '0') * 100 + (t[2] - '0') * 10 + (t[3] - '0');
      int m = two(t, 5), d = two(t, 8);
      // The order matters: days_in_month is reached only with a valid month. 2024-02-29 passes and
      // 2023-02-29 does not.
      if (m < 1 || m > 12 || d < 1 || d > days_in_month(y, m)) return std::nullopt;
      out.append(t.substr(0, 10));
      i = 10;
      // A bare date ends here; anything after it must be a separator and a full time.
      if (i == t.size()) return out;
      if (t[i] != 'T' && t[i] != 't' && t[i] != ' ') return std::nullopt;
      out += 'T';
      ++i;
    }
    std::string_view rest = t.substr(i);
    if (rest.size() < 8 || !is_digit(rest[0]) || !is_digit(rest[1]) || rest[2] != ':' || !is_digit(rest[3]) ||
        !is_digit(rest[4]) || rest[5] != ':' || !is_digit(rest[6]) || !is_digit(rest[7]))
      return std::nullopt;
    int h = two(rest, 0), mi = two(rest, 3), s = two(rest, 6);
    // Second 60 is let through for leap seconds.
    if (h > 23 || mi > 59 || s > 60) return std::nullopt;
    out.append(rest.substr(0, 8));
    std::size_t k = 8;
    if (k < rest.size() && rest[k] == '.') {
      ++k;
      std::size_t digits_start = k;
      while (k < rest.size() && is_digit(rest[k])) ++k;
      if (k == digits_start) return std::nullopt;
      // Digits past the ninth are cut off, not rounded. With the trailing zeros gone, .500 becomes
      // .5, and .000 disappears together with its dot.
      std::string frac(rest.substr(digits_start, std::min<std::size_t>(k - digits_start, 9)));
      while (!frac.empty() && frac.back() == '0') frac.pop_back();
      if (!frac.empty()) out += "." + frac;
    }
    if (k == rest.size()) return out;
    // `i` is still 0 only when no date was read.
    if (i == 0) return std::nullopt;  // a local time takes no offset
    if (rest[k] == 'Z' || rest[k] == 'z') {
      if (k + 1 != rest.size()) return std::nullopt;
      return out + "Z";
    }
    // The size test makes the offset exactly six characters, such as +02:00, with nothing after
    // it. It also keeps the digit checks within the token.
    if ((rest[k] == '+' || rest[k] == '-') && rest.size() == k + 6 && is_digit(rest[k + 1]) &&
        is_digit(rest[k + 2]) && rest[k + 3] == ':' && is_digit(rest[k + 4]) && is_digit(rest[k + 5])) {
      if (two(rest, k + 1) > 23 || two(rest, k + 4) > 59) return std::nullopt;
      return out + std::string(rest.substr(k));
    }
    return std::nullopt;
  }

  // Digits with single underscores between them.
  static bool clean_digits(std::string_view s, bool (*digit)(char), std::string& out) {
    // Requiring a digit at both ends means every underscore has a neighbour on each side, so the
    // look at s[i - 1] and s[i + 1] stays in range. Digits are appended to `out` without clearing
    // it, which lets number() build a float piece by piece: 1_000 adds "1000".
    if (s.empty() || !digit(s.front()) || !digit(s.back())) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '_') {
        if (!digit(s[i + 1]) || !digit(s[i - 1])) return false;
        continue;
      }
      if (!digit(s[i])) return false;
      out += s[i];
    }
    return true;
  }

  ReadResult<Value> number(std::string_view token, std::size_t start) {
    auto bad_int = [&] { return fail_at("invalid integer", start, start + token.size()); };
    auto bad_float = [&] { return fail_at("invalid floating-point number", start, start + token.size()); };
    // `body` loses the sign while `token` keeps it, so error spans cover the number as written.
    std::string_view body = token;
    bool negative = false;
    bool signed_ = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
      negative = body[0] == '-';
      signed_ = true;
      body.remove_prefix(1);
    }
    if (body == "inf" || body == "nan") {
      double v = body == "inf" ? HUGE_VAL : std::numeric_limits<double>::quiet_NaN();
      // Negating also flips the sign of a NaN, which emit_float writes out as -nan.
      return Value::make_float(negative ? -v : v);
    }
    if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
      if (signed_) return bad_int();
      int base = body[1] == 'x' ? 16 : body[1] == 'o' ? 8 : 2;
      // The plus turns each lambda into a plain function pointer; without it the three would have
      // different types and could not share one conditional.
      auto digit = base == 16 ? +[](char c) { return is_hex(c); }
                   : base == 8 ? +[](char c) { return c >= '0' && c <= '7'; }
                               : +[](char c) { return c == '0' || c == '1'; };
      std::string digits;
      if (!clean_digits(body.substr(2), digit, digits)) return bad_int();
      std::uint64_t v = 0;
      auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
      // Read as unsigned, so anything above the signed range is seen and refused:
      // 0x7fffffffffffffff is the largest accepted, and 0x8000000000000000 fails instead of
      // turning negative.
      if (r.ec != std::errc{} || v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return fail_at("number too large to fit in target type", start, start + token.size());
      return Value::make_integer(static_cast<std::int64_t>(v));
    }
    // Decimal integer or float: int-part [. frac] [e exp]
    std::size_t int_end = 0;
    while (int_end < body.size() && (is_digit(body[int_end]) || body[int_end] == '_')) ++int_end;
    std::string_view int_part = body.substr(0, int_end);
    // The minus goes in front of the digits before conversion, because -9223372036854775808 fits
    // while its positive form does not. A leading plus is left out, as from_chars does not accept
    // one.
    std::string cleaned = negative ? "-" : "";
    if (!clean_digits(int_part, is_digit, cleaned)) return int_end == body.size() ? bad_int() : bad_float();
    // A leading zero is allowed only when it is the whole integer part: 0 and 0.5 pass, 01 and
    // 01.5 do not.
    if (int_part.size() > 1 && int_part[0] == '0') return int_end == body.size() ? bad_int() : bad_float();
    if (int_end == body.size()) {
      std::int64_t v = 0;
      auto r = std::from_chars(cleaned.data(), cleaned.data() + cleaned.size(), v);
      if (r.ec != std::errc{}) return fail_at("number too large to fit in target type", start, start + token.size());
      return Value::make_integer(v);
    }
    std::size_t i = int_end;
    if (body[i] == '.') {
      std::size_t frac_start = ++i;
      while (i < body.size() && (is_digit(body[i]) || body[i] == '_')) ++i;
      cleaned += '.';
      // An empty fraction makes clean_digits fail, so `1.` is refused.
      if (!clean_digits(body.substr(frac_start, i - frac_start), is_digit, cleaned)) return bad_float();
    }
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
      ++i;
      cleaned += 'e';
      if (i < body.size() && (body[i] == '+' || body[i] == '-')) cleaned += body[i++];
      // Takes the whole rest as the exponent, so anything but digits and single underscores after
      // it is an error. For 1_0.5e+3, `cleaned` ends up as 10.5e+3.
      if (!clean_digits(body.substr(i), is_digit, cleaned)) return bad_float();
      i = body.size();
    }
    // Catches text left behind after a valid start: in 1.2.3 the fraction ends at the second dot.
    if (i != body.size()) return bad_float();
    double v = 0;
    auto r = std::from_chars(cleaned.data(), cleaned.data() + cleaned.size(), v);
    // A value too large for a double, such as 1e400, is an error and does not become infinity.
    if (r.ec != std::errc{} || r.ptr != cleaned.data() + cleaned.size()) return bad_float();
    return Value::make_float(v);
  }
};

// Line (from 1), column (from 1, in characters) and the line's text.
struct Location {
  std::size_t line = 1;
  std::size_t column = 1;
  // Points into the source and leaves out the line break.
  std::string_view text;
  std::size_t line_start = 0;
};

Location locate(std::string_view src, std::size_t offset) {
  Location loc;
  // An error at the end of the text gives an offset equal to the size, so clamping still finds the
  // last line.
  offset = std::min(offset, src.size());
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (src[i] == '\n') {
      ++loc.line;
      line_start = i + 1;
    }
  }
  std::size_t line_end = src.find('\n', line_start);
  if (line_end == std::string_view::npos) line_end = src.size();
  loc.text = src.substr(line_start, line_end - line_start);
  if (!loc.text.empty() && loc.text.back() == '\r') loc.text.remove_suffix(1);
  loc.line_start = line_start;
  // Counts characters by skipping UTF-8 continuation bytes, those of the form 10xxxxxx. In é=x the
  // x is at offset 3 after the bytes c3 a9 3d; two of them count, so its column is 3.
  for (std::size_t i = line_start; i < offset; ++i)
    if ((static_cast<unsigned char>(src[i]) & 0xc0) != 0x80) ++loc.column;
  return loc;
}

std::size_t count_chars(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xc0) != 0x80) ++n;
  return n;
}

}  // namespace

// The result keeps its own strings, so `text` need only live until this returns.
ReadResult<Value> parse_document(std::string_view text) { return Parser(text).run(); }

// For errors without a source to show: the message, then the key path on a second line when there
// is one.
std::string render_report(const ReadError& error) {
  std::string out = error.message;
  if (!error.keys.empty()) {
    out += "\nin `";
    for (std::size_t i = 0; i < error.keys.size(); ++i) {
      if (i) out += '.';
      out += error.keys[i];
    }
    out += '`';
  }
  return out;
}

std::string render_report(const ReadError& error, std::string_view source) {
  // Falls back to the plain form when there is no position or it lies beyond this source. A
  // position equal to the size is still shown, as errors at the end of the text have it.
  if (!error.span.known() || error.span.begin > source.size()) {
    std::string out = error.message;
    if (!error.keys.empty()) {
      out += "\nin `";
      for (std::size_t i = 0; i < error.keys.size(); ++i) {
        if (i) out += '.';
        out += error.keys[i];
      }
      out += '`';
    }
    return out;
  }
  Location loc = locate(source, error.span.begin);
  std::string line_no = std::to_string(loc.line);
  std::string gutter(line_no.size() + 1, ' ');
  std::size_t column0 = loc.column - 1;
  std::size_t line_chars = count_chars(loc.text);
  std::size_t span_end = std::min<std::size_t>(error.span.end, source.size());
  std::size_t span_chars =
      span_end > error.span.begin ? count_chars(source.substr(error.span.begin, span_end - error.span.begin)) : 0;
  std::size_t remaining = line_chars > column0 ? line_chars - column0 : 0;
  // A span running over several lines is cut at the end of its first one, and an empty span still
  // gets one caret. For a = 01 the span is bytes 4 to 6: column 5, two characters left and two in
  // the span, so two carets.
  std::size_t carets = std::max<std::size_t>(1, std::min(span_chars, remaining));
  std::string out = "TOML parse error at line " + line_no + ", column " + std::to_string(loc.column) + "\n";
  out += gutter + "|\n";
  out += line_no + " | " + std::string(loc.text) + "\n";
  // The extra blank matches the one between the bar and the source text in the line above.
  out += gutter + "|" + std::string(column0 + 1, ' ') + std::string(carets, '^') + "\n";
  out += error.message;
  return out;
}

}  // namespace toml
