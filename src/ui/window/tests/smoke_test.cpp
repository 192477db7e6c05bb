// The real window on a fixture repository, under a private Xvfb display:
// first paint, a screenshot, live reload after a command-line change, the
// window state written on close, and a second `kavel` finding the first.
// Skips only when no Xvfb program is installed.
#include <gtest/gtest.h>

#include <glib.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <tuple>

#include "model/services/decisions/decision_service.hpp"
#include "model/services/plans/plan_service.hpp"
#include "platform/command.hpp"
#include "platform/process.hpp"
#include "model/workspace/project_library.hpp"
#include "testkit/temp_machine.hpp"
#include "testkit/testkit.hpp"
#include "model/workspace/workspace.hpp"
#include "ui/app/window_state.hpp"
#include "ui/plans/plan_actions.hpp"
#include "ui/window/desktop.hpp"
#include "home_fixture.hpp"
#include "ui_fixture.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A private Xvfb server. It is ended with SIGTERM, so it removes its socket
// and lock file from /tmp itself; whatever it leaves is removed after it.
class Display {
 public:
  // Takes the first free display number whose server comes up. name_ is set only once the server's
  // socket exists; it stays empty when the program is absent, cannot be started or no number
  // works, and the tests skip on an empty name.
  Display() {
    if (!fs::exists("/usr/bin/Xvfb")) return;
    created_socket_folder_ = !fs::exists(kSocketFolder);
    // The process id spreads test programs running at once over different numbers: process 4321
    // starts at 90 + 4321 % 200 = 211. The start lies between 90 and 289, so at least 111 numbers
    // can be tried before 400.
    for (int n = 90 + ::getpid() % 200; n < 400; ++n) {
      if (fs::exists(socket(n)) || fs::exists(lock(n))) continue;
      platform::ChildSpec spec;
      spec.executable = "/usr/bin/Xvfb";
      spec.arguments = {":" + std::to_string(n), "-screen", "0", "1280x800x24", "-nolisten", "tcp"};
      spec.working_directory = "/";
      spec.environment = platform::inherited_environment();
      // In a pid namespace of its own the server would write another number into its lock file
      // than the one child.pid() gives here, and stop() compares the two.
      spec.try_pid_namespace = false;
      auto child = platform::ContainedChild::start(spec);
      if (!child) return;
      // Waits up to 100 times 50 ms, five seconds, for the socket that shows the server is
      // listening. A program started before that could not connect.
      for (int i = 0; i < 100 && !fs::exists(socket(n)); ++i) std::this_thread::sleep_for(50ms);
      if (!fs::exists(socket(n))) {
        stop(*child, n);  // another server took the number first
        continue;
      }
      server_.emplace(std::move(*child));
      number_ = n;
      name_ = ":" + std::to_string(n);
      return;
    }
  }
  ~Display() {
    if (server_) stop(*server_, number_);
    std::error_code ec;
    if (created_socket_folder_) fs::remove(kSocketFolder, ec);  // only when empty
  }
  Display(const Display&) = delete;
  Display& operator=(const Display&) = delete;
  [[nodiscard]] const std::string& name() const { return name_; }

 private:
  static constexpr const char* kSocketFolder = "/tmp/.X11-unix";
  static fs::path socket(int n) { return fs::path(kSocketFolder) / ("X" + std::to_string(n)); }
  static fs::path lock(int n) { return "/tmp/.X" + std::to_string(n) + "-lock"; }
  // Ends the server on display n and waits up to 60 times 50 ms, three seconds, for it to remove
  // its socket and lock. Only then is the child closed, so an orderly exit gets its chance first.
  // Used by the destructor and for a server whose socket did not appear.
  static void stop(platform::ContainedChild& child, int n) {
    ::kill(child.pid(), SIGTERM);
    for (int i = 0; i < 60 && (fs::exists(socket(n)) || fs::exists(lock(n))); ++i) std::this_thread::sleep_for(50ms);
    child.close();
    // Only files this server made: the number was free when it started.
    std::error_code ec;
    if (fs::exists(lock(n), ec)) {
      std::ifstream in(lock(n));
      long pid = 0;
      in >> pid;
      // The pid in the lock tells whose files these are. When another server won the number, the
      // lock names that server, and both its lock and its socket must stay. The socket is removed
      // only together with a lock that names this child.
      if (pid == child.pid()) {
        fs::remove(lock(n), ec);
        fs::remove(socket(n), ec);
      }
    }
  }

  // Empty until a server has answered; number_ has a meaning only while this is set, and the
  // destructor stops nothing without it.
  std::optional<platform::ContainedChild> server_;
  int number_ = 0;
  std::string name_;
  // True when the socket folder was absent before the first server started, so that the destructor
  // leaves alone a folder that was already there.
  bool created_socket_folder_ = false;
};

// One server for the whole program, started by the first call and stopped when statics are
// destroyed at exit. Each test calls this before anything else to learn whether it can run.
Display& display() {
  static Display d;
  return d;
}

