// Record mapping: one descriptor per record, one engine for every record.
//
// A record type R describes itself with a RecordTraits<R> specialisation:
//
//   template <> struct toml::RecordTraits<Milestone> {
//     static constexpr std::string_view name = "MilestoneRecord";
//     static const auto& fields() {
//       static const auto f = std::make_tuple(
//           toml::required("milestone_id", &Milestone::milestone_id),
//           toml::defaulted("status", &Milestone::status, Status::Open),
//           toml::optional("closed_at", &Milestone::closed_at),
//           toml::defaulted("issues", &Milestone::issues).skip_empty());
//       return f;
//     }
//   };
//
// and an enumeration with EnumNames<E>. The engine then reads the record from
// a table (keyed form) or an array (positional form) on either path, with the
// error texts callers and stored files depend on, and writes it back with the
// fields in declaration order and each field's omission rule.
//
// Two reading paths:
//   Path::Document  - a parsed document: keys in text order, errors carry the
//                     source position; a date-time reads as a map; surplus
//                     array elements are ignored.
//   Path::ValueTree - a value tree: keys in byte order, errors carry the key
//                     path only; a date-time reads as its text; surplus array
//                     elements are refused.
#pragma once

#include <array>
#include <cstdint>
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
#include "toml/emitter.hpp"
#include "toml/parser.hpp"
#include "toml/value.hpp"

namespace toml {

enum class Path : std::uint8_t { Document, ValueTree };

// ---- messages ---------------------------------------------------------------

// What a value is, for "invalid type: <found>, expected <wanted>":
// string "text", integer `5`, floating point `1.5`, boolean `true`, sequence,
// map (a date-time is a map on the document path and its text on the value
// path).
[[nodiscard]] std::string describe_found(const Value& value, Path path);
[[nodiscard]] ReadError invalid_type(const Value& value, Path path, std::string_view expected);
[[nodiscard]] ReadError make_error(std::string message);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
[[nodiscard]] std::string expected_variants(const std::string_view* names, std::size_t count);

// ---- customisation points --------------------------------------------------

// Codec<T>: static ReadResult<T> read(const Value&, Path); static Value write(const T&).
template <class T, class Enable = void>
struct Codec;

// Enumerations: static constexpr std::array<std::pair<E, std::string_view>, N> values.
template <class E>
struct EnumNames;

// Records: static constexpr std::string_view name; static const auto& fields().
template <class R>
struct RecordTraits;

template <class T>
concept HasEnumNames = requires { EnumNames<T>::values; };
template <class T>
concept HasRecordTraits = requires { RecordTraits<T>::name; RecordTraits<T>::fields(); };

// Reads a nested value and, on the document path, pins an error without a
// position to the value's span.
template <class T>
[[nodiscard]] ReadResult<T> read_value(const Value& value, Path path) {
  auto result = Codec<T>::read(value, path);
  if (!result && path == Path::Document && !result.error().span.known()) result.error().span = value.span;
  return result;
}

template <class T>
[[nodiscard]] Value write_value(const T& value) {
  return Codec<T>::write(value);
}

// ---- field descriptors -------------------------------------------------------

enum class ReadRule : std::uint8_t { Required, Default, Optional };

template <class R, class T>
struct Field {
  using Record = R;
  using Type = T;
  std::string_view key;
  T R::*member;
  ReadRule read_rule = ReadRule::Required;
  T default_value{};
  // Write rule: the field is left out when this returns true. A none
  // optional is always left out.
  bool (*omit)(const T& value, const T& default_value) = nullptr;
  std::string_view alias{};

