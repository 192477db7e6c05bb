// Strict JSON records: one reader and one pretty writer for every record the
// code map stores as JSON, so every index file refuses bad input with the same
// texts and positions.
//
// A record type R describes itself once:
//
//   template <> struct core::JsonRecordTraits<Edge> {
//     static constexpr std::string_view name = "EdgeRecord";
//     static const auto& fields() {
//       static const auto f = std::make_tuple(
//           core::json_required("from", &Edge::from),
//           core::json_optional("annotation", &Edge::annotation));
//       return f;
//     }
//   };
//
// and is then read from an object (members in any order, unknown keys skipped
// with their value, repeated keys refused) or from an array (values in field
// order), and written as an object in field order with each field's omission
// rule. Enumerations name their texts with JsonEnumNames<E>.
//
// Error texts, each followed by " at line L column C" (line from 1, column the
// count of bytes read on that line):
//   missing field `k`, duplicate field `k`,
//   invalid length N, expected struct R with M elements,
//   invalid length N, expected a tuple of size 2  (a std::pair),
//   invalid type: <found>, expected <wanted>   (found: null, boolean `true`,
//     integer `5`, floating point `1.5`, string "x", sequence, map),
//   invalid value: integer `N`, expected u32,
//   unknown variant `x`, expected one of `a`, `b`,
//   EOF while parsing a value, expected value, expected ident,
//   trailing characters, trailing comma, recursion limit exceeded, ...
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace core {

struct JsonReadError {
  std::string message;
  std::size_t line = 0;  // 0: no position yet
  std::size_t column = 0;
  // The message with " at line L column C" when a position is known.
  [[nodiscard]] std::string text() const;
};

template <class T>
using JsonResult = std::expected<T, JsonReadError>;

// Shortest decimal that reads back to the same value: "1.0", "0.1", "1e21",
// "1.5e-7". Callers never pass a non-finite value.
[[nodiscard]] std::string format_json_f64(double value);
[[nodiscard]] std::string format_json_f32(float value);

// A number as read from the text.
struct JsonNumber {
  enum class Kind : std::uint8_t { Unsigned, Signed, Float } kind = Kind::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
  // "integer `5`", "integer `-1`" or "floating point `1.5`".
  [[nodiscard]] std::string describe() const;
};

// A cursor over the text with the byte-level rules of the format.
class JsonReader {
 public:
  explicit JsonReader(std::string_view text) : text_(text) {}

  // Skips blanks, tabs, line feeds and carriage returns; the next byte.
  [[nodiscard]] std::optional<unsigned char> peek_non_ws();
  [[nodiscard]] std::optional<unsigned char> peek() const;
  void eat() { ++pos_; }

  // Errors at the position after the last byte read, or at the next byte.
  [[nodiscard]] JsonReadError error(std::string message) const;
  [[nodiscard]] JsonReadError peek_error(std::string message) const;
  // Gives an error without a position the current position.
  [[nodiscard]] JsonReadError fix(JsonReadError err) const;

  // The next value's kind as "invalid type: <found>, expected <wanted>",
  // reading the value where that is needed to describe it.
  [[nodiscard]] JsonReadError invalid_type(std::string_view expected);

  // After the opening quote was eaten: the string's text.
  [[nodiscard]] JsonResult<std::string> read_string_body();
  // A string value (after white space), else an invalid-type error.
  [[nodiscard]] JsonResult<std::string> read_string(std::string_view expected);
  // The rest of a keyword whose first byte was eaten ("ull" for null).
  [[nodiscard]] JsonResult<void> read_ident(std::string_view rest);
  // A number at the current byte ('-' or a digit). A float beyond the f64
  // range is refused unless `check_range` is false (a skipped value).
  [[nodiscard]] JsonResult<JsonNumber> read_number(bool check_range = true);
  // Reads and drops any one value.
  [[nodiscard]] JsonResult<void> skip_value();
  // Consumes `null` when it comes next; false when another value comes.
  [[nodiscard]] JsonResult<bool> take_null();
  // The ':' between a key and its value.
  [[nodiscard]] JsonResult<void> read_colon();

  // Object and array traversal. next_key gives the next key or none at '}'
  // (left unread); next_element tells whether another element follows.
  [[nodiscard]] JsonResult<std::optional<std::string>> next_key(bool& first);
  [[nodiscard]] JsonResult<bool> next_element(bool& first);
  [[nodiscard]] JsonResult<void> end_object();
  [[nodiscard]] JsonResult<void> end_array();
  // Nesting bound: 128 levels.
  [[nodiscard]] JsonResult<void> enter();
  void leave() { ++depth_left_; }

  // Only white space may follow the value.
  [[nodiscard]] JsonResult<void> finish();

 private:
  struct Position {
    std::size_t line, column;
  };
  [[nodiscard]] Position position_of(std::size_t index) const;

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_left_ = 128;
};

// ---- the pretty writer --------------------------------------------------------

// Two spaces a level, "key": value, `[]` and `{}` for empty blocks, non-ASCII
// kept as UTF-8, no newline after the last bracket.
class JsonWriter {
 public:
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The key of the next member of the open object.
  void key(std::string_view key);
  void string(std::string_view text);
  void null();
  void boolean(bool value);
  void unsigned_integer(std::uint64_t value);
  void signed_integer(std::int64_t value);
  // A non-finite value never reaches the text: NaN is written as 0.0 and an
  // infinity as the largest finite value of the width, so that every written
  // file reads back.
  void f64(double value);
  void f32(float value);

  [[nodiscard]] const std::string& text() const { return out_; }
  [[nodiscard]] std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent();
  void write_escaped(std::string_view text);
  std::string out_;
  struct Frame {
    bool has_value = false;
  };
  std::vector<Frame> frames_;
  bool after_key_ = false;
};

// ---- codecs -------------------------------------------------------------------

template <class T, class Enable = void>
struct JsonCodec;

template <class E>
struct JsonEnumNames;  // static constexpr std::array values{std::pair{E::A, std::string_view{"a"}}, ...}

template <class R>
struct JsonRecordTraits;  // static constexpr std::string_view name; static const auto& fields();

template <class T>
concept JsonHasEnumNames = requires { JsonEnumNames<T>::values; };
template <class T>
concept JsonHasRecordTraits = requires {
  JsonRecordTraits<T>::name;
  JsonRecordTraits<T>::fields();
};

template <class T>
[[nodiscard]] JsonResult<T> json_read_value(JsonReader& r) {
  return JsonCodec<T>::read(r);
}
template <class T>
void json_write_value(JsonWriter& w, const T& value) {
  JsonCodec<T>::write(w, value);
}

template <>
struct JsonCodec<std::string> {
  static JsonResult<std::string> read(JsonReader& r) { return r.read_string("a string"); }
  static void write(JsonWriter& w, const std::string& v) { w.string(v); }
};

template <>
struct JsonCodec<bool> {
  static JsonResult<bool> read(JsonReader& r);
  static void write(JsonWriter& w, bool v) { w.boolean(v); }
};

// Reads a number for an integer field of `bits` width; the expected word is
// "u8", "u32", "i64", ...
[[nodiscard]] JsonResult<std::uint64_t> json_read_unsigned(JsonReader& r, std::uint64_t max,
                                                           std::string_view expected);
[[nodiscard]] JsonResult<std::int64_t> json_read_signed(JsonReader& r, std::int64_t min, std::int64_t max,
                                                        std::string_view expected);
[[nodiscard]] JsonResult<double> json_read_float(JsonReader& r, std::string_view expected);

template <class T>
struct JsonCodec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static constexpr std::string_view word() {
    constexpr bool s = std::is_signed_v<T>;
    switch (sizeof(T)) {
      case 1: return s ? "i8" : "u8";
      case 2: return s ? "i16" : "u16";
      case 4: return s ? "i32" : "u32";
      default: return s ? "i64" : "u64";
    }
  }
  static JsonResult<T> read(JsonReader& r) {
    if constexpr (std::is_unsigned_v<T>) {
      auto v = json_read_unsigned(r, std::numeric_limits<T>::max(), word());
      if (!v) return std::unexpected(std::move(v.error()));
      return static_cast<T>(*v);
    } else {
      auto v = json_read_signed(r, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), word());
      if (!v) return std::unexpected(std::move(v.error()));
      return static_cast<T>(*v);
    }
  }
  static void write(JsonWriter& w, T v) {
    if constexpr (std::is_unsigned_v<T>) w.unsigned_integer(v);
    else w.signed_integer(v);
  }
};

