// The server value: identity, tools, owner configuration and hooks. An
// application builds it once with the builder functions below, then turns it
// into a SharedServer, which every transport thread reads without locking.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp_dravel/resources.hpp"
#include "mcp_dravel/response.hpp"
#include "mcp_dravel/sidecar.hpp"
#include "mcp_dravel/tool_answer.hpp"

namespace mcp_dravel {

struct ToolContext {
  std::string app;
  std::filesystem::path root;
};

struct OwnerUnavailableNotice {
  std::string message;
  std::string label;
  std::string hint;
  std::int32_t code = -32010;
};

[[nodiscard]] OwnerUnavailableNotice default_owner_unavailable_notice();

using ToolOutcome = std::expected<ToolAnswer, McpError>;
using ToolHandler = std::function<ToolOutcome(const ToolContext&, const Json& arguments)>;
using MutationPredicate = std::function<bool(const Json& arguments)>;
// Returns nothing to let the handler run, or the outcome that replaces it.
using PreCallHook =
    std::function<std::optional<ToolOutcome>(const ToolContext&, std::string_view tool, const Json& arguments)>;
// Runs after a successful mutating call, before the tool result is built;
// it may change the result. Returns nothing on success, or the reason it
// failed (the library then adds its mutation warning).
using AfterMutationHook =
    std::function<std::optional<std::string>(const ToolContext&, std::string_view tool, Json& result)>;

struct MutationClass {
  enum class Kind { ReadOnly, Mutating, ByArguments };
  Kind kind = Kind::ReadOnly;
  MutationPredicate predicate;  // ByArguments only

  [[nodiscard]] static MutationClass read_only() { return {Kind::ReadOnly, {}}; }
  [[nodiscard]] static MutationClass mutating() { return {Kind::Mutating, {}}; }
  [[nodiscard]] static MutationClass by_arguments(MutationPredicate p) { return {Kind::ByArguments, std::move(p)}; }
};

struct ToolLane {
  enum class Kind { Concurrent, Exclusive, Named };
  Kind kind = Kind::Concurrent;
  std::string name;  // Named only

