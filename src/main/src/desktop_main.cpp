// Process entry of `kavel-desktop`, the desktop window, which `kavel`
// becomes when it opens a project's window: `kavel-desktop --workspace
// <folder>`. The window runs on the main thread.
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "main_dispatch/dispatch.hpp"
#include "main_dispatch/instance_lock.hpp"
#include "main_dispatch/output.hpp"
#include "mcp_serve/setup.hpp"
#include "model/search/embedding_worker.hpp"
#include "services.hpp"
#include "ui/app/texts.hpp"
#include "ui/app/window_state.hpp"
#include "ui/window/desktop.hpp"

namespace {

// The machine set-up the desktop runs once its user agreed, in the words of
// its set-up bar.
std::string desktop_setup_text(const std::filesystem::path& root) {
  const auto report = mcp_serve::setup_user(root);
  ui::app::SetupSummary summary;
  if (const auto* written = std::get_if<std::vector<std::string>>(&report.registration))
    summary.registrations = written->size();
  else
    summary.registration_failed = true;
  for (const auto& hub : report.hubs) {
    int status = std::holds_alternative<mcp_serve::HubInstallOutcome::Supervised>(hub.outcome.value)      ? 0
                 : std::holds_alternative<mcp_serve::HubInstallOutcome::NotSupervised>(hub.outcome.value) ? 1
                                                                                                          : 2;
    summary.services.push_back({hub.app, status});
  }
  for (const auto& probe : report.probes) {
    using Outcome = mcp_serve::ProbeOutcome;
    const bool answers = std::holds_alternative<Outcome::Answering>(probe.outcome.value) ||
                         std::holds_alternative<Outcome::AnsweringNoBuild>(probe.outcome.value) ||
                         std::holds_alternative<Outcome::BuildMismatch>(probe.outcome.value);
    summary.probes.push_back({probe.name, answers ? std::nullopt : std::optional<std::string>(probe.hint)});
  }
  return ui::app::setup_result_text(summary);
}

int run_desktop_window(const std::filesystem::path& root) {
  // The desktop runs its stores' embedding workers, as the resident owner
  // does: its saves and reloads feed them from the first one on.
  model::search::install_embedding_sinks();
  ui::app::set_dashboard_workspace(root);
  ui::window::DesktopOptions options;
  options.log = [](const std::string& line) { main_dispatch::err_line(line); };
  const auto& commands = main_dispatch::installed_server_commands();
  options.setup_ready = commands.setup_ready;
  options.run_setup = commands.run_setup;
  if (auto shown = ui::window::run_desktop(root, std::move(options)); !shown) {
    main_dispatch::err_line("kavel: " + shown.error().text());
    return main_dispatch::kExitFailure;
  }
  return main_dispatch::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "--workspace") != 0) {
    main_dispatch::err_line("usage: kavel-desktop --workspace <folder> (kavel opens the window this way)");
    return main_dispatch::kExitUsage;
  }
  kavel_main::install_program_services(desktop_setup_text);
  return main_dispatch::launch_dashboard(argv[2], run_desktop_window);
}
