// Status words typed by people and agents, and the one-line summaries of
// batch `new` / `set` / `edit` / plan commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "model/services/issues/issue_edit.hpp"
#include "model/records/workspace_issue.hpp"
#include "model/services/plans/plan_file.hpp"

namespace model::services::issues {

// active / backlog / done (trimmed, ASCII case folded); anything else is
// "Invalid status '<text>': expected active, backlog, or done".
[[nodiscard]] core::Result<records::IssueStatus> parse_issue_status(std::string_view text);

// "ACTIVE", "BACKLOG", "DONE", "DECLINED".
[[nodiscard]] std::string status_word_upper(records::IssueStatus status);

// Entries joined by "," without spaces, or "-" when empty.
[[nodiscard]] std::string summary_list(const std::vector<std::string>& items);

// "→ <id> title=\"..\" status=.. document=.. labels=.. files=.. links=..
// depends_on=.. decisions=.. owner=..[ key=..]", the tail shared by the dry-run
// summary and the apply report of a batch `new`.
[[nodiscard]] std::string batch_new_fields_text(const records::WorkspaceIssue& issue,
                                                const std::optional<std::string>& key);
[[nodiscard]] std::string batch_new_summary(const records::WorkspaceIssue& issue,
                                            const std::optional<std::string>& key);
[[nodiscard]] std::string batch_set_summary(std::string_view id, records::IssueStatus status);
[[nodiscard]] std::string batch_edit_summary(std::string_view id, const IssueEdit& edit);
// Appends " decisions=<list>" when the edit sets decision references.
void join_list_field(std::string& summary, const IssueEdit& edit);

// The plan commands of a batch file.
enum class BatchPlanOp { Clear, Set, Add, Remove };
// "op=plan_clear", or "op=plan_set|plan_add|plan_remove refs=<refs>" with each
// reference as "<project key>/<issue id>" (local/FIX-01), joined by ",", or
// "-" when there is none.
[[nodiscard]] std::string batch_plan_summary(BatchPlanOp op, const std::vector<plans::PlanEntry>& refs);

}  // namespace model::services::issues
