#include "ui/view/host.hpp"

#include <vector>

namespace ui::view {

namespace {
thread_local ViewHost* rendering = nullptr;
}

ViewHost::ViewHost(Scope parent, std::function<Node()> view, PatchSink sink)
    : root_(parent.child()), view_(std::move(view)), sink_(std::move(sink)) {
  root_.run([this] { effect([this] { render(); }); });
}

ViewHost::~ViewHost() { root_.dispose(); }

ViewHost* ViewHost::current() { return rendering; }

void ViewHost::render() {
  ViewHost* saved = std::exchange(rendering, this);
  struct Restore {
    ViewHost* s;
    ~Restore() { rendering = s; }
  } restore{saved};
  ++generation_;
  if (generation_ > 1) {
    older_handlers_.emplace_front(generation_ - 1, std::move(handlers_));
    if (older_handlers_.size() > kKeptRenders) older_handlers_.pop_back();
  }
  handlers_.clear();
  next_handler_ = 0;
  used_.clear();
  tree_ = view_();
  // Instances that this pass did not render are unmounted.
  std::vector<std::string> gone;
  for (auto& [key, slot] : instances_)
    if (!used_.contains(key)) gone.push_back(key);
  for (const auto& key : gone) {
    instances_[key].scope.dispose();
    instances_.erase(key);
  }
  html_ = render_html(tree_);
  if (sink_) untrack([&] { sink_(html_, generation_); });
}

void ViewHost::on(Element& element, std::string_view event, Handler handler) {
  std::string id = std::to_string(generation_) + "." + std::to_string(next_handler_++);
  element.attr("data-on-" + std::string(event), id);
  handlers_.emplace(std::move(id), std::move(handler));
}

bool ViewHost::dispatch(std::string_view id, const Event& event) {
  if (!root_.alive()) return false;
  std::uint64_t generation = 0;
  auto dot = id.find('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  for (char c : id.substr(0, dot)) {
    if (c < '0' || c > '9') return false;
    generation = generation * 10 + std::uint64_t(c - '0');
  }
  std::map<std::string, Handler, std::less<>>* table = nullptr;
  if (generation == generation_) table = &handlers_;
  for (auto& [g, older] : older_handlers_)
    if (g == generation) table = &older;
  if (!table) return false;
  auto it = table->find(id);
  if (it == table->end()) return false;
  Handler handler = it->second;  // the handler may trigger a render
  root_.run([&] { batch([&] { handler(event); }); });
  return true;
}

Element& on(Element& element, std::string_view event, Handler handler) {
  if (auto* host = ViewHost::current()) host->on(element, event, std::move(handler));
  return element;
}

Element&& on(Element&& element, std::string_view event, Handler handler) {
  on(element, event, std::move(handler));
  return std::move(element);
}

}  // namespace ui::view
