// One JSON-RPC request in, at most one response out: the same path for a
// standard-input line, an HTTP body and a line forwarded to the owner.
#include <exception>

#include "mcp_dravel/registry.hpp"
#include "mcp_dravel/server.hpp"
#include "mcp_dravel/tool_answer.hpp"
#include "utf8.hpp"

namespace mcp_dravel {

namespace {

// Keys looked up inside params._meta. The presence of any one of them puts the request in metadata
// mode, after which validate_metadata requires the first two.
constexpr std::string_view kMetaVersionKey = "io.modelcontextprotocol/protocolVersion";
constexpr std::string_view kMetaCapabilitiesKey = "io.modelcontextprotocol/clientCapabilities";
constexpr std::string_view kMetaClientInfoKey = "io.modelcontextprotocol/clientInfo";

std::string invalid_input(const Json& id, std::int32_t code, std::string message, std::optional<Json> data = {}) {
  return error_to_response(id, McpError{code, std::move(message), std::string(kKindInvalidInput), std::move(data)});
}

// Returns null both for a missing key and for a value that is not an object, so lookups can be
// chained on input of any shape. A key whose value is JSON null still gives a non-null pointer.
// The pointer refers into the object and lasts no longer than it does.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool metadata_mode(std::string_view method, const Json& request) {
  // Discovery counts as metadata mode even without _meta, so a bare server/discover request is
  // answered with the missing metadata error.
  if (method == "server/discover") return true;
  const Json* params = member(request, "params");
  const Json* meta = params ? member(*params, "_meta") : nullptr;
  if (meta == nullptr || !meta->is_object()) return false;
  return meta->contains(kMetaVersionKey) || meta->contains(kMetaCapabilitiesKey) ||
         meta->contains(kMetaClientInfoKey);
}

// Returns nothing when the metadata is acceptable, otherwise the first failure found. The version
// is checked before the capabilities, so a client with a version mismatch gets the list of
// supported versions whatever else is missing.
std::optional<McpError> validate_metadata(const Json& request) {
  const Json* params = member(request, "params");
  const Json* meta = params ? member(*params, "_meta") : nullptr;
  if (meta == nullptr || !meta->is_object()) return McpError{-32602, "Missing modern request metadata", {}, {}};
  const Json* version = member(*meta, kMetaVersionKey);
  if (version == nullptr || !version->is_string())
    return McpError{-32602, "Missing io.modelcontextprotocol/protocolVersion", {}, {}};
  if (version->get_ref<const std::string&>() != kLatestProtocolVersion)
    return McpError{-32022, "Unsupported protocol version", {},
                    Json{{"requested", *version}, {"supported", supported_protocol_versions()}}};
  const Json* caps = member(*meta, kMetaCapabilitiesKey);
  if (caps == nullptr || !caps->is_object())
    return McpError{-32602, "Missing io.modelcontextprotocol/clientCapabilities", {}, {}};
  // Client info may be left out, but when present it needs a string name and a string version.
  if (const Json* info = member(*meta, kMetaClientInfoKey); info != nullptr && !client_info_is_valid(*info))
    return McpError{-32602, "Invalid io.modelcontextprotocol/clientInfo", {}, {}};
  return std::nullopt;
}

Json capabilities(const McpServer& server) {
  Json caps = Json::object();
  caps["tools"] = Json::object();
  // Resources are announced under the same condition that routes resources/list and
  // resources/read; without a provider those methods are answered "Method not found".
  if (server.resource_provider) caps["resources"] = Json::object();
  return caps;
}

}  // namespace

const std::vector<std::string>& supported_protocol_versions() {
  static const std::vector<std::string> versions{"2026-07-28", "2025-11-25", "2025-06-18", "2025-03-26",
                                                 "2024-11-05"};
  return versions;
}

bool client_info_is_valid(const Json& info) {
  const Json* name = member(info, "name");
  const Json* version = member(info, "version");
  return name && name->is_string() && version && version->is_string();
}

Json handle_initialize(const McpServer& server, const Json& request) {
  // Stands when params is absent or carries no string protocolVersion.
  std::string version(kDefaultProtocolVersion);
  if (const Json* params = member(request, "params"))
    if (const Json* v = member(*params, "protocolVersion"); v && v->is_string()) version = *v;
  Json out = Json::object();
  out["protocolVersion"] = version;
  out["capabilities"] = capabilities(server);
  out["serverInfo"] = Json{{"name", server.name}, {"version", server.version}};
  if (server.instructions) out["instructions"] = *server.instructions;
  return out;
}

