// Keeping a program's loopback hub (`<app> serve`) resident: the service
// host's configuration (which program stavik runs, with what arguments, in
// which folder and with which extra environment), the service definition
// that starts stavik with it, its installation and its removal.
//
// On this platform the definition is a systemd user unit
// "<app>-serve.service" in the user's unit folder, run by the user's service
// manager (platform/user_services.hpp); the configuration lives in the
// program's per-user folder as "<app>-serve.json", stavik's error log beside
// it. The Windows form (a scheduled task defined in UTF-16 XML, managed with
// schtasks) is kept as pure renderers and readers of schtasks output, so the
// two forms stay the same definition.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json_read.hpp"

namespace mcp_dravel {

// ---- the service host's configuration ----

struct WindowsServiceHostConfig {
  std::string executable;
  std::vector<std::string> arguments;
  std::string working_directory;
  std::vector<std::pair<std::string, std::string>> environment;
  friend bool operator==(const WindowsServiceHostConfig&, const WindowsServiceHostConfig&) = default;
};

// The first rule the record breaks: "service executable is empty", "service
// working directory is empty", "invalid service environment key \"{}\"" (a
// name that is empty or holds "=" or NUL), and only when every name passed
// "service environment value contains NUL".
[[nodiscard]] std::optional<std::string> validate_service_config(const WindowsServiceHostConfig& config);
// The validated record as pretty JSON (two spaces a level, `[]` for an empty
// array, no line feed after the closing brace).
[[nodiscard]] core::Result<std::string> write_service_config(const WindowsServiceHostConfig& config);

// ---- a program's service definition ----

struct HubServiceSpec {
  std::string app;          // "kavel", "lorvex": every name below is derived from it
  std::string description;  // "Kavel MCP hub (loopback HTTP)"
  std::vector<std::pair<std::string, std::string>> environment;
  // Variables naming a path inside the user's runtime folder, kept relative
  // to it: the unit sets them under the manager's own runtime folder (%t),
  // which the configuration file has no form for.
  std::vector<std::pair<std::string, std::string>> runtime_environment;
};

struct SupervisorInstallReport {
  std::string unit;     // where the definition lives
  std::string enabled;  // the manager's words
  std::string active;
  std::optional<std::string> warning;
  bool running = false;
};

struct SupervisorRemoveReport {
  std::string unit;
  bool removed = false;  // false: nothing was installed
};

// "{app}-serve.service": the name shown to users and the unit's name.
[[nodiscard]] std::string hub_task_name(const HubServiceSpec& spec);

// Files of one program's service on this platform.
struct HubServicePaths {
  std::filesystem::path service_host;  // stavik, beside the program
  std::filesystem::path config;        // <config dir>/<app>/<app>-serve.json
  std::filesystem::path error_log;     // <app>-serve.error.log beside the configuration
  std::filesystem::path unit;          // <user unit dir>/<app>-serve.service
};
[[nodiscard]] HubServicePaths hub_service_paths(std::string_view app, const std::filesystem::path& executable);

// The unit that runs stavik on the configuration: started with the user's
// session, restarted a minute after it ends, never given up on. Paths are
// quoted for the unit file; one holding a control character is refused.
[[nodiscard]] core::Result<std::string> render_service_unit(const HubServiceSpec& spec,
                                                            const std::filesystem::path& service_host,
                                                            const std::filesystem::path& config);

// Writes the configuration (the running program, "serve --port <port>", the
// home folder, the environment the service names), installs and starts the unit, and
// reads its state back. A state other than running is not an error here.
[[nodiscard]] core::Result<SupervisorInstallReport> install_stavik_task(const HubServiceSpec& spec,
                                                                        std::uint16_t port);
// Stops and removes the unit, then deletes the configuration and the error
// log. Removing what was never installed succeeds with `removed` false.
[[nodiscard]] core::Result<SupervisorRemoveReport> uninstall_stavik_task(const HubServiceSpec& spec);

// "the unit will start {path}, which is a build/temporary location — ..."
// for an executable under /.{app}/worktrees/, /target/, /tmp/ or /var/tmp/.
[[nodiscard]] std::optional<std::string> ephemeral_location_warning(std::string_view app, std::string_view executable);

// ---- the Windows scheduled task, rendered ----

// "\{app}-serve": the task's path in the scheduler's root folder.
[[nodiscard]] std::string hub_task_path(const HubServiceSpec& spec);
// stavik.exe and {app}-serve.json beside the executable named by a Windows
// path text (either slash separates folders).
[[nodiscard]] std::pair<std::string, std::string> windows_service_config_path(std::string_view app,
                                                                              std::string_view executable);
// & < > " ' as entities, & first.
[[nodiscard]] std::string xml_escape(std::string_view text);
// USERNAME, or USERDOMAIN\USERNAME when both are set and not empty.
[[nodiscard]] std::string task_user_id(std::optional<std::string_view> username,
                                       std::optional<std::string_view> userdomain);
[[nodiscard]] std::string render_task_xml(const HubServiceSpec& spec, std::string_view executable,
                                          std::string_view home, std::string_view user_id);
// UTF-16 little-endian with a byte-order mark, as the task file is written.
[[nodiscard]] std::string utf16le_with_bom(std::string_view utf8);
// Standard error trimmed, else standard output trimmed.
[[nodiscard]] std::string schtasks_output_detail(std::string_view out, std::string_view err);
// The "Status:" line of `schtasks /Query /FO LIST`, else the run's detail.
[[nodiscard]] std::string task_status_from_query(std::string_view out, std::string_view err);
// "running" in any ASCII case, surrounding white space ignored.
[[nodiscard]] bool task_status_is_running(std::string_view status);

}  // namespace mcp_dravel

template <>
struct core::JsonRecordTraits<mcp_dravel::WindowsServiceHostConfig> {
  static constexpr std::string_view name = "WindowsServiceHostConfig";
  static const auto& fields() {
    using mcp_dravel::WindowsServiceHostConfig;
    static const auto f = std::make_tuple(core::json_required("executable", &WindowsServiceHostConfig::executable),
                                          core::json_required("arguments", &WindowsServiceHostConfig::arguments),
                                          core::json_required("working_directory",
                                                              &WindowsServiceHostConfig::working_directory),
                                          core::json_required("environment", &WindowsServiceHostConfig::environment));
    return f;
  }
};
