// The load-change-save operations of the commands, the MCP tools and the
// desktop: each loads the workspace of a path, changes one collection and
// saves only that change against the loaded base.
#pragma once

#include <functional>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "model/workspace/workspace.hpp"

namespace model::workspace {

// The stored issue changed after the editor took its copy.
struct IssueSaveConflict {
  records::WorkspaceIssue theirs;
  std::string issue_id;
  // Among title, status, description, resolution, labels, files, links,
  // depends_on, decision_refs, comments, milestone, owner_id, source_file.
  std::vector<std::string> changed_fields;
  std::optional<std::string> owner_id;
};

// The names of the listed fields in which `a` and `b` differ, in that order.
[[nodiscard]] std::vector<std::string> issue_changed_fields(const records::WorkspaceIssue& a,
                                                            const records::WorkspaceIssue& b);

[[nodiscard]] core::Result<Decision> delete_decision(Workspace& workspace, std::string_view decision_id);
[[nodiscard]] core::Result<std::vector<Decision>> mutate_decisions(const std::filesystem::path& path,
                                                                   std::vector<Decision> decisions);
// The plan entries of a deleted local issue, in the Backlog and in every
// named plan (archived ones included), written together with the workspace
// only when an entry changed: how many entries went.
[[nodiscard]] core::Result<std::size_t> prune_plan_entries(const Workspace& workspace, std::string_view issue_id);
// An issue's id renamed through the whole store in one write: the record,
// every issue's references, plan and named-plan entries, the focus issue
// and decisions' related issues. The caller has checked both ids.
[[nodiscard]] core::Status rename_issue_in_workspace(const std::filesystem::path& path, std::string_view old_id,
                                                     std::string_view new_id);

// Loads the workspace of `path`, applies `change` and saves, all again on a
// fresh load while the save loses a race with another writer: the change is
// always made to the records as they are at the moment of the write, never
// to an older copy another agent has moved on from. A refusal of `change`
// ends it with nothing written.
[[nodiscard]] core::Status change_workspace(const std::filesystem::path& path,
                                            const std::function<core::Status(Workspace&)>& change);

[[nodiscard]] core::Result<std::vector<records::WorkspaceIssue>> update_issue_in_workspace(
    const std::filesystem::path& path, records::WorkspaceIssue issue);

// A conflict when the stored issue differs from `base`; also when `base` is
// given but the issue is no longer stored (someone deleted it): an edit of
// a deleted issue is refused rather than bringing it back.
struct IssueEditOutcome {
  std::vector<records::WorkspaceIssue> issues;  // after the save; empty on a conflict
  std::optional<IssueSaveConflict> conflict;
};
[[nodiscard]] core::Result<IssueEditOutcome> save_issue_edit_in_workspace(const std::filesystem::path& path,
                                                                          records::WorkspaceIssue edited,
                                                                          std::optional<records::WorkspaceIssue> base);

[[nodiscard]] core::Result<std::pair<std::vector<records::WorkspaceIssue>, WorkspacePlan>> add_issue_to_workspace_plan(
    const std::filesystem::path& path, records::WorkspaceIssue issue);
[[nodiscard]] core::Result<std::pair<std::vector<records::WorkspaceIssue>, WorkspacePlan>>
delete_issue_from_workspace_plan(const std::filesystem::path& path, std::string_view issue_id);
[[nodiscard]] core::Result<std::pair<std::vector<records::WorkspaceIssue>, WorkspacePlan>>
set_issue_status_in_workspace(const std::filesystem::path& path, records::WorkspaceIssue issue,
                              const WorkspacePlan& plan);

// The lists a desktop holds; a collection it does not hold is left absent
// and the workspace keeps the stored one, so a save never deletes it.
struct HeldLists {
  std::vector<records::WorkspaceIssue> issues;
  std::optional<std::vector<Decision>> decisions;
  std::optional<std::vector<records::MilestoneRecord>> milestones;
  std::optional<records::VersionConfig> version_config;
  std::optional<std::vector<records::EpicRecord>> epics;
  std::optional<std::vector<std::string>> roadmap;
  std::vector<records::PersonRecord> people;
};
[[nodiscard]] Workspace assemble_workspace_from_lists(const std::filesystem::path& root, HeldLists lists);

[[nodiscard]] core::Result<std::optional<records::WorkspaceIssue>> touch_issue_timestamps(
    const std::filesystem::path& path, std::string_view issue_id);

struct WorktreeWork {
  std::filesystem::path worktree;
  std::vector<std::string> files;
};
[[nodiscard]] std::optional<std::string> worktree_work_refusal_text(const std::optional<WorktreeWork>& work,
                                                                    std::string_view issue_id);
// "command[<index>] op=edit '<field>': <error>".
[[nodiscard]] std::string batch_edit_error_text(std::size_t index, std::string_view field, std::string_view error);

}  // namespace model::workspace
