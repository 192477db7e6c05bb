/*
 * Reads JSON text step by step from a cursor and writes indented JSON, with no value tree in
 * between. On the reading side, pos_ moves over text_; callers take a bracket, ask for the next
 * key or element until none is left, then check the closing bracket, and each failure comes back
 * as an error value with line and column. The typed reading functions at the end of the reader are
 * built on those steps. On the writing side, a stack of open containers and a pending-key flag
 * decide the commas, line breaks and indents, so a key has to be followed by its value. Floats in
 * error messages and in written output share one number layout.
 */
#include "core/json_read.hpp"

#include "core/json_append.hpp"
#include "core/utf8.hpp"

#include "core/debug_text.hpp"

#include <charconv>
#include <cstdio>
#include <cmath>
#include <cstring>

namespace core {

std::string JsonReadError::text() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// ---- number text --------------------------------------------------------------

namespace {

// Lays out shortest digits the way the index files have always shown floats:
// plain decimals while the point sits within 16 digits of the first one (and
// no more than 5 zeros after it), exponent form beyond.
std::string layout_shortest(const char* sci, std::size_t len) {
  // `sci` is std::to_chars scientific shortest output: [-]d[.ddd]e[+-]xx
  std::string_view s(sci, len);
  std::string out;
  // The sign is set aside first, so that everything below counts digits only.
  if (!s.empty() && s[0] == '-') {
    out.push_back('-');
    s.remove_prefix(1);
  }
  auto epos = s.find('e');
  std::string_view mant = s.substr(0, epos);
  int exp10 = 0;
  // std::from_chars accepts a leading minus but not a plus, so the plus of "e+16" has to be
  // stepped over.
  std::from_chars(s.data() + epos + 1 + (s[epos + 1] == '+' ? 1 : 0), s.data() + s.size(), exp10);
  std::string digits;
  for (char c : mant)
    if (c != '.') digits.push_back(c);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int length = static_cast<int>(digits.size());
  // For 1.5 the input is "1.5e+00": digits "15", exp10 0, kk 1, k -1, which gives "1.5" from the
  // second branch.
  int kk = exp10 + 1;  // position of the decimal point after the first kk digits
  int k = kk - length;
  // The point falls at or after the last digit, so zeros fill the gap and ".0" keeps the text a
  // float. 1e15 has kk 16 and k 15 and prints its 16 digits and ".0"; 1e16 has kk 17 and goes to
  // the exponent form as "1e16".
  if (k >= 0 && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out += std::to_string(kk - 1);
  }
  return out;
}

}  // namespace

// The value has to be finite, because the layout looks for the "e" of scientific text, which "nan"
// and "inf" lack. Both zeros compare equal to 0.0, so the sign bit tells them apart.
std::string format_json_f64(double value) {
  if (value == 0.0) return std::signbit(value) ? "-0.0" : "0.0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  return layout_shortest(buf, static_cast<std::size_t>(res.ptr - buf));
}

std::string format_json_f32(float value) {
  if (value == 0.0f) return std::signbit(value) ? "-0.0" : "0.0";
  char buf[64];
  // The float overload gives the shortest digits that read back as the same float: 0.1f prints
  // "0.1", where widening to double first would print 0.10000000149011612.
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  return layout_shortest(buf, static_cast<std::size_t>(res.ptr - buf));
}

// The wording goes into the "invalid type" and "invalid value" messages, so an integer and a float
// stay distinguishable there: 1 gives "integer `1`", 1.0 gives "floating point `1.0`".
std::string JsonNumber::describe() const {
  switch (kind) {
    case Kind::Unsigned: return "integer `" + std::to_string(u) + "`";
    case Kind::Signed: return "integer `" + std::to_string(i) + "`";
    case Kind::Float: return "floating point `" + format_json_f64(f) + "`";
  }
  return {};
}

// ---- reader ---------------------------------------------------------------------

namespace {

bool is_ws(unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<unsigned char> JsonReader::peek() const {
  if (pos_ >= text_.size()) return std::nullopt;
  // The cast keeps bytes from 0x80 up positive, so range tests on the result work whether or not
  // char is signed.
  return static_cast<unsigned char>(text_[pos_]);
}

// Whitespace is consumed for good, and pos_ ends on the byte returned, which itself stays unread.
std::optional<unsigned char> JsonReader::peek_non_ws() {
  while (pos_ < text_.size() && is_ws(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  return peek();
}

JsonReader::Position JsonReader::position_of(std::size_t index) const {
  index = std::min(index, text_.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return {line, index - line_start};
}

// Points at the last byte consumed; it suits failures found after moving past the offending byte.
JsonReadError JsonReader::error(std::string message) const {
  auto p = position_of(pos_);
  return {std::move(message), p.line, p.column};
}

// Points at the byte being looked at but not yet consumed. In "[1 x" the cursor stands before the
// x with three bytes read, so this reports column 4 where error() would report 3. At the end of
// the text both give the same place.
JsonReadError JsonReader::peek_error(std::string message) const {
  auto p = position_of(std::min(pos_ + 1, text_.size()));
  return {std::move(message), p.line, p.column};
}

// Adds the current position only to an error that has none, so the place noted deepest in the
// reading survives as the error travels up. It has to be called before the cursor moves on.
JsonReadError JsonReader::fix(JsonReadError err) const {
  if (err.line != 0) return err;
  auto p = position_of(pos_);
  err.line = p.line;
  err.column = p.column;
  return err;
}

// The caller has consumed the first letter and passes the remainder. A wrong byte is consumed
// before the error is made, so "nulx" is reported at column 4, on the x. What follows the word is
// not looked at: in "nullx" the x is left for the next step to refuse.
JsonResult<void> JsonReader::read_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a value"));
    char c = text_[pos_++];
    if (c != expected) return std::unexpected(error("expected ident"));
  }
  return {};
}

// Builds the error for a value of the wrong kind, and reads a scalar to the end so that the
// message can name it: 12 where a boolean is wanted gives "invalid type: integer `12`, expected a
// boolean". If that scalar is itself malformed, its syntax error is returned instead.
JsonReadError JsonReader::invalid_type(std::string_view expected) {
  auto c = peek_non_ws();
  std::string found;
  if (!c) return peek_error("expected value");
  switch (*c) {
    case 'n': {
      eat();
      if (auto e = read_ident("ull"); !e) return e.error();
      found = "null";
      break;
    }
    case 't': {
      eat();
      if (auto e = read_ident("rue"); !e) return e.error();
      found = "boolean `true`";
      break;
    }
    case 'f': {
      eat();
      if (auto e = read_ident("alse"); !e) return e.error();
      found = "boolean `false`";
      break;
    }
    case '"': {
      eat();
      auto s = read_string_body();
      if (!s) return s.error();
      found = "string " + debug_quoted(*s);
      break;
    }
    // An opening bracket is named without being consumed, so the reported position is that of the
    // byte before it, column 0 when the text starts with it.
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default:
      if (*c == '-' || is_digit(*c)) {
        auto n = read_number();
        if (!n) return n.error();
        found = n->describe();
        break;
      }
      return peek_error("expected value");
  }
  return fix({"invalid type: " + found + ", expected " + std::string(expected)});
}

// The opening quote must already be consumed; the closing one is consumed here. The result is
// decoded UTF-8: escapes are resolved and raw bytes are checked, so invalid sequences are refused
// rather than replaced.
JsonResult<std::string> JsonReader::read_string_body() {
  std::string out;
  for (;;) {
    if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
    unsigned char c = static_cast<unsigned char>(text_[pos_]);
    if (c == '"') {
      ++pos_;
      return out;
    }
    if (c == '\\') {
      ++pos_;
      if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
      char e = text_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          // Reads exactly four hex digits and leaves the cursor after them. A bad digit is
          // consumed first, so the error points at it.
          auto hex4 = [&]() -> JsonResult<unsigned> {
            unsigned v = 0;
            for (int i = 0; i < 4; ++i) {
              if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
              char h = text_[pos_++];
              unsigned d;
              if (h >= '0' && h <= '9') d = static_cast<unsigned>(h - '0');
              else if (h >= 'a' && h <= 'f') d = static_cast<unsigned>(h - 'a' + 10);
              else if (h >= 'A' && h <= 'F') d = static_cast<unsigned>(h - 'A' + 10);
              else return std::unexpected(error("invalid escape"));
              v = v * 16 + d;
            }
            return v;
          };
          auto cp = hex4();
          if (!cp) return std::unexpected(std::move(cp.error()));
          unsigned code = *cp;
          // A low surrogate has meaning only after a high one, so one that comes first is refused.
          if (code >= 0xDC00 && code <= 0xDFFF) return std::unexpected(error("invalid unicode code point"));
          if (code >= 0xD800 && code <= 0xDBFF) {
            if (pos_ + 1 >= text_.size() || text_[pos_] != '\\' || text_[pos_ + 1] != 'u') {
              if (pos_ >= text_.size()) return std::unexpected(error("EOF while parsing a string"));
              return std::unexpected(error("unexpected end of hex escape"));
            }
            pos_ += 2;
            auto low = hex4();
            if (!low) return std::unexpected(std::move(low.error()));
            if (*low < 0xDC00 || *low > 0xDFFF) return std::unexpected(error("lone leading surrogate in hex escape"));
            code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
          }
          if (code < 0x80) {
            out.push_back(static_cast<char>(code));
          } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
          } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
          } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
          }
          break;
        }
        default: return std::unexpected(error("invalid escape"));
      }
      continue;
    }
    if (c < 0x20) {
      // Steps over the control byte so that the error points at it and not at the byte before.
      ++pos_;
      return std::unexpected(error("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (c < 0x80) {
      // A run of plain ASCII bytes goes in with one append.
      std::size_t end = pos_ + 1;
      while (end < text_.size()) {
        const auto d = static_cast<unsigned char>(text_[end]);
        // The run stops at whatever the loop above treats specially: a control byte, a quote, a
        // backslash or the start of a multi-byte sequence.
        if (d < 0x20 || d >= 0x80 || d == '"' || d == '\\') break;
        ++end;
      }
      out.append(text_.substr(pos_, end - pos_));
      pos_ = end;
      continue;
    }
    // Multi-byte UTF-8: validate the sequence.
    std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    // Lead bytes 80 to BF are stray continuations, C0 and C1 could only start overlong forms, and
    // F5 upward lies past U+10FFFF. The length test comes in the same condition, so the reads of
    // following bytes below stay inside the text.
    bool ok = n != 0 && c <= 0xF4 && c >= 0xC2 && pos_ + n <= text_.size();
    if (ok) {
      for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(text_[pos_ + k]) & 0xC0) != 0x80) ok = false;
    }
    if (ok) {
      unsigned char c1 = static_cast<unsigned char>(text_[pos_ + 1]);
      // Four lead bytes narrow the range of the second byte. E0 and F0 would otherwise allow
      // overlong forms, ED the surrogates (ED A0 80 would be U+D800), and F4 code points above
      // U+10FFFF.
      if (c == 0xE0 && c1 < 0xA0) ok = false;
      if (c == 0xED && c1 >= 0xA0) ok = false;
      if (c == 0xF0 && c1 < 0x90) ok = false;
      if (c == 0xF4 && c1 >= 0x90) ok = false;
    }
    if (!ok) return std::unexpected(error("invalid unicode code point"));
    out.append(text_.substr(pos_, n));
    pos_ += n;
  }
}

