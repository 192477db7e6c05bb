#include "services.hpp"

#include "main_dispatch/agent_brief.hpp"
#include "main_dispatch/dispatch.hpp"
#include "main_dispatch/status_card.hpp"
#include "main_dispatch/status_report.hpp"
#include "mcp/orientation.hpp"
#include "mcp_serve/commands.hpp"
#include "mcp_serve/server.hpp"
#include "mcp_serve/setup.hpp"
#include "model/search/search.hpp"

namespace kavel_main {

void install_program_services(std::function<std::string(const std::filesystem::path& root)> run_setup) {
  mcp::install_orientation_services({[](const std::filesystem::path& root, model::workspace::Workspace workspace) {
                                       return main_dispatch::status_card_json(
                                           main_dispatch::status_report(root, std::move(workspace)));
                                     },
                                     main_dispatch::agent_brief});
  main_dispatch::install_server_commands({mcp_serve::run_mcp, mcp_serve::run_mcp_owner, mcp_serve::serve_http_hub,
                                          mcp_serve::report_hub_probe, mcp_serve::shutdown_workspace_owner,
                                          mcp_serve::install_hub_service, mcp_serve::run_setup_command,
                                          mcp_serve::setup_status_task, std::move(run_setup)});
  model::search::set_owner_probe(mcp_serve::workspace_owner_reachable);
}

}  // namespace kavel_main
