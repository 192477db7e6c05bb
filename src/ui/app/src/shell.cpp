/*
 * Builds the window's page from one signal, the selected project path: the library when it is
 * empty, otherwise the project's own view. That view moves from a store check to a load and then
 * to the dashboard, with the first-run and load-error screens as side branches. The load runs
 * through run_blocking and reports back through load_state, which the view reads again on each
 * render. An effect on the same path signal stops the previous project's background services
 * before it starts the next ones. The views look up ShellEnv from the scope, so it has to be
 * provided before the page renders.
 */
#include "ui/app/shell.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "core/text.hpp"
#include "git/repo.hpp"
#include "model/services/people/current_person.hpp"
#include "model/workspace/project_library.hpp"
#include "model/workspace/store_init.hpp"
#include "model/workspace/store_sync_background.hpp"
#include "model/workspace/workspace_ops.hpp"
#include "dashboard_view.hpp"
#include "ui/app/pre_project.hpp"
#include "ui/app/saves.hpp"
#include "ui/view/host.hpp"

namespace fs = std::filesystem;

namespace ui::app {

using view::el;
using view::Element;
using view::Event;
using view::Node;
using view::Scope;

bool library_has_projects() {
  auto data = model::workspace::data_dir();
  if (!data) return false;
  return !model::workspace::load_project_registry(*data / "projects.toml").empty();
}

// An empty result means "show the library". A folder with a store is taken as it is. A folder with
// no store and no git repository around it gives way to the library only if that lists a project;
// with an empty library it is returned, and app_view then offers the first-run screen.
std::optional<fs::path> initial_project_selection(const fs::path& path, bool has_projects) {
  std::error_code ec;
  if (fs::is_directory(path, ec) && model::workspace::store_root_has_store(path)) return path;
  if (!git::find_git_root(path) && has_projects) return std::nullopt;
  return path;
}

// Maps a folder, possibly deep inside a repository, to its store root and adds that root to the
// project library. A root without a store gives an empty result and is not recorded. A failed
// recording is only logged: the root is still returned, so the project can open.
std::optional<fs::path> resolve_workspace_for_open(const fs::path& folder, const WatchLog& log) {
  auto repo = git::find_git_root(folder);
  fs::path root = git::resolve_store_root(repo ? *repo : folder);
  std::error_code ec;
  if (!fs::is_directory(root, ec) || !model::workspace::store_root_has_store(root)) return std::nullopt;
  if (auto recorded = model::workspace::record_recent_project(root); !recorded && log)
    log("kavel: could not add " + display_path(root) + " to the project library: " + recorded.error().message);
  return root;
}

namespace {

// Process-wide: the last throttled window-state save, shared by every mount.
std::uint64_t last_window_save_ms = 0;

// Saves the window's place for a project. Moves and resizes arrive in bursts and are throttled;
// the remaining events that get this far, such as the close request, save at once.
void persist_window_state_on_event(const ShellEnv& env, const fs::path& root, WindowEvent event) {
  if (!env.window) return;
  // The place is saved once, on the close request: by the time the window
  // is destroyed it has no position left to read (it reads 0, 0).
  if (event == WindowEvent::Destroyed) return;
  // A folder that is not a project yet (the welcome, the set-up screen)
  // gets nothing written into it, not even the window's place.
  std::error_code ec;
  if (!fs::is_directory(root, ec) || !model::workspace::store_root_has_store(root)) return;
  if (event == WindowEvent::Resized || event == WindowEvent::Moved) {
    std::uint64_t now = env.now_ms ? env.now_ms() : 0;
    // The min keeps the unsigned subtraction from wrapping when the clock reads earlier than the
    // last save. With a last save at 1000, an event at 1300 is dropped (300) and one at 1400 is
    // saved. Without a clock, now is 0, the difference is 0, and moves and resizes are not saved.
    if (now - std::min(now, last_window_save_ms) < 400) return;
    // Set before the capture, so an attempt that yields no state also holds off the next one.
    last_window_save_ms = now;
  }
  auto saved = app::load_window_state(root);
  if (auto state = capture_window_state(env.window->geometry(), saved)) app::save_window_state(root, *state);
}

// ---- App ----------------------------------------------------------------------------

struct AppState {
  fs::path root;
  Signal<bool> has_store;
  // Starts as loading, and stays so while there is no store, because load has not run yet.
  Signal<ProjectLoadState> load_state{ProjectLoadState{ProjectLoading{}}};
  std::function<void()> load;
};

AppState make_app(Scope scope, const fs::path& selected) {
  auto* env = scope.use_context<ShellEnv>();
  AppState a;
  a.root = workspace_path().value_or(selected);
  std::error_code ec;
  a.has_store = Signal<bool>(fs::is_directory(a.root, ec) && model::workspace::store_root_has_store(a.root));
  if (env && env->window) {
    env->window->focus();
    const char* legacy = std::getenv("KAVEL_LEGACY");
    // Only the exact value "1" keeps the current zoom; unset or any other value resets it.
    if (!legacy || std::strcmp(legacy, "1") != 0) env->window->set_zoom(1.0);
    // The listener outlives this call, so it holds copies of the environment and the root. The
    // window itself is held as a plain pointer and must still exist when the scope's cleanup
    // removes the listener.
    ShellEnv copy = *env;
    fs::path root = a.root;
    std::size_t id = env->window->add_listener(
        [copy, root](WindowEvent event) { persist_window_state_on_event(copy, root, event); });
    DesktopWindow* window = env->window;
    scope.on_cleanup([window, id] { window->remove_listener(id); });
  }
  auto load_state = a.load_state;
  fs::path root = a.root;
  a.load = [scope, load_state, root] {
    // Set first, so that a retry replaces the error screen with the launch screen while the load
    // runs.
    load_state.set(ProjectLoadState{ProjectLoading{}});
    scope.run_blocking<core::Result<model::workspace::Workspace>>(
        [root] { return model::workspace::open_workspace(root, model::workspace::OpenOptions::as_stored()); },
        [load_state](std::optional<core::Result<model::workspace::Workspace>> loaded) {
          // An empty optional means no result came back at all, which is different from a load
          // that ran and returned an error. On success the workspace is moved into a shared const
          // object.
          if (!loaded)
            load_state.set(ProjectLoadState{ProjectFailed{kLoadLost}});
          else if (!*loaded)
            load_state.set(ProjectLoadState{ProjectFailed{loaded->error().text()}});
          else
            load_state.set(ProjectLoadState{
                ProjectLoaded{std::make_shared<const model::workspace::Workspace>(std::move(**loaded))}});
        });
  };
  if (a.has_store.peek()) a.load();
  return a;
}

// Shown when the folder holds no store: the check for one here or on the
// remote comes first, and nothing is created until the user asks for it.
Node first_run_view(AppState& a, const std::string& key) {
  auto has_store = a.has_store;
  auto load = a.load;
  fs::path root = a.root;
  auto* env = Scope::current().use_context<ShellEnv>();
  WatchLog log = env ? env->log : WatchLog{};
  return el("div")
      .child(first_run_screen("first-run:" + key, root,
                              [has_store, load, root, log] {
                                (void)resolve_workspace_for_open(root, log);
                                // load_state still holds its initial loading value here, so
                                // leaving the first-run screen leads to the launch screen.
                                has_store.set(true);
                                load();
                              }))
      .child(render_resize_handles());
}

Node load_error_view(AppState& a, const std::string& message) {
  auto load = a.load;
  return el("div").child(store_load_error_screen(a.root, message, [load] { load(); })).child(render_resize_handles());
}

// The store check has to come first: without a store, load_state stays at loading and the launch
// screen would never go away.
Node app_view(const fs::path& selected) {
  auto* host = view::ViewHost::current();
  std::string key = display_path(selected);
  auto& a = host->instance<AppState>("app:" + key, [&](Scope scope) { return make_app(scope, selected); });
  if (!a.has_store.get()) return first_run_view(a, key);
  const auto& state = a.load_state.get();
  if (std::holds_alternative<ProjectLoading>(state)) return launch_screen(a.root);
  if (const auto* failed = std::get_if<ProjectFailed>(&state)) return load_error_view(a, failed->message);
  // std::get throws on any other alternative, so a new load state needs its own branch above this
  // line.
  const auto& loaded = std::get<ProjectLoaded>(state);
  auto& d = host->instance<detail::DashboardUi>(
      "dashboard:" + key, [&](Scope scope) { return detail::mount_dashboard(scope, a.root, *loaded.workspace); });
  return detail::render_dashboard(d);
}

struct Services {
  std::optional<model::workspace::BackgroundServiceHandle> publisher;
  std::optional<model::workspace::BackgroundServiceHandle> reconciler;
  // A project switch does not wait for a pass under way (a fetch can take
  // a while); the thread ends by itself once it sees the flag.
  static void stop(std::optional<model::workspace::BackgroundServiceHandle>& handle) {
    if (!handle) return;
    handle->stop->store(true);
    // Destroying a std::thread that is still joinable ends the process, so it is detached before
    // the handle is reset.
    if (handle->thread && handle->thread->joinable()) handle->thread->detach();
    handle.reset();
  }
  // When the window goes, the process is about to end: the threads are
  // waited for, so none is still running while it does.
  static void stop_and_join(std::optional<model::workspace::BackgroundServiceHandle>& handle) {
    if (!handle) return;
    // The flag is raised before the join; the other way round, the join would wait for a thread
    // nobody has told to stop.
    handle->stop->store(true);
    if (handle->thread && handle->thread->joinable()) handle->thread->join();
    handle.reset();
  }
};

}  // namespace

std::function<Node()> make_app_root(Scope scope, ShellEnv env) {
  // These are copied out before env is moved into the scope below.
  bool start_services = env.start_services;
  WatchLog log = env.log;
  auto spawn = env.spawn_service;
  scope.provide(std::move(env));
  auto initial = workspace_path();
  SelectedProject selected{Signal(initial ? initial_project_selection(*initial, library_has_projects())
                                          : std::optional<fs::path>{})};
  LastProject last{Signal<std::optional<fs::path>>()};
  scope.provide(selected);
  scope.provide(last);
  auto services = std::make_shared<Services>();
  scope.on_cleanup([services] {
    Services::stop_and_join(services->publisher);
    Services::stop_and_join(services->reconciler);
  });
  scope.run([&] {
    // Ignores an empty selection, so going back to the library keeps the last opened path.
    view::effect([selected, last] {
      if (const auto& path = selected.path.get()) last.path.set(*path);
    });
    // Runs again on each change of the selection. The old services are stopped before the early
    // return, so going back to the library ends them too.
    view::effect([selected, services, start_services, log, spawn] {
      const auto& path = selected.path.get();
      Services::stop(services->publisher);
      Services::stop(services->reconciler);
      if (!path || !start_services) return;
      fs::path root = git::resolve_store_root(*path);
      (void)resolve_workspace_for_open(root, log);
      // A supplied spawner replaces both built-in services; its flag is false for the publisher
      // and true for the reconciler.
      if (spawn) {
        services->publisher = spawn(root, false);
        services->reconciler = spawn(root, true);
        return;
      }
      services->publisher = model::workspace::spawn_auto_publisher(root);
      // Its reports (repeated fetch failures, a same-record conflict) go
      // where the front end sends the window's other lines.
      model::workspace::BackgroundReport report;
      if (log) report = [log](const std::string& text) { log(std::string(core::trim_end(text, "\n"))); };
      services->reconciler = model::workspace::spawn_store_reconciler(root, std::move(report));
    });
  });
  // The path is read inside the returned function, so a changed selection is seen by the page that
  // is rendered next.
  return [selected]() -> Node {
    auto page = el("div").cls("page-root");
    page.child(el("div").cls("shell-backdrop win"));
    const auto& path = selected.path.get();
    if (!path) {
      auto* env = Scope::current().use_context<ShellEnv>();
      page.child(library_screen("library", env ? env->dialogs : nullptr));
    }
    else
      page.child(app_view(*path));
    return page;
  };
}

}  // namespace ui::app
