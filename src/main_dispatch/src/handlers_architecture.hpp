// Handler of `kavel export-architecture`: the governance overlay of the code
// map's architecture bundle.
#pragma once

#include <filesystem>

#include "cli/records.hpp"

namespace main_dispatch {

[[nodiscard]] int handle_export_architecture(const std::filesystem::path& root,
                                             const cli::cmd::ExportArchitecture& args);

}  // namespace main_dispatch
