/*
 * Builds the server description that request handling runs on. Setup starts at new_server, passes
 * the value through the with_ functions, which take the server by value and return the changed
 * one, and ends in into_shared_server, which puts it behind a shared pointer to const. Tool
 * entries follow the same pattern: one function fixes the mutation class, then annotations and a
 * lane can be layered on.
 */
#include "mcp_dravel/server.hpp"

namespace mcp_dravel {

OwnerUnavailableNotice default_owner_unavailable_notice() {
  return {"resident owner unavailable \xE2\x80\x94 mutation refused; no changes were made.", "resident owner",
          "Restart the app owner process", -32010};
}

// Turns a server name into the front of an environment variable name: "my-app 2" gives MY_APP_2,
// so shutdown_drain_ms reads MY_APP_2_MCP_SHUTDOWN_DRAIN_MS.
std::string sanitize_env_prefix(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size();) {
    // Where char is signed, bytes from 0x80 up would be negative without this cast and pass for
    // ASCII.
    auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      if (c >= 'a' && c <= 'z') out += static_cast<char>(c - 'a' + 'A');
      else if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out += static_cast<char>(c);
      else out += '_';
      ++i;
      continue;
    }
    // One "_" per encoded character, whatever its length; a stray
    // continuation byte counts as a character of its own.
    std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    // The first byte is consumed whatever follows, so the loop advances even on malformed input. A
    // sequence cut short by an ASCII byte leaves that byte for the next round.
    std::size_t j = i + 1;
    while (j < name.size() && j < i + len && (static_cast<unsigned char>(name[j]) & 0xC0) == 0x80) ++j;
    out += '_';
    i = j;
  }
  return out.empty() ? std::string("MCP_DRAVEL") : out;
}

McpServer new_server(std::string_view name, std::string version, std::filesystem::path root) {
  McpServer server;
  server.name = std::string(name);
  server.version = std::move(version);
  server.context = ToolContext{std::string(name), std::move(root)};
  server.owner_unavailable_notice = default_owner_unavailable_notice();
  server.env_prefix = sanitize_env_prefix(name);
  return server;
}

McpServer with_tool(McpServer server, ToolEntry entry) {
  server.tools.push_back(std::move(entry));
  return server;
}

McpServer with_owner(McpServer server, OwnerConfig config) {
  server.owner = std::move(config);
  return server;
}

McpServer with_owner_unavailable_notice(McpServer server, OwnerUnavailableNotice notice) {
  server.owner_unavailable_notice = std::move(notice);
  return server;
}

McpServer with_local_fallback_tools(McpServer server, std::vector<std::string> names) {
  server.local_fallback_tools = std::move(names);
  return server;
}

// Tools, hooks and owner settings have to be complete by now, since request threads read this one
// object without a lock.
SharedServer into_shared_server(McpServer server) { return std::make_shared<const McpServer>(std::move(server)); }

namespace {

ToolEntry make_entry(MutationClass mutation, std::string_view name, std::string_view description, Json schema,
                     ToolHandler handler) {
  ToolEntry entry;
  entry.mutation = std::move(mutation);
  entry.name = std::string(name);
  entry.description = std::string(description);
  entry.input_schema = std::move(schema);
  entry.handler = std::move(handler);
  return entry;
}

}  // namespace

ToolEntry read_only_tool(std::string_view name, std::string_view description, Json input_schema,
                         ToolHandler handler) {
  return make_entry(MutationClass::read_only(), name, description, std::move(input_schema), std::move(handler));
}

ToolEntry mutating_tool(std::string_view name, std::string_view description, Json input_schema,
                        ToolHandler handler) {
  return make_entry(MutationClass::mutating(), name, description, std::move(input_schema), std::move(handler));
}

// The predicate decides from the arguments of each call whether it counts as mutating, which
// governs after_mutation_hook and what shutdown waits for.
ToolEntry argument_classified_tool(std::string_view name, std::string_view description, Json input_schema,
                                   MutationPredicate predicate, ToolHandler handler) {
  return make_entry(MutationClass::by_arguments(std::move(predicate)), name, description, std::move(input_schema),
                    std::move(handler));
}

ToolEntry with_annotations(ToolEntry entry, Json annotations) {
  entry.annotations = std::move(annotations);
  return entry;
}

// Calls in the same named lane share one queue and one worker, so they run one after another.
ToolEntry with_lane(ToolEntry entry, ToolLane lane) {
  entry.lane = std::move(lane);
  return entry;
}

}  // namespace mcp_dravel
