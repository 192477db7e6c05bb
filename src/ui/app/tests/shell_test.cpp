#include "ui/app/shell.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "model/services/people/hero_service.hpp"
#include "model/services/plans/plan_service.hpp"
#include "model/services/plans/plan_service_entries.hpp"
#include "model/workspace/linked_projects.hpp"
#include "ui/app/content.hpp"
#include "model/workspace/project_library.hpp"
#include "ui/app/actions.hpp"
#include "ui/app/dashboard_model.hpp"

#include "fake_window.hpp"
#include "ui/view/host.hpp"
#include "shell_harness.hpp"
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


const Element* child_with_text(const Element& parent, std::string_view text) {
  for (const auto& c : parent.children)
    if (const auto* e = std::get_if<Element>(&c); e && text_content(*e) == text) return e;
  return nullptr;
}

using ui_test::add_decision;
using ui_test::scoped_issue;

TEST(Shell, OpensTheProjectShowsItsIssuesAndSavesAnEditThroughTheStore) {
  ui_test::TempProject project;
  add_decision(project);
  project.write_issue(scoped_issue("ABC-1", "Login <form>"));
  project.write_issue(scoped_issue("ABC-2", "Logout"));
  Harness h(project.root());
  // The launch screen first, at once.
  ASSERT_EQ(h.all("launchcopy").size(), 1u);
  EXPECT_NE(h.host->html().find("<h1>Opening project</h1>"), std::string::npos);
  EXPECT_EQ(h.window.calls.front(), "focus");
  // Then the Home page is the window's screen, its feed naming both issues
  // and the decision.
  ASSERT_TRUE(h.pump_until([&] { return h.feed_refs().size() == 3; }));
  EXPECT_EQ(h.all("v3shell").size(), 1u);
  EXPECT_TRUE(h.all("issue-list").empty());
  EXPECT_NE(h.host->html().find("Login &lt;form&gt;"), std::string::npos);
  EXPECT_EQ(*h.one("stage").find_attr("style"), "--ui-scale:1;");

  // Open ABC-1 from the feed, edit its title in the form, save.
  ASSERT_TRUE(h.open_from_feed("ABC-1"));
  ASSERT_EQ(h.all("iedit").size(), 1u);
  h.fire(h.one("iedit"), "click");
  EXPECT_TRUE(h.all("iedit").empty());  // the inspector gives way to the form
  h.fire(*find_by_class(h.one("iform"), "ffield")[0], "input", "Login form");
  h.fire(h.one("contrast-cta"), "click");
  EXPECT_EQ(ui_test::find(project.open().issues, "ABC-1")->title, "Login form");
  EXPECT_EQ(text_content(h.one("toast-success")), "Edited ABC-1");
  EXPECT_TRUE(h.all("toast-error").empty());
  EXPECT_TRUE(h.all("iform").empty());

  // The top bar: a press moves the window; the tabs stop the press first.
  h.fire(h.one("top"), "mousedown");
  EXPECT_EQ(h.window.calls.back(), "move");
  EXPECT_TRUE(h.one("ftabs").find_attr("data-stop-mousedown"));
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
  // A window being destroyed has no place left to read: the close
  // request's save stands.
  const auto geo = h.window.geo;
  h.window.geo.outer_x = 0;
  h.window.geo.outer_y = 0;
  h.window.fire(WindowEvent::Destroyed);
  EXPECT_EQ(app::load_window_state(project.root()), (WindowState{100, 50, 1400, 900, false, Theme::Light}));
  h.window.geo = geo;

  // An agent's change shows up without any action here.
  project.write_issue(ui_test::make_issue("ABC-3", "From an agent"));
  EXPECT_TRUE(h.pump_until([&] { return h.feed_refs().size() == 4; }));

  // "All projects…" leaves for the library; the project's listener goes away.
  h.fire(h.one("projsw"), "click");
  h.fire(h.one("projsw-all"), "click");
  EXPECT_EQ(h.all("library").size(), 1u);
  EXPECT_TRUE(h.window.listeners.empty());
  EXPECT_TRUE(h.log.empty()) << h.log.front();
}

// A release recorded by another program shows in the feed without a reload.
TEST(Shell, TheFeedFollowsTheReleaseHistoryOfTheStore) {
  ui_test::TempProject project;
  project.write_issue(ui_test::make_issue("ABC-1", "Login"));
  Harness h(project.root());
  ASSERT_TRUE(h.pump_until([&] { return h.feed_refs().size() == 1; }));
  EXPECT_EQ(h.host->html().find("v1.2.0"), std::string::npos);
  auto ws = project.open();
  ws.version_history.push_back({"1.2.0", "issue", "ABC-1", "Login", "2026-01-04T10:00:00Z"});
  ASSERT_TRUE(model::workspace::save_workspace(ws));
  EXPECT_TRUE(h.pump_until([&] { return h.host->html().find("v1.2.0") != std::string::npos; }));
}

TEST(Shell, AFolderWithoutAStoreShowsTheFirstRunScreenAndCreatesNothingUnasked) {
  ui_test::TempProject project;
  fs::path bare = project.scratch("loose");
  fs::create_directories(bare);
  Harness h(bare);
  // The check for a store comes first, then the welcome.
  ASSERT_EQ(h.all("welcome-screen").size(), 1u);
  EXPECT_NE(h.host->html().find("<h1>Opening your project</h1>"), std::string::npos);
  ASSERT_TRUE(h.pump_until([&] { return h.host->html().find("<h1>Welcome to Kavel</h1>") != std::string::npos; }));
  EXPECT_FALSE(fs::exists(bare / ".kavel"));
  EXPECT_FALSE(fs::exists(bare / ".git"));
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
  ASSERT_TRUE(h.pump_until([&] { return !h.all("welcome-error").empty(); }));
  EXPECT_FALSE(text_content(h.one("welcome-error")).empty());
  EXPECT_TRUE(text_content(h.one("welcome-path")).ends_with(".kavel"));
  { std::ofstream(meta) << saved; }
  h.fire(h.one("btn-primary"), "click");
  EXPECT_EQ(h.all("launchcopy").size(), 1u);
  EXPECT_TRUE(h.pump_until([&] { return h.feed_refs().size() == 1; }));
}

