// Per-user folders. The local application-data folder is $XDG_DATA_HOME
// (default ~/.local/share) and the roaming one $XDG_CONFIG_HOME (default
// ~/.config) and the per-user cache folder $XDG_CACHE_HOME (default ~/.cache);
// relative XDG values are ignored, as the XDG rules say.
#pragma once

#include <filesystem>

#include "core/error.hpp"

namespace platform {

[[nodiscard]] std::filesystem::path home_dir();
[[nodiscard]] std::filesystem::path local_data_dir();
[[nodiscard]] std::filesystem::path roaming_data_dir();
[[nodiscard]] std::filesystem::path cache_dir();

// The running program's own executable (/proc/self/exe). A program file
// replaced since it started reads as "<path> (deleted)"; that suffix is
// dropped when the path names a file again (a rebuilt program).
[[nodiscard]] core::Result<std::filesystem::path> current_executable();

}  // namespace platform