template <>
struct JsonCodec<double> {
  static JsonResult<double> read(JsonReader& r) { return json_read_float(r, "f64"); }
  static void write(JsonWriter& w, double v) { w.f64(v); }
};

template <>
struct JsonCodec<float> {
  static JsonResult<float> read(JsonReader& r) {
    auto v = json_read_float(r, "f32");
    if (!v) return std::unexpected(std::move(v.error()));
    return static_cast<float>(*v);
  }
  static void write(JsonWriter& w, float v) { w.f32(v); }
};

// `null` means none; anything else is the inner value.
template <class T>
struct JsonCodec<std::optional<T>> {
  static JsonResult<std::optional<T>> read(JsonReader& r) {
    auto is_null = r.take_null();
    if (!is_null) return std::unexpected(std::move(is_null.error()));
    if (*is_null) return std::optional<T>{};
    auto v = json_read_value<T>(r);
    if (!v) return std::unexpected(std::move(v.error()));
    return std::optional<T>{std::move(*v)};
  }
  static void write(JsonWriter& w, const std::optional<T>& v) {
    if (v) json_write_value(w, *v);
    else w.null();
  }
};

template <class T>
struct JsonCodec<std::vector<T>> {
  static JsonResult<std::vector<T>> read(JsonReader& r) {
    auto c = r.peek_non_ws();
    if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
    if (*c != '[') return std::unexpected(r.invalid_type("a sequence"));
    if (auto e = r.enter(); !e) return std::unexpected(std::move(e.error()));
    r.eat();
    std::vector<T> out;
    bool first = true;
    JsonReadError err;
    bool failed = false;
    for (;;) {
      auto more = r.next_element(first);
      if (!more) {
        err = std::move(more.error());
        failed = true;
        break;
      }
      if (!*more) break;
      auto v = json_read_value<T>(r);
      if (!v) {
        err = std::move(v.error());
        failed = true;
        break;
      }
      out.push_back(std::move(*v));
    }
    r.leave();
    if (failed) return std::unexpected(std::move(err));
    if (auto e = r.end_array(); !e) return std::unexpected(std::move(e.error()));
    return out;
  }
  static void write(JsonWriter& w, const std::vector<T>& v) {
    w.begin_array();
    for (const auto& x : v) json_write_value(w, x);
    w.end_array();
  }
};