// Unlike read_string_body, this starts before the opening quote and skips whitespace; a value of
// another kind is reported with `expected` as what was wanted.
JsonResult<std::string> JsonReader::read_string(std::string_view expected) {
  auto c = peek_non_ws();
  if (!c) return std::unexpected(peek_error("EOF while parsing a value"));
  if (*c != '"') return std::unexpected(invalid_type(expected));
  eat();
  auto s = read_string_body();
  if (!s) return std::unexpected(fix(std::move(s.error())));
  return s;
}

// The cursor must stand on the minus or the first digit. The grammar is checked by hand first, and
// only the accepted token is converted. With check_range off, a number too large for a double is
// still accepted, but its value is not meaningful.
JsonResult<JsonNumber> JsonReader::read_number(bool check_range) {
  std::size_t start = pos_;
  bool negative = false;
  if (peek() == '-') {
    negative = true;
    ++pos_;
  }
  auto c = peek();
  if (!c) return std::unexpected(peek_error("EOF while parsing a value"));
  if (*c == '0') {
    ++pos_;
    auto d = peek();
    // JSON forbids leading zeros: 0 and 0.5 pass, 01 is refused at the 1.
    if (d && is_digit(*d)) return std::unexpected(peek_error("invalid number"));
  } else if (is_digit(*c)) {
    while (peek() && is_digit(*peek())) ++pos_;
  } else {
    ++pos_;
    return std::unexpected(error("invalid number"));
  }
  bool integral = true;
  if (peek() == '.') {
    integral = false;
    ++pos_;
    if (!peek()) return std::unexpected(peek_error("EOF while parsing a value"));
    if (!is_digit(*peek())) return std::unexpected(peek_error("invalid number"));
    while (peek() && is_digit(*peek())) ++pos_;
  }
  if (peek() == 'e' || peek() == 'E') {
    integral = false;
    ++pos_;
    if (peek() == '+' || peek() == '-') ++pos_;
    if (!peek()) return std::unexpected(peek_error("EOF while parsing a value"));
    if (!is_digit(*peek())) return std::unexpected(peek_error("invalid number"));
    while (peek() && is_digit(*peek())) ++pos_;
  }
  std::string_view token = text_.substr(start, pos_ - start);
  JsonNumber n;
  if (integral) {
    std::string_view digits = negative ? token.substr(1) : token;
    std::uint64_t mag = 0;
    // Integers beyond 64 bits fail here and fall through to the double conversion:
    // 18446744073709551616 is read as a Float of about 1.8e19.
    auto res = std::from_chars(digits.data(), digits.data() + digits.size(), mag);
    if (res.ec == std::errc{}) {
      if (!negative) {
        n.kind = JsonNumber::Kind::Unsigned;
        n.u = mag;
        return n;
      }
      // A zero magnitude is left out so that -0 becomes the Float -0.0 and keeps its sign. The
      // bound is 2^63, the magnitude of the lowest int64; anything more negative becomes a double.
      if (mag != 0 && mag <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        n.kind = JsonNumber::Kind::Signed;
        // 2^63 does not fit in an int64, so the lowest value is returned directly instead of being
        // made by negation.
        n.i = mag == static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
                  ? std::numeric_limits<std::int64_t>::min()
                  : -static_cast<std::int64_t>(mag);
        return n;
      }
    }
  }
  double f = 0.0;
  auto res = std::from_chars(token.data(), token.data() + token.size(), f);
  // std::from_chars leaves f unchanged in this case, so the result is chosen here. The sign of the
  // exponent tells the two directions apart: 1e-400 reads as 0.0 and 1e400 is refused. The byte
  // after the "e" exists, as the grammar check required a digit there.
  if (res.ec == std::errc::result_out_of_range) {
    // Underflow reads as zero; overflow is refused.
    auto e = token.find_first_of("eE");
    bool tiny = e != std::string_view::npos && token[e + 1] == '-';
    if (!tiny && check_range) return std::unexpected(error("number out of range"));
    f = negative ? -0.0 : 0.0;
  } else if ((res.ec != std::errc{} || !std::isfinite(f)) && check_range) {
    return std::unexpected(error("number out of range"));
  }
  n.kind = JsonNumber::Kind::Float;
  n.f = f;
  return n;
}

