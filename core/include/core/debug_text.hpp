// Texts quoted the way a debug print shows them, as the system's error and
// status lines name a found string: "a \"b\"\n" for a"b and a line break.
#pragma once

#include <string>
#include <string_view>

namespace core {

// `text` in double quotes, with '"', '\', line breaks, carriage returns, tabs
// and NUL as backslash escapes and every other control character as
// \u{hex}; all other bytes as they are.
[[nodiscard]] std::string debug_quoted(std::string_view text);

}  // namespace core
