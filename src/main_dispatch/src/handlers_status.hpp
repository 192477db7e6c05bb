// Handlers of the status card and the agent brief.
#pragma once

#include <filesystem>

namespace main_dispatch {

[[nodiscard]] int handle_status(const std::filesystem::path& root);
// Runs before a workspace is chosen: resolves the root from the raw path itself.
[[nodiscard]] int handle_brief(const std::filesystem::path& path);

}  // namespace main_dispatch
