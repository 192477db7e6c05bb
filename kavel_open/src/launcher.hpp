// kavel_open: starts the main program `kavel`, which lies in the launcher's
// own folder, detached from any terminal, and ends at once. It takes no
// arguments and passes none on; failures go to standard error and, in a
// desktop session, to an error dialog.
#pragma once

#include <filesystem>
#include <string>

namespace kavel_open {

inline constexpr const char* kProductPage = "https://kavel.dev";

[[nodiscard]] std::string own_location_message();
[[nodiscard]] std::string missing_program_message(const std::filesystem::path& target);
// `error` is the system's text, or "program not found" for a program that
// vanished after it was checked.
[[nodiscard]] std::string start_failure_message(const std::string& error);

// Writes `text` to standard error and, when a desktop session is present
// (DISPLAY or WAYLAND_DISPLAY), shows it in an error dialog captioned "Kavel"
// with the first of zenity, kdialog or xmessage found on PATH, returning once
// the user has dismissed it.
void show_error_box(const std::string& text);

// The process entry: 0 after a successful start, 1 after any failure.
[[nodiscard]] int launcher_main();

}  // namespace kavel_open
