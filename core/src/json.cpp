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

// The printed forms of a value written straight into a buffer, the same
// bytes as the library's replacing dump: members in the object's order,
// "key": value at two spaces a level in the indented form, `{}` and `[]`
// for empty ones, invalid UTF-8 as U+FFFD; numbers of floating type and
// binary values are printed by the library itself. `quoted` writes the
// indented form as the inside of one JSON string, escaped on its way.
class Printer {
 public:
  Printer(std::string& out, bool pretty, bool quoted) : out_(out), pretty_(pretty), quoted_(quoted) {}

  void value(const Json& v, unsigned indent) {
    switch (v.type()) {
      case Json::value_t::null: out_ += "null"; return;
      case Json::value_t::boolean: out_ += v.get<bool>() ? "true" : "false"; return;
      case Json::value_t::number_integer: number(v.get<std::int64_t>()); return;
      case Json::value_t::number_unsigned: number(v.get<std::uint64_t>()); return;
      case Json::value_t::string: string(v.get_ref<const std::string&>()); return;
      case Json::value_t::object: object(v, indent); return;
      case Json::value_t::array: array(v, indent); return;
      case Json::value_t::number_float:
      case Json::value_t::binary:
      case Json::value_t::discarded: break;
    }
    std::string printed;
    Serializer writer(nlohmann::detail::output_adapter<char, std::string>(printed), ' ', Json::error_handler_t::replace);
    writer.dump(v, pretty_, false, 2, indent);
    text(printed);
  }

 private:
  template <class N>
  void number(N n) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    out_.append(digits, static_cast<std::size_t>(end - digits));
  }

  void object(const Json& v, unsigned indent) {
    if (v.empty()) {
      out_ += "{}";
      return;
    }
    out_ += '{';
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out_ += ',';
      first = false;
      newline(indent + 2);
      string(it.key());
      out_ += pretty_ ? ": " : ":";
      value(it.value(), indent + 2);
    }
    newline(indent);
    out_ += '}';
  }

  void array(const Json& v, unsigned indent) {
    if (v.empty()) {
      out_ += "[]";
      return;
    }
    out_ += '[';
    bool first = true;
    for (const auto& item : v) {
      if (!first) out_ += ',';
      first = false;
      newline(indent + 2);
      value(item, indent + 2);
    }
    newline(indent);
    out_ += ']';
  }

  void newline(unsigned indent) {
    if (!pretty_) return;
    out_ += quoted_ ? "\\n" : "\n";
    out_.append(indent, ' ');
  }

  void string(std::string_view s) {
    const char* quote = quoted_ ? "\\\"" : "\"";
    out_ += quote;
    if (is_valid_utf8(s)) {
      text_of_string(s);
    } else {
      text_of_string(replace_invalid_utf8(s));
    }
    out_ += quote;
  }

  // A string's inside; escaped twice when the whole is quoted.
  void text_of_string(std::string_view s) {
    if (!quoted_) {
      append_json_escaped(out_, s);
      return;
    }
    scratch_.clear();
    append_json_escaped(scratch_, s);
    append_json_escaped(out_, scratch_);
  }

  // Text printed by the library, valid UTF-8.
  void text(std::string_view s) {
    if (quoted_) append_json_escaped(out_, s);
    else out_ += s;
  }

  std::string& out_;
  const bool pretty_;
  const bool quoted_;
  std::string scratch_;
};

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

void append_compact_json(std::string& out, const Json& value) {
  Printer(out, false, false).value(value, 0);
}

void append_json_quoted(std::string& out, std::string_view text) {
  out += '"';
  if (is_valid_utf8(text)) append_json_escaped(out, text);
  else append_json_escaped(out, replace_invalid_utf8(text));
  out += '"';
}

void append_pretty_json_quoted(std::string& out, const Json& value) {
  out += '"';
  Printer(out, true, true).value(value, 0);
  out += '"';
}

}  // namespace core
