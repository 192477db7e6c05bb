// Filing a new issue: the creation request, the fresh issue with its starting
// values, and the full creation that adds it to an opened workspace, keeps at
// most one issue active and names retired issues with similar titles.
// Nothing here saves; the caller does once its own work is done.
#pragma once

#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json.hpp"
#include "model/records/workspace_issue.hpp"

namespace model::workspace {
struct Workspace;
}  // namespace model::workspace

namespace model::services::issues {

struct NewIssueRequest {
  std::string title;
  std::string category;
  std::vector<std::string> labels;
  std::string description;
  std::string document;
  records::IssueStatus status = records::IssueStatus::Backlog;
};

struct SimilarRetiredIssue {
  std::string id;
  std::string title;
  friend bool operator==(const SimilarRetiredIssue&, const SimilarRetiredIssue&) = default;
};

struct CreatedIssue {
  std::string id;
  std::string title;
  records::IssueStatus status = records::IssueStatus::Backlog;
  std::vector<SimilarRetiredIssue> similar_retired;
  friend bool operator==(const CreatedIssue&, const CreatedIssue&) = default;
};

inline constexpr std::size_t kSimilarRetiredLimit = 5;

// The distinct words of a title: pieces between non-alphanumeric characters
// of at least four characters, lower-cased.
[[nodiscard]] std::set<std::string> title_words(std::string_view title);

// Declined issues sharing at least two title words with `title`, best score
// first, ties by id in byte order, at most five.
[[nodiscard]] std::vector<SimilarRetiredIssue> similar_retired_issues(std::span<const records::WorkspaceIssue> issues,
                                                                      std::string_view title);

// Checks the request and builds the issue with an id from `allocated_id`;
// the allocation runs only after every check passed.
template <class AllocateId>
[[nodiscard]] core::Result<records::WorkspaceIssue> build_new_issue(const NewIssueRequest& request,
                                                                    AllocateId&& allocated_id);
[[nodiscard]] core::Status check_new_issue_request(const NewIssueRequest& request);
[[nodiscard]] records::WorkspaceIssue new_issue_with_id(const NewIssueRequest& request, std::string id,
                                                        std::string now);

[[nodiscard]] core::Result<records::WorkspaceIssue> new_issue_record(const workspace::Workspace& workspace,
                                                                     const NewIssueRequest& request);

// Builds, attaches the (already validated) decision and blocker lists, ranks
// similar retired issues, demotes other active issues when the new one is
// active and appends it to the workspace's issues.
[[nodiscard]] core::Result<CreatedIssue> create_issue(workspace::Workspace& workspace, const NewIssueRequest& request,
                                                      const std::vector<std::string>& decision_refs,
                                                      const std::vector<std::string>& blockers);
// The same over a bare issue list with a fixed id (the list is unchanged on error).
[[nodiscard]] core::Result<CreatedIssue> create_issue_in(std::vector<records::WorkspaceIssue>& issues,
                                                         const NewIssueRequest& request, std::string id,
                                                         const std::vector<std::string>& decision_refs,
                                                         const std::vector<std::string>& blockers);

// {"id","title","status":"Active"...,"similar_retired":[{"id","title"}]}
// with similar_retired left out when empty.
[[nodiscard]] core::Json created_issue_json(const CreatedIssue& created);
[[nodiscard]] core::Json id_title_json(const SimilarRetiredIssue& issue);

template <class AllocateId>
core::Result<records::WorkspaceIssue> build_new_issue(const NewIssueRequest& request, AllocateId&& allocated_id) {
  CORE_TRY(check_new_issue_request(request));
  core::Result<std::string> id = allocated_id();
  if (!id) return std::unexpected(std::move(id).error());
  return new_issue_with_id(request, std::move(*id), std::string());
}

}  // namespace model::services::issues
