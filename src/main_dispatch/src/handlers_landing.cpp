// done, land, hotfix, restore, verification and gc: the command-line face of
// the landing side of the lifecycle. The gates, the verification evidence
// and the closes are the lifecycle's; these handlers add the command line's
// own refusals and print the outcomes for people.
#include "handlers_landing.hpp"

#include <algorithm>
#include <system_error>
#include <variant>

#include "core/join.hpp"
#include "core/text.hpp"
#include "git/change_sets.hpp"
#include "git/integration_publish.hpp"
#include "git/repo.hpp"
#include "git/restore.hpp"
#include "git/runner.hpp"
#include "git/store_remote.hpp"
#include "git/worktree.hpp"
#include "main_dispatch/dispatch.hpp"
#include "model/records/issue_parts.hpp"
#include "model/records/service_text.hpp"
#include "model/render/service_view.hpp"
#include "model/services/issues/commit_message.hpp"
#include "model/services/issues/contract.hpp"
#include "model/services/issues/service_labels.hpp"
#include "model/services/lifecycle/hotfix.hpp"
#include "model/services/lifecycle/land.hpp"
#include "model/services/lifecycle/restore.hpp"
#include "model/services/lifecycle/sweep.hpp"
#include "model/services/lifecycle/verification.hpp"
#include "model/workspace/workspace.hpp"
#include "model/workspace/workspace_ops.hpp"
#include "main_dispatch/output.hpp"
#include "workspace_open.hpp"

namespace fs = std::filesystem;
namespace lc = model::services::lifecycle;

