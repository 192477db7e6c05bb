/*
 * Translates between issue statuses and words, and renders batch commands as one-line summaries.
 * The summaries are assembled from shared pieces: summary_list formats the lists, and
 * status_word_upper supplies the status in capitals.
 */
#include "model/services/issues/service_status_words.hpp"

#include "core/join.hpp"
#include "model/records/service_text.hpp"

namespace model::services::issues {

using namespace records;

// "declined" is refused although the status exists, so a retirement cannot be requested through
// this word. The message quotes the text as it was typed, before trimming and lowering.
core::Result<IssueStatus> parse_issue_status(std::string_view text) {
  const std::string word = ascii_lower(trim_text(text));
  if (word == "active") return IssueStatus::Active;
  if (word == "backlog") return IssueStatus::Backlog;
  if (word == "done") return IssueStatus::Done;
  return core::fail("Invalid status '" + std::string(text) + "': expected active, backlog, or done");
}

std::string status_word_upper(IssueStatus status) { return ascii_upper(issue_status_name(status)); }

std::string summary_list(const std::vector<std::string>& items) {
  // The dash keeps an empty list visible, as in "labels=-".
  return items.empty() ? std::string("-") : core::join(items, ",");
}

std::string batch_new_fields_text(const WorkspaceIssue& issue, const std::optional<std::string>& key) {
  // The values fill the placeholders by position, so a new field needs both its placeholder and
  // its value at the same place.
  std::string out = fill("\u2192 {} title=\"{}\" status={} document={} labels={} files={} links={} depends_on={} "
                         "decisions={} owner={}",
                         {issue.id, issue.title, status_word_upper(issue.status), issue.source_file,
                          summary_list(issue.labels), summary_list(issue.files), summary_list(issue.links),
                          summary_list(issue.depends_on), summary_list(issue.decision_refs),
                          issue.owner_id ? std::string_view(*issue.owner_id) : std::string_view("-")});
  if (key) out += " key=" + *key;
  return out;
}

std::string batch_new_summary(const WorkspaceIssue& issue, const std::optional<std::string>& key) {
  return "op=new " + batch_new_fields_text(issue, key);
}

std::string batch_set_summary(std::string_view id, IssueStatus status) {
  return fill("op=set id={} status={}", {id, status_word_upper(status)});
}

void join_list_field(std::string& summary, const IssueEdit& edit) {
  // An absent list means the edit leaves decisions alone and prints nothing, while a present but
  // empty list prints "decisions=-".
  if (edit.decision_refs) summary += " decisions=" + summary_list(*edit.decision_refs);
}

std::string batch_edit_summary(std::string_view id, const IssueEdit& edit) {
  std::string out = "op=edit id=" + std::string(id);
  join_list_field(out, edit);
  return out;
}

std::string batch_plan_summary(BatchPlanOp op, const std::vector<plans::PlanEntry>& refs) {
  std::string_view word;
  switch (op) {
    // Returns at once because clearing takes no references; any that are passed are ignored.
    case BatchPlanOp::Clear: return "op=plan_clear";
    case BatchPlanOp::Set: word = "plan_set"; break;
    case BatchPlanOp::Add: word = "plan_add"; break;
    case BatchPlanOp::Remove: word = "plan_remove"; break;
  }
  std::vector<std::string> texts;
  texts.reserve(refs.size());
  // Adding issue ISS-3 of project web reads "op=plan_add refs=web/ISS-3".
  for (const auto& ref : refs) texts.push_back(ref.project_key + "/" + ref.issue_id);
  return "op=" + std::string(word) + " refs=" + summary_list(texts);
}

}  // namespace model::services::issues
