// Texts quoted the way a debug print shows them, as the system's error and
// status lines name a found string: "a \"b\"\n" for a"b and a line break.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace core {

// `text` in double quotes, with '"', '\', line breaks, carriage returns, tabs
// and NUL as backslash escapes and every other control character as
// \u{hex}; all other bytes as they are.
[[nodiscard]] std::string debug_quoted(std::string_view text);

// `text` as it may be written to a person's terminal: line breaks (LF or
// CR LF) and tabs as they are, every other control character (C0, DEL and the C1 range
// U+0080..U+009F) as the visible escape \u{hex}, so stored text (which can
// come from a remote) cannot move the cursor, retitle the window or hide
// what precedes it.
[[nodiscard]] std::string terminal_safe_text(std::string_view text);

// How much of an outside value a message quotes: as long as the longest
// text a record accepts (a title of 300 characters), so every valid value
// is still shown whole.
inline constexpr std::size_t kMessageValueChars = 300;

// `text` as a message quotes it: unchanged up to `max_chars` characters,
// else its first `max_chars` characters (never a part of one) followed by
// "... (N bytes)", so a 10 MB value cannot flood standard error.
[[nodiscard]] std::string shorten_for_message(std::string_view text, std::size_t max_chars = kMessageValueChars);

}  // namespace core
