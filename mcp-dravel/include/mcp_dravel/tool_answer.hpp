// A tool call's answer written in one pass.
#pragma once

#include <string>

#include "core/json.hpp"

namespace mcp_dravel {

// success_response(id, tool_call_result(value)), byte for byte, written into
// one buffer: a listing of thousands of issues is neither copied into a
// second tree nor printed and then quoted.
[[nodiscard]] std::string tool_call_response(const core::Json& id, const core::Json& value);

}  // namespace mcp_dravel
