// The conventional-commit message of a landed issue: type from its labels (or
// id category), scope from its id category, subject and body from the
// Resolution Contract's "What changed" and "Why", and an "Issue:" trailer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "model/records/workspace_issue.hpp"

namespace model::services::issues {

struct ContractSection {
  std::string label;
  std::string text;
  friend bool operator==(const ContractSection&, const ContractSection&) = default;
};

// Sections opened by "**Label:** value" / "**Label**: value" lines, in text
// order; lines before the first such line are ignored.
[[nodiscard]] std::vector<ContractSection> parse_contract_sections(std::string_view text);

[[nodiscard]] std::string commit_message(const records::WorkspaceIssue& issue);

}  // namespace model::services::issues
