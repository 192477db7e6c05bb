// The issue records folder listed ahead of a command's reads and commit,
// with a watch on its entries, so that both know the folder without
// listing it again (see prelist_store_records).
#pragma once

#include <filesystem>
#include <optional>

#include "store_folders.hpp"

namespace git::detail {

// The prelisted folder `dir` as it is now, taken out of the slot; none when
// it was not prelisted or its changes were not all heard. The watch is let
// go at once but closed only when the process ends: closing a watch the
// kernel still holds waits for it, which would hold up the commit.
[[nodiscard]] std::optional<FolderListing> take_prelisted(const std::filesystem::path& dir);

}  // namespace git::detail
