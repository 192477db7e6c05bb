// Delivering a rendered text: to a file, to standard output, and to the
// clipboard with a standard-output fallback.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "output/output.hpp"

namespace lorvex {

enum class ClipboardMode : std::uint8_t { Off, BestEffort };

struct RenderedOutputOptions {
  std::optional<std::filesystem::path> output;
  bool stdout_ = false;  // `stdout` is a macro name
  bool stdout_fallback = false;
  ClipboardMode clipboard = ClipboardMode::Off;
};

struct RenderedOutputReport {
  std::optional<std::filesystem::path> written_to;
  bool printed = false;
  bool copied = false;
  std::optional<std::string> clipboard_error;
};

// File first (its failure ends the delivery), then print, then copy.
[[nodiscard]] core::Result<RenderedOutputReport> emit_rendered_output(Output& out, std::string_view text,
                                                                      const RenderedOutputOptions& options);

// The delivery of a document meant for a chat (preview, concat, style):
// with neither `stdout` nor an output file, the clipboard, falling back to
// standard output when the copy fails; otherwise the file and/or standard
// output as asked, without the clipboard.
[[nodiscard]] RenderedOutputOptions chat_document_delivery(bool stdout_, const std::optional<std::filesystem::path>& output);

// A path as a rendered document shows it: as text, every "\\" turned into "/".
[[nodiscard]] std::string display_path(const std::filesystem::path& path);

// One status line ("* ..." or "! ...") and its line feed on standard error,
// so that standard output carries only the document; failures are ignored.
void rendered_status(std::string_view line);

// The status lines of a chat document's delivery about `subject` ("2 files",
// "preview of 2 files"): the clipboard failure, then where the document went.
void chat_delivery_status(const RenderedOutputReport& report, std::string_view subject);

// Every "-" and "_" replaced by one space; nothing else changes.
[[nodiscard]] std::string identifier_to_words(std::string_view text);

}  // namespace lorvex
