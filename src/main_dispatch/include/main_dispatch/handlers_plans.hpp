// The plan, decision and version commands. Each takes the opened workspace
// and its parsed arguments, writes its results to the given streams and
// returns the exit code.
#pragma once

#include <ostream>

#include "cli/records.hpp"
#include "model/workspace.hpp"

namespace main_dispatch {

[[nodiscard]] int handle_plan(model::Workspace& workspace, const cli::PlanArgs& args, std::ostream& out,
                              std::ostream& err);
[[nodiscard]] int handle_decision(model::Workspace& workspace, const cli::DecisionArgs& args, std::ostream& out,
                                  std::ostream& err);
[[nodiscard]] int handle_version(model::Workspace& workspace, const cli::VersionArgs& args, std::ostream& out,
                                 std::ostream& err);

}  // namespace main_dispatch
