/*
 * Turns one issue into a small badge made of text, a CSS colour variable and a lowercase token.
 * status_badge_text settles the text first, because the token, and in document form the colour
 * too, is derived from it.
 */
#include "model/render/badges.hpp"

#include "model/render/projection.hpp"
#include "model/records/service_text.hpp"

namespace model::render {

using namespace records;

namespace {

std::string badge_token(std::string_view text) {
  std::string token = ascii_lower(text);
  for (char& c : token)
    if (c == ' ') c = '-';
  return token;
}

std::string_view status_colour(IssueStatus status) {
  switch (status) {
    case IssueStatus::Active: return "var(--orange)";
    case IssueStatus::Backlog: return "var(--blue)";
    case IssueStatus::Done: return "var(--green)";
    case IssueStatus::Declined: break;
  }
  return "var(--teal)";
}

}  // namespace

StatusBadge status_badge_text(const WorkspaceIssue& issue, bool document_form) {
  StatusBadge badge;
  if (!document_form) {
    badge.text = std::string(issue_status_label(issue.status));
    badge.text = ascii_upper(badge.text);
    badge.colour = status_colour(issue.status);
  } else {
    badge.text = document_display_title(issue.source_file);
    const std::string t = ascii_lower(trim_text(badge.text));
    // Title and status are tested together, done before backlog before active, so a Done issue in
    // a document titled "Backlog" comes out green. A Declined issue under a title that names no
    // status gets teal.
    if (t == "done" || issue.status == IssueStatus::Done) badge.colour = "var(--green)";
    else if (t == "backlog" || issue.status == IssueStatus::Backlog) badge.colour = "var(--blue)";
    else if (t == "active" || issue.status == IssueStatus::Active) badge.colour = "var(--orange)";
    else badge.colour = "var(--teal)";
  }
  badge.token = badge_token(badge.text);
  return badge;
}

}  // namespace model::render
