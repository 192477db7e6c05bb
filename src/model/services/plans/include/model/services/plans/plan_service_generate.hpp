// Proposed plan-apply scripts that refile issues between documents:
// archive (done work to archive documents) and rebalance (live work out of
// archive documents, every live document kept).
#pragma once

#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "model/records/plan_script.hpp"
#include "model/workspace/workspace.hpp"

namespace model::services::plans {

enum class GenerateKind : unsigned char { Archive, Rebalance };

// "archive" or "rebalance" in any case, blanks around allowed; else
// "Unsupported plan kind: <kind>" with the trimmed, lower-cased word.
[[nodiscard]] core::Result<GenerateKind> parse_plan_generate_kind(std::string_view text);
[[nodiscard]] std::vector<records::plan_script::PlanAction> archive_plan_moves(const workspace::Workspace& workspace);
[[nodiscard]] std::vector<records::plan_script::PlanAction> rebalance_plan_actions(
    const workspace::Workspace& workspace);
[[nodiscard]] core::Result<std::string> plan_generate(const workspace::Workspace& workspace, GenerateKind kind);

// Reads a plan-apply script, plans it against the workspace's issues and
// prints the summary and report lines on `out`. Any conflict refuses the
// script (dry run too); otherwise, unless it is a dry run, every planned
// issue is refiled and the workspace saved once. Nothing is written unless
// every check passed.
[[nodiscard]] core::Status apply_plan_file(workspace::Workspace& workspace, const std::filesystem::path& script,
                                           bool dry_run, std::ostream& out);

}  // namespace model::services::plans
