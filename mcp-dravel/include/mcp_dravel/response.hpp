// JSON-RPC envelopes, the typed error and the tools/call result shape.
// Every text built here is one compact line with object members in
// ascending byte order at every level (core::Json keeps them sorted).
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.hpp"

namespace mcp_dravel {

using core::Json;

// Kind words the library itself raises.
inline constexpr std::string_view kKindInvalidInput = "invalid_input";
inline constexpr std::string_view kKindInternal = "internal";
inline constexpr std::string_view kKindOwnerUnhealthy = "owner_unhealthy";
inline constexpr std::string_view kKindTransportFailure = "transport_failure";
inline constexpr std::string_view kKindOutcomeUnknown = "outcome_unknown";
inline constexpr std::string_view kKindBusy = "busy";

// The JSON-RPC codes of a refused call: arguments the tool cannot take, and
// a failure of the server's own.
inline constexpr std::int32_t kInvalidParams = -32602;
inline constexpr std::int32_t kInternalError = -32603;

// A tool handler's refusal: code, one-sentence message and, where the tool
// says more, data. It reaches the agent as the JSON-RPC error unchanged.
struct ToolError {
  std::int32_t code = kInvalidParams;
  std::string message;
  std::optional<Json> data;
  // The call had already changed what the server keeps when it failed: what
  // it changed stays, so the server treats the call as after any change it
  // makes and the answer says so.
  bool wrote = false;
  friend bool operator==(const ToolError&, const ToolError&) = default;

  // The message under `code`, with no data.
  [[nodiscard]] static ToolError refusal(std::string message, std::int32_t code = kInvalidParams) {
    return ToolError{code, std::move(message), std::nullopt, false};
  }
};

struct McpError {
  std::int32_t code = 0;
  std::string message;
  std::optional<std::string> kind;
  std::optional<Json> data;

  // -32602 with the message and no kind or data: the usual shape of a
  // handler's refusal of its arguments.
  [[nodiscard]] static McpError invalid_params(std::string message);
};

[[nodiscard]] std::string success_response(const Json& id, const Json& result);
[[nodiscard]] std::string error_response(const Json& id, std::int32_t code, std::string_view message);
[[nodiscard]] std::string error_to_response(const Json& id, const McpError& error);
[[nodiscard]] std::string error_response_with_kind(const Json& id, std::int32_t code, std::string_view message,
                                                   std::optional<std::string> kind, std::optional<Json> data);

// The error's `data` object: absent without kind and data; otherwise the
// members of an object `data` (any other value under "details"), then "kind".
[[nodiscard]] std::optional<Json> collect_error_data(const McpError& error);

// {"content":[{"text":...,"type":"text"}],"isError":false} plus
// "structuredContent" for every value that is not a string.
[[nodiscard]] Json tool_call_result(const Json& value);

// Adds the result metadata of the per-request metadata mode; text that is
// not JSON comes back unchanged.
[[nodiscard]] std::string with_result_meta(std::string_view response, std::string_view server_name,
                                           std::string_view server_version, bool cacheable);

[[nodiscard]] Json mutation_warning(Json result, std::string_view reason);

// The "id" member of a request text, or null.
[[nodiscard]] Json request_id_of(std::string_view request);

// Writers of the two forms used on the wire and in tool texts.
[[nodiscard]] std::string compact_json(const Json& value);
[[nodiscard]] std::string pretty_json(const Json& value);

// Parses one JSON value (only JSON whitespace may follow) with arrays and
// objects nested at most 128 deep. The error text is the reader's own
// ("expected value at line 1 column 1").
[[nodiscard]] core::Result<Json> parse_request_json(std::string_view text);

// The text of a caught exception, as a panic payload is read.
[[nodiscard]] std::string panic_payload_text(std::exception_ptr error);

}  // namespace mcp_dravel
