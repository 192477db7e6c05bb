// kavel's MCP tools as one declarative list. Registration (name,
// description, input schema), scheduling (read-only or mutating, by the
// row's classifier) and the tools/list annotations are all derived from it,
// so a tool cannot be listed one way and run another.
//
// The rows are constant data; every function here is pure and thread-safe.
#pragma once

#include <span>
#include <string_view>

#include "core/json.hpp"
#include "mcp/frame.hpp"

namespace mcp {

// Whether a call changes the store. A predicate reads the arguments as the
// agent sent them (`op` included; a call without arguments reads as {}).
using MutationPredicate = bool (*)(const Json& arguments);

struct MutationRule {
  enum class Kind { Never, Always, ByArguments };
  Kind kind = Kind::Never;
  MutationPredicate predicate = nullptr;  // ByArguments only

  [[nodiscard]] bool mutates(const Json& arguments) const;
};

using SchemaBuilder = Json (*)();

struct ToolTableRow {
  std::string_view name;         // "kavel_" + op
  std::string_view op;           // the short capability name
  std::string_view backing;      // the model operation it mirrors, for diagnostics
  MutationRule mutates;
  std::string_view code;         // tracking code; not unique across rows
  std::string_view description;  // shown in tools/list exactly
  SchemaBuilder schema;          // the input schema without the `root` property
  ToolHandler handler;           // null: registered, not delivered yet
  // For an answer too large to build as a tree first: the same answer,
  // printed. Null, or no answer for the call: `handler` answers.
  PrintedHandler printed = nullptr;
};

// The 31 tools in tools/list order.
[[nodiscard]] std::span<const ToolTableRow> build_tool_table();
[[nodiscard]] const ToolTableRow* find_tool_row(std::string_view name);

// The op tables of the op-selected tools, in the order of their `op` enums.
[[nodiscard]] std::span<const ToolOpEntry> plan_op_table();
[[nodiscard]] std::span<const ToolOpEntry> admin_op_table();
[[nodiscard]] std::span<const ToolOpEntry> comment_op_table();
[[nodiscard]] std::span<const ToolOpEntry> project_op_table();
[[nodiscard]] std::span<const ToolOpEntry> restore_op_table();
[[nodiscard]] std::span<const ToolOpEntry> decision_op_table();
[[nodiscard]] std::span<const ToolOpEntry> verification_op_table();

// Mutation classifiers. The op-based ones are false only for an object whose
// "op" is a string equal (byte for byte) to one of the tool's reading ops.
[[nodiscard]] bool project_call_mutates(const Json& arguments);   // list, discover
[[nodiscard]] bool plan_call_mutates(const Json& arguments);      // next, show, list
[[nodiscard]] bool comment_call_mutates(const Json& arguments);   // list
[[nodiscard]] bool restore_call_mutates(const Json& arguments);   // preview
[[nodiscard]] bool decision_call_mutates(const Json& arguments);  // show, list, adr
// inventory, lint, preflight, doctor unless `fix` is true, and resolve-store
// without a usable `side` only read; takeover, gc and anything else write.
[[nodiscard]] bool admin_call_mutates(const Json& arguments);
// kavel_people_use writes only the machine-local binding: arguments that are
// an object never count as a store mutation.
[[nodiscard]] bool is_not_object(const Json& arguments);

// The answer of a registered tool (or op) whose handler is not built yet:
// -32001 "Tool '{name}' is registered (capability '{op}', core fn {backing});
// its handler is delivered by {code}.", naming the op when the call has one.
[[nodiscard]] ToolError not_delivered_error(const ToolCall& call);
[[nodiscard]] ToolError not_delivered_error(const ToolTableRow& row, std::string_view op = {});

}  // namespace mcp
