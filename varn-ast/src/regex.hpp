// Patterns written for a Unicode-aware engine, compiled with RE2 (linear
// time: taxonomy patterns come from the analysed repositories).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <re2/re2.h>

namespace varn_ast {

// RE2's \s, \w and \d are ASCII-only; the patterns expect the Unicode
// classes, so those escapes are widened before compiling. Returns null when
// the pattern does not compile.
[[nodiscard]] std::unique_ptr<RE2> compile_unicode_pattern(std::string_view pattern);
[[nodiscard]] std::string widen_perl_classes(std::string_view pattern);

}  // namespace varn_ast