// False means the next byte is not an n, which includes the end of the text, so callers still have
// to check for that. Only whitespace has been consumed then. An n that does not spell null is an
// error, not false.
JsonResult<bool> JsonReader::take_null() {
  auto c = peek_non_ws();
  if (c != 'n') return false;
  eat();
  if (auto e = read_ident("ull"); !e) return std::unexpected(std::move(e.error()));
  return true;
}

JsonResult<void> JsonReader::read_colon() {
  auto c = peek_non_ws();
  if (!c) return std::unexpected(peek_error("EOF while parsing an object"));
  if (*c != ':') return std::unexpected(peek_error("expected `:`"));
  eat();
  return {};
}

// The caller has consumed the opening brace and holds `first`, true at the start, across the
// calls. An empty result means the closing brace is next; it stays unread for end_object. The
// comma is consumed here, so in {"a":1,} the second call eats it, sees the brace and reports a
// trailing comma.
JsonResult<std::optional<std::string>> JsonReader::next_key(bool& first) {
  auto c = peek_non_ws();
  if (!c) return std::unexpected(peek_error("EOF while parsing an object"));
  if (*c == '}') return std::optional<std::string>{};
  if (!first) {
    if (*c != ',') return std::unexpected(peek_error("expected `,` or `}`"));
    eat();
    c = peek_non_ws();
  }
  first = false;
  if (!c) return std::unexpected(peek_error("EOF while parsing a value"));
  if (*c == '"') {
    eat();
    auto s = read_string_body();
    if (!s) return std::unexpected(fix(std::move(s.error())));
    return std::optional<std::string>{std::move(*s)};
  }
  if (*c == '}') return std::unexpected(peek_error("trailing comma"));
  return std::unexpected(peek_error("key must be a string"));
}

