// Opening the workspace for a handler that cannot go on without it.
#pragma once

#include <filesystem>
#include <string_view>

#include "model/workspace/workspace.hpp"

namespace main_dispatch {

// The opened workspace; on failure "Error: <message>" and the process ends
// at once with exit code 1 (no store commit follows).
[[nodiscard]] model::workspace::Workspace open_workspace_or_exit(const std::filesystem::path& root);

// The same for a command that only reads the workspace and then ends the
// process: the workspace is kept until the process exits instead of being
// taken apart record by record on the way out (on a large store that is a
// tenth of the command's time). One call per command-line run.
[[nodiscard]] const model::workspace::Workspace& open_workspace_for_reading(const std::filesystem::path& root);

// The opened workspace of a command that changes it and then ends the
// process, kept until the process exits like the one above, so a
// single-record change does not wait for the whole store to be taken
// apart. A failure to open ends the process as open_workspace_or_exit does.
[[nodiscard]] model::workspace::Workspace& open_workspace_until_exit(const std::filesystem::path& root);

// The same for a write that reads or changes only the issues `selection`
// names: the workspace may hold only those issues
// (model::workspace::OpenReach::ForWrite), else it is opened whole.
[[nodiscard]] model::workspace::Workspace& open_workspace_for_write_until_exit(
    const std::filesystem::path& root, const model::store::IssueSelection& selection);

// The same for a look at the one issue `id`: the workspace may hold only the
// issues such a look needs (model::workspace::OpenReach::AroundIssue).
[[nodiscard]] const model::workspace::Workspace& open_issue_for_reading(const std::filesystem::path& root,
                                                                        std::string_view id);
// The same for a look at the whole workspace (model::workspace::OpenReach::Look).
[[nodiscard]] const model::workspace::Workspace& open_workspace_for_look(const std::filesystem::path& root);

}  // namespace main_dispatch
