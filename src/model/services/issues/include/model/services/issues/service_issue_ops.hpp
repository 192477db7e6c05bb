// Workspace operations that retire, delete, move, rename and assess issues.
// Those that save say so; the others change the in-memory list only.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "model/records/workspace_issue.hpp"

namespace model::workspace {
struct Workspace;
}  // namespace model::workspace

namespace model::services::issues {

// ---- rename --------------------------------------------------------------------

// Gives the issue `old_id` the id `new_id` and rewrites every local reference
// to it in every issue (links, depends_on, decomposed_from, decomposed_into,
// superseded_by), so no reference is left pointing at the old id.
// Cross-project references (key:ID) name another project and stay.
[[nodiscard]] core::Status rename_issue_id(std::vector<records::WorkspaceIssue>& issues, std::string_view old_id,
                                           std::string_view new_id);
// What rename_issue_id checks first, with its refusals, changing nothing:
// both ids well formed, the old one filed, the new one free.
[[nodiscard]] core::Status check_issue_id_rename(const std::vector<records::WorkspaceIssue>& issues,
                                                 std::string_view old_id, std::string_view new_id);

// ---- move ----------------------------------------------------------------------

// Files the given ids (or, with none, the issues `selects` accepts) under the
// target document and saves; gives how many issues moved.
[[nodiscard]] core::Result<std::size_t> move_issues_to_document(
    workspace::Workspace& workspace, const std::function<bool(const records::WorkspaceIssue&)>& selects,
    const std::vector<std::string>& ids, std::string_view target);

// ---- delete ---------------------------------------------------------------------

// Asks on `out` / reads `in` unless forced; only "y" / "yes" confirm.
[[nodiscard]] core::Status cli_delete(workspace::Workspace& workspace, std::string_view id, bool force,
                                      std::istream& in, std::ostream& out);
[[nodiscard]] core::Status cli_delete(workspace::Workspace& workspace, std::string_view id, bool force);

// ---- version impact -------------------------------------------------------------

[[nodiscard]] core::Result<records::VersionImpactAssessment> parse_version_impact(
    std::string_view impact, const std::vector<std::string>& facts);
// Validates, replaces the issue's assessment and saves.
[[nodiscard]] core::Result<records::VersionImpactAssessment> cli_version_assess(workspace::Workspace& workspace,
                                                                                std::string_view id,
                                                                                std::string_view impact,
                                                                                const std::vector<std::string>& facts);

// ---- retirement ------------------------------------------------------------------

[[nodiscard]] core::Status cli_shelve(workspace::Workspace& workspace, std::string_view id, std::string_view reason);
// Give `worktree_removed`.
[[nodiscard]] core::Result<bool> cli_decline(workspace::Workspace& workspace, const std::filesystem::path& root,
                                             std::string_view id, std::string_view reason);
[[nodiscard]] core::Result<bool> cli_supersede(workspace::Workspace& workspace, const std::filesystem::path& root,
                                               std::string_view id, std::string_view replacement,
                                               std::string_view reason);
// After a decline or supersede in memory: removes the issue's clean worktree
// and releases its ownership when the acting person may, then saves.
[[nodiscard]] core::Result<bool> release_retired_issue(workspace::Workspace& workspace,
                                                       const std::filesystem::path& root, std::string_view id);

// "refusing to delete the <id> worktree: ..." for a worktree that still holds
// the listed files.
[[nodiscard]] std::string worktree_refusal_text(std::string_view id, const std::vector<std::string>& files,
                                                const std::filesystem::path& worktree);

}  // namespace model::services::issues