// Works as next_key does, with the closing bracket left for end_array. True means that the cursor
// stands on the first byte of an element, which the caller must read before calling again.
JsonResult<bool> JsonReader::next_element(bool& first) {
  auto c = peek_non_ws();
  if (!c) return std::unexpected(peek_error("EOF while parsing a list"));
  if (*c == ']') return false;
  if (!first) {
    if (*c != ',') return std::unexpected(peek_error("expected `,` or `]`"));
    eat();
    c = peek_non_ws();
  }
  first = false;
  if (!c) return std::unexpected(peek_error("EOF while parsing a value"));
  if (*c == ']') return std::unexpected(peek_error("trailing comma"));
  return true;
}

// Consumes the brace that next_key left in place. The comma case arises for a caller that stops
// before next_key has reported the end.
JsonResult<void> JsonReader::end_object() {
  auto c = peek_non_ws();
  if (!c) return std::unexpected(peek_error("EOF while parsing an object"));
  if (*c == '}') {
    eat();
    return {};
  }
  if (*c == ',') return std::unexpected(peek_error("trailing comma"));
  return std::unexpected(peek_error("trailing characters"));
}

JsonResult<void> JsonReader::end_array() {
  auto c = peek_non_ws();
  if (!c) return std::unexpected(peek_error("EOF while parsing a list"));
  if (*c == ']') {
    eat();
    return {};
  }
  // A caller that stopped before the end of the list gets here: "[1,2,]" after the 2 is a trailing
  // comma, while "[1,2,3]" after the 2 has trailing characters.
  if (*c == ',') {
    eat();
    auto d = peek_non_ws();
    if (d == ']') return std::unexpected(peek_error("trailing comma"));
  }
  return std::unexpected(peek_error("trailing characters"));
}

