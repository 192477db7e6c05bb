// The desktop window: an undecorated GTK 3 window holding a WebKitGTK web
// view that shows the shell's page from the kavel:// scheme (page, styles,
// scripts and fonts are built into the program; nothing is fetched). The
// page only forwards events and applies the bodies the shell renders.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace ui::window {

struct DesktopOptions {
  // Lines for standard error (watcher start-up failures and the like).
  std::function<void(const std::string&)> log;
  bool start_services = true;
  // The machine set-up the Home page offers (see ui::app::ShellEnv).
  std::function<bool(const std::filesystem::path& root)> setup_ready;
  std::function<std::string(const std::filesystem::path& root)> run_setup;
  // For tests: called on the UI thread after each page body was applied,
  // with the body; and once the first body is on screen.
  std::function<void(const std::string& html)> on_patched;
  // For tests: runs once on the UI thread when the page is ready; it may
  // keep a pointer to the control handle until the loop ends.
  struct Control;
  std::function<void(Control&)> on_ready;
};

// What a test can do with a running window.
struct DesktopOptions::Control {
  std::function<void()> close;
  // A PNG of the web view; the error says why not.
  std::function<void(std::function<void(core::Result<std::string>)>)> snapshot;
  std::function<void(std::string_view js)> run_script;
};

// Opens the window on `root` (after set_dashboard_workspace) and runs the
// GTK main loop until the window closes. Fails when no display can be opened.
[[nodiscard]] core::Status run_desktop(const std::filesystem::path& root, DesktopOptions options);

// The embedded page file for a kavel:// path ("index.html", "fonts/..."),
// with its content type; none when there is no such file.
struct PageFile {
  std::string_view bytes;
  std::string_view content_type;
};
[[nodiscard]] std::optional<PageFile> page_file(std::string_view path);

// The Content-Security-Policy every page response carries.
[[nodiscard]] std::string_view content_security_policy();

// Where a navigation may go: our own scheme loads, web links open in the
// system browser, anything else is refused.
enum class NavigationVerdict { Load, OpenExternally, Refuse };
[[nodiscard]] NavigationVerdict judge_navigation(std::string_view uri);

}  // namespace ui::window
