// Patterns written for a Unicode-aware engine, compiled with RE2 (linear
// time: taxonomy patterns come from the analysed repositories).
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include <re2/re2.h>

namespace varn_ast {

// RE2's \s, \w and \d are ASCII-only; the patterns expect the Unicode
// classes, so those escapes are widened before compiling. Returns null when
// the pattern does not compile.
[[nodiscard]] std::unique_ptr<RE2> compile_unicode_pattern(std::string_view pattern);
[[nodiscard]] std::string widen_perl_classes(std::string_view pattern);

// The same pattern with \s, \w and \d standing for their ASCII members only
// (\s: tab, line feed, vertical tab, form feed, carriage return, space).
[[nodiscard]] std::string narrow_perl_classes(std::string_view pattern);

[[nodiscard]] bool is_ascii_text(std::string_view text);

// A pattern in two compiled forms: with the Unicode classes, and with their
// ASCII members only. On ASCII text both forms match alike, and the ASCII one
// is far cheaper to compile and to run (captures step through every byte
// range of a Unicode class). Each form is compiled on first use; keep one
// object per thread.
class DualPattern {
 public:
  explicit DualPattern(std::string_view pattern) : pattern_(pattern) {}
  // The form to run on this text; null when the pattern does not compile.
  [[nodiscard]] const RE2* for_text(std::string_view text);

 private:
  std::string pattern_;
  std::unique_ptr<RE2> ascii_, unicode_;
  bool ascii_tried_ = false, unicode_tried_ = false;
};

// The same for patterns shared by all threads: each form is compiled once for
// the process, on first use, and matching on it is safe from any thread.
class SharedDualPattern {
 public:
  explicit SharedDualPattern(std::string_view pattern) : pattern_(pattern) {}
  // The ASCII form (for ASCII text) or the Unicode one; null when the
  // pattern does not compile.
  [[nodiscard]] const RE2* form(bool ascii_text) const;

 private:
  std::string pattern_;
  mutable std::once_flag ascii_once_, unicode_once_;
  mutable std::unique_ptr<RE2> ascii_, unicode_;
};

// Inserts group 1 of every non-overlapping match, left to right.
void capture_group_set(const RE2& re, std::string_view text, std::set<std::string>& out);

}  // namespace varn_ast