TEST(Shell, TheFirstScreenFollowsTheFolderAndTheLibrary) {
  ui_test::TempProject project;
  testkit::TempDir dir("kavel-ui-start");
  fs::path loose = dir.path() / "loose";
  fs::create_directories(loose);
  fs::path bare_repo = dir.path() / "repo";
  fs::create_directories(bare_repo);
  testkit::git(bare_repo, {"init", "-q"});
  fs::path data = dir.path() / "data";
  testkit::ScopedEnv env("KAVEL_DATA_DIR", data.string());
  EXPECT_FALSE(library_has_projects());  // no projects.toml yet
  fs::create_directories(data);
  { std::ofstream(data / "projects.toml") << "not = [toml"; }
  EXPECT_FALSE(library_has_projects());  // unreadable
  fs::remove(data / "projects.toml");
  ASSERT_TRUE(model::workspace::record_recent_project(project.root()));
  EXPECT_TRUE(library_has_projects());
  const struct {
    const char* name;
    fs::path path;
    bool has_projects;
    std::optional<fs::path> selected;
  } cases[] = {
      {"a folder with a store", project.root(), true, project.root()},
      {"a repository without a store", bare_repo, true, bare_repo},
      {"outside any repository, with projects", loose, true, std::nullopt},
      {"outside any repository, none", loose, false, loose},
  };
  for (const auto& c : cases) EXPECT_EQ(initial_project_selection(c.path, c.has_projects), c.selected) << c.name;
  // Without any per-user data folder the library has nothing to offer.
  testkit::ScopedEnv no_data;
  no_data.unset("KAVEL_DATA_DIR");
  no_data.unset("XDG_DATA_HOME");
  no_data.unset("HOME");
  EXPECT_FALSE(library_has_projects());
}

TEST(Shell, TheLastProjectIsTheLastOneSelectedAndServicesFollowOnePairAtATime) {
  ui_test::TempProject a;
  ui_test::TempProject b;
  struct Started {
    fs::path root;
    bool reconciler;
    std::shared_ptr<std::atomic<bool>> stop;
  };
  std::vector<Started> started;
  Harness h(a.root(), [&](ShellEnv& env) {
    env.start_services = true;
    env.spawn_service = [&](const fs::path& root, bool reconciler) {
      model::workspace::BackgroundServiceHandle handle;
      started.push_back({root, reconciler, handle.stop});
      return handle;
    };
  });
  auto* selected = h.scope.use_context<SelectedProject>();
  auto* last = h.scope.use_context<LastProject>();
  ASSERT_TRUE(selected && last);
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0].root, a.root());
  EXPECT_FALSE(started[0].reconciler);
  EXPECT_TRUE(started[1].reconciler);
  EXPECT_EQ(last->path.peek(), a.root());

  selected->path.set(std::nullopt);  // the library: both stop, none start
  EXPECT_EQ(started.size(), 2u);
  EXPECT_TRUE(started[0].stop->load() && started[1].stop->load());
  EXPECT_EQ(last->path.peek(), a.root());

  set_dashboard_workspace(b.root());
  selected->path.set(b.root());
  ASSERT_EQ(started.size(), 4u);
  EXPECT_EQ(started[2].root, b.root());
  EXPECT_FALSE(started[2].stop->load());
  EXPECT_EQ(last->path.peek(), b.root());
  selected->path.set(std::nullopt);
  EXPECT_EQ(last->path.peek(), b.root());
  EXPECT_TRUE(started[2].stop->load() && started[3].stop->load());
}

TEST(Shell, TheZoomIsResetUnlessLegacyIsExactlyOne) {
  ui_test::TempProject project;
  const struct {
    std::optional<std::string> value;
    bool reset;
  } cases[] = {{std::nullopt, true}, {"", true}, {"true", true}, {"01", true}, {"1 ", true}, {"1", false}};
  for (const auto& c : cases) {
    testkit::ScopedEnv env("KAVEL_LEGACY", c.value);
    Harness h(project.root());
    bool zoomed = std::find(h.window.calls.begin(), h.window.calls.end(), "zoom 1.000000") != h.window.calls.end();
    EXPECT_EQ(zoomed, c.reset) << c.value.value_or("(unset)");
    EXPECT_EQ(h.window.calls.front(), "focus");
  }
}

