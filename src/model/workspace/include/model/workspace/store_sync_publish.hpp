// The MCP surface's background store publishing: the start-up sync of a
// resident owner, whose status tool calls can read while it runs, and the
// store-side step of that sync (sync the ref, then bring the working store
// up to it).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/json.hpp"

namespace model::workspace {

struct BackgroundPublishStatus {
  std::string state = "pending";      // then error, no_remote, up_to_date, pushed, queued, pulled, deferred, conflict
  std::string reconcile = "not_run";  // then no_ref, in_sync, reconciled, local_ahead, error
  std::vector<std::string> paths;
  std::optional<std::string> reason;
  std::string store_ref = "refs/kavel/store";
  friend bool operator==(const BackgroundPublishStatus&, const BackgroundPublishStatus&) = default;
};

// One sync pass and the reconcile gate for the store root; the result is
// recorded as the store's status and returned.
BackgroundPublishStatus publish_store_ref(const std::filesystem::path& store_root);
// Registers the store as pending and syncs it once on a new thread.
[[nodiscard]] std::thread spawn_store_publish_thread(const std::filesystem::path& workspace_root);
[[nodiscard]] std::optional<core::Json> background_publish_status(const std::filesystem::path& path);
[[nodiscard]] core::Json serialize_background_publish_status(const BackgroundPublishStatus& status);

// The mutation classifier of the MCP tools that change the store: every call
// counts as a mutation, whatever its arguments, so the after-mutation hook
// always commits and publishes after a successful call.
[[nodiscard]] bool mcp_tool_mutates(const core::Json& arguments);

}  // namespace model::workspace
