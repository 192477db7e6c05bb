// The frame every kavel tool handler shares: the handler signature and its
// error value, the readers that take typed values out of the JSON arguments
// (with their exact refusal texts), and the op dispatcher of the tools whose
// work is chosen by an `op` argument.
//
// Everything here is pure and safe on any thread; nothing reads the store.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "mcp_dravel/response.hpp"

namespace mcp {

using core::Json;

using mcp_dravel::kInvalidParams;
// A tool (or op) that is registered but whose handler is not built yet.
inline constexpr std::int32_t kHandlerNotDelivered = -32001;

// A handler's refusal; data only for the validation failure. A call that
// had written to the store when it failed (`wrote`) keeps what it wrote: the
// server commits and publishes it as after any mutation.
using mcp_dravel::ToolError;

template <class T>
using ToolExpected = std::expected<T, ToolError>;
using ToolResult = ToolExpected<Json>;

// -32602, the message, no data.
[[nodiscard]] std::unexpected<ToolError> invalid_params(std::string message);

// Receives the lines a handler has for the operator (what the command line
// would print on standard error); never part of the agent's answer.
using WarningSink = std::function<void(std::string_view line)>;

// What a tool or op handler is given. `root` is the issue root of the call,
// already resolved and checked to hold a store (the hub's discovery call
// excepted); `arguments` never hold `root`, and an op handler's never hold
// `op`. The call is cheap to copy; the sink outlives it.
struct ToolCall {
  std::filesystem::path root;
  Json arguments = Json::object();
  std::string_view tool;  // the tool-table name, e.g. "kavel_plan"
  std::string_view op;    // the op word, set by the dispatcher
  const WarningSink* warnings = nullptr;

  void warn(std::string_view line) const {
    if (warnings != nullptr && *warnings) (*warnings)(line);
  }
};

// Tool handlers and op handlers share one signature, so an op table can hold
// any handler. Plain functions: a handler keeps no state of its own.
using ToolHandler = ToolResult (*)(const ToolCall& call);

// An answer printed straight from the records it shows: the compact text of
// a JSON object (as to_compact_json prints it) whose members all sort at or
// before `last_key`, so the members the server adds after the call
// ("target", "warnings") can be written after them.
struct PrintedAnswer {
  std::string compact;
  std::string_view last_key;
};
// The printed answer of a call, or nothing when this call's answer is the
// value the row's handler builds.
using PrintedHandler = ToolExpected<std::optional<PrintedAnswer>> (*)(const ToolCall& call);

struct ToolOpEntry {
  std::string_view op;  // compared byte for byte
  ToolHandler handler;
};

// ---- argument readers ----
// Each looks its key up only when the arguments are an object; any other
// value reads as if every key were absent.

// "missing required field '{key}'{context} (received keys: {keys})" and, when
// a received key looks like the wanted one, "; did you mean '{key}'?".
[[nodiscard]] ToolError missing_field_error(const Json& arguments, std::string_view key,
                                            std::string_view context = {});
// The received key `missing_field_error` suggests for `key`, if any.
[[nodiscard]] std::optional<std::string> suggest_received_key(const Json& arguments, std::string_view key);

// The string exactly as sent; refuses absent, non-string and blank values.
[[nodiscard]] ToolExpected<std::string> required_string_arg(const Json& arguments, std::string_view key);
// The trimmed string; absent, non-string and blank give none.
[[nodiscard]] std::optional<std::string> optional_string_arg(const Json& arguments, std::string_view key);
// The trimmed string; absent, null and blank give none, any other type is
// refused naming the key and the value.
[[nodiscard]] ToolExpected<std::optional<std::string>> optional_text_arg(const Json& arguments, std::string_view key);
// The string elements of an array, in order and untrimmed; others skipped.
[[nodiscard]] std::optional<std::vector<std::string>> string_list_arg(const Json& arguments, std::string_view key);
// A required array of strings; [] is how a caller asserts there are none.
[[nodiscard]] ToolExpected<std::vector<std::string>> required_list_arg(const Json& arguments, std::string_view key);
// "ttl_secs": absent gives none; a non-negative integer (0 included) gives it.
[[nodiscard]] ToolExpected<std::optional<std::uint64_t>> ttl_secs_arg(const Json& arguments);

struct CandidateArg {
  std::string commit;
  std::string tree;
  friend bool operator==(const CandidateArg&, const CandidateArg&) = default;
};
// "commit", then "tree", each a required string.
[[nodiscard]] ToolExpected<CandidateArg> candidate_arg(const Json& arguments);

// The arguments are an object holding no key outside `accepted`.
[[nodiscard]] ToolExpected<void> argument_object_check(const Json& arguments,
                                                       std::span<const std::string_view> accepted);

// ---- op dispatch ----

// Runs the handler of the entry named by the arguments' `op`, giving it the
// call with `op` removed, and returns its answer unchanged. Refusals:
// "{label} requires an `op` field" and
// "{label}: unknown op '{op}'; expected one of {ops joined by /}".
[[nodiscard]] ToolResult dispatch_tool_op(std::string_view label, std::span<const ToolOpEntry> table,
                                          const ToolCall& call);
// The op names of a table joined by "/".
[[nodiscard]] std::string op_names(std::span<const ToolOpEntry> table);

// ---- small shared helpers ----

// Extends the result's "guidance" text after a blank line (or starts it); a
// result that is not an object is left alone.
void attach_guidance(Json& result, std::string_view text);
// Exactly one element that reads "none" in any ASCII case means "no items".
[[nodiscard]] std::vector<std::string> parse_none_list(std::vector<std::string> items);
[[nodiscard]] bool has_routine_label(std::span<const std::string> labels);
// The category of a new issue whose `category` is absent or blank.
inline constexpr std::string_view kDefaultIssueCategory = "iss";

}  // namespace mcp
