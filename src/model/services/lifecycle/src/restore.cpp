/*
 * Checks whether a repository can be rewound to the commit an issue landed as, and carries that
 * rewind out. The preview gathers git facts and turns each obstacle into a refusal with a kind and
 * a detail, changing nothing. The apply step runs the same preview again, adds a check that HEAD
 * is still where the caller last saw it, and stops on any refusal. Otherwise it creates the
 * restore commit, reopens the issues that commit undid, saves the workspace and then tries to
 * push, in that order.
 */
#include "model/services/lifecycle/restore.hpp"

#include <algorithm>

#include "core/join.hpp"
#include "git/integration_publish.hpp"
#include "git/repo.hpp"
#include "git/store_remote.hpp"
#include "model/records/issue_parts.hpp"
#include "model/records/service_text.hpp"
#include "model/services/issues/service_comments.hpp"
#include "model/services/issues/service_labels.hpp"
#include "model/workspace/workspace.hpp"

namespace fs = std::filesystem;

namespace model::services::lifecycle {

using namespace records;
using namespace workspace;
using namespace issues;

namespace {

core::Json refusals_json(const std::vector<RestoreRefusal>& refusals) {
  core::Json list = core::Json::array();
  for (const auto& r : refusals) list.push_back({{"kind", r.kind}, {"detail", r.detail}});
  return list;
}

// An unset optional leaves its key out of the object altogether, so a reader must test for the key
// rather than for null or an empty string.
void put_if(core::Json& j, const char* key, const std::optional<std::string>& value) {
  if (value) j[key] = *value;
}

std::string short8(const std::string& id) { return id.substr(0, 8); }

// Carries over the target and HEAD the preview found, so a refused caller can see what was
// compared. The fields new_commit, reopened and publish are not filled in, because nothing has
// been done at this point.
RestoreResult refused_verdict(std::string_view id, const RestoreAssessment& preview,
                              std::vector<RestoreRefusal> refusals) {
  RestoreResult result;
  result.status = "REFUSED";
  result.issue_id = std::string(id);
  result.target_commit = preview.target_commit;
  result.previous_head = preview.expected_head;
  result.refusals = std::move(refusals);
  return result;
}

}  // namespace

core::Json to_json(const RestoreAssessment& a) {
  core::Json j = core::Json::object();
  j["status"] = a.status;
  j["issue_id"] = a.issue_id;
  put_if(j, "target_commit", a.target_commit);
  put_if(j, "target_tree", a.target_tree);
  put_if(j, "expected_head", a.expected_head);
  j["changed_paths"] = a.changed_paths;
  j["reopen_issue_ids"] = a.reopen_issue_ids;
  j["refusals"] = refusals_json(a.refusals);
  return j;
}

core::Json to_json(const RestoreResult& r) {
  core::Json j = core::Json::object();
  j["status"] = r.status;
  j["issue_id"] = r.issue_id;
  put_if(j, "target_commit", r.target_commit);
  put_if(j, "previous_head", r.previous_head);
  put_if(j, "new_commit", r.new_commit);
  j["reopened"] = r.reopened;
  j["refusals"] = refusals_json(r.refusals);
  put_if(j, "publish", r.publish);
  return j;
}

// Returns an error for an unknown issue id or when no git root is found. Every other obstacle is
// collected as a refusal inside a successful result, so the caller sees all of them at once
// instead of fixing one per run.
core::Result<RestoreAssessment> restore_preview(const std::vector<WorkspaceIssue>& issues, const fs::path& root,
                                                std::string_view id) {
  auto it = std::find_if(issues.begin(), issues.end(), [&](const WorkspaceIssue& i) { return i.id == id; });
  if (it == issues.end()) return core::fail("issue '" + std::string(id) + "' not found");
  RestoreAssessment a;
  a.issue_id = std::string(id);
  const std::string i(id);
  if (it->status != IssueStatus::Done)
    a.refusals.push_back({"issue_not_landed", "issue " + i +
                                                  " is not DONE; only a landed issue's recorded identity can anchor a "
                                                  "restore"});
  const auto commit = land_field(*it, kLandCommitKey);
  const auto tree = land_field(*it, kLandTreeKey);
  // Both halves of the identity are needed. With one missing the refusal is recorded, yet the git
  // checks below still run on whatever is present.
  if (!commit || !tree)
    a.refusals.push_back({"missing_identity", "issue " + i + " has no recorded landing identity (" +
                                                  std::string(kLandCommitKey) + "/" + std::string(kLandTreeKey) +
                                                  "); there is nothing verifiable to restore to"});
  CORE_TRY_ASSIGN(git_root, git::find_git_root(root));
  const std::string repo = git_root.string();
  // A recorded commit reaches git only as an object id.
  std::optional<std::string> target;
  // A recorded value that does not have the form of an object id leaves target empty, so the text
  // is not handed to git as a revision.
  if (commit && git::looks_like_object_id(*commit)) target = commit;
  const git::RestorePreviewFacts facts = git::restore_preview_facts(repo, target);
  if (commit) {
    if (!facts.target_commit) {
      a.refusals.push_back(
          {"unverified_identity", "recorded landing commit " + *commit + " does not resolve in this repository"});
    } else {
      // Compared only when both trees are known. A missing recorded tree has already produced
      // missing_identity above.
      if (tree && facts.target_tree && *tree != *facts.target_tree)
        a.refusals.push_back({"unverified_identity", "recorded landing tree " + *tree + " does not match commit " +
                                                         *facts.target_commit + "'s tree " + *facts.target_tree});
      // Equality is tested before ancestry, so at most one of these two refusals is added: being
      // at the target means there is nothing to do, and ancestry matters only when HEAD is
      // elsewhere.
      if (facts.head_is_target)
        a.refusals.push_back({"nothing_to_restore", "HEAD is already at the recorded landing commit"});
      else if (!facts.target_is_ancestor)
        a.refusals.push_back({"non_ancestor_target", "landing commit " + *facts.target_commit +
                                                         " is not an ancestor of HEAD; a restore only rewinds along "
                                                         "this branch's own history (DEC-75)"});
    }
  }
  if (facts.dirty)
    a.refusals.push_back(
        {"dirty_tree", "the working tree has uncommitted tracked changes; commit or stash them before restoring"});
  if (!facts.untracked_collisions.empty())
    a.refusals.push_back({"untracked_collision", "untracked files would be overwritten by the restore: " +
                                                     core::join(facts.untracked_collisions, ", ")});
  // The pair holds the ahead count first and the behind count second, so {2, 3} reads as "2 ahead
  // and 3 behind".
  if (facts.diverged)
    a.refusals.push_back({"diverged", fill("the checked-out branch is {} ahead and {} behind its upstream; reconcile "
                                           "before restoring",
                                           {num(facts.diverged->first), num(facts.diverged->second)})});
  // The status follows from the list alone, so a new check needs only to push its refusal before
  // this line.
  a.status = a.refusals.empty() ? "OK" : "REFUSED";
  // The facts are copied even for a REFUSED assessment. The expected_head given here is the value
  // the caller hands back to restore_apply.
  a.target_commit = facts.target_commit;
  a.target_tree = facts.target_tree;
  a.expected_head = facts.head;
  a.changed_paths = facts.changed_paths;
  a.reopen_issue_ids = facts.reopen_issue_ids;
  return a;
}

// Moves the undone issues back to Backlog in memory only; the caller must save the workspace. The
// returned ids are those actually changed, which may be fewer than the commit undid.
std::vector<std::string> reopen_restored_issues(Workspace& workspace, const git::RestoreCommit& restore) {
  std::vector<std::string> reopened;
  for (const auto& id : restore.undone_issue_ids) {
    auto it = std::find_if(workspace.issues.begin(), workspace.issues.end(),
                           [&](const WorkspaceIssue& i) { return i.id == id; });
    // Ids the workspace does not hold, and issues that are not Done, are skipped. An id listed
    // twice is reopened once, because its status is already Backlog the second time.
    if (it == workspace.issues.end() || it->status != IssueStatus::Done) continue;
    it->status = IssueStatus::Backlog;
    // The closing marks go together with the Done status, so a Backlog issue does not still carry
    // who completed it and when.
    it->closed_at.reset();
    it->completed_by.reset();
    reopened.push_back(id);
  }
  const std::string note = "Reopened by kavel restore: this issue's landed commit was undone by restore commit " +
                           short8(restore.new_commit) + " (tree restored to " + short8(restore.target_commit) +
                           "; DEC-75 safe rewind).";
  for (const auto& id : reopened) (void)add_comment_by_id(workspace.issues, id, "", note);
  return reopened;
}

// Returns an error when the workspace, the git root or the save fails, and a REFUSED result when
// the restore itself may not proceed.
core::Result<RestoreResult> restore_apply(const fs::path& root, std::string_view id, std::string_view expected_head) {
  CORE_TRY_ASSIGN(workspace, open_workspace(root));
  CORE_TRY_ASSIGN(preview, restore_preview(workspace.issues, root, id));
  // A copy, because refused_verdict still reads the preview after this list has grown and been
  // moved away.
  std::vector<RestoreRefusal> refusals = preview.refusals;
  // Guards against HEAD moving between the caller's preview and this call. The comparison is on
  // the whole string, so an abbreviated hash counts as stale.
  if (!preview.expected_head)
    refusals.push_back({"stale_expected_head", "could not resolve HEAD to compare against expected_head"});
  else if (*preview.expected_head != expected_head)
    refusals.push_back({"stale_expected_head", "expected_head " + std::string(expected_head) + " is stale; HEAD is now " +
                                                   *preview.expected_head +
                                                   " \u2014 re-run preview and pass back its expected_head"});
  // Last gate on the assessment; nothing has been written up to here.
  if (!refusals.empty()) return refused_verdict(id, preview, std::move(refusals));
  // Keeps the dereference of target_commit below valid even if an assessment carries no refusal
  // and no target.
  if (!preview.target_commit)
    return refused_verdict(id, preview,
                           {{"missing_identity", "no resolved target commit despite a refusal-free assessment"}});
  CORE_TRY_ASSIGN(git_root, git::find_git_root(root));
  const std::string repo = git_root.string();
  // The commit must come before the reopening, which needs its list of undone issues and its new
  // commit id for the note. A failure here is reported as a refusal, with no issue touched.
  auto restore = git::create_restore_commit(repo, *preview.target_commit);
  if (!restore) return refused_verdict(id, preview, {{"core_refused", restore.error().message}});
  RestoreResult result;
  result.reopened = reopen_restored_issues(workspace, *restore);
  // The save is skipped when no issue changed. It runs before the push, which sends the main
  // branch and the store together.
  if (!result.reopened.empty()) CORE_TRY(save_workspace(workspace));
  // A failed or deferred push does not undo the local restore: the status is still RESTORED, and
  // the publish text tells the caller what happened.
  auto pushed = git::push_main_and_store_atomic(repo, git::default_branch(repo), git::store_push_timeout());
  // A push the remote deferred published nothing, and says so.
  if (!pushed) result.publish = "restore recorded locally; publish failed: " + pushed.error().message;
  else if (pushed->kind == git::StoreSyncOutcome::Kind::Deferred)
    result.publish = "restore recorded locally; publish failed: " + pushed->reason;
  else result.publish = "published (fast-forward only, no force-push)";
  result.status = "RESTORED";
  result.issue_id = std::string(id);
  result.target_commit = restore->target_commit;
  result.previous_head = preview.expected_head;
  result.new_commit = restore->new_commit;
  return result;
}

}  // namespace model::services::lifecycle
