// Proposed plan-apply scripts that refile issues between documents:
// archive (done work to archive documents) and rebalance (live work out of
// archive documents, every live document kept).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "model/plan_script.hpp"
#include "model/workspace.hpp"

namespace model::plan {

enum class GenerateKind : unsigned char { Archive, Rebalance };

// "archive" or "rebalance" in any case, blanks around allowed; else
// "Unsupported plan kind: <kind>" with the trimmed, lower-cased word.
[[nodiscard]] core::Result<GenerateKind> parse_plan_generate_kind(std::string_view text);
[[nodiscard]] std::vector<cli::plan::PlanAction> archive_plan_moves(const Workspace& workspace);
[[nodiscard]] std::vector<cli::plan::PlanAction> rebalance_plan_actions(const Workspace& workspace);
[[nodiscard]] core::Result<std::string> plan_generate(const Workspace& workspace, GenerateKind kind);

}  // namespace model::plan