// The window's environment for the whole test program.
void use_display() {
  // Both objects are static because the settings and the home folder must hold for every later
  // test in the same process, not just for this call. Calling again sets the same values. Call it
  // only after display().name() was found not empty, since that name becomes DISPLAY.
  static testkit::ScopedEnv env;
  // The Home page reads this user's agent setup: a home of the test's own.
  static testkit::TempDir home("kavel-ui-home");
  env.set("HOME", home.path().string());
  env.set("DISPLAY", display().name());
  // Together with the removal of WAYLAND_DISPLAY below, this makes GTK open its window on the
  // private server even when the tests are run from a Wayland desktop.
  env.set("GDK_BACKEND", "x11");
  env.set("DBUS_SESSION_BUS_ADDRESS", "disabled:");
  env.set("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
  env.unset("WAYLAND_DISPLAY");
}

// Runs the kavel program to its end in the folder cwd and returns its exit code and output. Runs
// given the same data folder see each other's lock and project list, while a scratch folder keeps
// them away from the user's own. The call blocks, for at most 60 seconds.
platform::CommandRun run_kavel(const fs::path& cwd, std::vector<std::string> args, const fs::path& data) {
  platform::CommandSpec spec;
  spec.program = KAVEL_BINARY;
  spec.args = std::move(args);
  spec.cwd = cwd;
  spec.env = testkit::git_environment();
  spec.env.emplace_back("KAVEL_DATA_DIR", data.string());
  spec.input = "";
  spec.timeout = std::chrono::seconds(60);
  return platform::run_command(spec);
}

// A description with the four Scope Contract headings, written to scope.md and handed to `kavel
// new` by the first test.
const char* kScope = "**Concrete change:** x\n**Main surface:** y\n**Proof of done:** z\n**Out of scope:** w\n";

// run_desktop returns only when the window has closed, so the scenario lives in the callbacks:
// on_ready supplies the control, the first patch with an event row asks for a picture, the
// picture's callback runs the command line, and the patch that shows the new issue closes the
// window. The checks follow afterwards on what the callbacks collected in the locals.
TEST(DesktopSmoke, OpensPaintsReloadsLiveAndSavesItsPlaceOnClose) {
  if (display().name().empty()) GTEST_SKIP() << "no Xvfb: the window cannot be shown here";
  use_display();
  ui_test::TempProject project;
  project.write_issue(ui_test::make_issue("ABC-1", "Fix the <b>login</b> form"));
  fs::path data = project.scratch("data");
  std::ofstream(project.root() / "scope.md") << kScope;
  ui::app::set_dashboard_workspace(project.root());

  std::vector<std::string> bodies;
  std::string png;
  std::string failure;
  bool changed = false;
  ui::window::DesktopOptions::Control* control = nullptr;
  ui::window::DesktopOptions options;
  options.start_services = false;
  options.log = [&](const std::string& line) {
    // Any line the window logs counts as a failure, because the test later requires this text to
    // be empty.
    failure += line + "\n";
    std::fprintf(stderr, "%s\n", line.c_str());
  };
  options.on_ready = [&](ui::window::DesktopOptions::Control& c) { control = &c; };
  options.on_patched = [&](const std::string& html) {
    bodies.push_back(html);
    // Patches that come before on_ready are still recorded above, but nothing can be asked of the
    // window yet.
    if (!control) return;
    if (png.empty() && html.find("class=\"ev ") != std::string::npos) {
      // Makes png non-empty at once, so that patches arriving before the picture is delivered do
      // not ask for a second one.
      png = "pending";
      control->snapshot([&](core::Result<std::string> shot) {
        png = shot ? *shot : "failed: " + shot.error().text();
        // Another process changes the store: the command line.
        auto made = run_kavel(project.root(), {"new", "Added from the command line", "--plan", "new:x", "--decisions",
                                               "none", "--depends-on", "none", "--description-file", "scope.md"},
                              data);
        // If the command fails, its title never reaches the page and the guard is what ends the
        // run; this text then tells why.
        if (made.exit_code != 0) failure += "kavel new failed: " + made.err;
        changed = true;
      });
    }
    if (changed && html.find("Added from the command line") != std::string::npos) control->close();
  };
  // A guard against a window that never gets there.
  guint guard = g_timeout_add_seconds(60, +[](gpointer c) -> gboolean {
    // The guard gets the address of control, not its value: control is still null when the timer
    // is set and is filled later by on_ready. A plain C callback cannot capture, so everything it
    // needs must come through this pointer.
    auto** ctl = static_cast<ui::window::DesktopOptions::Control**>(c);
    if (*ctl) (*ctl)->close();
    return G_SOURCE_REMOVE;
  }, &control);
  auto started = std::chrono::steady_clock::now();
  auto shown = ui::window::run_desktop(project.root(), options);
  // The timer holds the address of a local variable, so it must not stay behind on the main loop
  // once this test returns.
  g_source_remove(guard);
  ASSERT_TRUE(shown) << shown.error().text();
  // The guard closes the window after 60 seconds without an error of its own; the lower limit of
  // 55 tells such a run from one that finished by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 55s) << "the window was closed by the guard";
  EXPECT_TRUE(failure.empty()) << failure;

  // The first body came inline with the page; the patches that followed
  // show the dashboard, escaped, and then the outside change.
  ASSERT_FALSE(bodies.empty());
  // The two texts may appear in different patches, so each flag gathers its answer over all
  // recorded bodies.
  bool escaped = false, reloaded = false;
  for (const auto& b : bodies) {
    // The issue's title holds real tags; finding them as entities shows that a title is drawn as
    // text and not as markup.
    escaped |= b.find("Fix the &lt;b&gt;login&lt;/b&gt; form") != std::string::npos;
    reloaded |= b.find("Added from the command line") != std::string::npos;
  }
  EXPECT_TRUE(escaped);
  EXPECT_TRUE(reloaded);
  // Covers a picture that never came as well: "pending" has 7 characters and stops here, with the
  // text printed as the reason.
  ASSERT_GT(png.size(), 8u) << png;
  // A PNG starts with one non-text byte followed by the letters PNG, hence position 1. A failed
  // snapshot left "failed: ..." whose characters there are "ail", and the message prints its
  // beginning.
  EXPECT_EQ(png.substr(1, 3), "PNG") << png.substr(0, 80);
  EXPECT_GT(png.size(), 2000u);
  // KAVEL_SMOKE_SCREENSHOT=<file> keeps the picture for a look by eye.
  if (const char* keep = std::getenv("KAVEL_SMOKE_SCREENSHOT")) std::ofstream(keep, std::ios::binary) << png;
  // Closing wrote the window's place.
  auto saved = ui::app::load_window_state(project.root());
  ASSERT_TRUE(saved);
  EXPECT_GE(saved->width, 880);
}

// The window is moved, closed and opened again: it opens where it was left,
// and closing it again keeps that place.
TEST(DesktopSmoke, TheWindowOpensWhereItWasLeft) {
  if (display().name().empty()) GTEST_SKIP() << "no Xvfb: the window cannot be shown here";
  use_display();
  ui_test::TempProject project;
  project.write_issue(ui_test::make_issue("ABC-1", "Remember the window"));
  ui::app::set_dashboard_workspace(project.root());
  // What one opening of the window is to do and what it saw. GLib callbacks hold its address, so
  // it must outlive the call of open(). Without move_to the window is left where it opened;
  // opened_at stays at -1, -1 if no visible window was found.
  struct Run {
    std::optional<std::pair<int, int>> move_to;
    std::pair<int, int> opened_at{-1, -1};
    bool done = false;
    ui::window::DesktopOptions::Control* control = nullptr;
  };
  auto open = [&](Run& run, std::string& failure) {
    ui::window::DesktopOptions options;
    options.start_services = false;
    options.log = [&](const std::string& line) { failure += line + "\n"; };
    options.on_ready = [&](ui::window::DesktopOptions::Control& c) { run.control = &c; };
    options.on_patched = [&](const std::string& html) {
      // Acts once, on the first patch that shows an event row; done keeps later patches from
      // moving the window again or setting more closing timers.
      if (!run.control || run.done || html.find("class=\"ev ") == std::string::npos) return;
      run.done = true;
      GList* windows = gtk_window_list_toplevels();
      for (GList* w = windows; w; w = w->next)
        if (gtk_widget_get_visible(GTK_WIDGET(w->data))) {
          // Read before the move, so opened_at holds the place the window opened at and not the
          // one it is sent to.
          gtk_window_get_position(GTK_WINDOW(w->data), &run.opened_at.first, &run.opened_at.second);
          if (run.move_to) gtk_window_move(GTK_WINDOW(w->data), run.move_to->first, run.move_to->second);
        }
      // Frees the list alone; the windows in it belong to GTK.
      g_list_free(windows);
      // Closed once the move has been carried out.
      g_timeout_add(500, +[](gpointer r) -> gboolean {
        static_cast<Run*>(r)->control->close();
        return G_SOURCE_REMOVE;
      }, &run);
    };
    guint guard = g_timeout_add_seconds(60, +[](gpointer r) -> gboolean {
      // control is null if the window never became ready, and then there is nothing to close.
      if (auto* c = static_cast<Run*>(r)->control) c->close();
      return G_SOURCE_REMOVE;
    }, &run);
    auto shown = ui::window::run_desktop(project.root(), options);
    g_source_remove(guard);
    if (!shown) failure += shown.error().text();
  };
  std::string failure;
  Run first;
  first.move_to = std::pair{210, 130};
  open(first, failure);
  ASSERT_TRUE(failure.empty()) << failure;
  // Read from the project's saved state, which the first run wrote on closing: the position must
  // be the one the window was moved to.
  auto saved = ui::app::load_window_state(project.root());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->x, 210);
  EXPECT_EQ(saved->y, 130);
  EXPECT_GE(saved->width, 880);

  // This run has no move_to, so only the saved state can bring the window to 210, 130.
  Run second;
  open(second, failure);
  ASSERT_TRUE(failure.empty()) << failure;
  EXPECT_EQ(second.opened_at, std::pair(210, 130));
  // Loaded afresh, because the second closing saved again. A difference between the position read
  // and the one restored would show here as a shift on every opening.
  saved = ui::app::load_window_state(project.root());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->x, 210);
  EXPECT_EQ(saved->y, 130);
}

