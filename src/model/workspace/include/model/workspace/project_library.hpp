// The per-user data folder and the project library `projects.toml` in it:
// every workspace this user opened, with a display name and when.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "model/store/local_files.hpp"

namespace model::workspace {

// KAVEL_DATA_DIR when set and not empty (used unchanged), else
// kavel/data in the local application-data folder ($XDG_DATA_HOME, by
// default ~/.local/share); none when neither gives a folder.
[[nodiscard]] std::optional<std::filesystem::path> data_dir();

[[nodiscard]] std::filesystem::path strip_verbatim_prefix(const std::filesystem::path& path);
// Canonical when the file system can make it so, else unchanged; then the
// verbatim prefix stripped.
[[nodiscard]] std::filesystem::path normalize_project_path(const std::filesystem::path& path);
// The last component, or the whole path when there is none.
[[nodiscard]] std::string project_name_from_path(const std::filesystem::path& path);

// Never fails: a missing, unreadable or malformed file is an empty library.
// Paths normalised, empty names derived, repeated paths merged into the
// first place with the values of the later-opened entry.
[[nodiscard]] std::vector<store::ProjectEntry> load_project_registry(const std::filesystem::path& file);
void remove_project_entry(std::vector<store::ProjectEntry>& entries, const std::filesystem::path& normalized);

// Opening a workspace: its entry's time is set to now, or it is appended.
// A library file that does not read is kept beside as
// `projects.toml.unreadable` rather than silently replaced.
[[nodiscard]] core::Status record_recent_project(const std::filesystem::path& workspace);
// True when an entry was removed (the file is rewritten only then).
[[nodiscard]] core::Result<bool> forget_recent_project(const std::filesystem::path& workspace);
// Newest first; equal times keep library order.
[[nodiscard]] std::vector<store::ProjectEntry> recent_projects();

}  // namespace model::workspace
