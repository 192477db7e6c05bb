// Who acts on this machine (`.kavel/current-person.local.toml`, never shared)
// and which issue the status card presents.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "model/records/plan_records.hpp"
#include "model/workspace/workspace.hpp"

namespace model::services::people {

// Chooses a registered person (id trimmed, ASCII lower-cased). Messages:
// "Person user_id must not be empty", "Person '<id>' not found — register
// with `kavel people add` first", "Failed to create <dir>: <cause>",
// "Failed to serialize current person: <cause>", "Failed to write <file>: <cause>".
[[nodiscard]] core::Result<std::string> set_current_person(const workspace::Workspace& workspace,
                                                           std::string_view user_id);
// The chosen id, trimmed; none when the file is missing, unreadable or empty.
[[nodiscard]] std::optional<std::string> load_current_person(const std::filesystem::path& root);

// The store's focus issue id; none when the store does not load.
[[nodiscard]] std::optional<std::string> load_focus_issue_id(const std::filesystem::path& path);
// The focus when live, else the first live issue of the local plan entries,
// else the first live issue.
[[nodiscard]] std::optional<std::string> focus_or_first_local_plan_issue(
    const std::optional<std::string>& focus, const std::vector<records::WorkspaceIssue>& issues,
    const std::vector<records::PlanEntryStore>& entries);

}  // namespace model::services::people
