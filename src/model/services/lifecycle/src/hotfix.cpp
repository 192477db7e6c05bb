/*
 * Commits a listed set of dirty tracked files straight onto the integration branch and files a
 * matching issue that is already done. The refusals come first, then exactly the listed paths are
 * staged and committed, then the issue and plan are saved, and last the branch and store are
 * pushed together. A snapshot of the index is the way back while staging or committing can fail;
 * after that the commit stays, whatever the store or the push does. The public helpers clean up
 * paths, compare file sets and judge how often recent work was a hotfix.
 */
#include "model/services/lifecycle/hotfix.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include "core/join.hpp"
#include "core/time.hpp"
#include "git/integration_publish.hpp"
#include "git/repo.hpp"
#include "git/store_remote.hpp"
#include "git/store_snapshot.hpp"
#include "git/worktree.hpp"
#include "model/records/service_text.hpp"
#include "model/services/issues/commit_message.hpp"
#include "model/services/issues/contract.hpp"
#include "model/services/issues/issue_create.hpp"
#include "model/services/issues/scope_footprint.hpp"
#include "model/services/issues/service_issue_ops.hpp"
#include "model/services/people/current_person.hpp"
#include "model/services/people/people_service.hpp"
#include "model/store/store_sync.hpp"
#include "model/workspace/workspace.hpp"

namespace fs = std::filesystem;

