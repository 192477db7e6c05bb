// The shared error builders of the tool handlers. Every one answers code
// -32602; only the validation failure carries data, so an agent tells it
// apart by data.kind == "validation_failed".
#pragma once

#include <string_view>
#include <vector>

#include "mcp/frame.hpp"
#include "model/services/issues/contract.hpp"

namespace mcp {

// One violated size or field rule (field, message, actual, limit, overage).
using FieldViolation = model::services::issues::ValidationViolation;

// "validation failed with N violation(s):" and one "\n- message" a
// violation; data {"kind": "validation_failed", "violations": [...]}.
[[nodiscard]] ToolError validation_failed_error(const std::vector<FieldViolation>& violations);
// "Failed to serialize outcome: {}".
[[nodiscard]] ToolError serialize_outcome_error(std::string_view writer_error);
// "Failed to serialize hotfix verdict: {}".
[[nodiscard]] ToolError serialize_hotfix_verdict_error(std::string_view writer_error);
// "Failed to serialize Home hero activity signal: {}".
[[nodiscard]] ToolError serialize_hero_signal_error(std::string_view writer_error);
// "save failed: {}".
[[nodiscard]] ToolError save_failed_error(std::string_view save_error);
[[nodiscard]] ToolError decompose_requires_children_error();
// "plan enrollment failed: {}".
[[nodiscard]] ToolError plan_enrollment_error(std::string_view error);

// The decision delete op answers this instead of deleting until it is called
// with confirm:true. The texts name tools that exist: deletion is op
// "delete" of kavel_decision, the preferred path its op "supersede".
inline constexpr std::string_view kDecisionDeleteConfirmation =
    "Deleting an ADR is the DISCOURAGED path (DEC-12): going forward, supersede instead so the reasoning chain is "
    "preserved. Delete only genuine noise with no live architectural constraint. Re-call kavel_decision with "
    "op:\"delete\" and confirm:true if you are sure.";
inline constexpr std::string_view kDecisionDeletePrefer = "kavel_decision op:\"supersede\"";

}  // namespace mcp