// A string-keyed map; of two equal keys the last wins. Written in key order.
template <class T>
struct JsonCodec<std::map<std::string, T>> {
  static JsonResult<std::map<std::string, T>> read(JsonReader& r) {
    auto c = r.peek_non_ws();
    if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
    if (*c != '{') return std::unexpected(r.invalid_type("a map"));
    if (auto e = r.enter(); !e) return std::unexpected(std::move(e.error()));
    r.eat();
    std::map<std::string, T> out;
    bool first = true;
    JsonReadError err;
    bool failed = false;
    for (;;) {
      auto key = r.next_key(first);
      if (!key) {
        err = std::move(key.error());
        failed = true;
        break;
      }
      if (!*key) break;
      if (auto colon = r.read_colon(); !colon) {
        err = std::move(colon.error());
        failed = true;
        break;
      }
      auto v = json_read_value<T>(r);
      if (!v) {
        err = std::move(v.error());
        failed = true;
        break;
      }
      out.insert_or_assign(std::move(**key), std::move(*v));
    }
    r.leave();
    if (failed) return std::unexpected(std::move(err));
    if (auto e = r.end_object(); !e) return std::unexpected(std::move(e.error()));
    return out;
  }
  static void write(JsonWriter& w, const std::map<std::string, T>& v) {
    w.begin_object();
    for (const auto& [k, x] : v) {
      w.key(k);
      json_write_value(w, x);
    }
    w.end_object();
  }
};

