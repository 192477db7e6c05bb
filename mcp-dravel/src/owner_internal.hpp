// Helpers shared by the owner process and its client.
#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace mcp_dravel {

// Creates the owner cache folder and its parents and restricts it to its
// user (0700): it holds the owner's secret token.
[[nodiscard]] core::Status make_private_cache_dir(const std::filesystem::path& dir);

}  // namespace mcp_dravel
