// The error log beside the service configuration: the text of the last
// failure and nothing else, so the installer and the user can tell a host
// failure apart from a child that merely exited with 1.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/error.hpp"

namespace stavik {

// The configuration path with its extension replaced by "error.log"; a name
// without an extension (a leading dot does not start one) gets ".error.log".
// app-serve.json -> app-serve.error.log, config -> config.error.log,
// .json -> .json.error.log.
[[nodiscard]] std::filesystem::path error_log_path(const std::filesystem::path& config_path);

// Replaces the log's content with `text` exactly (no newline). Never follows a
// symbolic link at the log's place.
[[nodiscard]] core::Status write_error_log(const std::filesystem::path& config_path, std::string_view text);

// Deletes the log of an earlier run, if any.
void remove_error_log(const std::filesystem::path& config_path);

}  // namespace stavik