namespace json_detail {
// "invalid length N, expected a tuple of size M".
[[nodiscard]] JsonReadError invalid_tuple_length(std::size_t n, std::size_t size);
// After a failed record read: an error without a position gets the position
// after the closing bracket (when that comes next).
[[nodiscard]] JsonReadError close_after_error(JsonReader& r, JsonReadError err, char close);

// The reader stands at the opening bracket of a fixed-shape value (a record
// or a tuple): enters it, reads its content with `content`, and expects the
// closing bracket `close` ('}' or ']').
template <class Content>
auto read_enclosed(JsonReader& r, char close, Content&& content) -> decltype(content(r)) {
  if (auto e = r.enter(); !e) return std::unexpected(std::move(e.error()));
  r.eat();
  auto result = content(r);
  r.leave();
  if (!result) return std::unexpected(close_after_error(r, std::move(result.error()), close));
  if (auto e = close == '}' ? r.end_object() : r.end_array(); !e) return std::unexpected(std::move(e.error()));
  return result;
}
}  // namespace json_detail

// A pair is an array of exactly two values: "a tuple of size 2".
template <class A, class B>
struct JsonCodec<std::pair<A, B>> {
  static JsonResult<std::pair<A, B>> read(JsonReader& r) {
    auto c = r.peek_non_ws();
    if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
    if (*c != '[') return std::unexpected(r.invalid_type("a tuple of size 2"));
    return json_detail::read_enclosed(r, ']', read_elements);
  }
  static void write(JsonWriter& w, const std::pair<A, B>& v) {
    w.begin_array();
    json_write_value(w, v.first);
    json_write_value(w, v.second);
    w.end_array();
  }

 private:
  static JsonResult<std::pair<A, B>> read_elements(JsonReader& r) {
    bool first = true;
    auto more = r.next_element(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return std::unexpected(json_detail::invalid_tuple_length(0, 2));
    auto a = json_read_value<A>(r);
    if (!a) return std::unexpected(std::move(a.error()));
    more = r.next_element(first);
    if (!more) return std::unexpected(std::move(more.error()));
    if (!*more) return std::unexpected(json_detail::invalid_tuple_length(1, 2));
    auto b = json_read_value<B>(r);
    if (!b) return std::unexpected(std::move(b.error()));
    return std::pair<A, B>{std::move(*a), std::move(*b)};
  }
};

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
[[nodiscard]] std::string json_expected_variants(const std::string_view* names, std::size_t count);

// Reads an enumeration text: a JSON string, or a one-key object whose value
// is null. Returns the index into `names`.
[[nodiscard]] JsonResult<std::size_t> json_read_variant(JsonReader& r, const std::string_view* names,
                                                        std::size_t count);

template <JsonHasEnumNames E>
struct JsonCodec<E> {
  static constexpr auto& values = JsonEnumNames<E>::values;
  static JsonResult<E> read(JsonReader& r) {
    static const auto names = [] {
      std::array<std::string_view, std::tuple_size_v<std::remove_cvref_t<decltype(values)>>> n{};
      for (std::size_t i = 0; i < n.size(); ++i) n[i] = values[i].second;
      return n;
    }();
    auto idx = json_read_variant(r, names.data(), names.size());
    if (!idx) return std::unexpected(std::move(idx.error()));
    return values[*idx].first;
  }
  static void write(JsonWriter& w, E v) { w.string(text(v)); }
  static std::string_view text(E v) {
    for (const auto& [e, t] : values)
      if (e == v) return t;
    return {};
  }
};

template <JsonHasEnumNames E>
[[nodiscard]] std::string_view json_enum_text(E v) {
  return JsonCodec<E>::text(v);
}

// ---- record fields --------------------------------------------------------------

enum class JsonWriteRule : std::uint8_t {
  Always,      // always written
  OmitNone,    // optional: left out when none
  NullIfNone,  // optional: written as null when none
  OmitEmpty,   // list or map: left out when empty
  OnlyTrue,    // boolean: written only when true
};

template <class R, class T>
struct JsonField {
  using Type = T;
  std::string_view key;
  T R::*member;
  bool required = true;  // absent: "missing field" (else the default value)
  JsonWriteRule write_rule = JsonWriteRule::Always;
  std::string_view alias{};  // a further key read into the same field
  // The array form must hold this field's element even though the object
  // form may leave the key out (null then stands for none).
  bool needed_in_array = false;

