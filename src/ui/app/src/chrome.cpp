// Window chrome and small shared screens: title bar, resize handles, the
// launch screen and the toast list.
#include <cmath>
#include <limits>

#include "model/workspace/project_library.hpp"
#include "ui/app/shell.hpp"
#include "ui/view/host.hpp"

namespace fs = std::filesystem;

namespace ui::app {

using view::el;
using view::Element;
using view::Event;
using view::Node;

namespace {

// Tests the range before the cast, because casting a double that does not fit the integer is
// undefined behaviour. NaN gives 0, values past either end give that end, and the rest lose their
// fraction, so callers round first.
std::int32_t saturating(double v) {
  if (std::isnan(v)) return 0;
  if (v >= double(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  if (v <= double(std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  return std::int32_t(v);
}

// Gives null when the scope has no shell environment or the environment has no window. The
// renderers look it up while they build and pass the pointer to their handlers, which test it
// before use.
DesktopWindow* window_of_scope() {
  auto* env = view::Scope::current().use_context<ShellEnv>();
  return env ? env->window : nullptr;
}

// Hover help: entering sets the text, leaving restores the default.
void hover_help(Element& e, const DashboardSignals& s, std::string text) {
  // The handlers hold their own copy of the signal rather than a reference to s, so they can run
  // after the render call has returned.
  auto help = s.help_text;
  view::on(e, "mouseenter", [help, text](const Event&) { help.set(text); });
  view::on(e, "mouseleave", [help](const Event&) { help.set(kDefaultHelpText); });
}

// Presses on controls inside the draggable bar never start a window move.
Element& stop(Element& e, std::string_view event) { return e.attr("data-stop-" + std::string(event), "1"); }

// The outer circle is about 46.5 units round, so one dash of 33 and one gap of 13 draw a single
// open ring. The rotation moves the start of the stroke from the right-hand side to the top.
Element brand() {
  auto glyph = el("svg")
                   .attr("viewBox", "0 0 20 20")
                   .attr("fill", "none")
                   .child(el("circle")
                              .attr("cx", "10")
                              .attr("cy", "10")
                              .attr("r", "7.4")
                              .attr("stroke", "currentColor")
                              .attr("stroke-width", "1.7")
                              .attr("stroke-linecap", "round")
                              .attr("stroke-dasharray", "33 13")
                              .attr("transform", "rotate(-90 10 10)"))
                   .child(el("circle").attr("cx", "10").attr("cy", "10").attr("r", "2.1").attr("fill", "currentColor"));
  return el("span").cls("brand").child(std::move(glyph)).text("Kavel");
}

}  // namespace

// Rounding comes before the cast because 0.7 as a float is slightly below 0.7: times 100 it would
// be cut to 69 instead of 70.
std::string zoom_text(float scale) {
  return std::to_string(saturating(std::round(double(scale) * 100.0))) + "%";
}

// Steps in whole tenths, so repeated clicks do not gather float error. 1.0 becomes 10, then 9,
// then 0.9; a scale between steps is rounded first, so 1.24 gives 1.1. At 0.7 the result stays
// 0.7.
float zoom_out(float scale) {
  std::int32_t n = saturating(std::round(double(scale) * 10.0));
  return float(std::max(n - 1, 7)) / 10.0f;
}

// Mirrors zoom_out with an upper stop: 1.3 gives 1.4, and 1.4 stays there.
float zoom_in(float scale) {
  std::int32_t n = saturating(std::round(double(scale) * 10.0));
  return float(std::min(n + 1, 14)) / 10.0f;
}

Node render_resize_handles() {
  struct Handle {
    const char* cls;
    const char* cursor;
    ResizeEdge edge;
  };
  // The cursor on hover and the edge passed to begin_resize come from the same row, so the two
  // must agree when a row changes.
  static constexpr Handle kHandles[] = {
      {"resize-handle resize-handle-n", "n-resize", ResizeEdge::North},
      {"resize-handle resize-handle-s", "s-resize", ResizeEdge::South},
      {"resize-handle resize-handle-e", "e-resize", ResizeEdge::East},
      {"resize-handle resize-handle-w", "w-resize", ResizeEdge::West},
      {"resize-handle resize-handle-ne", "ne-resize", ResizeEdge::NorthEast},
      {"resize-handle resize-handle-nw", "nw-resize", ResizeEdge::NorthWest},
      {"resize-handle resize-handle-se", "se-resize", ResizeEdge::SouthEast},
      {"resize-handle resize-handle-sw", "sw-resize", ResizeEdge::SouthWest},
  };
  DesktopWindow* window = window_of_scope();
  auto box = el("div").cls("resize-handles");
  // The handles set a cursor on entry but have no leave handler of their own. The default comes
  // back here, once the pointer leaves the whole box.
  view::on(box, "mouseleave", [window](const Event&) {
    if (window) window->set_cursor("default");
  });
  for (const auto& h : kHandles) {
    auto handle = el("div").cls(h.cls);
    std::string cursor = h.cursor;
    ResizeEdge edge = h.edge;
    view::on(handle, "mouseenter", [window, cursor](const Event&) {
      if (window) window->set_cursor(cursor);
    });
    stop(handle, "mousedown");
    view::on(handle, "mousedown", [window, edge](const Event&) {
      if (window) window->begin_resize(edge);
    });
    box.child(std::move(handle));
  }
  return box;
}

// The bar itself moves and maximizes the window, while the controls inside it mark the events that
// must not reach those handlers. Without a window the bar still renders and its window actions do
// nothing.
Node render_title_bar(const std::string& title, const DashboardSignals& s) {
  DesktopWindow* window = window_of_scope();
  auto* selected = view::Scope::current().use_context<SelectedProject>();
  auto bar = el("header").cls("titlebar");
  view::on(bar, "mousedown", [window](const Event&) {
    if (window) window->begin_move();
  });
  view::on(bar, "dblclick", [window](const Event&) {
    if (window) window->toggle_maximized();
  });
  hover_help(bar, s, "Title bar: drag to move the app, double-click to maximize.");
  bar.child(el("div").cls("title").text(title));

  auto controls = el("div").cls("window-controls");
  auto library = el("button").cls("to-library").text("Projects");
  hover_help(library, s, "Projects: switch to another project from your Library.");
  stop(library, "mousedown");
  // Holds a copy of the path signal, or nothing when no project selection is in scope, in which
  // case the click has no effect. Setting the path to nullopt clears the selected project.
  auto selection = selected ? std::optional(selected->path) : std::nullopt;
  view::on(library, "click", [selection](const Event&) {
    if (selection) selection->set(std::nullopt);
  });
  controls.child(std::move(library));

  auto zoom = el("div").cls("zoom");
  stop(zoom, "mousedown");
  // Two quick clicks on a zoom button also make a double-click, which the bar answers by toggling
  // maximized, so this group stops that event as well as the press.
  stop(zoom, "dblclick");
  auto scale = s.ui_scale;
  auto minus = el("button").text("-");
  hover_help(minus, s, "Zoom out.");
  // The scale is read at the time of the click, so each click steps from the current value and not
  // from the one last rendered.
  view::on(minus, "click", [scale](const Event&) { scale.set(zoom_out(scale.peek())); });
  auto plus = el("button").text("+");
  hover_help(plus, s, "Zoom in.");
  view::on(plus, "click", [scale](const Event&) { scale.set(zoom_in(scale.peek())); });
  zoom.child(std::move(minus)).child(el("span").text(zoom_text(s.ui_scale.get()))).child(std::move(plus));
  controls.child(std::move(zoom));

  // The actions are lambdas without captures, so they convert to plain function pointers and the
  // table can be constexpr. They take a reference, which is why the click handler tests the window
  // first.
  struct WindowButton {
    const char* text;
    const char* help;
    void (*act)(DesktopWindow&);
  };
  static constexpr WindowButton kButtons[] = {
      {"\xe2\x88\x92", "Minimize the Kavel window.", [](DesktopWindow& w) { w.minimize(); }},
      {"\xe2\x96\xa1", "Toggle window maximized state.", [](DesktopWindow& w) { w.toggle_maximized(); }},
      {"\xc3\x97", "Close the Kavel window.", [](DesktopWindow& w) { w.close(); }},
  };
  for (const auto& b : kButtons) {
    auto button = el("button").text(b.text);
    hover_help(button, s, b.help);
    stop(button, "mousedown");
    auto act = b.act;
    view::on(button, "click", [window, act](const Event&) {
      if (window) act(*window);
    });
    controls.child(std::move(button));
  }
  bar.child(std::move(controls));
  return bar;
}

// Needs only the root path, from which it takes both the project name and the path shown. The
// resize handles are included, so the window can be resized from this screen too.
Node launch_screen(const fs::path& root) {
  auto device = el("div").cls("device");
  device.child(el("div")
                   .cls("top")
                   .child(brand())
                   .child(el("span").cls("projsw").child(
                       el("span").cls("projsw-name").text(model::workspace::project_name_from_path(root))))
                   .child(el("span").cls("grow")));
  device.child(el("div")
                   .cls("launchbody")
                   .child(el("div").cls("launchmark"))
                   .child(el("div")
                              .cls("launchcopy")
                              .child(el("h1").text("Opening project"))
                              .child(el("p").text(display_path(root)))));
  return el("div")
      .child(el("div").cls("stage win").child(el("div").cls("v3shell launchload").child(std::move(device))))
      .child(render_resize_handles());
}

Node toast_container(const std::vector<Toast>& toasts, const std::function<void(std::uint64_t)>& on_dismiss) {
  auto box = el("div").cls("toast-container");
  for (const auto& t : toasts) {
    auto row = el("div").cls(t.is_error ? "toast toast-error" : "toast toast-success").text(t.message);
    // The key is built from the toast's id and not its position, so it stays the same when an
    // earlier toast goes away.
    row.key("toast-" + std::to_string(t.id));
    // The handler captures the id by value because t refers into the caller's list, which may have
    // changed by the time of the click.
    std::uint64_t id = t.id;
    view::on(row, "click", [on_dismiss, id](const Event&) { on_dismiss(id); });
    box.child(std::move(row));
  }
  return box;
}

}  // namespace ui::app
