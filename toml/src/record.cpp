/*
 * Turns parsed values into plain C++ types, or into a ReadError that says what was found and what
 * was expected. The Codec readers and read_integer test the value's kind and hand a mismatch to
 * invalid_type, which takes its wording from describe_found. The Path argument travels along
 * because a datetime reads as a string from a value tree but not from a document. The detail
 * helpers supply array length messages and the order in which a table's entries are visited.
 */
#include "toml/record.hpp"

#include "core/debug_text.hpp"

#include <algorithm>
#include <cmath>

namespace toml {

namespace {

std::string describe_float(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  return emit_float(d);
}

}  // namespace

std::string describe_found(const Value& value, Path path) {
  switch (value.kind) {
    case Kind::String:
      return "string " + core::debug_quoted(value.text);
    case Kind::Integer:
      return "integer `" + std::to_string(value.integer) + "`";
    case Kind::Float:
      return "floating point `" + describe_float(value.floating) + "`";
    case Kind::Boolean:
      return std::string("boolean `") + (value.boolean ? "true" : "false") + "`";
    case Kind::Datetime:
      // From a document a datetime is reported as a map, so a failed string read there says
      // "invalid type: map, expected a string". In a value tree it is reported as its quoted text.
      return path == Path::Document ? "map" : "string " + core::debug_quoted(value.text);
    case Kind::Array:
      return "sequence";
    case Kind::Table:
      return "map";
  }
  return "value";
}

ReadError make_error(std::string message) {
  ReadError e;
  e.message = std::move(message);
  return e;
}

ReadError invalid_type(const Value& value, Path path, std::string_view expected) {
  return make_error("invalid type: " + describe_found(value, path) + ", expected " + std::string(expected));
}

std::string expected_variants(const std::string_view* names, std::size_t count) {
  if (count == 0) return "there are no variants";
  if (count == 1) return "`" + std::string(names[0]) + "`";
  if (count == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  std::string out = "one of ";
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += ", ";
    out += "`" + std::string(names[i]) + "`";
  }
  return out;
}

ReadResult<std::string> Codec<std::string>::read(const Value& v, Path path) {
  if (v.kind == Kind::String || (v.kind == Kind::Datetime && path == Path::ValueTree)) return v.text;
  return std::unexpected(invalid_type(v, path, "a string"));
}

ReadResult<bool> Codec<bool>::read(const Value& v, Path path) {
  if (v.kind == Kind::Boolean) return v.boolean;
  return std::unexpected(invalid_type(v, path, "a boolean"));
}

ReadResult<double> Codec<double>::read(const Value& v, Path path) {
  if (v.kind == Kind::Float) return v.floating;
  // Integers widen, so `3` is accepted where a float is wanted. Magnitudes above 2^53 may be
  // rounded.
  if (v.kind == Kind::Integer) return static_cast<double>(v.integer);
  return std::unexpected(invalid_type(v, path, "f64"));
}

ReadResult<std::int64_t> read_integer(const Value& v, Path path, std::string_view name, long double min,
                                      long double max) {
  if (v.kind != Kind::Integer) return std::unexpected(invalid_type(v, path, name));
  auto n = static_cast<long double>(v.integer);
  // Both bounds are inclusive: with min 0 and max 255, 255 is returned and 256 becomes an "invalid
  // value" error, not "invalid type".
  if (n < min || n > max)
    return std::unexpected(
        make_error("invalid value: integer `" + std::to_string(v.integer) + "`, expected " + std::string(name)));
  return v.integer;
}

namespace detail {

std::string short_array_message(std::size_t position, std::string_view name, std::size_t count) {
  return "invalid length " + std::to_string(position) + ", expected struct " + std::string(name) + " with " +
         std::to_string(count) + (count == 1 ? " element" : " elements");
}

std::string long_array_message(std::size_t count) {
  return "invalid length " + std::to_string(count) + ", expected fewer elements in array";
}

// The pointers refer into table.entries, so the table must outlive the result and its entries must
// not be added to or removed meanwhile.
std::vector<const Entry*> entries_in_read_order(const Value& table, Path path) {
  std::vector<const Entry*> order;
  order.reserve(table.entries.size());
  for (const auto& e : table.entries) order.push_back(&e);
  // A table flagged as sorted is already in key order, and a document keeps its text order.
  if (path == Path::ValueTree && !table.sorted)
    std::stable_sort(order.begin(), order.end(), [](const Entry* a, const Entry* b) { return a->key < b->key; });
  return order;
}

}  // namespace detail

}  // namespace toml
