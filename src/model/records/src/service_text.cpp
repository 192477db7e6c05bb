/*
 * Works on UTF-8 text as views of bytes: decoding, case mapping, trimming, counting, and telling
 * apart and splitting issue references. Character-wise helpers walk the text through utf8_next,
 * which advances the caller's position, while the case mappers write their results back with
 * utf8_append. Character tests answer ASCII directly and use one shared locale handle for the
 * rest. The reference helpers build on trim_text and parse_issue_id, and range from strict parsing
 * with an error text to lenient splitting that accepts anything. Trimmed results are views into
 * the input, so they last only as long as that text does.
 */
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "model/records/service_text.hpp"

#include <locale.h>
#include <wctype.h>

namespace model::records {

namespace {

// glibc's C.UTF-8 locale classifies the whole Unicode range; it is built into
// the C library, so it exists wherever the program runs.
locale_t utf8_locale() {
  // Built on the first call and then shared; C++ makes this initialisation happen once even when
  // threads race. The handle stays open for the life of the program.
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    // The other spelling is tried only after the first fails. If both fail the handle is null,
    // which each caller tests before using it.
    if (l == static_cast<locale_t>(nullptr)) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(nullptr));
    return l;
  }();
  return loc;
}

bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

// Returns the character at pos and moves pos past it, giving U+FFFD when decoding yields nothing.
// Loops here end because pos grows, so len starts at 1 as the default step.
char32_t utf8_next(std::string_view text, std::size_t& pos) {
  std::size_t len = 1;
  const auto c = core::decode_utf8(text, pos, len);
  pos += len;
  return c ? static_cast<char32_t>(*c) : char32_t{0xFFFD};
}

// Encodes one code point in one to four bytes, chosen by its size. U+00E9 takes the two-byte
// branch: 0xE9 >> 6 is 3, giving 0xC3, and the low six bits 0x29 give 0xA9. The value is not
// checked, so it must be a valid code point.
void utf8_append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_unicode_alphabetic(char32_t c) {
  if (c < 0x80) return is_ascii_alpha(static_cast<char>(c));
  const locale_t loc = utf8_locale();
  // Without a locale, a character outside ASCII counts as not alphabetic.
  return loc != static_cast<locale_t>(nullptr) && iswalpha_l(static_cast<wint_t>(c), loc) != 0;
}

bool is_unicode_alphanumeric(char32_t c) {
  if (c < 0x80) return is_ascii_alpha(static_cast<char>(c)) || is_ascii_digit(static_cast<char>(c));
  const locale_t loc = utf8_locale();
  return loc != static_cast<locale_t>(nullptr) && iswalnum_l(static_cast<wint_t>(c), loc) != 0;
}

// Maps one character to one character, so the result of a text may differ in byte length but not
// in character count. Without a locale, characters outside ASCII come back unchanged.
char32_t unicode_lower(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  const locale_t loc = utf8_locale();
  if (loc == static_cast<locale_t>(nullptr)) return c;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), loc));
}

char32_t unicode_upper(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') ? c - 32 : c;
  const locale_t loc = utf8_locale();
  if (loc == static_cast<locale_t>(nullptr)) return c;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), loc));
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Decodes on a copy of the position, so the first character that is not white space stays in
    // the result.
    std::size_t next = pos;
    if (!core::is_unicode_whitespace(utf8_next(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  // Walk forward remembering where the last non-space character ended, so
  // multi-byte spaces at the end are recognised without decoding backwards.
  std::size_t pos = 0;
  // Stays 0 when the text is all white space, which makes the result empty. For "a b" followed by
  // two spaces it goes to 1, then 3, and the trailing spaces leave it there.
  std::size_t end = 0;
  while (pos < text.size()) {
    const char32_t c = utf8_next(text, pos);
    if (!core::is_unicode_whitespace(c)) end = pos;
  }
  return text.substr(0, end);
}

std::string_view trim_text(std::string_view text) { return trim_end(trim_start(text)); }

bool is_blank(std::string_view text) { return trim_text(text).empty(); }

// Counts code points, not bytes or visible glyphs: a two-byte letter counts once, and a combining
// accent counts separately from its base letter.
std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) (void)utf8_next(text, pos);
  return n;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (is_ascii_upper(c)) c = static_cast<char>(c + 32);
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

std::string unicode_lower_text(std::string_view text) {
  std::string out;
  // Only a first estimate: a mapped character can need more bytes than its source, and an
  // undecodable one is written as the three bytes of U+FFFD.
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) utf8_append(out, unicode_lower(utf8_next(text, pos)));
  return out;
}

std::string unicode_upper_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) utf8_append(out, unicode_upper(utf8_next(text, pos)));
  return out;
}

// Folds A to Z only; bytes of other characters must match exactly. The length test comes first
// because the loop indexes both views with one counter.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (is_ascii_upper(x)) x = static_cast<char>(x + 32);
    if (is_ascii_upper(y)) y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::vector<std::string_view> text_lines(std::string_view text) { return core::split_lines(text); }

