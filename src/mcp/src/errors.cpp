/*
 * Builds the errors that tools answer with when validation, serialization, saving or plan
 * enrollment fails, all under the code kInvalidParams. Most pass through plain and carry a message
 * alone. A validation failure also carries structured data, so a client can read the violations
 * without parsing the text.
 */
#include "mcp/errors.hpp"

#include <string>

namespace mcp {

namespace {

ToolError plain(std::string message) { return ToolError{kInvalidParams, std::move(message), std::nullopt, false}; }

}  // namespace

// The violations go out twice, as one readable message and as data in the order given. An empty
// vector still yields "violations": [] rather than a missing member.
ToolError validation_failed_error(const std::vector<FieldViolation>& violations) {
  Json list = Json::array();
  for (const auto& violation : violations)
    list.push_back(model::services::issues::validation_violation_json(violation));
  Json data = Json::object();
  data["kind"] = "validation_failed";
  data["violations"] = std::move(list);
  return ToolError{kInvalidParams, model::services::issues::validation_failure(violations), std::move(data), false};
}

ToolError serialize_outcome_error(std::string_view writer_error) {
  return plain("Failed to serialize outcome: " + std::string(writer_error));
}

ToolError serialize_hotfix_verdict_error(std::string_view writer_error) {
  return plain("Failed to serialize hotfix verdict: " + std::string(writer_error));
}

ToolError serialize_hero_signal_error(std::string_view writer_error) {
  return plain("Failed to serialize Home hero activity signal: " + std::string(writer_error));
}

ToolError save_failed_error(std::string_view save_error) { return plain("save failed: " + std::string(save_error)); }

ToolError decompose_requires_children_error() {
  return plain("decompose requires at least one of 'children' (new) or 'link' (existing ids)");
}

ToolError plan_enrollment_error(std::string_view error) {
  return plain("plan enrollment failed: " + std::string(error));
}

}  // namespace mcp