JsonResult<void> JsonReader::enter() {
  // A refused level is given back at once, so leave() belongs only to an enter() that succeeded.
  // With depth_left_ at 3, two nested levels are allowed and the third is refused.
  if (--depth_left_ == 0) {
    ++depth_left_;
    return std::unexpected(peek_error("recursion limit exceeded"));
  }
  return {};
}

// Passes over one value of any kind while still checking its syntax, string contents included. It
// calls itself for nested values; enter() bounds that recursion, and each exit after a successful
// enter() gives the level back.
JsonResult<void> JsonReader::skip_value() {
  auto c = peek_non_ws();
  if (!c) return std::unexpected(peek_error("EOF while parsing a value"));
  switch (*c) {
    case 'n': eat(); return read_ident("ull");
    case 't': eat(); return read_ident("rue");
    case 'f': eat(); return read_ident("alse");
    case '"': {
      eat();
      auto s = read_string_body();
      if (!s) return std::unexpected(std::move(s.error()));
      return {};
    }
    case '[': {
      // The level is taken before the bracket is consumed, so a depth error points at the bracket.
      if (auto e = enter(); !e) return e;
      eat();
      bool first = true;
      for (;;) {
        auto more = next_element(first);
        if (!more) {
          leave();
          return std::unexpected(std::move(more.error()));
        }
        if (!*more) break;
        if (auto s = skip_value(); !s) {
          leave();
          return s;
        }
      }
      leave();
      return end_array();
    }
    case '{': {
      if (auto e = enter(); !e) return e;
      eat();
      bool first = true;
      for (;;) {
        auto key = next_key(first);
        if (!key) {
          leave();
          return std::unexpected(std::move(key.error()));
        }
        if (!*key) break;
        if (auto col = read_colon(); !col) {
          leave();
          return col;
        }
        if (auto s = skip_value(); !s) {
          leave();
          return s;
        }
      }
      leave();
      return end_object();
    }
    default:
      if (*c == '-' || is_digit(*c)) {
        // A skipped number is checked for form only: 1e400 passes here, though reading it as a
        // value would fail.
        auto n = read_number(false);
        if (!n) return std::unexpected(std::move(n.error()));
        return {};
      }
      return std::unexpected(peek_error("expected value"));
  }
}

JsonResult<void> JsonReader::finish() {
  // Whitespace after the last value is allowed, anything else is not.
  if (peek_non_ws()) return std::unexpected(peek_error("trailing characters"));
  return {};
}

// ---- primitive codecs ---------------------------------------------------------

JsonResult<bool> JsonCodec<bool>::read(JsonReader& r) {
  auto c = r.peek_non_ws();
  if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
  if (*c == 't') {
    r.eat();
    if (auto e = r.read_ident("rue"); !e) return std::unexpected(std::move(e.error()));
    return true;
  }
  if (*c == 'f') {
    r.eat();
    if (auto e = r.read_ident("alse"); !e) return std::unexpected(std::move(e.error()));
    return false;
  }
  return std::unexpected(r.invalid_type("a boolean"));
}

// Accepts only a token written as an integer from 0 to max. With max 255, 300 and -1 are "invalid
// value", while 1.0 is "invalid type", as are integers too large for 64 bits, since those arrive
// as Float.
JsonResult<std::uint64_t> json_read_unsigned(JsonReader& r, std::uint64_t max, std::string_view expected) {
  auto c = r.peek_non_ws();
  if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
  if (*c != '-' && !is_digit(*c)) return std::unexpected(r.invalid_type(expected));
  auto n = r.read_number();
  if (!n) return std::unexpected(std::move(n.error()));
  switch (n->kind) {
    case JsonNumber::Kind::Unsigned:
      if (n->u <= max) return n->u;
      return std::unexpected(r.fix({"invalid value: " + n->describe() + ", expected " + std::string(expected)}));
    // The Signed kind is given to negative integers alone, so no range test is needed.
    case JsonNumber::Kind::Signed:
      return std::unexpected(r.fix({"invalid value: " + n->describe() + ", expected " + std::string(expected)}));
    case JsonNumber::Kind::Float: break;
  }
  return std::unexpected(r.fix({"invalid type: " + n->describe() + ", expected " + std::string(expected)}));
}

