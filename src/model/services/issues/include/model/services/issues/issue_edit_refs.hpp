// Reference checks against an opened workspace, shared by `edit`, `new`,
// `decompose`, the batch runner and the decision tools.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace model::workspace {
struct Workspace;
}  // namespace model::workspace

namespace model::services::issues {

// Local refs must name an issue of the workspace (or the own id);
// cross-project refs must name a registered linked project.
[[nodiscard]] core::Status validate_issue_refs(const workspace::Workspace& workspace, std::string_view own_id,
                                               std::string_view kind, const std::vector<std::string>& refs);

// Each ref a DEC id naming an existing decision that is not superseded.
[[nodiscard]] core::Status validate_decision_refs(const workspace::Workspace& workspace,
                                                  const std::vector<std::string>& refs);

// One warning per live decision link of the issue that `new_refs` drops.
[[nodiscard]] std::vector<std::string> dropped_decision_warnings(const workspace::Workspace& workspace,
                                                                 std::string_view id,
                                                                 const std::vector<std::string>& new_refs);

}  // namespace model::services::issues
