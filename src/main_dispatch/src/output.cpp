#include "output.hpp"

#include <unistd.h>

#include <cstdio>
#include <string>

namespace main_dispatch {

void out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void out_line(std::string_view line) {
  out(line);
  std::fputc('\n', stdout);
}

void err_line(std::string_view line) {
  // Standard output first, so that a reader of both streams sees the lines
  // in the order they were produced.
  std::fflush(stdout);
  std::string text(line);
  text += '\n';
  std::fwrite(text.data(), 1, text.size(), stderr);
}

void error_line(std::string_view message) { err_line("Error: " + std::string(message)); }

void exit_now(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

}  // namespace main_dispatch
