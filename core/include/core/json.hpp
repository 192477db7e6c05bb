// The JSON layer: nlohmann::json values (objects keep their members in
// ascending byte order of the key, so printed JSON is sorted), a reader whose
// syntax errors read "<what> at line L column C", and the two printed forms.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/error.hpp"

namespace core {

using Json = nlohmann::json;

// Parses one JSON document. Errors: "EOF while parsing a value at line L
// column C", "expected value at line L column C", "trailing characters at
// line L column C", "invalid unicode code point at line L column C".
[[nodiscard]] Result<Json> parse_json(std::string_view text);

// Two-space indented form, members sorted, valid UTF-8 kept as is.
[[nodiscard]] std::string to_pretty_json(const Json& value);
// One line, no spaces.
[[nodiscard]] std::string to_compact_json(const Json& value);
// `text` as one JSON string, quotes included, for a document written by
// hand. Every JSON writer of the project writes invalid UTF-8 as U+FFFD
// (core::replace_invalid_utf8), which the reader would refuse.
[[nodiscard]] std::string json_quoted(std::string_view text);

}  // namespace core
