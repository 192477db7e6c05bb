/*
 * Turns text into forms fit for messages: quoted with escapes, stripped of raw control characters,
 * or cut to a number of characters. Each function scans bytes once and leaves other UTF-8 bytes as
 * they are.
 */
#include "core/debug_text.hpp"

namespace core {

namespace {

// "\u{hex}" for one control character's code point.
void append_escaped(std::string& out, unsigned code_point) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\u{";
  if (code_point >= 0x10) out += kHex[(code_point >> 4) & 0xf];
  out += kHex[code_point & 0xf];
  out += '}';
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\0': out += "\\0"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      append_escaped(out, c);
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

std::string terminal_safe_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || c == '\t' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      append_escaped(out, c);
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      // After 0xC2 the second byte equals the code point (C2 9B is U+009B); ++i consumes it too.
      append_escaped(out, static_cast<unsigned char>(text[++i]));  // a C1 control, U+0080..U+009F
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string shorten_for_message(std::string_view text, std::size_t max_chars) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
    // Checked only where a further character starts, so text of exactly max_chars comes back whole
    // and no sequence is split.
    if (chars == max_chars) return std::string(text.substr(0, i)) + "... (" + std::to_string(text.size()) + " bytes)";
    ++chars;
  }
  return std::string(text);
}

}  // namespace core
