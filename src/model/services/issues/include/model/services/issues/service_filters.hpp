// Small predicates and text rules shared by issue queries, the land checks
// and the workspace save: list filters, source path classification, and the
// helpers that compare issues with their base version.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "git/store_remote.hpp"
#include "model/records/workspace_issue.hpp"

namespace model::services::issues {

// ---- list filters ------------------------------------------------------------------

// Inclusive date bounds on the first ten characters (YYYY-MM-DD) of a stamp;
// an undated stamp passes only when no bound is given.
[[nodiscard]] bool date_within_bounds(const std::optional<std::string>& stamp, const std::optional<std::string>& since,
                                      const std::optional<std::string>& until);
// The id's text before its first '-' equals a category, ASCII case ignored.
[[nodiscard]] bool id_prefix_filter(const std::vector<std::string>& categories, std::string_view id);
// Both sides normalised as export paths, then compared exactly.
[[nodiscard]] bool document_target_matches(const std::optional<std::string>& target, std::string_view source_file);

// ---- source paths ------------------------------------------------------------------

// The ASCII lower-cased extension of the file name ('/'-separated); none for
// no dot or a leading dot only.
[[nodiscard]] std::optional<std::string> path_extension(std::string_view path);
[[nodiscard]] bool is_source_path(std::string_view path);
[[nodiscard]] bool is_test_path(std::string_view path);
// The trimmed lines of a command's output that are source paths, in order.
[[nodiscard]] std::vector<std::string> collect_source_path_lines(std::string_view text);

// ---- comparisons with the base --------------------------------------------------------

// Ids of issues present in `base` whose owner or ownership epoch differs.
[[nodiscard]] std::vector<std::string> ownership_changed_ids(std::span<const records::WorkspaceIssue> issues,
                                                             std::span<const records::WorkspaceIssue> base);
[[nodiscard]] std::optional<records::WorkspaceIssue> issue_by_id_cloned(
    const std::map<std::string, records::WorkspaceIssue>& index, std::string_view id);
// Some label, ASCII lower-cased, contains `lowered_text`.
[[nodiscard]] bool labels_contain_text(const std::vector<std::string>& labels, std::string_view lowered_text);
[[nodiscard]] std::vector<std::pair<std::string, std::string>> user_scope_label(
    std::vector<std::pair<std::string, std::string>> pairs);
// Full lower case with ' ' and '_' turned into '-'.
[[nodiscard]] std::string dashed_lowercase_key(std::string_view text);

// The outcome word the admin resolve-store operation reports: "Pushed",
// "Deferred(\"why\")", "Conflict([\"a\", \"b\"])".
[[nodiscard]] std::string store_sync_outcome_name(const git::StoreSyncOutcome& outcome);

}  // namespace model::services::issues