  // Left out on write when empty (a list or a text, or an optional holding one).
  Field skip_empty() const {
    Field f = *this;
    f.omit = [](const T& v, const T&) {
      if constexpr (requires { v->empty(); }) return !v.has_value() || v->empty();
      else return v.empty();
    };
    return f;
  }
  // Left out on write when equal to the default.
  Field skip_default() const {
    Field f = *this;
    f.omit = [](const T& v, const T& d) { return v == d; };
    return f;
  }
  // Left out on write when the predicate holds.
  Field skip_if(bool (*predicate)(const T&, const T&)) const {
    Field f = *this;
    f.omit = predicate;
    return f;
  }
  // A second key that reads into this field.
  Field with_alias(std::string_view other) const {
    Field f = *this;
    f.alias = other;
    return f;
  }
};

template <class R, class T>
Field<R, T> required(std::string_view key, T R::*member) {
  return Field<R, T>{key, member, ReadRule::Required, T{}, nullptr, {}};
}

template <class R, class T>
Field<R, T> defaulted(std::string_view key, T R::*member, T default_value = T{}) {
  return Field<R, T>{key, member, ReadRule::Default, std::move(default_value), nullptr, {}};
}

// Absent means none in a table; in the positional form the element must be
// there. A none value is never written.
template <class R, class T>
Field<R, std::optional<T>> optional(std::string_view key, std::optional<T> R::*member) {
  return Field<R, std::optional<T>>{key, member, ReadRule::Optional, std::nullopt, nullptr, {}};
}

// ---- the engine ---------------------------------------------------------------

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

template <class Tuple, class F, std::size_t... I>
void for_each_indexed(const Tuple& t, F&& f, std::index_sequence<I...>) {
  (f(std::integral_constant<std::size_t, I>{}, std::get<I>(t)), ...);
}

template <class Tuple, class F>
void for_each_indexed(const Tuple& t, F&& f) {
  for_each_indexed(t, std::forward<F>(f), std::make_index_sequence<std::tuple_size_v<Tuple>>{});
}

std::string short_array_message(std::size_t position, std::string_view name, std::size_t count);
std::string long_array_message(std::size_t count);
std::vector<const Entry*> entries_in_read_order(const Value& table, Path path);

template <class R, class Fld>
ReadResult<void> read_field(R& out, const Fld& field, const Value& v, Path path) {
  using T = typename Fld::Type;
  if constexpr (is_optional<T>::value) {
    auto r = read_value<typename T::value_type>(v, path);
    if (!r) return std::unexpected(std::move(r.error()));
    out.*(field.member) = std::move(*r);
  } else {
    auto r = read_value<T>(v, path);
    if (!r) return std::unexpected(std::move(r.error()));
    out.*(field.member) = std::move(*r);
  }
  return {};
}

template <class R>
ReadResult<R> read_keyed(const Value& table, Path path) {
  const auto& fields = RecordTraits<R>::fields();
  constexpr std::size_t N = std::tuple_size_v<std::decay_t<decltype(fields)>>;
  R out{};
  std::array<bool, N> seen{};
  // A date-time on the document path stands for a table whose one key no
  // record knows: it reads like an empty table.
  if (table.kind == Kind::Table) {
    for (const Entry* entry : entries_in_read_order(table, path)) {
      std::optional<ReadError> failure, duplicate;
      bool matched = false;
      for_each_indexed(fields, [&](auto index, const auto& field) {
        if (matched || failure || duplicate) return;
        if (entry->key != field.key && (field.alias.empty() || entry->key != field.alias)) return;
        matched = true;
        if (seen[index]) {
          // Raised by the record, not by the value: no key joins the path.
          duplicate = make_error("duplicate field `" + std::string(field.key) + "`");
          if (path == Path::Document) duplicate->span = entry->key_span;
          return;
        }
        seen[index] = true;
        if (auto r = read_field(out, field, entry->value, path); !r) failure = std::move(r.error());
      });
      if (duplicate) return std::unexpected(std::move(*duplicate));
      if (failure) {
        ReadError e = std::move(*failure);
        e.keys.insert(e.keys.begin(), entry->key);
        if (path == Path::Document && !e.span.known()) e.span = entry->value.span.known() ? entry->value.span : entry->key_span;
        return std::unexpected(std::move(e));
      }
    }
  }
  std::optional<ReadError> missing;
  for_each_indexed(fields, [&](auto index, const auto& field) {
    if (seen[index] || missing) return;
    if (field.read_rule == ReadRule::Required)
      missing = make_error("missing field `" + std::string(field.key) + "`");
    else if (field.read_rule == ReadRule::Default)
      out.*(field.member) = field.default_value;
  });
  if (missing) return std::unexpected(std::move(*missing));
  return out;
}

template <class R>
ReadResult<R> read_positional(const Value& array, Path path) {
  const auto& fields = RecordTraits<R>::fields();
  constexpr std::size_t N = std::tuple_size_v<std::decay_t<decltype(fields)>>;
  R out{};
  std::optional<ReadError> failure;
  for_each_indexed(fields, [&](auto index, const auto& field) {
    if (failure) return;
    if (index < array.items.size()) {
      if (auto r = read_field(out, field, array.items[index], path); !r) failure = std::move(r.error());
    } else if (field.read_rule == ReadRule::Default) {
      out.*(field.member) = field.default_value;
    } else {
      failure = make_error(short_array_message(index, RecordTraits<R>::name, N));
    }
  });
  if (failure) return std::unexpected(std::move(*failure));
  if (path == Path::ValueTree && array.items.size() > N)
    return std::unexpected(make_error(long_array_message(array.items.size())));
  return out;
}

template <class F>
bool skip_on_write(const F& field, const typename F::Type& value) {
  if constexpr (is_optional<typename F::Type>::value) {
    if (!value.has_value()) return true;
  }
  return field.omit && field.omit(value, field.default_value);
}

}  // namespace detail

