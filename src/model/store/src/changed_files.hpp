// The store files this process wrote or removed, so that what it read of
// them before is not taken for what they hold now.
#pragma once

#include <filesystem>
#include <string>
#include <unordered_set>

namespace model::store::detail {

// A folder's key in this process's tables: one folder named relatively and
// absolutely is one entry.
[[nodiscard]] std::string folder_key(const std::filesystem::path& folder);
// Noted before the file is written or removed.
void note_changed_file(const std::filesystem::path& file);
// The names noted in `folder`.
[[nodiscard]] std::unordered_set<std::string> changed_files_in(const std::filesystem::path& folder);

}  // namespace model::store::detail
