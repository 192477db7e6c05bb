/*
 * Assembles the MCP server for one launch root by passing a single server value through a chain of
 * steps. The helpers that take it by move hand it back, so their result has to be assigned before
 * the next field is set. The hook set here and the callback given to tool registration both end in
 * commit_and_publish, so a store commit is reported in the same form on either path.
 */
#include "mcp_serve/server.hpp"

#include <memory>

#include "kavel_build_info.hpp"
#include "mcp/registration.hpp"

namespace mcp_serve {

namespace {

constexpr std::string_view kInstructions =
    "This repository is managed by Kavel, the issue control plane for AI agents. Drive all issue, plan, a"
    "nd decision work through the kavel_* MCP tools — not the CLI. Begin by calling kavel_status to orien"
    "t: it reports your current focus, the recommended next step, and governing_decisions (the ACCEPTED A"
    "DRs you must not contradict). Call kavel_brief for the full agent protocol (LORVEX-first workflow, S"
    "cope/Resolution Contracts, the land gates) before non-trivial work. Never edit .kavel/ storage files"
    " directly.";

}  // namespace

std::string_view build_commit() { return KAVEL_BUILD_COMMIT; }

// Release and commit are joined with a plus: release 1.2.0 at commit abc123 reads "1.2.0+abc123",
// so two commits of one release stay distinguishable.
std::string server_version() { return std::string(kRelease) + "+" + std::string(build_commit()); }

std::string_view server_instructions() { return kInstructions; }

mcp_dravel::McpServer build_kavel_server(const std::filesystem::path& launch_root, bool hub,
                                         mcp::WarningSink warnings) {
  auto server = mcp_dravel::new_server("kavel", server_version(), launch_root);
  server.instructions = std::string(kInstructions);
  server.env_prefix = "KAVEL";
  server = mcp_dravel::with_local_fallback_tools(std::move(server), {"kavel_status"});
  server.owner_source = "mcp_transport";
  server = mcp_dravel::with_owner_unavailable_notice(
      std::move(server), {"store service unavailable \xE2\x80\x94 write refused; no changes were made.",
                          "resident store owner", "Restart Kavel (or run `kavel --path . mcp-owner`)", -32010});
  // The hook writes the commit's report into the result it is given, so it needs a tool result
  // that can still be changed.
  server.after_mutation_hook = std::make_shared<const mcp_dravel::AfterMutationHook>(after_mutation_hook);
  return mcp::register_tool_table(std::move(server),
                                   mcp::RegistrationOptions{hub, std::move(warnings), commit_and_publish});
}

}  // namespace mcp_serve
