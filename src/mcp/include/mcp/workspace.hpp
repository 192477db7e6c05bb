// The workspace a tool call works on, served by the repository's store owner
// from its cache (reloaded only when the store changed on disk). Each caller
// gets its own value; writes go back through the workspace save.
#pragma once

#include <filesystem>

#include "mcp/frame.hpp"
#include "model/workspace/workspace.hpp"

namespace mcp {

// "could not load workspace: {}" when the store cannot be opened.
[[nodiscard]] ToolExpected<model::workspace::Workspace> load_call_workspace(const std::filesystem::path& root);

}  // namespace mcp
