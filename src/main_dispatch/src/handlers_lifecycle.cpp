// set, start, finish, handoff and takeover: thin handlers over the lifecycle
// verbs, which print the verdicts for people.
#include "core/join.hpp"
#include "handlers_lifecycle.hpp"

#include <algorithm>
#include <vector>

#include "git/repo.hpp"
#include "handlers.hpp"
#include "main_dispatch/dispatch.hpp"
#include "model/records/service_text.hpp"
#include "model/services/decisions/adr.hpp"
#include "model/services/issues/gates.hpp"
#include "model/services/issues/issue_edit.hpp"
#include "model/services/issues/service_status_words.hpp"
#include "model/services/lifecycle/lifecycle.hpp"
#include "model/workspace/workspace.hpp"
#include "main_dispatch/output.hpp"
#include "workspace_open.hpp"

namespace fs = std::filesystem;

namespace main_dispatch {

namespace {

// Prints an error, the verdict's warnings and a refusal's reasons; true
// when the verb failed or refused.
template <class Verdict>
bool failed_or_blocked(const core::Result<Verdict>& verdict) {
  // A verdict can end a verb in two ways: the Result holds an error, or it holds a verdict with
  // blocked set. Both print with error_line and return true, so callers need one test before they
  // read the verdict's fields.
  if (!verdict) {
    error_line(verdict.error().message);
    return true;
  }
  // Not every verdict type has a warnings member, so the requires test drops this loop where it is
  // absent and one template serves each verb. The loop runs before the blocked test, so warnings
  // show on success as well as on refusal.
  if constexpr (requires { verdict->warnings; })
    for (const auto& warning : verdict->warnings) err_line("kavel: " + warning);
  if (!verdict->blocked) return false;
  // All reasons go into one error line: two reasons "a" and "b" print as "a; b".
  error_line(core::join(verdict->reasons, "; "));
  return true;
}

// The Scope Contract check, then the unfinished-dependency check, which also
// puts an issue that is in no plan into the Backlog. False when the issue
// may not begin (the refusal is printed).
bool begin_gate(const fs::path& root, const model::workspace::Workspace& workspace, const std::string& id) {
  // The two checks run before the enrolment further down, so an issue refused by either of them is
  // not put into the Backlog by this call.
  if (const auto refusal = model::services::issues::begin_scope_refusal(workspace.issues, id)) {
    err(*refusal);
    return false;
  }
  const model::records::WorkspaceIssue* issue = find_issue(workspace.issues, id);
  // An unknown id passes the gate, which judges only issues it can find. handle_start has refused
  // such an id before it gets here; handle_set goes on to update_issue with it.
  if (!issue) return true;
  const auto unfinished = model::services::issues::unfinished_dependencies(workspace.issues, *issue);
  // With one unfinished id the text says "dependency", with A-1 and A-2 it says "dependencies:
  // A-1, A-2.".
  if (!unfinished.empty()) {
    err_line("Cannot begin " + id + ": blocked by unfinished " +
             (unfinished.size() == 1 ? "dependency" : "dependencies") + ": " + core::join(unfinished, ", ") + ".");
    err_line("Finish the blocker(s) first, or drop the edge with `kavel edit " + id + " --depends-on <ids|none>`.");
    return false;
  }
  // A failed enrolment is only a warning and the gate still opens. The call takes root, and
  // workspace is const here, so the object the caller holds does not show the new plan entry.
  if (auto enrolled = model::services::lifecycle::enrol_in_backlog_if_unplanned(root, id); !enrolled)
    err_line("Warning: could not enroll " + id + " into Backlog: " + enrolled.error().message);
  return true;
}

// Prints the decisions chosen for this issue, or the accepted decisions when the id is not in the
// workspace. With no block to show it prints nothing, not even the blank line. The callers run it
// last, after their own success lines.
void print_governing_decisions(const model::workspace::Workspace& workspace, const std::string& id) {
  const model::records::WorkspaceIssue* issue = find_issue(workspace.issues, id);
  auto block = issue ? model::services::decisions::governing_decisions_block(workspace.decisions, *issue)
                     : model::services::decisions::accepted_decisions_block(workspace.decisions);
  if (!block) return;
  out_line("");
  out_line(*block);
}

// Lists the ids of active issues in workspace order. The ids are copied out, so the list
// handle_set takes before its edit stays as it was while update_issue changes the issues.
std::vector<std::string> active_ids(const model::workspace::Workspace& workspace) {
  std::vector<std::string> ids;
  for (const auto& issue : workspace.issues)
    if (issue.status == model::records::IssueStatus::Active) ids.push_back(issue.id);
  return ids;
}

}  // namespace

// ---- set --------------------------------------------------------------------------------------

int handle_set(const fs::path& root, const std::string& id, const std::string& status_text) {
  model::workspace::Workspace workspace = open_workspace_or_exit(root);
  // Spaces around the status word are cut first, so the parser and its error message see only the
  // word.
  const std::string trimmed(model::records::trim_text(status_text));
  auto status = model::services::issues::parse_issue_status(trimmed);
  if (!status) {
    error_line(status.error().message);
    return kExitFailure;
  }
  // The test is on the parsed value, so whatever spelling the parser accepts for done is turned
  // away here. Nothing has been changed at this point.
  if (*status == model::records::IssueStatus::Done) {
    error_line("Use `kavel land " + id + "` to mark an issue done once it is accepted into the main branch");
    return kExitFailure;
  }
  const bool activating = *status == model::records::IssueStatus::Active;
  // Only an activation passes through the gate; other statuses are set without looking at contract
  // or dependencies. It runs before the edit is built, so a refusal leaves the issue and the
  // store's copy of it alone.
  if (activating && !begin_gate(root, workspace, id)) return kExitFailure;
  model::services::issues::IssueEdit edit;
  edit.status = *status;
  // The current head commit goes into the edit only on activation; for other statuses this field
  // of the edit stays as constructed.
  if (activating) edit.base_commit = git::git_head_commit(root.string());
  // This must be taken before update_issue, which edits workspace.issues in place. Taken later, it
  // would equal the list made after the edit and no change could be seen.
  const std::vector<std::string> before = active_ids(workspace);
  if (auto updated = model::services::issues::update_issue(workspace.issues, id, edit); !updated) {
    error_line(updated.error().message);
    return kExitFailure;
  }
  // An activation and the focus naming it go in one store write. When that
  // write is refused (store.meta cannot be written), the activation is made
  // on its own and the focus tried after it, as its own write.
  bool focused = false;
  core::Status saved;
  if (activating)
    focused = static_cast<bool>(
        saved = model::workspace::save_workspace(workspace, model::workspace::SaveOptions::with_focus(id)));
  // Reached with focused false in two cases: a status other than active, which has no focus to
  // write, and an activation whose joint write was refused. The result replaces the earlier one,
  // so the check below judges the last save that was tried.
  if (!focused) saved = model::workspace::save_workspace(workspace);
  if (!saved) {
    error_line(saved.error().message);
    return kExitFailure;
  }
  out_line("Edited [" + id + "]");
  // The two lists are compared both ways. With A-1 active before and A-2 after, demoted holds A-1,
  // gained is true, and the line reads "Active issue is now: A-2 (demoted from active: A-1).".
  const std::vector<std::string> after = active_ids(workspace);
  std::vector<std::string> demoted;
  for (const auto& b : before)
    if (std::find(after.begin(), after.end(), b) == after.end()) demoted.push_back(b);
  const bool gained = std::any_of(after.begin(), after.end(), [&](const auto& a) {
    return std::find(before.begin(), before.end(), a) == before.end();
  });
  // Setting an already active issue to active again changes neither list, so no line is printed.
  // If the last active issue leaves that status, the line names "none" and the demoted id.
  if (gained || !demoted.empty()) {
    const std::string now = after.empty() ? "none" : core::join(after, ", ");
    out_line(demoted.empty()
                 ? "Active issue is now: " + now + "."
                 : "Active issue is now: " + now + " (demoted from active: " + core::join(demoted, ", ") + ").");
  }
  if (activating) {
    // By now the activation is saved, so a focus that cannot be set is a warning and the command
    // still returns kExitOk. When the joint write succeeded the focus is already stored and this
    // step is skipped.
    if (!focused)
      if (auto focus = model::services::lifecycle::set_focus_issue(workspace.root, id); !focus)
        err_line("Warning: set active succeeded but could not set current focus: " + focus.error().message);
    print_governing_decisions(workspace, id);
  }
  return kExitOk;
}

// ---- start ------------------------------------------------------------------------------------

int handle_start(const fs::path& root, const std::string& id) {
  model::workspace::Workspace workspace = open_workspace_or_exit(root);
  // The pointer leads into workspace.issues, so it is good only while that vector is left
  // unchanged.
  const model::records::WorkspaceIssue* issue = find_issue(workspace.issues, id);
  if (!issue) {
    error_line("issue " + id + " not found");
    return kExitFailure;
  }
  // Before the begin gate, which would enrol the finished issue in the Backlog.
  if (issue->status != model::records::IssueStatus::Declined)
    if (auto closed = model::services::lifecycle::closed_issue_refusal(*issue, "started")) {
      // A declined issue does not reach this refusal: it skips the check and goes on to the gate
      // and to lifecycle::start.
      error_line(*closed);
      return kExitFailure;
    }
  if (!begin_gate(root, workspace, id)) return kExitFailure;
  auto verdict = model::services::lifecycle::start(root, id);
  if (failed_or_blocked(verdict)) return kExitFailure;
  // ATTACHED means the caller already held the issue. Each other status that got past
  // failed_or_blocked is reported as a fresh start.
  out_line(verdict->status == "ATTACHED" ? "Resumed " + id + " (you already own it)"
                                         : "Started " + id + " \u2014 you own it now");
  out_line("  branch=kavel/" + id);
  if (verdict->worktree) out_line("  worktree=" + *verdict->worktree);
  // lifecycle::start was given only root, so the workspace loaded at the top still shows the issue
  // as it was before. It is opened again to print the owner the issue has now; with no owner
  // recorded, the line is left out.
  const model::workspace::Workspace reloaded = open_workspace_or_exit(root);
  if (const auto* now = find_issue(reloaded.issues, id); now && now->owner_id)
    out_line("  owner=" + *now->owner_id);
  print_governing_decisions(workspace, id);
  return kExitOk;
}

// ---- finish -----------------------------------------------------------------------------------

int handle_finish(const fs::path& root, const std::string& id) {
  // The handler loads no workspace of its own: lifecycle::finish works from root, and the lines
  // below are built from its verdict alone.
  auto verdict = model::services::lifecycle::finish(root, id);
  if (failed_or_blocked(verdict)) return kExitFailure;
  out_line("Finished " + id + ". Ownership released, worktree removed.");
  // Set when uncommitted files were kept as a commit; otherwise the line is not printed. The
  // commit id is cut to its first 12 characters, and a shorter one would be shown whole, since
  // substr stops at the end.
  if (const auto& p = verdict->preserved)
    out_line("Preserved " + std::to_string(p->file_count) + " uncommitted file(s) as commit " + p->commit.substr(0, 12) +
             " on " + p->reference + ". Recover with `" + p->recover_hint + "`.");
  return kExitOk;
}

// ---- handoff and takeover ---------------------------------------------------------------------

int handle_handoff(const fs::path& root, const std::string& id, const std::string& to) {
  auto verdict = model::services::lifecycle::handoff(root, id, to);
  if (failed_or_blocked(verdict)) return kExitFailure;
  // The owner named by the verdict is shown in preference to the name as typed, which only fills
  // in when the verdict gives none.
  out_line("Handed off " + id + " to " + verdict->owner.value_or(to) + " (ownership epoch " +
           std::to_string(verdict->ownership_epoch) + ").");
  return kExitOk;
}

// Three outcomes are told apart: an error fails, NOOP succeeds without a change of owner, and the
// rest is printed as a completed takeover with the new ownership epoch.
int handle_takeover(const fs::path& root, const std::string& id) {
  auto verdict = model::services::lifecycle::takeover(root, id, "explicit takeover from the CLI");
  if (!verdict) {
    error_line(verdict.error().message);
    return kExitFailure;
  }
  // This must be tested before the final message, which would otherwise claim that the issue came
  // from somebody else. It returns kExitOk, because the caller already has what was asked for.
  if (verdict->status == "NOOP") {
    out_line(id + " is already yours \u2014 nothing to take over. `kavel start " + id + "` resumes it.");
    return kExitOk;
  }
  // When the verdict names no previous owner, the name's place in the line stays empty.
  out_line("Took over " + id + " from " + verdict->previous_owner.value_or("") + " (ownership epoch " +
           std::to_string(verdict->ownership_epoch) +
           "). Their branch is preserved; they can no longer complete this issue.");
  return kExitOk;
}

}  // namespace main_dispatch
