// How issues look in the MCP views: the shape facts lifted out of the extra
// fields and the source document replaced by export metadata.
#pragma once

#include <span>

#include "core/json.hpp"
#include "model/records/issue_parts.hpp"

namespace mcp {

// Rewrites one issue's JSON object in place: shape-fact pairs of
// "extra_fields" move to "shape_facts" (the member dropped when emptied),
// "source_file" becomes "export_metadata" {document, export_path
// "docs/issues/{document}", freshness "unknown", authoritative false}, the
// document defaulting to "issues-active.md". Anything but an object is left
// alone.
void decorate_issue_projection(core::Json& issue);

// An extra field named "kavel:shape:acceptance" holding exactly "review_needed".
[[nodiscard]] bool acceptance_is_review_needed(std::span<const model::records::ExtraField> extra_fields);

}  // namespace mcp