// Opens the window, runs `steps` in order (each a script for the page,
// run once the body holds its marker), then takes a picture once the body
// holds `shown` and the page had time to settle; closes the window.
std::string picture_after(const fs::path& root, const std::vector<std::pair<std::string, std::string>>& steps,
                          const std::string& shown, std::string& failure) {
  std::string png;
  // Index of the next script to run; once it equals steps.size() only the picture is left.
  std::size_t step = 0;
  bool taking = false;
  ui::window::DesktopOptions::Control* control = nullptr;
  ui::window::DesktopOptions options;
  options.start_services = false;
  options.log = [&](const std::string& line) { failure += line + "\n"; };
  options.on_ready = [&](ui::window::DesktopOptions::Control& c) { control = &c; };
  options.on_patched = [&](const std::string& html) {
    if (!control || taking) return;
    if (step < steps.size()) {
      // One script at most per patch. The index moves on before the script is started, and the
      // return makes the next step wait for a later patch, even if this body already holds its
      // marker. For the people page that is one patch to click the tile, another to click the
      // manage button and a third for the picture.
      if (html.find(steps[step].first) != std::string::npos) control->run_script(steps[step++].second);
      return;
    }
    if (html.find(shown) == std::string::npos) return;
    // Set before the timer, so patches during the wait do not schedule a second picture and a
    // second close.
    taking = true;
    // The dialog fades in over 200 ms.
    struct Shot {
      // Carries what the C timer callback needs. It lives on the heap because it must survive both
      // this patch callback and the timer callback, until the snapshot is delivered.
      ui::window::DesktopOptions::Control* control;
      std::string* png;
    };
    g_timeout_add(600, +[](gpointer p) -> gboolean {
      auto* shot = static_cast<Shot*>(p);
      shot->control->snapshot([shot](core::Result<std::string> result) {
        *shot->png = result ? *result : "failed: " + result.error().text();
        shot->control->close();
        // Last use of the carrier: the picture is stored and the window told to close before it is
        // freed.
        delete shot;
      });
      return G_SOURCE_REMOVE;
    }, new Shot{control, &png});
  };
  guint guard = g_timeout_add_seconds(60, +[](gpointer c) -> gboolean {
    auto** ctl = static_cast<ui::window::DesktopOptions::Control**>(c);
    if (*ctl) (*ctl)->close();
    return G_SOURCE_REMOVE;
  }, &control);
  auto done = ui::window::run_desktop(root, options);
  g_source_remove(guard);
  // Added to the logged lines, so the caller has a single text to check for both.
  if (!done) failure += done.error().text();
  return png;
}