namespace main_dispatch {

namespace {

// Turns parsed landing commands into lifecycle and git calls, then reports each result as text and
// an exit code. For done and land, handle_done fills one LandGateInput from either the issue's
// worktree or the shared checkout, adds its own blocking reasons and has the gate evaluate it. The
// outcome then leads to print_refusal, needs_verification or complete_shared_tree. These steps
// share one opened Workspace by reference, so edits to it live in memory until something saves it.
// Restore and verification follow the same pattern of changing the workspace first and saving it
// before they report success.
std::string short8(const std::string& id) { return id.substr(0, 8); }

// Asks about the path itself without following a final symlink, so a dangling link at a worktree
// path still counts as present. The error_code overload keeps a failed lookup from throwing.
bool exists_here(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Drops the error and keeps only whether a repository was found, because done can go on without
// one. handle_restore and handle_gc call git::find_git_root directly, since they must stop and
// print its message.
std::optional<fs::path> git_root_of(const fs::path& root) {
  if (auto found = git::find_git_root(root)) return *found;
  return std::nullopt;
}

// An id must pass both the record rule and the git worktree rule before it is used to build a
// worktree path or name a branch here. When either rejects it, handle_done selects no worktree and
// complete_shared_tree skips the worktree and branch cleanup.
bool path_safe(std::string_view id) {
  return model::records::is_path_safe_issue_id(id) && git::worktree_id_is_safe(id);
}

void print_decomposition_warning(const std::string& id, const std::optional<lc::ScopeSizeCheck>& scope) {
  // Only the WARN verdict prints. A missing scope or another verdict is silent here, and a
  // blocking size is reported by print_refusal instead.
  if (!scope || scope->verdict != "WARN") return;
  err_line("Warning [" + id + "]: diff spans " + std::to_string(scope->subsystem_count) + " subsystems and " +
           std::to_string(scope->file_count) + " files \u2014 consider splitting before landing.");
  err_line("");
  err_line("Subsystems touched (" + std::to_string(scope->subsystem_count) +
           "): " + core::join(scope->subsystems, ", "));
  err_line("Files changed (" + std::to_string(scope->file_count) +
           "): " + core::join(scope->files, ", "));
}

// The refusals the command line adds on the shared tree: it never commits
// the work itself, so untracked sources would land a tree that was never
// checked.
void shared_tree_refusals(const fs::path& git_root, const std::string& verb, const std::string& id,
                          lc::LandGateInput& input) {
  // Each finding is appended to the gate input instead of ending the command, so the user sees it
  // together with the other blockers.
  if (git::dirty_tracked_files(git_root.string())) {
    input.reasons.push_back("uncommitted tracked changes \u2014 kavel " + verb +
                            " does not commit your work; commit it yourself with a real message, then " + verb +
                            ": `git add -A && git commit -m \"<what changed>\"` then `kavel " + verb + " " + id + "`");
    input.dirty_tree = true;
  }
  // The --others flag lists untracked files and --exclude-standard leaves out ignored ones, so
  // ignored build output does not block a landing. The -C option makes git run in the repository
  // root.
  git::GitCommand c = git::plain_git();
  c.args = {"-C", git_root.string(), "ls-files", "--others", "--exclude-standard"};
  git::CommandRun run = git::run_command_with_timeout(std::move(c), git::local_git_timeout());
  if (!run.succeeded()) return;
  std::vector<std::string> files;
  // Empty lines are dropped because one kept here would make the list non-empty and add a refusal
  // that names no file.
  for (std::string_view line : core::split_lines(run.out))
    if (!line.empty()) files.emplace_back(line);
  if (!files.empty())
    input.reasons.push_back("untracked source files \u2014 the committed tree would not match the validated tree, so " +
                            verb + " could mark this done on a non-compiling HEAD; stage and commit them first: " +
                            core::join(files, ", "));
}

void print_refusal(const std::string& id, const std::string& verb, const std::optional<fs::path>& git_root,
                   const lc::LandGateOutcome& outcome, const lc::PelliskVerification& evidence) {
  // Picks one of three layouts. The two special ones need exactly one reason, so an oversized
  // scope combined with, say, an incomplete contract falls through to the numbered list and
  // neither reason is hidden. The evidence line closes the output in all three.
  const auto& reasons = outcome.reasons;
  // These cases are recognised by their text: one prefix and two exact sentences. Rewording a
  // sentence where it is produced without changing it here would send that failure to the general
  // numbered list.
  const bool commit_failed =
      reasons.size() == 1 && (reasons[0].starts_with(lc::kDoneCommitFailedPrefix) ||
                              reasons[0] == "could not resolve execution branch HEAD before commit" ||
                              reasons[0] == "could not resolve the committed verification candidate");
  // The scope must be present as well as the reason, because this layout prints its counts,
  // subsystems and files.
  if (reasons.size() == 1 && lc::is_scope_too_large_reason(reasons[0]) && outcome.scope) {
    // The limits shown depend on the project's work style, which is read from the store's
    // metadata. Without a repository, or when the store does not open, style stays empty and
    // scope_limits is asked with no style, so the refusal is still printed.
    std::optional<model::records::WorkStyle> style;
    if (git_root)
      if (model::records::ProjectStore meta;
          model::workspace::open_workspace(*git_root, model::workspace::OpenOptions::store_meta(&meta)))
        style = meta.work_style;
    const model::records::ScopeLimits limits = model::records::scope_limits(style);
    const auto& s = *outcome.scope;
    const std::string files = std::to_string(s.file_count);
    const std::string subsystems = std::to_string(s.subsystem_count);
    err_line("Scope too large to land [" + id + "]: " + files + " files across " + subsystems +
             " subsystems (limit: " + std::to_string(limits.block_subsystems) + " subsystems or " +
             std::to_string(limits.block_files) + " files).");
    err_line("");
    err_line("Split it: decompose into focused sub-issues, each touching 1-3 subsystems.");
    err_line("`decompose` records parent->child lineage (DEC-61) so the split stays traceable and the children "
             "inherit this issue's plan:");
    err_line("");
    // The suggested category is the part of the id before its first hyphen: CLI-042 gives CLI. An
    // id without a hyphen is used whole, because find then returns npos.
    err_line("kavel decompose " + id + " \"<sub-issue title>\" --category " + id.substr(0, id.find('-')) +
             " --description-file <file> --decisions <DEC-ids|none> --depends-on <ids|none>");
    err_line("kavel start <NEW-ID>");
    err_line("# make the focused change, resolve, then:");
    err_line("kavel " + verb + " <NEW-ID>");
    err_line("");
    err_line("Subsystems touched (" + subsystems + "): " + core::join(s.subsystems, ", "));
    err_line("Files changed (" + files + "): " + core::join(s.files, ", "));
  } else if (commit_failed) {
    err_line("Blocked [" + id + "]: " + reasons[0]);
    err_line("The issue stays ACTIVE and its worktree is preserved.");
  } else {
    err_line("Blocked [" + id + "]: " + std::to_string(reasons.size()) + " thing(s) stand between this and landing:");
    // Indexes start at 0 and the printed numbers at 1, so reasons[0] appears as item 1.
    for (std::size_t i = 0; i < reasons.size(); ++i) err_line("  " + std::to_string(i + 1) + ". " + reasons[i]);
  }
  if (!outcome.not_evaluated.empty()) {
    err_line("");
    err_line("Not yet evaluated (they run after the above clears):");
    for (const auto& item : outcome.not_evaluated) err_line("  - " + item);
  }
  err_line("[" + id + "] " + lc::completion_evidence_line(evidence));
}

void print_pending(const std::string& id, const lc::VerificationCandidate& candidate) {
  // Prints both the commit and the tree because recording a result or a waiver in
  // handle_verification takes that same pair.
  out_line("Completion pending verification for " + id + ": candidate commit=" + candidate.commit +
           " tree=" + candidate.tree +
           ". External checks must report against this exact candidate; an unchanged retry returns it again, while "
           "changed work creates a replacement candidate.");
}

// Every path the candidate changes, not only the counted source files.
void print_candidate_paths(const std::string& id, const std::optional<std::vector<std::string>>& paths) {
  // A missing list and an empty one differ: nullopt means the paths were not determined and prints
  // nothing, while an empty list prints a count of 0 and the word none.
  if (!paths) return;
  out_line("[" + id + "] candidate paths (" + std::to_string(paths->size()) +
           "): " + (paths->empty() ? std::string("none") : core::join(*paths, ", ")));
}

void print_reinstall(const std::optional<lc::ReinstallAdvice>& advice) {
  if (advice) out_line("Binary refresh required: " + advice->reason + " \u2014 run `" + advice->remedy + "`.");
}

// A frozen candidate met again: the model's land checks its evidence and
// integrates it. With no checks configured it lands at once, as every
// surface does for an unchanged candidate.
int land_candidate(const fs::path& root, const std::string& id) {
  // Passes only the root and the id, so changes held in a caller's open Workspace do not travel
  // with the call. needs_verification calls this before it has modified its own copy.
  auto verdict = lc::land(root, id);
  if (!verdict) {
    err_line("Error [" + id + "]: " + verdict.error().message);
    return kExitFailure;
  }
  if (verdict->status == "LANDED") {
    print_reinstall(verdict->reinstall);
    out_line("Integrated " + id + ": " + verdict->integration.value_or("") + ".");
    return kExitOk;
  }
  // Waiting for checks also exits with kExitOk, so the exit code alone does not tell a landed
  // issue from a pending one. A pending status without a candidate falls through to the failure
  // below, as there would be nothing to show.
  if (verdict->status == "PENDING_VERIFICATION" && verdict->verification_candidate) {
    print_pending(id, *verdict->verification_candidate);
    print_candidate_paths(id, verdict->candidate_paths);
    return kExitOk;
  }
  for (const auto& reason : verdict->reasons) err_line("Blocked [" + id + "]: " + reason);
  return kExitFailure;
}

int needs_verification(const fs::path& root, model::workspace::Workspace& workspace, const std::string& id,
                       const lc::LandGateOutcome& outcome, const std::optional<std::vector<std::string>>& paths) {
  print_decomposition_warning(id, outcome.scope);
  model::records::WorkspaceIssue* issue = find_issue(workspace.issues, id);
  const auto stored = issue ? lc::read_verification_candidate(*issue) : std::nullopt;
  // The stored value is optional and equals the new candidate only when it is present and
  // identical. If the stored tree is A and the gate now produced A again, the issue goes on to
  // landing; if it produced B, or nothing was stored, the code below freezes the new candidate.
  // This check must precede the freeze, or the two would match on every run.
  if (stored == outcome.candidate) return land_candidate(root, id);
  if (issue) lc::freeze_verification_candidate(*issue, outcome.candidate);
  // The save comes before the candidate is announced, so the user is not given a commit and tree
  // that the store failed to record.
  if (auto saved = model::workspace::save_workspace(workspace); !saved) {
    err_line("Error [" + id + "]: could not record verification candidate: " + saved.error().message);
    return kExitFailure;
  }
  print_pending(id, outcome.candidate);
  print_candidate_paths(id, paths);
  if (issue && lc::read_verification_requirements(*issue).empty())
    err_line("[" + id + "] verification: " + lc::no_requirements_note(lc::Front::CommandLine, id));
  return kExitOk;
}

int complete_shared_tree(const fs::path& root, model::workspace::Workspace& workspace,
                         const std::optional<fs::path>& git_root, const std::string& id, bool land,
                         const lc::LandGateOutcome& outcome, const lc::PelliskVerification& evidence,
                         const std::optional<std::string>& base) {
  // Decides whether the landing changed files, which the build advisory below needs. A non-empty
  // scope list settles it at once. An absent or empty list leads to a comparison against the base
  // commit, and with no base either the answer stays false.
  bool changed = outcome.scope && !outcome.scope->files.empty();
  if (!changed && base) changed = lc::land_changed_files(root, *base);
  // Worked out before the close but printed near the end, beside the success line.
  const auto advice = lc::land_build_currency_advisory(root, lc::build_repository_path(), changed);
  print_decomposition_warning(id, outcome.scope);
  if (!outcome.correctness_gate.empty()) err_line("[" + id + "] verification: " + outcome.correctness_gate);
  err_line("[" + id + "] " + lc::completion_evidence_line(evidence));
  // The issue is closed before any cleanup, so a refused close returns with the worktree and
  // branch still in place.
  auto closed = lc::close_shared_tree_land(workspace, id, evidence);
  if (!closed) {
    error_line(closed.error().message);
    return kExitFailure;
  }
  // The issue is looked up after the close so that the fields printed are those it holds once
  // closed.
  if (const model::records::WorkspaceIssue* issue = find_issue(workspace.issues, id)) {
    std::vector<std::string> facts;
    // The names fix the printing order and absent fields are skipped. An issue with only files set
    // to 3 and gate set to ok prints files=3 gate=ok.
    for (const char* name : {"files", "scope", "gate", "tests"})
      if (auto value = model::services::issues::land_field(*issue, name))
        facts.push_back(std::string(name) + "=" + *value);
    if (!facts.empty()) out_line("Recorded land facts: " + core::join(facts, " "));
  }
  if (closed->completed_plan)
    out_line("Active plan '" + *closed->completed_plan + "' is complete \u2014 active plan is now Backlog.");
  // A worktree can still exist here because land does not select one in handle_done. By now the
  // close has succeeded, so a failure return from this block concerns the cleanup alone. The
  // branch deletion result is discarded on purpose by the cast and does not affect the exit code.
  if (git_root && path_safe(id)) {
    if (exists_here(git::worktree_path(*git_root, id))) {
      auto removal = git::remove_issue_worktree(*git_root, id, true);
      if (!removal) {
        error_line(removal.error().message);
        return kExitFailure;
      }
      // Dirty arrives as a successful result and not as an error, so it needs its own test.
      // Without it, the command would report success while the worktree still holds uncommitted
      // files.
      if (removal->kind == git::WorktreeRemoval::Kind::Dirty) {
        error_line(*model::workspace::worktree_work_refusal_text(
            model::workspace::WorktreeWork{removal->worktree, removal->files}, id));
        return kExitFailure;
      }
    }
    (void)git::delete_branch_if_merged(*git_root, id);
  }
  print_reinstall(advice);
  out_line(std::string(land ? "Landed " : "Done ") + id + ". Canonical status updated to done.");
  return kExitOk;
}

}  // namespace

// ---- done and land ---------------------------------------------------------------------------

int handle_done(const fs::path& root, const std::string& id, bool land) {
  // Collects all inputs and reasons first, evaluates the gate once, then branches on its outcome.
  // The workspace opened here is the one that the later steps modify.
  model::workspace::Workspace workspace = open_workspace_or_exit(root);
  const std::string verb = land ? "land" : "done";
  const auto git_root = git_root_of(root);
  std::optional<fs::path> worktree;
  // Only done picks up an issue's worktree; land works on the shared checkout. The order of the
  // conditions matters: the repository is checked before it is dereferenced, and the id is checked
  // before a path is built from it.
  if (!land && git_root && path_safe(id) && exists_here(git::worktree_path(*git_root, id)))
    worktree = git::worktree_path(*git_root, id);
  const lc::PelliskVerification evidence = lc::read_completion_evidence(worktree);

  lc::LandGateInput input;
  input.git_root = git_root;
  input.worktree = worktree;
  // Checks run in the worktree if one was selected, otherwise in the repository root. With
  // neither, the directory stays empty.
  input.check_dir = worktree ? worktree : git_root;
  input.issue_id = id;
  input.workspace_root = workspace.root;
  if (worktree) {
    model::records::WorkspaceIssue* issue = find_issue(workspace.issues, id);
    // The commit message is built from the issue, so the worktree route cannot continue without
    // it.
    if (!issue) {
      error_line("issue " + id + " not found");
      return kExitFailure;
    }
    input.message = model::services::issues::commit_message(*issue);
    // Writing the staged content as a tree gives the gate an exact snapshot to judge without first
    // making a commit. The same tree id goes to the umbrella gate further down.
    auto staged = git::stage_all_and_write_tree(*worktree);
    if (!staged) {
      err_line("Error [" + id + "]: could not stage the done tree: " + staged.error().message);
      return kExitFailure;
    }
    input.staged_tree = *staged;
  } else if (git_root) {
    shared_tree_refusals(*git_root, verb, id, input);
  }
  std::optional<std::string> base;
  if (const model::records::WorkspaceIssue* issue = find_issue(workspace.issues, id)) {
    // A recorded base is used only if it has the form of an object id. Otherwise base stays empty,
    // and the later steps that compare against it are skipped.
    if (issue->base_commit && git::looks_like_object_id(*issue->base_commit)) base = issue->base_commit;
    input.base_commit = base;
    // Missing contract fields become reasons instead of early returns, so one run shows the scope,
    // resolution, umbrella and version blockers together.
    if (auto missing = model::services::issues::missing_scope_fields(issue->description); !missing.empty())
      input.reasons.push_back("Scope Contract incomplete (missing: " + core::join(missing, ", ") +
                              ") \u2014 kavel edit " + id + " --description-file <file>");
    if (auto missing = model::services::issues::missing_resolution_fields(issue->resolution); !missing.empty())
      input.reasons.push_back("Resolution Contract incomplete (missing: " + core::join(missing, ", ") +
                              ") \u2014 kavel edit " + id + " --resolution-file <file>");
    lc::apply_umbrella_gate(lc::umbrella_gate(workspace.issues, *issue, git_root, input.staged_tree), input);
    // A version impact is demanded only in workspaces that have a version configuration.
    if (workspace.version_config && !issue->version_impact)
      input.reasons.push_back(model::render::version_impact_blocker(id));
  }
  // Every reason must be in the input before this call, since the outcome is computed from it; one
  // pushed later would not block anything.
  const lc::LandGateOutcome outcome = lc::land_gate_evaluation(input);
  switch (outcome.kind) {
    case lc::LandGateOutcome::Kind::Blocked:
      print_refusal(id, verb, git_root, outcome, evidence);
      return kExitFailure;
    case lc::LandGateOutcome::Kind::PassedWithCandidate: {
      std::optional<std::vector<std::string>> paths;
      // Compares the base with the candidate's tree. Without a base the list stays unset, and
      // print_candidate_paths then prints nothing.
      if (worktree && base) paths = git::changed_paths(*worktree, *base, outcome.candidate.tree);
      return needs_verification(root, workspace, id, outcome, paths);
    }
    // Leaves the switch for the shared-tree completion below; the other two outcomes have already
    // returned.
    case lc::LandGateOutcome::Kind::PassedWithoutWorktree: break;
  }
  return complete_shared_tree(root, workspace, git_root, id, land, outcome, evidence, base);
}

// ---- hotfix ------------------------------------------------------------------------------------------

int handle_hotfix(const fs::path& root, const cli::cmd::Hotfix& request) {
  // Copies the command's fields into the lifecycle's request type. That request is moved into the
  // call below, so r must not be read afterwards.
  lc::HotfixRequest r;
  r.title = request.title;
  r.what_changed = request.what_changed;
  r.why = request.why;
  r.verification = request.verification;
  r.handoff = request.handoff;
  r.files = request.files;
  r.impact_facts = request.impact_facts;
  r.impact = request.impact;
  auto verdict = lc::hotfix(root, std::move(r));
  if (!verdict) {
    error_line(verdict.error().message);
    return kExitFailure;
  }
  // A deferred publish still counts as a landing: only the word in brackets changes, and the exit
  // code stays kExitOk. The advisories and usage warnings that follow do not change it either.
  out_line("Landed hotfix " + verdict->id + " at " + short8(verdict->commit) + " (" +
           (verdict->published ? "pushed" : "publish deferred") + ").");
  for (const auto& advisory : verdict->advisories) err_line("Warning: " + advisory);
  if (!verdict->nag.empty()) {
    std::vector<std::string> kinds;
    // Consecutive has its own label, and any other nag value is printed as FREQUENCY, so a new
    // enum value would need a case here.
    for (lc::HotfixNag nag : verdict->nag) kinds.emplace_back(nag == lc::HotfixNag::Consecutive ? "CONSECUTIVE" : "FREQUENCY");
    err_line("Warning: hotfix usage " + core::join(kinds, ", ") +
             " \u2014 the landing was accepted; use the normal lifecycle for planned work.");
  }
  return kExitOk;
}

// ---- restore -----------------------------------------------------------------------------------------

int handle_restore(const fs::path& root, const std::string& target) {
  // Works in a fixed order: restore commit, reopened issues, then publish. Failures in the first
  // two steps end the command, while a failed publish is only a warning because the local result
  // already stands.
  auto git_root = git::find_git_root(root);
  if (!git_root) {
    error_line(git_root.error().message);
    return kExitFailure;
  }
  const std::string repo = git_root->string();
  auto restore = git::create_restore_commit(repo, target);
  if (!restore) {
    error_line(restore.error().message);
    return kExitFailure;
  }
  out_line("Restored to " + short8(restore->target_commit) + ": new snapshot commit " + short8(restore->new_commit) +
           " (history kept; no force-push).");
  // Opened only after the restore commit exists, so the reopening starts from the workspace as it
  // is at that point.
  model::workspace::Workspace workspace = open_workspace_or_exit(root);
  const auto reopened = lc::reopen_restored_issues(workspace, *restore);
  // With nothing reopened the save is skipped. Otherwise the save runs inside the next condition,
  // so the Reopened line is printed only once it has succeeded.
  if (reopened.empty()) {
    out_line("No landed issues were undone by this restore.");
  } else if (auto saved = model::workspace::save_workspace(workspace); !saved) {
    // The commit cannot be taken for undone when the save fails, so the message names both the
    // commit and the issues left to reopen. The early return also keeps the push from running.
    error_line("restore commit " + short8(restore->new_commit) + " exists, but reopening " +
               core::join(reopened, ", ") + " failed: " + saved.error().message);
    return kExitFailure;
  } else {
    out_line("Reopened: " + core::join(reopened, ", "));
  }
  auto pushed = git::push_main_and_store_atomic(repo, git::default_branch(repo), git::store_push_timeout());
  // Publishing can fall short in two ways: an error, or a successful call whose outcome is
  // Deferred. Both must be tested for the user to learn that the restore is still local.
  if (!pushed) err_line("Warning: restore recorded locally but publish failed: " + pushed.error().message);
  else if (pushed->kind == git::StoreSyncOutcome::Kind::Deferred)
    err_line("Warning: restore recorded locally but publish failed: " + pushed->reason);
  return kExitOk;
}

// ---- verification ----------------------------------------------------------------------------------------

int handle_verification(const fs::path& root, const cli::VerificationArgs& args) {
  // One branch applies the chosen subcommand to the workspace in memory and prepares its success
  // text. The shared tail then checks the result, saves, and only after that prints the text.
  model::workspace::Workspace workspace = open_workspace_or_exit(root);
  namespace v = cli::verification;
  core::Status applied;
  std::string done;
  if (const auto* configure = std::get_if<v::Configure>(&args.command)) {
    std::vector<lc::VerificationRequirement> requirements;
    // All arguments are parsed before the workspace is touched. With two valid requirements and a
    // malformed third, the command fails and configures none of them.
    for (const auto& value : configure->requirements) {
      auto requirement = lc::parse_requirement_arg(value);
      if (!requirement) {
        error_line(requirement.error().message);
        return kExitFailure;
      }
      requirements.push_back(std::move(*requirement));
    }
    applied = lc::configure_verification_requirements(workspace, configure->id, std::move(requirements));
    done = "Configured verification requirements for " + configure->id + ".";
  } else if (const auto* record = std::get_if<v::Record>(&args.command)) {
    // The result is tied to a commit and tree pair, not just to the issue, so it speaks for one
    // candidate. The braces fill the fields by position, so their order must match the receiving
    // type.
    applied = lc::record_verification_result(
        workspace, record->id, {record->name, record->passed, {record->commit, record->tree}, record->evidence},
        lc::Front::CommandLine);
    done = "Recorded verification result for " + record->id + ".";
  } else if (const auto* waive = std::get_if<v::Waive>(&args.command)) {
    // A waiver carries the candidate pair too, along with the failed evidence, an explanation and
    // the approver.
    applied = lc::approve_verification_waiver(workspace, waive->id,
                                              {waive->name, {waive->commit, waive->tree}, waive->failed_evidence,
                                               waive->explanation, waive->approved_by});
    done = "Recorded human waiver for " + waive->id + ".";
  }
  if (!applied) {
    error_line(applied.error().message);
    return kExitFailure;
  }
  // A failed save returns before the success text, so the command never claims a change that was
  // not stored.
  if (auto saved = model::workspace::save_workspace(workspace); !saved) {
    error_line(saved.error().message);
    return kExitFailure;
  }
  out_line(done);
  return kExitOk;
}

// ---- gc ----------------------------------------------------------------------------------------------------

int handle_gc(const fs::path& root) {
  // Needs a repository but no open workspace, since the sweep works from the git root alone.
  auto git_root = git::find_git_root(root);
  if (!git_root) {
    error_line(git_root.error().message);
    return kExitFailure;
  }
  auto report = lc::gc_execution_branches(*git_root);
  if (!report) {
    error_line(report.error().message);
    return kExitFailure;
  }
  // An empty report gets its own line, so a run that found nothing does not end in silence.
  if (report->empty()) {
    out_line("Nothing to clean up.");
    return kExitOk;
  }
  for (const auto& name : report->removed_worktrees) out_line("Removed orphan worktree: " + name);
  for (const auto& branch : report->deleted_branches) out_line("Deleted merged orphan branch: " + branch);
  // Branches and worktrees that were kept are reported as information and leave the exit code at
  // kExitOk. Each message tells the user what to do by hand, because the sweep does not discard
  // unmerged or uncommitted work.
  for (const auto& branch : report->kept_unmerged_branches)
    out_line("Kept unmerged orphan branch (not deleted; remove by hand if intended): " + branch);
  for (const auto& kept : report->kept_dirty_worktrees)
    out_line("Kept orphan worktree " + kept.name + ": it still holds " + std::to_string(kept.uncommitted_files) +
             " uncommitted file(s) that no commit contains. Recover with `kavel start " + kept.name +
             "`, or delete the worktree by hand if the work is not wanted.");
  return kExitOk;
}

}  // namespace main_dispatch
