// The registration status of one repository's agent hosts: read-only views
// of the same files the writers change, judged by the same ownership test.
#include "adapters/internal.hpp"
#include "mcp_dravel/adapters.hpp"
#include "toml/parser.hpp"

namespace mcp_dravel::adapters {

namespace fs = std::filesystem;

namespace {

std::string missing_server(const std::string& name) { return "missing " + name + " MCP server"; }
std::string not_owned(const std::string& name) { return name + " exists but is not owned/current"; }

// Keeps the plan's order. Without this filter, a server meant for one host alone would be reported
// missing from the other host's repository file.
std::vector<ServerRegistration> for_host(const AdapterPlan& plan, AgentHost host) {
  std::vector<ServerRegistration> servers;
  for (const auto& server : plan.servers)
    if (server.hosts.contains(host)) servers.push_back(server);
  return servers;
}

}  // namespace

AdapterFileStatus adapter_file_status(std::string_view state, const fs::path& path, std::optional<std::string> detail) {
  return AdapterFileStatus{std::string(state), path.string(), std::move(detail)};
}

// Checks the servers in list order and reports the first problem, so with one missing and a later
// one foreign, the detail names just the missing one. An empty list gives "current" as long as
// `mcpServers` is an object.
AdapterFileStatus claude_registration_status(const fs::path& file, const std::vector<ServerRegistration>& servers) {
  // A file that cannot be read counts as missing, whatever the reason.
  TextRead read = read_text(file);
  if (read.state != ReadState::Ok) return adapter_file_status("absent", file);
  auto doc = core::parse_json(read.text);
  // "unreadable" is kept apart from "absent" because setup_state treats them differently: a broken
  // repository file blocks a current user entry, an absent one does not.
  if (!doc) return adapter_file_status("unreadable", file, "not parseable JSON");
  if (!doc->is_object()) return adapter_file_status("absent", file, "missing mcpServers");
  auto entries = doc->find("mcpServers");
  if (entries == doc->end() || !entries->is_object()) return adapter_file_status("absent", file, "missing mcpServers");
  for (const auto& server : servers) {
    auto entry = entries->find(server.name);
    if (entry == entries->end()) return adapter_file_status("drifted", file, missing_server(server.name));
    if (!json_entry_owned(*entry, server)) return adapter_file_status("drifted", file, not_owned(server.name));
  }
  return adapter_file_status("current", file);
}

// Follows the same steps as claude_registration_status with TOML in place of JSON, and yields the
// same state words, which setup_state compares by text.
AdapterFileStatus codex_registration_status(const fs::path& file, const std::vector<ServerRegistration>& servers) {
  TextRead read = read_text(file);
  if (read.state != ReadState::Ok) return adapter_file_status("absent", file);
  toml::Value doc = toml::Value::make_table();
  // A blank file keeps the empty table and so ends as "absent" with the detail "missing
  // mcp_servers", not as "unreadable".
  if (!is_blank(read.text)) {
    auto parsed = toml::parse_document(read.text);
    if (!parsed) return adapter_file_status("unreadable", file, "not parseable TOML");
    doc = std::move(*parsed);
  }
  const toml::Value* entries = doc.find("mcp_servers");
  if (entries == nullptr || !entries->is_table()) return adapter_file_status("absent", file, "missing mcp_servers");
  for (const auto& server : servers) {
    const toml::Value* entry = entries->find(server.name);
    if (entry == nullptr) return adapter_file_status("drifted", file, missing_server(server.name));
    // The table test comes first, so toml_entry_owned is reached only with a table; a plain value
    // under the server's name counts as not owned.
    if (!entry->is_table() || !toml_entry_owned(*entry, server))
      return adapter_file_status("drifted", file, not_owned(server.name));
  }
  return adapter_file_status("current", file);
}

// Combines the two file states into one verdict. User "current" with repository "absent" gives
// configured_globally; user "current" with repository "drifted" gives
// repository_override_blocks_global; user "drifted" with repository "current" gives
// configured_repository.
HostReadiness setup_state(std::string_view host, AdapterFileStatus user, AdapterFileStatus repository) {
  HostReadiness readiness;
  readiness.host = std::string(host);
  // The verdict rests on file contents alone; no server is contacted here.
  readiness.connectivity = "unchecked";
  // The three flags are taken before a branch below rewrites repository.state to "shadowed".
  const bool user_current = user.state == "current";
  const bool repository_current = repository.state == "current";
  const bool repository_absent = repository.state == "absent";
  if (user_current && repository_current) {
    readiness.result = "configured_both";
    readiness.effective_source = "both";
    readiness.configured = true;
    readiness.secondary_action = "Add shared repository setup";
  } else if (user_current && repository_absent) {
    readiness.result = "configured_globally";
    readiness.effective_source = "user";
    readiness.configured = true;
    readiness.secondary_action = "Add shared repository setup";
  } else if (user_current) {
    // A repository file that exists but is not current hides the user entry.
    readiness.result = "repository_override_blocks_global";
    // Reached for "drifted" and "unreadable" repository files. The result is not configured even
    // though the user entry is in order.
    readiness.effective_source = "repository";
    readiness.configured = false;
    readiness.primary_action = "Repair repository setup";
    readiness.secondary_action = "Remove repository override or add shared repository setup";
    repository.state = "shadowed";
    // A detail from the file check, such as a missing server's name, is more exact than this
    // general one and is kept.
    if (!repository.detail) repository.detail = "repository adapter overrides the current user/global registration";
  } else if (repository_current) {
    // The user file is not current here, but the repository entry suffices, so no action is
    // suggested.
    readiness.result = "configured_repository";
    readiness.effective_source = "repository";
    readiness.configured = true;
  } else {
    // Neither file is current. This covers drifted and unreadable files as well as absent ones;
    // the two file statuses returned below still tell them apart.
    readiness.result = "setup_required";
    readiness.effective_source = "none";
    readiness.configured = false;
    readiness.primary_action = "Set up this repo for agents";
    readiness.secondary_action = "Register user-wide setup";
  }
  // Moved last, since the branches above still read and change these values.
  readiness.user_registration = std::move(user);
  readiness.repository_adapter = std::move(repository);
  return readiness;
}

// Returns Claude Code first, then Codex. Repository servers are filtered by host, whereas the user
// plan's servers are all expected in both user files.
std::vector<HostReadiness> adapter_status(const AdapterPlan& repository_plan, const AdapterPlan& user_plan,
                                          const fs::path& root, const fs::path& codex_user_file,
                                          const fs::path& claude_user_file) {
  std::vector<HostReadiness> hosts;
  hosts.push_back(setup_state(
      agent_host_display_name(AgentHost::ClaudeCode), claude_registration_status(claude_user_file, user_plan.servers),
      claude_registration_status(root / ".mcp.json", for_host(repository_plan, AgentHost::ClaudeCode))));
  hosts.push_back(setup_state(
      agent_host_display_name(AgentHost::Codex), codex_registration_status(codex_user_file, user_plan.servers),
      codex_registration_status(root / ".codex" / "config.toml", for_host(repository_plan, AgentHost::Codex))));
  return hosts;
}

}  // namespace mcp_dravel::adapters