// Checks one picture and can keep it under the given name. The ASSERT returns from this helper
// alone: the calling test is marked as failed but goes on.
void expect_picture(const std::string& png, const char* name) {
  ASSERT_GT(png.size(), 8u) << png;
  EXPECT_EQ(png.substr(1, 3), "PNG") << png.substr(0, 80);
  EXPECT_GT(png.size(), 10000u);
  // KAVEL_ISSUE_VIEWS_SHOTS=<folder> keeps the pictures for a look by eye.
  if (const char* keep = std::getenv("KAVEL_ISSUE_VIEWS_SHOTS"))
    std::ofstream(fs::path(keep) / name, std::ios::binary) << png;
}

// Fills a project for the dialog and people pictures: three people who differ in which optional
// fields they have, an owned issue with labels, files, a full Scope Contract and a resolution, and
// a second issue that depends on it and links to it.
void write_views_fixture(const ui_test::TempProject& project) {
  auto ws = project.open();
  ws.people = {{"orla", "Orla Venn", std::nullopt, std::string("Maintainer"), std::string("Keeps the login flow honest.")},
               {"bosk", "Bosk Tamrue", std::string("\xf0\x9f\xa6\x8a"), std::string("Reviewer"), std::nullopt},
               {"mira", "Mira Del Vasto", std::string("https://tracker.example/p.png"), std::nullopt, std::nullopt}};
  // A failure leaves only this function, so the issues below are then not written while the test
  // itself continues.
  ASSERT_TRUE(model::workspace::save_workspace(ws));
  auto first = ui_test::make_issue("ABC-1", "Keep the caret where it was typed");
  first.labels = {"ux", "fix"};
  first.files = {"src/ui/window/page/app.js", "src/ui/view/src/host.cpp"};
  first.owner_id = "orla";
  first.description = "Typing runs ahead of the answers.\n\n**Concrete change:** the page keeps every key\n"
                      "**Main surface:** the search box\n**Proof of done:** a `Chromium` test\n"
                      "**Out of scope:** [the window](https://example.org) itself";
  first.resolution = "**What changed:** the page\n**Why:** keys were lost";
  auto second = ui_test::make_issue("ABC-2", "Show the session timeout");
  second.depends_on = {"ABC-1"};
  second.links = {"ABC-1"};
  project.write_issue(first);
  project.write_issue(second);
}

TEST(DesktopSmoke, TheIssueDialogIsDrawn) {
  if (display().name().empty()) GTEST_SKIP() << "no Xvfb: the window cannot be shown here";
  use_display();
  // Local to this test, unlike the static settings of use_display(): the people page is drawn
  // without KAVEL_LEGACY.
  testkit::ScopedEnv legacy("KAVEL_LEGACY", "1");
  ui_test::TempProject project;
  write_views_fixture(project);
  ui::app::set_dashboard_workspace(project.root());
  std::string failure;
  auto png = picture_after(project.root(), {{"issue-row", "document.querySelectorAll('.issue-row')[0].click()"}},
                           "m-sections", failure);
  EXPECT_TRUE(failure.empty()) << failure;
  expect_picture(png, "issue-modal.png");
}

