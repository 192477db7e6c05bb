// The hand-over to the desktop window on the main thread.
#include "handlers.hpp"
#include "main_dispatch/dispatch.hpp"
#include "model/search/embedding_worker.hpp"
#include "output.hpp"
#include "ui/app/window_state.hpp"
#include "ui/window/desktop.hpp"

namespace main_dispatch {

int run_desktop_window(const std::filesystem::path& root) {
  // The desktop runs its stores' embedding workers, as the resident owner
  // does: its saves and reloads feed them from the first one on.
  model::search::install_embedding_sinks();
  ui::app::set_dashboard_workspace(root);
  ui::window::DesktopOptions options;
  options.log = [](const std::string& line) { err_line(line); };
  if (auto shown = ui::window::run_desktop(root, std::move(options)); !shown) {
    err_line("kavel: " + shown.error().text());
    return kExitFailure;
  }
  return kExitOk;
}

}  // namespace main_dispatch