// Records.
template <class R>
struct Codec<R, std::enable_if_t<HasRecordTraits<R>>> {
  static ReadResult<R> read(const Value& v, Path path) {
    if (v.kind == Kind::Table || (v.kind == Kind::Datetime && path == Path::Document))
      return detail::read_keyed<R>(v, path);
    if (v.kind == Kind::Array) return detail::read_positional<R>(v, path);
    return std::unexpected(invalid_type(v, path, "struct " + std::string(RecordTraits<R>::name)));
  }
  static Value write(const R& record) {
    Value table = Value::make_table();
    detail::for_each_indexed(RecordTraits<R>::fields(), [&](auto, const auto& field) {
      const auto& member = record.*(field.member);
      if (detail::skip_on_write(field, member)) return;
      if constexpr (detail::is_optional<std::decay_t<decltype(member)>>::value)
        table.insert(std::string(field.key), write_value(*member));
      else
        table.insert(std::string(field.key), write_value(member));
    });
    return table;
  }
};

// Enumerations: a string naming the variant, or a table with one entry whose
// key names it and whose value is an empty table or array.
template <class E>
struct Codec<E, std::enable_if_t<HasEnumNames<E>>> {
  static std::string expected() {
    constexpr auto& values = EnumNames<E>::values;
    std::array<std::string_view, std::tuple_size_v<std::decay_t<decltype(values)>>> names{};
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = values[i].second;
    return expected_variants(names.data(), names.size());
  }
  static ReadResult<E> by_name(std::string_view name) {
    for (const auto& [value, text] : EnumNames<E>::values)
      if (text == name) return value;
    return std::unexpected(make_error("unknown variant `" + std::string(name) + "`, expected " + expected()));
  }
  static ReadResult<E> read(const Value& v, Path path) {
    if (v.kind == Kind::String || (v.kind == Kind::Datetime && path == Path::ValueTree)) return by_name(v.text);
    if (v.kind == Kind::Table) {
      if (v.entries.empty()) return std::unexpected(make_error("wanted exactly 1 element, found 0 elements"));
      if (v.entries.size() > 1) return std::unexpected(make_error("wanted exactly 1 element, more than 1 element"));
      const Entry& only = v.entries.front();
      auto e = by_name(only.key);
      if (!e) return e;
      const Value& payload = only.value;
      if (payload.kind == Kind::Table) {
        if (!payload.entries.empty()) return std::unexpected(make_error("expected empty table"));
      } else if (payload.kind == Kind::Array) {
        if (!payload.items.empty()) return std::unexpected(make_error("expected empty array"));
      } else {
        return std::unexpected(make_error("expected table, found " + std::string(kind_name(payload.kind))));
      }
      return e;
    }
    if (path == Path::Document) return std::unexpected(make_error("wanted string or table"));
    return std::unexpected(make_error("invalid type: unit variant, expected string only"));
  }
  static Value write(E value) {
    for (const auto& [v, text] : EnumNames<E>::values)
      if (v == value) return Value::make_string(std::string(text));
    return Value::make_string({});
  }
};

template <>
struct Codec<std::string> {
  static ReadResult<std::string> read(const Value& v, Path path);
  static Value write(const std::string& s) { return Value::make_string(s); }
};

