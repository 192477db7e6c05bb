#include "mcp/projection.hpp"

#include <array>
#include <string>
#include <utility>

#include "core/utf8.hpp"

namespace mcp {

namespace {

using core::Json;

constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kShapeAxes{{
    {model::records::kShapeExecutionField, "execution"},
    {model::records::kShapeScopeField, "scope"},
    {model::records::kShapeAcceptanceField, "acceptance"},
    {model::records::kShapeRiskField, "risk"},
}};

std::optional<std::string_view> shape_axis_of(const Json& pair) {
  if (!pair.is_array() || pair.empty() || !pair[0].is_string()) return std::nullopt;
  const auto& name = pair[0].get_ref<const std::string&>();
  for (const auto& [field, axis] : kShapeAxes)
    if (name == field) return axis;
  return std::nullopt;
}

}  // namespace

void decorate_issue_projection(Json& issue) {
  if (!issue.is_object()) return;
  std::string document = "issues-active.md";
  if (auto it = issue.find("source_file"); it != issue.end() && it->is_string() &&
                                           !core::trim_unicode_whitespace(it->get_ref<const std::string&>()).empty())
    document = it->get<std::string>();

  Json shape_facts = Json::object();
  if (auto extra = issue.find("extra_fields"); extra != issue.end() && extra->is_array()) {
    Json kept = Json::array();
    for (auto& pair : *extra) {
      auto axis = shape_axis_of(pair);
      if (!axis) {
        kept.push_back(std::move(pair));
        continue;
      }
      if (pair.size() > 1 && pair[1].is_string()) shape_facts[std::string(*axis)] = pair[1];
    }
    if (kept.empty()) issue.erase(extra);
    else *extra = std::move(kept);
  }
  if (!shape_facts.empty()) issue["shape_facts"] = std::move(shape_facts);
  issue.erase("source_file");
  Json metadata = Json::object();
  metadata["document"] = document;
  metadata["export_path"] = "docs/issues/" + document;
  metadata["freshness"] = "unknown";
  metadata["authoritative"] = false;
  issue["export_metadata"] = std::move(metadata);
}

bool acceptance_is_review_needed(std::span<const model::records::ExtraField> extra_fields) {
  for (const auto& field : extra_fields)
    if (field.name == model::records::kShapeAcceptanceField && field.value == "review_needed") return true;
  return false;
}

}  // namespace mcp
