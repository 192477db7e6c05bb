/*
 * Turns a value tree into TOML text by walking it recursively and appending to one output string.
 * Writer handles the tables that get headers: for each table it writes the plain key lines first,
 * then goes down into subtables and arrays of tables, keeping the emitted key path for their
 * headers. What stands to the right of an equals sign goes through emit_inline, which writes
 * nested tables in braces. Tables marked as sorted are ordered by key again here, while others
 * keep the order of their entries within each group.
 */
#include "toml/emitter.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace toml {

namespace {

// An empty key is not bare, so emit_key writes it as a pair of quotes. Letters outside ASCII fail
// the ranges and force quotes too.
bool is_bare_key(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Only the newline depends on `multiline`: it stays raw inside triple quotes and becomes \n
// otherwise. Double quotes are escaped in both forms, so no run of them in the text can end the
// string early.
void append_basic_escaped(std::string& out, std::string_view text, bool multiline) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '\b': out += "\\b"; continue;
      case '\t': out += "\\t"; continue;
      case '\f': out += "\\f"; continue;
      case '\r': out += "\\r"; continue;
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n':
        out += multiline ? "\n" : "\\n";
        continue;
      default:
        break;
    }
    if (is_control(c)) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += ch;
    }
  }
}

// An empty array is plain, since is_array_of_tables needs an element, and so is an array mixing
// tables with other values; its tables are then written in braces.
bool is_plain(const Value& v) { return v.kind != Kind::Table && !v.is_array_of_tables(); }

void emit_inline(std::string& out, const Value& v, Layout layout, bool top);

void emit_inline_table(std::string& out, const Value& t) {
  if (t.entries.empty()) {
    out += "{}";
    return;
  }
  // Pointers are sorted instead of entries, so the const tree stays untouched and no value is
  // copied.
  std::vector<const Entry*> order;
  for (const auto& e : t.entries) order.push_back(&e);
  if (t.sorted)
    std::stable_sort(order.begin(), order.end(), [](const Entry* a, const Entry* b) { return a->key < b->key; });
  out += "{ ";
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (i) out += ", ";
    out += emit_key(order[i]->key);
    out += " = ";
    emit_inline(out, order[i]->value, Layout::Compact, false);
  }
  out += " }";
}

void emit_inline(std::string& out, const Value& v, Layout layout, bool top) {
  switch (v.kind) {
    case Kind::String:
      out += emit_string(v.text);
      return;
    case Kind::Integer:
      out += std::to_string(v.integer);
      return;
    case Kind::Float:
      out += emit_float(v.floating);
      return;
    case Kind::Boolean:
      out += v.boolean ? "true" : "false";
      return;
    case Kind::Datetime:
      out += v.text;
      return;
    case Kind::Table:
      emit_inline_table(out, v);
      return;
    case Kind::Array:
      // `top` is true only for the value of a key line written by Writer::body, so just the
      // outermost array is spread out. Under Pretty, [1, 2] takes one line per item, each with a
      // trailing comma, while [1] and inner arrays stay on one line.
      if (layout == Layout::Pretty && top && v.items.size() >= 2) {
        out += "[\n";
        for (const auto& item : v.items) {
          out += "    ";
          emit_inline(out, item, Layout::Compact, false);
          out += ",\n";
        }
        out += "]";
        return;
      }
      out += '[';
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i) out += ", ";
        emit_inline(out, v.items[i], Layout::Compact, false);
      }
      out += ']';
      return;
  }
}

class Writer {
 public:
  explicit Writer(Layout layout) : layout_(layout) {}

  std::string run(const Value& root) {
    body(root);
    return std::move(out_);
  }

 private:
  Layout layout_;
  std::string out_;
  std::vector<std::string> path_;  // emitted keys of the current table