TEST(DesktopSmoke, ThePeoplePageIsDrawn) {
  if (display().name().empty()) GTEST_SKIP() << "no Xvfb: the window cannot be shown here";
  use_display();
  ui_test::TempProject project;
  write_views_fixture(project);
  ui::app::set_dashboard_workspace(project.root());
  std::string failure;
  // The first script clicks the third tile, index 2. The manage button is looked for only in a
  // later patch, because it has to be drawn before it can be clicked.
  auto png = picture_after(project.root(),
                           {{"hero-tile", "document.querySelectorAll('.hero-tile')[2].click()"},
                            {"railpanel-manage", "document.querySelector('.railpanel-manage').click()"}},
                           "pplview", failure);
  EXPECT_TRUE(failure.empty()) << failure;
  expect_picture(png, "people.png");
}

// Runs the real window on `root` through `steps`: each waits for a text in
// the page body, takes a screenshot (kept as <KAVEL_SCREENSHOT_DIR>/<name>.png
// when that is set) and then runs its action. The window closes after the
// last step. Returns what went wrong, empty when nothing did.
struct ScreenStep {
  std::string name;
  std::string wait_for;
  // May be empty, as for a last step that only takes its picture.
  std::function<void(ui::window::DesktopOptions::Control&)> then;
};

