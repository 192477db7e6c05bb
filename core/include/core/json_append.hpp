// JSON written at the end of a buffer that already holds the rest of a
// document: a large answer is put together in one string, each value in the
// bytes the printed forms of core/json.hpp give it.
#pragma once

#include <string>
#include <string_view>

#include "core/json.hpp"

namespace core {

// The same bytes as to_compact_json(value).
void append_compact_json(std::string& out, const Json& value);
// The same bytes as json_quoted(text).
void append_json_quoted(std::string& out, std::string_view text);
// Both forms of a value an answer carries twice, its tree walked once:
// json_quoted(to_pretty_json(value)) at the end of `text` and
// to_compact_json(value) at the end of `compact`.
void append_pretty_quoted_and_compact(std::string& text, std::string& compact, const Json& value);
// json_quoted(to_pretty_json(value)) at the end of `text`, from `compact`,
// the bytes to_compact_json(value) gives a value that holds no binary: an
// answer printed straight from the records it shows is indented without
// being read back into a tree.
void append_pretty_quoted_of_compact(std::string& text, std::string_view compact);

// `text`, valid UTF-8, as the inside of a JSON string: quotes, backslashes
// and control bytes escaped as every writer of the project escapes them,
// every other byte as it is.
void append_json_escaped(std::string& out, std::string_view text);

}  // namespace core
