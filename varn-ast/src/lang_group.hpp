// The extension groups every per-language stage dispatches on.
#pragma once

#include <string_view>

namespace varn_ast {

// Maps a file extension to its language group, or to None when unlisted; JavaScript shares a group
// with TypeScript, and C with C++.
enum class LangGroup { None, Rust, Python, TypeScript, Go, Cpp, Swift };

// The comparison is exact, so the extension must come in lower case without its dot: ".rs" gives
// None.
inline LangGroup lang_group(std::string_view e) {
  if (e == "rs") return LangGroup::Rust;
  if (e == "py") return LangGroup::Python;
  if (e == "ts" || e == "js" || e == "tsx" || e == "jsx" || e == "mjs") return LangGroup::TypeScript;
  if (e == "go") return LangGroup::Go;
  if (e == "c" || e == "h" || e == "cc" || e == "hh" || e == "cpp" || e == "cxx" || e == "hpp" || e == "hxx")
    return LangGroup::Cpp;
  if (e == "swift") return LangGroup::Swift;
  return LangGroup::None;
}

inline bool is_cpp_extension(std::string_view e) { return lang_group(e) == LangGroup::Cpp; }

}  // namespace varn_ast
