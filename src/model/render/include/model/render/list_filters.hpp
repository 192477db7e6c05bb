// The text steps behind an interactive issue list (one row per issue with a
// precomputed lower-case search text, filtered by a search box, labels and a
// status), and small list-cleaning steps that each keep some strings of a
// list, in order.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "model/records/workspace_issue.hpp"
#include "model/render/badges.hpp"

namespace model::render {

struct IssueRow {
  records::WorkspaceIssue issue;
  StatusBadge badge;
  std::string search_text;  // issue_search_text, built once with the row
};

// Title, id, description, resolution, retire reason, superseded-by, document,
// badge text and the labels (space-joined), joined by single spaces and ASCII
// lower-cased. Empty parts keep their separator.
[[nodiscard]] std::string issue_search_text(const records::WorkspaceIssue& issue, std::string_view badge_text);
[[nodiscard]] IssueRow make_issue_row(records::WorkspaceIssue issue, bool document_form);

// The rows (copies, input order) whose search text contains the trimmed,
// lower-cased query, that carry the chosen labels (all of them, or any one in
// any-label mode; ASCII case ignored) and that have the status, when given.
[[nodiscard]] std::vector<IssueRow> lowercase_filter_text(const std::vector<IssueRow>& rows, std::string_view query,
                                                          const std::vector<std::string>& chosen_labels, bool any_label,
                                                          std::optional<records::IssueStatus> status);

// ---- list cleaning: each keeps items in the order they came ---------------------------

// Trimmed items that are not empty.
[[nodiscard]] std::vector<std::string> next_trimmed_item(std::vector<std::string> items);
// Items with leading "$(" runs, then leading '(' and trailing ')' cut; empty
// results dropped ("$(git" -> "git", "$()" dropped).
[[nodiscard]] std::vector<std::string> strip_command_substitution(std::vector<std::string> items);
// Items whose ASCII lower-cased form is in `set`, kept as they came.
[[nodiscard]] std::vector<std::string> next_item_in_lowercase_set(std::vector<std::string> items,
                                                                  const std::set<std::string, std::less<>>& set);
// Source paths outside `excluded` whose change between the two revisions of
// the repository at `root` is white space only.
[[nodiscard]] std::vector<std::string> next_source_path(std::vector<std::string> items,
                                                        const std::set<std::string, std::less<>>& excluded,
                                                        const std::filesystem::path& root, const std::string& base,
                                                        const std::string& head);
// Items not in `set` (duplicates within the list survive).
[[nodiscard]] std::vector<std::string> next_item_not_in_set(std::vector<std::string> items,
                                                            const std::set<std::string, std::less<>>& set);

}  // namespace model::render
