#include "main_dispatch/output.hpp"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "core/debug_text.hpp"

namespace main_dispatch {

// Everything written here is for a person and may quote stored text,
// which can come from a remote: control characters other than line breaks
// and tabs are shown escaped, never sent to the terminal.
void out(std::string_view text) {
  const std::string shown = core::terminal_safe_text(text);
  std::fwrite(shown.data(), 1, shown.size(), stdout);
}

void out_line(std::string_view line) {
  out(line);
  std::fputc('\n', stdout);
}

void err(std::string_view text) {
  // Standard output first, so that a reader of both streams sees the lines
  // in the order they were produced.
  std::fflush(stdout);
  const std::string shown = core::terminal_safe_text(text);
  std::fwrite(shown.data(), 1, shown.size(), stderr);
}

void err_line(std::string_view line) {
  std::string text(line);
  text += '\n';
  err(text);
}

void error_line(std::string_view message) { err_line("Error: " + std::string(message)); }

void exit_now(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

}  // namespace main_dispatch
