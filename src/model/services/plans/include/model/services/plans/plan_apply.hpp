// The planning step of a plan-apply script: which issue goes to which
// document, which ids conflict, and the report lines. It changes nothing;
// the caller applies the moves only when there is no conflict.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "model/records/workspace_issue.hpp"
#include "model/records/plan_script.hpp"

namespace model::services::plans {

struct PlanMove {
  std::string issue_id;
  std::string document;  // the export path of the action's target

  friend bool operator==(const PlanMove&, const PlanMove&) = default;
};

struct PlanApplyResult {
  std::vector<std::string> lines;
  std::vector<PlanMove> moves;
  std::uint64_t actions = 0;    // every action of the script
  std::uint64_t matches = 0;    // issues matched by move / archive-doc actions
  std::uint64_t conflicts = 0;  // unknown ids and issues matched twice

  friend bool operator==(const PlanApplyResult&, const PlanApplyResult&) = default;
};

// Whether the issue meets every condition of the action's match table; an
// action without one selects nothing.
[[nodiscard]] bool plan_match_issue(const records::plan_script::PlanAction& action,
                                    const records::WorkspaceIssue& issue);

// Walks the actions in script order. "keep-doc" only reports; "move" and
// "archive-doc" match issues, and the first action that matches an issue
// wins it. Fails on an action without `to`, an unknown type, or a target
// that would leave the issues folder.
[[nodiscard]] core::Result<PlanApplyResult> plan_apply(const std::vector<records::WorkspaceIssue>& issues,
                                                       const std::vector<records::plan_script::PlanAction>& actions);

}  // namespace model::services::plans