namespace model::services::lifecycle {

using namespace records;
using namespace workspace;
using namespace people;
using namespace issues;

namespace {

// Written on the issue that hotfix files and matched again by hotfix_commit_usage. With a changed
// value, issues filed earlier would no longer count.
constexpr std::string_view kHotfixLabel = "hotfix";

bool has_hotfix_label(const WorkspaceIssue& issue) {
  return std::find(issue.labels.begin(), issue.labels.end(), kHotfixLabel) != issue.labels.end();
}

// The person whose live work a hotfix must not bypass: the selected
// registered person, else the only registered one.
std::optional<std::string> watched_person(const Workspace& workspace) {
  auto registered = [&](const std::string& id) {
    return std::any_of(workspace.people.begin(), workspace.people.end(),
                       [&](const PersonRecord& p) { return p.user_id == id; });
  };
  // A selected person who is not registered here is ignored, and the single-person rule is tried
  // next. With two registered people and no usable selection the result is empty, and hotfix then
  // makes no live-work check.
  if (auto current = load_current_person(workspace.root); current && registered(*current)) return current;
  if (workspace.people.size() == 1) return workspace.people.front().user_id;
  return std::nullopt;
}

// Issues of `person`, open, whose execution worktree is there.
std::vector<std::pair<std::string, fs::path>> owned_open_issue_worktrees(const Workspace& workspace,
                                                                         const std::string& person,
                                                                         const fs::path& git_root) {
  std::vector<std::pair<std::string, fs::path>> live;
  for (const auto& issue : workspace.issues) {
    if (issue.owner_id != person) continue;
    if (issue.status != IssueStatus::Active && issue.status != IssueStatus::Backlog) continue;
    // The id becomes a folder name in the next step, so it is checked before a path is built from
    // it.
    if (!is_path_safe_issue_id(issue.id) || !git::worktree_id_is_safe(issue.id)) continue;
    const fs::path dir = git::worktree_path(git_root, issue.id);
    std::error_code ec;
    // In a linked worktree .git is a file, not a folder, so its presence is tested and not its
    // type. A leftover folder without it does not count as live work.
    if (fs::exists(fs::symlink_status(dir / ".git", ec))) live.emplace_back(issue.id, dir);
  }
  return live;
}

// Gives back the text to report, not a failure of its own. The first error stays in front, and a
// failed restore is added to it.
std::string restore_hotfix_index(const fs::path& root, const std::string& snapshot, std::string error) {
  if (auto restored = git::restore_index_tree(root, snapshot); !restored)
    return error + "; restoring the hotfix index also failed: " + restored.error().message;
  return error;
}

// Called twice by hotfix: early, to refuse before the slower work, and again right before staging,
// because files may have changed in between.
core::Status check_dirty_set(const fs::path& root, const std::vector<std::string>& files) {
  CORE_TRY_ASSIGN(dirty, git::tracked_dirty_files(root));
  if (auto refusal = hotfix_exact_file_set_check(files, dirty)) return core::fail(*refusal);
  return {};
}

}  // namespace

core::Json to_json(const HotfixVerdict& v) {
  core::Json j = core::Json::object();
  j["status"] = v.status;
  j["id"] = v.id;
  j["commit"] = v.commit;
  j["files"] = v.files;
  j["published"] = v.published;
  j["scope"] = to_json(v.scope);
  // Advisories and nag are left out of the JSON when empty, so a reader must treat both keys as
  // optional.
  if (!v.advisories.empty()) j["advisories"] = v.advisories;
  if (!v.nag.empty()) {
    core::Json nags = core::Json::array();
    for (HotfixNag n : v.nag) nags.push_back(n == HotfixNag::Consecutive ? "CONSECUTIVE" : "FREQUENCY");
    j["nag"] = std::move(nags);
  }
  return j;
}

// Looks at the fifteen most recently closed done issues, newest first, and answers with nothing
// unless the newest is a hotfix. Hotfix, hotfix, other, hotfix gives both nags; hotfix, other,
// hotfix, other, hotfix gives Frequency alone; hotfix, hotfix gives Consecutive alone.
std::vector<HotfixNag> hotfix_commit_usage(const std::vector<WorkspaceIssue>& issues) {
  std::vector<const WorkspaceIssue*> done;
  for (const auto& issue : issues)
    if (issue.status == IssueStatus::Done) done.push_back(&issue);
  // An issue with neither time yields an empty view, which sorts behind the dated ones. The views
  // point into the caller's issues and must not outlive them.
  const auto when = [](const WorkspaceIssue* i) -> std::string_view {
    if (i->closed_at) return *i->closed_at;
    if (i->recorded_at) return *i->recorded_at;
    return {};
  };
  std::sort(done.begin(), done.end(), [&](const WorkspaceIssue* a, const WorkspaceIssue* b) {
    if (when(a) != when(b)) return when(a) > when(b);
    // The id settles equal times, so the result does not depend on the order in which the issues
    // are held.
    return a->id > b->id;
  });
  if (done.size() > 15) done.resize(15);
  std::vector<HotfixNag> nags;
  if (done.empty() || !has_hotfix_label(*done[0])) return nags;
  if (done.size() > 1 && has_hotfix_label(*done[1])) nags.push_back(HotfixNag::Consecutive);
  if (std::count_if(done.begin(), done.end(), [](const WorkspaceIssue* i) { return has_hotfix_label(*i); }) >= 3)
    nags.push_back(HotfixNag::Frequency);
  return nags;
}

// Turns the given paths into the sorted, duplicate-free form that is compared with git's list. "
// .\src\a.cpp" and "src/a.cpp" both end as src/a.cpp and count once. One bad entry refuses the
// whole list, and so does an empty list.
core::Result<std::vector<std::string>> normalize_hotfix_files(const std::vector<std::string>& files) {
  std::set<std::string> normalized;
  for (const auto& given : files) {
    std::string path(trim_text(given));
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.starts_with("./")) path.erase(0, 2);
    // Backslashes are already slashes at this point, so the test covers \x and /x alike, as well
    // as C:/x and C:x.
    const bool rooted = path.starts_with("/") || (path.size() >= 2 && path[1] == ':');
    // The patterns match ".." as a whole path part. "a/../b" and "a/.." are refused, while a file
    // named "..a" or "a..b" passes.
    const bool climbs = path == ".." || path.starts_with("../") || path.ends_with("/..") ||
                        path.find("/../") != std::string::npos;
    if (path.empty() || rooted || climbs) return core::fail("invalid hotfix file path '" + given + "'");
    normalized.insert(std::move(path));
  }
  if (normalized.empty()) return core::fail("hotfix requires at least one enumerated tracked file");
  return std::vector<std::string>(normalized.begin(), normalized.end());
}

