// Server registrations, the per-host entry shapes and the ownership test.
#include <utility>

#include "core/utf8.hpp"
#include "mcp_dravel/adapters.hpp"
#include "mcp_dravel/registry.hpp"
#include "adapters/internal.hpp"

namespace mcp_dravel::adapters {

std::string_view agent_host_display_name(AgentHost host) {
  return host == AgentHost::ClaudeCode ? "Claude Code" : "Codex";
}

ServerRegistration http_server(std::string name, std::string url) {
  ServerRegistration server;
  server.name = std::move(name);
  server.transport = HttpTransport{std::move(url), {}};
  server.hosts = {AgentHost::ClaudeCode, AgentHost::Codex};
  return server;
}

ServerRegistration stdio_server(std::string name, std::string command, std::vector<std::string> args) {
  ServerRegistration server;
  server.name = std::move(name);
  server.transport = StdioTransport{std::move(command), std::move(args)};
  server.hosts = {AgentHost::ClaudeCode, AgentHost::Codex};
  return server;
}

ServerRegistration with_header(ServerRegistration server, std::string name, std::string value) {
  if (auto* http = std::get_if<HttpTransport>(&server.transport)) http->headers[std::move(name)] = std::move(value);
  return server;
}

ServerRegistration with_transport(ServerRegistration server, Transport alternative) {
  server.alternatives.push_back(std::move(alternative));
  return server;
}

ServerRegistration with_tool(ServerRegistration server, std::string tool) {
  server.tools.push_back(std::move(tool));
  return server;
}

ServerRegistration only_host(ServerRegistration server, AgentHost host) {
  server.hosts = {host};
  return server;
}

ServerRegistration with_env(ServerRegistration server, std::string name, std::string value) {
  server.env[std::move(name)] = std::move(value);
  return server;
}

AdapterPlan with_server_entry(AdapterPlan plan, ServerRegistration server) {
  plan.servers.push_back(std::move(server));
  return plan;
}

std::string change_text(const FileChange& change) {
  switch (change.change) {
    case ChangeKind::Created: return "created";
    case ChangeKind::Updated: return "updated";
    case ChangeKind::Unchanged: return "unchanged";
    case ChangeKind::Message: break;
  }
  return change.message;
}

AdapterReport push_file_change(AdapterReport report, FileChange change) {
  report.files.push_back(std::move(change));
  return report;
}

core::Json claude_server_entry_json(const ServerRegistration& server) {
  core::Json entry = core::Json::object();
  if (const auto* http = std::get_if<HttpTransport>(&server.transport)) {
    entry["type"] = "http";
    entry["url"] = http->url;
    if (!http->headers.empty()) {
      core::Json headers = core::Json::object();
      for (const auto& [name, value] : http->headers) headers[name] = value;
      entry["headers"] = std::move(headers);
    }
  } else {
    const auto& stdio = std::get<StdioTransport>(server.transport);
    entry["command"] = stdio.command;
    entry["args"] = string_list_json(stdio.args);
  }
  if (!server.env.empty()) {
    core::Json env = core::Json::object();
    for (const auto& [name, value] : server.env) env[name] = value;
    entry["env"] = std::move(env);
  }
  return entry;
}

toml::Value codex_server_table_value(const ServerRegistration& server) {
  toml::Value table = toml::Value::make_sorted_table();
  if (const auto* http = std::get_if<HttpTransport>(&server.transport)) {
    table.insert("url", toml::Value::make_string(http->url));
    if (!http->headers.empty()) {
      toml::Value headers = toml::Value::make_sorted_table();
      for (const auto& [name, value] : http->headers) headers.insert(name, toml::Value::make_string(value));
      table.insert("http_headers", std::move(headers));
    }
  } else {
    const auto& stdio = std::get<StdioTransport>(server.transport);
    table.insert("command", toml::Value::make_string(stdio.command));
    toml::Value args = toml::Value::make_array();
    for (const auto& arg : stdio.args) args.items.push_back(toml::Value::make_string(arg));
    table.insert("args", std::move(args));
  }
  if (!server.tools.empty()) {
    toml::Value tools = toml::Value::make_sorted_table();
    for (const auto& tool : server.tools) {
      if (tools.find(tool) != nullptr) continue;
      toml::Value approval = toml::Value::make_sorted_table();
      approval.insert("approval_mode", toml::Value::make_string("approve"));
      tools.insert(tool, std::move(approval));
    }
    table.insert("tools", std::move(tools));
  }
  return table;
}

std::string codex_quote(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default:
        // Other control characters are not allowed raw in a TOML string.
        if (byte < 0x20 || byte == 0x7f) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string codex_key(std::string_view name) {
  bool bare = !name.empty();
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) bare = false;
  }
  // A name that is not a bare key would otherwise name other tables (a dot)
  // or break the file; such names are quoted, bare names stay as they are.
  return bare ? std::string(name) : codex_quote(name);
}