  void header(bool array) {
    if (!out_.empty()) out_ += '\n';
    out_ += array ? "[[" : "[";
    for (std::size_t i = 0; i < path_.size(); ++i) {
      if (i) out_ += '.';
      out_ += path_[i];
    }
    out_ += array ? "]]\n" : "]\n";
  }

  static bool has_plain(const Value& t) {
    return std::any_of(t.entries.begin(), t.entries.end(), [](const Entry& e) { return is_plain(e.value); });
  }

  void body(const Value& table) {
    std::vector<const Entry*> plain, nested;
    // Plain values must come out before any nested table, because a key line after a header would
    // be read as part of that header's table.
    for (const auto& e : table.entries) (is_plain(e.value) ? plain : nested).push_back(&e);
    if (table.sorted) {
      auto by_key = [](const Entry* a, const Entry* b) { return a->key < b->key; };
      std::stable_sort(plain.begin(), plain.end(), by_key);
      // Arrays of tables before tables, each group in key order.
      std::stable_sort(nested.begin(), nested.end(), [](const Entry* a, const Entry* b) {
        bool aa = a->value.kind == Kind::Array, ba = b->value.kind == Kind::Array;
        if (aa != ba) return aa;
        return a->key < b->key;
      });
    }
    for (const Entry* e : plain) {
      out_ += emit_key(e->key);
      out_ += " = ";
      emit_inline(out_, e->value, layout_, true);
      out_ += '\n';
    }
    for (const Entry* e : nested) {
      path_.push_back(emit_key(e->key));
      if (e->value.kind == Kind::Table) {
        // A table holding only nested tables needs no header of its own: a deeper header such as
        // [a.b] creates `a` on the way. An empty table does need one, or it would vanish from the
        // output.
        if (e->value.entries.empty() || has_plain(e->value)) header(false);
        body(e->value);
      } else {
        for (const auto& element : e->value.items) {
          header(true);
          body(element);
        }
      }
      path_.pop_back();
    }
  }
};

}  // namespace

std::string emit_key(std::string_view key) {
  if (is_bare_key(key)) return std::string(key);
  std::string out = "\"";
  append_basic_escaped(out, key, false);
  out += '"';
  return out;
}

std::string emit_string(std::string_view text) {
  bool backslash = false, newline = false, quote = false, literal_ok = true;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (ch == '\\') backslash = true;
    if (ch == '\n') newline = true;
    if (ch == '\'') quote = true;
    if (is_control(c) && ch != '\t' && ch != '\n') literal_ok = false;
  }
  if (text.find("'''") != std::string_view::npos || (!text.empty() && text.back() == '\'')) literal_ok = false;
  std::string out;
  // Literal quotes are used only when they save escaping a backslash, so C:\dir becomes 'C:\dir'.
  // They cannot express control characters other than tab and newline, and a ''' inside or a quote
  // at the end could be taken for the delimiter; such text goes to the escaped form.
  if (backslash && literal_ok) {
    if (newline) {
      // The reader drops a line break right after the opener, so this added one does not become
      // part of the text, and a newline the text itself starts with survives.
      out = "'''\n";
      out += text;
      out += "'''";
    } else if (quote) {
      out = "'''";
      out += text;
      out += "'''";
    } else {
      out = "'";
      out += text;
      out += "'";
    }
    return out;
  }
  if (newline) {
    out = "\"\"\"\n";
    append_basic_escaped(out, text, true);
    out += "\"\"\"";
  } else {
    out = "\"";
    append_basic_escaped(out, text, false);
    out += '"';
  }
  return out;
}

std::string emit_float(double value) {
  if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[512];
  // Fixed format without a precision gives the shortest digits that read back as the same double,
  // never an exponent. The longest doubles need a few hundred characters, which is what the buffer
  // is sized for.
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string out(buf, r.ptr);
  // 1.0 comes out of to_chars as "1", which would read back as an integer without this suffix.
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

std::string emit_document(const Value& root, Layout layout) { return Writer(layout).run(root); }

}  // namespace toml
