// A view mounted in a host on virtual time, with the searches and event
// firing the Home tests share.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "ui/view/element.hpp"
#include "ui/view/host.hpp"
#include "ui/view/reactive.hpp"

namespace home_test {

using ui::view::Element;

struct Host {
  ui::view::FakeExecutor executor;
  // The scope is built on the executor, so the executor must be declared before it: members are
  // initialised in order of declaration.
  ui::view::Scope scope = ui::view::Scope::root(executor);
  std::unique_ptr<ui::view::ViewHost> host;

  void mount(std::function<ui::view::Node()> view) {
    host = std::make_unique<ui::view::ViewHost>(scope, std::move(view), nullptr);
  }
  ~Host() {
    // The host was built on the scope, so it goes first, before the scope is disposed of.
    host.reset();
    scope.dispose();
  }
  [[nodiscard]] std::vector<const Element*> all(std::string_view cls) const {
    return ui::view::find_by_class(host->tree(), cls);
  }
  [[nodiscard]] const Element& one(std::string_view cls) const {
    auto found = all(cls);
    EXPECT_EQ(found.size(), 1u) << cls;
    // A miss fails the expectation but does not stop the test; the shared empty element gives
    // callers something to read instead of a null.
    static Element none;
    return found.empty() ? none : *found[0];
  }
  [[nodiscard]] std::string text(std::string_view cls) const { return ui::view::text_content(one(cls)); }
  [[nodiscard]] std::string cls_of(const Element& e) const {
    const auto* c = e.find_attr("class");
    return c ? *c : std::string();
  }
  bool fire(const Element& e, std::string_view type, ui::view::Event event = {}) {
    const std::string* id = e.find_attr("data-on-" + std::string(type));
    if (!id) return false;
    event.type = std::string(type);
    // id points into the element, and the handler may lead to a render that replaces it, so the
    // value is copied before the dispatch.
    const std::string copy = *id;
    bool done = host->dispatch(copy, event);
    executor.run_ready();
    return done;
  }
  bool click(std::string_view cls) { return fire(one(cls), "click"); }
};

}  // namespace home_test
