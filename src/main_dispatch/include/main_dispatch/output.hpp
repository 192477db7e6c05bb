// Writing to the two standard streams and ending the process at once: the
// one place the kavel programs print, with stored text made safe for a
// terminal.
#pragma once

#include <ostream>
#include <string_view>

namespace main_dispatch {

void out(std::string_view text);        // standard output, as is
void out_line(std::string_view line);   // standard output, plus "\n"
void err(std::string_view text);        // standard error, as is
void err_line(std::string_view line);   // standard error, plus "\n"
// "Error: <message>" on standard error.
void error_line(std::string_view message);

// Standard output and standard error as streams, for the model's printers
// that write to an ostream: what they write goes out through `out` and
// `err`, a line at a time and at every flush.
[[nodiscard]] std::ostream& out_stream();
[[nodiscard]] std::ostream& err_stream();

// Flushes both streams and ends the process with `code` without running any
// more of this thread (or another thread's) work.
[[noreturn]] void exit_now(int code);

}  // namespace main_dispatch
