// Where the window was: the per-workspace, per-machine window record
// (<workspace>/.kavel/window.local.toml), how it is captured from the live
// window, and the process-wide workspace path of the desktop.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "model/store/local_files.hpp"

namespace ui::app {

using model::store::Theme;
using model::store::WindowState;

inline constexpr double kDefaultWidth = 1200;
inline constexpr double kDefaultHeight = 860;
inline constexpr double kMinWidth = 880;
inline constexpr double kMinHeight = 620;

// No record when the file is missing, unreadable or lacks a required key.
[[nodiscard]] std::optional<WindowState> load_window_state(const std::filesystem::path& root);
// Creates .kavel when missing; every failure is swallowed.
void save_window_state(const std::filesystem::path& root, const WindowState& state);

// What the windowing layer reports of the live window, in physical pixels.
struct WindowGeometry {
  int outer_x = 0;
  int outer_y = 0;
  unsigned client_width = 0;
  unsigned client_height = 0;
  double scale = 1;
  bool maximized = false;
  // False where the platform cannot report where the window is (Wayland):
  // the saved position is kept rather than overwritten with 0, 0.
  bool position_known = true;
};

// The record to save: `saved` unchanged for a minimised window (empty client
// area); the saved placement for a maximised one; else the live one.
[[nodiscard]] std::optional<WindowState> capture_window_state(const WindowGeometry& window,
                                                              const std::optional<WindowState>& saved);

// The workspace the desktop shows; every desktop save reads it first.
void set_dashboard_workspace(std::filesystem::path path);
// None until set_dashboard_workspace ran (a fault of the desktop layer,
// reported by the caller).
[[nodiscard]] std::optional<std::filesystem::path> workspace_path();
// The text of a path for people: verbatim prefixes removed.
[[nodiscard]] std::string display_path(const std::filesystem::path& path);

}  // namespace ui::app
