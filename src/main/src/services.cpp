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
#include "model/workspace/store_owner.hpp"
#include "model/workspace/workspace.hpp"

#include <memory>
#include <optional>

namespace kavel_main {

namespace {

// What the status card reads of the store beside the workspace (the records
// left out as unreadable, the focus store.meta names), kept by the store's
// owner with its store.
std::optional<main_dispatch::StoreFacts> store_facts_beside(const std::filesystem::path& root,
                                                            const std::shared_ptr<const model::workspace::Workspace>& load) {
  auto looked = model::workspace::owner_store_facts(root, load);
  if (!looked) return std::nullopt;
  return main_dispatch::StoreFacts{std::move(looked->unreadable), std::move(looked->focus_issue_id)};
}

core::Result<core::Json> status_card_of_owned_store(const std::filesystem::path& root,
                                                    std::shared_ptr<const model::workspace::Workspace> workspace) {
  // The checkout's branch and the store's owner are asked about meanwhile.
  main_dispatch::CheckoutQuestions checkout(root);
  const auto facts = store_facts_beside(root, workspace);
  return main_dispatch::status_card_json(
      main_dispatch::status_report(root, workspace, facts, &checkout, main_dispatch::CardForm::Json));
}

}  // namespace

void install_program_services(std::function<std::string(const std::filesystem::path& root)> run_setup) {
  mcp::install_orientation_services({status_card_of_owned_store, main_dispatch::agent_brief});
  main_dispatch::install_server_commands({mcp_serve::run_mcp, mcp_serve::run_mcp_owner, mcp_serve::serve_http_hub,
                                          mcp_serve::report_hub_probe, mcp_serve::shutdown_workspace_owner,
                                          mcp_serve::install_hub_service, mcp_serve::run_setup_command,
                                          mcp_serve::setup_status_task, std::move(run_setup)});
  model::search::set_owner_probe(mcp_serve::workspace_owner_reachable);
}

}  // namespace kavel_main
