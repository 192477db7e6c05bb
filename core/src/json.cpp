#include "core/json.hpp"

#include <charconv>

#include "core/json_append.hpp"
#include "core/utf8.hpp"

namespace core {

namespace {

struct LineColumn {
  std::size_t line = 1;
  std::size_t column = 0;
};

// Line counted from 1, column from 1 at the last byte read (0 before any byte
// of the line), the way serde-style JSON readers report positions.
LineColumn position_of(std::string_view text, std::size_t byte_count) {
  LineColumn pos;
  for (std::size_t i = 0; i < byte_count && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++pos.line;
      pos.column = 0;
    } else {
      ++pos.column;
    }
  }
  return pos;
}

using Serializer = nlohmann::detail::serializer<Json>;

// The compact form of a value written straight into a buffer, the same
// bytes as the library's replacing dump: members in the object's order,
// invalid UTF-8 as U+FFFD; numbers of floating type and binary values are
// printed by the library itself.
class CompactPrinter {
 public:
  explicit CompactPrinter(std::string& out) : out_(out) {}

  void value(const Json& v) {
    switch (v.type()) {
      case Json::value_t::null: out_ += "null"; return;
      case Json::value_t::boolean: out_ += v.get<bool>() ? "true" : "false"; return;
      case Json::value_t::number_integer: number(v.get<std::int64_t>()); return;
      case Json::value_t::number_unsigned: number(v.get<std::uint64_t>()); return;
      case Json::value_t::string: string(v.get_ref<const std::string&>()); return;
      case Json::value_t::object: object(v); return;
      case Json::value_t::array: array(v); return;
      case Json::value_t::binary: saw_binary_ = true; break;
      case Json::value_t::number_float:
      case Json::value_t::discarded: break;
    }
    Serializer writer(nlohmann::detail::output_adapter<char, std::string>(out_), ' ', Json::error_handler_t::replace);
    writer.dump(v, false, false, 0);
  }

  // A binary value is indented otherwise than the rest.
  [[nodiscard]] bool saw_binary() const { return saw_binary_; }

 private:
  template <class N>
  void number(N n) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out_.append(digits, static_cast<std::size_t>(end - digits));
  }

  void object(const Json& v) {
    out_ += '{';
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out_ += ',';
      first = false;
      string(it.key());
      out_ += ':';
      value(it.value());
    }
    out_ += '}';
  }

  void array(const Json& v) {
    out_ += '[';
    bool first = true;
    for (const auto& item : v) {
      if (!first) out_ += ',';
      first = false;
      value(item);
    }
    out_ += ']';
  }

  void string(std::string_view s) {
    out_ += '"';
    if (is_valid_utf8(s)) append_json_escaped(out_, s);
    else append_json_escaped(out_, replace_invalid_utf8(s));
    out_ += '"';
  }

  std::string& out_;
  bool saw_binary_ = false;
};

// The indented form of compact JSON text, written as the inside of one JSON
// string: a line break and two spaces a level after each opening bracket
// and comma and before each closing one, ": " between key and value, `{}`
// and `[]` kept whole. The strings of the compact text are copied with
// their quotes and backslashes escaped once more.
void append_indented_quoted(std::string& out, std::string_view compact) {
  std::size_t depth = 0;
  auto newline = [&] {
    out += "\\n";
    out.append(depth * 2, ' ');
  };
  const std::size_t n = compact.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char c = compact[i];
    switch (c) {
      case '"': {
        out += "\\\"";
        std::size_t j = i + 1;
        for (;;) {
          std::size_t run = j;
          while (j < n && compact[j] != '"' && compact[j] != '\\') ++j;
          out.append(compact.data() + run, j - run);
          if (j >= n) break;
          if (compact[j] == '"') {
            out += "\\\"";
            break;
          }
          // An escape: its backslash doubled, the byte after it (a quote
          // or a backslash escaped once more) copied.
          out += "\\\\";
          if (++j >= n) break;
          if (compact[j] == '"' || compact[j] == '\\') out += '\\';
          out += compact[j++];
        }
        i = j;
        break;
      }
      case '{':
      case '[':
        if (i + 1 < n && compact[i + 1] == (c == '{' ? '}' : ']')) {
          out += c;
          out += compact[++i];
          break;
        }
        out += c;
        ++depth;
        newline();
        break;
      case '}':
      case ']':
        if (depth > 0) --depth;
        newline();
        out += c;
        break;
      case ',':
        out += ',';
        newline();
        break;
      case ':': out += ": "; break;
      default: out += c;
    }
  }
}

