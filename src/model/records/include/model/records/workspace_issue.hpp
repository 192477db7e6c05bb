// The issue as a workspace holds it in memory, and its JSON view for the MCP
// show and list tools, with the per-status counts that go with a list.
//
// The view differs from the stored record on purpose: other key names, issue
// references as their text form, the issue's document as a section title and
// a file name, shape facts folded into the extra-field pairs, and the status
// as a capitalised word.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "model/records/issue_record.hpp"

namespace model::records {

struct WorkspaceIssue {
  std::string id;
  std::string title;
  IssueStatus status = IssueStatus::Backlog;
  std::vector<std::string> files;
  std::vector<std::string> labels;
  std::vector<std::string> links;
  std::string description;
  std::string resolution;
  std::string section;
  std::vector<std::string> depends_on;
  std::optional<std::string> decomposed_from;
  std::vector<std::string> decomposed_into;
  std::vector<std::string> decision_refs;
  std::string source_file;
  std::optional<std::string> recorded_at;
  std::optional<std::string> started_at;
  std::optional<std::string> closed_at;
  std::vector<std::pair<std::string, std::string>> extra_fields;
  std::optional<std::string> milestone;
  std::optional<std::string> owner_id;
  std::uint64_t ownership_epoch = 0;
  std::vector<OwnershipAudit> ownership_history;
  std::optional<std::string> completed_by;
  std::optional<std::string> base_commit;
  std::string retire_reason;
  std::optional<std::string> superseded_by;
  std::vector<CommentRecord> comments;
  std::optional<VersionImpactAssessment> version_impact;

  friend bool operator==(const WorkspaceIssue&, const WorkspaceIssue&) = default;
};

struct IssueStatusCounts {
  std::uint64_t active = 0;
  std::uint64_t backlog = 0;
  std::uint64_t done = 0;
  std::uint64_t declined = 0;
  std::uint64_t total = 0;
  friend bool operator==(const IssueStatusCounts&, const IssueStatusCounts&) = default;
};

// Where a document of the store's registry is exported to.
struct IssueDocumentPath {
  std::string_view document_id;
  std::string_view export_path;
};

// The section title of a document file name: "issues-active.md" -> "Active",
// "release_notes-final.md" -> "Release Notes Final", no words -> "Issues".
[[nodiscard]] std::string document_title_from_path(std::string_view file_name);

// The file name shown for a document: the export path of the first entry with
// the id, less a leading "docs/issues/"; the id itself when none matches.
[[nodiscard]] std::string issue_source_file(std::string_view document_id, std::span<const IssueDocumentPath> documents);

// Reference lists as shown: every text cut at commas, trimmed, empty and
// repeated segments dropped, record order kept.
[[nodiscard]] std::vector<std::string> clean_reference_texts(const std::vector<std::string>& texts);

[[nodiscard]] WorkspaceIssue workspace_issue_from_record(const IssueRecord& record,
                                                         std::span<const IssueDocumentPath> documents);

// `entries` is a range of document registry entries with `document_id` and
// `export_path` members.
template <class Entries>
[[nodiscard]] WorkspaceIssue workspace_issue_from_record(const IssueRecord& record, const Entries& entries) {
  std::vector<IssueDocumentPath> documents;
  for (const auto& e : entries) documents.push_back({e.document_id, e.export_path});
  return workspace_issue_from_record(record, std::span<const IssueDocumentPath>(documents));
}

// The issue whose id is `id` (the first, should two share it), or null.
[[nodiscard]] const WorkspaceIssue* find_issue(std::span<const WorkspaceIssue> issues, std::string_view id);
[[nodiscard]] inline const WorkspaceIssue* find_issue(const std::vector<WorkspaceIssue>& issues, std::string_view id) {
  return find_issue(std::span<const WorkspaceIssue>(issues), id);
}
[[nodiscard]] inline WorkspaceIssue* find_issue(std::vector<WorkspaceIssue>& issues, std::string_view id) {
  return const_cast<WorkspaceIssue*>(find_issue(std::span<const WorkspaceIssue>(issues), id));
}

// Counts every issue given under its status; total is the number given.
[[nodiscard]] IssueStatusCounts count_issue_statuses(std::span<const WorkspaceIssue> issues);

[[nodiscard]] core::Result<core::Json> serialize_issue_json(const WorkspaceIssue& issue);
[[nodiscard]] core::Result<core::Json> serialize_status_counts_json(const IssueStatusCounts& counts);

// The full list answer's core: {"issues": [issue objects in list order],
// "stats": counts}. The list tool adds its own members beside these.
[[nodiscard]] core::Result<core::Json> serialize_issue_list_json(std::span<const WorkspaceIssue> issues,
                                                                 const IssueStatusCounts& counts);

}  // namespace model::records
