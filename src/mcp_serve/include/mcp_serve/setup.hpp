// Keeping the hubs resident and finishing a user's installation:
// `kavel serve --install-service` / `--uninstall-service` (kavel's own hub
// as a user service run by stavik) and `kavel setup --user` (both hubs
// installed, proven over their loopback transport, stale ones restarted,
// both servers registered with the user's agent hosts).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/error.hpp"
#include "mcp_dravel/hub_service.hpp"
#include "mcp_serve/probe.hpp"

namespace mcp_serve {

// ---- kavel's hub service ----

// kavel's definition: "Kavel MCP hub (loopback HTTP)", and SSH_AUTH_SOCK as
// it is now when a known project (this workspace first) pushes over SSH,
// since ownership changes are confirmed against that remote by the hub.
// A socket inside XDG_RUNTIME_DIR is carried relative to the service
// manager's own runtime folder instead.
[[nodiscard]] core::Result<mcp_dravel::HubServiceSpec> kavel_hub_service_spec(const std::filesystem::path& root);
// The definition, installed as a service serving on `port`.
[[nodiscard]] core::Result<mcp_dravel::SupervisorInstallReport> hub_service_spec(const std::filesystem::path& root,
                                                                                 std::uint16_t port);
// `kavel serve --install-service` (install) or `--uninstall-service`:
// prints the outcome, returns the exit code (0 or 1).
[[nodiscard]] int install_hub_service(const std::filesystem::path& root, std::uint16_t port, bool install);

// ---- setup --user ----

struct HubInstallOutcome {
  struct Supervised {};
  struct NotSupervised {
    std::string detail;
  };
  struct Failed {
    std::string error;
  };
  std::variant<Supervised, NotSupervised, Failed> value;
};

struct HubInstallResult {
  HubInstallOutcome outcome;
  std::string task;  // "kavel-serve.service", "lorvex-serve.service"
  std::string app;   // "kavel", "lorvex"
};

struct SetupReport {
  // The label of every agent-host file the registration wrote, or why it failed.
  std::variant<std::vector<std::string>, std::string> registration;
  std::vector<HubInstallResult> hubs;  // kavel, then lorvex
  std::vector<HubProbe> probes;        // the last probe taken
  std::vector<std::string> restarted;  // tasks restarted for serving another build
  std::vector<std::string> backups;    // copies made before the registration wrote
  // Set when no user service manager answers here: why, in one line.
  std::optional<std::string> service_manager;
};

// Where the hubs are looked for; the fixed hub ports unless a test moves them.
struct SetupTargets {
  std::uint16_t kavel_port = 7977;
  std::uint16_t lorvex_port = 7978;
  std::chrono::milliseconds wait{15000};
};

[[nodiscard]] SetupReport setup_user(const std::filesystem::path& root, const SetupTargets& targets = {});
// Probes until both hubs answer or the wait is over.
[[nodiscard]] std::vector<HubProbe> wait_for_hubs(const SetupTargets& targets = {});

struct SetupText {
  std::string text;
  int code = 1;
};
// What `kavel setup --user` prints and its exit code: 0 only when both hubs
// answer, both are supervised and the registration wrote at least one file.
[[nodiscard]] SetupText render_setup_report(const SetupReport& report);
[[nodiscard]] int run_setup_command(const std::filesystem::path& root);

// True when the machine needs no setup: both hubs answer and every agent
// host's user registration is current.
[[nodiscard]] bool setup_status_task(const std::filesystem::path& root);

}  // namespace mcp_serve