// Carries no serverInfo, unlike the initialize result. This method runs in metadata mode, so the
// name and version are handed to with_result_meta at the end of handle_request_line.
Json handle_server_discover(const McpServer& server) {
  Json out = Json::object();
  out["supportedVersions"] = supported_protocol_versions();
  out["capabilities"] = capabilities(server);
  if (server.instructions) out["instructions"] = *server.instructions;
  return out;
}

std::string handle_tools_call(const SharedServer& shared, const Json& id, const Json& request) {
  const McpServer& server = *shared;
  const Json* params = member(request, "params");
  const Json* name_value = params ? member(*params, "name") : nullptr;
  if (name_value == nullptr || !name_value->is_string())
    return invalid_input(id, -32602, "Missing tool name in params");
  const std::string& name = name_value->get_ref<const std::string&>();
  // Points into the shared server's tool list, which is const and outlives the call.
  const ToolEntry* entry = find_tool(server.tools, name);
  if (entry == nullptr) return invalid_input(id, -32602, "Unknown tool: " + name, Json{{"tool", name}});

  // Absent arguments reach the hook and handler as an empty object, while an explicit null is
  // passed on as null.
  Json arguments = Json::object();
  if (const Json* args = member(*params, "arguments")) arguments = *args;

  std::optional<std::string> lane_name;
  if (entry->lane && entry->lane->kind == ToolLane::Kind::Named) lane_name = entry->lane->name;
  // Held until the function returns, so the registered activity spans the handler and both hooks.
  ActivityGuard activity(register_activity(begin_activity(name + " (tools/call)", lane_name, false)));

  ToolOutcome outcome;
  try {
    // A value from the pre-call hook, success or error, takes the place of the handler's outcome;
    // an empty optional lets the handler run.
    std::optional<ToolOutcome> hooked;
    if (server.pre_call_hook && *server.pre_call_hook) hooked = (*server.pre_call_hook)(server.context, name, arguments);
    if (hooked) outcome = std::move(*hooked);
    else if (entry->handler) outcome = entry->handler(server.context, arguments);
    else outcome = std::unexpected(McpError{-32603, "Tool '" + name + "' has no handler", std::string(kKindInternal), Json{{"tool", name}}});
  } catch (...) {
    // Whatever the hook or handler throws becomes an internal error response carrying the
    // request's id, so the client still gets an answer it can match.
    return error_to_response(id, McpError{-32603,
                                          "Tool '" + name + "' panicked while executing: " +
                                              panic_payload_text(std::current_exception()),
                                          std::string(kKindInternal), Json{{"tool", name}}});
  }
  // Failed calls leave here, so after_mutation_hook sees successful outcomes only.
  if (!outcome) return error_to_response(id, outcome.error());

  ToolAnswer answer = std::move(*outcome);
  if (entry_call_mutates(*entry, arguments) && server.after_mutation_hook && *server.after_mutation_hook) {
    // The value is moved out of the answer, which is why a new ToolAnswer has to be built from it
    // below before the response is made.
    Json value = std::move(answer).take_value();
    // By this point the tool has already succeeded, so a failing hook adds a warning to the value
    // instead of turning the call into an error, which could lead a client to repeat the change.
    if (auto failure = (*server.after_mutation_hook)(server.context, name, value))
      value = mutation_warning(std::move(value), *failure);
    answer = ToolAnswer(std::move(value));
  }
  return tool_call_response(id, answer);
}

// Requires server.resource_provider to be set, as it is dereferenced without a test;
// handle_request_line checks it before routing here.
std::string handle_resources_read(const SharedServer& shared, const Json& id, const Json& request) {
  const Json* params = member(request, "params");
  const Json* uri = params ? member(*params, "uri") : nullptr;
  if (uri == nullptr || !uri->is_string() || trim_unicode_whitespace(uri->get_ref<const std::string&>()).empty())
    return invalid_input(id, -32602, "Missing resource uri in params");
  auto read = read_resource(*shared->resource_provider, shared->context, uri->get_ref<const std::string&>());
  if (!read) return error_response(id, -32602, read.error().message);
  return success_response(id, *read);
}

// Classifies a raw line without running it. Lines that do not parse, other methods and calls
// without a string tool name count as not mutating.
bool request_is_mutation(const McpServer& server, std::string_view line) {
  auto parsed = parse_request_json(line);
  if (!parsed) return false;
  const Json* method = member(*parsed, "method");
  if (method == nullptr || *method != "tools/call") return false;
  const Json* params = member(*parsed, "params");
  const Json* name = params ? member(*params, "name") : nullptr;
  if (name == nullptr || !name->is_string()) return false;
  const Json* args = member(*params, "arguments");
  // Absent arguments are passed to the classification as null.
  return tool_call_mutates(server.tools, name->get_ref<const std::string&>(), args ? *args : Json(nullptr));
}

