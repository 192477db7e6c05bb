// UTF-8 helpers shared by every reader of outside text (TOML shards, JSON-RPC
// lines, HTTP bodies, file paths).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace core {

// Decodes the character at `i`; nullopt for an invalid sequence (overlong
// forms, surrogates and values past U+10FFFF included). `len` is set to the
// sequence length, or 1 when it is invalid.
[[nodiscard]] std::optional<std::uint32_t> decode_utf8(std::string_view s, std::size_t i, std::size_t& len);

// Byte offset of the first invalid sequence, or nullopt for valid UTF-8.
[[nodiscard]] std::optional<std::size_t> first_invalid_utf8(std::string_view s);
[[nodiscard]] inline bool is_valid_utf8(std::string_view s) { return !first_invalid_utf8(s); }

void append_utf8(std::string& out, std::uint32_t code_point);

// `s` with each invalid sequence replaced by U+FFFD: one replacement for the
// longest start of a sequence that could have become valid (a lead byte and
// the continuation bytes it allows), one for every other stray byte. This is
// the rule every JSON writer of the project applies.
[[nodiscard]] std::string replace_invalid_utf8(std::string_view s);

// The Unicode White_Space property.
[[nodiscard]] bool is_unicode_whitespace(std::uint32_t cp);
// `s` without leading and trailing Unicode white space.
[[nodiscard]] std::string_view trim_unicode_whitespace(std::string_view s);

}  // namespace core
