#include "ui/app/shell.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "fake_window.hpp"
#include "ui/view/host.hpp"
#include "ui_fixture.hpp"

namespace ui::app {
namespace {

namespace fs = std::filesystem;
using view::Element;
using view::find_by_class;
using view::text_content;

TEST(Zoom, StepsStopAtTheBoundsAndShowWholePercent) {
  EXPECT_EQ(zoom_text(1.0f), "100%");
  EXPECT_EQ(zoom_text(0.7f), "70%");
  EXPECT_FLOAT_EQ(zoom_out(0.7f), 0.7f);
  EXPECT_FLOAT_EQ(zoom_in(1.4f), 1.4f);
  float z = 1.0f;
  std::vector<std::string> shown;
  for (int i = 0; i < 4; ++i) shown.push_back(zoom_text(z = zoom_out(z)));
  EXPECT_EQ(shown, (std::vector<std::string>{"90%", "80%", "70%", "70%"}));
}

// The shell mounted in a page without a browser: events go in by handler
// id, exactly as the page script sends them.
class Harness {
 public:
  explicit Harness(const fs::path& root) {
    set_dashboard_workspace(root);
    ShellEnv env;
    env.window = &window;
    env.log = [this](const std::string& l) { log.push_back(l); };
    env.start_services = false;
    env.now_ms = [this] { return now_ms; };
    auto view = make_app_root(scope, env);
    host = std::make_unique<view::ViewHost>(scope, view, nullptr);
  }
  ~Harness() {
    host.reset();
    scope.dispose();
  }
  [[nodiscard]] std::vector<const Element*> all(std::string_view cls) const { return find_by_class(host->tree(), cls); }
  [[nodiscard]] const Element& one(std::string_view cls) const {
    auto found = all(cls);
    EXPECT_EQ(found.size(), 1u) << cls;
    static Element none;
    return found.empty() ? none : *found[0];
  }
  bool fire(const Element& e, std::string_view type, std::string value = {}) {
    const std::string* id = e.find_attr("data-on-" + std::string(type));
    if (!id) return false;
    return host->dispatch(*id, view::Event{std::string(type), std::move(value), {}, false});
  }
  bool pump_until(const std::function<bool()>& done) { return ui_test::pump_until(executor, done); }

