// TOML 1.0 reader.
//
// parse_document returns the root table with keys in text order and the byte
// span of every key and value. Shards arrive from a remote, so the reader
// treats its input as hostile: it validates UTF-8 first, bounds nesting
// (arrays, inline tables, dotted keys and headers) and never recurses deeper
// than that bound.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "toml/value.hpp"

namespace toml {

// A failure of the reader or of a record read. `keys` is the key path from
// the value handed to the reader down to the offending value, outermost
// first; `span` points into the source on the document path.
struct ReadError {
  std::string message;
  std::vector<std::string> keys;
  Span span;
};

template <class T>
using ReadResult = std::expected<T, ReadError>;

inline constexpr int kMaxNesting = 128;

[[nodiscard]] ReadResult<Value> parse_document(std::string_view text);

// The user-facing report. With a known span and the source text:
//   TOML parse error at line L, column C
//     |
//   L | <source line>
//     |     ^^^
//   <message>
// (line and column counted from 1, the column in characters). Otherwise the
// message, then "in `<a.b.c>`" when the key path is not empty.
[[nodiscard]] std::string render_report(const ReadError& error, std::string_view source);
// The value-path form: the message and the key path, whatever the span.
[[nodiscard]] std::string render_report(const ReadError& error);

[[nodiscard]] inline core::Error to_error(const ReadError& error, std::string_view source) {
  return core::Error{render_report(error, source), {}};
}
[[nodiscard]] inline core::Error to_error(const ReadError& error) { return core::Error{render_report(error), {}}; }

}  // namespace toml
