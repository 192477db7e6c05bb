// The decision parts of the `show` text, kept in their own unit: the
// decision views and the issue views each declare their own headline record.
#pragma once

#include <optional>
#include <string>

#include "model/records/workspace_issue.hpp"

namespace model::workspace {
struct Workspace;
}  // namespace model::workspace

namespace model::commands {

// One line per entry of the issue's decision references that names a
// decision of the workspace, each ending in "\n".
[[nodiscard]] std::string decision_reference_lines(const workspace::Workspace& workspace,
                                                   const records::WorkspaceIssue& issue);
// The governing-decisions text of the issue, when any decision governs it.
[[nodiscard]] std::optional<std::string> governing_text(const workspace::Workspace& workspace,
                                                        const records::WorkspaceIssue& issue);

}  // namespace model::commands
