// What the shell asks of the desktop window. The GTK window implements it;
// the harness and the tests use a recording stand-in.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>
#include <functional>
#include <string_view>

#include "ui/app/window_state.hpp"

namespace ui::app {

enum class WindowEvent { Resized, Moved, CloseRequested, Destroyed };
enum class ResizeEdge { North, South, East, West, NorthEast, NorthWest, SouthEast, SouthWest };

class DesktopWindow {
 public:
  virtual ~DesktopWindow() = default;
  // Raises the window when it is visible, not minimised and not in front.
  virtual void focus() = 0;
  virtual void set_zoom(double factor) = 0;
  [[nodiscard]] virtual WindowGeometry geometry() const = 0;
  virtual void begin_move() = 0;
  virtual void begin_resize(ResizeEdge edge) = 0;
  // A CSS cursor name ("default", "n-resize", ...).
  virtual void set_cursor(std::string_view name) = 0;
  virtual void minimize() = 0;
  virtual void toggle_maximized() = 0;
  virtual void close() = 0;
  virtual std::size_t add_listener(std::function<void(WindowEvent)> listener) = 0;
  virtual void remove_listener(std::size_t id) = 0;
  // The native dialog that picks one file, with one filter named `filter`
  // for the extensions given; `done` gets the chosen path, or none when the
  // dialog was cancelled (or the window has no dialog), on the UI thread.
  virtual void pick_file(std::string_view filter, const std::vector<std::string>& extensions,
                         std::function<void(std::optional<std::filesystem::path>)> done) {
    (void)filter;
    (void)extensions;
    done(std::nullopt);
  }
  // Evaluates a script in the page without waiting for its result.
  virtual void run_script(std::string_view js) { (void)js; }
};

}  // namespace ui::app
