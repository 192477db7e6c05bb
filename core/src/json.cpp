#include "core/json.hpp"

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

}  // namespace core