template <>
struct Codec<bool> {
  static ReadResult<bool> read(const Value& v, Path path);
  static Value write(bool b) { return Value::make_boolean(b); }
};

template <>
struct Codec<double> {
  static ReadResult<double> read(const Value& v, Path path);
  static Value write(double d) { return Value::make_float(d); }
};

template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "i64";
  else if constexpr (std::is_same_v<T, std::size_t>) return "usize";
  else return "integer";
}

ReadResult<std::int64_t> read_integer(const Value& v, Path path, std::string_view name, long double min,
                                      long double max);

// Integers: TOML integers in the type's range. Unsigned 64-bit values are
// written saturated at the largest TOML integer so a record stays writable.
template <class T>
struct Codec<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool>>> {
  static ReadResult<T> read(const Value& v, Path path) {
    auto r = read_integer(v, path, integer_name<T>(), static_cast<long double>(std::numeric_limits<T>::min()),
                          static_cast<long double>(std::numeric_limits<T>::max()));
    if (!r) return std::unexpected(std::move(r.error()));
    return static_cast<T>(*r);
  }
  static Value write(T value) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
      constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      return Value::make_integer(static_cast<std::int64_t>(value > kMax ? kMax : value));
    } else {
      return Value::make_integer(static_cast<std::int64_t>(value));
    }
  }
};

template <class T>
struct Codec<std::vector<T>> {
  static ReadResult<std::vector<T>> read(const Value& v, Path path) {
    if (v.kind != Kind::Array) return std::unexpected(invalid_type(v, path, "a sequence"));
    std::vector<T> out;
    out.reserve(v.items.size());
    for (const auto& item : v.items) {
      auto r = read_value<T>(item, path);
      if (!r) return std::unexpected(std::move(r.error()));
      out.push_back(std::move(*r));
    }
    return out;
  }
  static Value write(const std::vector<T>& list) {
    Value arr = Value::make_array();
    arr.items.reserve(list.size());
    for (const auto& item : list) arr.items.push_back(write_value(item));
    return arr;
  }
};

// A map keeps whatever keys the table holds, in byte order.
template <class T>
struct Codec<std::map<std::string, T>> {
  static ReadResult<std::map<std::string, T>> read(const Value& v, Path path) {
    if (v.kind != Kind::Table) return std::unexpected(invalid_type(v, path, "a map"));
    std::map<std::string, T> out;
    for (const Entry* e : detail::entries_in_read_order(v, path)) {
      auto r = read_value<T>(e->value, path);
      if (!r) {
        r.error().keys.insert(r.error().keys.begin(), e->key);
        if (path == Path::Document && !r.error().span.known()) r.error().span = e->key_span;
        return std::unexpected(std::move(r.error()));
      }
      out.emplace(e->key, std::move(*r));
    }
    return out;
  }
  static Value write(const std::map<std::string, T>& map) {
    Value table = Value::make_table();
    for (const auto& [k, item] : map) table.insert(k, write_value(item));
    return table;
  }
};

// Any TOML value, kept as it is.
template <>
struct Codec<Value> {
  static ReadResult<Value> read(const Value& v, Path) { return v; }
  static Value write(const Value& v) { return v; }
};

// ---- entry points ----------------------------------------------------------------

// Reads T from a value on the given path.
template <class T>
[[nodiscard]] ReadResult<T> from_value(const Value& value, Path path) {
  return read_value<T>(value, path);
}

// The value of T with its tables in declaration order (the text form).
template <class T>
[[nodiscard]] Value to_value(const T& value) {
  return write_value(value);
}

// The value-tree form: every table in byte order of its keys.
template <class T>
[[nodiscard]] Value to_tree(const T& value) {
  return to_value_tree(write_value(value));
}

// The text writer: the record as a whole document.
template <class T>
[[nodiscard]] std::string to_toml(const T& record, Layout layout) {
  return emit_document(to_value(record), layout);
}

// Parses `text` as one document whose root table is the record; the error is
// the rendered report.
template <class T>
[[nodiscard]] core::Result<T> parse_record(std::string_view text) {
  auto doc = parse_document(text);
  if (!doc) return std::unexpected(to_error(doc.error(), text));
  auto r = from_value<T>(*doc, Path::Document);
  if (!r) return std::unexpected(to_error(r.error(), text));
  return std::move(*r);
}

}  // namespace toml
