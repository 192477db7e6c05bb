// The badge an issue row shows: its status word, or the display title of the
// document it is filed under, with a matching colour.
#pragma once

#include <string>
#include <string_view>

#include "model/records/workspace_issue.hpp"

namespace model::render {

struct StatusBadge {
  std::string text;
  std::string token;   // the text ASCII lower-cased, spaces turned into '-'
  std::string colour;  // a style-sheet variable reference, "var(--green)"
  friend bool operator==(const StatusBadge&, const StatusBadge&) = default;
};

// Status form: "ACTIVE" orange, "BACKLOG" blue, "DONE" green, "DECLINED"
// teal. Document form: the document's display title; its colour from the
// title word (done, backlog, active) or else the status, teal otherwise.
[[nodiscard]] StatusBadge status_badge_text(const records::WorkspaceIssue& issue, bool document_form);

}  // namespace model::render
