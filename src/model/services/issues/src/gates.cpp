/*
 * Decides whether an issue may be started or marked done, and words the refusals. For a start,
 * check_begin_gates collects scope gaps, retirement and unfinished dependencies in one report,
 * while begin_scope_refusal gives a ready message about the scope alone. mark_issue_done demands
 * complete scope and resolution contracts, stops at the first condition that fails, and sets the
 * new status after the last check.
 */
#include "model/services/issues/gates.hpp"

#include <algorithm>

#include "core/join.hpp"
#include "core/time.hpp"
#include "model/services/issues/contract.hpp"
#include "model/services/issues/issue_edit.hpp"
#include "model/records/service_text.hpp"
#include "model/workspace/workspace.hpp"

namespace model::services::issues {

using namespace records;
using namespace workspace;

namespace {

}  // namespace

// Returns the entries as written in depends_on, so messages show the reference the user typed. The
// look-up uses the id part alone within the given issues; an id not found there counts as
// unfinished, and so does a declined issue.
std::vector<std::string> unfinished_dependencies(std::span<const WorkspaceIssue> issues, const WorkspaceIssue& issue) {
  std::vector<std::string> out;
  for (const auto& entry : issue.depends_on) {
    const auto [key, dep_id] = records::qualify_issue_ref("local", entry);
    const WorkspaceIssue* dep = find_issue(issues, dep_id);
    if (!dep || dep->status != IssueStatus::Done) out.push_back(entry);
  }
  return out;
}

// Runs through the conditions without stopping at the first failure, so that reasons lists
// everything that applies at once.
BeginGateCheck check_begin_gates(std::span<const WorkspaceIssue> issues, std::string_view id) {
  BeginGateCheck check;
  const WorkspaceIssue* issue = find_issue(issues, id);
  std::vector<std::string> unfinished;
  bool retired = false;
  if (!issue) {
    check.scope_missing = {"(issue not found)"};
    check.scope_complete = false;
  } else {
    check.scope_missing = missing_scope_fields(issue->description);
    check.scope_complete = check.scope_missing.empty();
    retired = issue->status == IssueStatus::Declined;
    unfinished = unfinished_dependencies(issues, *issue);
  }
  if (!check.scope_missing.empty())
    check.reasons.push_back("Scope Contract incomplete (missing: " + core::join(check.scope_missing, ", ") + ")");
  if (retired) check.reasons.emplace_back("retired issues are not startable work");
  if (!unfinished.empty())
    check.reasons.push_back(fill("blocked by unfinished {}: {}", {unfinished.size() == 1 ? "dependency" : "dependencies",
                                                                 core::join(unfinished, ", ")}));
  // Scope gaps appear in reasons but do not clear this flag; scope_complete carries that result.
  // An issue with an incomplete contract and no open dependencies is thus startable with one
  // reason listed.
  check.startable = !retired && unfinished.empty();
  return check;
}

// An unknown id gives an empty list with false, a complete contract an empty list with true, so
// the flag has to be read along with the list.
std::pair<std::vector<std::string>, bool> scope_contract_status(std::span<const WorkspaceIssue> issues,
                                                               std::string_view id) {
  const WorkspaceIssue* issue = find_issue(issues, id);
  if (!issue) return {{}, false};
  auto missing = missing_scope_fields(issue->description);
  const bool complete = missing.empty();
  return {std::move(missing), complete};
}

// No value means no refusal, which covers a complete contract as well as an unknown id; it does
// not prove that the issue exists.
std::optional<std::string> begin_scope_refusal(std::span<const WorkspaceIssue> issues, std::string_view id) {
  const WorkspaceIssue* issue = find_issue(issues, id);
  if (!issue) return std::nullopt;
  const auto missing = missing_scope_fields(issue->description);
  if (missing.empty()) return std::nullopt;
  return fill("Cannot begin {}: incomplete Scope Contract.\nMissing:\n{}\n\nFill it before starting work:\n"
              "  kavel edit {} --description-file <file>\n",
              {id, missing_field_lines(issue->description, missing), id});
}

// Changes the issue inside the caller's list. Every check comes before the first assignment, so a
// failed call leaves the list as it was.
core::Status mark_issue_done(std::vector<WorkspaceIssue>& issues, std::string_view id, std::string_view now) {
  if (!is_issue_ref(id)) return core::fail("Malformed issue id '" + std::string(id) + "'");
  const auto it = std::find_if(issues.begin(), issues.end(), [&](const WorkspaceIssue& i) { return i.id == id; });
  if (it == issues.end()) return core::fail("Issue " + std::string(id) + " not found");
  WorkspaceIssue& issue = *it;
  if (issue.status == IssueStatus::Done) return core::fail("Issue " + std::string(id) + " is already done");
  // A blank description gets a message of its own that shows the template, instead of a list
  // naming each field as missing. The scope is checked before the resolution, so its gaps are
  // reported first.
  if (is_blank(issue.description))
    return core::fail(fill("Cannot land {}: issue has no description.\n\nA valid Scope Contract uses this exact "
                           "syntax:\n\n{}\n\nAdd it with:\n  kavel edit {} --description-file <file>",
                           {id, scope_contract_template(), id}));
  if (const auto missing = missing_scope_fields(issue.description); !missing.empty())
    return core::fail(fill("Cannot land {}: incomplete Scope Contract.\n\nMissing:\n{}\n\nA valid Scope Contract uses "
                           "this exact syntax:\n\n{}\n\nUse:\n  kavel edit {} --description-file <file>",
                           {id, missing_field_lines(issue.description, missing), scope_contract_template(), id}));
  if (is_blank(issue.resolution))
    return core::fail(fill("Cannot land {}: issue has no resolution.\n\nA valid Resolution Contract uses this exact "
                           "syntax:\n\n{}\n\nAdd it with:\n  kavel edit {} --resolution-file <file>",
                           {id, resolution_contract_template(), id}));
  if (const auto missing = missing_resolution_fields(issue.resolution); !missing.empty())
    return core::fail(fill("Cannot land {}: incomplete Resolution Contract.\n\nMissing:\n{}\n\nA valid Resolution "
                           "Contract uses this exact syntax:\n\n{}\n\nUse:\n  kavel edit {} --resolution-file <file>",
                           {id, missing_field_lines(issue.resolution, missing), resolution_contract_template(), id}));
  // The status is set first so that the timestamp step sees the issue as done.
  issue.status = IssueStatus::Done;
  normalize_issue_timestamps(issue, now);
  return {};
}

// Takes the current time; the overload above lets the caller supply it, which gives repeatable
// results.
core::Status mark_issue_done(std::vector<WorkspaceIssue>& issues, std::string_view id) {
  return mark_issue_done(issues, id, core::now_rfc3339());
}

}  // namespace model::services::issues
