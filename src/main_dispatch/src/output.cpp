#include "main_dispatch/output.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <streambuf>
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

namespace {

// Holds what is written until a line ends or the stream is flushed, then
// hands whole lines to `write`: an escape sequence split over two writes is
// still seen whole.
class LineBuffer : public std::streambuf {
 public:
  explicit LineBuffer(void (*write)(std::string_view)) : write_(write) {}

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    xsputn(&ch, 1);
    return c;
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    pending_.append(s, static_cast<std::size_t>(n));
    if (const auto end = pending_.rfind('\n'); end != std::string::npos) {
      write_(std::string_view(pending_).substr(0, end + 1));
      pending_.erase(0, end + 1);
    }
    return n;
  }
  int sync() override {
    if (!pending_.empty()) write_(pending_);
    pending_.clear();
    std::fflush(stdout);
    return 0;
  }

 private:
  void (*write_)(std::string_view);
  std::string pending_;
};

}  // namespace

std::ostream& out_stream() {
  static LineBuffer buffer(out);
  static std::ostream stream(&buffer);
  return stream;
}

std::ostream& err_stream() {
  static LineBuffer buffer(err);
  static std::ostream stream(&buffer);
  return stream;
}

void exit_now(int code) {
  out_stream().flush();
  err_stream().flush();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

}  // namespace main_dispatch
