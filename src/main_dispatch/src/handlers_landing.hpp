// Handlers of the commands that finish work: done and land, hotfix,
// restore, verification evidence, the sweep of execution branches, and the
// readiness card shown before a land.
#pragma once

#include <filesystem>
#include <string>

#include "cli/records.hpp"

namespace main_dispatch {

// `done <id>` (land = false) and `land <id>` (land = true).
[[nodiscard]] int handle_done(const std::filesystem::path& root, const std::string& id, bool land);
[[nodiscard]] int handle_hotfix(const std::filesystem::path& root, const cli::cmd::Hotfix& request);
[[nodiscard]] int handle_restore(const std::filesystem::path& root, const std::string& target);
[[nodiscard]] int handle_verification(const std::filesystem::path& root, const cli::VerificationArgs& args);
[[nodiscard]] int handle_gc(const std::filesystem::path& root);
[[nodiscard]] int handle_preflight(const std::filesystem::path& root, const std::string& id);

}  // namespace main_dispatch
