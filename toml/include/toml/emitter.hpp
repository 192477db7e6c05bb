// TOML writer with one deterministic layout, since record checksums are taken
// over written text.
//
// A table is written as its plain values (one `key = value` line each), then
// its nested tables and arrays of tables, each under a header holding the
// dotted key path. A table whose keys are kept in declaration order writes
// its nested tables and arrays of tables in that order; a value-tree table
// (`sorted`) writes its plain values, then its arrays of tables, then its
// tables, each group in byte order. A table with no plain value but with
// nested content gets no header of its own; an empty table is its header
// line alone. Every header after the first line is preceded by an empty line.
#pragma once

#include <string>
#include <string_view>

#include "toml/value.hpp"

namespace toml {

enum class Layout {
  Compact,  // every array on one line: the checksum text
  Pretty    // arrays of two or more plain values one element per line
};

// Renders `root` (a table) as a TOML document.
[[nodiscard]] std::string emit_document(const Value& root, Layout layout);

// A string value: literal form ('...', '''...''', or '''<LF>...''') when the
// text has a backslash and can be written literally, else basic form
// ("..." or """<LF>...""") with \b \t \f \r \" \\ escapes, \n in the one-line
// form, and \uXXXX (upper-case hex) for other control characters.
[[nodiscard]] std::string emit_string(std::string_view text);
// A key: bare when non-empty and made only of A-Z a-z 0-9 _ -, else a
// one-line basic string.
[[nodiscard]] std::string emit_key(std::string_view key);
// Shortest decimal that reads back as the same number, never an exponent,
// ".0" appended to whole numbers; nan, -nan, inf, -inf.
[[nodiscard]] std::string emit_float(double value);

}  // namespace toml
