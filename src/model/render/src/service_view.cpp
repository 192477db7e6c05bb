/*
 * Works out what can be said about one issue for display and for landing, and turns the results
 * into JSON. issue_view combines contract gaps, umbrella state and ownership from a loaded
 * workspace. preflight opens the workspace read-only itself, measures the change through git,
 * gathers blockers, and then picks one readiness word with a command to run next. Blockers and
 * readiness are worked out separately, so a caller needs to look at both.
 */
#include "model/render/service_view.hpp"

#include <algorithm>

#include "core/fs.hpp"
#include "core/join.hpp"
#include "git/change_sets.hpp"
#include "git/remote_probe.hpp"
#include "git/repo.hpp"
#include "git/runner.hpp"
#include "git/integration_publish.hpp"
#include "git/worktree.hpp"
#include "model/services/issues/contract.hpp"
#include "model/services/people/current_person.hpp"
#include "model/render/lint.hpp"
#include "model/services/people/people_service.hpp"
#include "model/services/issues/service_filters.hpp"
#include "model/services/issues/service_status_words.hpp"
#include "model/records/service_text.hpp"
#include "model/workspace/store_init.hpp"
#include "model/store/cache_hold.hpp"
#include "model/store/store_io.hpp"
#include "model/records/work_style.hpp"
#include "model/workspace/workspace.hpp"

