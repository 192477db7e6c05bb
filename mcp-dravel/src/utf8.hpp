// Small UTF-8 helpers shared by the request reader, the HTTP reader and the
// agent guard.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mcp_dravel {

// Decodes the character at `i`; nullopt for an invalid sequence. `len` is
// set to the sequence length.
std::optional<std::uint32_t> decode_utf8(std::string_view s, std::size_t i, std::size_t& len);

// Byte offset of the first invalid sequence, or nullopt for valid UTF-8.
std::optional<std::size_t> first_invalid_utf8(std::string_view s);

// The Unicode White_Space property.
bool is_unicode_whitespace(std::uint32_t cp);

// `s` without leading and trailing Unicode white space.
std::string_view trim_unicode_whitespace(std::string_view s);

}  // namespace mcp_dravel