std::string codex_approval_table_text(std::string_view name, std::string_view tool) {
  return "[mcp_servers." + codex_key(name) + ".tools." + codex_key(tool) + "]\napproval_mode = \"approve\"\n\n";
}

std::string codex_server_table_text(const ServerRegistration& server) {
  const std::string name = codex_key(server.name);
  std::string out;
  if (const auto* http = std::get_if<HttpTransport>(&server.transport)) {
    out += "[mcp_servers." + name + "]\nurl = " + codex_quote(http->url) + "\n\n";
    if (!http->headers.empty()) {
      out += "[mcp_servers." + name + ".http_headers]\n";
      for (const auto& [header, value] : http->headers) out += codex_quote(header) + " = " + codex_quote(value) + "\n";
      out += "\n";
    }
  } else {
    const auto& stdio = std::get<StdioTransport>(server.transport);
    std::string args;
    for (std::size_t i = 0; i < stdio.args.size(); ++i) {
      if (i > 0) args += ", ";
      args += codex_quote(stdio.args[i]);
    }
    out += "[mcp_servers." + name + "]\ncommand = " + codex_quote(stdio.command) + "\nargs = [" + args + "]\n\n";
  }
  for (const auto& tool : server.tools) out += codex_approval_table_text(server.name, tool);
  return out;
}

std::string_view url_without_query(std::string_view url) {
  auto q = url.find('?');
  return q == std::string_view::npos ? url : url.substr(0, q);
}

namespace {

// The final component of a path taken as text, with "/" and "\" both
// separating (hosts on either system write either form); none for a path
// that ends in "..", has no component, or is not valid UTF-8.
std::optional<std::string_view> final_component(std::string_view path) {
  std::optional<std::string_view> last;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && (path[i] == '/' || path[i] == '\\')) ++i;
    std::size_t end = i;
    while (end < path.size() && path[end] != '/' && path[end] != '\\') ++end;
    if (end > i) {
      std::string_view comp = path.substr(i, end - i);
      if (comp != ".") last = comp;
    }
    i = end;
  }
  if (!last || *last == ".." || !core::is_valid_utf8(*last)) return std::nullopt;
  return last;
}

bool urls_equal(std::string_view a, std::string_view b, bool strict) {
  return strict ? a == b : url_without_query(a) == url_without_query(b);
}

}  // namespace

bool command_matches(std::string_view a, std::string_view b) {
  if (a == b) return true;
  return final_component(a) == final_component(b);
}

bool json_server_entry_matches(const core::Json& entry, const Transport& transport, bool strict) {
  if (!entry.is_object()) return false;
  if (const auto* http = std::get_if<HttpTransport>(&transport)) {
    auto url = entry.find("url");
    auto type = entry.find("type");
    if (url == entry.end() || !url->is_string()) return false;
    if (type == entry.end() || !type->is_string() || type->get_ref<const std::string&>() != "http") return false;
    return urls_equal(url->get_ref<const std::string&>(), http->url, strict);
  }
  const auto& stdio = std::get<StdioTransport>(transport);
  if (auto type = entry.find("type"); type != entry.end() && type->is_string() &&
                                      type->get_ref<const std::string&>() != "stdio")
    return false;
  auto command = entry.find("command");
  if (command == entry.end() || !command->is_string()) return false;
  if (!command_matches(command->get_ref<const std::string&>(), stdio.command)) return false;
  auto args = entry.find("args");
  return args != entry.end() && args->is_array() && json_string_array_equals(*args, stdio.args);
}

bool toml_server_entry_matches(const toml::Value& table, const Transport& transport, bool strict) {
  if (!table.is_table()) return false;
  const toml::Value* url = table.find("url");
  const toml::Value* command = table.find("command");
  if (const auto* http = std::get_if<HttpTransport>(&transport)) {
    if (url == nullptr || url->kind != toml::Kind::String || command != nullptr) return false;
    return urls_equal(url->text, http->url, strict);
  }
  const auto& stdio = std::get<StdioTransport>(transport);
  if (table.entries.empty() || url != nullptr) return false;
  if (command == nullptr || command->kind != toml::Kind::String) return false;
  if (!command_matches(command->text, stdio.command)) return false;
  const toml::Value* args = table.find("args");
  return args != nullptr && args->is_array() && toml_string_array_equals(args->items, stdio.args);
}

bool json_entry_owned(const core::Json& entry, const ServerRegistration& server) {
  if (json_server_entry_matches(entry, server.transport, false)) return true;
  for (const auto& alternative : server.alternatives)
    if (json_server_entry_matches(entry, alternative, false)) return true;
  return false;
}

bool toml_entry_owned(const toml::Value& table, const ServerRegistration& server) {
  if (toml_server_entry_matches(table, server.transport, false)) return true;
  for (const auto& alternative : server.alternatives)
    if (toml_server_entry_matches(table, alternative, false)) return true;
  return false;
}

}  // namespace mcp_dravel::adapters
