// The per-user service manager: systemd user units, driven through
// `systemctl --user` (found on PATH). This is the scheduler behind the hub
// services: a unit file in the user's unit folder, enabled so that it starts
// with the user's session, and restarted to pick up a new definition.
//
// Where no user manager answers (a container, an SSH session without a
// session bus), every call that needs one fails with the manager's own
// words; removing a unit still deletes its file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace platform {

// $XDG_CONFIG_HOME/systemd/user (default ~/.config/systemd/user): the folder
// the user manager reads unit files from.
[[nodiscard]] std::filesystem::path user_unit_dir();

// Nothing when a user manager answers; else why not ("systemctl --user:
// Failed to connect to bus: No medium found").
[[nodiscard]] core::Status user_service_manager_answers();

struct UserServiceState {
  std::string enabled;  // what `systemctl --user is-enabled` says: "enabled", "disabled", ...
  std::string active;   // what `systemctl --user is-active` says: "active", "failed", ...
  [[nodiscard]] bool running() const { return active == "active"; }
};

// Writes <unit dir>/<unit> (replacing an earlier definition), reloads the
// manager, enables the unit and (re)starts it. Errors name the failed step:
// "write {}: {}", "systemctl --user {args} failed: {detail}".
[[nodiscard]] core::Result<UserServiceState> install_user_service(std::string_view unit, std::string_view text);
// The unit's two states; a manager that cannot be asked gives its detail.
[[nodiscard]] UserServiceState user_service_state(std::string_view unit);
// `systemctl --user restart <unit>`; the detail of a failure.
[[nodiscard]] core::Status restart_user_service(std::string_view unit);
// Stops and disables the unit (ignoring a manager that does not answer),
// deletes its file and reloads. True when there was a unit file to delete.
[[nodiscard]] core::Result<bool> remove_user_service(std::string_view unit);

}  // namespace platform
