// A look at the workspace that records the git blob id of every store file
// it takes, for a drift check after it (see model/store/store_read_blobs.hpp).
#pragma once

#include <filesystem>
#include <optional>

#include "core/error.hpp"
#include "git/store_snapshot.hpp"
#include "model/workspace/workspace.hpp"

namespace model::workspace {

// load_workspace_for_look, recording into `read`.
[[nodiscard]] core::Result<std::optional<IssueLook>> load_workspace_for_look(const std::filesystem::path& path,
                                                                           LoadMode mode, git::ReadBlobs& read);

}  // namespace model::workspace
