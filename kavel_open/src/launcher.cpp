/*
 * Resolves the launcher's own executable through /proc, looks for `kavel` in the same folder and
 * spawns it detached. A failure at any of these steps becomes a text from one of the message
 * functions and goes through `fail`, which hands it to `show_error_box` and turns it into exit
 * code 1. Standard error is written before any dialog opens, so the text is already out while a
 * dialog blocks.
 */
#include "launcher.hpp"

#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string_view>
#include <vector>

#include "platform/command.hpp"
#include "platform/detached.hpp"
#include "platform/find_program.hpp"
#include "platform/process.hpp"

namespace kavel_open {

namespace {

namespace fs = std::filesystem;

// A variable set to the empty string counts as absent, so `DISPLAY=` alone opens no dialog.
bool desktop_session() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

std::optional<std::string> find_on_path(std::string_view program) {
  if (auto found = platform::find_program(program)) return found->string();
  return std::nullopt;
}

// Runs a dialog program and waits until it ends. The text is one argument:
// no shell ever sees it.
void run_and_wait(const std::string& program, std::vector<std::string> args) {
  platform::CommandSpec dialog;
  dialog.program = program;
  dialog.args = std::move(args);
  dialog.streams = platform::CommandSpec::Streams::Attached;
  (void)platform::run_command(dialog);
}

// `write` may take only part of the text, so the loop goes on from `done`. An interrupted call is
// retried; any other failure ends the loop silently, as the stream for reporting it is the one
// that failed.
void write_stderr(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

int fail(const std::string& text) {
  show_error_box(text);
  return 1;
}

}  // namespace

std::string own_location_message() {
  return "Kavel could not determine its own location, so it could not start.";
}

std::string missing_program_message(const fs::path& target) {
  return "Kavel could not start because this file is missing:\n\n" + target.string() + "\n\nReinstall Kavel from " +
         kProductPage + " to replace it.";
}

std::string start_failure_message(const std::string& error) { return "Kavel could not start.\n\n" + error; }

void show_error_box(const std::string& text) {
  write_stderr(text + "\n");
  if (!desktop_session()) return;
  if (auto zenity = find_on_path("zenity")) {
    // Without `--no-markup` zenity would read the text as Pango markup, and a path holding `&` or
    // `<` would garble it.
    run_and_wait(*zenity, {"--error", "--title=Kavel", "--no-markup", "--text=" + text});
  } else if (auto kdialog = find_on_path("kdialog")) {
    run_and_wait(*kdialog, {"--title", "Kavel", "--error", text});
  } else if (auto xmessage = find_on_path("xmessage")) {
    run_and_wait(*xmessage, {"-title", "Kavel", "-center", "-buttons", "OK", text});
  }
}

int launcher_main() {
  std::error_code error;
  // The link names the real file, so a launcher started through a symlink looks beside the
  // executable itself, not beside the link.
  fs::path own = fs::read_symlink("/proc/self/exe", error);
  if (error || own.empty()) return fail(own_location_message());
  fs::path folder = own.parent_path();
  if (folder.empty()) return fail(own_location_message());
  fs::path target = folder / "kavel";

  // A folder passes this check and fails at the start instead.
  struct stat info {};
  // `stat` follows links, so a dangling symlink named `kavel` is reported as missing.
  if (::stat(target.c_str(), &info) != 0) return fail(missing_program_message(target));

  // In a new session with its standard streams on /dev/null; the launcher
  // never waits for the program.
  platform::DetachedSpec program;
  program.executable = target.string();
  program.lead_session = true;
  if (auto started = platform::spawn_detached_errno(program); !started) {
    const int code = started.error();
    // The file was there a moment ago, so ENOENT here means that it has vanished since or that it
    // is a script whose interpreter does not exist.
    return fail(start_failure_message(code == ENOENT ? "program not found" : platform::os_error_message(code)));
  }
  return 0;
}

}  // namespace kavel_open