  JsonField with_alias(std::string_view a) const {
    JsonField f = *this;
    f.alias = a;
    return f;
  }
  [[nodiscard]] bool omitted(const R& record) const {
    const T& v = record.*member;
    switch (write_rule) {
      case JsonWriteRule::OmitNone:
        if constexpr (requires { v.has_value(); }) return !v.has_value();
        return false;
      case JsonWriteRule::OmitEmpty:
        if constexpr (requires { v.empty(); }) return v.empty();
        return false;
      case JsonWriteRule::OnlyTrue:
        if constexpr (std::is_same_v<T, bool>) return !v;
        return false;
      default: return false;
    }
  }
};

// Required on read, always written.
template <class R, class T>
constexpr JsonField<R, T> json_required(std::string_view key, T R::*m) {
  return {key, m, true, JsonWriteRule::Always};
}
// std::optional member: absent or null is none; left out when none.
template <class R, class T>
constexpr JsonField<R, T> json_optional(std::string_view key, T R::*m) {
  return {key, m, false, JsonWriteRule::OmitNone};
}
// std::optional member: absent or null is none; written as null when none.
template <class R, class T>
constexpr JsonField<R, T> json_nullable(std::string_view key, T R::*m) {
  return {key, m, false, JsonWriteRule::NullIfNone};
}
// Like json_nullable, but in the array form the element must be present
// (null for none): an array that ends before it is too short.
template <class R, class T>
constexpr JsonField<R, T> json_nullable_in_place(std::string_view key, T R::*m) {
  JsonField<R, T> f{key, m, false, JsonWriteRule::NullIfNone};
  f.needed_in_array = true;
  return f;
}
// Absent reads as the member's value-initialised default.
template <class R, class T>
constexpr JsonField<R, T> json_defaulted(std::string_view key, T R::*m, JsonWriteRule rule = JsonWriteRule::Always) {
  return {key, m, false, rule};
}

namespace json_detail {

template <class Tuple, class F, std::size_t... I>
void for_each_indexed(const Tuple& t, F&& f, std::index_sequence<I...>) {
  (f(std::get<I>(t), std::integral_constant<std::size_t, I>{}), ...);
}
template <class Tuple, class F>
void for_each_indexed(const Tuple& t, F&& f) {
  for_each_indexed(t, std::forward<F>(f), std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

[[nodiscard]] JsonReadError missing_field(std::string_view key);
[[nodiscard]] JsonReadError duplicate_field(std::string_view key);
[[nodiscard]] JsonReadError invalid_length(std::size_t n, std::string_view name, std::size_t count);

}  // namespace json_detail

// Reads one value of a record's field into the record.
template <class R>
struct JsonRecordCodec {
  using Fields = std::remove_cvref_t<decltype(JsonRecordTraits<R>::fields())>;
  static constexpr std::size_t count = std::tuple_size_v<Fields>;

  static JsonResult<R> read(JsonReader& r) {
    auto c = r.peek_non_ws();
    if (!c) return std::unexpected(r.peek_error("EOF while parsing a value"));
    if (*c == '{') return read_object(r);
    if (*c == '[') return read_array(r);
    return std::unexpected(r.invalid_type(std::string("struct ") + std::string(JsonRecordTraits<R>::name)));
  }

  static void write(JsonWriter& w, const R& record) {
    w.begin_object();
    json_detail::for_each_indexed(JsonRecordTraits<R>::fields(), [&](const auto& f, auto) {
      if (f.omitted(record)) return;
      w.key(f.key);
      json_write_value(w, record.*(f.member));
    });
    w.end_object();
  }

  // The field index of a key, or count for a key that names no field.
  static std::size_t field_index(std::string_view key) {
    std::size_t found = count;
    json_detail::for_each_indexed(JsonRecordTraits<R>::fields(), [&](const auto& f, auto i) {
      if (found == count && (f.key == key || (!f.alias.empty() && f.alias == key))) found = i;
    });
    return found;
  }

 private:
  static JsonResult<R> read_object(JsonReader& r) { return json_detail::read_enclosed(r, '}', read_members); }

  static JsonResult<R> read_members(JsonReader& r) {
    R out{};
    std::array<bool, count> seen{};
    bool first = true;
    for (;;) {
      auto key = r.next_key(first);
      if (!key) return std::unexpected(std::move(key.error()));
      if (!*key) break;
      std::size_t idx = field_index(**key);
      if (idx == count) {
        if (auto colon = r.read_colon(); !colon) return std::unexpected(std::move(colon.error()));
        if (auto s = r.skip_value(); !s) return std::unexpected(std::move(s.error()));
        continue;
      }
      if (seen[idx]) {
        std::string_view name;
        json_detail::for_each_indexed(JsonRecordTraits<R>::fields(), [&](const auto& f, auto i) {
          if (i == idx) name = f.key;
        });
        return std::unexpected(json_detail::duplicate_field(name));
      }
      seen[idx] = true;
      if (auto colon = r.read_colon(); !colon) return std::unexpected(std::move(colon.error()));
      std::optional<JsonReadError> err;
      json_detail::for_each_indexed(JsonRecordTraits<R>::fields(), [&](const auto& f, auto i) {
        if (i != idx) return;
        using T = typename std::remove_cvref_t<decltype(f)>::Type;
        auto v = json_read_value<T>(r);
        if (!v) err = std::move(v.error());
        else out.*(f.member) = std::move(*v);
      });
      if (err) return std::unexpected(std::move(*err));
    }
    std::optional<JsonReadError> missing;
    json_detail::for_each_indexed(JsonRecordTraits<R>::fields(), [&](const auto& f, auto i) {
      if (!missing && f.required && !seen[i]) missing = json_detail::missing_field(f.key);
    });
    if (missing) return std::unexpected(std::move(*missing));
    return out;
  }

  static JsonResult<R> read_array(JsonReader& r) { return json_detail::read_enclosed(r, ']', read_elements); }

  static JsonResult<R> read_elements(JsonReader& r) {
    R out{};
    bool first = true;
    std::optional<JsonReadError> err;
    json_detail::for_each_indexed(JsonRecordTraits<R>::fields(), [&](const auto& f, auto i) {
      if (err) return;
      auto more = r.next_element(first);
      if (!more) {
        err = std::move(more.error());
        return;
      }
      if (!*more) {
        if (f.required || f.needed_in_array) err = json_detail::invalid_length(i, JsonRecordTraits<R>::name, count);
        return;
      }
      using T = typename std::remove_cvref_t<decltype(f)>::Type;
      auto v = json_read_value<T>(r);
      if (!v) err = std::move(v.error());
      else out.*(f.member) = std::move(*v);
    });
    if (err) return std::unexpected(std::move(*err));
    return out;
  }
};

template <JsonHasRecordTraits R>
struct JsonCodec<R> : JsonRecordCodec<R> {};

// ---- whole documents ------------------------------------------------------------

// One value followed by nothing but white space.
template <class T>
[[nodiscard]] JsonResult<T> json_from_text(std::string_view text) {
  JsonReader r(text);
  auto v = json_read_value<T>(r);
  if (!v) return v;
  if (auto e = r.finish(); !e) return std::unexpected(std::move(e.error()));
  return v;
}

// The same with the error as a core::Error ("<message> at line L column C").
template <class T>
[[nodiscard]] Result<T> parse_json_as(std::string_view text) {
  auto v = json_from_text<T>(text);
  if (!v) return fail(v.error().text());
  return std::move(*v);
}

// Two-space pretty text without a trailing newline.
template <class T>
[[nodiscard]] std::string to_pretty_json_text(const T& value) {
  JsonWriter w;
  json_write_value(w, value);
  return w.take();
}

}  // namespace core