// Works through the steps one at a time: a patch that holds the wanted text starts a short timer,
// the timer takes the picture, and the picture's callback moves to the next step and runs the
// action. Window log lines are printed here but, unlike in the other tests, not counted as
// failures.
std::string run_screens(const fs::path& root, std::vector<ScreenStep> steps) {
  std::string failure;
  std::size_t at = 0;
  bool shooting = false;
  ui::window::DesktopOptions::Control* control = nullptr;
  ui::window::DesktopOptions options;
  options.start_services = false;
  options.log = [&](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
  options.on_ready = [&](ui::window::DesktopOptions::Control& c) { control = &c; };
  options.on_patched = [&](const std::string& html) {
    // While a picture is on its way further patches are ignored, so a step is neither photographed
    // twice nor skipped. After the last step there is no entry left to look at.
    if (!control || shooting || at >= steps.size()) return;
    if (html.find(steps[at].wait_for) == std::string::npos) return;
    shooting = true;
    // A moment for the fonts and the layout before the picture.
    g_timeout_add(300, +[](gpointer p) -> gboolean {
      (*static_cast<std::function<void()>*>(p))();
      return G_SOURCE_REMOVE;
    }, new std::function<void()>([&] {
      control->snapshot([&](core::Result<std::string> shot) {
        // The reference stays good after the index moves on, because the list of steps does not
        // change during the run.
        const ScreenStep& step = steps[at];
        if (!shot || shot->size() < 2000 || shot->substr(1, 3) != "PNG")
          failure += step.name + ": no picture (" + (shot ? "too small" : shot.error().text()) + ")\n";
        else if (const char* dir = std::getenv("KAVEL_SCREENSHOT_DIR"))
          std::ofstream(fs::path(dir) / (step.name + ".png"), std::ios::binary) << *shot;
        // Both are updated before the action runs, so that the patch it causes is compared with
        // the next step's text and not held back.
        ++at;
        shooting = false;
        if (step.then) step.then(*control);
        if (at == steps.size()) control->close();
      });
    }));
  };
  guint guard = g_timeout_add_seconds(60, +[](gpointer c) -> gboolean {
    auto** ctl = static_cast<ui::window::DesktopOptions::Control**>(c);
    if (*ctl) (*ctl)->close();
    return G_SOURCE_REMOVE;
  }, &control);
  ui::app::set_dashboard_workspace(root);
  auto shown = ui::window::run_desktop(root, options);
  g_source_remove(guard);
  if (!shown) return shown.error().text();
  // Names the step the run was stuck at. If the guard closes the window after the welcome picture,
  // the index is 1 and the text names "setup".
  if (at < steps.size()) failure += "never reached: " + steps[at].name + " (waiting for " + steps[at].wait_for + ")\n";
  return failure;
}

// The screens before a project is open, and the save-conflict dialog, on a
// machine of the test's own (HOME and the project library in a temporary
// folder): the welcome of an empty folder, the set-up screen it leads to,
// the library, and a conflict raised by another writer.
TEST(DesktopScreens, WelcomeSetUpLibraryAndConflictAreShownInTheRealWindow) {
  if (display().name().empty()) GTEST_SKIP() << "no Xvfb: the window cannot be shown here";
  use_display();
  testkit::TempMachine machine;
  fs::path empty = machine.path() / "empty";
  fs::create_directories(empty);
  // The second step has no action of its own; the window closes once its picture is taken.
  EXPECT_EQ(run_screens(empty, {{"welcome", "Welcome to Kavel",
                                 [](auto& c) { c.run_script("document.querySelector('.btn-primary').click()"); }},
                                {"setup", "Set up this folder", {}}}),
            "");
  EXPECT_FALSE(fs::exists(empty / ".kavel")) << "nothing is written before the set-up is asked for";

  ui_test::TempProject project;
  // An issue the form can save: its Scope Contract and a governing decision.
  ui_test::add_decision(project);
  project.write_issue(ui_test::scoped_issue("FIX-1", "Login form"));
  // The same empty folder that led to the welcome screen now leads to the library, because one
  // project is known.
  ASSERT_TRUE(model::workspace::record_recent_project(project.root()));
  EXPECT_EQ(run_screens(empty, {{"library", "Your projects", {}}}), "");

  EXPECT_EQ(run_screens(project.root(),
                        {{"home", "Login form",
                          [](auto& c) {
                            c.run_script("[...document.querySelectorAll('.fhome .ev')]"
                                         ".find((e) => e.textContent.includes('FIX-1')).click()");
                          }},
                         {"inspector", "iedit", [](auto& c) { c.run_script("document.querySelector('.iedit').click()"); }},
                         {"detail", "iform",
                          [&](auto& c) {
                            // Setting a field's value from a script fires no input event, so one
                            // is sent by hand, bubbling as a typed one would.
                            c.run_script(
                                "var i=document.querySelector('.iform .ffield');i.value='Login form, mine';"
                                "i.dispatchEvent(new Event('input',{bubbles:true}));");
                            // The other writer must come between the edit and the save: the form
                            // was opened on the old title, the stored issue changes here, and the
                            // save asked for below then meets a version it has not seen.
                            auto theirs = ui_test::scoped_issue("FIX-1", "Login form, theirs");
                            theirs.owner_id = "bo";
                            project.write_issue(theirs);
                            c.run_script("document.querySelector('.contrast-cta').click()");
                          }},
                         {"conflict", "changed since you opened it", {}}}),
            "");
}

// The Home roadmap and a decision page as the window paints them.
// KAVEL_SMOKE_SCREENSHOT_DIR=<folder> keeps both pictures for a look by eye.
TEST(DesktopSmoke, PaintsTheRoadmapAndADecisionPage) {
  if (display().name().empty()) GTEST_SKIP() << "no Xvfb: the window cannot be shown here";
  use_display();
  ui_test::TempProject project;
  const std::vector<std::tuple<const char*, const char*, model::records::IssueStatus, std::vector<std::string>>> issues =
      {{"ABC-1", "Login form", model::records::IssueStatus::Done, {"urgent", "ui"}},
       {"ABC-2", "Logout button", model::records::IssueStatus::Active, {"ui"}},
       {"ABC-3", "Session timeout", model::records::IssueStatus::Backlog, {"store"}},
       {"ABC-4", "Remember me", model::records::IssueStatus::Declined, {}},
       {"DOC-1", "Write the guide", model::records::IssueStatus::Done, {"docs"}}};
  for (const auto& [id, title, status, labels] : issues) {
    auto issue = ui_test::make_issue(id, title);
    issue.status = status;
    issue.labels = labels;
    // Both closed states get a closing time; the active and backlog issues have none.
    if (status == model::records::IssueStatus::Done || status == model::records::IssueStatus::Declined)
      issue.closed_at = "2026-01-05T10:00:00Z";
    project.write_issue(issue);
  }
  // Done issues too: entries written as the plan strip writes them.
  auto guide = model::services::plans::plan_new(project.root(), "Guide");
  ASSERT_TRUE(guide);
  ASSERT_TRUE(ui::plans::add_plan_entry_from_strip(project.root(), *guide, {"local", "DOC-1"}).saved);
  auto login = model::services::plans::plan_new(project.root(), "Login work");
  ASSERT_TRUE(login);
  for (const char* id : {"ABC-1", "ABC-2", "ABC-3", "ABC-4"})
    ASSERT_TRUE(ui::plans::add_plan_entry_from_strip(project.root(), *login, {"local", id}).saved);
  // The decision's texts hold bold, emphasis, a list, code and a link, so its page has each of
  // these to draw. An error inside the change comes back as the result and is reported by the
  // assertion below.
  auto written = model::workspace::change_workspace(project.root(), [](model::workspace::Workspace& ws) -> core::Status {
    model::services::decisions::NewDecision input;
    input.title = "Store writes go through one owner";
    input.decision = "Every write of the store goes through its **owner**, which serialises them.";
    input.problem = "Two writers could *interleave* shard writes:\n\n- the desktop\n- an agent over MCP";
    input.rule = "Call `change_workspace`; see [the notes](https://example.org/notes).";
    input.tags = {"store", "durability"};
    CORE_TRY_ASSIGN(made, model::services::decisions::decision_new(ws, input, "2026-01-03T09:00:00Z"));
    ws.decisions.push_back(std::move(made));
    return {};
  });
  ASSERT_TRUE(written) << written.error().text();
  ui::app::set_dashboard_workspace(project.root());

  std::string roadmap_png, decision_png, failure;
  // Counts how far the walk has come: 0 waits for the tabs, 1 for the plan names, 2 for the issues
  // of the opened plan, 3 for the decision page, and 4 means its picture was asked for. Each
  // branch raises it before acting, so repeated patches do not repeat a click.
  int stage = 0;
  ui::window::DesktopOptions::Control* control = nullptr;
  ui::window::DesktopOptions options;
  options.start_services = false;
  options.log = [&](const std::string& line) { failure += line + "\n"; };
  options.on_ready = [&](ui::window::DesktopOptions::Control& c) { control = &c; };
  options.on_patched = [&](const std::string& html) {
    if (!control) return;
    auto click = [&](const char* selector) {
      control->run_script(std::string("document.querySelector('") + selector + "').click();");
    };
    if (stage == 0 && html.find("class=\"ftab") != std::string::npos) {
      stage = 1;
      click(".ftab:nth-child(2)");
    } else if (stage == 1 && html.find("rmap-up-name") != std::string::npos) {
      stage = 2;
      click(".rmap-up");
    } else if (stage == 2 && html.find("rmap-issue") != std::string::npos) {
      stage = 3;
      // click is copied into the callback because it is a local of this patch callback, which may
      // be over when the picture arrives. The control it refers to belongs to the test and is
      // still there.
      control->snapshot([&, click](core::Result<std::string> shot) {
        roadmap_png = shot ? *shot : "failed: " + shot.error().text();
        // The tab is changed only after the roadmap picture has been delivered, so the picture
        // cannot show the next page.
        click(".ftab:nth-child(3)");
      });
    } else if (stage == 3 && html.find("decision-rendered-markdown") != std::string::npos) {
      stage = 4;
      control->snapshot([&](core::Result<std::string> shot) {
        decision_png = shot ? *shot : "failed: " + shot.error().text();
        control->close();
      });
    }
  };
  guint guard = g_timeout_add_seconds(60, +[](gpointer c) -> gboolean {
    auto** ctl = static_cast<ui::window::DesktopOptions::Control**>(c);
    if (*ctl) (*ctl)->close();
    return G_SOURCE_REMOVE;
  }, &control);
  auto shown = ui::window::run_desktop(project.root(), options);
  g_source_remove(guard);
  ASSERT_TRUE(shown) << shown.error().text();
  EXPECT_TRUE(failure.empty()) << failure;
  // Reaching 4 proves only that the last picture was asked for; the loop below checks that both
  // arrived.
  EXPECT_EQ(stage, 4);
  for (const auto* png : {&roadmap_png, &decision_png}) {
    ASSERT_GT(png->size(), 8u) << *png;
    EXPECT_EQ(png->substr(1, 3), "PNG") << png->substr(0, 80);
  }
  if (const char* keep = std::getenv("KAVEL_SMOKE_SCREENSHOT_DIR")) {
    std::ofstream(fs::path(keep) / "roadmap.png", std::ios::binary) << roadmap_png;
    std::ofstream(fs::path(keep) / "decision.png", std::ios::binary) << decision_png;
  }
}

// The board's plan strip: landed, in-progress, ready and blocked cards with
// the ghost card after them, then the "Add To Plan" picker over it.
TEST(DesktopSmoke, ThePlanStripAndItsPickerAreDrawn) {
  if (display().name().empty()) GTEST_SKIP() << "no Xvfb: the window cannot be shown here";
  use_display();
  testkit::ScopedEnv legacy("KAVEL_LEGACY", "1");
  ui_test::TempProject project;
  const std::vector<std::tuple<const char*, const char*, model::records::IssueStatus>> issues = {
      {"ABC-1", "Login form", model::records::IssueStatus::Done},
      {"ABC-2", "Logout button", model::records::IssueStatus::Active},
      {"ABC-3", "Session timeout", model::records::IssueStatus::Backlog},
      {"ABC-5", "Remember the device", model::records::IssueStatus::Backlog},
      {"ABC-6", "Password reset mail", model::records::IssueStatus::Backlog}};
  for (const auto& [id, title, status] : issues) {
    auto issue = ui_test::make_issue(id, title);
    issue.status = status;
    if (std::string_view(id) == "ABC-3") issue.resolution = "Expired sessions now log out.";
    // ABC-3 is still in the backlog, so the issue that depends on it has to wait: this is the
    // blocked card.
    if (std::string_view(id) == "ABC-5") issue.depends_on = {"ABC-3"};
    project.write_issue(issue);
  }
  auto login = model::services::plans::plan_new(project.root(), "Login work");
  ASSERT_TRUE(login);
  // ABC-6 is left out on purpose of the plan, so the picker has an issue that is not yet in it.
  for (const char* id : {"ABC-1", "ABC-2", "ABC-3", "ABC-5"})
    ASSERT_TRUE(ui::plans::add_plan_entry_from_strip(project.root(), *login, {"local", id}).saved);
  ui::app::set_dashboard_workspace(project.root());
  std::string failure;
  // Without steps the picture is taken as soon as a body shows the ghost card. The picker below
  // gets a window of its own on the same project, and the click that opens it is its single step.
  auto lane = picture_after(project.root(), {}, "plan-card-ghost", failure);
  EXPECT_TRUE(failure.empty()) << failure;
  expect_picture(lane, "plan-strip.png");
  auto picker = picture_after(project.root(), {{"plan-card-ghost", "document.querySelector('.plan-card-ghost').click()"}},
                              "Plan-picker-item", failure);
  EXPECT_TRUE(failure.empty()) << failure;
  expect_picture(picker, "plan-picker.png");
}

// The Home page on a project with landings, a plan, a decision and the
// durability log: painted with its facts read, then with the activity rail.
TEST(DesktopSmoke, TheHomePageOfAFixtureProject) {
  if (display().name().empty()) GTEST_SKIP() << "no Xvfb: the window cannot be shown here";
  use_display();
  ui_test::TempProject project;
  ui_test::fill_home_fixture(project.root());
  ui::app::set_dashboard_workspace(project.root());

  std::string plan_png, activity_png, failure;
  bool asked_activity = false;
  ui::window::DesktopOptions::Control* control = nullptr;
  ui::window::DesktopOptions options;
  options.start_services = false;
  options.log = [&](const std::string& line) { failure += line + "\n"; };
  options.on_ready = [&](ui::window::DesktopOptions::Control& c) { control = &c; };
  // Marks the target as taken and stores the picture there when it comes, then runs the follow-up.
  // The follow-up is copied, since the parameter ends with this call; the target is a string of
  // the test and is kept by reference.
  auto shoot = [&](std::string& into, std::function<void()> then) {
    into = "pending";
    control->snapshot([&into, then](core::Result<std::string> shot) {
      into = shot ? *shot : "failed: " + shot.error().text();
      then();
    });
  };
  options.on_patched = [&](const std::string& html) {
    if (!control) return;
    // True for any body without the waiting text, even one drawn before the Home page is complete,
    // which is why the active plan node and a landing are required as well.
    const bool facts_read = html.find("Checking backup") == std::string::npos;
    if (plan_png.empty() && facts_read && html.find("pnode active") != std::string::npos &&
        html.find("ev k-land") != std::string::npos) {
      shoot(plan_png, [&] {
        // Set only when the plan picture is in, so the second picture cannot be taken before the
        // activity rail was asked for.
        asked_activity = true;
        control->run_script("document.querySelector('.hero-tile[title=\"Show sync activity\"]').click()");
      });
    }
    if (asked_activity && activity_png.empty() && html.find("actcycle") != std::string::npos)
      shoot(activity_png, [&] { control->close(); });
  };
  guint guard = g_timeout_add_seconds(60, +[](gpointer c) -> gboolean {
    auto** ctl = static_cast<ui::window::DesktopOptions::Control**>(c);
    if (*ctl) (*ctl)->close();
    return G_SOURCE_REMOVE;
  }, &control);
  auto shown = ui::window::run_desktop(project.root(), options);
  g_source_remove(guard);
  ASSERT_TRUE(shown) << shown.error().text();
  EXPECT_TRUE(failure.empty()) << failure;
  for (const std::string* png : {&plan_png, &activity_png}) {
    ASSERT_GT(png->size(), 8u) << *png;
    EXPECT_EQ(png->substr(1, 3), "PNG") << png->substr(0, 80);
    EXPECT_GT(png->size(), 20000u);
  }
  // KAVEL_HOME_SCREENSHOT=<folder> keeps both pictures for a look by eye.
  if (const char* keep = std::getenv("KAVEL_HOME_SCREENSHOT")) {
    std::ofstream(fs::path(keep) / "home-plan.png", std::ios::binary) << plan_png;
    std::ofstream(fs::path(keep) / "home-activity.png", std::ios::binary) << activity_png;
  }
}

// Starts one kavel as a child and waits until it holds the instance lock, then runs two more on
// the same data folder: one in a project, one in a plain folder. Both must end with exit code 0
// and say on their error output what became of the folder.
TEST(DesktopSmoke, ASecondKavelReportsTheRunningInstance) {
  if (display().name().empty()) GTEST_SKIP() << "no Xvfb: the window cannot be shown here";
  ui_test::TempProject project;
  fs::path data = project.scratch("data");
  fs::create_directories(data);
  platform::ChildSpec spec;
  spec.executable = KAVEL_BINARY;
  spec.working_directory = project.root().string();
  // The window settings go to this child alone; the test program's own environment is not changed
  // here.
  spec.environment = platform::merge_environment(
      platform::inherited_environment(),
      {{"KAVEL_DATA_DIR", data.string()}, {"DISPLAY", display().name()}, {"GDK_BACKEND", "x11"},
       {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}, {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"}});
  // The lock file holds the pid as the program itself sees it. In a pid namespace that number
  // would differ from first->pid(), and the wait below would not end early.
  spec.try_pid_namespace = false;
  auto first = platform::ContainedChild::start(spec);
  ASSERT_TRUE(first) << first.error().text();
  std::string holder;
  // Polls for up to 200 times 50 ms, ten seconds. Comparing the whole pid also passes over a lock
  // file that exists but is not yet filled in.
  for (int i = 0; i < 200 && holder != std::to_string(first->pid()); ++i) {
    std::this_thread::sleep_for(50ms);
    std::ifstream in(data / "ui-instance.lock");
    std::getline(in, holder);
  }
  ASSERT_EQ(holder, std::to_string(first->pid()));
  auto second = run_kavel(project.root(), {}, data);
  EXPECT_EQ(second.exit_code, 0);
  // The message names the resolved path, so a temporary folder reached through a symbolic link
  // still matches.
  EXPECT_NE(second.err.find("Kavel is already running; added " + fs::canonical(project.root()).string() + " to your"),
            std::string::npos)
      << second.err;
  // A folder outside any repository, holding no project: named by its whole
  // path, and not added.
  const fs::path loose = project.scratch("loose");
  fs::create_directories(loose);
  auto third = run_kavel(loose, {}, data);
  EXPECT_EQ(third.exit_code, 0);
  EXPECT_NE(third.err.find(fs::canonical(loose).string() + " holds no Kavel project, so it was not added"),
            std::string::npos)
      << third.err;
  std::ifstream library(data / "projects.toml");
  // The extra brackets around the first iterator keep this from being read as the declaration of a
  // function.
  const std::string listed((std::istreambuf_iterator<char>(library)), std::istreambuf_iterator<char>());
  EXPECT_EQ(listed.find("loose"), std::string::npos) << listed;
  // Closed last, because both later runs need the first one alive as holder of the lock.
  first->close();
}

}  // namespace
