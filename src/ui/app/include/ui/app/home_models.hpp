// What the dashboard builds for the Home page at each change of its
// records: the plan rail model of the plan on view (with the next task the
// hero shows) and the activity feed.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/workspace/workspace.hpp"
#include "ui/app/dashboard_state.hpp"
#include "ui/home/feed.hpp"
#include "ui/home/plan_rail.hpp"

namespace ui::app {

// `viewed_plan_id`: none or the active plan's id views the active plan; a
// named plan's id views it; "" views the root sequence ("Default").
[[nodiscard]] home::PlanRailModel build_plan_rail_model(const model::workspace::WorkspacePlan& plan,
                                                        const std::optional<std::string>& viewed_plan_id,
                                                        const std::vector<model::records::WorkspaceIssue>& issues,
                                                        const std::vector<LinkedProjectView>& linked);

// True for a plan without entries; else every entry's id names an issue of
// `issues` that is done, declined or superseded (false for an empty list).
[[nodiscard]] bool plan_complete(const std::vector<model::records::PlanEntryStore>& entries,
                                 const std::vector<model::records::WorkspaceIssue>& issues);

}  // namespace ui::app
