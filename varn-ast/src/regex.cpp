/*
 * Rewrites the Perl-style escapes of a pattern as text before RE2 sees it, giving one form for
 * ASCII text and one for any other. Both dual-pattern types choose between these forms and compile
 * each on first use, one guarded by plain flags, the other by once-flags. A failed compile is
 * remembered as null, so callers must check the pointer before they match or pass the pattern on
 * to the capture collector.
 */
#include "regex.hpp"

namespace varn_ast {

namespace {

// The members that stand for \s, \w and \d in one of the two spellings.
struct PerlClasses {
  std::string_view space, word, digit;
};

// The members carry no brackets of their own, so they can also be placed inside an existing class.
// The control characters, U+0085 among them, are listed singly because \p{Z} covers separators
// only.
constexpr PerlClasses kUnicodeClasses{R"(\t\n\v\f\r \x{85}\p{Z})", R"(\p{L}\p{M}\p{Nd}\p{Pc})", R"(\p{Nd})"};
constexpr PerlClasses kAsciiClasses{R"(\t\n\v\f\r )", "0-9A-Za-z_", "0-9"};

// Rewrites every \s, \w and \d, inside a bracket class or alone, into the
// given members; every other escape and character is kept as written.
std::string rewrite_perl_classes(std::string_view pattern, const PerlClasses& classes) {
  std::string out;
  out.reserve(pattern.size() + 16);
  bool in_class = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    // An escape is consumed as a pair: \[ opens no class, and in \\d the "d" remains a plain
    // letter. A lone backslash at the end falls through and is copied.
    if (c == '\\' && i + 1 < pattern.size()) {
      char next = pattern[i + 1];
      std::string_view members = next == 's'   ? classes.space
                                 : next == 'w' ? classes.word
                                 : next == 'd' ? classes.digit
                                               : std::string_view{};
      if (!members.empty()) {
        // With the ASCII members, [\d_] becomes [0-9_], while \d+ on its own needs brackets and
        // becomes [0-9]+.
        if (in_class) {
          out.append(members);
        } else {
          out.push_back('[');
          out.append(members);
          out.push_back(']');
        }
      } else {
        out.push_back(c);
        out.push_back(next);
      }
      ++i;
      continue;
    }
    if (c == '[' && !in_class) {
      in_class = true;
      out.push_back(c);
      // A "]" right after "[" or "[^" is a literal member.
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') out.push_back(pattern[++i]);
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') out.push_back(pattern[++i]);
      continue;
    }
    if (c == ']' && in_class) in_class = false;
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::string widen_perl_classes(std::string_view pattern) { return rewrite_perl_classes(pattern, kUnicodeClasses); }

std::string narrow_perl_classes(std::string_view pattern) { return rewrite_perl_classes(pattern, kAsciiClasses); }

bool is_ascii_text(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

const RE2* DualPattern::for_text(std::string_view text) {
  if (is_ascii_text(text)) {
    if (!ascii_tried_) {
      // Set before compiling, so a pattern that fails is tried once and later calls return the
      // stored null.
      ascii_tried_ = true;
      RE2::Options options;
      options.set_log_errors(false);
      auto re = std::make_unique<RE2>(narrow_perl_classes(pattern_), options);
      if (re->ok()) ascii_ = std::move(re);
    }
    return ascii_.get();
  }
  if (!unicode_tried_) {
    unicode_tried_ = true;
    unicode_ = compile_unicode_pattern(pattern_);
  }
  return unicode_.get();
}

const RE2* SharedDualPattern::form(bool ascii_text) const {
  if (ascii_text) {
    // Threads that arrive during the first compile wait for it; afterwards the pointer is only
    // read.
    std::call_once(ascii_once_, [this] {
      RE2::Options options;
      options.set_log_errors(false);
      auto re = std::make_unique<RE2>(narrow_perl_classes(pattern_), options);
      if (re->ok()) ascii_ = std::move(re);
    });
    return ascii_.get();
  }
  std::call_once(unicode_once_, [this] { unicode_ = compile_unicode_pattern(pattern_); });
  return unicode_.get();
}

std::unique_ptr<RE2> compile_unicode_pattern(std::string_view pattern) {
  RE2::Options options;
  options.set_log_errors(false);
  auto re = std::make_unique<RE2>(widen_perl_classes(pattern), options);
  if (!re->ok()) return nullptr;
  return re;
}

void capture_group_set(const RE2& re, std::string_view text, std::set<std::string>& out) {
  re2::StringPiece groups[2];
  std::size_t pos = 0;
  re2::StringPiece input(text.data(), text.size());
  while (pos <= text.size() && re.Match(input, pos, text.size(), RE2::UNANCHORED, groups, 2)) {
    // Null data means the group took no part in the match; such a match adds nothing.
    if (groups[1].data() != nullptr) out.emplace(groups[1].data(), groups[1].size());
    std::size_t end = static_cast<std::size_t>(groups[0].data() - text.data()) + groups[0].size();
    // An empty match must advance by one byte or it would be found forever. With (a*) on "ba", pos
    // goes 0, 1, 2, 3 and the loop ends, leaving "" and "a" in the set.
    pos = groups[0].empty() ? end + 1 : end;
  }
}

}  // namespace varn_ast
