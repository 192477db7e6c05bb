// JSON written at the end of a buffer that already holds the rest of a
// document: a large answer is put together in one string, each value in the
// bytes the printed forms of core/json.hpp give it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json.hpp"

namespace core {

// The same bytes as to_compact_json(value).
void append_compact_json(std::string& out, const Json& value);
// The same bytes as json_quoted(text).
void append_json_quoted(std::string& out, std::string_view text);
// Both forms of a value an answer carries twice, its tree walked once:
// json_quoted(to_pretty_json(value)) at the end of `text` and
// to_compact_json(value) at the end of `compact`.
void append_pretty_quoted_and_compact(std::string& text, std::string& compact, const Json& value);
// json_quoted(to_pretty_json(value)) at the end of `text`, from `compact`,
// the bytes to_compact_json(value) gives a value that holds no binary: an
// answer printed straight from the records it shows is indented without
// being read back into a tree.
void append_pretty_quoted_of_compact(std::string& text, std::string_view compact);

// `text`, valid UTF-8, as the inside of a JSON string: quotes, backslashes
// and control bytes escaped as every writer of the project escapes them,
// every other byte as it is.
void append_json_escaped(std::string& out, std::string_view text);

// One object's members written in compact text at the end of `out`, in the
// order given: the caller gives them by ascending key, as a printed object
// holds them, and the bytes are those of to_compact_json. The object's
// braces open with the writer and close when it goes.
class CompactObject {
 public:
  explicit CompactObject(std::string& out) : out_(out) { out_ += '{'; }
  CompactObject(const CompactObject&) = delete;
  CompactObject& operator=(const CompactObject&) = delete;
  ~CompactObject() { out_ += '}'; }

  // The key of the next member; its value goes at the end of the buffer
  // handed back.
  std::string& key(std::string_view name) {
    if (!first_) out_ += ',';
    first_ = false;
    append_json_quoted(out_, name);
    out_ += ':';
    return out_;
  }
  void string(std::string_view name, std::string_view text) { append_json_quoted(key(name), text); }
  // null when absent.
  void optional_string(std::string_view name, const std::optional<std::string>& text) {
    if (text) string(name, *text);
    else key(name) += "null";
  }
  void strings(std::string_view name, const std::vector<std::string>& list) {
    std::string& out = key(name);
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (i != 0) out += ',';
      append_json_quoted(out, list[i]);
    }
    out += ']';
  }
  void value(std::string_view name, const Json& member) { append_compact_json(key(name), member); }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace core
