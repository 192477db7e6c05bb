// Process entry of `kavel-desktop`, the desktop window, which `kavel`
// becomes when it opens a project's window: `kavel-desktop --workspace
// <folder>`. The window runs on the main thread.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "main_dispatch/dispatch.hpp"
#include "main_dispatch/instance_lock.hpp"
#include "model/search/embedding_worker.hpp"
#include "services.hpp"
#include "ui/app/window_state.hpp"
#include "ui/window/desktop.hpp"

namespace {

int run_desktop_window(const std::filesystem::path& root) {
  // The desktop runs its stores' embedding workers, as the resident owner
  // does: its saves and reloads feed them from the first one on.
  model::search::install_embedding_sinks();
  ui::app::set_dashboard_workspace(root);
  ui::window::DesktopOptions options;
  options.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  if (auto shown = ui::window::run_desktop(root, std::move(options)); !shown) {
    std::fprintf(stderr, "kavel: %s\n", shown.error().text().c_str());
    return main_dispatch::kExitFailure;
  }
  return main_dispatch::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "--workspace") != 0) {
    std::fputs("usage: kavel-desktop --workspace <folder> (kavel opens the window this way)\n", stderr);
    return main_dispatch::kExitUsage;
  }
  kavel_main::install_program_services();
  return main_dispatch::launch_dashboard(argv[2], run_desktop_window);
}
