// The code-map tool surface: the 33 tools in the order agents see them,
// each with its description, the JSON Schema of its arguments and the
// handler that serves a call.
#pragma once

#include <initializer_list>
#include <string_view>
#include <vector>

#include "core/json.hpp"
#include "mcp/tool_call.hpp"

namespace lorvex::mcp {

using ToolHandlerFn = ToolResult (*)(const ToolCall&);

struct ToolDefinition {
  std::string_view name;
  std::string_view description;
  Json input_schema;
  ToolHandlerFn handler = nullptr;
};

[[nodiscard]] std::vector<ToolDefinition> build_tool_registry();

// {"type":"object","properties":..,"required":[..],"additionalProperties":false}
[[nodiscard]] Json object_input_schema(Json properties, std::initializer_list<std::string_view> required);
[[nodiscard]] Json root_property_schema();
[[nodiscard]] Json string_array_property_schema(std::string_view description);
[[nodiscard]] Json required_names_json(std::initializer_list<std::string_view> names);

}  // namespace lorvex::mcp
