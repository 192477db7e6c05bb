/*
 * Turns a window's live geometry into the state stored per project root, and reads that state
 * back. Load, capture and save pass sizes through the same minimum clamp, so a smaller one is
 * neither written nor handed out here. The current workspace path is separate, process-wide state
 * behind a shared mutex.
 */
#include "ui/app/window_state.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "core/path.hpp"
#include "model/workspace/project_library.hpp"

namespace fs = std::filesystem;

namespace ui::app {

namespace {

WindowState raised(WindowState state) {
  state.width = std::max(state.width, kMinWidth);
  state.height = std::max(state.height, kMinHeight);
  return state;
}

std::shared_mutex workspace_mutex;
// The reference comes without a lock, so callers hold workspace_mutex while they use it: unique to
// assign, shared to copy.
std::optional<fs::path>& workspace_cell() {
  static auto* cell = new std::optional<fs::path>();  // process-wide, never destroyed
  return *cell;
}

}  // namespace

std::optional<WindowState> load_window_state(const fs::path& root) {
  auto loaded = model::store::load_window_state(model::store::window_state_path(root));
  if (!loaded.present || loaded.problem) return std::nullopt;
  return raised(loaded.value);
}

void save_window_state(const fs::path& root, const WindowState& state) {
  (void)model::store::save_window_state(model::store::window_state_path(root), raised(state));
}

std::optional<WindowState> capture_window_state(const WindowGeometry& window, const std::optional<WindowState>& saved) {
  // A zero client size gives no usable geometry, so the saved state goes back as it was, nullopt
  // included.
  if (window.client_width == 0 || window.client_height == 0) return saved;
  WindowState base = saved.value_or(WindowState{0, 0, kDefaultWidth, kDefaultHeight, false, Theme::Light});
  WindowState out = base;
  double scale = window.scale > 0 ? window.scale : 1;
  // Position and size stay those of base, so the geometry from before maximizing is not
  // overwritten by the full-screen one.
  if (window.maximized) {
    out.maximized = true;
  } else {
    if (window.position_known) {
      out.x = window.outer_x / scale;
      out.y = window.outer_y / scale;
    }
    // A client width of 1600 at scale 2 becomes 800; raised() applies the minimum after this
    // division, not before.
    out.width = window.client_width / scale;
    out.height = window.client_height / scale;
    out.maximized = false;
  }
  out.theme = base.theme;
  return raised(out);
}

void set_dashboard_workspace(fs::path path) {
  auto normalised = model::workspace::strip_verbatim_prefix(path);
  std::unique_lock lock(workspace_mutex);
  workspace_cell() = std::move(normalised);
}

std::optional<fs::path> workspace_path() {
  std::shared_lock lock(workspace_mutex);
  return workspace_cell();
}

std::string display_path(const fs::path& path) { return core::display_path(path); }

}  // namespace ui::app
