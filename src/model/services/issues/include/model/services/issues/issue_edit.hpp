// Checks on user-supplied issue values and the one operation that changes an
// existing issue's fields. Everything works on the in-memory issue list; a
// failure names the offending value and leaves every issue untouched.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "model/records/workspace_issue.hpp"

namespace model::services::issues {

// ---- input checks -----------------------------------------------------------------

// The trimmed title, or "Issue title cannot be empty" / the length report.
[[nodiscard]] core::Result<std::string> check_issue_title(std::string_view title);
// The normalised export path; refuses absolute paths and "." / ".." segments.
[[nodiscard]] core::Result<std::string> check_document_target(std::string_view target);
// One links / depends_on entry as typed: a local issue reference or key:ID.
[[nodiscard]] core::Status check_issue_ref_item(std::string_view item);

// ---- shape pairs and the routine certificate -----------------------------------------

inline constexpr std::string_view kRoutineLabel = "routine";

[[nodiscard]] bool is_shape_field_name(std::string_view name);
void clear_shape_pairs(std::vector<std::pair<std::string, std::string>>& pairs);
// The value of the first pair named `name`.
[[nodiscard]] std::optional<std::string> first_pair_value(const std::vector<std::pair<std::string, std::string>>& pairs,
                                                          std::string_view name);
[[nodiscard]] std::optional<std::string> shape_risk_field(const std::vector<std::pair<std::string, std::string>>& pairs);
void remove_routine_label(std::vector<std::string>& labels);

// ---- update ---------------------------------------------------------------------------

// Absent fields leave the issue unchanged; list fields replace whole lists.
struct IssueEdit {
  std::optional<std::string> title;
  std::optional<std::vector<std::string>> labels;
  std::optional<std::vector<std::string>> files;
  std::optional<std::vector<std::string>> links;
  std::optional<std::vector<std::string>> depends_on;
  std::optional<std::vector<std::string>> decision_refs;
  std::optional<std::string> description;
  std::optional<std::string> resolution;
  std::optional<std::string> source_file;
  std::optional<std::string> base_commit;
  std::optional<std::string> started_at;
  std::optional<records::IssueStatus> status;
};

// True when applying `edit` drops the routine label and the shape pairs.
[[nodiscard]] bool edit_invalidates_routine_tier(const records::WorkspaceIssue& issue, const IssueEdit& edit);

// Validates the edit, then applies it to the issue whose id equals `id`.
// Setting active turns every other active issue to backlog.
[[nodiscard]] core::Status update_issue(std::vector<records::WorkspaceIssue>& issues, std::string_view id,
                                        IssueEdit edit);

// As update_issue's apply step, with `now` as the current time; no checks.
void apply_issue_edit(records::WorkspaceIssue& issue, const IssueEdit& edit, std::string_view now);

// Timestamps follow the status through normalize_issue_timestamps
// (model/workspace/workspace.hpp), shared with the workspace's load-time upkeep.

// The title and document checks of an edit for a creation request.
[[nodiscard]] core::Status check_issue_input(std::string_view title, std::string_view document);

}  // namespace model::services::issues