TEST(Shell, TheBoardLayoutOpensIssuesInTheModalAndEscapeClosesThemAtOnce) {
  ui_test::TempProject project;
  auto first = ui_test::make_issue("ABC-1", "Login");
  auto second = ui_test::make_issue("ABC-2", "Logout");
  second.links = {"ABC-1"};
  project.write_issue(first);
  project.write_issue(second);
  testkit::ScopedEnv legacy("KAVEL_LEGACY", "1");
  Harness h(project.root());
  ASSERT_TRUE(h.pump_until([&] { return h.all("issue-row").size() == 2; }));
  const auto& root = std::get<Element>(std::get<Element>(h.host->tree()).children[1]);
  EXPECT_EQ(*root.find_attr("class"), "");
  const Element& shell = h.one("app-shell");
  EXPECT_EQ(*shell.find_attr("style"), "--ui-scale:1;");
  EXPECT_EQ(*shell.find_attr("tabindex"), "-1");
  EXPECT_EQ(*h.one("main").find_attr("class"), "mn main board-main");
  EXPECT_EQ(*h.one("search-input").find_attr("placeholder"), "Search\xe2\x80\xa6");
  EXPECT_EQ(h.all("sticky-header").size(), 1u);
  EXPECT_EQ(h.all("plan-strip-host").size(), 1u);
  EXPECT_EQ(text_content(h.one("help-bar")), kDefaultHelpText);
  EXPECT_EQ(h.all("resize-handle").size(), 8u);

  h.fire(h.one("search-input"), "input", " ");
  EXPECT_EQ(*h.one("search-input").find_attr("placeholder"), "Search within filter\xe2\x80\xa6");
  h.fire(h.one("search-input"), "input", "");

  h.fire(*h.all("issue-row")[0], "click");
  ASSERT_EQ(h.all("modal-overlay").size(), 1u);
  EXPECT_EQ(*h.one("modal-overlay").find_attr("class"), "modal-back modal-overlay open");
  EXPECT_EQ(text_content(h.one("m-link-item")), "\xe2\x86\x99 ABC-2");  // mentioned by
  h.key(h.one("modal"), "ArrowDown");
  EXPECT_EQ(text_content(h.one("m-title")), "Logout");
  h.key(h.one("modal"), "ArrowDown");  // the last row: nothing after it
  EXPECT_EQ(text_content(h.one("m-title")), "Logout");
  h.key(h.one("modal"), "ArrowUp");
  EXPECT_EQ(text_content(h.one("m-title")), "Login");
  h.key(h.one("modal"), "ArrowDown");
  h.key(h.one("app-shell"), "Escape");
  EXPECT_TRUE(h.all("modal-overlay").empty());
  EXPECT_FALSE(h.dashboard->s.selected_issue.peek());

  // The close button fades out first, then deselects after 250 ms.
  h.fire(*h.all("issue-row")[0], "click");
  h.fire(h.one("m-close"), "click");
  EXPECT_EQ(*h.one("modal-overlay").find_attr("class"), "modal-back modal-overlay closing");
  h.executor.advance(std::chrono::milliseconds(260));
  EXPECT_TRUE(h.all("modal-overlay").empty());

  // An issue opened while the last one fades out stays open.
  h.fire(*h.all("issue-row")[0], "click");
  h.fire(h.one("m-close"), "click");
  h.fire(*h.all("issue-row")[1], "click");
  h.executor.advance(std::chrono::milliseconds(260));
  ASSERT_EQ(h.all("modal-overlay").size(), 1u);
  EXPECT_EQ(text_content(h.one("m-title")), "Logout");
  h.key(h.one("app-shell"), "Escape");

  // Deleting from the modal asks first.
  h.fire(*h.all("issue-row")[1], "click");
  h.fire(h.one("m-delete-btn"), "click");
  EXPECT_EQ(text_content(h.one("m-delete-confirm-label")), "Delete?");
  EXPECT_NE(ui_test::find(project.open().issues, "ABC-2"), nullptr);
  h.fire(h.one("m-delete-confirm-yes"), "click");
  EXPECT_EQ(ui_test::find(project.open().issues, "ABC-2"), nullptr);
  EXPECT_TRUE(h.all("modal-overlay").empty());
  EXPECT_EQ(h.all("issue-row").size(), 1u);
  EXPECT_TRUE(h.log.empty()) << h.log.front();
}

TEST(Shell, TheBoardTitleBarMovesTheWindowZoomsExplainsItselfAndLeadsToTheLibrary) {
  ui_test::TempProject project;
  project.write_issue(ui_test::make_issue("ABC-1", "Login"));
  testkit::ScopedEnv legacy("KAVEL_LEGACY", "1");
  Harness h(project.root());
  ASSERT_TRUE(h.pump_until([&] { return h.all("issue-row").size() == 1; }));
  // A press on the bar moves the window; the zoom control and the window
  // buttons stop the press before the bar sees it.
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
  // The title names the repository folder.
  EXPECT_EQ(text_content(*find_by_class(h.one("titlebar"), "title")[0]), "Work Issues");
  // "Projects" leaves for the library; the project's listener goes away.
  h.fire(h.one("to-library"), "click");
  EXPECT_EQ(h.all("library").size(), 1u);
  EXPECT_TRUE(h.window.listeners.empty());
}

// The Home inspector opens what the feed names, closes on Escape, and an
// issue deleted from its form leaves the page with the inspector closed.
TEST(Shell, EscapeClosesTheInspectorAndTheFormDeletesTheIssue) {
  ui_test::TempProject project;
  project.write_issue(ui_test::make_issue("ABC-1", "Login"));
  Harness h(project.root());
  ASSERT_TRUE(h.pump_until([&] { return h.feed_refs().size() == 1; }));
  const Element& shell = h.one("v3shell");
  EXPECT_EQ(*shell.find_attr("tabindex"), "-1");
  h.key(shell, "Escape");  // nothing inspected: nothing changes
  EXPECT_TRUE(h.all("inspector").empty());
  ASSERT_TRUE(h.open_from_feed("ABC-1"));
  ASSERT_EQ(h.all("inspector").size(), 1u);
  EXPECT_EQ(text_content(h.one("iid")), "ABC-1");
  h.key(h.one("v3shell"), "ArrowDown");
  EXPECT_EQ(h.all("inspector").size(), 1u);
  h.key(h.one("v3shell"), "Escape");
  EXPECT_TRUE(h.all("inspector").empty());

  ASSERT_TRUE(h.open_from_feed("ABC-1"));
  h.fire(h.one("iedit"), "click");
  h.fire(h.one("danger"), "click");
  EXPECT_EQ(ui_test::find(project.open().issues, "ABC-1"), nullptr);
  EXPECT_TRUE(h.feed_refs().empty());
  EXPECT_TRUE(h.all("inspector").empty());
  EXPECT_EQ(text_content(h.one("toast-success")), "Deleted ABC-1");
}

