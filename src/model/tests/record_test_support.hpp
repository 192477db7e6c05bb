// Helpers shared by the record tests: read a record placed under the key `v`
// of a small document on either reading path, and write it back.
#pragma once

#include <string>
#include <string_view>

#include "toml/record.hpp"

namespace model_test {

template <class T>
struct Holder {
  T v{};
};

}  // namespace model_test

template <class T>
struct toml::RecordTraits<model_test::Holder<T>> {
  static constexpr std::string_view name = "Holder";
  static const auto& fields() {
    static const auto f = std::make_tuple(toml::required("v", &model_test::Holder<T>::v));
    return f;
  }
};

namespace model_test {

inline toml::Value parsed(std::string_view text, toml::Path path) {
  auto doc = toml::parse_document(text);
  if (!doc) return toml::Value::make_string("unparsable: " + doc.error().message);
  return path == toml::Path::Document ? std::move(*doc) : toml::to_value_tree(std::move(*doc));
}

// "ok", or the error message (without position or key path).
template <class T>
std::string outcome(std::string_view text, toml::Path path) {
  auto r = toml::from_value<Holder<T>>(parsed(text, path), path);
  return r ? "ok" : r.error().message;
}

template <class T>
T read_ok(std::string_view text, toml::Path path) {
  auto r = toml::from_value<Holder<T>>(parsed(text, path), path);
  return r ? std::move(r->v) : T{};
}

// The record written alone as a document (compact layout).
template <class T>
std::string written(const T& record) {
  return toml::to_toml(record, toml::Layout::Compact);
}

inline constexpr toml::Path kBoth[] = {toml::Path::Document, toml::Path::ValueTree};

}  // namespace model_test
