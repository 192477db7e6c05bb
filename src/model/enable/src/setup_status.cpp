// Whether the agent hosts are set up for one repository, and how the status
// card shows it.
#include "mcp_dravel/http.hpp"
#include "model/enable/adapters.hpp"

namespace model::enable {

namespace fs = std::filesystem;

namespace {

// The hub's token, created when its file is missing (so the first status
// request on a machine also prepares the hub tokens); none when that fails.
std::optional<std::string> hub_token(const mcp_dravel::HubApp& app) {
  auto path = mcp_dravel::serve_token_path(app);
  if (!path) return std::nullopt;
  auto token = mcp_dravel::load_or_create_serve_token(*path);
  if (!token) return std::nullopt;
  return std::move(*token);
}

}  // namespace

std::vector<adapters::HostReadiness> agent_setup_status(const fs::path& path) {
  AgentConfigPaths paths = agent_config_paths();
  fs::path root = repository_root_of(path).value_or(path);
  // The plans are expected shapes only: ownership is decided by transport
  // identity, so bare program names and absent tokens do not matter.
  auto repository_plan = agent_integration_plan("kavel", "lorvex", std::nullopt, std::nullopt, root);
  auto user_plan = agent_integration_plan("kavel", "lorvex", hub_token(mcp_dravel::kKavelHub),
                                          hub_token(mcp_dravel::kLorvexHub), std::nullopt);
  return adapters::adapter_status(repository_plan, user_plan, path, paths.codex_config, paths.claude_json);
}

core::Json serialize_adapter_file_status(const adapters::AdapterFileStatus& status) {
  core::Json o = core::Json::object();
  o["state"] = status.state;
  o["path"] = status.path;
  if (status.detail) o["detail"] = *status.detail;
  return o;
}

core::Json serialize_host_readiness(const adapters::HostReadiness& readiness) {
  core::Json o = core::Json::object();
  o["host"] = readiness.host;
  o["user_registration"] = serialize_adapter_file_status(readiness.user_registration);
  o["repository_adapter"] = serialize_adapter_file_status(readiness.repository_adapter);
  o["effective_source"] = readiness.effective_source;
  o["connectivity"] = readiness.connectivity;
  o["configured"] = readiness.configured;
  o["result"] = readiness.result;
  if (readiness.primary_action) o["primary_action"] = *readiness.primary_action;
  if (readiness.secondary_action) o["secondary_action"] = *readiness.secondary_action;
  return o;
}

std::string host_readiness_line(const adapters::HostReadiness& r) {
  if (r.result == "configured_both") return r.host + ": Configured globally and through repository setup";
  if (r.result == "configured_globally") return r.host + ": Configured globally \u2014 No repository files required";
  if (r.result == "configured_repository") return r.host + ": Configured through repository setup";
  if (r.result == "repository_override_blocks_global")
    return r.host + ": repository override blocks global setup (" +
           r.repository_adapter.detail.value_or("repository adapter shadows user/global registration") + ")";
  return r.host + ": setup required (user: " + r.user_registration.state + ", repo: " + r.repository_adapter.state +
         ")";
}

}  // namespace model::enable
