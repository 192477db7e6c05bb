// Helpers shared by the issue record tests: read a TOML snippet on either
// read path and show a failure the way a caller sees it.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "toml/parser.hpp"
#include "toml/record.hpp"

namespace model_test {

inline constexpr toml::Path kShard = toml::Path::ValueTree;
inline constexpr toml::Path kLegacy = toml::Path::Document;

inline const char* path_name(toml::Path path) { return path == kShard ? "shard" : "legacy"; }

// Parses `document` as a whole TOML document; on the shard path the result is
// turned into a value tree as the shard reader does.
inline toml::Value parse_on(std::string_view document, toml::Path path) {
  auto doc = toml::parse_document(document);
  EXPECT_TRUE(doc.has_value()) << (doc ? "" : toml::render_report(doc.error(), document));
  if (!doc) return toml::Value::make_table();
  return path == kShard ? toml::to_value_tree(std::move(*doc)) : std::move(*doc);
}

// The value of key `x` in `document` ("x = ..." or "[x]" sections).
inline toml::Value item_on(std::string_view document, toml::Path path) {
  toml::Value root = parse_on(document, path);
  const toml::Value* x = root.find("x");
  EXPECT_NE(x, nullptr) << document;
  return x ? *x : toml::Value::make_table();
}

// The message and the key path, without the source frame.
inline std::string plain_report(toml::ReadError error) {
  error.span = {};
  return toml::render_report(error);
}

// "" when T reads from key `x`, else the message and the key path.
template <class T>
std::string read_failure(std::string_view document, toml::Path path) {
  auto r = toml::from_value<T>(item_on(document, path), path);
  if (r) return "";
  return plain_report(r.error());
}

template <class T>
T read_ok(std::string_view document, toml::Path path) {
  auto r = toml::from_value<T>(item_on(document, path), path);
  EXPECT_TRUE(r.has_value()) << path_name(path) << ": " << (r ? "" : toml::render_report(r.error())) << "\n"
                             << document;
  return r ? std::move(*r) : T{};
}

// Key order of a table value, "a,b,c".
inline std::string keys_of(const toml::Value& table) {
  std::string out;
  for (const auto& e : table.entries) out += (out.empty() ? "" : ",") + e.key;
  return out;
}

}  // namespace model_test
