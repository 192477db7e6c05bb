// A tool call's answer written in one pass.
#pragma once

#include <optional>
#include <string>

#include "core/json.hpp"

namespace mcp_dravel {

// What a tool hands back: a JSON value, or the compact text of one already
// printed (an answer of thousands of records written straight from the
// records, with no tree built for it). Either gives the same response.
struct ToolAnswer {
  ToolAnswer() = default;
  ToolAnswer(core::Json v) : value(std::move(v)) {}  // NOLINT(google-explicit-constructor)
  // `text` is to_compact_json of a value that holds no binary.
  [[nodiscard]] static ToolAnswer printed(std::string text);
  // The value, read back from its text when it came printed.
  [[nodiscard]] core::Json take_value() &&;

  core::Json value;
  std::optional<std::string> compact;
};

// success_response(id, tool_call_result(value)), byte for byte, written into
// one buffer: a listing of thousands of issues is neither copied into a
// second tree nor printed and then quoted.
[[nodiscard]] std::string tool_call_response(const core::Json& id, const ToolAnswer& answer);

}  // namespace mcp_dravel
