// The TOML form of the JSON records that also appear in the structured map
// document: the same keys in the same order, with every absent optional left
// out (TOML has no null, so a field written as null in JSON is omitted here).
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "core/json_read.hpp"
#include "lorvex_index/name_list.hpp"
#include "toml/value.hpp"

namespace lorvex {

// A 32-bit float as the double with the same shortest digits, so 0.1f is
// written as 0.1 rather than the digits of the nearest double.
[[nodiscard]] double widen_shortest(float value);

template <class T>
[[nodiscard]] toml::Value to_toml_form(const T& value);

namespace toml_form_detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

}  // namespace toml_form_detail

template <class T>
toml::Value to_toml_form(const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return toml::Value::make_string(value);
  } else if constexpr (std::is_same_v<T, NameList>) {
    auto arr = toml::Value::make_array();
    for (std::string_view x : value) arr.items.push_back(toml::Value::make_string(std::string(x)));
    return arr;
  } else if constexpr (std::is_same_v<T, bool>) {
    return toml::Value::make_boolean(value);
  } else if constexpr (std::is_integral_v<T>) {
    if constexpr (std::is_unsigned_v<T> && sizeof(T) == 8) {
      auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
      return toml::Value::make_integer(static_cast<std::int64_t>(value > max ? max : value));
    } else {
      return toml::Value::make_integer(static_cast<std::int64_t>(value));
    }
  } else if constexpr (std::is_same_v<T, float>) {
    float v = std::isfinite(value) ? value : 0.0f;
    return toml::Value::make_float(widen_shortest(v));
  } else if constexpr (std::is_same_v<T, double>) {
    return toml::Value::make_float(std::isfinite(value) ? value : 0.0);
  } else if constexpr (core::JsonHasEnumNames<T>) {
    return toml::Value::make_string(std::string(core::json_enum_text(value)));
  } else if constexpr (toml_form_detail::IsVector<T>::value) {
    auto arr = toml::Value::make_array();
    for (const auto& x : value) arr.items.push_back(to_toml_form(x));
    return arr;
  } else if constexpr (core::JsonHasRecordTraits<T>) {
    auto table = toml::Value::make_table();
    core::json_detail::for_each_indexed(core::JsonRecordTraits<T>::fields(), [&](const auto& f, auto) {
      if (f.omitted(value)) return;
      const auto& member = value.*(f.member);
      using M = std::remove_cvref_t<decltype(member)>;
      if constexpr (toml_form_detail::IsOptional<M>::value) {
        if (!member) return;
        table.insert(std::string(f.key), to_toml_form(*member));
      } else {
        table.insert(std::string(f.key), to_toml_form(member));
      }
    });
    return table;
  } else {
    static_assert(sizeof(T) == 0, "no TOML form for this type");
  }
}

}  // namespace lorvex
