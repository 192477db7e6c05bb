/*
 * Converts view and record types into the JSON handed to callers, and builds the rows of the plan
 * list. Several functions only forward to a serializer defined elsewhere. The plan rows come from
 * plan_list, and plan_status_counts_json writes one such row out.
 */
#include "model/render/json_views.hpp"

#include <array>

#include "model/services/plans/plan_state.hpp"

namespace model::render {

using namespace records;
using namespace workspace;
using namespace services::people;

// The switch has no default, so a compiler can warn when a new enumerator is left out. The return
// after it covers a value outside the enumeration.
core::Json ownership_state_name(OwnershipState state) {
  switch (state) {
    case OwnershipState::Available: return "available";
    case OwnershipState::Mine: return "mine";
    case OwnershipState::Other: return "other";
    case OwnershipState::Done: return "done";
  }
  return "available";
}

core::Json ownership_action_name(OwnershipAction action) {
  switch (action) {
    case OwnershipAction::Start: return "start";
    case OwnershipAction::Stop: return "stop";
    case OwnershipAction::Handoff: return "handoff";
    case OwnershipAction::Takeover: return "takeover";
  }
  return "start";
}

core::Json plan_status_counts_json(const PlanSummary& summary) {
  core::Json j = core::Json::object();
  j["name"] = summary.name;
  j["active"] = summary.active;
  j["archived"] = summary.archived;
  j["default"] = summary.is_default;
  j["entries"] = summary.entries;
  j["open"] = summary.open;
  j["done"] = summary.done;
  return j;
}

// The first row is the backlog, marked as default, followed by the named plans in stored order,
// archived ones included.
std::vector<PlanSummary> plan_list(const services::plans::PlanState& state, std::span<const WorkspaceIssue> issues) {
  services::plans::FinishedMap finished;
  // A superseded issue counts as finished whatever its status. If an id occurs twice, the later
  // record decides.
  for (const auto& issue : issues)
    finished[issue.id] = issue.status == IssueStatus::Done || issue.status == IssueStatus::Declined ||
                         issue.superseded_by.has_value();
  auto summary = [&](std::string name, const std::vector<services::plans::PlanEntry>& entries, bool active,
                     bool archived, bool is_default) {
    PlanSummary row{std::move(name), active, archived, is_default, entries.size(), 0, 0};
    for (const auto& entry : entries)
      if (services::plans::plan_entry_finished(finished, entry.project_key, entry.issue_id) ==
          services::plans::EntryFinished::Finished)
        ++row.done;
    // Whatever is not reported as Finished counts as open, so five entries with two finished give
    // done 2 and open 3, and the two always add up to the entries.
    row.open = row.entries - row.done;
    return row;
  };
  // A null pointer means that no named plan is active, which makes the backlog the active one.
  // Otherwise the pointer is compared with the address of each plan in the loop below, so that
  // loop must go by reference: a copy would never match.
  const auto* active = services::plans::active_named_plan(state);
  std::vector<PlanSummary> rows;
  rows.push_back(summary(std::string(services::plans::kBacklogName), state.entries, active == nullptr, false, true));
  for (const auto& named : state.named_plans)
    rows.push_back(summary(named.name, named.entries, active == &named, named.archived, false));
  return rows;
}

core::Result<core::Json> issue_list_json(std::span<const WorkspaceIssue> issues, const IssueStatusCounts& stats) {
  return serialize_issue_list_json(issues, stats);
}

core::Json ownership_json(const OwnershipView& view) { return ownership_view_json(view); }

core::Json hero_signal_result_json(const HomeHeroActivitySignalOutcome& result) {
  return hero_outcome_to_json(result);
}

core::Json project_entry_json(const KnownProjectHealth& project) {
  core::Json j = core::Json::object();
  j["name"] = project.name;
  j["root"] = project.root;
  // A missing project_id is written as null, whereas a missing recovery leaves its key out
  // altogether.
  j["project_id"] = project.project_id ? core::Json(*project.project_id) : core::Json(nullptr);
  j["health"] = project.health;
  j["last_opened"] = project.last_opened;
  if (project.recovery) j["recovery"] = *project.recovery;
  return j;
}

core::Json path_error_json(const UnreadableRecord& record) {
  return core::Json{{"kind", record.kind}, {"path", record.path}, {"error", record.reason}};
}

// Returns the key's position in kKeys, so the order of the names is part of the result and must
// not change on its own. The match is exact, case included, and an unknown key gives nullopt.
std::optional<std::size_t> deserialize_freshness_status(std::string_view key) {
  static constexpr std::array<std::string_view, kFreshnessFieldCount> kKeys = {
      "status", "provenance", "fresh", "verified", "stale", "unavailable", "unsupported"};
  for (std::size_t n = 0; n < kKeys.size(); ++n)
    if (kKeys[n] == key) return n;
  return std::nullopt;
}

}  // namespace model::render
