// Handlers of the plan-script and batch-file commands.
#pragma once

#include <filesystem>

#include "cli/records.hpp"

namespace main_dispatch {

[[nodiscard]] int handle_apply(const std::filesystem::path& root, const cli::cmd::Apply& args);
[[nodiscard]] int handle_batch(const std::filesystem::path& root, const cli::cmd::Batch& args);

}  // namespace main_dispatch
