/*
 * Builds new issue records, appends them to an issue list, and reports Declined issues with a
 * similar title. create_issue takes the id from the workspace, while create_issue_in works on a
 * bare list with an id from the caller; both get their record from build_new_issue and finish in
 * add_created. That last step changes the shared list, so a failed build leaves the list as it
 * was.
 */
#include "model/services/issues/issue_create.hpp"

#include <algorithm>

#include "core/time.hpp"
#include "model/services/issues/contract.hpp"
#include "model/services/issues/issue_edit.hpp"
#include "model/workspace/issue_ids.hpp"
#include "model/records/service_text.hpp"
#include "model/workspace/workspace.hpp"

namespace model::services::issues {

using namespace records;
using namespace workspace;

// Splits at every code point that is not alphanumeric and keeps lowercased words of four or more
// code points. "Fix the login-page crash" gives crash, login and page; "Fix" and "the" are too
// short. The set drops repeats.
std::set<std::string> title_words(std::string_view title) {
  std::set<std::string> words;
  std::string word;
  std::size_t chars = 0;
  const auto flush = [&] {
    if (chars >= 4) words.insert(unicode_lower_text(word));
    word.clear();
    chars = 0;
  };
  for (std::size_t pos = 0; pos < title.size();) {
    const std::size_t start = pos;
    // utf8_next moves pos past the character, which is what advances this loop; start keeps where
    // its bytes begin. Counting characters rather than bytes applies the same length rule to
    // non-ASCII words.
    const char32_t c = utf8_next(title, pos);
    if (is_unicode_alphanumeric(c)) {
      word.append(title.substr(start, pos - start));
      ++chars;
    } else {
      flush();
    }
  }
  // A title that ends in a word has no separator after it, so the last word is flushed here.
  flush();
  return words;
}

std::vector<SimilarRetiredIssue> similar_retired_issues(std::span<const WorkspaceIssue> issues,
                                                        std::string_view title) {
  const auto words = title_words(title);
  if (words.empty()) return {};
  struct Candidate {
    std::size_t score;
    const WorkspaceIssue* issue;
  };
  std::vector<Candidate> candidates;
  for (const auto& issue : issues) {
    if (issue.status != IssueStatus::Declined) continue;
    std::size_t shared = 0;
    // words is a set, so count gives 0 or 1 and the score is the number of distinct shared words.
    for (const auto& w : title_words(issue.title)) shared += words.count(w);
    // One common word is too weak a match. The stored pointer stays valid because the span is not
    // changed during the search.
    if (shared >= 2) candidates.push_back({shared, &issue});
  }
  // Best score first, with ties ordered by id, so the cut at kSimilarRetiredLimit is
  // deterministic.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.issue->id < b.issue->id;
  });
  std::vector<SimilarRetiredIssue> out;
  for (const auto& c : candidates) {
    if (out.size() == kSimilarRetiredLimit) break;
    out.push_back({c.issue->id, c.issue->title});
  }
  return out;
}

core::Status check_new_issue_request(const NewIssueRequest& request) {
  CORE_TRY(check_issue_title(request.title));
  CORE_TRY(check_document_target(request.document));
  // check_scope_contract returns a value when it objects, so a present report means failure.
  if (auto report = check_scope_contract(request.description)) return core::fail(*report);
  return {};
}

// An empty now means the current time; a caller that passes a stamp gets it recorded unchanged.
WorkspaceIssue new_issue_with_id(const NewIssueRequest& request, std::string id, std::string now) {
  WorkspaceIssue issue;
  issue.id = std::move(id);
  issue.title = std::string(trim_text(request.title));
  issue.status = request.status;
  issue.labels = request.labels;
  issue.description = std::string(trim_text(request.description));
  issue.source_file = document_export_path(request.document);
  issue.recorded_at = now.empty() ? core::now_rfc3339() : std::move(now);
  return issue;
}

core::Result<WorkspaceIssue> new_issue_record(const Workspace& workspace, const NewIssueRequest& request) {
  return build_new_issue(request, [&] { return next_issue_id(workspace, request.category); });
}

namespace {

CreatedIssue add_created(std::vector<WorkspaceIssue>& issues, WorkspaceIssue issue,
                         const std::vector<std::string>& decision_refs, const std::vector<std::string>& blockers) {
  issue.decision_refs = decision_refs;
  issue.depends_on = blockers;
  // Taken before the push, so a new issue that is itself Declined cannot match its own title, and
  // before the move below empties issue.
  CreatedIssue created{issue.id, issue.title, issue.status, similar_retired_issues(issues, issue.title)};
  // One Active issue at a time: the others drop to Backlog before the new one joins the list, so
  // it is not demoted with them.
  if (issue.status == IssueStatus::Active)
    for (auto& other : issues)
      if (other.status == IssueStatus::Active) other.status = IssueStatus::Backlog;
  issues.push_back(std::move(issue));
  return created;
}

}  // namespace

core::Result<CreatedIssue> create_issue(Workspace& workspace, const NewIssueRequest& request,
                                        const std::vector<std::string>& decision_refs,
                                        const std::vector<std::string>& blockers) {
  CORE_TRY_ASSIGN(issue, new_issue_record(workspace, request));
  return add_created(workspace.issues, std::move(issue), decision_refs, blockers);
}

core::Result<CreatedIssue> create_issue_in(std::vector<WorkspaceIssue>& issues, const NewIssueRequest& request,
                                           std::string id, const std::vector<std::string>& decision_refs,
                                           const std::vector<std::string>& blockers) {
  CORE_TRY_ASSIGN(issue, build_new_issue(request, [&]() -> core::Result<std::string> { return id; }));
  return add_created(issues, std::move(issue), decision_refs, blockers);
}

core::Json id_title_json(const SimilarRetiredIssue& issue) {
  core::Json j = core::Json::object();
  j["id"] = issue.id;
  j["title"] = issue.title;
  return j;
}

core::Json created_issue_json(const CreatedIssue& created) {
  core::Json j = core::Json::object();
  j["id"] = created.id;
  j["title"] = created.title;
  j["status"] = std::string(issue_status_label(created.status));
  // The key is left out when nothing matched, so readers must treat it as optional.
  if (!created.similar_retired.empty()) {
    core::Json list = core::Json::array();
    for (const auto& s : created.similar_retired) list.push_back(id_title_json(s));
    j["similar_retired"] = std::move(list);
  }
  return j;
}

}  // namespace model::services::issues
