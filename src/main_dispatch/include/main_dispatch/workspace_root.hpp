// Choosing the workspace root for a --path, keeping the store out of the code
// branch, and the per-user project library.
#pragma once

#include <filesystem>
#include <optional>

#include "core/error.hpp"

namespace main_dispatch {

// The root a command works on; never fails. Warnings about several
// candidate roots go to standard error.
[[nodiscard]] std::filesystem::path resolve_issue_root(const std::filesystem::path& path);

// Appends the store's ignore and attribute lines to the repository's
// .gitignore and .gitattributes when missing. Only inside a git work tree
// and when the root (or the store root found from it) holds a store;
// failures are not reported.
void ensure_store_ignore_rules(const std::filesystem::path& root);

// KAVEL_DATA_DIR when set and not empty, else the roaming folder's kavel/data.
[[nodiscard]] std::optional<std::filesystem::path> data_dir();

// Adds the workspace to the project library (projects.toml in the data
// folder) or refreshes its last-opened time.
[[nodiscard]] core::Status record_recent_project(const std::filesystem::path& root);

}  // namespace main_dispatch
