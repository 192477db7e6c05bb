/*
 * Moves an issue between owners and keeps its git worktree, the focus entry and the backlog plan
 * in line with that. An ownership change is made on the in-memory issue through
 * record_ownership_transition and counts only once save_workspace succeeds. Start saves the new
 * owner before it creates a worktree, and finish saves the release before it tears one down, so
 * the store decides who holds the issue. Many refusals come back as a BLOCKED verdict with
 * reasons, which the to_json functions render, while failed reads and writes come back as errors.
 * The completion fence near the end compares the stored owner with the acting person without
 * changing anything.
 */
#include "model/services/lifecycle/lifecycle.hpp"

#include <algorithm>
#include <system_error>

#include "core/time.hpp"
#include "git/repo.hpp"
#include "model/records/service_text.hpp"
#include "model/services/issues/gates.hpp"
#include "model/services/issues/issue_edit.hpp"
#include "model/services/people/ownership.hpp"
#include "model/services/people/people_service.hpp"
#include "model/services/plans/plan_state.hpp"
#include "model/store/store_io.hpp"
#include "model/workspace/store_owner.hpp"
#include "model/workspace/workspace.hpp"
#include "model/workspace/workspace_ops.hpp"

namespace fs = std::filesystem;

namespace model::services::lifecycle {

using namespace records;
using namespace store;
using namespace workspace;
using namespace people;
using namespace issues;

namespace {

std::string not_found(std::string_view id) { return "issue '" + std::string(id) + "' not found"; }

// An id that will name a folder and a branch: a well-formed issue id.
core::Status check_path_id(std::string_view id) {
  // Start and finish call this before they open the store, so a malformed id ends as an error, not
  // as a BLOCKED verdict. Both tests must pass: one is the issue id rule, the other is git's own
  // rule for worktree names.
  if (!is_path_safe_issue_id(id) || !git::worktree_id_is_safe(id))
    return core::fail("Malformed issue id '" + std::string(id) + "'");
  return {};
}

// Falls back in two steps: the display label from the people list, then the raw owner id, then an
// empty string when there is no owner. An owner missing from the people list can therefore still
// be named in a message.
std::string owner_label(const Workspace& workspace, const std::optional<std::string>& owner) {
  return person_display_label(workspace.people, owner).value_or(owner.value_or(""));
}

// The status call yields the missing parts first and the complete flag second, while
// ContractCompleteness takes them the other way round, so the order in the return matters.
ContractCompleteness scope_of(const Workspace& workspace, std::string_view id) {
  auto [missing, complete] = scope_contract_status(workspace.issues, id);
  return {complete, std::move(missing)};
}

// startable is passed in because a block does not settle it: start passes false when it refuses
// before the gates have run, while gate_refusal passes on what the gates found.
BeginVerdict blocked_begin(ContractCompleteness scope, std::vector<std::string> reasons, bool startable) {
  BeginVerdict verdict;
  verdict.scope_contract = std::move(scope);
  verdict.reasons = std::move(reasons);
  verdict.status = "BLOCKED";
  verdict.blocked = true;
  verdict.startable = startable;
  return verdict;
}

// An empty result means the gates let the issue through. Both flags must hold: with a complete
// scope but startable false, the verdict is BLOCKED, shows the scope as complete and carries the
// gate's reasons.
std::optional<BeginVerdict> gate_refusal(const Workspace& workspace, std::string_view id) {
  BeginGateCheck gate = check_begin_gates(workspace.issues, id);
  if (gate.scope_complete && gate.startable) return std::nullopt;
  return blocked_begin({gate.scope_complete, gate.scope_missing}, gate.reasons, gate.startable);
}

// The values fill the placeholders by position: owner label, issue id, epoch, takeover step.
// Callers check that the issue has an owner first; without one the sentence would start with an
// empty name.
std::string working_on(const Workspace& workspace, const WorkspaceIssue& issue, Front front) {
  return fill("{} is working on {} (ownership epoch {}). Take it over with `{}` \u2014 their branch is "
              "preserved but they can no longer complete it.",
              {owner_label(workspace, issue.owner_id), issue.id, std::to_string(issue.ownership_epoch),
               next_step(front, Step::Takeover, issue.id)});
}

// Shared by the ATTACHED and STARTED outcomes, so startable is set to true here whatever the scope
// says. Worktree warnings stay in the struct; the JSON form does not carry them.
BeginVerdict begun(const char* status, ContractCompleteness scope, const git::WorktreeCreated& worktree) {
  BeginVerdict verdict;
  verdict.scope_contract = std::move(scope);
  verdict.status = status;
  verdict.startable = true;
  verdict.worktree = worktree.path.string();
  verdict.warnings = worktree.warnings;
  return verdict;
}

// The repository's primary checkout, where execution worktrees live, from
// any folder of it.
core::Result<fs::path> primary_checkout(const fs::path& root) {
  CORE_TRY_ASSIGN(git_root, git::find_git_root(root));
  return git::resolve_store_root(git_root);
}

}  // namespace

// ---- JSON ---------------------------------------------------------------------------------

core::Json to_json(const BeginVerdict& verdict) {
  core::Json j;
  j["status"] = verdict.status;
  j["blocked"] = verdict.blocked;
  j["scope_contract"] = {{"complete", verdict.scope_contract.complete}, {"missing", verdict.scope_contract.missing}};
  j["startable"] = verdict.startable;
  // The key is left out when there is no worktree, as in a BLOCKED verdict or one from set_active,
  // so readers must test for its presence.
  if (verdict.worktree) j["worktree"] = *verdict.worktree;
  j["reasons"] = verdict.reasons;
  return j;
}

core::Json to_json(const FinishVerdict& verdict) {
  core::Json j;
  j["status"] = verdict.status;
  j["blocked"] = verdict.blocked;
  j["worktree_removed"] = verdict.worktree_removed;
  // Present only when teardown had uncommitted work to keep. The JSON names differ from the
  // fields: reference becomes "branch" and recover_hint becomes "recover_with".
  if (verdict.preserved) {
    const auto& p = *verdict.preserved;
    j["preserved"] = {{"branch", p.reference},
                      {"commit", p.commit},
                      {"file_count", p.file_count},
                      {"files", p.files},
                      {"recover_with", p.recover_hint}};
  }
  j["reasons"] = verdict.reasons;
  return j;
}

namespace {

// A missing text becomes a default-constructed Json value, so the owner keys stay in the output
// even when nobody owns the issue.
core::Json optional_text(const std::optional<std::string>& text) { return text ? core::Json(*text) : core::Json(); }

}  // namespace

core::Json to_json(const HandoffVerdict& verdict) {
  core::Json j;
  j["status"] = verdict.status;
  j["blocked"] = verdict.blocked;
  j["id"] = verdict.id;
  j["previous_owner"] = optional_text(verdict.previous_owner);
  j["owner"] = optional_text(verdict.owner);
  j["ownership_epoch"] = verdict.ownership_epoch;
  j["reasons"] = verdict.reasons;
  return j;
}

// There is no blocked flag and there are no reasons here, because takeover reports its refusals as
// errors; the verdicts it returns are TAKEN_OVER and NOOP.
core::Json to_json(const TakeoverVerdict& verdict) {
  core::Json j;
  j["status"] = verdict.status;
  j["id"] = verdict.id;
  j["previous_owner"] = optional_text(verdict.previous_owner);
  j["owner"] = optional_text(verdict.owner);
  j["ownership_epoch"] = verdict.ownership_epoch;
  return j;
}

// ---- finished issues ----------------------------------------------------------------------------

// A finished issue takes no more work: starting or handing it off would
// open a worktree and an owner on something that is already closed.
std::optional<std::string> closed_issue_refusal(const WorkspaceIssue& issue, std::string_view verb) {
  // Supersession is tested before status, so an issue that is both DONE and superseded points the
  // reader to its replacement. The verb must be a past participle: with "started", issue A
  // replaced by B gives "A is superseded by B, so it cannot be started; work on B instead".
  if (issue.superseded_by)
    return fill("{} is superseded by {}, so it cannot be {}; work on {} instead",
                {issue.id, *issue.superseded_by, verb, *issue.superseded_by});
  if (issue.status == IssueStatus::Done)
    return fill("{} is DONE, so it cannot be {}; file a follow-up issue for further work", {issue.id, verb});
  if (issue.status == IssueStatus::Declined)
    return fill("{} is DECLINED, so it cannot be {}", {issue.id, verb});
  return std::nullopt;
}

// ---- focus ----------------------------------------------------------------------------------

core::Status set_focus_issue(const fs::path& root, const std::optional<std::string>& id) {
  // open_workspace fills base through the pointer in its options, so the copy into next must come
  // after it. The save receives both, the state as read and the state as edited.
  ProjectStore base;
  CORE_TRY_ASSIGN(workspace, open_workspace(root, OpenOptions::store_meta(&base)));
  ProjectStore next = base;
  const std::string trimmed = id ? std::string(trim_text(*id)) : std::string();
  // A missing id, an empty one and one made only of whitespace all clear the focus. The time is
  // stamped in either case, so it marks the last change and not just the last time a focus was
  // set.
  if (trimmed.empty()) next.metadata.current_focus_issue_id.reset();
  else next.metadata.current_focus_issue_id = trimmed;
  next.metadata.current_focus_set_at = core::now_rfc3339();
  return save_workspace(workspace, SaveOptions::with_store_edit({&base, &next}));
}

core::Result<bool> clear_focus_issue(const fs::path& root, std::string_view id) {
  ProjectStore base;
  CORE_TRY_ASSIGN(workspace, open_workspace(root, OpenOptions::store_meta(&base)));
  // Clears only when the focus is exactly this id, compared without trimming. If the focus has
  // moved to another issue, the result is false and nothing is saved, so that newer choice
  // survives.
  if (!base.metadata.current_focus_issue_id || *base.metadata.current_focus_issue_id != id) return false;
  ProjectStore next = base;
  next.metadata.current_focus_issue_id.reset();
  next.metadata.current_focus_set_at = core::now_rfc3339();
  CORE_TRY(save_workspace(workspace, SaveOptions::with_store_edit({&base, &next})));
  return true;
}

// ---- set_active ---------------------------------------------------------------------------------

core::Result<BeginVerdict> set_active(const fs::path& root, std::string_view id) {
  // Unlike start, this records no owner and creates no worktree; it sets the status, the base
  // commit and the focus. The id is used for lookup only, so it does not go through check_path_id.
  CORE_TRY_ASSIGN(workspace, open_workspace(root));
  if (!find_issue(workspace.issues, id)) return core::fail(not_found(id));
  // A closed gate is returned as a successful result holding a BLOCKED verdict, so callers must
  // look at the verdict and not only at whether the call failed.
  if (auto refused = gate_refusal(workspace, id)) return *refused;
  IssueEdit edit;
  edit.status = IssueStatus::Active;
  edit.base_commit = git::git_head_commit(root.string());
  CORE_TRY(update_issue(workspace.issues, id, edit));
  // The activation and the focus in one store write; when that is refused
  // (store.meta cannot be written), the activation on its own.
  if (!save_workspace(workspace, SaveOptions::with_focus(id))) {
    // If this second save fails too, its error is the one returned and the first is dropped. Once
    // it succeeds the activation stands, and a failure to set the focus afterwards is ignored.
    CORE_TRY(save_workspace(workspace));
    (void)set_focus_issue(workspace.root, std::string(id));
  }
  BeginVerdict verdict;
  verdict.scope_contract = scope_of(workspace, id);
  verdict.status = "ACTIVE";
  verdict.startable = true;
  return verdict;
}

// ---- start ----------------------------------------------------------------------------------------

core::Result<BeginVerdict> start(const fs::path& root, std::string_view id, Front front) {
  CORE_TRY(check_path_id(id));
  CORE_TRY_ASSIGN(workspace, open_workspace(root));
  // The pointer leads into workspace.issues, so the transition recorded through it is part of what
  // save_workspace writes. Adding or removing issues while it is in use could leave it dangling.
  WorkspaceIssue* issue = find_issue(workspace.issues, id);
  if (!issue) return core::fail(not_found(id));
  // A declined issue skips this check, even when it is also superseded, and goes on to the owner
  // and gate checks. Handoff has no such exception.
  if (issue->status != IssueStatus::Declined)
    if (auto closed = closed_issue_refusal(*issue, "started")) return blocked_begin(scope_of(workspace, id), {*closed}, false);
  // Resolved before any ownership is recorded, so a root outside a git repository fails while the
  // store is still untouched.
  CORE_TRY_ASSIGN(primary, primary_checkout(root));
  auto actor = resolve_acting_person(workspace);
  if (!actor) return blocked_begin(scope_of(workspace, id), {actor.error().message}, false);

  // The owner starting again only attaches to the worktree. No transition is recorded and the
  // gates are not run, so the epoch stays the same and a gate that has closed since does not lock
  // the owner out.
  if (issue->owner_id && *issue->owner_id == *actor) {
    CORE_TRY_ASSIGN(worktree, git::create_issue_worktree(primary, id));
    CORE_TRY(save_workspace(workspace));
    (void)set_focus_issue(workspace.root, std::string(id));
    return begun("ATTACHED", scope_of(workspace, id), worktree);
  }
  // Another owner is reported before the gates run, so the reader learns who holds the issue
  // instead of getting a list of gate reasons.
  if (issue->owner_id) return blocked_begin(scope_of(workspace, id), {working_on(workspace, *issue, front)}, false);
  if (auto refused = gate_refusal(workspace, id)) return *refused;

  // This changes the issue in memory only. Every return between here and a successful save leaves
  // the stored owner as it was.
  CORE_TRY_ASSIGN(transition, record_ownership_transition(*issue, OwnershipTransitionKind::Start, *actor, std::nullopt,
                                                          std::nullopt, core::now_rfc3339()));
  (void)transition;
  IssueEdit edit;
  edit.base_commit = git::git_head_commit(root.string());
  // The first start time is kept: an issue that already has one gets a new base commit but no new
  // started_at.
  if (!issue->started_at) edit.started_at = core::now_rfc3339();
  CORE_TRY(update_issue(workspace.issues, id, edit));
  if (auto saved = save_workspace(workspace); !saved) {
    // The remote did not confirm this start: its error names where the
    // rejected candidate is kept. When another machine's start won the
    // compare-and-swap, the store now holds the winner, who is named too.
    // A save refused before anything was pushed (the store already held
    // the winner) is a start that came second: the same BLOCKED verdict.
    if (auto fresh = open_workspace(root))
      if (const WorkspaceIssue* now = find_issue(fresh->issues, id); now && now->owner_id && *now->owner_id != *actor) {
        // The two outcomes are told apart by the start of the error text, so this prefix must
        // match the save's wording exactly. If they drift apart, an unconfirmed push would be
        // reported as a plain BLOCKED verdict and the place of the rejected candidate would be
        // lost.
        if (!saved.error().message.starts_with("ownership CAS not confirmed: "))
          return blocked_begin(scope_of(*fresh, id), {working_on(*fresh, *now, front)}, false);
        return core::fail(fill("{}; {} is working on {} now (ownership epoch {})",
                               {saved.error().message, owner_label(*fresh, now->owner_id), id,
                                std::to_string(now->ownership_epoch)}));
      }
    // Reached when the store cannot be reopened, the issue is gone, or it has no owner other than
    // this actor. There is no winner to name then, so the save error is passed on unchanged.
    return std::unexpected(saved.error());
  }
  (void)set_focus_issue(workspace.root, std::string(id));
  // Created only after the save, so a start that loses the race leaves no worktree behind. If
  // creation fails here the ownership is already stored; running start again as the same person
  // takes the ATTACHED path and tries the worktree once more.
  CORE_TRY_ASSIGN(worktree, git::create_issue_worktree(primary, id));
  // This second gate check only supplies the scope for the verdict. It refuses nothing, since the
  // issue has been started by now.
  BeginGateCheck gate = check_begin_gates(workspace.issues, id);
  return begun("STARTED", {gate.scope_complete, gate.scope_missing}, worktree);
}

// ---- finish ---------------------------------------------------------------------------------------

namespace {

core::Result<FinishVerdict> tear_down(const fs::path& primary, std::string_view id, Front front) {
  // Uncommitted work is committed before removal is attempted, and an error here stops the
  // teardown with the worktree still in place. Swapping the two steps could destroy work that
  // exists nowhere else.
  CORE_TRY_ASSIGN(preserved, git::preserve_worktree_changes(primary, id));
  // The kept work's recovery is named as this front's reader makes it.
  if (preserved && front == Front::Tools) preserved->recover_hint = as_tool_call(preserved->recover_hint);
  CORE_TRY_ASSIGN(removal, git::remove_issue_worktree(primary, id, true));
  // Removal can still report a dirty worktree. That becomes an error listing the files, not a
  // FINISHED verdict.
  if (removal.kind == git::WorktreeRemoval::Kind::Dirty)
    return core::fail(*worktree_work_refusal_text(WorktreeWork{removal.worktree, removal.files}, id));
  FinishVerdict verdict;
  verdict.status = "FINISHED";
  verdict.worktree_removed = true;
  verdict.warnings = std::move(removal.warnings);
  if (preserved) {
    // The reasons of a FINISHED verdict are information, not a refusal. The text shortens the
    // commit to 12 characters, while verdict.preserved keeps it in full. It must be built before
    // preserved is moved from below.
    verdict.reasons.push_back(fill("preserved {} uncommitted file(s) as commit {} on {} before teardown \u2014 "
                                   "recover with `{}`",
                                   {std::to_string(preserved->file_count), preserved->commit.substr(0, 12),
                                    preserved->reference, preserved->recover_hint}));
    verdict.preserved = std::move(preserved);
  } else {
    (void)git::delete_branch_if_merged(primary, id);
  }
  return verdict;
}

}  // namespace

core::Result<FinishVerdict> finish(const fs::path& root, std::string_view id, Front front) {
  CORE_TRY(check_path_id(id));
  CORE_TRY_ASSIGN(workspace, open_workspace(root));
  WorkspaceIssue* issue = find_issue(workspace.issues, id);
  if (!issue) return core::fail(not_found(id));
  CORE_TRY_ASSIGN(primary, primary_checkout(root));
  // A failure to resolve the actor is held back, not returned at once, because an issue without an
  // owner can be torn down whoever is asking.
  auto actor = resolve_acting_person(workspace);
  const std::optional<std::string> owner = issue->owner_id;
  // Before anything is released: a worktree path that leads elsewhere is
  // refused, never counted as this issue's worktree.
  CORE_TRY(git::check_worktree_location(primary, id));
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link whose target is gone still counts as
  // present. With the error code nothing is thrown, and a path that cannot be inspected counts as
  // absent.
  const bool present = fs::exists(fs::symlink_status(git::worktree_path(primary, id), ec));

  auto blocked = [](std::string reason) {
    FinishVerdict verdict;
    verdict.status = "BLOCKED";
    verdict.blocked = true;
    verdict.reasons.push_back(std::move(reason));
    return verdict;
  };
  // Without an owner there is nothing to release, so a leftover worktree is torn down with no
  // transition and no save.
  if (!owner) {
    if (!present) return blocked(std::string(id) + " is not owned and has no worktree; nothing to finish");
    return tear_down(primary, id, front);
  }
  // The actor is tested first because reading its value when resolution failed would be undefined.
  // An unknown actor gets the same refusal as a person who is not the owner.
  if (!actor || *owner != *actor)
    return blocked(fill("{} is working on {} \u2014 only the owner can stop it (take it over with `{}` "
                        "if that's intended)",
                        {owner_label(workspace, owner), id, next_step(front, Step::Takeover, id)}));
  CORE_TRY(record_ownership_transition(*issue, OwnershipTransitionKind::Stop, *actor, std::nullopt, std::nullopt,
                                       core::now_rfc3339()));
  // The release is stored before the worktree is touched. If the save fails the worktree is
  // intact; if the teardown fails later, the release has already been saved.
  CORE_TRY(save_workspace(workspace));
  if (present) return tear_down(primary, id, front);
  (void)git::delete_branch_if_merged(primary, id);
  FinishVerdict verdict;
  verdict.status = "FINISHED";
  return verdict;
}

// ---- handoff ----------------------------------------------------------------------------------------

core::Result<HandoffVerdict> handoff(const fs::path& root, std::string_view id, std::string_view target_in) {
  CORE_TRY_ASSIGN(workspace, open_workspace(root));
  const std::string target(trim_text(target_in));
  if (target.empty()) return core::fail("handoff requires a target person id");
  // The match is on the exact user id after trimming, so a display name does not work as a target.
  if (std::none_of(workspace.people.begin(), workspace.people.end(),
                   [&](const PersonRecord& p) { return p.user_id == target; }))
    return core::fail("person '" + target + "' is not registered; register them before handing off");
  CORE_TRY_ASSIGN(actor, resolve_acting_person(workspace));
  WorkspaceIssue* issue = find_issue(workspace.issues, id);
  if (!issue) return core::fail(not_found(id));
  HandoffVerdict verdict;
  verdict.id = std::string(id);
  // Read before the transition, which edits this same issue record.
  verdict.previous_owner = issue->owner_id;
  if (auto closed = closed_issue_refusal(*issue, "handed off")) {
    verdict.status = "BLOCKED";
    verdict.blocked = true;
    verdict.owner = issue->owner_id;
    verdict.ownership_epoch = issue->ownership_epoch;
    verdict.reasons.push_back(std::move(*closed));
    return verdict;
  }
  // This code does not compare the actor with the owner; the transition decides, and its outcome
  // picks the verdict. Applied is saved and gives HANDED_OFF, unchanged gives NOOP, and anything
  // else gives BLOCKED. Only the first writes to the store.
  CORE_TRY_ASSIGN(outcome, record_ownership_transition(*issue, OwnershipTransitionKind::Handoff, actor, target,
                                                       std::nullopt, core::now_rfc3339()));
  if (const auto* applied = std::get_if<OwnershipApplied>(&outcome)) {
    CORE_TRY(save_workspace(workspace));
    verdict.status = "HANDED_OFF";
    verdict.owner = applied->entry.owner_id;
    verdict.ownership_epoch = applied->entry.ownership_epoch;
    return verdict;
  }
  verdict.owner = issue->owner_id;
  verdict.ownership_epoch = issue->ownership_epoch;
  if (std::holds_alternative<OwnershipUnchanged>(outcome)) {
    verdict.status = "NOOP";
    return verdict;
  }
  verdict.status = "BLOCKED";
  verdict.blocked = true;
  // With no owner the reason reads "Nobody owns X; only the current owner can hand it off", where
  // an empty label would leave the sentence without a subject.
  const std::string holder = issue->owner_id ? owner_label(workspace, issue->owner_id) : std::string("Nobody");
  verdict.reasons.push_back(holder + " owns " + std::string(id) + "; only the current owner can hand it off");
  return verdict;
}

// ---- takeover ---------------------------------------------------------------------------------------

core::Result<TakeoverVerdict> takeover(const fs::path& root, std::string_view id, std::string_view reason) {
  CORE_TRY_ASSIGN(workspace, open_workspace(root));
  // A git user name alone does not make a person who may take work away
  // from someone: the actor must already be registered.
  if (workspace.people.empty())
    return core::fail(
        "takeover needs a registered person as the actor; register yourself first with `kavel people add <user_id> "
        "<name>`");
  CORE_TRY_ASSIGN(actor, resolve_acting_person(workspace));
  // Blankness is only tested; the reason is recorded as given, with any surrounding spaces. The
  // test comes before the NOOP case, so even the current owner must give a reason.
  if (is_blank(reason)) return core::fail("takeover requires a non-empty reason recorded in the audit");
  WorkspaceIssue* issue = find_issue(workspace.issues, id);
  if (!issue) return core::fail("issue " + std::string(id) + " not found");
  if (!issue->owner_id)
    return core::fail(std::string(id) + " is not owned by anyone; use `kavel start " + std::string(id) + "` instead");
  TakeoverVerdict verdict;
  verdict.id = std::string(id);
  verdict.previous_owner = issue->owner_id;
  // Taking over one's own issue changes nothing: no transition, no save and the same epoch.
  if (*issue->owner_id == actor) {
    verdict.status = "NOOP";
    verdict.owner = issue->owner_id;
    verdict.ownership_epoch = issue->ownership_epoch;
    return verdict;
  }
  CORE_TRY(record_ownership_transition(*issue, OwnershipTransitionKind::Takeover, actor, std::nullopt,
                                       std::string(reason), core::now_rfc3339()));
  if (auto saved = save_workspace(workspace); !saved)
    return core::fail("could not persist the takeover: " + saved.error().message);
  verdict.status = "TAKEN_OVER";
  // The issue record was edited in place by the transition, so these two reads give the new owner
  // and epoch, while previous_owner was copied earlier.
  verdict.owner = issue->owner_id;
  verdict.ownership_epoch = issue->ownership_epoch;
  return verdict;
}

// ---- the completion fence ---------------------------------------------------------------------------

std::optional<std::string> ownership_facts_for(const fs::path& root, std::string_view id, Front front) {
  // An empty result means ownership does not stand in the way of completion, and a text is the
  // reason to refuse. A folder without a store, or an issue without an owner, passes.
  if (!store_exists(root)) return std::nullopt;
  // The resident owner reads the issue from its kept store.
  store::IssueSelection selection;
  selection.ids.emplace_back(id);
  auto workspace = served_by_resident_owner(root) ? store_for_selection(root, selection) : open_workspace(root);
  // A store that cannot be read yields a text and not an empty result, so the completion is held
  // back when the owner cannot be established.
  if (!workspace) return "could not read canonical ownership facts: " + workspace.error().message + ".";
  const WorkspaceIssue* issue = find_issue(workspace->issues, id);
  if (!issue) return "issue '" + std::string(id) + "' not found in the canonical store.";
  if (!issue->owner_id) return std::nullopt;
  // Only a resolved actor who is the owner passes. When the actor cannot be resolved, control
  // falls through to the refusal below.
  if (auto actor = resolve_acting_person(*workspace); actor && *actor == *issue->owner_id) return std::nullopt;
  return fill("{} owns {} (ownership epoch {}), so this completion is fenced (DEC-112). Take the issue over first "
              "(`{}`) or hand it off.",
              {owner_label(*workspace, issue->owner_id), id, std::to_string(issue->ownership_epoch),
               next_step(front, Step::Takeover, id)});
}

// ---- plan enrolment ---------------------------------------------------------------------------------

core::Status enrol_in_backlog_if_unplanned(const fs::path& root, std::string_view id) {
  plans::PlanState state = plans::load_plan_state(root);
  // Membership in any plan is enough, so calling this again for the same issue adds no second
  // entry and writes nothing.
  if (plans::planned_anywhere(state, id)) return {};
  plans::append_to_plan(state.entries, "local", std::string(id));
  return plans::save_plan_state(state, root);
}

core::Status keep_landed_issue_in_backlog(const fs::path& root, std::string_view id,
                                          const std::vector<WorkspaceIssue>& issues) {
  plans::PlanState state = plans::load_plan_state(root);
  // An issue is planned in one list only: one a named plan holds stays there.
  if (plans::planned_anywhere(state, id)) return {};
  // A false result means the entries need no saving. Otherwise only the entries are written,
  // whereas enrol_in_backlog_if_unplanned saves the whole plan state.
  if (!plans::enrol_after_done(state.entries, "local", id, issues)) return {};
  return plans::save_plan_entries(state.entries, root);
}

}  // namespace model::services::lifecycle
