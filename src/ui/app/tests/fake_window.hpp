// A window that records what the shell asked of it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "ui/app/desktop_window.hpp"

namespace ui_test {

// Most overrides append one line of text to `calls`; geometry() and the listener pair leave no
// trace there, so a test reads them through `geo` and `listeners`.
class FakeWindow final : public ui::app::DesktopWindow {
 public:
  std::vector<std::string> calls;
  ui::app::WindowGeometry geo{100, 50, 1300, 900, 1, false};
  std::map<std::size_t, std::function<void(ui::app::WindowEvent)>> listeners;
  std::size_t next = 0;

  void focus() override { calls.push_back("focus"); }
  // std::to_string writes six decimals, so a factor of 1.5 is recorded as "zoom 1.500000".
  void set_zoom(double f) override { calls.push_back("zoom " + std::to_string(f)); }
  [[nodiscard]] ui::app::WindowGeometry geometry() const override { return geo; }
  void begin_move() override { calls.push_back("move"); }
  void begin_resize(ui::app::ResizeEdge e) override { calls.push_back("resize " + std::to_string(int(e))); }
  void set_cursor(std::string_view name) override { calls.push_back("cursor " + std::string(name)); }
  void minimize() override { calls.push_back("minimize"); }
  // Records "maximize" for both directions and leaves `geo` as it was; a test that needs the new
  // state sets it there.
  void toggle_maximized() override { calls.push_back("maximize"); }
  void close() override { calls.push_back("close"); }
  std::size_t add_listener(std::function<void(ui::app::WindowEvent)> l) override {
    // Ids count up from 0 and are not reused, so a stale id cannot remove a later listener.
    listeners[next] = std::move(l);
    return next++;
  }
  void remove_listener(std::size_t id) override { listeners.erase(id); }
  // What the file dialog answers: this path, or none (cancelled).
  std::optional<std::filesystem::path> picked;
  void pick_file(std::string_view filter, const std::vector<std::string>& extensions,
                 std::function<void(std::optional<std::filesystem::path>)> done) override {
    std::string line = "pick " + std::string(filter);
    for (const auto& e : extensions) line += " " + e;
    calls.push_back(line);
    // Answers before pick_file returns, so the caller's callback runs inside its own call.
    done(picked);
  }
  void fire(ui::app::WindowEvent e) {
    // The copy lets a listener add or remove listeners during the round; one removed meanwhile
    // still gets this event.
    auto copy = listeners;
    for (auto& [id, l] : copy) l(e);
  }
};

}  // namespace ui_test
