// The two server registrations and the repository plan kavel hands to the
// adapter library.
#include "mcp_dravel/http.hpp"
#include "model/enable/adapters.hpp"

namespace model::enable {

namespace fs = std::filesystem;

namespace {

// With a root the URL names that repository; without one it is the plain hub endpoint.
// register_user_hub plans without a root, and verify_codex_user_entries later compares the written
// entry with that same plain URL.
std::string hub_url(const mcp_dravel::HubApp& app, const std::optional<fs::path>& root) {
  return root ? mcp_dravel::http_endpoint_url_with_root(app, root->string()) : mcp_dravel::http_endpoint_url(app);
}

adapters::ServerRegistration hub_server(const mcp_dravel::HubApp& app, const std::optional<std::string>& token,
                                        const std::optional<fs::path>& root, std::string_view tool) {
  auto server = adapters::http_server(std::string(app.name), hub_url(app, root));
  // Without a token no Authorization header is added at all. The plan for the repository files is
  // built that way, so no bearer token is written into the working tree.
  if (token) server = adapters::with_header(std::move(server), "Authorization", "Bearer " + *token);
  server = adapters::with_tool(std::move(server), std::string(tool));
  // The plain hub URL is the user-wide form; a per-repository entry found
  // with it (or the reverse) is still this server's own.
  return adapters::with_transport(std::move(server),
                                  adapters::HttpTransport{mcp_dravel::http_endpoint_url(app), {}});
}

}  // namespace

// Besides the hub URL this attaches both stdio command lines, `mcp` and `mcp --hub`. disable_user
// lists the same two by hand, so a form added here has to be added there as well.
adapters::ServerRegistration kavel_server_spec(std::string_view executable, const std::optional<std::string>& token,
                                               const std::optional<fs::path>& root) {
  auto server = hub_server(mcp_dravel::kKavelHub, token, root, "kavel_candidates");
  server = adapters::with_transport(std::move(server), adapters::StdioTransport{std::string(executable), {"mcp"}});
  return adapters::with_transport(std::move(server),
                                  adapters::StdioTransport{std::string(executable), {"mcp", "--hub"}});
}

// lorvex has a single stdio form, `mcp`, next to its hub URL; disable_user repeats that one too.
adapters::ServerRegistration lorvex_server_spec(std::string_view executable, const std::optional<std::string>& token,
                                                const std::optional<fs::path>& root) {
  auto server = hub_server(mcp_dravel::kLorvexHub, token, root, "lorvex_generate");
  return adapters::with_transport(std::move(server), adapters::StdioTransport{std::string(executable), {"mcp"}});
}

// Shared by register_user_hub (resolved program paths, tokens, no root), enable_repository and
// disable_repository (bare names, no tokens, a root). Since the removal recognises entries through
// this plan, a change here alters what can later be undone, including in repositories enabled
// before the change.
adapters::AdapterPlan agent_integration_plan(std::string_view kavel_executable, std::string_view lorvex_executable,
                                             const std::optional<std::string>& kavel_token,
                                             const std::optional<std::string>& lorvex_token,
                                             const std::optional<fs::path>& root) {
  adapters::AdapterPlan plan;
  plan.app_name = "kavel";
  // Claude Code gets both servers through its per-project user entries, so
  // the repository files register them for Codex only.
  plan = adapters::with_server_entry(
      std::move(plan),
      adapters::only_host(kavel_server_spec(kavel_executable, kavel_token, root), adapters::AgentHost::Codex));
  plan = adapters::with_server_entry(
      std::move(plan),
      adapters::only_host(lorvex_server_spec(lorvex_executable, lorvex_token, root), adapters::AgentHost::Codex));
  plan.instructions = std::string(kAgentInstructions);
  plan.block_markers = adapters::BlockMarkers{std::string(kBlockBegin), std::string(kBlockEnd)};
  plan.hooks.push_back({std::string(kGuardHookEvent), std::string(kGuardHookMatcher), std::string(kGuardHookCommand)});
  // Copied rule by rule, so a rule added to kAgentPermissions reaches both the enable and the
  // removal without a change here.
  for (std::string_view permission : kAgentPermissions) plan.permissions.emplace_back(permission);
  plan.backup_instruction_files = false;
  return plan;
}

}  // namespace model::enable
