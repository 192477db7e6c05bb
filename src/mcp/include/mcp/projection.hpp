// How issues look in the MCP views: the shape facts lifted out of the extra
// fields and the source document replaced by export metadata.
#pragma once

#include <span>
#include <string>

#include "core/json.hpp"
#include "model/records/issue_parts.hpp"
#include "model/records/workspace_issue.hpp"

namespace mcp {

// Rewrites one issue's JSON object in place: shape-fact pairs of
// "extra_fields" move to "shape_facts" (the member dropped when emptied),
// "source_file" becomes "export_metadata" {document, export_path
// "docs/issues/{document}", freshness "unknown", authoritative false}, the
// document defaulting to "issues-active.md". Anything but an object is left
// alone.
void decorate_issue_projection(core::Json& issue);

// The compact text of the issue's object as the list tool shows it,
// to_compact_json of serialize_issue_json(issue) after
// decorate_issue_projection, written at the end of `out` without building
// either object.
void append_listed_issue_json(std::string& out, const model::records::WorkspaceIssue& issue);

// An extra field named "kavel:shape:acceptance" holding exactly "review_needed".
[[nodiscard]] bool acceptance_is_review_needed(std::span<const model::records::ExtraField> extra_fields);

}  // namespace mcp
