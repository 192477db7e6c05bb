/*
 * Decides whether an issue may be closed, and closes it. land_issue gathers the facts, and
 * land_gate_evaluation answers with reasons to block, a pass without a worktree, or a committed
 * candidate. Without a worktree the issue is closed at once. With one, a land that yields a new
 * candidate saves it and returns pending; a later land that yields the same candidate checks the
 * recorded results, integrates the branch, and then saves the close. The verdict also carries
 * advisories that do not block and a hint for the next call, and land adds advice about rebuilding
 * the binary.
 */
#include "model/services/lifecycle/land.hpp"
#include "model/services/lifecycle/lifecycle.hpp"

#include <algorithm>
#include <system_error>

#include "core/join.hpp"
#include "core/time.hpp"
#include "git/change_sets.hpp"
#include "git/integration_publish.hpp"
#include "git/repo.hpp"
#include "git/worktree.hpp"
#include "model/records/issue_parts.hpp"
#include "model/records/service_text.hpp"
#include "model/render/lint.hpp"
#include "model/render/service_view.hpp"
#include "model/services/issues/commit_message.hpp"
#include "model/services/issues/contract.hpp"
#include "model/services/issues/gates.hpp"
#include "model/services/issues/scope_footprint.hpp"
#include "model/services/issues/service_filters.hpp"
#include "model/services/issues/service_labels.hpp"
#include "model/services/issues/service_status_words.hpp"
#include "model/services/people/ownership.hpp"
#include "model/services/people/people_service.hpp"
#include "model/store/store_io.hpp"
#include "model/workspace/store_owner.hpp"
#include "model/workspace/workspace.hpp"

namespace fs = std::filesystem;

