// Milestones (release checkpoints over issues, with an optional target
// version) and the selection of an epic's issues by id prefix. Everything
// works on the workspace in memory; the caller saves.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "model/workspace/workspace.hpp"

namespace model::services::releases {

// One above the highest number in use among the "MS" ids, or 1 when there are none.
[[nodiscard]] std::uint32_t next_milestone_number(const std::vector<records::MilestoneRecord>& milestones);
// Builds the record without adding it to the workspace. The number comes from the stored
// milestones, so a second call before the first record is added yields the same id.
[[nodiscard]] core::Result<records::MilestoneRecord> milestone_new(const workspace::Workspace& workspace,
                                                                   std::string_view title,
                                                                   const std::optional<std::string>& target_version,
                                                                   std::string now);
// Closes in place. Fails on an unknown id or a milestone already closed; it does not look at the
// issues, which is the job of milestone_check.
[[nodiscard]] core::Status milestone_close(std::vector<records::MilestoneRecord>& milestones, std::string_view id,
                                           std::string now);
// Both ids must exist. An issue holds one milestone at a time, so a new link replaces the old one.
[[nodiscard]] core::Status milestone_link_issue(workspace::Workspace& workspace, std::string_view issue_id,
                                                std::string_view milestone_id);
// Succeeds with the readiness report, or fails with a message listing the ids still open.
[[nodiscard]] core::Result<std::string> milestone_check(const workspace::Workspace& workspace, std::string_view id);
[[nodiscard]] core::Result<std::string> milestone_show(const workspace::Workspace& workspace, std::string_view id);
// Each pointer must be non-null, as it is dereferenced without a check.
[[nodiscard]] std::string release_notes_draft(const std::vector<const records::WorkspaceIssue*>& issues);
[[nodiscard]] std::string_view milestone_status_name(records::MilestoneStatus status);
// "[MS-01] Beta [OPEN] → v1.0.0\n" rows, or "No milestones.\n".
[[nodiscard]] std::string milestone_list_text(const std::vector<records::MilestoneRecord>& milestones);

// The pointers refer to elements of `issues`, so they dangle once that vector is destroyed or
// reallocates.
[[nodiscard]] std::vector<const records::WorkspaceIssue*> issues_in_epic(
    const std::vector<records::WorkspaceIssue>& issues, std::string_view prefix);

// ---- epics ------------------------------------------------------------------------------
[[nodiscard]] core::Result<records::EpicRecord> epic_new(const workspace::Workspace& workspace, std::string_view prefix,
                                                         std::string_view name,
                                                         const std::optional<std::string>& description,
                                                         const std::optional<std::string>& milestone_id);
// One "[PREFIX] name" row per epic, or a usage hint when the list is empty.
[[nodiscard]] std::string epic_list_text(const std::vector<records::EpicRecord>& epics);

}  // namespace model::services::releases
