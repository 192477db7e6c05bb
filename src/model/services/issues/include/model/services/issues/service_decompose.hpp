// Splitting an issue into children: filing new children under a parent, or
// linking existing issues beneath it. Both record the relation on both sides
// (child `decomposed_from`, parent `decomposed_into`) in memory only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "model/services/issues/issue_create.hpp"
#include "model/records/plan_records.hpp"

namespace model::workspace {
struct Workspace;
}  // namespace model::workspace

namespace model::services::issues {

struct ChildRequest {
  NewIssueRequest request;
  std::vector<std::string> decision_refs;
  std::vector<std::string> depends_on;
};

struct DecomposeResult {
  std::string parent_id;
  std::vector<CreatedIssue> children;
  std::optional<std::string> inherited_plan_id;
  friend bool operator==(const DecomposeResult&, const DecomposeResult&) = default;
};

struct LinkDecompositionResult {
  std::string parent_id;
  std::vector<std::string> linked;  // sorted by bytes, no repeats
  friend bool operator==(const LinkDecompositionResult&, const LinkDecompositionResult&) = default;
};

// Files each child with create_issue. A refused child ends the call; those
// filed before it stay, with decomposed_from set, but are not added to the
// parent's decomposed_into.
[[nodiscard]] core::Result<DecomposeResult> decompose(workspace::Workspace& workspace,
                                                      const std::vector<records::NamedPlanRecord>& plans,
                                                      std::string_view parent,
                                                      const std::vector<ChildRequest>& children);

// All or nothing: every child is checked (form, self-link, existence, other
// parent, cycle) before any is linked.
[[nodiscard]] core::Result<LinkDecompositionResult> link_decomposition(std::vector<records::WorkspaceIssue>& issues,
                                                                       std::string_view parent,
                                                                       const std::vector<std::string>& children);

// "inherited_plan_id" is null when absent.
[[nodiscard]] core::Json decompose_result_json(const DecomposeResult& result);
[[nodiscard]] core::Json decompose_link_result_json(const LinkDecompositionResult& result);

}  // namespace model::services::issues