bool only_whitespace(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  return true;
}

}  // namespace

Result<Json> parse_json(std::string_view text) {
  try {
    Json value = Json::parse(text.begin(), text.end());
    // The parser ends its input at a NUL byte; JSON text never holds one
    // outside an escape, so what follows a value's NUL is trailing text.
    if (const auto nul = text.find('\0'); nul != std::string_view::npos) {
      auto pos = position_of(text, nul + 1);
      return fail("trailing characters at line " + std::to_string(pos.line) + " column " + std::to_string(pos.column));
    }
    return value;
  } catch (const Json::parse_error& e) {
    std::size_t at = e.byte == 0 ? 0 : e.byte - 1;
    std::string what;
    if (only_whitespace(text.substr(0, std::min(text.size(), e.byte))) && only_whitespace(text)) {
      what = "EOF while parsing a value";
      at = text.size();
    } else if (e.byte > text.size()) {
      what = "EOF while parsing a value";
      at = text.size();
    } else if (std::string(e.what()).find("expected end of input") != std::string::npos) {
      what = "trailing characters";
      at = e.byte;
    } else if (std::string(e.what()).find("surrogate") != std::string::npos ||
               std::string(e.what()).find("code point") != std::string::npos) {
      what = "invalid unicode code point";
      at = e.byte;
    } else {
      what = "expected value";
      at = e.byte;
    }
    auto pos = position_of(text, at);
    return fail(what + " at line " + std::to_string(pos.line) + " column " + std::to_string(pos.column));
  } catch (const Json::out_of_range& e) {
    // A number past the range of a double ("1e400"): the library names the
    // number between quotes.
    const std::string message = e.what();
    const auto open = message.find('\'');
    const auto close = open == std::string::npos ? std::string::npos : message.find('\'', open + 1);
    if (close == std::string::npos) return fail("number out of range");
    const std::string number = message.substr(open + 1, close - open - 1);
    const auto found = text.find(number);
    if (found == std::string_view::npos) return fail("number " + number + " is out of range");
    auto pos = position_of(text, found + 1);
    return fail("number " + number + " is out of range at line " + std::to_string(pos.line) + " column " +
                std::to_string(pos.column));
  } catch (const std::exception& e) {
    // The library's own texts start with its exception name in brackets.
    std::string message = e.what();
    if (message.starts_with("[json.exception.")) {
      if (auto end = message.find("] "); end != std::string::npos) message.erase(0, end + 2);
    }
    return fail(message);
  }
}

std::string to_pretty_json(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string to_compact_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string json_quoted(std::string_view text) { return to_compact_json(Json(std::string(text))); }

void append_compact_json(std::string& out, const Json& value) { CompactPrinter(out).value(value); }

void append_json_quoted(std::string& out, std::string_view text) {
  out += '"';
  if (is_valid_utf8(text)) append_json_escaped(out, text);
  else append_json_escaped(out, replace_invalid_utf8(text));
  out += '"';
}

void append_pretty_quoted_and_compact(std::string& text, std::string& compact, const Json& value) {
  const std::size_t start = compact.size();
  CompactPrinter printer(compact);
  printer.value(value);
  if (printer.saw_binary()) {
    text += '"';
    append_json_escaped(text, to_pretty_json(value));
    text += '"';
  } else {
    append_pretty_quoted_of_compact(text, std::string_view(compact).substr(start));
  }
}

void append_pretty_quoted_of_compact(std::string& text, std::string_view compact) {
  text += '"';
  append_indented_quoted(text, compact);
  text += '"';
}

}  // namespace core