JsonResult<std::int64_t> json_read_signed(JsonReader& r, std::int64_t min, std::int64_t max,
                                          std::string_view expected) {
  auto c = r.peek_non_ws();
  if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
  if (*c != '-' && !is_digit(*c)) return std::unexpected(r.invalid_type(expected));
  auto n = r.read_number();
  if (!n) return std::unexpected(std::move(n.error()));
  auto invalid_value = [&] {
    return std::unexpected(r.fix({"invalid value: " + n->describe() + ", expected " + std::string(expected)}));
  };
  switch (n->kind) {
    case JsonNumber::Kind::Unsigned:
      // The cast relies on max not being negative; a negative one would turn into a huge bound and
      // let every value through.
      if (n->u <= static_cast<std::uint64_t>(max)) return static_cast<std::int64_t>(n->u);
      return invalid_value();
    case JsonNumber::Kind::Signed:
      if (n->i >= min && n->i <= max) return n->i;
      return invalid_value();
    case JsonNumber::Kind::Float: break;
  }
  return std::unexpected(r.fix({"invalid type: " + n->describe() + ", expected " + std::string(expected)}));
}

JsonResult<double> json_read_float(JsonReader& r, std::string_view expected) {
  auto c = r.peek_non_ws();
  if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
  if (*c != '-' && !is_digit(*c)) return std::unexpected(r.invalid_type(expected));
  auto n = r.read_number();
  if (!n) return std::unexpected(std::move(n.error()));
  switch (n->kind) {
    // Integers are accepted where a float is wanted. Above 2^53 they may be rounded:
    // 9007199254740993 becomes 9007199254740992.
    case JsonNumber::Kind::Unsigned: return static_cast<double>(n->u);
    case JsonNumber::Kind::Signed: return static_cast<double>(n->i);
    case JsonNumber::Kind::Float: return n->f;
  }
  return 0.0;
}

// One name gives `a`, two give `a` or `b`, three give one of `a`, `b`, `c`.
std::string json_expected_variants(const std::string_view* names, std::size_t count) {
  if (count == 0) return "there are no variants";
  std::string out;
  auto quoted = [&](std::string_view n) {
    out.push_back('`');
    out.append(n);
    out.push_back('`');
  };
  if (count == 2) {
    quoted(names[0]);
    out.append(" or ");
    quoted(names[1]);
    return out;
  }
  if (count > 2) out.append("one of ");
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out.append(", ");
    quoted(names[i]);
  }
  return out;
}

// Returns the index in `names` of the variant read, from either of two forms: "a" or {"a":null}.
// In the object form the value has to be null and no second key may follow.
JsonResult<std::size_t> json_read_variant(JsonReader& r, const std::string_view* names, std::size_t count) {
  auto lookup = [&](const std::string& text) -> JsonResult<std::size_t> {
    for (std::size_t i = 0; i < count; ++i)
      if (names[i] == text) return i;
    return std::unexpected(
        r.fix({"unknown variant `" + text + "`, expected " + json_expected_variants(names, count)}));
  };
  auto c = r.peek_non_ws();
  if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
  if (*c == '"') {
    auto s = r.read_string("variant identifier");
    if (!s) return std::unexpected(std::move(s.error()));
    return lookup(*s);
  }
  if (*c != '{') return std::unexpected(r.peek_error("expected value"));
  if (auto e = r.enter(); !e) return std::unexpected(std::move(e.error()));
  r.eat();
  // The inner reading runs in a lambda so that its many early returns meet at the one leave()
  // below.
  auto body = [&]() -> JsonResult<std::size_t> {
    auto s = r.read_string("variant identifier");
    if (!s) return std::unexpected(std::move(s.error()));
    auto idx = lookup(*s);
    if (!idx) return idx;
    if (auto colon = r.read_colon(); !colon) return std::unexpected(std::move(colon.error()));
    auto isnull = r.take_null();
    if (!isnull) return std::unexpected(std::move(isnull.error()));
    if (!*isnull) {
      // take_null also answers false at the end of the text, so that case is separated before the
      // value is described as a wrong type.
      if (!r.peek_non_ws()) return std::unexpected(r.peek_error("EOF while parsing a value"));
      return std::unexpected(r.invalid_type("unit variant"));
    }
    return idx;
  }();
  r.leave();
  if (!body) return body;
  auto close = r.peek_non_ws();
  if (!close) return std::unexpected(r.error("EOF while parsing an object"));
  if (*close != '}') return std::unexpected(r.error("expected value"));
  r.eat();
  return body;
}

