/*
 * Turns a list of script actions into a proposed set of issue moves, without changing an issue.
 * Each action is validated, matched against every issue and reported as a line, and the selected
 * issues are claimed in action order. Conflicts are counted and the run goes on, while a malformed
 * action ends it with an error and no partial result.
 */
#include "model/services/plans/plan_apply.hpp"

#include <set>
#include <string_view>

namespace model::services::plans {

using namespace records;

namespace {

records::plan_script::StatusClass status_class(IssueStatus status) {
  switch (status) {
    case IssueStatus::Active: return records::plan_script::StatusClass::Active;
    case IssueStatus::Backlog: return records::plan_script::StatusClass::Backlog;
    case IssueStatus::Done: return records::plan_script::StatusClass::Done;
    case IssueStatus::Declined: return records::plan_script::StatusClass::Declined;
  }
  return records::plan_script::StatusClass::Active;
}

// Works on its by-value copy, so the issue's own spelling is untouched.
std::vector<std::string> ascii_lowered(std::vector<std::string> items) {
  for (auto& item : items)
    for (char& c : item)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return items;
}

// The search text of an apply finds "Login" in a file path or label written
// "LOGIN" too, so those reach the selector lower-cased; the label conditions
// ignore ASCII case anyway.
records::plan_script::MatchSubject subject_of(const WorkspaceIssue& issue) {
  // Initialised by position, so this order must follow the field order of MatchSubject.
  return {issue.id,
          issue.title,
          issue.description,
          issue.resolution,
          issue.source_file,
          status_class(issue.status),
          ascii_lowered(issue.labels),
          ascii_lowered(issue.files)};
}

}  // namespace

bool plan_match_issue(const records::plan_script::PlanAction& action, const WorkspaceIssue& issue) {
  // An action without a match selects no issue, so its summary line reads (0).
  if (!action.match) return false;
  return records::plan_script::plan_match_selects(*action.match, subject_of(issue));
}

core::Result<PlanApplyResult> plan_apply(const std::vector<WorkspaceIssue>& issues,
                                         const std::vector<records::plan_script::PlanAction>& actions) {
  std::set<std::string, std::less<>> existing;
  for (const auto& issue : issues) existing.insert(issue.id);
  std::set<std::string, std::less<>> claimed;
  PlanApplyResult result;
  result.actions = actions.size();
  for (const auto& action : actions) {
    // Checked before the type, so even keep-doc needs a target.
    if (!action.to) return core::fail("Action " + action.type + " is missing `to`");
    const std::string& to = *action.to;
    if (action.type == "keep-doc") {
      result.lines.push_back("Keep doc " + to);
      continue;
    }
    if (action.type != "move" && action.type != "archive-doc")
      return core::fail("Unsupported action type: " + action.type);
    // Scripts are outside input: a target must stay a document name, never
    // a path out of the issues folder.
    CORE_TRY_ASSIGN(document, records::plan_script::checked_export_path(to));
    // Explicit ids are checked on their own, because an unknown one would otherwise just match
    // nothing and go unnoticed.
    if (action.match)
      for (const auto& id : action.match->ids)
        if (!existing.contains(id)) {
          ++result.conflicts;
          result.lines.push_back("Conflict: [" + id + "] does not exist");
        }
    std::vector<std::string> matched;
    for (const auto& issue : issues)
      if (plan_match_issue(action, issue)) matched.push_back(issue.id);
    // Counted before claims are settled: if two move actions both select issue 7, matches is 2,
    // conflicts 1 and moves 1.
    result.matches += matched.size();
    result.lines.push_back(action.type + " -> " + to + " (" + std::to_string(matched.size()) + ")");
    for (auto& id : matched) {
      if (claimed.contains(id)) {
        ++result.conflicts;
        result.lines.push_back("Conflict: [" + id + "] matched multiple actions");
        continue;
      }
      // The claim copies the id first, since the next line moves it away.
      claimed.insert(id);
      result.moves.push_back({std::move(id), document});
    }
  }
  return result;
}

}  // namespace model::services::plans
