// The plan, decision, milestone, epic, version, roadmap and charter commands. Each takes the opened workspace
// and its parsed arguments, writes its results to the given streams and
// returns the exit code.
#pragma once

#include <ostream>

#include "cli/records.hpp"
#include "model/workspace/workspace.hpp"

namespace main_dispatch {

[[nodiscard]] int handle_plan(model::workspace::Workspace& workspace, const cli::PlanArgs& args, std::ostream& out,
                              std::ostream& err);
[[nodiscard]] int handle_decision(model::workspace::Workspace& workspace, const cli::DecisionArgs& args,
                                  std::ostream& out, std::ostream& err);
[[nodiscard]] int handle_version(model::workspace::Workspace& workspace, const cli::VersionArgs& args,
                                 std::ostream& out, std::ostream& err);

[[nodiscard]] int handle_milestone(model::workspace::Workspace& workspace, const cli::MilestoneArgs& args,
                                   std::ostream& out, std::ostream& err);
[[nodiscard]] int handle_epic(model::workspace::Workspace& workspace, const cli::EpicArgs& args, std::ostream& out,
                              std::ostream& err);
[[nodiscard]] int handle_roadmap(model::workspace::Workspace& workspace, const cli::RoadmapArgs& args,
                                 std::ostream& out, std::ostream& err);
[[nodiscard]] int handle_charter(model::workspace::Workspace& workspace, const cli::CharterArgs& args,
                                 std::ostream& out, std::ostream& err);

}  // namespace main_dispatch
