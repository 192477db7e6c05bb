// Patterns written for a Unicode-aware engine, compiled with RE2 (linear
// time: taxonomy patterns come from the analysed repositories).
#pragma once

#include <memory>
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

// Inserts group 1 of every non-overlapping match, left to right.
void capture_group_set(const RE2& re, std::string_view text, std::set<std::string>& out);

}  // namespace varn_ast
