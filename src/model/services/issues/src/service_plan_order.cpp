/*
 * Gives plan issues a fixed order: those with a recorded time come first, compared as text, then
 * the lower plan rank wins, and the id settles what is left. The result is -1, 0 or 1, and 0
 * requires equal ids.
 */
#include "model/services/issues/service_plan_order.hpp"

#include <limits>

#include "model/records/service_text.hpp"

namespace model::services::issues {

using namespace records;

namespace {

const std::string* recorded_key(const WorkspaceIssue& issue) {
  // A blank time counts as missing.
  if (!issue.recorded_at || is_blank(*issue.recorded_at)) return nullptr;
  return &*issue.recorded_at;
}

std::uint64_t rank_of(const PlanRankTable& ranks, const std::string& id) {
  const auto it = ranks.find(id);
  // Unranked issues get the largest value and so sort after ranked ones.
  return it == ranks.end() ? std::numeric_limits<std::uint64_t>::max() : it->second;
}

int sign(int c) { return c < 0 ? -1 : c > 0 ? 1 : 0; }

}  // namespace

int compare_plan_issues(const PlanRankTable& ranks, const WorkspaceIssue& a, const WorkspaceIssue& b) {
  const std::string* ka = recorded_key(a);
  const std::string* kb = recorded_key(b);
  if (ka && !kb) return -1;
  if (!ka && kb) return 1;
  if (ka && kb && *ka != *kb) return sign(ka->compare(*kb));
  const std::uint64_t ra = rank_of(ranks, a.id);
  const std::uint64_t rb = rank_of(ranks, b.id);
  if (ra != rb) return ra < rb ? -1 : 1;
  return sign(a.id.compare(b.id));
}

}  // namespace model::services::issues
