// The hotfix: a small fix landed straight from the primary checkout, without
// an execution worktree. The caller names the exact dirty tracked files; one
// call commits exactly those on the integration branch, files a done issue
// labelled "hotfix" with a complete Resolution Contract, records it in the
// store and pushes the branch and the store ref together. Every refusal is
// an error sentence; the scope of the change is measured but never refuses.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "model/records/workspace_issue.hpp"
#include "model/services/lifecycle/land.hpp"

namespace model::services::lifecycle {

struct HotfixRequest {
  std::string title;
  std::string what_changed;
  std::string why;
  std::string verification;
  std::string handoff;
  std::vector<std::string> files;
  std::vector<std::string> impact_facts;
  std::optional<std::string> impact;
  Front front = Front::CommandLine;  // how a refusal names the next step
};

// CONSECUTIVE: the two newest finished issues are both hotfixes; FREQUENCY:
// three hotfixes among the fifteen newest.
enum class HotfixNag : unsigned char { Consecutive, Frequency };

struct HotfixVerdict {
  std::string status;  // LANDED
  std::string id;
  std::string commit;
  std::vector<std::string> files;
  bool published = false;
  ScopeSizeCheck scope;
  std::vector<std::string> advisories;
  std::vector<HotfixNag> nag;
};

// {status, id, commit, files, published, scope, advisories (when any), nag
// (when any)}.
[[nodiscard]] core::Json to_json(const HotfixVerdict& verdict);

[[nodiscard]] core::Result<HotfixVerdict> hotfix(const std::filesystem::path& root, HotfixRequest request);

// Usage nags over the newest done issues (by closing time, else recording
// time; ties by id, highest first).
[[nodiscard]] std::vector<HotfixNag> hotfix_commit_usage(const std::vector<records::WorkspaceIssue>& issues);

// The files as given, each trimmed, with forward slashes and without a
// leading "./", sorted and each once; a path that is empty, absolute or
// climbs out of the repository is refused, quoting it as given.
[[nodiscard]] core::Result<std::vector<std::string>> normalize_hotfix_files(const std::vector<std::string>& files);
// Why the dirty tracked files and the normalised list differ, or none.
[[nodiscard]] std::optional<std::string> hotfix_exact_file_set_check(const std::vector<std::string>& files,
                                                                     const std::vector<std::string>& dirty);

}  // namespace model::services::lifecycle
