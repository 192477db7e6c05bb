// The shell mounted in a page without a browser, for the shell's tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "fake_window.hpp"
#include "testkit/testkit.hpp"
#include "ui/app/shell.hpp"
#include "ui/view/host.hpp"
#include "ui_fixture.hpp"

namespace ui::app {

namespace fs = std::filesystem;
using view::Element;
using view::find_by_class;
using view::text_content;

// The one element of `cls` under `root` (a test failure otherwise).
inline const Element& only(const view::Node& root, std::string_view cls) {
  auto found = find_by_class(root, cls);
  EXPECT_EQ(found.size(), 1u) << cls;
  static Element none;
  return found.empty() ? none : *found[0];
}

// The shell mounted in a page without a browser: events go in by handler
// id, exactly as the page script sends them. The project library lives in
// a folder of the test's own.
class Harness {
 public:
  explicit Harness(const fs::path& root, const std::function<void(ShellEnv&)>& adjust = {})
      : data_dir_("kavel-ui-data"), data_env_("KAVEL_DATA_DIR", data_dir_.path().string()) {
    // The Home page reads the agent setup of this user: a home of its own.
    data_env_.set("HOME", data_dir_.path().string());
    set_dashboard_workspace(root);
    ShellEnv env;
    env.window = &window;
    env.log = [this](const std::string& l) { log.push_back(l); };
    env.start_services = false;
    env.now_ms = [this] { return now_ms; };
    env.on_dashboard = [this](const Dashboard& d) { dashboard = d; };
    if (adjust) adjust(env);
    auto view = make_app_root(scope, env);
    host = std::make_unique<view::ViewHost>(scope, view, nullptr);
  }
  // Work the window started (a load, a poll) ends before the environment
  // this harness set is put back: setting a variable while another thread
  // reads one is not safe.
  ~Harness() {
    host.reset();
    scope.dispose();
    (void)ui::view::wait_for_blocking_work(std::chrono::seconds(20));
  }
  [[nodiscard]] std::vector<const Element*> all(std::string_view cls) const { return find_by_class(host->tree(), cls); }
  [[nodiscard]] const Element& one(std::string_view cls) const { return only(host->tree(), cls); }
  bool fire(const Element& e, std::string_view type, std::string value = {}) {
    const std::string* id = e.find_attr("data-on-" + std::string(type));
    if (!id) return false;
    return host->dispatch(*id, view::Event{std::string(type), std::move(value), {}, false});
  }
  bool key(const Element& e, std::string key) {
    const std::string* id = e.find_attr("data-on-keydown");
    if (!id) return false;
    return host->dispatch(*id, view::Event{"keydown", {}, std::move(key), false});
  }
  bool scroll(const Element& e, double top, double height) {
    const std::string* id = e.find_attr("data-on-scroll");
    if (!id) return false;
    return host->dispatch(*id, view::Event{"scroll", {}, {}, false, top, height, 600});
  }
  bool pump_until(const std::function<bool()>& done) { return ui_test::pump_until(executor, done); }
  // The ids of the Home feed's rows, newest first.
  [[nodiscard]] std::vector<std::string> feed_refs() const {
    std::vector<std::string> out;
    for (const auto* row : all("ev")) {
      const view::Node node = *row;  // the found pointers point into it
      if (auto ref = find_by_class(node, "ref"); !ref.empty()) out.push_back(text_content(*ref[0]));
    }
    return out;
  }
  // Clicks the first feed row of `ref`, as the user opens it in the inspector.
  bool open_from_feed(std::string_view ref) {
    for (const auto* row : all("ev")) {
      const view::Node node = *row;
      if (auto found = find_by_class(node, "ref"); !found.empty() && text_content(*found[0]) == ref)
        return fire(*row, "click");
    }
    return false;
  }
  [[nodiscard]] std::vector<std::string> toasts() const {
    std::vector<std::string> out;
    for (const auto* t : all("toast")) out.push_back(text_content(*t));
    return out;
  }

 private:
  static std::uint64_t next_clock() {
    static std::uint64_t clock = 0;
    return clock += 10'000'000;
  }
  testkit::TempDir data_dir_;
  testkit::ScopedEnv data_env_;

 public:
  view::FakeExecutor executor;
  view::Scope scope = view::Scope::root(executor);
  ui_test::FakeWindow window;
  std::vector<std::string> log;
  // The window-state throttle is process-wide: each harness starts later
  // than every one before it.
  std::uint64_t now_ms = next_clock();
  std::optional<Dashboard> dashboard;
  std::unique_ptr<view::ViewHost> host;
};

}  // namespace ui::app