TEST(Shell, AConflictShowsBothVersionsAndCanBeLeftForLater) {
  ui_test::TempProject project;
  add_decision(project);
  project.write_issue(scoped_issue("ABC-1", "Login"));
  Harness h(project.root());
  ASSERT_TRUE(h.pump_until([&] { return h.feed_refs().size() == 2; }));
  ASSERT_TRUE(h.open_from_feed("ABC-1"));
  h.fire(h.one("iedit"), "click");
  h.fire(*find_by_class(h.one("iform"), "ffield")[0], "input", "Login form");
  // An agent renames it meanwhile; the window has not reloaded yet.
  auto theirs = scoped_issue("ABC-1", "Sign-in");
  theirs.owner_id = "agent-7";
  project.write_issue(theirs);
  h.fire(h.one("contrast-cta"), "click");
  ASSERT_EQ(h.all("modal-danger").size(), 1u);
  EXPECT_EQ(text_content(h.one("m-title")), "\xe2\x9a\xa0\xef\xb8\x8f ABC-1 changed since you opened it");
  EXPECT_EQ(text_content(h.one("warning-text")).rfind("agent-7 edited ABC-1 on disk while you were working.", 0), 0u);
  const view::Node dialog = h.one("modal-danger");
  auto rows = find_by_class(dialog, "fgroup");
  ASSERT_EQ(rows.size(), 2u);  // the title and the owner
  const view::Node title_row = *rows[0];
  EXPECT_EQ(text_content(*find_by_class(title_row, "flbl")[0]), "title");
  auto values = find_by_class(title_row, "conflict-val");
  EXPECT_EQ(text_content(*values[0]), "Login form");
  EXPECT_EQ(text_content(*values[1]), "Sign-in");
  EXPECT_TRUE(h.one("modal-danger").find_attr("data-stop-click"));
  h.fire(h.one("conflict-later"), "click");
  EXPECT_TRUE(h.all("modal-danger").empty());
  EXPECT_EQ(ui_test::find(project.open().issues, "ABC-1")->title, "Sign-in");
  EXPECT_TRUE(h.toasts().empty());
}

