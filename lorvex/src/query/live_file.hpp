// Reading a live source file for a query. Paths come from the caller or from
// index files (which may be borrowed from another worktree), so a caller
// other than the operator only reads files inside the project root: the file
// is opened first and the check is made on the opened file itself, so a link
// swapped in between cannot move the read elsewhere.
#pragma once

#include <filesystem>
#include <string>

#include "core/error.hpp"

namespace lorvex::query {

// The whole text of `path` (absolute, or relative to `root`). Unless
// `outside_allowed`, a file whose real location is not inside the root's real
// location is refused. The error is the system's error text, or "it lies
// outside the project root {root}".
[[nodiscard]] core::Result<std::string> read_live_file(const std::filesystem::path& root,
                                                       const std::filesystem::path& path, bool outside_allowed);

}  // namespace lorvex::query