namespace json_detail {

// The errors built in this namespace carry no position; close_after_error or fix adds it later.
JsonReadError missing_field(std::string_view key) { return {"missing field `" + std::string(key) + "`"}; }

JsonReadError duplicate_field(std::string_view key) { return {"duplicate field `" + std::string(key) + "`"}; }

JsonReadError invalid_length(std::size_t n, std::string_view name, std::size_t count) {
  return {"invalid length " + std::to_string(n) + ", expected struct " + std::string(name) + " with " +
          std::to_string(count) + (count == 1 ? " element" : " elements")};
}

JsonReadError invalid_tuple_length(std::size_t n, std::size_t size) {
  return {"invalid length " + std::to_string(n) + ", expected a tuple of size " + std::to_string(size)};
}

// An error that already has a position passes through unchanged and the cursor stays put. For one
// without, a closing bracket that comes next is consumed first, so the position reported is that
// of the bracket.
JsonReadError close_after_error(JsonReader& r, JsonReadError err, char close) {
  if (err.line != 0) return err;
  auto c = r.peek_non_ws();
  if (c == static_cast<unsigned char>(close)) r.eat();
  return r.fix(std::move(err));
}

}  // namespace json_detail

// ---- writer ---------------------------------------------------------------------

void JsonWriter::newline_indent() {
  out_.push_back('\n');
  // The indent follows the number of open containers, so frames have to be pushed or popped before
  // this is called.
  out_.append(frames_.size() * 2, ' ');
}

// Every value goes through here before its own text. After a key nothing is added, since key() has
// written the separator; at the top level there is nothing to separate. In an array, the second
// element gets a comma, and every element gets its own line.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (frames_.empty()) return;
  // An array element.
  if (frames_.back().has_value) out_.push_back(',');
  frames_.back().has_value = true;
  newline_indent();
}

void JsonWriter::begin_object() {
  before_value();
  out_.push_back('{');
  frames_.push_back({});
}

void JsonWriter::end_object() {
  // The flag has to be read before the frame is popped, and the pop has to come before the line
  // break, so that the brace lines up with the parent. An empty object stays "{}". A container
  // must be open.
  bool had = frames_.back().has_value;
  frames_.pop_back();
  if (had) newline_indent();
  out_.push_back('}');
}

void JsonWriter::begin_array() {
  before_value();
  out_.push_back('[');
  frames_.push_back({});
}

void JsonWriter::end_array() {
  bool had = frames_.back().has_value;
  frames_.pop_back();
  if (had) newline_indent();
  out_.push_back(']');
}

namespace {

// Whether a JSON string writes `c` escaped: a control byte, a quote or a
// backslash.
bool byte_needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Whether any of the eight bytes of `word` is a control byte (below 0x20), a
// quote or a backslash: the bytes a JSON string escapes. (Each test is exact
// for "any byte": a borrow can only mark bytes above a byte that matches.)
bool word_needs_escape(std::uint64_t word) {
  constexpr std::uint64_t ones = 0x0101010101010101ULL, highs = 0x8080808080808080ULL;
  auto has_zero_byte = [&](std::uint64_t x) { return ((x - ones) & ~x & highs) != 0; };
  // Subtracting 0x20 sets the top bit of a byte below it: 0x1F becomes 0xFF, while 0x41 becomes
  // 0x21. Bytes that had the top bit set already are masked out by ~word, so UTF-8 bytes do not
  // count as control bytes.
  const bool control = ((word - ones * 0x20) & ~word & highs) != 0;
  // The XOR turns a matching byte into zero, which reduces the search for a quote or a backslash
  // to a search for a zero byte.
  return control || has_zero_byte(word ^ (ones * '"')) || has_zero_byte(word ^ (ones * '\\'));
}

}  // namespace

// Adds no quotes and does not check UTF-8: bytes from 0x80 up are copied as they are, so the
// caller has to pass valid text if the output is to be valid.
void append_json_escaped(std::string& out, std::string_view text) {
  static const char* hex = "0123456789abcdef";
  // Runs of bytes that need no escape are appended whole; most strings are
  // one such run. Whole words of eight such bytes are skipped at once.
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i + 8 <= text.size()) {
      std::uint64_t word;
      // memcpy reads the eight bytes at any alignment. The test does not depend on byte order,
      // because it only asks whether some byte matches.
      std::memcpy(&word, text.data() + i, 8);
      if (!word_needs_escape(word)) {
        // Seven here and one from the loop make the eight bytes skipped; `run` stays, so they are
        // appended with the rest of the run.
        i += 7;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (!byte_needs_escape(c)) continue;
    // The clean bytes before this one go out first, then the run restarts after it. For ab"c this
    // appends ab at i 2, sets run to 3, writes the escaped quote, and the append after the loop
    // adds c.
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 0xF]);
    }
  }
  out.append(text.data() + run, text.size() - run);
}

