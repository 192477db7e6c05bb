// The JSON forms of the MCP tool results: plan next / show / list, the full
// issue list, issue show, hero signals, known projects and the status
// card's path errors. Every view is a core::Json value, so every object is
// written with its keys in ascending byte order, nested ones included.
//
// Several views were first written beside their records and are reached
// from here under one name each:
//   issue_list_json -> serialize_issue_list_json (model/records/workspace_issue.hpp)
//   issue_view_json, ownership_json -> model/render/service_view.hpp
//   hero_signal_result_json -> hero_outcome_to_json (model/services/people/hero_service.hpp)
//   execution_state_name -> services::plans::execution_state_name (model/services/plans/plan_next.hpp)
//   plan_next_item_json, plan_row_json, plan_view_json -> model/services/plans/plan_next.hpp
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json.hpp"
#include "model/services/people/hero_service.hpp"
#include "model/records/workspace_issue.hpp"
#include "model/services/plans/plan_next.hpp"
#include "model/services/plans/plan_state.hpp"
#include "model/records/project_store.hpp"
#include "model/render/service_view.hpp"
#include "model/workspace/store_doctor.hpp"

namespace model::render {

// One row of the plan list.
struct PlanSummary {
  std::string name;
  bool active = false;
  bool archived = false;
  bool is_default = false;  // the Backlog root plan ("default" in JSON)
  std::uint64_t entries = 0;
  std::uint64_t open = 0;
  std::uint64_t done = 0;
  friend bool operator==(const PlanSummary&, const PlanSummary&) = default;
};

enum class OwnershipState : unsigned char { Available, Mine, Other, Done };
enum class OwnershipAction : unsigned char { Start, Stop, Handoff, Takeover };

// "available", "mine", "other", "done".
[[nodiscard]] core::Json ownership_state_name(OwnershipState state);
// "start", "stop", "handoff", "takeover".
[[nodiscard]] core::Json ownership_action_name(OwnershipAction action);

// The plan list: the Backlog first (default, active when no named plan is),
// then every named plan in stored order, archived ones included. An entry
// counts as done when its local issue is done, declined or superseded.
[[nodiscard]] std::vector<PlanSummary> plan_list(const services::plans::PlanState& state,
                                                 std::span<const records::WorkspaceIssue> issues);
[[nodiscard]] core::Json plan_status_counts_json(const PlanSummary& summary);
[[nodiscard]] core::Result<core::Json> issue_list_json(std::span<const records::WorkspaceIssue> issues,
                                                       const records::IssueStatusCounts& stats);
[[nodiscard]] core::Json ownership_json(const OwnershipView& view);
[[nodiscard]] core::Json hero_signal_result_json(const services::people::HomeHeroActivitySignalOutcome& result);
[[nodiscard]] core::Json project_entry_json(const workspace::KnownProjectHealth& project);
// {"error", "kind", "path"}: the reason a record was set aside is "error".
[[nodiscard]] core::Json path_error_json(const records::UnreadableRecord& record);

// The code map's documentation-freshness record as kavel reads it: the
// field position of a key (exact, case-sensitive), or none for a key to
// skip.
inline constexpr std::size_t kFreshnessFieldCount = 7;
[[nodiscard]] std::optional<std::size_t> deserialize_freshness_status(std::string_view key);

}  // namespace model::render
