// The one MCP server value every surface of kavel serves (`kavel mcp`,
// `kavel mcp --hub`, `kavel serve`, the resident owner), the after-mutation
// commit and publish it runs, and the resident owner's configuration.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "git/store_remote.hpp"
#include "mcp/frame.hpp"
#include "mcp_dravel/server.hpp"
#include "mcp_dravel/sidecar.hpp"
#include "model/store/store_sync.hpp"

namespace mcp_serve {

using core::Json;

// The release number before "+" and the build's commit id.
inline constexpr std::string_view kRelease = "0.8.0";
// The commit the program was built from (40 hex digits; empty outside git).
[[nodiscard]] std::string_view build_commit();
// "0.8.0+<commit>".
[[nodiscard]] std::string server_version();
[[nodiscard]] std::string_view server_instructions();

// Every tool of the table, with `root` routing (`hub`: every call names its
// repository), the instructions, `kavel_status` as the one local fallback,
// the store-service notice and the after-mutation hook. Handler warnings go
// to `warnings` (dropped when unset).
[[nodiscard]] mcp_dravel::McpServer build_kavel_server(const std::filesystem::path& launch_root, bool hub,
                                                       mcp::WarningSink warnings = {});

// ---- after-mutation commit and publish ----

inline constexpr std::string_view kRecoveryText =
    "the record is written to the local store but not yet snapshotted to refs/kavel/store; it will be included in "
    "the next store mutation or by `kavel doctor` / the background publisher. Do NOT re-run this mutation — the "
    "record already exists.";

inline constexpr std::string_view kRefusedRecoveryText =
    "nothing was committed or published: refs/kavel/store keeps the last good copy of each record named; inspect "
    "the working store with kavel_admin {\"op\":\"doctor\"} before any further change.";

// {"state", "store_ref", and the outcome's own members}.
[[nodiscard]] Json publish_report(const core::Result<git::StoreSyncOutcome>& outcome);
// The same, with the renumberings a merge made under "notes".
[[nodiscard]] Json publish_report(const core::Result<model::store::StorePublish>& published);
// result.publish = the report; a result that is not an object becomes
// {"publish": ..., "value": result}.
void attach_publish_report(Json& result, const core::Result<git::StoreSyncOutcome>& outcome);
// Commits the store of the repository ("chore(kavel): mcp {tool} mutation")
// and leaves the push to a background thread: the publish report.
[[nodiscard]] Json commit_and_publish(const std::filesystem::path& repository, std::string_view tool);
// Commits the store of the call's repository ("chore(kavel): mcp {tool}
// mutation") on the calling thread, leaves the push to a background thread
// and reports the outcome under "publish" (under "store_publish" when the
// tool reported a publish of its own). Never fails the call.
std::optional<std::string> after_mutation_hook(const mcp_dravel::ToolContext& context, std::string_view tool,
                                               Json& result);

// ---- the resident owner ----

// The owner of the repository that owns the path's store: cache folder
// <root>/.kavel/cache, started as `kavel --path <root> mcp-owner`, ended when
// <root>/.kavel goes or after KAVEL_OWNER_IDLE_TIMEOUT_MS (600 s) idle.
[[nodiscard]] mcp_dravel::OwnerConfig owner_config_for(const std::filesystem::path& path);
// Start step of the owner: background publish, auto-publisher, reconciler,
// and the store owner marked resident.
[[nodiscard]] core::Status owner_start_step(const std::filesystem::path& root);
// The refusal of an owner for a root without a store.
[[nodiscard]] core::Status owner_store_present(const std::filesystem::path& root);
// Ready, or unhealthy with the store-owner registry's problem.
[[nodiscard]] mcp_dravel::AppHealth kavel_owner_health();
// true: an owner ran and is gone; false: none registered or none answers.
[[nodiscard]] core::Result<bool> shutdown_workspace_owner(const std::filesystem::path& path);
// True when the owner published for the path's store accepts a connection
// within 150 ms (nothing is sent); false on any failure. The probe issue
// search asks whether missing vectors are being computed.
[[nodiscard]] bool workspace_owner_reachable(const std::filesystem::path& path);

}  // namespace mcp_serve