// Needs an open object. It writes the comma and line break itself and sets after_key_, which makes
// the next before_value() add nothing; without that, the value would be laid out like an array
// element.
void JsonWriter::key(std::string_view k) {
  Frame& frame = frames_.back();
  const bool comma = frame.has_value;
  frame.has_value = true;
  after_key_ = true;
  // A key needing no escape (every record field name) is laid down in one
  // piece, built in a local buffer: separator, line break, indent, the
  // quoted key and ": ".
  constexpr std::size_t kKeyMax = 64, kIndentMax = 64;
  const std::size_t indent = frames_.size() * 2;
  // These limits keep the piece within its buffer: keys up to 64 bytes and indents up to 64
  // spaces, which is 32 open levels. Anything larger takes the general path.
  bool plain = k.size() <= kKeyMax && indent <= kIndentMax;
  std::size_t i = 0;
  // Only ASCII keys are plain: others go through the UTF-8 check of
  // write_escaped.
  for (; plain && i + 8 <= k.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, k.data() + i, sizeof word);
    // The second test refuses a word in which some byte has its top bit set, which is to say any
    // that is not ASCII.
    plain = !word_needs_escape(word) && (word & 0x8080808080808080ULL) == 0;
  }
  for (; plain && i < k.size(); ++i) {
    const auto c = static_cast<unsigned char>(k[i]);
    plain = c < 0x80 && !byte_needs_escape(c);
  }
  // The general path gives the same layout as the fast one, but goes through escaping and the
  // UTF-8 check.
  if (!plain) {
    if (comma) out_.push_back(',');
    newline_indent();
    write_escaped(k);
    out_ += ": ";
    return;
  }
  static constexpr char kSpaces[kIndentMax + 1] =
      "                                                                ";
  // Room for the comma, line break, longest indent, opening quote, longest key, and the closing
  // quote with ": ". It has to grow along with anything added to the piece.
  char piece[1 + 1 + kIndentMax + 1 + kKeyMax + 3];
  char* p = piece;
  if (comma) *p++ = ',';
  *p++ = '\n';
  std::memcpy(p, kSpaces, indent);
  p += indent;
  *p++ = '"';
  std::memcpy(p, k.data(), k.size());
  p += k.size();
  std::memcpy(p, "\": ", 3);
  p += 3;
  out_.append(piece, static_cast<std::size_t>(p - piece));
}

void JsonWriter::string(std::string_view text) {
  before_value();
  write_escaped(text);
}

void JsonWriter::write_escaped(std::string_view text) {
  // Invalid UTF-8 is written as U+FFFD, so that every written file reads
  // back (the reader refuses it).
  if (first_invalid_utf8(text)) {
    const std::string valid = replace_invalid_utf8(text);
    // The replaced text is valid, so this calls itself once and no deeper.
    write_escaped(valid);
    return;
  }
  out_.reserve(out_.size() + text.size() + 2);
  out_.push_back('"');
  append_json_escaped(out_, text);
  out_.push_back('"');
}

void JsonWriter::null() {
  before_value();
  out_ += "null";
}

void JsonWriter::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}

void JsonWriter::unsigned_integer(std::uint64_t value) {
  before_value();
  // The longest uint64 has 20 digits, and the lowest int64 takes 20 characters with its sign, so
  // std::to_chars cannot run out of room and its error code is not read.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out_.append(digits, end);
}

void JsonWriter::signed_integer(std::int64_t value) {
  before_value();
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out_.append(digits, end);
}

void JsonWriter::f64(double value) {
  before_value();
  // JSON has no form for NaN or infinity, and format_json_f64 needs a finite value. NaN is written
  // as 0.0 and an infinity as the largest finite double of its sign, so these values do not read
  // back as they were.
  if (std::isnan(value)) value = 0.0;
  else if (std::isinf(value)) value = value > 0 ? std::numeric_limits<double>::max() : std::numeric_limits<double>::lowest();
  out_ += format_json_f64(value);
}

void JsonWriter::f32(float value) {
  before_value();
  if (std::isnan(value)) value = 0.0f;
  else if (std::isinf(value)) value = value > 0 ? std::numeric_limits<float>::max() : std::numeric_limits<float>::lowest();
  // The value stays a float up to the formatting, which keeps the short digits; the limits above
  // are those of float for the same reason.
  out_ += format_json_f32(value);
}

}  // namespace core
