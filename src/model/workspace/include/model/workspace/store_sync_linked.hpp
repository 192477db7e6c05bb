// Issues of a linked project known only by its remote URL, read from the
// shallow clone the git layer keeps in .kavel/cache/<sanitised URL>.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "model/records/issue_record.hpp"

namespace model::workspace {

struct LinkedRemoteIssues {
  std::vector<records::IssueRecord> issues;
  std::filesystem::path root;  // the issue root found inside the clone
  std::string warning;         // a pull that failed: the previous clone was read
};

// Clones or fast-forwards the cache clone, then loads it.
[[nodiscard]] core::Result<LinkedRemoteIssues> refresh_remote_cache(const std::filesystem::path& workspace_root,
                                                                    std::string_view url);
// Loads an existing clone without touching the network.
[[nodiscard]] core::Result<LinkedRemoteIssues> load_remote_cache(const std::filesystem::path& workspace_root,
                                                                 std::string_view url);
[[nodiscard]] core::Result<LinkedRemoteIssues> load_cloned_workspace(const std::filesystem::path& clone_dir);

}  // namespace model::workspace
