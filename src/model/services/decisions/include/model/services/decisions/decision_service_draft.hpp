// A batch-file draft that files one backlog issue implementing a decision;
// printed for review, never applied here.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "model/workspace/workspace.hpp"

namespace model::services::decisions {

[[nodiscard]] std::string toml_escape_basic_string(std::string_view text);
[[nodiscard]] core::Result<std::string> decision_issue_draft(const std::vector<workspace::Decision>& decisions,
                                                             std::string_view id, std::string_view category,
                                                             std::string_view document, bool allow_non_accepted);

}  // namespace model::services::decisions