  [[nodiscard]] static ToolLane concurrent() { return {Kind::Concurrent, {}}; }
  [[nodiscard]] static ToolLane exclusive() { return {Kind::Exclusive, {}}; }
  [[nodiscard]] static ToolLane named(std::string n) { return {Kind::Named, std::move(n)}; }
  friend bool operator==(const ToolLane&, const ToolLane&) = default;
};

struct ToolEntry {
  MutationClass mutation;
  std::string name;
  std::string description;
  std::optional<ToolLane> lane;
  Json input_schema;
  std::optional<Json> annotations;
  ToolHandler handler;
};

// What the request observer of the standard-input loop receives per call.
struct RequestTiming {
  struct Outcome {
    bool error = false;
    std::optional<std::string> kind;
  };
  std::string tool;
  std::optional<std::string> owner_generation;
  ToolLane lane;
  Outcome outcome;
  std::chrono::nanoseconds queue_wait{};
  std::chrono::nanoseconds total{};
  std::optional<std::chrono::nanoseconds> local_run;
  std::optional<std::chrono::nanoseconds> owner_run;
  bool mutating = false;
  bool forwarded = false;
};
using RequestObserver = std::function<void(const RequestTiming&)>;
// Receives the lines the library has for the operator (a retired or
// unhealthy resident owner), one whole line without its line end. The
// program decides where they go; without one they are dropped.
using OperatorLog = std::function<void(std::string_view line)>;

// Every callback may run on any thread, concurrently with itself.
struct McpServer {
  std::string name;
  std::string version;
  ToolContext context;
  std::vector<ToolEntry> tools;
  OwnerUnavailableNotice owner_unavailable_notice;
  std::string owner_source = "mcp_dravel_sidecar";
  std::string env_prefix;
  std::optional<std::string> instructions;
  std::optional<OwnerConfig> owner;
  std::optional<std::vector<std::string>> local_fallback_tools;
  std::shared_ptr<const AfterMutationHook> after_mutation_hook;
  std::shared_ptr<const PreCallHook> pre_call_hook;
  std::shared_ptr<const RequestObserver> request_observer;
  std::shared_ptr<const OperatorLog> operator_log;
  std::shared_ptr<const ResourceProvider> resource_provider;
  bool require_owner = true;
  bool serve_inline = false;
};

using SharedServer = std::shared_ptr<const McpServer>;

[[nodiscard]] McpServer new_server(std::string_view name, std::string version, std::filesystem::path root);
[[nodiscard]] McpServer with_tool(McpServer server, ToolEntry entry);
[[nodiscard]] McpServer with_owner(McpServer server, OwnerConfig config);
[[nodiscard]] McpServer with_owner_unavailable_notice(McpServer server, OwnerUnavailableNotice notice);
[[nodiscard]] McpServer with_local_fallback_tools(McpServer server, std::vector<std::string> names);
[[nodiscard]] SharedServer into_shared_server(McpServer server);

[[nodiscard]] ToolEntry read_only_tool(std::string_view name, std::string_view description, Json input_schema,
                                       ToolHandler handler);
[[nodiscard]] ToolEntry mutating_tool(std::string_view name, std::string_view description, Json input_schema,
                                      ToolHandler handler);
[[nodiscard]] ToolEntry argument_classified_tool(std::string_view name, std::string_view description,
                                                 Json input_schema, MutationPredicate predicate, ToolHandler handler);
[[nodiscard]] ToolEntry with_annotations(ToolEntry entry, Json annotations);
// An explicit scheduling lane; without one the lane follows the mutation class.
[[nodiscard]] ToolEntry with_lane(ToolEntry entry, ToolLane lane);

// Upper-cases a-z, keeps A-Z and 0-9, turns every other character into one
// "_"; "MCP_DRAVEL" for the empty name.
[[nodiscard]] std::string sanitize_env_prefix(std::string_view name);

// ---- request handling ----

inline constexpr std::string_view kLatestProtocolVersion = "2026-07-28";
inline constexpr std::string_view kDefaultProtocolVersion = "2025-06-18";
[[nodiscard]] const std::vector<std::string>& supported_protocol_versions();

// Answers one JSON-RPC request text; nothing for notifications, requests
// without an id and batches. Never throws: a throwing handler or hook is
// answered -32603.
[[nodiscard]] std::optional<std::string> handle_request_line(const SharedServer& server, std::string_view line);
[[nodiscard]] std::string handle_tools_call(const SharedServer& server, const Json& id, const Json& request);
[[nodiscard]] Json handle_initialize(const McpServer& server, const Json& request);
[[nodiscard]] Json handle_server_discover(const McpServer& server);
[[nodiscard]] std::string handle_resources_read(const SharedServer& server, const Json& id, const Json& request);
[[nodiscard]] bool request_is_mutation(const McpServer& server, std::string_view line);
[[nodiscard]] bool client_info_is_valid(const Json& info);

// ---- owner routing (the standard-input front) ----

[[nodiscard]] std::optional<std::string> route_request_line(const SharedServer& server, std::string_view line,
                                                            const std::optional<OwnerEndpoint>& endpoint);
[[nodiscard]] std::optional<std::string> answer_locally_with_recovery(const SharedServer& server,
                                                                      std::string_view line,
                                                                      std::string_view error);
[[nodiscard]] std::optional<std::string> handle_line_guarded(const SharedServer& server, std::string_view line,
                                                             const std::optional<OwnerEndpoint>& endpoint);

// The owner a standard-input front forwards to, shared by its workers. A
// front whose owner could not serve yet when it started (`can_serve`) is
// `awaiting`: its first identified tool call once the owner can serve
// elects one, and a call whose election fails is refused with the
// owner-unavailable error and tries again next time.
struct OwnerLink {
  std::mutex mutex;
  std::optional<OwnerEndpoint> endpoint;
  bool awaiting = false;
};
// handle_line_guarded through the link, electing first when it awaits.
[[nodiscard]] std::optional<std::string> handle_line_through(const SharedServer& server, std::string_view line,
                                                             OwnerLink& link);

// ---- standard-input loop ----

// The longest request line read (the HTTP body limit too). A longer line is
// answered with a -32600 error (id null) and skipped up to its line end.
inline constexpr std::size_t kMaxStdioLineBytes = 8 * 1024 * 1024;
// The most a request's id may take, written as compact JSON. A request whose
// id is longer is answered "Invalid Request" with a null id: an id is the
// client's token for matching answers, and one of megabytes is not echoed.
inline constexpr std::size_t kMaxRequestIdBytes = 1024;

// Serves the process's standard input and output until input ends (after a
// bounded drain), the parent exits or output fails. 1 when a required
// resident owner cannot be made ready, else 0. A default SIGPIPE disposition
// is set to "ignore" so a closed output ends the loop instead of the process.
[[nodiscard]] int serve_stdio(const SharedServer& server);

struct StdioStreams {
  int input_fd = 0;
  int output_fd = 1;
  bool watch_parent = true;
};
// The same loop on other descriptors (tests, benchmarks).
[[nodiscard]] int serve_stdio_streams(const SharedServer& server, const StdioStreams& streams);

// "<prefix>_MCP_SHUTDOWN_DRAIN_MS": "+"? digits, non-zero; else 120000 ms.
[[nodiscard]] std::chrono::milliseconds shutdown_drain_ms(std::string_view env_prefix);
// The parser behind it, for values read elsewhere.
[[nodiscard]] std::chrono::milliseconds parse_drain_ms(const char* value);

}  // namespace mcp_dravel
