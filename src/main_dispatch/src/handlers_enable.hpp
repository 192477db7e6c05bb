// Handler of `kavel enable`: agent-host registration for a repository and
// for the user, the ripgrep shell guard and GitHub HTTPS publishing.
#pragma once

#include <filesystem>

#include "cli/records.hpp"

namespace main_dispatch {

// Runs before a workspace is chosen: `path` is the raw --path.
[[nodiscard]] int handle_enable(const std::filesystem::path& path, const cli::cmd::Enable& args);

}  // namespace main_dispatch
