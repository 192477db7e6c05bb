// One line of JSON-RPC from an MCP client, as the standard-input loop hands
// it over. Whatever the bytes, the answer is nothing or one line of JSON: a
// JSON-RPC 2.0 response object with an id and exactly one of result and
// error, the id being the request's own when the request has one (of at
// most kMaxRequestIdBytes).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "fuzz_check.hpp"
#include "mcp_dravel/server.hpp"

namespace {

using mcp_dravel::Json;

const mcp_dravel::SharedServer& fuzz_server() {
  static const mcp_dravel::SharedServer server = [] {
    auto s = mcp_dravel::new_server("fuzz", "1", "/");
    Json schema = Json::parse(R"({"type":"object","properties":{"text":{"type":"string"}}})");
    s = mcp_dravel::with_tool(std::move(s), mcp_dravel::read_only_tool("echo", "Echo.", schema,
                                                                       [](const auto&, const Json& arguments) {
                                                                         return mcp_dravel::ToolOutcome(arguments);
                                                                       }));
    s = mcp_dravel::with_tool(std::move(s), mcp_dravel::mutating_tool("refuse", "Refuse.", Json::object(),
                                                                      [](const auto&, const Json&) {
                                                                        return mcp_dravel::ToolOutcome(std::unexpected(
                                                                            mcp_dravel::McpError::invalid_params("no")));
                                                                      }));
    s = mcp_dravel::with_tool(std::move(s), mcp_dravel::read_only_tool("throw", "Throws.", Json::object(),
                                                                       [](const auto&, const Json&) -> mcp_dravel::ToolOutcome {
                                                                         throw std::runtime_error("tool broke");
                                                                       }));
    return mcp_dravel::into_shared_server(std::move(s));
  }();
  return server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto answer = mcp_dravel::handle_line_guarded(fuzz_server(), line, std::nullopt);
  if (!answer) return 0;
  FUZZ_REQUIRE(answer->find('\n') == std::string::npos, *answer);
  auto parsed = core::parse_json(*answer);
  FUZZ_REQUIRE(parsed && parsed->is_object(), *answer);
  const Json& response = *parsed;
  FUZZ_REQUIRE(response.contains("jsonrpc") && response["jsonrpc"] == "2.0", *answer);
  FUZZ_REQUIRE(response.contains("id"), *answer);
  FUZZ_REQUIRE(response.contains("result") != response.contains("error"), *answer);
  if (response.contains("error")) {
    const Json& error = response["error"];
    FUZZ_REQUIRE(error.is_object() && error.contains("code") && error["code"].is_number_integer(), *answer);
    FUZZ_REQUIRE(error.contains("message") && error["message"].is_string(), *answer);
  }
  // An id past the limit is not echoed: the answer's id is then null.
  if (auto request = core::parse_json(line); request && request->is_object() && request->contains("id")) {
    const bool echoed = mcp_dravel::compact_json((*request)["id"]).size() <= mcp_dravel::kMaxRequestIdBytes;
    FUZZ_REQUIRE(response["id"] == (echoed ? (*request)["id"] : Json(nullptr)), *answer);
  }
  return 0;
}
