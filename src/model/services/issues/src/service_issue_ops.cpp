/*
 * Carries out issue commands against a loaded workspace: renaming ids, moving issues between
 * documents, deleting, assessing version impact and retiring. Commands check their input first,
 * then change the records in memory, then save, so a rejected argument leaves the records as they
 * were. Declining and superseding share release_retired_issue, which also removes the issue's git
 * worktree, ends its ownership and tries to drop its branch. rename_issue_id is the exception to
 * the saving: it edits only the vector it is given and leaves storing to the caller.
 */
#include "model/services/issues/service_issue_ops.hpp"

#include <algorithm>
#include <iostream>
#include <set>

#include "core/join.hpp"
#include "core/time.hpp"
#include "git/repo.hpp"
#include "git/runner.hpp"
#include "model/services/issues/issue_edit.hpp"
#include "model/services/people/ownership.hpp"
#include "model/services/people/people_service.hpp"
#include "model/services/issues/service_labels.hpp"
#include "model/records/service_text.hpp"
#include "model/workspace/workspace.hpp"

namespace model::services::issues {

using namespace records;
using namespace workspace;
using namespace people;

namespace {

namespace fs = std::filesystem;

}  // namespace

core::Status check_issue_id_rename(const std::vector<WorkspaceIssue>& issues, std::string_view old_id,
                                   std::string_view new_id) {
  // The two ids face different checks: the old one has to be an issue reference, while the new one
  // must parse as a categorical id.
  if (!is_issue_ref(old_id)) return core::fail("Malformed source id '" + std::string(old_id) + "'");
  if (!parse_issue_id(new_id))
    return core::fail("Target id '" + std::string(new_id) + "' must be a categorical id (e.g. ISS-42)");
  if (!find_issue(issues, old_id)) return core::fail("Issue '" + std::string(old_id) + "' not found");
  // This also refuses renaming an id to itself, because the issue is then found under the new id.
  if (find_issue(issues, new_id)) return core::fail("Issue '" + std::string(new_id) + "' already exists");
  return {};
}

// Both ids are views and must not point into the strings of these issues. Rewriting the matching
// issue's id would otherwise change the text that later references are compared with.
core::Status rename_issue_id(std::vector<WorkspaceIssue>& issues, std::string_view old_id, std::string_view new_id) {
  // Runs before the first edit, so a failed check leaves no half-renamed set.
  CORE_TRY(check_issue_id_rename(issues, old_id, new_id));
  const auto rewrite = [&](std::string& ref) {
    if (ref == old_id) ref = std::string(new_id);
  };
  // Every issue is visited, not just the renamed one, because links, dependencies and lineage in
  // other issues hold the id as plain text.
  for (auto& issue : issues) {
    rewrite(issue.id);
    for (auto& r : issue.links) rewrite(r);
    for (auto& r : issue.depends_on) rewrite(r);
    for (auto& r : issue.decomposed_into) rewrite(r);
    if (issue.decomposed_from) rewrite(*issue.decomposed_from);
    if (issue.superseded_by) rewrite(*issue.superseded_by);
  }
  return {};
}

// Explicit ids take precedence: the selects callback is consulted only when given_ids is empty. If
// nothing is selected, the workspace is still saved and the result is 0.
core::Result<std::size_t> move_issues_to_document(Workspace& workspace,
                                                  const std::function<bool(const WorkspaceIssue&)>& selects,
                                                  const std::vector<std::string>& given_ids, std::string_view target) {
  std::vector<std::string> ids = given_ids;
  if (ids.empty() && selects)
    for (const auto& issue : workspace.issues)
      if (selects(issue)) ids.push_back(issue.id);
  CORE_TRY_ASSIGN(path, check_document_target(target));
  std::vector<std::string> unknown;
  // All ids are checked before any issue is touched. A malformed id stops at once, while unknown
  // ids are gathered so that one message can name them together.
  for (const auto& id : ids) {
    if (!is_issue_ref(id)) return core::fail("Malformed issue id '" + id + "'");
    if (!find_issue(workspace.issues, id)) unknown.push_back(id);
  }
  if (!unknown.empty()) return core::fail("Unknown issue id(s): " + core::join(unknown, ", "));
  // The set folds repeated ids, so the count is of issues and not of arguments: {A, A} moves one.
  // An issue already in the target document is counted too.
  const std::set<std::string, std::less<>> wanted(ids.begin(), ids.end());
  std::size_t moved = 0;
  for (auto& issue : workspace.issues)
    if (wanted.contains(issue.id)) {
      issue.source_file = path;
      ++moved;
    }
  CORE_TRY(save_workspace(workspace));
  return moved;
}

// A cancelled deletion returns success, so callers cannot tell it from a completed one by the
// status.
core::Status cli_delete(Workspace& workspace, std::string_view id, bool force, std::istream& in, std::ostream& out) {
  const WorkspaceIssue* issue = find_issue(workspace.issues, id);
  if (!issue) return core::fail("Issue " + std::string(id) + " not found");
  if (!force) {
    out << "Delete [" << id << "] " << issue->title << " permanently? [y/N] ";
    // The prompt has no line end, so it is flushed to be visible before the read blocks.
    out.flush();
    if (!out) return core::fail("Failed to flush stdout: write error");
    std::string answer;
    std::getline(in, answer);
    // Only a broken stream is an error. End of input leaves the answer empty, which falls through
    // to the cancellation below.
    if (in.bad()) return core::fail("Failed to read confirmation: read error");
    const std::string word = ascii_lower(trim_text(answer));
    if (word != "y" && word != "yes") {
      out << "Deletion cancelled.\n";
      return {};
    }
  }
  IssueDeletion deletion;
  CORE_TRY_ASSIGN(removed, workspace.delete_issue(id, &deletion));
  // The messages use the returned record, because the issue pointer refers to an element that the
  // deletion has taken out of the workspace.
  out << "Deleted [" << removed.id << "] " << removed.title << "\n";
  if (deletion.unlinked_issues > 0)
    out << "Removed " << removed.id << " from the links and blockers of " << deletion.unlinked_issues
        << (deletion.unlinked_issues == 1 ? " issue.\n" : " issues.\n");
  if (deletion.pruned_plan_entries > 0)
    out << "Pruned " << deletion.pruned_plan_entries
        << (deletion.pruned_plan_entries == 1 ? " plan entry" : " plan entries") << " referencing " << removed.id
        << ".\n";
  return {};
}

core::Status cli_delete(Workspace& workspace, std::string_view id, bool force) {
  return cli_delete(workspace, id, force, std::cin, std::cout);
}

core::Result<VersionImpactAssessment> parse_version_impact(std::string_view impact,
                                                           const std::vector<std::string>& facts) {
  const std::string word = ascii_lower(trim_text(impact));
  VersionImpactAssessment assessment;
  if (word == "none")
    assessment.impact = VersionImpact::None;
  else if (word == "patch")
    assessment.impact = VersionImpact::Patch;
  else if (word == "minor")
    assessment.impact = VersionImpact::Minor;
  else if (word == "major")
    assessment.impact = VersionImpact::Major;
  else
    return core::fail("invalid version impact '" + word + "': expected one of none, patch, minor, major");
  // Blank facts are dropped before the count is tested, so "minor" with just "  " is refused.
  // "none" needs no facts but keeps those given.
  for (const auto& fact : facts)
    if (!is_blank(fact)) assessment.facts.emplace_back(trim_text(fact));
  if (assessment.impact != VersionImpact::None && assessment.facts.empty())
    return core::fail("a " + word + " version impact requires at least one hard fact justifying it");
  return assessment;
}

core::Result<VersionImpactAssessment> cli_version_assess(Workspace& workspace, std::string_view id,
                                                         std::string_view impact,
                                                         const std::vector<std::string>& facts) {
  // Parsing comes first, so a bad impact or a missing fact is reported before the id is looked up.
  CORE_TRY_ASSIGN(assessment, parse_version_impact(impact, facts));
  WorkspaceIssue* issue = find_issue(workspace.issues, id);
  if (!issue) return core::fail("Issue " + std::string(id) + " not found");
  issue->version_impact = assessment;
  CORE_TRY(save_workspace(workspace));
  return assessment;
}

// Unlike declining, shelving only edits and saves the record; worktree, ownership and branch stay
// as they are.
core::Status cli_shelve(Workspace& workspace, std::string_view id, std::string_view reason) {
  WorkspaceIssue* issue = find_issue(workspace.issues, id);
  if (!issue) return core::fail("Issue " + std::string(id) + " not found");
  CORE_TRY(apply_shelve(*issue, reason));
  return save_workspace(workspace);
}

core::Result<bool> cli_decline(Workspace& workspace, const fs::path& root, std::string_view id,
                               std::string_view reason) {
  WorkspaceIssue* issue = find_issue(workspace.issues, id);
  if (!issue) return core::fail("Issue " + std::string(id) + " not found");
  // The record is already declined in memory when the release starts. If the release fails on a
  // dirty worktree, that change has not been saved.
  CORE_TRY(apply_decline(*issue, reason));
  return release_retired_issue(workspace, root, id);
}

core::Result<bool> cli_supersede(Workspace& workspace, const fs::path& root, std::string_view id,
                                 std::string_view replacement, std::string_view reason) {
  WorkspaceIssue* issue = find_issue(workspace.issues, id);
  if (!issue) return core::fail("Issue " + std::string(id) + " not found");
  // apply_supersede checks neither that the replacement exists nor that it differs from the issue,
  // so both are settled here. Trimming first lets " ISS-7 " be recognised as ISS-7 in both tests.
  const std::string rep(trim_text(replacement));
  if (!find_issue(workspace.issues, rep)) return core::fail("Replacement issue " + rep + " not found");
  if (id == rep) return core::fail("an issue cannot supersede itself");
  CORE_TRY(apply_supersede(*issue, rep, reason));
  return release_retired_issue(workspace, root, id);
}

std::string worktree_refusal_text(std::string_view id, const std::vector<std::string>& files,
                                  const fs::path& worktree) {
  std::string what = files.empty() ? std::string("work") : num(files.size()) + " file(s) of work";
  std::string list;
  if (!files.empty()) {
    // At most three names are shown: five files a to e give "5 file(s) of work (a, b, c, …)". With
    // no names the text just says "work".
    std::vector<std::string> shown(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(3, files.size())));
    list = " (" + core::join(shown, ", ") + (files.size() > 3 ? ", \u2026" : "") + ")";
  }
  return fill("refusing to delete the {} worktree: git reports it still holds {}{} that no commit contains. Try "
              "`kavel finish {}` (MCP: `kavel_stop`), which commits uncommitted work onto the execution branch, or "
              "commit/move it yourself. Worktree: {}",
              {id, what, list, id, worktree.string()});
}