// Empty means the two sets are equal. With files {a, b} and dirty {b, c}, c is reported as outside
// files[] and a as not dirty, both in one message.
std::optional<std::string> hotfix_exact_file_set_check(const std::vector<std::string>& files,
                                                       const std::vector<std::string>& dirty) {
  auto absent = [](const std::vector<std::string>& from, const std::vector<std::string>& in) {
    std::vector<std::string> out;
    for (const auto& f : from)
      if (std::find(in.begin(), in.end(), f) == in.end()) out.push_back(f);
    return out;
  };
  const auto outside = absent(dirty, files);
  const auto missing = absent(files, dirty);
  std::vector<std::string> parts;
  if (!outside.empty()) parts.push_back("dirty tracked files outside files[]: " + core::join(outside, ", "));
  if (!missing.empty()) parts.push_back("files[] entries are not dirty tracked files: " + core::join(missing, ", "));
  if (parts.empty()) return std::nullopt;
  return core::join(parts, "; ");
}

core::Result<HotfixVerdict> hotfix(const fs::path& root_in, HotfixRequest request) {
  CORE_TRY_ASSIGN(root, git::find_git_root(root_in));
  const std::string integration = git::default_branch(root.string());
  auto branch = git::symbolic_head_branch(root);
  if (!branch) return core::fail("hotfix requires the primary checkout to be on its integration branch, not detached");
  if (*branch != integration)
    return core::fail("hotfix requires the primary checkout on '" + integration + "', but it is on '" + *branch + "'");
  CORE_TRY_ASSIGN(workspace, open_workspace(root_in));
  if (auto person = watched_person(workspace)) {
    auto live = owned_open_issue_worktrees(workspace, *person, root);
    if (!live.empty()) {
      // Pairs compare by id first, so the refusal names the smallest id whatever the order of the
      // issues.
      const auto& [id, dir] = *std::min_element(live.begin(), live.end());
      const std::string done = next_step(request.front, Step::Done, id);
      return core::fail(fill("hotfix refused: issue {} owned by the current person has live work in '{}'; finish that "
                             "issue through {}, or record its Resolution Contract with {} followed by {} when the "
                             "work already shipped",
                             {id, dir.string(), done, next_step(request.front, Step::Resolve, id), done}));
    }
  }
  CORE_TRY_ASSIGN(files, normalize_hotfix_files(request.files));
  CORE_TRY(check_dirty_set(root, files));
  // HEAD as it is now serves twice later: as the base the footprint is measured from, and as the
  // parent handed to the commit.
  auto parent = git::git_head_commit(root.string());
  if (!parent) return core::fail("could not resolve HEAD before hotfix");
  // Must be taken before staging changes the index. Both later failure exits put this snapshot
  // back.
  CORE_TRY_ASSIGN(snapshot, git::snapshot_index_tree(root));

  // The four answers are first put into the form of a Resolution Contract, so that the
  // completeness check a land uses can run on the same text.
  const std::string resolution =
      fill("**What changed:** {}\n\n**Why:** {}\n\n**Verification:** {}\n\n**Handoff:** {}",
           {trim_text(request.what_changed), trim_text(request.why), trim_text(request.verification),
            trim_text(request.handoff)});
  if (auto missing = missing_resolution_fields(resolution); !missing.empty())
    return core::fail("Resolution Contract incomplete (missing: " + core::join(missing, ", ") + ")");
  std::optional<VersionImpactAssessment> impact;
  // A given impact is parsed even when the store has no version configuration. A missing one is
  // refused just when that configuration exists.
  if (request.impact) {
    CORE_TRY_ASSIGN(parsed, parse_version_impact(*request.impact, request.impact_facts));
    impact = std::move(parsed);
  } else if (workspace.version_config) {
    return core::fail("version-managed hotfix requires inline impact: none, patch, minor, or major");
  }

  NewIssueRequest filing;
  filing.title = request.title;
  filing.category = "fix";
  filing.labels = {std::string(kHotfixLabel)};
  filing.document = "issues-done.md";
  filing.status = IssueStatus::Done;
  // The record stays out of workspace.issues until the commit exists. The commit message is built
  // from it, and a failed commit must not leave a done issue in the store.
  CORE_TRY_ASSIGN(issue, new_issue_record(workspace, filing));
  issue.files = files;
  issue.resolution = resolution;
  issue.closed_at = core::now_rfc3339();
  issue.version_impact = impact;
  if (auto person = resolve_acting_person(workspace)) issue.completed_by = *person;

  CORE_TRY(check_dirty_set(root, files));
  auto staged = git::stage_exact_hotfix_paths(root, files);
  if (!staged) return core::fail(restore_hotfix_index(root, snapshot, staged.error().message));
  // Measured between the parent and the staged tree, so it covers the commit's own files. The
  // verdict can add an advisory but does not stop the hotfix.
  const ScopeFootprint footprint =
      branch_changed_files_at(root, *parent, *staged, scope_thresholds(store_work_style(root)));
  HotfixVerdict verdict;
  verdict.scope = scope_size_check(footprint, scope_verdict_word(footprint.verdict));
  if (footprint.verdict != ScopeVerdict::Pass)
    verdict.advisories.push_back(fill("hotfix scope measured {}: {} files across {} subsystems (warn-only, DEC-117)",
                                      {verdict.scope.verdict, num(footprint.file_count), num(footprint.subsystem_count)}));
  const std::string message = commit_message(issue);
  if (auto committed = git::commit_validated_tree(root, message, *staged, *parent); !committed)
    return core::fail(restore_hotfix_index(root, snapshot, committed.error().message));
  auto commit = git::git_head_commit(root.string());
  if (!commit) return core::fail("hotfix commit succeeded but HEAD could not be resolved");

  // Copied because the next line moves the issue away, and the id is still needed for the plan,
  // the messages and the verdict.
  const std::string id = issue.id;
  workspace.issues.push_back(std::move(issue));
  WorkspacePlan plan = workspace::load_plan_state(workspace.root);
  workspace::append_to_plan(plan.entries, "local", id);
  // Issue and plan go into one save, so the new id reaches both together. On failure the message
  // names the commit, because that already exists and is not undone.
  if (auto saved = save_workspace(workspace, SaveOptions::with_plan(plan)); !saved)
    return core::fail("hotfix commit " + *commit + " exists locally, but recording DONE issue " + id +
                      " failed: " + saved.error().message);
  // The store commit has to come before the push below, which sends the store ref along with the
  // branch.
  CORE_TRY(model::store::commit_after_mutation(workspace.root, "chore(kavel): record hotfix " + id,
                                               model::store::PublishMode::Foreground));
  // The new issue is already in the list, so this hotfix counts towards its own nag.
  verdict.nag = hotfix_commit_usage(workspace.issues);
  auto pushed = git::push_main_and_store_atomic(root.string(), integration, git::store_push_timeout());
  if (pushed && model::store::push_rejected_as_stale(*pushed)) {
    // Origin's store moved on since this checkout last met it: one sync
    // pass merges and publishes the store, as a command's store commit does,
    // and main then goes out with the merged store.
    if (auto synced = model::store::publish_store_change(workspace.root); synced && synced->published())
      pushed = git::push_main_and_store_atomic(root.string(), integration, git::store_push_timeout());
  }
  // A failed push is not an error: the commit and the done issue exist locally, so the status is
  // still LANDED and published tells the difference.
  verdict.published = pushed && pushed->kind == git::StoreSyncOutcome::Kind::Pushed;
  verdict.status = "LANDED";
  verdict.id = id;
  verdict.commit = *commit;
  verdict.files = std::move(files);
  return verdict;
}

}  // namespace model::services::lifecycle
