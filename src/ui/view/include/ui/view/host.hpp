// Mounts a view function in a page: renders it inside an effect, so the page
// is patched again whenever a signal the view read changes; keeps the state
// of keyed component instances between renders; routes page events to the
// handlers of the render that produced them.
//
// A render is compared with the one before: only the elements that changed
// cross to the page (their attributes, or their whole subtree when its shape
// changed), and an element that stays keeps the handler ids the page holds,
// bound to the new render's handlers.
#pragma once

#include <any>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ui/view/element.hpp"
#include "ui/view/reactive.hpp"

namespace ui::view {

// One page event as forwarded by the page script.
struct Event {
  std::string type;   // "click", "input", "change", "keydown", "scroll", ...
  std::string value;  // the control's value for input/change
  std::string key;    // the key name for keydown
  bool checked = false;
  // For "scroll": where the element's content stands, in its own pixels.
  double scroll_top = 0;
  double scroll_height = 0;
  double client_height = 0;
  // For "wheel": the delta as the event reports it, whatever its unit.
  double delta_x = 0;
  double delta_y = 0;
  // For "keydown": the key was pressed in a text field, a list box or an
  // editable element (the page's own shortcuts leave it alone).
  bool in_field = false;
};

using Handler = std::function<void(const Event&)>;

// One change of the page: the element reached from the page body through
// `path` (indexes among element children, the body's own root first) and
// holding `tag` gets `html` in its place, or, without html, exactly the
// attributes `attrs`.
struct PatchPart {
  std::vector<std::uint32_t> path;
  std::string tag;
  std::optional<std::string> html;
  std::vector<std::pair<std::string, std::string>> attrs;
};

// What one render changed against the render before it (generation - 1).
// `full`: nothing to compare with, the whole body is new (see html()).
struct Patch {
  std::uint64_t generation = 0;
  bool full = true;
  std::vector<PatchPart> parts;
};

// The parts as the page script reads them: a JSON array of
// {"p": path, "t": tag, "h": html} or {"p": path, "t": tag, "a": [[name, value], ...]}.
[[nodiscard]] std::string patch_parts_json(const std::vector<PatchPart>& parts);
[[nodiscard]] std::size_t patch_parts_size(const std::vector<PatchPart>& parts);

using PatchSink = std::function<void(const Patch& patch)>;

class ViewHost {
 public:
  ViewHost(Scope parent, std::function<Node()> view, PatchSink sink);
  ~ViewHost();
  ViewHost(const ViewHost&) = delete;
  ViewHost& operator=(const ViewHost&) = delete;

  // Runs the handler `id` ("<generation>.<n>") on the UI thread: the handler
  // of the element on the page now, or, as the page may still show an older
  // render while it sends (typing runs ahead of the patches), of an element
  // of one of the last kKeptRenders renders. Other ids are dropped.
  bool dispatch(std::string_view id, const Event& event);

  [[nodiscard]] std::uint64_t generation() const { return generation_; }
  [[nodiscard]] const Node& tree() const { return tree_; }
  [[nodiscard]] const std::string& html() const { return html_; }
  [[nodiscard]] const Patch& last_patch() const { return patch_; }

  // ---- for views, during a render ----
  // The host rendering on this thread (nullptr outside a render).
  [[nodiscard]] static ViewHost* current();
  // Binds `handler` to `event` on `element` (data-on-<event> = id).
  void on(Element& element, std::string_view event, Handler handler);
  // The state of the component instance `key`, made by `init` in a scope of
  // its own the first time the key is rendered. An instance not rendered in a
  // pass is unmounted: its scope is disposed (tasks, timers and effects stop).
  template <class State>
  State& instance(const std::string& key, const std::function<State(Scope)>& init) {
    auto& slot = instances_[key];
    used_.insert(key);
    if (!slot.scope.alive()) {
      slot.scope = root_.child();
      slot.state.reset();
      slot.scope.run([&] { slot.state = std::make_shared<std::any>(init(slot.scope)); });
    }
    return std::any_cast<State&>(*slot.state);
  }

 private:
  void render();
  void diff(const Element& before, Element& now, std::vector<std::uint32_t>& path);
  struct Slot {
    Scope scope;
    std::shared_ptr<std::any> state;
  };
  Scope root_;
  std::function<Node()> view_;
  PatchSink sink_;
  std::uint64_t generation_ = 0;
  static constexpr std::size_t kKeptRenders = 32;
  std::map<std::string, Handler, std::less<>> handlers_;
  std::deque<std::pair<std::uint64_t, std::map<std::string, Handler, std::less<>>>> older_handlers_;
  std::map<std::string, Slot> instances_;
  std::set<std::string> used_;
  Node tree_;
  std::string html_;
  Patch patch_;
  std::size_t next_handler_ = 0;
};

// Shorthand for views: binds on the current host (no-op outside a render).
Element& on(Element& element, std::string_view event, Handler handler);
Element&& on(Element&& element, std::string_view event, Handler handler);

// The local state of the component instance `key` of the host rendering
// now, default-made at its first render. Outside a render (a view called
// on its own) every call gets one detached value of the type.
template <class State>
State& local_state(const std::string& key) {
  ViewHost* host = ViewHost::current();
  if (!host) {
    static State* detached = new State{};
    return *detached;
  }
  return host->instance<State>(key, [](Scope) { return State{}; });
}

}  // namespace ui::view
