// The input schemas of kavel's MCP tools. Every builder returns a fresh
// JSON Schema object in the common frame {"type": "object", "properties",
// "required", "additionalProperties": false}; defaults and size limits live
// only in descriptions, and the handlers make their own checks. No builder
// declares `root`: registration adds it to every tool (with_root_property).
#pragma once

#include <cstddef>

#include "core/json.hpp"

namespace mcp {

using core::Json;

// The ADR text limits the decision schema quotes (Unicode characters).
inline constexpr std::size_t kAdrDecisionCharLimit = 200;
inline constexpr std::size_t kAdrSectionCharLimit = 600;

// {"type": "string", "description": ...} describing the optional `root`.
[[nodiscard]] Json root_property();
// Sets properties.root on an object schema (creating "properties" when
// missing); a schema that is not an object, or whose "properties" is not an
// object, comes back unchanged. "required" is never touched.
[[nodiscard]] Json with_root_property(Json schema);

[[nodiscard]] Json schema_no_arguments();  // kavel_status, kavel_brief, kavel_people_whoami
[[nodiscard]] Json schema_issue_id();      // kavel_show, kavel_set_active, kavel_start, kavel_stop
[[nodiscard]] Json schema_kavel_people_use();
[[nodiscard]] Json schema_kavel_list();
[[nodiscard]] Json schema_kavel_candidates();
[[nodiscard]] Json schema_kavel_project();
[[nodiscard]] Json schema_kavel_hero_signal();
[[nodiscard]] Json schema_kavel_plan();
[[nodiscard]] Json schema_kavel_new();
[[nodiscard]] Json schema_kavel_decompose();
[[nodiscard]] Json schema_kavel_resolve();
[[nodiscard]] Json schema_kavel_edit();
[[nodiscard]] Json schema_kavel_comment();
[[nodiscard]] Json schema_kavel_admin();
[[nodiscard]] Json schema_kavel_delete();
[[nodiscard]] Json schema_kavel_shelve();
[[nodiscard]] Json schema_kavel_decline();
[[nodiscard]] Json schema_kavel_supersede();
[[nodiscard]] Json schema_kavel_version_assess();
[[nodiscard]] Json schema_kavel_verification();
[[nodiscard]] Json schema_kavel_rename_id();
[[nodiscard]] Json schema_kavel_handoff();
[[nodiscard]] Json schema_kavel_done();
[[nodiscard]] Json schema_kavel_hotfix();
[[nodiscard]] Json schema_kavel_restore();
[[nodiscard]] Json schema_kavel_decision();
// The twelve properties of kavel_decision that mirror a decision record.
[[nodiscard]] Json decision_field_schemas();

}  // namespace mcp
