/*
 * Runs a view function inside an effect and turns each new tree into a patch for the page. When a
 * source the view has read changes, render runs again, diffs the old tree against the new one and
 * hands the patch to the sink. Events come back through dispatch by handler id: on issues the ids
 * during a render, and diff carries an id over when its element stays. Handlers of some earlier
 * renders are kept, so an id from a recent page state still resolves.
 */
#include "ui/view/host.hpp"

#include <vector>

#include "core/json.hpp"

namespace ui::view {

namespace {
thread_local ViewHost* rendering = nullptr;

constexpr std::string_view kHandlerPrefix = "data-on-";

bool is_handler_attr(std::string_view name) { return name.starts_with(kHandlerPrefix); }

// Form controls are always sent whole: the page keeps a focused control's
// typing and caret only on that road.
bool is_control(std::string_view tag) { return tag == "input" || tag == "textarea" || tag == "select"; }

const std::string* key_of(const Element& e) { return e.find_attr("data-key"); }

// The same children, kind for kind: elements of the same tag and key in the
// same places, and equal text between them. A difference below such a pair
// is patched further down; anything else replaces the parent.
bool same_shape(const Element& a, const Element& b) {
  if (a.children.size() != b.children.size()) return false;
  for (std::size_t i = 0; i < a.children.size(); ++i) {
    const auto* ea = std::get_if<Element>(&a.children[i]);
    const auto* eb = std::get_if<Element>(&b.children[i]);
    if (!ea || !eb) {
      if (ea || eb) return false;
      // A patch has no part for text alone, so changed text makes the whole parent be sent again.
      if (std::get<Text>(a.children[i]).text != std::get<Text>(b.children[i]).text) return false;
      continue;
    }
    // Written tags are compared because the page holds those: a script element and a span both
    // appear there as span.
    if (written_tag(*ea) != written_tag(*eb)) return false;
    const std::string* ka = key_of(*ea);
    const std::string* kb = key_of(*eb);
    if ((ka == nullptr) != (kb == nullptr) || (ka && *ka != *kb)) return false;
  }
  return true;
}

}  // namespace

std::string patch_parts_json(const std::vector<PatchPart>& parts) {
  core::Json out = core::Json::array();
  for (const auto& part : parts) {
    core::Json op = {{"p", part.path}, {"t", part.tag}};
    // A part is one of two kinds: "h" replaces the element, "a" lists all attributes it now has,
    // so a removed one shows by its absence.
    if (part.html) {
      op["h"] = *part.html;
    } else {
      core::Json attrs = core::Json::array();
      for (const auto& [name, value] : part.attrs) attrs.push_back({name, value});
      op["a"] = std::move(attrs);
    }
    out.push_back(std::move(op));
  }
  return core::to_compact_json(out);
}

// An estimate made without building the JSON; escaping is not counted. A part with a two-step
// path, tag div and title=Hi gives 2*4 + 3 + 16 = 27, plus 5 + 2 + 6 = 13, so 40.
std::size_t patch_parts_size(const std::vector<PatchPart>& parts) {
  std::size_t n = 0;
  for (const auto& part : parts) {
    n += part.path.size() * 4 + part.tag.size() + 16;
    if (part.html) n += part.html->size();
    for (const auto& [name, value] : part.attrs) n += name.size() + value.size() + 6;
  }
  return n;
}

ViewHost::ViewHost(Scope parent, std::function<Node()> view, PatchSink sink)
    : root_(parent.child()), view_(std::move(view)), sink_(std::move(sink)) {
  // effect runs its function at once, so the first render and the first sink call happen inside
  // the constructor. Under root_.run the effect belongs to root_, which is how the destructor
  // stops it.
  root_.run([this] { effect([this] { render(); }); });
}

ViewHost::~ViewHost() { root_.dispose(); }

ViewHost* ViewHost::current() { return rendering; }

void ViewHost::diff(const Element& before, Element& now, std::vector<std::uint32_t>& path) {
  // The element stays: the page keeps the handler ids it holds, now bound
  // to this render's handlers.
  for (auto& [name, value] : now.attrs) {
    if (!is_handler_attr(name)) continue;
    const std::string* kept = before.find_attr(name);
    if (!kept || *kept == value) continue;
    // Moves the entry to the old key without copying the handler: 2.0 becomes 1.0 in the map, then
    // in the tree. An id not registered in this render stays as written.
    auto node = handlers_.extract(value);
    if (!node) continue;
    node.key() = *kept;
    handlers_.insert(std::move(node));
    value = *kept;
  }
  const std::string_view tag = written_tag(now);
  // Must follow the loop above, or the fresh ids would make each element with a handler look
  // changed. The comparison also depends on attribute order.
  auto attrs = written_attributes(now);
  const bool attrs_same = attrs == written_attributes(before);
  if (!same_shape(before, now) || (is_control(tag) && !attrs_same)) {
    patch_.parts.push_back(PatchPart{path, std::string(tag), render_html(now), {}});
    return;
  }
  if (!attrs_same) patch_.parts.push_back(PatchPart{path, std::string(tag), std::nullopt, std::move(attrs)});
  // Paths count elements and skip text: among text, b, text, i the last has index 1. The root is
  // 0, so directly under it the path is 0, 1.
  std::uint32_t index = 0;
  for (std::size_t i = 0; i < now.children.size(); ++i) {
    auto* child = std::get_if<Element>(&now.children[i]);
    if (!child) continue;
    path.push_back(index++);
    diff(std::get<Element>(before.children[i]), *child, path);
    path.pop_back();
  }
}

void ViewHost::render() {
  ViewHost* saved = std::exchange(rendering, this);
  struct Restore {
    ViewHost* s;
    ~Restore() { rendering = s; }
  } restore{saved};
  ++generation_;
  if (generation_ > 1) {
    // Render 5 files the handlers of render 4 here, newest in front; past kKeptRenders the oldest
    // set drops off.
    older_handlers_.emplace_front(generation_ - 1, std::move(handlers_));
    if (older_handlers_.size() > kKeptRenders) older_handlers_.pop_back();
  }
  handlers_.clear();
  next_handler_ = 0;
  used_.clear();
  Node before = std::move(tree_);
  tree_ = view_();
  // Instances that this pass did not render are unmounted.
  std::vector<std::string> gone;
  // Keys are gathered first because erasing inside this loop would invalidate its iterator.
  for (auto& [key, slot] : instances_)
    if (!used_.contains(key)) gone.push_back(key);
  for (const auto& key : gone) {
    instances_[key].scope.dispose();
    instances_.erase(key);
  }
  // full stays true, with no parts, when either root is text or the root tags differ.
  patch_ = Patch{generation_, true, {}};
  const auto* old_root = std::get_if<Element>(&before);
  auto* new_root = std::get_if<Element>(&tree_);
  if (old_root && new_root && written_tag(*old_root) == written_tag(*new_root)) {
    patch_.full = false;
    std::vector<std::uint32_t> path{0};
    diff(*old_root, *new_root, path);
  }
  // Comes after diff, which may have rewritten handler ids in tree_.
  html_ = render_html(tree_);
  // Untracked, so that a source read by the sink does not trigger this render later.
  if (sink_) untrack([&] { sink_(patch_); });
}

void ViewHost::on(Element& element, std::string_view event, Handler handler) {
  // The counter restarts with each render; the render number in front keeps 3.0 and 4.0 apart.
  std::string id = std::to_string(generation_) + "." + std::to_string(next_handler_++);
  element.attr(std::string(kHandlerPrefix) + std::string(event), id);
  handlers_.emplace(std::move(id), std::move(handler));
}

bool ViewHost::dispatch(std::string_view id, const Event& event) {
  if (!root_.alive()) return false;
  auto dot = id.find('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  for (char c : id.substr(0, dot))
    if (c < '0' || c > '9') return false;
  // The element on the page now first, then those of recent renders.
  const Handler* found = nullptr;
  if (auto it = handlers_.find(id); it != handlers_.end()) found = &it->second;
  for (auto& [g, older] : older_handlers_) {
    if (found) break;
    if (auto it = older.find(id); it != older.end()) found = &it->second;
  }
  if (!found) return false;
  Handler handler = *found;  // the handler may trigger a render
  // The batch joins the handler's writes, so that several of them lead to one render after it
  // returns.
  root_.run([&] { batch([&] { handler(event); }); });
  return true;
}

Element& on(Element& element, std::string_view event, Handler handler) {
  // Outside a render there is no host, and the element comes back without the handler.
  if (auto* host = ViewHost::current()) host->on(element, event, std::move(handler));
  return element;
}

Element&& on(Element&& element, std::string_view event, Handler handler) {
  on(element, event, std::move(handler));
  return std::move(element);
}

}  // namespace ui::view