// Settling a conflict either way ends the edit: the form closes, and the
// next edit starts from the record now stored, with no conflict of its own.
TEST(Shell, ASettledConflictLeavesNoStaleEditForm) {
  struct Case {
    const char* button;
    const char* stored_title;
  } cases[] = {{"conflict-keep", "Login form"}, {"conflict-take", "Sign-in"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    ui_test::TempProject project;
    add_decision(project);
    project.write_issue(scoped_issue("ABC-1", "Login"));
    Harness h(project.root());
    ASSERT_TRUE(h.pump_until([&] { return h.feed_refs().size() == 2; }));
    ASSERT_TRUE(h.open_from_feed("ABC-1"));
    h.fire(h.one("iedit"), "click");
    h.fire(*find_by_class(h.one("iform"), "ffield")[0], "input", "Login form");
    project.write_issue(scoped_issue("ABC-1", "Sign-in"));
    h.fire(h.one("contrast-cta"), "click");
    ASSERT_EQ(h.all("modal-danger").size(), 1u);
    h.fire(h.one(c.button), "click");
    EXPECT_TRUE(h.all("modal-danger").empty());
    EXPECT_EQ(ui_test::find(project.open().issues, "ABC-1")->title, c.stored_title);
    EXPECT_TRUE(h.all("iform").empty()) << "the edit form stayed open on its old base";
    if (!h.all("iform").empty()) continue;
    ASSERT_TRUE(h.open_from_feed("ABC-1"));
    h.fire(h.one("iedit"), "click");
    h.fire(*find_by_class(h.one("iform"), "ffield")[0], "input", "Login, again");
    h.fire(h.one("contrast-cta"), "click");
    EXPECT_TRUE(h.all("modal-danger").empty());
    EXPECT_EQ(ui_test::find(project.open().issues, "ABC-1")->title, "Login, again");
  }
}

TEST(Shell, ALongListShowsAWindowOfItsRowsAndFollowsTheScroll) {
  ui_test::TempProject project;
  {
    auto ws = project.open();
    for (int i = 1; i <= 300; ++i) ws.issues.push_back(ui_test::make_issue("L-" + std::to_string(i), "Row"));
    ASSERT_TRUE(model::workspace::save_workspace(ws));
  }
  testkit::ScopedEnv legacy("KAVEL_LEGACY", "1");
  Harness h(project.root());
  ASSERT_TRUE(h.pump_until([&] { return !h.all("issue-row").empty(); }));
  EXPECT_EQ(h.all("issue-row").size(), kListWindowRows);
  auto spacers = h.all("issue-spacer");
  ASSERT_EQ(spacers.size(), 1u);
  EXPECT_EQ(*spacers[0]->find_attr("style"), "height:" + std::to_string((300 - kListWindowRows) * kIssueRowPx) + "px");
  // Scrolled half way: the rows around row 150 are there, with spacers
  // above and below that keep the list's height.
  h.scroll(h.one("issue-list"), 150.0 * kIssueRowPx, 300.0 * kIssueRowPx);
  auto rows = h.all("issue-row");
  ASSERT_EQ(rows.size(), kListWindowRows);
  EXPECT_EQ(*rows[0]->find_attr("data-key"), h.dashboard->s.issues.peek()[120].id);
  spacers = h.all("issue-spacer");
  ASSERT_EQ(spacers.size(), 2u);
  EXPECT_EQ(*spacers[0]->find_attr("style"), "height:" + std::to_string(120 * kIssueRowPx) + "px");
  // The search narrows the whole list, not just the window.
  h.fire(h.one("search-input"), "input", "l-299");
  ASSERT_EQ(h.all("issue-row").size(), 1u);
  EXPECT_TRUE(h.all("issue-spacer").empty());
}

TEST(Shell, TheDashboardLoadsItsLinkedProjectsAndFollowsTheHeroSignal) {
  ui_test::TempProject project;
  ui_test::TempProject other;
  other.write_issue(ui_test::make_issue("ENG-1", "Over there"));
  ASSERT_TRUE(model::workspace::link_project(project.root(),
                                             model::workspace::LinkRequest{"eng", "Engine", other.root(), {}, {}}));
  set_dashboard_workspace(project.root());
  Harness h(project.root());
  ASSERT_TRUE(h.pump_until([&] { return h.dashboard && !h.dashboard->s.linked_from.peek().empty(); }));
  const auto& linked = h.dashboard->s.linked_from.peek();
  EXPECT_EQ(linked[0].key, "eng");
  EXPECT_EQ(linked[0].label, "Engine");
  ASSERT_EQ(linked[0].issues.size(), 1u);
  EXPECT_TRUE(linked[0].resolved);
  EXPECT_FALSE(h.dashboard->forms.hero_activity_kind.peek());
  EXPECT_EQ(*h.one("v3shell").find_attr("data-state"), "calm");
  ASSERT_TRUE(model::services::people::record_home_hero_activity_signal(project.root(),
                                                                        {"op-1", "running_checks", "agent", 600}));
  ASSERT_TRUE(h.pump_until([&] { return h.dashboard->forms.hero_activity_kind.peek().has_value(); }));
  EXPECT_EQ(*h.dashboard->forms.hero_activity_kind.peek(), model::records::HomeHeroActivitySignalKind::RunningChecks);
  EXPECT_TRUE(h.pump_until([&] { return *h.one("v3shell").find_attr("data-state") == "checking"; }));
}


// A project the lifecycle can act on: a first commit, the store's ignore
// rules committed, the people registered and an issue with a complete
// Scope Contract.
void make_startable(const ui_test::TempProject& project, const std::vector<model::records::PersonRecord>& people) {
  {
    std::ofstream(project.root() / "README.md") << "hello\n";
  }
  testkit::git(project.root(), {"add", "-A"});
  testkit::git(project.root(), {"commit", "-qm", "init"});
  auto ws = project.open();
  ws.people = people;
  ASSERT_TRUE(model::workspace::save_workspace(ws));
  auto issue = ui_test::make_issue("ABC-1", "Login");
  issue.description = "**Concrete change:** a\n**Main surface:** b\n**Proof of done:** c\n**Out of scope:** d";
  project.write_issue(issue);
}

TEST(Shell, TheInspectorStartsAnIssueThroughTheLifecycleAndStopsIt) {
  ui_test::TempProject project;
  make_startable(project, {{"orla", "Orla Venn", {}, {}, {}}});
  // This checkout is Orla's: its git identity names the one registered person.
  testkit::git(project.root(), {"config", "user.name", "Orla Venn"});
  Harness h(project.root());
  ASSERT_TRUE(h.pump_until([&] { return h.feed_refs().size() == 1; }));
  ASSERT_TRUE(h.open_from_feed("ABC-1"));
  ASSERT_EQ(h.all("inspector").size(), 1u);
  EXPECT_EQ(text_content(h.one("ownership-state")), "Available");
  h.fire(h.one("ownership-action"), "click");
  // The task ends with the worktree made and the lists reloaded.
  const fs::path worktree = project.root() / ".kavel/worktrees/ABC-1";
  ASSERT_TRUE(h.pump_until([&] { return (fs::is_directory(worktree) && h.all("mine").size() == 1) || !h.toasts().empty(); }));
  ASSERT_TRUE(h.toasts().empty()) << h.toasts().front();
  auto reopened = project.open();
  ASSERT_NE(ui_test::find(reopened.issues, "ABC-1"), nullptr);
  EXPECT_EQ(ui_test::find(reopened.issues, "ABC-1")->owner_id, "orla");
  EXPECT_EQ(text_content(h.one("ownership-state")), "You are working on this");
  EXPECT_EQ(text_content(h.one("ownership-empty")), "No other registered person");

  h.fire(*h.all("ownership-action")[0], "click");  // Stop
  ASSERT_TRUE(h.pump_until([&] { return !fs::exists(worktree) && h.all("available").size() == 1; }));
  reopened = project.open();
  EXPECT_EQ(ui_test::find(reopened.issues, "ABC-1")->owner_id, std::nullopt);
}

TEST(Shell, AStartAsksWhoYouAreFirstWhenSeveralPeopleAndNoneIsChosen) {
  ui_test::TempProject project;
  make_startable(project, {{"orla", "Orla Venn", {}, {}, {}}, {"bosk", "Bosk", {}, {}, {}}});
  Harness h(project.root());
  ASSERT_TRUE(h.pump_until([&] { return h.feed_refs().size() == 1; }));
  ASSERT_TRUE(h.open_from_feed("ABC-1"));
  h.fire(h.one("ownership-action"), "click");
  ASSERT_EQ(h.all("idpick").size(), 1u);
  EXPECT_EQ(text_content(h.one("syncm-summary")), "Choose your name to start ABC-1.");
  h.fire(h.one("syncm-x"), "click");
  EXPECT_TRUE(h.all("idpick").empty());
  h.fire(h.one("ownership-action"), "click");
  const Element* bosk = nullptr;
  for (const auto* row : h.all("idpick-person"))
    if (text_content(*row).find("Bosk") != std::string::npos) bosk = row;
  ASSERT_NE(bosk, nullptr);
  h.fire(*bosk, "click");
  EXPECT_TRUE(h.all("idpick").empty());
  ASSERT_TRUE(h.pump_until([&] { return h.all("mine").size() == 1; }));
  auto reopened = project.open();
  EXPECT_EQ(ui_test::find(reopened.issues, "ABC-1")->owner_id, "bosk");
}

TEST(Shell, CommentsFromTheInspectorAreStoredAndARefusedOneKeepsItsText) {
  ui_test::TempProject project;
  make_startable(project, {{"orla", "Orla Venn", {}, {}, {}}});
  Harness h(project.root());
  ASSERT_TRUE(h.pump_until([&] { return h.feed_refs().size() == 1; }));
  ASSERT_TRUE(h.open_from_feed("ABC-1"));
  const auto box = [&]() -> const Element& { return std::get<Element>(h.one("ceditor").children[0]); };
  h.fire(box(), "input", "  first note \n");
  h.fire(*find_by_class(h.one("ceditor"), "cpost")[0], "click");
  auto stored = project.open();
  ASSERT_EQ(ui_test::find(stored.issues, "ABC-1")->comments.size(), 1u);
  EXPECT_EQ(ui_test::find(stored.issues, "ABC-1")->comments[0].text, "first note");
  EXPECT_EQ(text_content(box()), "");
  EXPECT_EQ(text_content(h.one("ch")), "Comments \xc2\xb7 1");
  // The issue goes from the store behind the window's back: the note is refused and stays.
  auto ws = project.open();
  ws.issues.clear();
  ASSERT_TRUE(model::workspace::save_workspace(ws));
  h.dashboard->s.issues.update([](auto& list) { list.front().id = "ABC-9"; });
  ASSERT_TRUE(h.open_from_feed("ABC-9"));
  h.fire(box(), "input", "second");
  h.fire(*find_by_class(h.one("ceditor"), "cpost")[0], "click");
  EXPECT_EQ(text_content(box()), "second");
  EXPECT_FALSE(h.toasts().empty());
}

TEST(Shell, TheIssueFormCreatesAnIssueAndThePeoplePageRegistersSomeone) {
  ui_test::TempProject project;
  add_decision(project);
  project.write_issue(ui_test::make_issue("ABC-1", "Login"));
  Harness h(project.root());
  ASSERT_TRUE(h.pump_until([&] { return h.feed_refs().size() == 2; }));
  // A blank form, as the dashboard opens one for a new issue.
  IssueFormValues blank;
  blank.status = "backlog";
  h.dashboard->forms.issue_form.set(blank);
  ASSERT_EQ(h.all("iform").size(), 1u);
  EXPECT_EQ(text_content(h.one("iid")), "NEW");
  h.fire(*find_by_class(h.one("iform"), "ffield")[0], "input", "Sign-up");
  h.fire(*find_by_class(h.one("iform"), "ffield")[1], "input", "ui");
  for (int i = 0; i < 4; ++i) h.fire(*find_by_class(h.one("iform"), "ftext")[i], "input", "x");
  h.fire(h.one("fdec"), "click");
  h.fire(h.one("contrast-cta"), "click");
  EXPECT_TRUE(h.all("iform").empty());
  EXPECT_EQ(project.open().issues.size(), 2u);
  // The rail's people panel leads to the people page.
  h.fire(*h.all("hero-tile")[2], "click");
  EXPECT_EQ(text_content(h.one("railpanel-empty")), "No people registered yet.");
  h.fire(h.one("railpanel-manage"), "click");
  ASSERT_EQ(h.all("pplview").size(), 1u);
  EXPECT_EQ(text_content(h.one("ppl-roster-head")), "REGISTERED (0)");
  auto inputs = h.all("ppl-input");
  h.fire(*inputs[0], "input", "tolvane");
  h.fire(*h.all("ppl-input")[1], "input", " Tol Vane ");
  h.fire(*h.all("primary")[0], "click");
  ASSERT_EQ(project.open().people.size(), 1u);
  EXPECT_EQ(project.open().people[0].name, "Tol Vane");
  EXPECT_EQ(text_content(h.one("ppl-roster-head")), "REGISTERED (1)");
  // The photo comes from the file dialog, read in the background.
  std::ofstream(project.scratch("Me.PNG"), std::ios::binary) << "PNGDATA";
  h.window.calls.clear();
  h.fire(*find_by_class(h.one("ppl-form-actions"), "ppl-btn")[0], "click");
  EXPECT_EQ(h.window.calls, std::vector<std::string>{"pick Image png jpg jpeg gif webp"});  // cancelled
  h.window.picked = project.scratch("Me.PNG");
  h.fire(*find_by_class(h.one("ppl-form-actions"), "ppl-btn")[0], "click");
  ASSERT_TRUE(h.pump_until([&] { return !find_by_class(h.one("ppl-form-row"), "big").empty() &&
                                        h.host->html().find("data:image/png;base64,UE5HREFUQQ==") != std::string::npos; }));
  // A picture the store cannot keep is refused with a reason.
  h.fire(*h.all("ppl-input")[2], "input", "Tol");
  h.dashboard->s.people.update([](auto&) {});
  h.fire(h.one("pplview-x"), "click");
  EXPECT_TRUE(h.all("pplview").empty());
  on_save_people(*h.dashboard, {"tolvane", "Tol", "", "", "data:image/svg+xml;base64,PHN2Zy8+"});
  EXPECT_EQ(project.open().people[0].name, "Tol Vane");
  ASSERT_FALSE(h.toasts().empty());
  EXPECT_EQ(h.toasts().back(),
            "People register rejected: Avatar picture of type 'image/svg+xml' cannot be stored: use a png, jpg, gif or "
            "webp picture.");
}

// The Home page's settings button opens the settings dialog with this
// computer's person and the durability rows; its identity button leads to
// the people page, and the scrim closes it.
TEST(Shell, TheSettingsButtonOpensTheSettingsDialogAndItsIdentityButtonThePeoplePage) {
  ui_test::TempProject project;
  make_startable(project, {{"orla", "Orla Venn", {}, {}, {}}, {"bosk", "Bosk", std::string("\xf0\x9f\xa6\x8a"), {}, {}}});
  {
    auto ws = project.open();
    ASSERT_TRUE(model::services::people::set_current_person(ws, "bosk"));
  }
  Harness h(project.root());
  ASSERT_TRUE(h.pump_until([&] { return h.feed_refs().size() == 1; }));
  EXPECT_TRUE(h.all("settingsm").empty());
  h.fire(h.one("settings-trigger"), "click");
  ASSERT_EQ(h.all("settingsm").size(), 1u);
  // The person's row comes once the dialog has read the people: until then
  // there is no name to look at.
  ASSERT_TRUE(h.pump_until([&] {
    auto names = h.all("settingsm-person-name");
    return names.size() == 1 && text_content(*names[0]) == "Bosk";
  }));
  EXPECT_EQ(text_content(h.one("settingsm-person-id")), "You on this computer \xc2\xb7 bosk");
  // The avatar is the person's own: the stored emoji, else a picture.
  const view::Node person = h.one("settingsm-person");
  ASSERT_EQ(find_by_class(person, "ppl-emoji").size(), 1u) << view::render_html(person);
  EXPECT_EQ(text_content(*find_by_class(person, "ppl-emoji")[0]), "\xf0\x9f\xa6\x8a");
  ASSERT_TRUE(h.dashboard);
  const std::string picture = "data:image/png;base64,iVBORw0KGgo=";
  h.dashboard->s.people.set({{"orla", "Orla Venn", {}, {}, {}}, {"bosk", "Bosk", picture, {}, {}}});
  ASSERT_TRUE(h.pump_until([&] {
    return view::render_html(view::Node(h.one("settingsm-person"))).find("<img src=\"" + picture + "\"") != std::string::npos;
  })) << view::render_html(view::Node(h.one("settingsm-person")));
  EXPECT_EQ(h.all("settingsm-status").size(), 2u);
  EXPECT_EQ(h.all("settingsm-export").size(), 4u);
  h.fire(h.one("syncm-scrim"), "click");
  EXPECT_TRUE(h.all("settingsm").empty());
  h.fire(h.one("settings-trigger"), "click");
  h.fire(h.one("settingsm-manage"), "click");
  EXPECT_TRUE(h.all("settingsm").empty());
  ASSERT_EQ(h.all("pplview").size(), 1u);
}

}  // namespace
}  // namespace ui::app