// Pieces are trimmed and blank ones dropped, while order and duplicates are kept: "a, ,b," gives
// "a" and "b". After a trailing comma start equals the text size, for which substr still returns
// an empty view.
std::vector<std::string> split_comma_list(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    const std::string_view piece = trim_text(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

// Replaces each "{}" in turn with the next argument. Holes without an argument stay in the text
// and surplus arguments are ignored: "{} of {}" with only "3" gives "3 of {}".
std::string fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
  std::string out;
  auto arg = args.begin();
  std::size_t pos = 0;
  while (pos < pattern.size()) {
    const std::size_t hole = pattern.find("{}", pos);
    if (hole == std::string_view::npos || arg == args.end()) {
      out += pattern.substr(pos);
      break;
    }
    out += pattern.substr(pos, hole - pos);
    out += *arg++;
    // The search continues in the pattern, not in the output, so a "{}" inside an argument is
    // never filled.
    pos = hole + 2;
  }
  return out;
}

// Accepts either a full issue id or a bare number, with white space allowed around it.
bool is_issue_ref(std::string_view text) {
  const std::string_view t = trim_text(text);
  if (t.empty()) return false;
  if (parse_issue_id(t)) return true;
  for (char c : t)
    if (!is_ascii_digit(c)) return false;
  return true;
}

// Comparing with the trimmed text rejects the surrounding white space that is_issue_ref lets
// through.
bool is_path_safe_issue_id(std::string_view id) { return !id.empty() && trim_text(id) == id && is_issue_ref(id); }

// Splits at the first colon; the string alternative of the result is the error message. The key is
// stored trimmed, the issue part exactly as typed.
std::variant<CrossProjectRef, std::string> parse_cross_project_ref(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return "Invalid cross-project ref '" + std::string(text) + "'";
  const std::string_view key_raw = text.substr(0, colon);
  const std::string_view key = trim_text(key_raw);
  // A key of only spaces gets past the colon test above and is empty after trimming; the loop
  // below would not run for it, so it is refused here.
  bool key_ok = !key.empty();
  for (char c : key)
    if (!(is_ascii_alpha(c) || is_ascii_digit(c) || c == '-' || c == '_')) key_ok = false;
  if (!key_ok)
    return "Invalid cross-project ref '" + std::string(text) + "': project key '" + std::string(key_raw) +
           "' is malformed";
  const std::string_view rest = text.substr(colon + 1);
  if (!is_issue_ref(rest))
    return "Invalid cross-project ref '" + std::string(text) + "': issue id '" + std::string(rest) + "' is malformed";
  return CrossProjectRef{std::string(key), std::string(rest)};
}

// Looks only for a colon after at least one character, so it also holds for text that
// parse_cross_project_ref rejects.
bool is_cross_project_text(std::string_view text) {
  const std::size_t colon = text.find(':');
  return colon != std::string_view::npos && colon != 0;
}

// Splits without trimming or validating. With default key "web", "api:7" gives "api" and "7",
// while ":7" has no key and stays whole under "web".
std::pair<std::string, std::string> qualify_issue_ref(std::string_view default_key, std::string_view reference) {
  const std::size_t colon = reference.find(':');
  if (colon != std::string_view::npos && colon != 0)
    return {std::string(reference.substr(0, colon)), std::string(reference.substr(colon + 1))};
  return {std::string(default_key), std::string(reference)};
}

std::string document_export_path(std::string_view target) {
  std::string path(trim_text(target));
  // Blank targets get the default name; the suffix is added below, as it is for other names
  // without it.
  if (path.empty()) path = "issues-active";
  for (char& c : path)
    if (c == '\\') c = '/';
  if (!path.ends_with(".md")) path += ".md";
  return path;
}

// Tries three readings in order: a parsed id, bare digits, then a split at the first dash. It
// never fails; text that fits none gets the prefix "ISS".
std::pair<std::string, std::string> split_issue_ref(std::string_view id) {
  const std::string_view t = trim_text(id);
  if (const auto parsed = parse_issue_id(t)) {
    // The number as the allocators write it: zero-padded to two digits.
    const std::string canonical = format_issue_id(parsed->first, parsed->second);
    // Skips the prefix and one separator byte, so it depends on format_issue_id writing them in
    // that order.
    return {parsed->first, canonical.substr(parsed->first.size() + 1)};
  }
  bool digits = !t.empty();
  for (char c : t)
    if (!is_ascii_digit(c)) digits = false;
  // Digits that arrive here keep their text and are not padded.
  if (digits) return {"ISS", std::string(t)};
  const std::size_t dash = t.find('-');
  if (dash == std::string_view::npos) return {"ISS", std::string(t)};
  // Only the first dash splits: "ab-c-d" gives "AB" and "c-d".
  return {ascii_upper(t.substr(0, dash)), std::string(t.substr(dash + 1))};
}

}  // namespace model::records
