// The plan resolver's two helpers: the local entries of a plan with their
// positions, and the order in which gathered local issues are sorted before
// they are put into dependency order.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/records/workspace_issue.hpp"

namespace model::services::issues {

// Issue id -> position in the plan; an id the table lacks ranks last.
using PlanRankTable = std::map<std::string, std::uint64_t, std::less<>>;

// (position, entry) for every entry whose project_key is exactly "local";
// positions count every entry of the plan. `Entry` has `project_key` and
// `issue_id` members; the pointers borrow from `entries`.
template <class Entry>
[[nodiscard]] std::vector<std::pair<std::uint64_t, const Entry*>> local_key_match(const std::vector<Entry>& entries) {
  std::vector<std::pair<std::uint64_t, const Entry*>> pairs;
  for (std::uint64_t i = 0; i < entries.size(); ++i)
    if (entries[i].project_key == "local") pairs.emplace_back(i, &entries[i]);
  return pairs;
}

// Negative: a before b; zero: equal; positive: a after b. Issues with a
// non-blank recorded_at come first, by that text; then by rank; then by id.
[[nodiscard]] int compare_plan_issues(const PlanRankTable& ranks, const records::WorkspaceIssue& a,
                                      const records::WorkspaceIssue& b);

}  // namespace model::services::issues
