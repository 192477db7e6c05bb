// `lorvex generate`: the whole pipeline from the purpose to the last written
// file, and the delivery of the chat bundle.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/error.hpp"
#include "output/output.hpp"

namespace lorvex {

struct GenerateOptions {
  std::string format = "md";
  std::optional<std::string> name;
  std::optional<std::string> purpose;
  bool chat = false;
  bool chat_stdout = false;
  std::optional<std::filesystem::path> chat_output;
};

// The report (or the chat bundle) goes to `out`, warnings and progress to
// standard error.
[[nodiscard]] core::Status generate_map(Output& out, const std::filesystem::path& root, const std::filesystem::path& output,
                                        const GenerateOptions& options, bool interactive);
[[nodiscard]] core::Status generate(Output& out, const std::filesystem::path& root, const std::filesystem::path& output,
                                    const GenerateOptions& options);

// Puts the text on the system clipboard through wl-copy, xclip or xsel.
[[nodiscard]] core::Status copy_to_clipboard(const std::string& text);

// An ignore file's text with the generated files' lines appended (under a
// header when both are missing); none when nothing is missing.
[[nodiscard]] std::optional<std::string> updated_gitignore(const std::string& current);

}  // namespace lorvex
