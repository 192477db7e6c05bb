// Read-only views over plans and epics: the roadmap (named plans with their
// progress) and one epic's detail.
#pragma once

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "model/services/plans/plan_state.hpp"
#include "model/workspace/workspace.hpp"

namespace model::services::releases {

[[nodiscard]] std::string roadmap_plans_text(const workspace::Workspace& workspace, const plans::PlanState& state);
[[nodiscard]] core::Result<std::string> epic_detail_text(const workspace::Workspace& workspace,
                                                         std::string_view prefix);
inline constexpr std::string_view kRoadmapSetRemoved =
    "Roadmap sequencing has been removed; Roadmap now lists plans automatically.";

}  // namespace model::services::releases
