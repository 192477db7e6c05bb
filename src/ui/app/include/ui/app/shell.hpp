// The root of the desktop page: the project selection, the screen of one
// project (first run, opening, dashboard, load error) and the dashboard's
// state owner, with the window chrome they share.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "model/workspace/store_sync_background.hpp"
#include "model/workspace/workspace.hpp"
#include "ui/app/dashboard_state.hpp"
#include "ui/app/desktop_window.hpp"
#include "ui/app/file_dialogs.hpp"
#include "ui/app/records_watch.hpp"
#include "ui/view/element.hpp"
#include "ui/view/reactive.hpp"

namespace ui::app {

// What the launcher hands the shell; provided as a context value.
struct ShellEnv {
  DesktopWindow* window = nullptr;
  WatchLog log;  // lines for standard error
  // The background publisher and reconciler of the selected project; off in
  // the harness, where no remote exists.
  bool start_services = true;
  // Wall clock in milliseconds since the epoch (throttle of window saves).
  std::function<std::uint64_t()> now_ms;
  // For tests: starts the selected project's publisher (false) or
  // reconciler (true) instead of the real ones.
  std::function<model::workspace::BackgroundServiceHandle(const std::filesystem::path& root, bool reconciler)>
      spawn_service;
  // The native file dialogs (none: every dialog answers as cancelled).
  FileDialogs* dialogs = nullptr;
  // The machine set-up the Home page offers: whether none is needed, and
  // the set-up itself (run only once the user agreed), with its report.
  // Left empty, the page offers none.
  std::function<bool(const std::filesystem::path& root)> setup_ready;
  std::function<std::string(const std::filesystem::path& root)> run_setup;
  // For tests and the benchmark: called with each dashboard when it mounts.
  std::function<void(const Dashboard&)> on_dashboard;
};

// Context values of an open dashboard: its workspace root and the people
// of the project its content shows.
struct WorkspaceRoot {
  std::filesystem::path path;
};
struct PeopleViewContext {
  view::Memo<std::vector<model::records::PersonRecord>> people;
};

// The selected project (none: the library) and the last one selected.
struct SelectedProject {
  Signal<std::optional<std::filesystem::path>> path;
};
struct LastProject {
  Signal<std::optional<std::filesystem::path>> path;
};

struct ProjectLoading {
  friend bool operator==(const ProjectLoading&, const ProjectLoading&) = default;
};
struct ProjectLoaded {
  std::shared_ptr<const model::workspace::Workspace> workspace;
  friend bool operator==(const ProjectLoaded&, const ProjectLoaded&) = default;
};
struct ProjectFailed {
  std::string message;
  friend bool operator==(const ProjectFailed&, const ProjectFailed&) = default;
};
using ProjectLoadState = std::variant<ProjectLoading, ProjectLoaded, ProjectFailed>;

inline constexpr const char* kLoadLost = "workspace load task did not finish";

[[nodiscard]] bool library_has_projects();
[[nodiscard]] std::optional<std::filesystem::path> initial_project_selection(const std::filesystem::path& path,
                                                                             bool has_projects);
// The store root to open for a chosen folder (recorded in the project
// library), or none when it holds no store.
[[nodiscard]] std::optional<std::filesystem::path> resolve_workspace_for_open(const std::filesystem::path& folder,
                                                                              const WatchLog& log);

// The root view for a ViewHost: call inside the scope that owns the page,
// after set_dashboard_workspace.
[[nodiscard]] std::function<view::Node()> make_app_root(view::Scope scope, ShellEnv env);

// Render helpers shared by the screens.
[[nodiscard]] view::Node render_resize_handles();
[[nodiscard]] view::Node render_title_bar(const std::string& title, const DashboardSignals& s);
[[nodiscard]] view::Node launch_screen(const std::filesystem::path& root);
[[nodiscard]] view::Node toast_container(const std::vector<Toast>& toasts,
                                         const std::function<void(std::uint64_t)>& on_dismiss);
// "100%" for 1.0; zoom steps of 0.1 between 0.7 and 1.4.
[[nodiscard]] std::string zoom_text(float scale);
[[nodiscard]] float zoom_out(float scale);
[[nodiscard]] float zoom_in(float scale);

}  // namespace ui::app
