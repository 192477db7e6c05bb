/*
 * Sends text to the caller's string when buffer_ is set, else to a C stream, escaping it first on
 * a terminal.
 */
#include "output/output.hpp"

#include <unistd.h>

#include "core/debug_text.hpp"

namespace lorvex {

Output Output::standard_output() { return Output(stdout, ::isatty(STDOUT_FILENO) == 1); }

void Output::raw(std::string_view text) {
  if (buffer_) {
    buffer_->append(text);
    return;
  }
  if (terminal_) {
    const std::string shown = core::terminal_safe_text(text);
    (void)std::fwrite(shown.data(), 1, shown.size(), file_);
    return;
  }
  (void)std::fwrite(text.data(), 1, text.size(), file_);
}

void Output::operator()(std::string_view line) {
  raw(line);
  if (buffer_) buffer_->push_back('\n');
  else (void)std::fputc('\n', file_);
}

// With a buffer, file_ is null, and fflush on null would flush every open output stream.
bool Output::flush() { return buffer_ || std::fflush(file_) == 0; }

bool Output::failed() const { return !buffer_ && std::ferror(file_) != 0; }

}  // namespace lorvex