namespace {

// Removes a clean worktree; a worktree with uncommitted or untracked files
// is left alone and the refusal names them.
core::Status remove_clean_worktree(const fs::path& git_root, const fs::path& worktree, std::string_view id) {
  // Asking for all untracked files lists them one by one instead of naming only their folder, so
  // the count in the refusal is of files.
  CORE_TRY_ASSIGN(status, git::git_output_bounded(worktree.string(), {"status", "--porcelain", "--untracked-files=all"}));
  std::vector<std::string> files;
  for (const std::string_view line : text_lines(status))
    if (line.size() > 3) files.emplace_back(line.substr(3));
  if (!files.empty()) return core::fail(worktree_refusal_text(id, files, worktree));
  return git::git_run(git_root.string(), {"worktree", "remove", worktree.string()});
}

}  // namespace

// Expects the retirement to be in the workspace already and saves it on each path that succeeds.
// The result is true only when a worktree existed and was removed; releasing just an owner gives
// false.
core::Result<bool> release_retired_issue(Workspace& workspace, const fs::path& root, std::string_view id) {
  const auto git_root = git::find_git_root(root);
  if (!git_root) {
    CORE_TRY(save_workspace(workspace));
    return false;
  }
  // A malformed stored id never becomes a folder or a git argument.
  const bool safe_id = is_path_safe_issue_id(id);
  const fs::path worktree = *git_root / ".kavel" / "worktrees" / std::string(safe_id ? id : "");
  // With an error code, exists reports a failed lookup as false instead of throwing.
  std::error_code ec;
  const bool present = safe_id && fs::exists(worktree, ec);
  WorkspaceIssue* issue = find_issue(workspace.issues, id);
  // Copied, not referenced, because the ownership transition below works on the same issue and
  // still needs the old owner.
  const std::optional<std::string> owner = issue ? issue->owner_id : std::nullopt;
  if (!present && !owner) {
    CORE_TRY(save_workspace(workspace));
    return false;
  }
  if (owner) {
    const auto acting = resolve_acting_person(workspace);
    // Another person's worktree, ownership and branch are left untouched, also when the acting
    // person cannot be determined. The retirement itself is still saved. An issue without an owner
    // skips this test.
    if (!acting || *acting != *owner) {
      CORE_TRY(save_workspace(workspace));
      return false;
    }
  }
  // Goes before the ownership change and the save, so a refusal leaves the stored record as it
  // was. It also has to precede the branch deletion, since git will not delete a branch that is
  // checked out in a worktree.
  if (present) CORE_TRY(remove_clean_worktree(*git_root, worktree, id));
  if (owner && issue)
    (void)record_ownership_transition(*issue, OwnershipTransitionKind::Stop, *owner, std::nullopt, std::nullopt,
                                      core::now_rfc3339());
  CORE_TRY(save_workspace(workspace));
  // The execution branch goes only when it holds nothing beyond what is
  // merged (`branch -d` refuses otherwise); its outcome is not reported.
  if (safe_id) (void)git::git_run(git_root->string(), {"branch", "-d", "kavel/" + std::string(id)});
  return present;
}

}  // namespace model::services::issues