// Checks run from the outside in: encoding, JSON, request shape, id, version, method, then
// metadata. An empty result means that nothing is to be sent back. Malformed requests are answered
// even without an id, because those checks come before the notification test.
std::optional<std::string> handle_request_line(const SharedServer& shared, std::string_view line) {
  const McpServer& server = *shared;
  if (auto bad = first_invalid_utf8(line))
    return error_response_with_kind(nullptr, -32700,
                                    "Parse error: invalid UTF-8 at byte " + std::to_string(*bad),
                                    std::string(kKindInvalidInput), std::nullopt);
  auto parsed = parse_request_json(line);
  if (!parsed)
    return error_response_with_kind(nullptr, -32700, "Parse error: " + parsed.error().message,
                                    std::string(kKindInvalidInput), std::nullopt);
  const Json& request = *parsed;
  // What is not a JSON-RPC 2.0 request object is answered "Invalid Request"
  // (with the request's id when it has a usable one, else null), never
  // passed over in silence nor served as if it were one.
  if (request.is_array())
    return invalid_input(nullptr, -32600, "Invalid Request: batches are not supported; send one request object");
  if (!request.is_object()) return invalid_input(nullptr, -32600, "Invalid Request: expected a JSON object");
  const Json* id_member = member(request, "id");
  // The size is that of the id's compact JSON text, so the string "abc" counts as 5 bytes with its
  // quotes. An id over the limit is not echoed; the error carries null instead.
  if (id_member != nullptr && compact_json(*id_member).size() > kMaxRequestIdBytes)
    return invalid_input(nullptr, -32600,
                         "Invalid Request: id longer than " + std::to_string(kMaxRequestIdBytes) + " bytes");
  Json id = id_member ? *id_member : Json(nullptr);
  // Kept apart from the id's value because an explicit "id": null still gets a response, while a
  // missing id marks a notification.
  bool has_id = id_member != nullptr;
  const Json* version = member(request, "jsonrpc");
  if (version == nullptr || *version != "2.0")
    return invalid_input(id, -32600, "Invalid Request: \"jsonrpc\" must be \"2.0\"");

  const Json* method_value = member(request, "method");
  if (method_value == nullptr || !method_value->is_string())
    return invalid_input(id, -32600, "Invalid Request: missing method");
  const std::string& method = method_value->get_ref<const std::string&>();

  bool meta_mode = metadata_mode(method, request);
  if (meta_mode) {
    if (auto invalid = validate_metadata(request)) {
      // A notification gets no response, even to report bad metadata.
      if (!has_id) return std::nullopt;
      return error_to_response(id, *invalid);
    }
  }
  // Notifications end here without any method being run, so a tools/call without an id has no
  // effect. This agrees with schedule_request, which records a call only when the request has an
  // id.
  if (!has_id) return std::nullopt;

  std::optional<std::string> response;
  if (method == "ping") {
    response = success_response(id, Json::object());
  } else if (method == "initialize" && !meta_mode) {
    // In metadata mode initialize does not match this branch and falls through to "Method not
    // found".
    response = success_response(id, handle_initialize(server, request));
  } else if (method == "tools/list") {
    response = success_response(id, list_tools(server.tools));
  } else if (method == "tools/call") {
    response = handle_tools_call(shared, id, request);
  } else if (method == "activity/list") {
    response = success_response(id, Json{{"activities", activities_result(list_activities())}});
  } else if (method == "resources/list" && server.resource_provider) {
    response = success_response(id, list_resources(*server.resource_provider, server.context));
  } else if (method == "resources/read" && server.resource_provider) {
    response = handle_resources_read(shared, id, request);
  } else if (method == "server/discover") {
    response = success_response(id, handle_server_discover(server));
  } else if (method.starts_with("notifications/")) {
    // Reached when such a method arrives with an id; it is passed over without a response.
    return std::nullopt;
  } else {
    response = invalid_input(id, -32601, "Method not found: " + method, Json{{"method", method}});
  }
  if (meta_mode && response) {
    // Only the two listings and discovery are marked cacheable; ping, tool calls, activities and
    // resource reads are not. Errors built in the chain above, such as an unknown method, also
    // pass through with_result_meta, whereas metadata errors have already returned.
    bool cacheable = method == "tools/list" || method == "resources/list" || method == "server/discover";
    return with_result_meta(*response, server.name, server.version, cacheable);
  }
  return response;
}

}  // namespace mcp_dravel