namespace model::render {

using namespace records;
using namespace workspace;
using namespace services::people;
using namespace services::issues;

namespace fs = std::filesystem;

namespace {

// Falls back to the id when nobody has it or when the matching record has a blank name, so the
// label is not empty for a known id.
std::string person_label(const std::vector<PersonRecord>& people, const std::string& id) {
  for (const auto& p : people)
    if (p.user_id == id) {
      const std::string name(trim_text(p.name));
      return name.empty() ? id : name;
    }
  return id;
}

}  // namespace

// The order of the tests decides the state: done comes before any owner, and "mine" needs a
// current person. Without one, every owned open issue is "other", and the action it offers is
// takeover. A done issue gets no actions from here.
OwnershipView ownership_line(const WorkspaceIssue& issue, const std::vector<PersonRecord>& people,
                             const std::optional<std::string>& current_person) {
  OwnershipView view;
  view.ownership_epoch = issue.ownership_epoch;
  if (issue.status == IssueStatus::Done) {
    view.state = "done";
    // For a done issue the person is the one who completed it, not the owner, and may be absent.
    view.person_id = issue.completed_by;
    view.label = issue.completed_by ? "Done by " + person_label(people, *issue.completed_by) : "Done";
  } else if (!issue.owner_id) {
    view.state = "available";
    view.label = "Available";
    view.allowed_actions = {"start"};
  } else if (current_person && *issue.owner_id == *current_person) {
    view.state = "mine";
    view.label = "You are working on this";
    view.person_id = issue.owner_id;
    view.allowed_actions = {"stop", "handoff"};
  } else {
    view.state = "other";
    view.label = person_label(people, *issue.owner_id) + " is working on this";
    view.person_id = issue.owner_id;
    view.allowed_actions = {"takeover"};
  }
  return view;
}

core::Json ownership_view_json(const OwnershipView& view) {
  core::Json j = core::Json::object();
  j["state"] = view.state;
  j["label"] = view.label;
  if (view.person_id) j["person_id"] = *view.person_id;
  j["ownership_epoch"] = view.ownership_epoch;
  j["allowed_actions"] = view.allowed_actions;
  return j;
}

bool umbrella_ready(const std::vector<WorkspaceIssue>& issues, const WorkspaceIssue& issue) {
  // all_of is true for an empty list, so an issue without children must be turned away first or it
  // would count as ready. A parent that is already done has nothing left to be ready for.
  if (issue.decomposed_into.empty() || issue.status == IssueStatus::Done) return false;
  return std::all_of(issue.decomposed_into.begin(), issue.decomposed_into.end(), [&](const std::string& child) {
    const WorkspaceIssue* c = find_issue(issues, child);
    // A child id that matches no issue counts as unfinished, so a missing record holds the
    // umbrella back. With one child done and one open the result is false as well.
    return c && c->status == IssueStatus::Done;
  });
}

std::optional<IssueView> issue_view(const Workspace& workspace, std::string_view id) {
  const WorkspaceIssue* issue = find_issue(workspace.issues, id);
  if (!issue) return std::nullopt;
  IssueView view;
  view.issue = *issue;
  // The link is stored on the replaced issue, so finding what this one supersedes takes a scan of
  // all issues.
  for (const auto& other : workspace.issues)
    if (other.superseded_by && *other.superseded_by == id) view.supersedes.push_back(other.id);
  view.scope_missing = missing_scope_fields(issue->description);
  // The complete flags are derived from the missing lists, so the two cannot disagree.
  view.scope_complete = view.scope_missing.empty();
  view.resolution_missing = missing_resolution_fields(issue->resolution);
  view.resolution_complete = view.resolution_missing.empty();
  view.umbrella_ready = umbrella_ready(workspace.issues, *issue);
  view.ownership = ownership_line(*issue, workspace.people, load_current_person(workspace.root));
  return view;
}

// Serializing the issue is the step that can fail, and its error is passed on before any JSON is
// built.
core::Result<core::Json> issue_view_json(const IssueView& view) {
  CORE_TRY_ASSIGN(issue, serialize_issue_json(view.issue));
  core::Json j = core::Json::object();
  j["issue"] = std::move(issue);
  j["ownership"] = ownership_view_json(view.ownership);
  j["supersedes"] = view.supersedes;
  j["scope_complete"] = view.scope_complete;
  j["scope_missing"] = view.scope_missing;
  j["resolution_complete"] = view.resolution_complete;
  j["resolution_missing"] = view.resolution_missing;
  j["umbrella_ready"] = view.umbrella_ready;
  return j;
}

core::Json governing_decision_headline_json(const services::decisions::GoverningDecision& decision) {
  return core::Json{{"decision_id", decision.decision_id}, {"headline", decision.headline}};
}

std::string version_impact_blocker(std::string_view id) {
  // The two `{}` places, in the MCP and the CLI command, both take the issue id. Another `{}` in
  // the text needs its own argument in the list at the end.
  return fill(
      "version impact required (DEC-128): this project is version-managed, so completion needs an agent-attested "
      "version-impact assessment before it can land. Record one, then complete again \u2014 MCP: kavel_version_assess "
      "(id:{}, impact:<none|patch|minor|major>, facts:[...]); CLI: kavel version assess {} --impact "
      "<none|patch|minor|major> --fact \"<hard fact>\". Choose the enum by the change's public-surface effect: none = "
      "no public/API/CLI/behavior change; patch = backward-compatible fix; minor = backward-compatible new "
      "capability; major = a breaking change. Every non-none impact needs at least one hard fact naming the exact "
      "changed surface (symbol, flag, endpoint, output). If the changed surface is unclear, use LORVEX (lorvex "
      "diff-impact <base>, lorvex region <file>) as evidence before choosing.",
      {id, id});
}

namespace {

// The size of the change since the issue's base, graded as the land checks
// grade it (the scope footprint): committed changes up to HEAD in the
// checkout, or the working tree and untracked files of a worktree. A base
// that is not a commit of the repository gives no preview rather than an
// empty change.
std::optional<ScopePreview> change_preview(const fs::path& dir, const std::string& base, bool working_tree,
                                           const ScopeThresholds& limits) {
  // The `^{commit}` suffix makes git follow an annotated tag to its commit and refuse an object
  // that does not lead to one, such as a blob.
  if (!git::rev_parse_verify_git(dir.string(), base + "^{commit}")) return std::nullopt;
  const ScopeFootprint footprint =
      working_tree ? branch_changed_files_preflight(dir, base, limits) : branch_changed_files(dir, base, limits);
  ScopePreview preview{footprint.file_count, footprint.subsystem_count, "pass"};
  switch (footprint.verdict) {
    case ScopeVerdict::Pass: preview.verdict = "pass"; break;
    case ScopeVerdict::Warn: preview.verdict = "warn"; break;
    case ScopeVerdict::Block: preview.verdict = "block"; break;
  }
  return preview;
}

}  // namespace

namespace {

// Who may complete an owned issue, resolved without writing anything: the
// selected registered person, else the one the git identity names.
std::optional<std::string> ownership_fence(const Workspace& workspace, const WorkspaceIssue& issue) {
  // An issue without an owner has no fence, so anyone may complete it.
  if (!issue.owner_id) return std::nullopt;
  std::optional<std::string> acting;
  // The stored selection counts only while that id is still among the workspace's people. A stale
  // one is passed over in favour of the git identity.
  if (auto current = load_current_person(workspace.root);
      current && std::any_of(workspace.people.begin(), workspace.people.end(),
                             [&](const PersonRecord& p) { return p.user_id == *current; }))
    acting = current;
  else
    acting = person_named_by_git_identity(workspace);
  // `acting` may be empty here, and an empty optional never equals the owner, so somebody who
  // cannot be identified is fenced just like another person.
  if (acting == issue.owner_id) return std::nullopt;
  return fill("{} owns {} (ownership epoch {}), so this completion is fenced (DEC-112). Take the issue over first "
              "(`kavel takeover {}`) or hand it off.",
              {person_display_label(workspace.people, issue.owner_id).value_or(*issue.owner_id), issue.id,
               num(issue.ownership_epoch), issue.id});
}

}  // namespace

core::Result<PreflightReport> preflight(const fs::path& path, std::string_view id) {
  // A report, not a use of the store: its reads leave the caches of the
  // store's records as they are.
  const model::store::CacheWritesHeld reading_only;
  // The hold above has to exist before the store is opened. It lasts until the function returns,
  // so the later reads run under it too.
  CORE_TRY_ASSIGN(workspace, open_workspace(resolve_issue_root(path), OpenOptions::as_stored(LoadMode::ReadOnly)));
  const WorkspaceIssue* issue = find_issue(workspace.issues, id);
  if (!issue) return core::fail("issue " + std::string(id) + " not found");
  PreflightReport r;
  r.id = std::string(id);
  r.status = status_word_upper(issue->status);
  const auto scope_missing = missing_scope_fields(issue->description);
  const auto resolution_missing = missing_resolution_fields(issue->resolution);
  r.scope_complete = scope_missing.empty();
  r.resolution_complete = resolution_missing.empty();
  r.base_commit = issue->base_commit;

  const auto git_root = git::find_git_root(path);
  fs::path worktree;
  // The id becomes a path component on the next line, so it must pass this test first. Otherwise
  // an id with separators or dots could point outside the worktrees folder.
  if (git_root && is_path_safe_issue_id(id)) {
    worktree = *git_root / ".kavel" / "worktrees" / std::string(id);
    std::error_code ec;
    r.worktree_present = fs::exists(worktree, ec);
  }
  bool too_large = false;
  // The base commit comes from the store; only an object id reaches git, so
  // a crafted value cannot turn into a git option.
  if (git_root && issue->base_commit && git::looks_like_object_id(*issue->base_commit)) {
    // With a worktree present the change is measured there, uncommitted work included; without one
    // it is measured in the checkout.
    r.scope_preview = change_preview(r.worktree_present ? worktree : *git_root, *issue->base_commit,
                                     r.worktree_present, scope_thresholds(store_work_style(*git_root)));
    // Only a "block" verdict counts as too large. "warn" shows in the preview but adds no blocker
    // and does not change the readiness.
    too_large = r.scope_preview && r.scope_preview->verdict == "block";
    // The candidate paths follow the same choice as the preview: the same directory, with HEAD as
    // the end point only when there is no worktree.
    if (r.scope_preview)
      r.candidate_paths = git::changed_paths(r.worktree_present ? worktree : *git_root, *issue->base_commit,
                                             r.worktree_present ? std::nullopt : std::optional<std::string>("HEAD"));
    // Runs even when there was no preview. The symbols are listed as `file::symbol` for
    // information and do not become blockers.
    for (const auto& [file, symbol] : new_undocumented_public_symbols(
             r.worktree_present ? worktree : *git_root, *issue->base_commit, std::nullopt))
      r.new_undocumented_public_symbols.push_back(file + "::" + symbol);
  }
  // A done issue collects no blockers, however incomplete its contracts are.
  if (issue->status != IssueStatus::Done) {
    if (!r.scope_complete)
      r.blockers.push_back("Scope Contract incomplete (missing: " + core::join(scope_missing, ", ") + ")");
    if (too_large)
      r.blockers.push_back(fill("scope too large: {} files across {} subsystems",
                                {num(r.scope_preview->files), num(r.scope_preview->subsystems)}));
    if (!r.resolution_complete)
      r.blockers.push_back("Resolution Contract incomplete (missing: " + core::join(resolution_missing, ", ") + ")");
    // Skipped when a worktree exists, since the work is then there and not in the shared checkout.
    // The check asks about tracked files only.
    if (git_root && !r.worktree_present && git::dirty_tracked_files(git_root->string()))
      r.blockers.emplace_back("uncommitted tracked changes \u2014 commit or stash before landing");
    if (workspace.version_config && !issue->version_impact) r.blockers.push_back(version_impact_blocker(id));
    // When the lint run gives no result the report goes on without lint blockers. Findings for
    // other issues are left out.
    if (auto findings = collect_lint_issues(path))
      for (const auto& f : *findings)
        if (f.issue_id == id) r.blockers.push_back(fill("lint: {}:{} {}", {f.file, num(f.line), f.message}));
    if (auto fence = ownership_fence(workspace, *issue)) r.blockers.push_back(*fence);
  }
  // Work in the worktree or on the execution branch lands only through
  // `done` from the worktree: `land` never uses it, and a close from the
  // shared tree would leave it out.
  const std::string i(id);
  // `land` is the command reported as blocked while something is missing; `ready` is the one
  // recommended once nothing in the readiness chain stands in the way.
  std::string land = "kavel land " + i;
  std::string ready = land;
  if (git_root && git::worktree_id_is_safe(id) && issue->status != IssueStatus::Done) {
    const git::ExecutionWork work = git::execution_work(*git_root, id);
    // For A-1 with a worktree both become `kavel done A-1`. With no worktree but two unmerged
    // commits, `land` is still `kavel done A-1` while `ready` turns into `kavel start A-1`,
    // because the work has to be resumed before it can be finished.
    if (work.worktree || work.unmerged_commits > 0) land = ready = "kavel done " + i;
    if (!work.worktree && work.unmerged_commits > 0) {
      ready = "kavel start " + i;
      r.blockers.push_back(fill("execution branch {} holds {} commit(s) that {} does not contain \u2014 resume it with "
                                "`kavel start {}`, then `kavel done {}`",
                                {git::execution_branch(id), num(work.unmerged_commits),
                                 git::default_branch(git_root->string()), i, i}));
    }
  }
  // The first match wins, in the order done, scope, size, resolution, so the recommended command
  // deals with the earliest gap. Dirty files, lint findings, the version impact and the ownership
  // fence add blockers but are not looked at here, so "ready_to_land" can come with a list of
  // blockers.
  if (issue->status == IssueStatus::Done) {
    r.readiness = "already_done";
    r.recommended_next = "kavel plan next";
  } else if (!r.scope_complete) {
    r.readiness = "scope_incomplete";
    r.recommended_next = "kavel edit " + std::string(id) + " --description-file <file>";
    r.blocked = BlockedCommands{{land}, "scope contract is incomplete"};
  } else if (too_large) {
    // `too_large` is true only when scope_preview holds a value, so the dereferences in this
    // branch need no test of their own.
    r.readiness = "scope_too_large";
    // The category is the id up to its first dash: "CORE-12" gives "CORE". Without a dash, find
    // returns npos and substr takes the whole id.
    r.recommended_next = "kavel new \"<sub-issue>\" --category " + std::string(id.substr(0, id.find('-'))) + " ...";
    r.blocked = BlockedCommands{{land},
                                fill("scope too large: {} files across {} subsystems \u2014 decompose",
                                     {num(r.scope_preview->files), num(r.scope_preview->subsystems)})};
  } else if (!r.resolution_complete) {
    r.readiness = "resolution_incomplete";
    r.recommended_next = "kavel edit " + std::string(id) + " --resolution-file <file>";
    r.blocked = BlockedCommands{{land}, "resolution contract is incomplete"};
  } else {
    r.readiness = "ready_to_land";
    r.recommended_next = ready;
  }
  r.umbrella_ready = umbrella_ready(workspace.issues, *issue);
  std::error_code ec;
  // Looked up in the path the caller gave, which may be neither the git root nor the worktree.
  r.quorl_report_present = fs::exists(path / "quorl-report.txt", ec);
  // These notes are added whatever the outcome, so a report without blockers is not read as proof
  // of checks that did not run.
  r.not_evaluated = {
      "external verification results \u2014 not evaluated: preflight runs before `done` freezes a candidate "
      "commit/tree, so there is nothing yet for a verifier to have inspected (DEC-125)",
      "fast-forward integration into the default branch \u2014 not evaluated: there is no done-commit to integrate "
      "until `done` creates one"};
  return r;
}

// Optional values and empty lists are left out, so a reader must take a missing key as "none". The
// flags, the readiness and the recommended command are written every time.
core::Json preflight_report_json(const PreflightReport& r) {
  core::Json j = core::Json::object();
  j["id"] = r.id;
  j["status"] = r.status;
  j["scope_complete"] = r.scope_complete;
  j["resolution_complete"] = r.resolution_complete;
  j["worktree_present"] = r.worktree_present;
  if (r.base_commit) j["base_commit"] = *r.base_commit;
  if (r.scope_preview)
    j["scope_preview"] = core::Json{{"files", r.scope_preview->files},
                                    {"subsystems", r.scope_preview->subsystems},
                                    {"verdict", r.scope_preview->verdict}};
  if (r.candidate_paths) j["candidate_paths"] = *r.candidate_paths;
  j["quorl_report_present"] = r.quorl_report_present;
  if (!r.new_undocumented_public_symbols.empty()) j["new_undocumented_public_symbols"] = r.new_undocumented_public_symbols;
  if (!r.blockers.empty()) j["blockers"] = r.blockers;
  if (!r.not_evaluated.empty()) j["not_evaluated"] = r.not_evaluated;
  j["readiness"] = r.readiness;
  j["recommended_next"] = r.recommended_next;
  // Set only when a contract is incomplete or the scope is too large, so the key is missing for
  // "ready_to_land" and "already_done".
  if (r.blocked) j["blocked"] = core::Json{{"commands", r.blocked->commands}, {"reason", r.blocked->reason}};
  j["umbrella_ready"] = r.umbrella_ready;
  return j;
}

}  // namespace model::render
