// Opening the workspace for a handler that cannot go on without it.
#pragma once

#include <filesystem>

#include "model/workspace.hpp"

namespace main_dispatch {

// The opened workspace; on failure "Error: <message>" and the process ends
// at once with exit code 1 (no store commit follows).
[[nodiscard]] model::Workspace open_workspace_or_exit(const std::filesystem::path& root);

}  // namespace main_dispatch
