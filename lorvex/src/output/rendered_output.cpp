/*
 * Delivers one rendered text to the places its options name and reports where it went.
 * chat_document_delivery builds the options, emit_rendered_output acts on them, and
 * chat_delivery_status turns the report into lines on standard error. Only a failed file write is
 * an error; a failed copy is noted in the report.
 */
#include "output/rendered_output.hpp"

#include <cstdio>
#include <fstream>

#include "commands/generate_cmd.hpp"
#include "core/utf8.hpp"
#include "lorvex_index/store.hpp"
#include "query/common.hpp"

namespace lorvex {
namespace {

void print(Output& out, std::string_view text) {
  out.raw(text);
  (void)out.flush();
}

}  // namespace

core::Result<RenderedOutputReport> emit_rendered_output(Output& out, std::string_view text, const RenderedOutputOptions& options) {
  RenderedOutputReport report;
  if (options.output) {
    std::ofstream file(*options.output, std::ios::binary | std::ios::trunc);
    if (file) file.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Flushed here so that a write the system refuses shows in the test below, not unseen in the
    // destructor.
    if (file) file.flush();
    if (!file) {
      return core::fail(write_failure_text(*options.output, errno));
    }
    report.written_to = options.output;
  }
  if (options.stdout_) {
    print(out, text);
    report.printed = true;
  }
  if (options.clipboard == ClipboardMode::BestEffort) {
    auto copied = copy_to_clipboard(std::string(text));
    if (copied) {
      report.copied = true;
    } else {
      report.clipboard_error = copied.error().text();
      // The fallback prints only when the text has reached no other place, so it is never printed
      // twice.
      if (options.stdout_fallback && !report.written_to && !report.printed) {
        print(out, text);
        report.printed = true;
      }
    }
  }
  return report;
}

RenderedOutputOptions chat_document_delivery(bool stdout_, const std::optional<std::filesystem::path>& output) {
  RenderedOutputOptions options;
  options.output = output;
  options.stdout_ = stdout_;
  if (!stdout_ && !output) {
    options.clipboard = ClipboardMode::BestEffort;
    options.stdout_fallback = true;
  }
  return options;
}

std::string display_path(const std::filesystem::path& path) {
  std::string text = core::replace_invalid_utf8(path.string());
  for (auto& c : text)
    if (c == '\\') c = '/';
  return text;
}

void rendered_status(std::string_view line) {
  std::string text(line);
  text += '\n';
  (void)std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void chat_delivery_status(const RenderedOutputReport& report, std::string_view subject) {
  const std::string what(subject);
  if (report.clipboard_error) rendered_status("! Clipboard unavailable: " + *report.clipboard_error);
  // One line at most names the destination, and printing comes first: a text both printed and
  // written to a file is reported as stdout alone. After a fallback, the clipboard line above
  // comes before it.
  if (report.printed) rendered_status("* Wrote " + what + " to stdout");
  else if (report.copied) rendered_status("* Copied " + what + " to clipboard");
  else if (report.written_to) rendered_status("* Wrote " + what + " to " + display_path(*report.written_to));
}

std::string identifier_to_words(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c == '-' || c == '_') c = ' ';
  return out;
}

}  // namespace lorvex