namespace ui::app {
namespace {

TEST(Shell, HomeShowsTheRoadmapAndTheDecisionsAndTheBoardShowsThePlanStrip) {
  ui_test::TempProject project;
  project.write_issue(ui_test::make_issue("ABC-1", "Login"));
  auto logout = ui_test::make_issue("ABC-2", "Logout");
  logout.depends_on = {"core:API-2"};
  project.write_issue(logout);
  auto plan = model::services::plans::plan_new(project.root(), "Login work");
  ASSERT_TRUE(plan);
  ASSERT_TRUE(model::services::plans::plan_add(project.root(), "ABC-2", std::nullopt));
  add_decision(project);
  {
    Harness h(project.root());
    ASSERT_TRUE(h.pump_until([&] { return h.feed_refs().size() >= 2; }));
    auto tabs = h.all("ftab");
    ASSERT_EQ(tabs.size(), 3u);
    EXPECT_EQ(text_content(*tabs[1]), "Your plan");
    h.fire(*tabs[1], "click");
    ASSERT_TRUE(h.pump_until([&] { return h.all("rmap-up-name").size() == 1; }));
    EXPECT_EQ(text_content(h.one("rmap-up-name")), "Login work");
    EXPECT_EQ(text_content(h.one("rmap-up-count")), "0/1 done");
    // Opening the plan shows it in the rail's plan panel.
    h.fire(*h.all("hero-tile")[1], "click");
    EXPECT_TRUE(h.all("panel").empty());
    h.fire(h.one("rmap-up"), "click");
    EXPECT_EQ(h.all("panel").size(), 1u);
    ASSERT_TRUE(h.dashboard);
    EXPECT_EQ(h.dashboard->forms.viewed_plan_id.peek(), *plan);
    h.fire(h.one("rmap-issue"), "click");  // opens the issue in the inspector beside the roadmap
    EXPECT_EQ(text_content(h.one("iid")), "ABC-2");
    EXPECT_EQ(h.all("rmap-up").size(), 1u);
    // The decisions tab holds the register; a decision of the feed opens
    // in the inspector.
    h.fire(*h.all("ftab")[2], "click");
    EXPECT_TRUE(h.all("rmap-up").empty());
    EXPECT_EQ(h.all("decision-view").size(), 1u);
    EXPECT_EQ(h.all("decision-history-card").size(), 1u);
    h.fire(*h.all("ftab")[0], "click");
    ASSERT_TRUE(h.open_from_feed("DEC-1"));
    EXPECT_EQ(text_content(h.one("iid")), "DEC-1");
    // An id nothing has leaves the inspector as it is.
    EXPECT_FALSE(h.open_from_feed("NOPE-1"));
  }
  testkit::ScopedEnv legacy("KAVEL_LEGACY", "1");
  Harness h(project.root());
  ASSERT_TRUE(h.pump_until([&] { return h.all("issue-row").size() == 2; }));
  EXPECT_EQ(text_content(h.one("plan-name-text")), "Login work");
  // The linked project is not loaded: its blocker is unknown.
  ASSERT_EQ(h.all("plan-card-seq").size(), 2u);  // two cards, then the ghost card
  EXPECT_EQ(*h.all("plan-card")[0]->find_attr("data-id"), "API-2");
  EXPECT_NE(h.all("plan-card")[0]->find_attr("class")->find("s-missing"), std::string::npos);
  EXPECT_EQ(*h.all("plan-card")[1]->find_attr("data-id"), "ABC-2");
  EXPECT_EQ(h.all("plan-card-ghost").size(), 1u);
  // The lane lays itself out again when the window changes size: two
  // columns leave the page no room for the ghost card.
  EXPECT_EQ(*h.one("plan-strip").find_attr("style"), "--plan-cols:6;");
  h.window.geo.client_width = 700;
  h.window.fire(WindowEvent::Resized);
  ASSERT_TRUE(h.pump_until([&] { return *h.one("plan-strip").find_attr("style") == "--plan-cols:2;"; }));
  EXPECT_TRUE(h.all("plan-card-ghost").empty());
  h.window.geo.client_width = 1300;
  h.window.fire(WindowEvent::Resized);
  ASSERT_TRUE(h.pump_until([&] { return h.all("plan-card-ghost").size() == 1; }));
  ASSERT_TRUE(h.dashboard);
  // "Populate Plan" is offered only while the list is narrowed.
  EXPECT_TRUE(h.all("plan-populate-btn").empty());
  h.dashboard->filters.status_filter.set(model::records::IssueStatus::Done);
  ASSERT_TRUE(h.pump_until([&] { return h.all("plan-populate-btn").size() == 1; }));
  EXPECT_NE(h.one("plan-populate-btn").find_attr("disabled"), nullptr);  // nothing that is not done
  h.dashboard->filters.status_filter.set(std::nullopt);
  ASSERT_TRUE(h.pump_until([&] { return h.all("plan-populate-btn").empty(); }));
  LinkedProjectView core{"core", "Core", {ui_test::make_issue("API-2", "Tokens")}, {}, std::nullopt, true};
  h.dashboard->s.linked_from.set({core});
  ASSERT_TRUE(h.pump_until([&] { return h.all("plan-card")[0]->find_attr("class")->find("s-open") != std::string::npos; }));
  h.fire(*h.all("plan-card-injected")[0], "click");
  ASSERT_TRUE(h.dashboard->s.linked_view.peek());
  EXPECT_EQ(h.dashboard->s.linked_view.peek()->key, "core");
  EXPECT_EQ(h.dashboard->s.selected_linked_issue.peek(), "API-2");
}

// A blocker in another project, reached from the issue it blocks: the
// linked project's own issue once that project is loaded (never a namesake
// of another project), and before that, or when its store lacks it, what
// the plan knows of it.
TEST(Shell, HomeShowsTheCrossProjectBlockersOfThePlan) {
  ui_test::TempProject project;
  auto logout = ui_test::make_issue("ABC-2", "Logout");
  logout.depends_on = {"core:API-2"};
  project.write_issue(logout);
  ASSERT_TRUE(model::services::plans::plan_new(project.root(), "Login work"));
  ASSERT_TRUE(model::services::plans::plan_add(project.root(), "ABC-2", std::nullopt));
  Harness h(project.root());
  ASSERT_TRUE(h.pump_until([&] { return !h.feed_refs().empty(); }));
  ASSERT_TRUE(h.open_from_feed("ABC-2"));
  auto open_blocker = [&] {
    for (const auto* pill : h.all("dep"))
      if (text_content(*pill) == "depends core:API-2") return h.fire(*pill, "click");
    return false;
  };
  ASSERT_TRUE(open_blocker());
  EXPECT_EQ(text_content(h.one("iid")), "API-2");
  EXPECT_NE(text_content(h.one("inspector")).find(kMissingBlockerText), std::string::npos)
      << text_content(h.one("inspector"));
  // Loaded: the issue of that project, not the namesake of another.
  ASSERT_TRUE(h.dashboard);
  h.dashboard->s.linked_from.set({LinkedProjectView{"web", "Web", {ui_test::make_issue("API-2", "Namesake")}, {}, std::nullopt, true},
                                  LinkedProjectView{"core", "Core", {ui_test::make_issue("API-2", "Tokens")}, {}, std::nullopt, true}});
  ASSERT_TRUE(h.open_from_feed("ABC-2"));
  ASSERT_TRUE(open_blocker());
  EXPECT_EQ(text_content(h.one("iid")), "API-2");
  const std::string shown = text_content(h.one("inspector"));
  EXPECT_NE(shown.find("Tokens"), std::string::npos) << shown;
  EXPECT_EQ(shown.find(kMissingBlockerText), std::string::npos) << shown;
  // Loaded but without it: the placeholder again.
  h.dashboard->s.linked_from.set({LinkedProjectView{"core", "Core", {}, {}, std::nullopt, true}});
  ASSERT_TRUE(h.open_from_feed("ABC-2"));
  ASSERT_TRUE(open_blocker());
  EXPECT_NE(text_content(h.one("inspector")).find(kMissingBlockerText), std::string::npos);
}

// The version file is read off the interface thread: while the read hangs
// (a pipe nobody writes yet) the page renders and answers, and the version
// shows once the read lands.
TEST(Shell, AHangingVersionReadNeverHoldsUpTheHomePage) {
  ui_test::TempProject project;
  project.write_issue(ui_test::make_issue("ABC-1", "Login"));
  {
    auto ws = project.open();
    ws.version_config = model::records::VersionConfig{"VERSION", model::records::VersionSourceKind::PlainText};
    ASSERT_TRUE(model::workspace::save_workspace(ws));
  }
  const auto pipe = project.root() / "VERSION";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  Harness h(project.root());
  ASSERT_TRUE(h.pump_until([&] { return h.feed_refs().size() == 1; }));
  EXPECT_TRUE(h.all("appver").empty());
  h.fire(*h.all("ftab")[1], "click");  // the roadmap renders, empty for now
  EXPECT_EQ(h.all("home-roadmap").size(), 1u);
  h.fire(*h.all("ftab")[0], "click");
  // The reader is waiting on the pipe: feed it the version.
  int fd = -1;
  for (int i = 0; i < 500 && fd < 0; ++i) {
    fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_GE(fd, 0) << "nothing read the version file";
  EXPECT_TRUE(h.all("appver").empty());
  // From now on the file reads at once; the reads waiting on the pipe get
  // the version or its end.
  {
    std::ofstream(project.root() / "VERSION.new") << "2.5.0\n";
  }
  fs::rename(project.root() / "VERSION.new", pipe);
  const std::string version = "2.5.0\n";
  EXPECT_EQ(::write(fd, version.data(), version.size()), ssize_t(version.size()));
  ::close(fd);
  // A later change of the issues builds the roadmap again, from the file.
  ASSERT_TRUE(h.dashboard);
  auto issues = h.dashboard->s.issues.peek();
  issues.push_back(ui_test::make_issue("ABC-2", "Logout"));
  h.dashboard->s.issues.set(std::move(issues));
  ASSERT_TRUE(h.pump_until([&] { return h.all("appver").size() == 1; }));
  EXPECT_EQ(text_content(h.one("appver")), "v2.5.0");
  ASSERT_TRUE(ui::view::wait_for_blocking_work(std::chrono::seconds(5)));
}

}  // namespace
}  // namespace ui::app
