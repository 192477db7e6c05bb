// The resident owner process: one per workspace cache folder, guarded by an
// exclusive lock on `mcp-owner.lock`; it listens on a loopback port, publishes
// `mcp-owner.json`, answers one request line per connection (forwarded calls,
// ping, owner/health, owner/shutdown) and ends itself when idle, when asked,
// or when its watched folder disappears.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/error.hpp"
#include "mcp_dravel/server.hpp"
#include "mcp_dravel/sidecar.hpp"

namespace platform {
class FileLock;
}

namespace mcp_dravel {

// Run once the lock is held and before the listener is bound, with the
// workspace root; its error ends the owner run.
using OwnerStartStep = std::function<core::Status(const std::filesystem::path& root)>;

// Runs the owner on the calling thread. Returns success at once when another
// process holds the owner lock, an error text when start-up fails; once
// serving it never returns: the process ends with status 0.
[[nodiscard]] core::Status run_resident_owner(const OwnerConfig& config, const std::filesystem::path& root,
                                              const SharedServer& server, const OwnerStartStep& start_step = {});

// The lock, nothing when another process holds it, or an error text.
[[nodiscard]] core::Result<std::optional<platform::FileLock>> lock_owner(const OwnerConfig& config);

// The environment override (milliseconds: "+"? ASCII digits, no overflow)
// when configured and valid, else the configured idle limit.
[[nodiscard]] std::chrono::milliseconds owner_idle_timeout(const OwnerConfig& config);
// The idle limit / 20, clamped to [50 ms, 1 s].
[[nodiscard]] std::chrono::milliseconds idle_poll_step(std::chrono::milliseconds idle_limit);

// What the owner answers to one request line (`OwnerRequest` JSON text), or
// nothing when nothing is to be written back (unreadable request). Sets
// `stop` only through `on_shutdown_written`, after the shutdown answer went
// out.
struct OwnerAnswer {
  std::optional<std::string> response;  // the OwnerResponse's "response"
  bool shutdown = false;                // the answer to an accepted owner/shutdown
  bool raw = false;                     // the request asked for the answer unquoted
};
[[nodiscard]] core::Result<OwnerAnswer> answer_owner_request(const OwnerConfig& config, const OwnerEndpoint& endpoint,
                                                             std::string_view request_line, const SharedServer& server);

}  // namespace mcp_dravel