  view::FakeExecutor executor;
  view::Scope scope = view::Scope::root(executor);
  ui_test::FakeWindow window;
  std::vector<std::string> log;
  std::uint64_t now_ms = 1'000'000;
  std::unique_ptr<view::ViewHost> host;
};

const Element* child_with_text(const Element& parent, std::string_view text) {
  for (const auto& c : parent.children)
    if (const auto* e = std::get_if<Element>(&c); e && text_content(*e) == text) return e;
  return nullptr;
}

TEST(Shell, OpensTheProjectShowsItsIssuesAndSavesAnEditThroughTheStore) {
  ui_test::TempProject project;
  project.write_issue(ui_test::make_issue("ABC-1", "Login <form>"));
  project.write_issue(ui_test::make_issue("ABC-2", "Logout"));
  Harness h(project.root());
  // The launch screen first, at once.
  ASSERT_EQ(h.all("launchcopy").size(), 1u);
  EXPECT_NE(h.host->html().find("<h1>Opening project</h1>"), std::string::npos);
  EXPECT_EQ(h.window.calls.front(), "focus");
  ASSERT_TRUE(h.pump_until([&] { return h.all("issue-row").size() == 2; }));
  EXPECT_NE(h.host->html().find("Login &lt;form&gt;"), std::string::npos);
  EXPECT_EQ(text_content(h.one("issue-count")), "2 issues");

  // Search narrows the list; the input keeps what was typed.
  h.fire(h.one("search-input"), "input", "logout");
  ASSERT_EQ(h.all("issue-row").size(), 1u);
  EXPECT_EQ(*h.one("search-input").find_attr("value"), "logout");
  h.fire(h.one("search-input"), "input", "");

  // Open ABC-1, type a new title, save.
  h.fire(*h.all("issue-row")[0], "click");
  ASSERT_EQ(h.all("issue-detail").size(), 1u);
  h.fire(h.one("issue-title-input"), "input", "Login form");
  EXPECT_EQ(*h.one("issue-title-input").find_attr("value"), "Login form");
  h.fire(h.one("issue-save"), "click");
  EXPECT_EQ(ui_test::find(project.open().issues, "ABC-1")->title, "Login form");
  EXPECT_EQ(text_content(h.one("toast-success")), "Edited ABC-1");
  EXPECT_TRUE(h.all("toast-error").empty());

  // Title bar: a press on the bar moves the window; the zoom control and the
  // window buttons stop the press before the bar sees it.
  const Element& bar = h.one("titlebar");
  h.fire(bar, "mousedown");
  EXPECT_EQ(h.window.calls.back(), "move");
  const Element& zoom = h.one("zoom");
  EXPECT_TRUE(zoom.find_attr("data-stop-mousedown"));
  h.fire(*child_with_text(zoom, "+"), "click");
  EXPECT_EQ(text_content(*child_with_text(h.one("zoom"), "110%")), "110%");
  EXPECT_TRUE(h.one("to-library").find_attr("data-stop-mousedown"));
  h.fire(h.one("titlebar"), "mouseenter");
  EXPECT_EQ(text_content(h.one("help-bar")), "Title bar: drag to move the app, double-click to maximize.");
  h.fire(h.one("titlebar"), "mouseleave");
  EXPECT_EQ(text_content(h.one("help-bar")), kDefaultHelpText);
  EXPECT_EQ(h.all("resize-handle").size(), 8u);

  // Window state: throttled on resizes, at once on close.
  h.window.fire(WindowEvent::Resized);
  EXPECT_EQ(app::load_window_state(project.root()), (WindowState{100, 50, 1300, 900, false, Theme::Light}));
  h.window.geo.client_width = 1400;
  h.now_ms += 100;
  h.window.fire(WindowEvent::Resized);
  EXPECT_EQ(app::load_window_state(project.root())->width, 1300);
  h.window.fire(WindowEvent::CloseRequested);
  EXPECT_EQ(app::load_window_state(project.root())->width, 1400);

  // An agent's change shows up without any action here.
  project.write_issue(ui_test::make_issue("ABC-3", "From an agent"));
  EXPECT_TRUE(h.pump_until([&] { return h.all("issue-row").size() == 3; }));

  // "Projects" leaves for the library; the project's listener goes away.
  h.fire(h.one("to-library"), "click");
  EXPECT_EQ(h.all("library").size(), 1u);
  EXPECT_TRUE(h.window.listeners.empty());
  EXPECT_TRUE(h.log.empty()) << h.log.front();
}

TEST(Shell, AFolderWithoutAStoreShowsTheFirstRunScreenAndCreatesNothingUnasked) {
  ui_test::TempProject project;
  fs::path bare = project.root() / "sub";
  fs::create_directories(bare);
  Harness h(bare);
  ASSERT_EQ(h.all("first-run").size(), 1u);
  EXPECT_FALSE(fs::exists(bare / ".kavel"));
}

TEST(Shell, ALoadFailureShowsTheMessageAndRetryLoadsAgain) {
  ui_test::TempProject project;
  project.write_issue(ui_test::make_issue("ABC-1", "x"));
  fs::path meta = project.root() / ".kavel" / "store.meta";
  std::string saved;
  {
    std::ifstream in(meta);
    saved.assign(std::istreambuf_iterator<char>(in), {});
  }
  { std::ofstream(meta) << "not = [toml"; }
  Harness h(project.root());
  ASSERT_TRUE(h.pump_until([&] { return !h.all("store-error").empty(); }));
  EXPECT_FALSE(text_content(h.one("store-error-message")).empty());
  { std::ofstream(meta) << saved; }
  h.fire(h.one("store-error-retry"), "click");
  EXPECT_EQ(h.all("launchcopy").size(), 1u);
  EXPECT_TRUE(h.pump_until([&] { return h.all("issue-row").size() == 1; }));
}

}  // namespace
}  // namespace ui::app
