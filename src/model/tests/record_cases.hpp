// Shared helpers of the record tests: read a record from TOML text on either
// path, and report the outcome as one comparable string.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "toml/record.hpp"

namespace model::testing {

// Parses `text` and reads T from the root (or from the root's `key`).
template <class T>
toml::ReadResult<T> read_as(std::string_view text, toml::Path path, std::string_view key = {}) {
  auto doc = toml::parse_document(text);
  if (!doc) return std::unexpected(doc.error());
  toml::Value root = path == toml::Path::ValueTree ? toml::to_value_tree(*doc) : *doc;
  const toml::Value* item = &root;
  if (!key.empty()) {
    item = root.find(key);
    if (item == nullptr) return std::unexpected(toml::make_error("test document has no key " + std::string(key)));
  }
  return toml::from_value<T>(*item, path);
}

// "ok" or the error message followed by " in <key path>" when there is one.
template <class T>
std::string outcome(const toml::ReadResult<T>& r) {
  if (r) return "ok";
  std::string out = r.error().message;
  if (!r.error().keys.empty()) {
    out += " in ";
    for (std::size_t i = 0; i < r.error().keys.size(); ++i) out += (i ? "." : "") + r.error().keys[i];
  }
  return out;
}

// Reads the text back with the document path and checks it reproduces the
// same bytes when written again.
template <class T>
void expect_text_round_trip(const std::string& text, toml::Layout layout) {
  auto back = toml::parse_record<T>(text);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(toml::to_toml(*back, layout), text);
}

}  // namespace model::testing
