// The generic TOML value tree shared by the reader, the record engine and the
// writer.
//
// A parsed document keeps every table's keys in the order of the text, with
// the byte span of each key and value, so errors can point into the source.
// A value tree (the form records are read from on the value path and written
// into for the sorted wire format) keeps each table's keys in ascending byte
// order and carries no positions; `sorted` marks such tables.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace toml {

enum class Kind : std::uint8_t { String, Integer, Float, Boolean, Datetime, Array, Table };

// Byte offsets into the parsed text; `begin == kNone` when unknown.
struct Span {
  static constexpr std::uint32_t kNone = 0xffffffffu;
  std::uint32_t begin = kNone;
  std::uint32_t end = kNone;
  [[nodiscard]] bool known() const { return begin != kNone; }
};

// How a table or array came to be in the document. Only the parser cares:
// it enforces TOML's rules on redefining tables and appending to arrays.
enum class Origin : std::uint8_t {
  Value,         // built in memory, or a plain value
  Inline,        // { ... } or [ ... ] in the text: closed once written
  Header,        // [a.b] defined this table
  Implicit,      // created on the way to a deeper header; may still be defined
  Dotted,        // created by a dotted key a.b = 1
  ArrayOfTables  // [[a.b]] created this array
};

struct Entry;

struct Value {
  Kind kind = Kind::Table;
  Origin origin = Origin::Value;
  bool sorted = false;  // table keys held in ascending byte order
  bool boolean = false;
  std::int64_t integer = 0;
  double floating = 0.0;
  std::string text;            // String, or a Datetime's canonical text
  std::vector<Value> items;    // Array
  std::vector<Entry> entries;  // Table
  Span span;

  static Value make_string(std::string s);
  static Value make_integer(std::int64_t v);
  static Value make_float(double v);
  static Value make_boolean(bool v);
  static Value make_datetime(std::string canonical_text);
  static Value make_array();
  static Value make_table();
  // A table that keeps its keys in byte order (a value tree table).
  static Value make_sorted_table();

  [[nodiscard]] bool is_table() const { return kind == Kind::Table; }
  [[nodiscard]] bool is_array() const { return kind == Kind::Array; }
  // A non-empty array whose every element is a table: written as [[...]].
  [[nodiscard]] bool is_array_of_tables() const;

  [[nodiscard]] const Value* find(std::string_view key) const;
  [[nodiscard]] Value* find(std::string_view key);
  // Adds a key (caller guarantees it is new). Sorted tables keep byte order.
  Value& insert(std::string key, Value value, Span key_span = {});

  friend bool operator==(const Value& a, const Value& b);
};

struct Entry {
  std::string key;
  Value value;
  Span key_span;
};

// Word for a value's kind in messages: "string", "integer", "float",
// "boolean", "datetime", "array", "table".
[[nodiscard]] std::string_view kind_name(Kind kind);

// Turns a parsed document value into a value tree: every table sorted by key,
// positions dropped. Date-times stay date-times.
void sort_tree(Value& value);
[[nodiscard]] Value to_value_tree(Value value);

}  // namespace toml
