// Which issues a reader wants (`IssueQuery`), the one predicate that decides
// whether an issue satisfies it, and the listing built on it: every listing,
// tool and bulk move selects issues through `issue_query_matches`, so an
// issue is chosen the same way everywhere. Nothing here writes anything.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/records/workspace_issue.hpp"

namespace model::workspace {
struct Workspace;
}  // namespace model::workspace

namespace model::render {

// An empty list or an absent text sets no condition; the conditions that are
// set must all hold.
struct IssueQuery {
  std::vector<std::string> labels;        // every one among the issue's labels
  std::vector<std::string> any_labels;    // at least one among the issue's labels
  std::vector<std::string> touches_file;  // one occurs inside one of the issue's file paths
  std::vector<std::string> links_to;      // one is among the issue's links
  std::vector<std::string> depends_on;    // one is among the issue's blockers
  std::vector<records::IssueStatus> statuses;  // the issue's status is one of them
  std::vector<std::string> categories;    // the id's text before its first '-' is one of them
  std::optional<std::string> text;        // occurs in id, title, texts, files or labels
  std::optional<std::string> recorded_after, recorded_before;  // inclusive YYYY-MM-DD bounds
  std::optional<std::string> closed_after, closed_before;
  std::optional<std::string> document;  // the owning document, compared as export paths

  friend bool operator==(const IssueQuery&, const IssueQuery&) = default;
};

// `folded_needle` (already ASCII lower-cased) occurs in the ASCII lower-cased
// haystack; an empty needle occurs everywhere.
[[nodiscard]] bool contains_ignore_ascii_case(std::string_view folded_needle, std::string_view haystack);

[[nodiscard]] bool issue_query_matches(const IssueQuery& query, const records::WorkspaceIssue& issue);

// The status a free status word means, by substring of its upper-cased form:
// DONE or DESCOP -> done; DECLIN or SUPERSED -> declined; BACKLOG -> backlog;
// anything else -> active. Never fails.
[[nodiscard]] records::IssueStatus issue_status_marker(std::string_view word);

// Ordering of ids: category byte-wise, then number, then the whole text, so
// FIX-2 sorts before FIX-10 and a bare number sorts under "ISS".
struct IssueSortKey {
  std::string category;
  std::uint32_t number = 0;
  std::string text;
  friend auto operator<=>(const IssueSortKey&, const IssueSortKey&) = default;
  friend bool operator==(const IssueSortKey&, const IssueSortKey&) = default;
};
[[nodiscard]] IssueSortKey issue_id_sort_key(std::string_view id);

// a sorts before b: by document (byte-wise) when grouping by document, else
// by status (active, backlog, done, declined); then by id sort key.
[[nodiscard]] bool compare_issue_rows(bool group_by_document, const records::WorkspaceIssue& a,
                                      const records::WorkspaceIssue& b);

struct IssueListView {
  records::IssueStatusCounts stats;  // over every issue of the workspace, matched or not
  std::vector<records::WorkspaceIssue> issues;
};

// The matching issues in row order (a stable sort by `compare_issue_rows`),
// without copying them: the pointers live as long as `issues`.
[[nodiscard]] std::vector<const records::WorkspaceIssue*> matching_issue_rows(
    std::span<const records::WorkspaceIssue> issues, const IssueQuery& query, bool group_by_document);
[[nodiscard]] IssueListView issue_list(const workspace::Workspace& workspace, const IssueQuery& query,
                                       bool group_by_document);

}  // namespace model::render
