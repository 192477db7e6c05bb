/*
 * Installs, queries, restarts and removes systemd units of the current user by running systemctl
 * --user as a child process. Each call goes through one runner with a fixed time limit; above it,
 * one helper turns an unsuccessful run into an error and another turns a run into a word of state.
 * Installing writes the unit file first, then has the manager reload, enable and restart it in
 * that order.
 */
#include "platform/user_services.hpp"

#include <chrono>
#include <vector>

#include "core/fs.hpp"
#include "core/text.hpp"
#include "platform/command.hpp"
#include "platform/dirs.hpp"

namespace platform {

namespace fs = std::filesystem;

namespace {

// A manager that hangs must not hold the command line for ever.
constexpr std::chrono::seconds kSystemctlTimeout{60};

CommandRun systemctl(std::vector<std::string> args) {
  CommandSpec spec;
  spec.program = "systemctl";
  spec.args.push_back("--user");
  for (auto& arg : args) spec.args.push_back(std::move(arg));
  spec.timeout = kSystemctlTimeout;
  return run_command(spec);
}

// What a run says about itself: its error output, else its output, else how
// it ended.
std::string detail_of(const CommandRun& run) {
  if (run.kind == CommandRun::Kind::SpawnFailed) return "cannot run systemctl: " + run.spawn_error;
  if (run.kind == CommandRun::Kind::TimedOut) return "no answer within " + std::to_string(kSystemctlTimeout.count()) + " s";
  std::string_view err = core::trim(run.err);
  if (!err.empty()) return std::string(err);
  std::string_view out = core::trim(run.out);
  if (!out.empty()) return std::string(out);
  return "exit code " + std::to_string(run.exit_code);
}

// The command text is built before args is moved into the run, so an error can still name it in
// full.
core::Status require(std::vector<std::string> args) {
  std::string shown = "systemctl --user";
  for (const auto& arg : args) shown += " " + arg;
  CommandRun run = systemctl(std::move(args));
  if (!run.succeeded()) return core::fail(shown + " failed: " + detail_of(run));
  return {};
}

// The first line of what a query printed, or its detail when it printed
// nothing (is-active answers "inactive" with exit code 3, which is a state).
std::string query_word(std::vector<std::string> args) {
  CommandRun run = systemctl(std::move(args));
  if (run.completed()) {
    std::string_view out = core::trim(run.out);
    // Without a newline, find gives npos and substr takes the whole text.
    if (!out.empty()) return std::string(out.substr(0, out.find('\n')));
  }
  return detail_of(run);
}

}  // namespace

fs::path user_unit_dir() { return roaming_data_dir() / "systemd" / "user"; }

core::Status user_service_manager_answers() {
  CommandRun run = systemctl({"show", "--property=Version"});
  if (!run.succeeded()) return core::fail("systemctl --user: " + detail_of(run));
  return {};
}

core::Result<UserServiceState> install_user_service(std::string_view unit, std::string_view text) {
  const fs::path dir = user_unit_dir();
  const fs::path file = dir / std::string(unit);
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return core::fail("write " + file.string() + ": " + ec.message());
  if (auto written = core::write_file_atomic(file, text, {0644, true}); !written)
    return core::fail("write " + file.string() + ": " + written.error().message);
  // The manager works from the unit files it has loaded, so without this reload the restart could
  // run the old text. restart also starts a unit that is not running, so a first install and an
  // update take the same steps.
  CORE_TRY(require({"daemon-reload"}));
  CORE_TRY(require({"enable", std::string(unit)}));
  CORE_TRY(require({"restart", std::string(unit)}));
  return user_service_state(unit);
}

UserServiceState user_service_state(std::string_view unit) {
  return {query_word({"is-enabled", std::string(unit)}), query_word({"is-active", std::string(unit)})};
}

core::Status restart_user_service(std::string_view unit) { return require({"restart", std::string(unit)}); }

// disable comes while the unit file still exists, as it reads the file to know what to undo. Its
// result is dropped, so a unit that was never enabled does not stop the removal. An absent file is
// no error to fs::remove: the answer is then false and the reload is skipped.
core::Result<bool> remove_user_service(std::string_view unit) {
  (void)systemctl({"disable", "--now", std::string(unit)});
  const fs::path file = user_unit_dir() / std::string(unit);
  std::error_code ec;
  bool removed = fs::remove(file, ec);
  if (ec) return core::fail("remove " + file.string() + ": " + ec.message());
  if (removed) (void)systemctl({"daemon-reload"});
  return removed;
}

}  // namespace platform
