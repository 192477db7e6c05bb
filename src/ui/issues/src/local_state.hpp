// The working state of one mounted component, kept by the host under a key
// (a new key starts it afresh; a key not rendered in a pass is unmounted).
#pragma once

#include <functional>
#include <string>

#include "ui/view/host.hpp"

namespace ui::issues::detail {

template <class State>
State& local_state(const std::string& key, const std::function<State(view::Scope)>& init) {
  if (auto* host = view::ViewHost::current()) return host->instance<State>(key, init);
  // Outside a host (never in the window): a state that lives for one render.
  static thread_local std::optional<State> loose;
  loose.reset();
  loose.emplace(init(view::Scope::current()));
  return *loose;
}

}  // namespace ui::issues::detail
