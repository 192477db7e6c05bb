// The contract side of the issue lifecycle: work may begin only on an issue
// with a complete Scope Contract that is not retired and has no unfinished
// dependency; it may be completed only with both contracts complete.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "model/records/workspace_issue.hpp"

namespace model::services::issues {

struct BeginGateCheck {
  std::vector<std::string> scope_missing;
  bool scope_complete = false;
  bool startable = false;
  std::vector<std::string> reasons;
  friend bool operator==(const BeginGateCheck&, const BeginGateCheck&) = default;
};

[[nodiscard]] BeginGateCheck check_begin_gates(std::span<const records::WorkspaceIssue> issues, std::string_view id);

// The depends_on entries, as stored, that name no done issue of the list. A
// cross-project entry is looked up by its issue part in this workspace.
[[nodiscard]] std::vector<std::string> unfinished_dependencies(std::span<const records::WorkspaceIssue> issues,
                                                               const records::WorkspaceIssue& issue);

// (scope_missing, scope_complete); ([], false) for an unknown id.
[[nodiscard]] std::pair<std::vector<std::string>, bool> scope_contract_status(
    std::span<const records::WorkspaceIssue> issues, std::string_view id);

// The command-line refusal before `set <id> active` / `start <id>` when the
// Scope Contract is incomplete (the whole text, ending in a newline); none
// when the issue may begin or is not there.
[[nodiscard]] std::optional<std::string> begin_scope_refusal(std::span<const records::WorkspaceIssue> issues,
                                                             std::string_view id);

// Completes the issue when both contracts are complete; else the refusal.
// `now` is the completion time written into missing timestamps.
[[nodiscard]] core::Status mark_issue_done(std::vector<records::WorkspaceIssue>& issues, std::string_view id,
                                           std::string_view now);
[[nodiscard]] core::Status mark_issue_done(std::vector<records::WorkspaceIssue>& issues, std::string_view id);

}  // namespace model::services::issues