namespace model::services::lifecycle {

using namespace records;
using namespace store;
using namespace workspace;
using namespace people;
using namespace issues;
using namespace render;

namespace {

// Looks at the entry itself without following it, so a dangling link still counts as present. An
// error while looking reads as absent.
bool exists_here(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// An id that may name a folder and a branch.
bool path_safe(std::string_view id) { return is_path_safe_issue_id(id) && git::worktree_id_is_safe(id); }

std::string missing_text(const char* contract, const std::vector<std::string>& missing) {
  return std::string(contract) + " Contract incomplete (missing: " + core::join(missing, ", ") + ")";
}

// Goes with first_of, and both must be given the same limit. Twelve items with five shown give ",
// +7 more"; five items give an empty text.
std::string overflow(std::size_t count, std::size_t shown) {
  return count > shown ? ", +" + num(count - shown) + " more" : std::string();
}

std::string first_of(const std::vector<std::string>& items, std::size_t n) {
  return core::join(std::vector<std::string>(items.begin(), items.begin() + std::min(n, items.size())), ", ");
}

// The first 12 bytes of a tree id, never splitting a character.
std::string short_tree(const std::string& tree) {
  if (tree.size() <= 12) return tree;
  // A byte of the form 10xxxxxx at index 12 continues a character that began before the cut. The
  // text is then returned whole.
  if ((static_cast<unsigned char>(tree[12]) & 0xc0) == 0x80) return tree;
  return tree.substr(0, 12);
}

// Wording for the reader; a missing signal is a normal answer and blocks nothing.
std::string correctness_gate_text(const std::optional<fs::path>& check_dir, const std::optional<fs::path>& root) {
  auto signal = verification_signal_for_head(check_dir, root);
  if (!signal)
    return "no legacy Quorl advisory signal \u2014 candidate verification is evaluated separately (DEC-125/DEC-126)";
  const std::string tree = short_tree(signal->tree_sha);
  if (signal->detail && !signal->detail->empty())
    return fill("external verifier '{}': {} \u2014 {} (tree {})", {signal->verifier, signal->verdict, *signal->detail, tree});
  return fill("external verifier '{}': {} (tree {})", {signal->verifier, signal->verdict, tree});
}

// The blocked exits of the gate go through here, so they share the same note on what was not
// evaluated.
LandGateOutcome blocked_outcome(std::vector<std::string> reasons, std::optional<ScopeSizeCheck> scope, bool dirty) {
  LandGateOutcome outcome;
  outcome.kind = LandGateOutcome::Kind::Blocked;
  outcome.reasons = std::move(reasons);
  outcome.not_evaluated = not_evaluated_integration_note();
  outcome.scope = std::move(scope);
  outcome.dirty_tree = dirty;
  return outcome;
}

std::string status_word(const WorkspaceIssue* issue) { return issue ? status_word_upper(issue->status) : "unknown"; }

// Looks for the worktree at the time of the call, so after a teardown the hint reports what is
// really left on disk.
LandLifecycle hint_for(const std::optional<fs::path>& git_root, std::string_view id, const std::string& issue_status,
                       bool blocked, bool dirty_tree) {
  LandLifecycle lifecycle;
  lifecycle.issue_status = issue_status;
  lifecycle.worktree = "absent";
  if (git_root && path_safe(id)) {
    const fs::path worktree = git::worktree_path(*git_root, id);
    if (exists_here(worktree)) {
      lifecycle.worktree = "present";
      lifecycle.worktree_path = worktree.string();
    }
  }
  const std::string i(id);
  // A done issue needs no further step. Otherwise the order matters: dirty files are named first,
  // then an existing worktree, then plain blocking. An open issue that is not blocked and has no
  // worktree gets no recovery text.
  if (!blocked && issue_status == "DONE") return lifecycle;
  // Named as tool calls: only the tools' answer carries this hint.
  if (dirty_tree) lifecycle.next_recovery = "resolve dirty tracked files (commit/stash), then kavel_done " + i;
  else if (lifecycle.worktree == "present")
    lifecycle.next_recovery = "address kavel_done reasons, then kavel_done " + i + " (worktree still at path)";
  else if (blocked) lifecycle.next_recovery = "kavel_show " + i + "; fix reasons; kavel_start " + i + " if a worktree is needed";
  return lifecycle;
}

ContractCompleteness completeness(std::vector<std::string> missing) {
  // Read before the list is moved into the result on the next line.
  const bool complete = missing.empty();
  return {complete, std::move(missing)};
}

// The done transition of a land; what the rule book answers does not change
// the land.
void record_done(WorkspaceIssue& issue, const std::optional<std::string>& acting) {
  // The owner is credited first, then the acting person, then the fixed unattributed actor. The
  // worktree road passes no acting person, so an unowned issue is recorded there as unattributed.
  const std::string actor = issue.owner_id ? *issue.owner_id : acting.value_or(std::string(kUnattributedActor));
  (void)record_ownership_transition(issue, OwnershipTransitionKind::Done, actor, std::nullopt, std::nullopt,
                                    core::now_rfc3339());
}

bool is_local_key(std::string_view key) {
  // The length test must come first, because std::equal reads as many characters from "local" as
  // the key has. "Local" matches and "locals" does not.
  return key.size() == 5 && std::equal(key.begin(), key.end(), "local", [](char a, char b) {
           return (a >= 'A' && a <= 'Z' ? a - 'A' + 'a' : a) == b;
         });
}

bool finished(const WorkspaceIssue& issue) {
  // A superseded issue counts as finished whatever its status says.
  return issue.status == IssueStatus::Done || issue.status == IssueStatus::Declined || issue.superseded_by;
}

// The active named plan, when every entry of it is a local issue that is
// now finished; an empty plan stays active.
const NamedPlanRecord* completed_active_plan(const WorkspacePlan& plan, const Workspace& workspace) {
  if (!plan.named_plans.active_plan_id) return nullptr;
  for (const auto& named : plan.named_plans.plans) {
    if (named.plan_id != *plan.named_plans.active_plan_id) continue;
    if (named.archived || named.entries.empty()) return nullptr;
    for (const auto& entry : named.entries) {
      // An entry of another project cannot be judged from this workspace, so it keeps the plan
      // from counting as completed. An id that is not found below has the same effect.
      if (!is_local_key(entry.project_key)) return nullptr;
      auto it = std::find_if(workspace.issues.begin(), workspace.issues.end(),
                             [&](const WorkspaceIssue& i) { return i.id == entry.issue_id; });
      if (it == workspace.issues.end() || !finished(*it)) return nullptr;
    }
    // The pointer leads into the caller's plan, so it holds just as long as that plan's list is
    // left unchanged.
    return &named;
  }
  return nullptr;
}

// The store a land works on. In the store's resident owner: the owner's
// kept store with, of the issues, those a land reads (the issue, the
// children it was decomposed into, and those the Backlog and the named
// plans list, which the close looks at), so that a land costs what it
// changes; elsewhere the whole store.
core::Result<Workspace> land_store(const fs::path& root, std::string_view id) {
  if (!served_by_resident_owner(root)) return open_workspace(root);
  // These ids decide which issues the rest of the land can see. Code that reads further issues
  // must add them here; one left out looks absent, and completed_active_plan, for example, takes
  // an absent issue as unfinished.
  std::vector<std::string> listed{std::string(id)};
  const WorkspacePlan plan = load_plan_state(root);
  for (const auto& entry : plan.entries) listed.push_back(entry.issue_id);
  for (const auto& named : plan.named_plans.plans)
    for (const auto& entry : named.entries) listed.push_back(entry.issue_id);
  return store_for_selection(root, [&](const Workspace& kept) {
    store::IssueSelection selection;
    selection.ids = listed;
    // The children are known from the issue's own record, so they are added inside the callback,
    // where the kept store is at hand. The ids from the plan were gathered before it.
    if (const WorkspaceIssue* issue = find_issue(kept.issues, id))
      selection.ids.insert(selection.ids.end(), issue->decomposed_into.begin(), issue->decomposed_into.end());
    return selection;
  });
}

struct LandCore {
  LandVerdict verdict;
  std::optional<std::string> base_commit;  // as read at the start, for the build-currency advice
};

// A refusal is an ordinary result with status BLOCKED or PENDING_VERIFICATION. The error result is
// for an unknown issue and for store or git steps that fail.
core::Result<LandCore> land_issue(const fs::path& root_in, std::string_view id, Front front) {
  CORE_TRY_ASSIGN(workspace, land_store(root_in, id));
  const fs::path root = workspace.root;
  WorkspaceIssue* found = find_issue(workspace.issues, id);
  if (!found) return core::fail("issue '" + std::string(id) + "' not found");
  LandCore core_result;
  LandVerdict& v = core_result.verdict;
  // Both contracts are judged up front, so blocked and pending verdicts carry their state as well.
  v.scope_contract = completeness(missing_scope_fields(found->description));
  v.resolution_contract = completeness(missing_resolution_fields(found->resolution));
  // Stored values reach git only in a form that cannot become an option.
  std::optional<std::string> base = found->base_commit;
  // A value that is not in object id form is treated as no base at all: there are then no
  // candidate paths, no advisories that compare with the base, and no scope measure.
  if (base && !git::looks_like_object_id(*base)) base.reset();
  core_result.base_commit = base;
  const std::vector<std::string> declared = found->files;
  const std::string message = commit_message(*found);
  const bool version_missing = workspace.version_config && !found->version_impact;

  std::optional<fs::path> git_root;
  // A repository is optional. Outside one the error is dropped and git_root stays empty, which the
  // steps below test for.
  if (auto r = git::find_git_root(root)) git_root = *r;
  std::optional<fs::path> worktree;
  if (git_root && path_safe(id) && exists_here(git::worktree_path(*git_root, id)))
    worktree = git::worktree_path(*git_root, id);
  v.pellisk_verification = read_completion_evidence(worktree);
  const std::optional<fs::path> check_dir = worktree ? worktree : git_root;

  std::optional<std::string> staged;
  if (worktree) {
    // The tree id is one fixed picture of the worktree. The candidate paths, the advisories, the
    // scope measure and the commit all use it, so a file edited meanwhile does not get into some
    // of them and not others.
    CORE_TRY_ASSIGN(tree, git::stage_all_and_write_tree(*worktree));
    staged = std::move(tree);
    if (base) v.candidate_paths = git::changed_paths(*worktree, *base, *staged);
  }

  // Comes after staging, because the proof compares the staged tree when there is one.
  const UmbrellaGate umbrella = umbrella_gate(workspace.issues, *found, git_root, staged);
  const bool umbrella_proven = umbrella.proven;

  // A proven umbrella is left out, since its staged tree equals its branch tip and there is no new
  // staged content to advise on.
  if (worktree && staged && base && !umbrella_proven) {
    const auto whitespace =
        git::whitespace_only_changed_sources(*worktree, *base, *staged, declared, [](std::string_view p) {
          return is_source_path(p);
        });
    // One or two such files are passed over. With seven, the first five are listed, followed by ",
    // +2 more".
    if (whitespace.size() >= 3)
      v.advisories.push_back(fill(
          "advisory (DEC-96): {} changed source paths outside this issue's declared files look whitespace/formatter-only "
          "({}{}). Agents format only working-set paths \u2014 a repo-wide formatter run on a scoped fix churns "
          "unrelated files. Non-blocking; the scope-size gate stays the hard backstop.",
          {num(whitespace.size()), first_of(whitespace, 5), overflow(whitespace.size(), 5)}));
    std::vector<std::string> symbols;
    for (const auto& [file, name] : new_undocumented_public_symbols(*worktree, *base, *staged))
      symbols.push_back(file + "::" + name);
    if (!symbols.empty())
      v.advisories.push_back(fill(
          "advisory (DEC-118): {} new public symbol(s) landed without a doc comment: {}{}. Every pub symbol is part of "
          "the documented system map \u2014 add a three-axis fact or demote to pub(crate). Non-blocking advisory "
          "(DEC-126).",
          {num(symbols.size()), first_of(symbols, 8), overflow(symbols.size(), 8)}));
    const auto pages = architecture_pages_to_review(*worktree, *base, *staged);
    if (!pages.empty())
      v.advisories.push_back(fill(
          "advisory (DEC-127): this land changes files in {} subsystem(s) with generated architecture chapters ({}) "
          "\u2014 the canonical Lorvex projection (docs/architecture/) is now behind; regenerate it with `lorvex "
          "generate` + `lorvex architecture generate`. The Kavel governance overlay is separate and regenerates with "
          "`kavel export-architecture` only when the store changes. Non-blocking advisory (DEC-126).",
          {num(pages.size()), core::join(pages, ", ")}));
  }
  // Applies to both roads, as check_dir is the worktree or else the repository root. The wording
  // differs because a land without a worktree creates no commit.
  if (check_dir) {
    const auto outputs = git::changed_code_map_outputs(check_dir->string());
    if (!outputs.empty())
      v.advisories.push_back(fill(
          "advisory (FIX-201): {} regenerated LORVEX index file(s) are dirty {}. They no longer block the land, because "
          "Kavel's own guidance is what regenerates them. Paths: {}",
          {num(outputs.size()),
           worktree ? "and are left out of this change's commit \u2014 the map is regenerated wherever it is needed, "
                      "never landed on the default branch"
                    : "and are left in your working tree \u2014 this land creates no commit, so commit them whenever "
                      "suits you",
           core::join(outputs, ", ")}));
  }

  LandGateInput input;
  input.git_root = git_root;
  input.worktree = worktree;
  input.check_dir = check_dir;
  input.issue_id = std::string(id);
  input.workspace_root = root;
  input.staged_tree = staged;
  input.front = front;
  // The shared tree has to be free of changes just when it is what the land takes. With a
  // worktree, changes in the main checkout are not counted against the issue here.
  if (!worktree && git_root && git::dirty_tracked_files(git_root->string())) {
    input.reasons.emplace_back("uncommitted tracked changes \u2014 commit or stash before landing");
    input.dirty_tree = true;
  }
  // Reasons are collected instead of returning at the first, so the caller can clear them all in
  // one go.
  if (!v.scope_contract.complete) input.reasons.push_back(missing_text("Scope", v.scope_contract.missing));
  if (!v.resolution_contract.complete)
    input.reasons.push_back(missing_text("Resolution", v.resolution_contract.missing));
  input.base_commit = base;
  // The presence of a message tells the gate to make the commit, so it is set for the worktree
  // road alone.
  if (worktree) input.message = message;
  // Must run after base_commit and message are set, because a proven umbrella clears both of them
  // again.
  apply_umbrella_gate(umbrella, input);
  if (version_missing) input.reasons.push_back(version_impact_blocker(id));
  // More than a check: when nothing blocks and there is a staged tree with a message, this makes
  // the commit in the worktree.
  const LandGateOutcome outcome = land_gate_evaluation(input);
  v.scope = outcome.scope;

  if (outcome.kind == LandGateOutcome::Kind::Blocked) {
    v.status = "BLOCKED";
    v.blocked = true;
    v.dirty_tree = outcome.dirty_tree;
    v.reasons = outcome.reasons;
    v.not_evaluated = outcome.not_evaluated;
    v.lifecycle = hint_for(git_root, id, status_word(find_issue(workspace.issues, id)), true, outcome.dirty_tree);
    return core_result;
  }

  if (outcome.kind == LandGateOutcome::Kind::PassedWithoutWorktree) {
    CORE_TRY(close_shared_tree_land(workspace, id, v.pellisk_verification));
    v.status = "LANDED";
    v.dirty_tree = outcome.dirty_tree;
    v.correctness_gate = outcome.correctness_gate;
    v.lifecycle = hint_for(git_root, id, status_word(find_issue(workspace.issues, id)), false, outcome.dirty_tree);
    return core_result;
  }

  // The worktree road: a candidate is frozen, or checked once it is the same.
  const VerificationCandidate& candidate = outcome.candidate;
  WorkspaceIssue* issue = find_issue(workspace.issues, id);
  // Has to be read before the next line writes the new candidate over it.
  const auto previous = read_verification_candidate(*issue);
  freeze_verification_candidate(*issue, candidate);
  // Saved even though the land may stop as pending, because the next land compares with this
  // record.
  CORE_TRY(save_workspace(workspace));
  v.verification_candidate = candidate;
  // Writes through v, which refers into core_result, and returns a copy. A caller may therefore
  // drop the answer and go on changing v, as one below does.
  auto pending_or_blocked = [&](std::vector<std::string> reasons, bool blocked) {
    v.status = blocked ? "BLOCKED" : "PENDING_VERIFICATION";
    v.blocked = blocked;
    v.reasons = std::move(reasons);
    v.not_evaluated = pending_integration_note();
    v.lifecycle = hint_for(git_root, id, status_word(find_issue(workspace.issues, id)), blocked, false);
    return core_result;
  };
  // With no earlier candidate, or a different one, the land stops as pending. The first land
  // freezes c1 and stops; a second that yields c1 again goes on; an edit that leads to c2 stops
  // again, whatever was recorded for c1.
  if (previous != candidate) {
    std::vector<std::string> notes;
    if (read_verification_requirements(*find_issue(workspace.issues, id)).empty()) {
      notes.push_back(no_requirements_note(front, id));
      return pending_or_blocked(std::move(notes), false);
    }
    // Each configured check still owes a result for this exact candidate:
    // name them, the candidate, and the call that records one.
    notes = verification_readiness(*find_issue(workspace.issues, id), candidate);
    const std::string record = next_step(front, Step::RecordVerification, id);
    notes.push_back(fill("record each result against candidate commit={} tree={} with `{}`",
                         {candidate.commit, candidate.tree, record}));
    (void)pending_or_blocked(std::move(notes), false);
    // Has to follow the call above, which replaces the whole lifecycle including its recovery
    // text.
    v.lifecycle.next_recovery = fill("record the pending check results for candidate commit={} tree={} with `{}`, "
                                     "then `{}`",
                                     {candidate.commit, candidate.tree, record, next_step(front, Step::Done, id)});
    return core_result;
  }
  // The candidate is the same as last time, so results that are still owed now block the land
  // instead of leaving it pending.
  if (auto blockers = verification_readiness(*find_issue(workspace.issues, id), candidate); !blockers.empty())
    return pending_or_blocked(std::move(blockers), true);
  if (!git_root) return core::fail("verified candidate needs a git repository");

  // The close is tried on a copy first: a land whose close would be refused
  // must not move the default branch.
  std::vector<WorkspaceIssue> trial{*find_issue(workspace.issues, id)};
  CORE_TRY(mark_issue_done(trial, id, core::now_rfc3339()));

  // Returns before the real issue is marked done. The issue stays open and its saved candidate
  // stays in the store, so the land can be tried again.
  auto refused_integration = [&](std::string reason) {
    v.status = "BLOCKED";
    v.blocked = true;
    v.reasons = {std::move(reason)};
    v.lifecycle = hint_for(git_root, id, status_word(find_issue(workspace.issues, id)), true, false);
    return core_result;
  };
  auto integrated = git::integrate_into_primary(git_root->string(), id);
  if (!integrated) return refused_integration("verified candidate could not integrate: " + integrated.error().message);
  switch (integrated->kind) {
    case git::IntegrationOutcome::Kind::NotFastForward:
      return refused_integration("verified candidate cannot fast-forward the default branch; rebase, reverify, and retry");
    // Counts as success, which lets a land that stopped between the integration and the store save
    // be run again to its end.
    case git::IntegrationOutcome::Kind::AlreadyIntegrated:
      // A push made by this call is named first, then one confirmed earlier. A deferred push does
      // not hold up the close; it is just stated in the text.
      v.integration = integrated->pushed_now        ? "candidate already integrated; pushed " + integrated->target_branch
                      : integrated->push_confirmed ? "candidate already integrated"
                                                   : "candidate already integrated (push deferred \u2014 local only)";
      break;
    case git::IntegrationOutcome::Kind::Integrated:
      v.integration = integrated->push_confirmed
                          ? "fast-forwarded " + integrated->target_branch + " and pushed"
                          : "fast-forwarded " + integrated->target_branch + " (push deferred \u2014 local only)";
      break;
  }
  // The real issue is closed after the branch has moved, so the store does not show work as done
  // that the default branch lacks.
  CORE_TRY(mark_issue_done(workspace.issues, id, core::now_rfc3339()));
  issue = find_issue(workspace.issues, id);
  set_land_field(*issue, kLandPelliskVerificationKey, completion_evidence_json(v.pellisk_verification));
  set_land_field(*issue, kLandCommitKey, candidate.commit);
  set_land_field(*issue, kLandTreeKey, candidate.tree);
  // The frozen candidate has served its purpose. Its commit and tree live on in the two land
  // fields set above.
  remove_verification_candidate(*issue);
  record_done(*issue, std::nullopt);
  // The close is saved before the worktree and the branch are cleaned up. The results of those
  // clean-up calls are ignored, because the land already stands.
  CORE_TRY(save_workspace(workspace));
  (void)clear_focus_issue(root, id);
  CORE_TRY(keep_landed_issue_in_backlog(root, id, workspace.issues));
  (void)git::remove_issue_worktree(*git_root, id, false);
  (void)git::delete_branch_if_merged(*git_root, id);
  v.status = "LANDED";
  v.verification_candidate.reset();
  // Built after the teardown, so it says "absent" when the worktree is really gone.
  v.lifecycle = hint_for(git_root, id, status_word(find_issue(workspace.issues, id)), false, false);
  return core_result;
}

}  // namespace

// ---- JSON ----------------------------------------------------------------------------------------

core::Json to_json(const ScopeSizeCheck& scope) {
  return core::Json{{"verdict", scope.verdict},
                    {"file_count", scope.file_count},
                    {"subsystem_count", scope.subsystem_count},
                    {"files", scope.files},
                    {"subsystems", scope.subsystems}};
}

core::Json to_json(const LandLifecycle& lifecycle) {
  core::Json j = core::Json::object();
  j["issue_status"] = lifecycle.issue_status;
  j["worktree"] = lifecycle.worktree;
  // The key is missing when there is no worktree or no next step; it is not written as null.
  if (lifecycle.worktree_path) j["worktree_path"] = *lifecycle.worktree_path;
  if (lifecycle.next_recovery) j["next_recovery"] = *lifecycle.next_recovery;
  return j;
}

// Two conventions meet here. scope and correctness_gate are written as null when they have no
// value, while the other optional parts are left out, so readers must allow for both.
core::Json to_json(const LandVerdict& v) {
  auto contract = [](const ContractCompleteness& c) {
    return core::Json{{"complete", c.complete}, {"missing", c.missing}};
  };
  core::Json j = core::Json::object();
  j["status"] = v.status;
  j["blocked"] = v.blocked;
  j["dirty_tree"] = v.dirty_tree;
  if (v.reinstall)
    j["reinstall"] = {{"required", v.reinstall->required}, {"reason", v.reinstall->reason}, {"remedy", v.reinstall->remedy}};
  if (v.verification_candidate) j["verification_candidate"] = to_json(*v.verification_candidate);
  j["scope"] = v.scope ? to_json(*v.scope) : core::Json();
  if (v.candidate_paths) j["candidate_paths"] = *v.candidate_paths;
  j["scope_contract"] = contract(v.scope_contract);
  j["resolution_contract"] = contract(v.resolution_contract);
  j["correctness_gate"] = v.correctness_gate ? core::Json(*v.correctness_gate) : core::Json();
  j["pellisk_verification"] = completion_evidence_value(v.pellisk_verification);
  if (v.integration) j["integration"] = *v.integration;
  j["reasons"] = v.reasons;
  if (!v.not_evaluated.empty()) j["not_evaluated"] = v.not_evaluated;
  if (!v.advisories.empty()) j["advisories"] = v.advisories;
  j["lifecycle"] = to_json(v.lifecycle);
  return j;
}

// ---- notes ---------------------------------------------------------------------------------------

std::vector<std::string> not_evaluated_integration_note() {
  return {"external verification results \u2014 not evaluated: no candidate commit/tree is frozen until the gates "
          "above pass (DEC-125)",
          "fast-forward integration into the default branch \u2014 not evaluated: requires the done-commit, which is "
          "deliberately not created while a gate above blocks"};
}

std::string no_requirements_note(Front front, std::string_view id) {
  if (front == Front::Tools)
    return "no verification requirements are configured for this candidate; call kavel_verification with "
           "op='configure' to add checks, or call kavel_done again to land the unchanged candidate with an empty "
           "verification set";
  return fill("no verification requirements are configured for this candidate; configure checks with `{}`, or run "
              "`{}` again to land the unchanged candidate with an empty verification set",
              {next_step(front, Step::ConfigureVerification, id), next_step(front, Step::Done, id)});
}

std::vector<std::string> pending_integration_note() {
  return {"fast-forward integration into the default branch \u2014 not evaluated: it runs only once the recorded "
          "verification results clear"};
}

std::string scope_verdict_word(ScopeVerdict verdict) {
  switch (verdict) {
    case ScopeVerdict::Pass: return "PASS";
    case ScopeVerdict::Warn: return "WARN";
    case ScopeVerdict::Block: return "BLOCK";
  }
  return "PASS";
}

// The word is passed on its own because the enforcement setting can lower BLOCK to WARN while the
// footprint keeps its own verdict.
ScopeSizeCheck scope_size_check(const ScopeFootprint& footprint, std::string verdict) {
  return {std::move(verdict), footprint.file_count, footprint.subsystem_count, footprint.files, footprint.subsystems};
}

// The prefix must match the reason text that land_gate_evaluation builds. Changing the wording
// there without changing it here would break the match.
bool is_scope_too_large_reason(std::string_view reason) { return reason.starts_with("scope too large: "); }

// ---- the gates --------------------------------------------------------------------------------------

namespace {

// A close from the shared tree takes main as it is: work that sits only in
// the issue's worktree or on its execution branch would be left out while
// the issue reads done, and the teardown after it would drop the worktree.
std::optional<std::string> execution_work_refusal(const LandGateInput& in) {
  // With a worktree in the input, its content is what is being landed, so there is nothing to
  // leave behind.
  if (in.worktree || !in.git_root || !path_safe(in.issue_id)) return std::nullopt;
  const git::ExecutionWork work = git::execution_work(*in.git_root, in.issue_id);
  if (!work.holds_work()) return std::nullopt;
  const std::string& id = in.issue_id;
  const std::string main_branch = git::default_branch(in.git_root->string());
  const std::string branch = git::execution_branch(id);
  // Collects what would be left out. Four loose files and two commits give "4 uncommitted file(s):
  // a, b, c, +1 more" and "2 commit(s) on" the branch, joined by a semicolon.
  std::vector<std::string> held;
  if (!work.uncommitted.empty())
    held.push_back(fill("{} uncommitted file(s): {}{}", {num(work.uncommitted.size()), first_of(work.uncommitted, 3),
                                                        overflow(work.uncommitted.size(), 3)}));
  if (work.unmerged_commits > 0) held.push_back(fill("{} commit(s) on {}", {num(work.unmerged_commits), branch}));
  // With a worktree the way on is to finish from it. Without one just the branch holds the work,
  // so the advice is to start the issue again first.
  if (work.worktree)
    return fill("the {} worktree holds work that {} does not contain ({}) — a land from the shared tree never "
                "uses the worktree, so it would mark {} done without that work; complete it from the worktree with `{}`",
                {id, main_branch, core::join(held, "; "), id, next_step(in.front, Step::Done, id)});
  return fill("execution branch {} holds {} commit(s) that {} does not contain — a close from the shared tree "
              "would mark {} done without that work; resume it with `{}`, then `{}`",
              {branch, num(work.unmerged_commits), main_branch, id, next_step(in.front, Step::Start, id),
               next_step(in.front, Step::Done, id)});
}

}  // namespace

// Asks two things: whether the issue is a completed umbrella, and whether its content is proven to
// be on its branch already. A staged tree is compared with the branch tip; without one the
// branch's integration state decides. Outside a repository no proof is tried.
UmbrellaGate umbrella_gate(const std::vector<WorkspaceIssue>& issues, const WorkspaceIssue& issue,
                           const std::optional<fs::path>& git_root, const std::optional<std::string>& staged_tree) {
  UmbrellaGate gate;
  gate.umbrella = umbrella_ready(issues, issue);
  if (gate.umbrella && git_root)
    gate.proven = staged_tree ? git::branch_tip_matches(git_root->string(), issue.id, *staged_tree)
                              : git::branch_integration_state(git_root->string(), issue.id);
  return gate;
}

// For a proven umbrella the gate then measures no scope and makes no commit, and the candidate
// becomes the worktree's existing HEAD. An unproven one gains a blocking reason, and an issue that
// is no umbrella is left as it is.
void apply_umbrella_gate(const UmbrellaGate& gate, LandGateInput& input) {
  if (gate.proven) {
    input.base_commit.reset();
    input.message.reset();
  } else if (gate.umbrella) {
    input.reasons.emplace_back(
        "completed decomposition umbrella has staged content that is not proven identical to its execution-branch tip "
        "\u2014 move the unique work into a child before closing");
  }
}

// Gathers the reasons first and touches git's history last, so the commit is made just when
// nothing blocks.
LandGateOutcome land_gate_evaluation(const LandGateInput& in) {
  std::optional<WorkStyle> style;
  std::optional<ScopeEnforcement> enforcement_setting;
  if (in.git_root)
    if (auto meta = open_store_meta(*in.git_root)) {
      style = meta->work_style;
      enforcement_setting = meta->scope_enforcement;
    }
  // Outside a repository, or when the store's settings cannot be read, both values are empty and
  // these two calls settle what applies.
  const ScopeThresholds thresholds = scope_thresholds(style);
  const ScopeEnforcement enforcement = effective_scope_enforcement(enforcement_setting);

  std::vector<std::string> reasons = in.reasons;
  // Findings on other issues are passed over, so an unrelated problem in the store does not hold
  // up this land.
  if (in.workspace_root)
    if (auto findings = collect_lint_issues(*in.workspace_root))
      for (const auto& f : *findings)
        if (f.issue_id == in.issue_id) reasons.push_back(fill("lint: {}:{} {}", {f.file, num(f.line), f.message}));
  if (in.workspace_root)
    if (auto fence = ownership_facts_for(*in.workspace_root, in.issue_id, in.front)) reasons.push_back(*fence);
  if (auto held = execution_work_refusal(in)) reasons.push_back(*held);

  std::optional<ScopeSizeCheck> scope;
  // Without a worktree or a base, or with enforcement off, scope stays empty and appears as null
  // in the verdict's JSON.
  if (enforcement != ScopeEnforcement::Off && in.worktree && in.base_commit) {
    // The staged tree is preferred because it is what gets committed. The worktree is measured
    // directly when no tree was given.
    const ScopeFootprint footprint = in.staged_tree
                                         ? branch_changed_files_at(*in.worktree, *in.base_commit, *in.staged_tree, thresholds)
                                         : branch_changed_files(*in.worktree, *in.base_commit, thresholds);
    std::string word = scope_verdict_word(footprint.verdict);
    // From here on the word decides, not the footprint's verdict. A Block footprint under Warn
    // enforcement is shown as WARN and adds no reason.
    if (footprint.verdict == ScopeVerdict::Block && enforcement == ScopeEnforcement::Warn) word = "WARN";
    scope = scope_size_check(footprint, word);
    if (word == "BLOCK")
      reasons.push_back(fill("scope too large: {} files across {} subsystems (limit: {} subsystems or {} files)",
                             {num(footprint.file_count), num(footprint.subsystem_count),
                              num(thresholds.block_subsystems), num(thresholds.block_files)}));
  }
  // The last exit before the commit: a land blocked by a reason gathered above leaves the branch
  // without a done-commit.
  if (!reasons.empty()) return blocked_outcome(std::move(reasons), std::move(scope), in.dirty_tree);

  LandGateOutcome outcome;
  outcome.scope = scope;
  outcome.dirty_tree = in.dirty_tree;
  if (!in.worktree) {
    outcome.kind = LandGateOutcome::Kind::PassedWithoutWorktree;
    outcome.correctness_gate = correctness_gate_text(in.check_dir, in.workspace_root);
    return outcome;
  }
  if (in.staged_tree && in.message) {
    // Read right before the commit, to be handed over as the parent it builds on.
    auto head = git::git_head_commit(in.worktree->string());
    if (!head) return blocked_outcome({"could not resolve execution branch HEAD before commit"}, scope, in.dirty_tree);
    if (auto committed = git::commit_validated_tree(*in.worktree, *in.message, *in.staged_tree, *head); !committed)
      return blocked_outcome({std::string(kDoneCommitFailedPrefix) + committed.error().message}, scope, in.dirty_tree);
  }
  // Read back from the worktree instead of reusing the staged tree's id, so the candidate is right
  // both after a new commit and when none was made.
  auto commit = git::git_head_commit(in.worktree->string());
  auto tree = head_tree_id(*in.worktree);
  if (!commit || !tree)
    return blocked_outcome({"could not resolve the committed verification candidate"}, scope, in.dirty_tree);
  outcome.kind = LandGateOutcome::Kind::PassedWithCandidate;
  outcome.candidate = {*commit, *tree};
  return outcome;
}

// ---- after the land ------------------------------------------------------------------------------

LandLifecycle land_next_step_hint(const fs::path& root, std::string_view id, bool blocked, bool dirty_tree) {
  // Stays "unknown" when the store cannot be opened. The caller then still gets a hint, not an
  // error.
  std::string status = "unknown";
  if (auto workspace = open_workspace(root)) status = status_word(find_issue(workspace->issues, id));
  std::optional<fs::path> git_root;
  if (auto r = git::find_git_root(root)) git_root = *r;
  return hint_for(git_root, id, status, blocked, dirty_tree);
}

bool land_changed_files(const fs::path& root, const std::string& base_commit) {
  if (!git::looks_like_object_id(base_commit)) return false;
  // Just the file list is used here. The thresholds serve the verdict, which is not read.
  return !branch_changed_files(root, base_commit, scope_thresholds(WorkStyle::Balanced)).files.empty();
}

std::optional<ReinstallAdvice> land_build_currency_advisory(const fs::path& root, const fs::path& build_repository,
                                                            bool changed) {
  if (!changed) return std::nullopt;
  auto here = git::find_git_root(root);
  auto built = git::find_git_root(build_repository);
  if (!here || !built) return std::nullopt;
  std::error_code a, b;
  // Resolves links and relative parts, so two spellings of the same folder compare equal. A path
  // that cannot be resolved leads to no advice.
  const fs::path x = fs::canonical(*here, a);
  const fs::path y = fs::canonical(*built, b);
  if (a || b || x != y) return std::nullopt;
  return ReinstallAdvice{true, "this land changed source in the repository that built the running binary",
                         "kavel reinstall"};
}

// The folder is compiled into the binary, so it names the source tree of the build and may not
// exist where the program runs.
fs::path build_repository_path() { return fs::path(KAVEL_BUILD_SOURCE_DIR); }

core::Result<SharedTreeClose> close_shared_tree_land(Workspace& workspace, std::string_view id,
                                                     const PelliskVerification& evidence) {
  WorkspacePlan plan = workspace::load_plan_state(workspace.root);
  // Has to happen before completed_active_plan runs, or the landed issue would still count as open
  // and its plan could not be seen as completed.
  CORE_TRY(mark_issue_done(workspace.issues, id, core::now_rfc3339()));
  WorkspaceIssue* issue = find_issue(workspace.issues, id);
  set_land_field(*issue, kLandPelliskVerificationKey, completion_evidence_json(evidence));
  std::optional<std::string> acting;
  if (auto person = resolve_acting_person(workspace)) acting = *person;
  record_done(*find_issue(workspace.issues, id), acting);
  SharedTreeClose close;
  // If the active plan lists A, already done, and B, landing now, this close completes it. If C on
  // the list is still open, the plan stays active.
  if (const NamedPlanRecord* completed = completed_active_plan(plan, workspace)) {
    close.completed_plan = completed->name;
    // The plan itself is kept; it just stops being the active one. The change goes into the same
    // save as the close, so the two are recorded together.
    plan.named_plans.active_plan_id.reset();
    CORE_TRY(save_workspace(workspace, SaveOptions::with_plan(plan)));
  } else {
    CORE_TRY(save_workspace(workspace));
  }
  (void)clear_focus_issue(workspace.root, id);
  CORE_TRY(keep_landed_issue_in_backlog(workspace.root, id, workspace.issues));
  return close;
}

core::Result<LandVerdict> land(const fs::path& root, std::string_view id, Front front) {
  CORE_TRY_ASSIGN(result, land_issue(root, id, front));
  LandVerdict& verdict = result.verdict;
  // The move is written out because verdict is a reference into result, which a plain return would
  // copy.
  if (verdict.status != "LANDED") return std::move(verdict);
  // Scope is empty when it was not measured, for example without a worktree. The files are then
  // compared with the base commit read at the start, if there was one.
  bool changed = verdict.scope && !verdict.scope->files.empty();
  if (!changed && result.base_commit) changed = land_changed_files(root, *result.base_commit);
  verdict.reinstall = land_build_currency_advisory(root, build_repository_path(), changed);
  return std::move(verdict);
}

}  // namespace model::services::lifecycle
