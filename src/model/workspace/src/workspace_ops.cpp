/*
 * Carries out single edits on a stored workspace: issues, decisions, plan entries, renames and
 * deletions. Most functions that take a path open the store as stored, change that copy in memory,
 * save it and hand back the resulting lists, so the caller can refresh its own without reading
 * again. CORE_TRY and CORE_TRY_ASSIGN leave at the first failure, so a step that fails keeps the
 * later ones, the save among them, from running. Renaming instead compares two copies of the
 * store, and the last functions only assemble values or messages.
 */
#include "model/workspace/workspace_ops.hpp"
#include "model/workspace/workspace_owner.hpp"

#include <algorithm>

#include "core/time.hpp"
#include "model/store/store_io.hpp"
#include "model/store/store_sync.hpp"
#include "model/workspace/issue_ids.hpp"
#include "model/workspace/store_owner.hpp"

namespace fs = std::filesystem;

namespace model::workspace {

using namespace records;
using namespace store;

namespace {

// The predicate keeps a view, not a copy, so the string behind the id must stay unchanged until
// the search is over; callers move the issue away only afterwards.
auto by_id(std::string_view id) {
  return [id](const WorkspaceIssue& issue) { return issue.id == id; };
}

}  // namespace

// Names come out in the order of the checks, whichever side changed. Fields not checked here are
// not reported: two issues that differ only in id give an empty list.
std::vector<std::string> issue_changed_fields(const WorkspaceIssue& a, const WorkspaceIssue& b) {
  std::vector<std::string> out;
  auto check = [&](bool differs, const char* name) {
    if (differs) out.emplace_back(name);
  };
  check(a.title != b.title, "title");
  check(a.status != b.status, "status");
  check(a.description != b.description, "description");
  check(a.resolution != b.resolution, "resolution");
  check(a.labels != b.labels, "labels");
  check(a.files != b.files, "files");
  check(a.links != b.links, "links");
  check(a.depends_on != b.depends_on, "depends_on");
  check(a.decision_refs != b.decision_refs, "decision_refs");
  check(a.comments != b.comments, "comments");
  check(a.milestone != b.milestone, "milestone");
  check(a.owner_id != b.owner_id, "owner_id");
  check(a.source_file != b.source_file, "source_file");
  return out;
}

// Works on the caller's workspace rather than on one opened here, so the decision is gone from
// that object before the save is tried.
core::Result<Decision> delete_decision(Workspace& workspace, std::string_view decision_id) {
  const auto it = std::ranges::find_if(workspace.decisions, [&](const Decision& d) { return d.decision_id == decision_id; });
  if (it == workspace.decisions.end()) return core::fail("Decision " + std::string(decision_id) + " not found");
  // Taken out before the erase, which would otherwise destroy the value to be returned.
  Decision removed = std::move(*it);
  workspace.decisions.erase(it);
  CORE_TRY(save_workspace(workspace));
  return removed;
}

// Replaces decisions with a known decision_id in place and appends the others; stored decisions
// that are not passed in stay. With A and B stored, passing B and C gives A, the new B, then C.
// The whole list is returned, not just the changed part.
core::Result<std::vector<Decision>> mutate_decisions(const fs::path& path, std::vector<Decision> decisions) {
  CORE_TRY_ASSIGN(ws, open_workspace(path, OpenOptions::as_stored()));
  for (auto& d : decisions) {
    // Searched afresh for each decision: push_back may move the vector's storage, and an id
    // appended earlier in this loop has to be found, so that of two entries with one id the later
    // wins.
    const auto it = std::ranges::find_if(ws.decisions, [&](const Decision& x) { return x.decision_id == d.decision_id; });
    if (it != ws.decisions.end()) *it = std::move(d);
    else ws.decisions.push_back(std::move(d));
  }
  CORE_TRY(save_workspace(ws));
  return std::move(ws.decisions);
}

// The change may be called more than once, each time on a newly opened workspace, so it should
// work from its argument and not count on running once. If it returns an error, that attempt saves
// nothing.
core::Status change_workspace(const fs::path& path, const std::function<core::Status(Workspace&)>& change) {
  return retry_lost_save_race([&]() -> core::Status {
    CORE_TRY_ASSIGN(ws, open_workspace(path, OpenOptions::as_stored()));
    CORE_TRY(change(ws));
    return save_workspace(ws);
  });
}

// Removes the issue from the main plan and from each named plan, and returns the total taken out:
// one entry in the main plan and one in each of two named plans give 3. The plan is read from the
// workspace's root, not from the caller.
core::Result<std::size_t> prune_plan_entries(const Workspace& workspace, std::string_view issue_id) {
  WorkspacePlan plan = load_plan_state(workspace.root);
  std::size_t pruned = 0;
  auto prune = [&](std::vector<PlanEntryStore>& entries) {
    const std::size_t before = entries.size();
    remove_plan_entry(entries, "local", issue_id);
    pruned += before - entries.size();
  };
  prune(plan.entries);
  for (auto& named : plan.named_plans.plans) prune(named.entries);
  // When no entry matched, nothing is written.
  if (pruned > 0) CORE_TRY(save_workspace(workspace, SaveOptions::with_plan(plan)));
  return pruned;
}

namespace {

// For a rename in the resident owner's process, the part of the store the
// rename changes, as stored: what store.meta holds and the records of the
// issue and of the issues whose references name it, taken from the owner's
// kept store while it is fresh (the records it holds are those it read),
// so the store is not read whole. None when only a whole read tells: the
// kept store is not fresh or holds an issue without its record, a decision
// names the issue (its record as stored is not kept), or a record of the
// store does not read (the whole read refuses the write, naming them all).
std::optional<ProjectStore> kept_part_to_rename(const fs::path& path, std::string_view old_id) {
  if (!served_by_resident_owner(path)) return std::nullopt;
  auto owner = store_owner_for(path);
  if (!owner) return std::nullopt;
  auto kept = owner_shared_store_if_valid(**owner, (*owner)->store_root);
  // Three things can be absent here: the result, the store it points to, and the issue records
  // kept with that store.
  if (!kept || !*kept || !(*kept)->base.issue_records) return std::nullopt;
  const Workspace& store = **kept;
  if (std::ranges::any_of(store.decisions, [&](const Decision& decision) {
        return std::ranges::find(decision.related_issues, old_id) != decision.related_issues.end();
      }))
    return std::nullopt;
  auto facts = owner_store_facts(path, *kept);
  if (!facts || !facts->unreadable.empty()) return std::nullopt;
  auto meta = open_store_meta(path);
  if (!meta) return std::nullopt;
  ProjectStore part = std::move(*meta);
  // As a whole read of the store finishes it.
  backfill_label_entries(part.labels.entries);
  for (const auto& issue : store.issues) {
    // Looked up for every issue, even one that does not name the old id, because without the
    // record there is no telling whether it does. Matching records are copied, so the owner's kept
    // store is not touched by the rename.
    const IssueRecord* record = store.base.issue_records->find(issue.id);
    if (record == nullptr) return std::nullopt;
    if (issue_record_names_issue(*record, old_id)) part.issues.entries.push_back(*record);
  }
  return part;
}

}  // namespace

core::Status rename_issue_in_workspace(const fs::path& path, std::string_view old_id, std::string_view new_id) {
  // Only what differs between the two is written, so a part of the store
  // that holds every record the rename changes writes what the whole would.
  ProjectStore base;
  // When the kept part is used, this holds nothing but its root; the content to write then comes
  // from the pair given to the save.
  Workspace workspace;
  workspace.root = path;
  if (auto part = kept_part_to_rename(path, old_id)) {
    base = std::move(*part);
  } else {
    // Fills base through the pointer as well as returning the workspace, so both come from one
    // read.
    CORE_TRY_ASSIGN(opened, open_workspace(path, OpenOptions::unsettled(&base)));
    workspace = std::move(opened);
  }
  // Copied before the rename, since base must keep the state from before it for the comparison.
  ProjectStore renamed = base;
  rename_issue_in_store(renamed, old_id, new_id);
  // The old number is not handed out again: references to it may remain.
  keep_issue_id_marks(path, renamed.metadata, {std::string(new_id)}, {std::string(old_id)});
  return save_workspace(workspace, SaveOptions::with_store_edit({&base, &renamed}));
}

// Stores the issue as given, without asking whether the stored one changed meanwhile;
// save_issue_edit_in_workspace does that. An unknown id is put at the front of the list.
core::Result<std::vector<WorkspaceIssue>> update_issue_in_workspace(const fs::path& path, WorkspaceIssue issue) {
  CORE_TRY_ASSIGN(ws, open_workspace(path, OpenOptions::as_stored()));
  const auto it = std::ranges::find_if(ws.issues, by_id(issue.id));
  if (it != ws.issues.end()) *it = std::move(issue);
  else ws.issues.insert(ws.issues.begin(), std::move(issue));
  CORE_TRY(save_workspace(ws));
  return std::move(ws.issues);
}

// The base is the copy the editor started from; without it the edit simply replaces or inserts. A
// conflict is returned as a successful result with an empty issue list and nothing saved, so
// callers must look at the conflict before using the list. If the stored title changed while the
// editor changed only the status, that is still a conflict, with "title" as the changed field.
core::Result<IssueEditOutcome> save_issue_edit_in_workspace(const fs::path& path, WorkspaceIssue edited,
                                                            std::optional<WorkspaceIssue> base) {
  CORE_TRY_ASSIGN(ws, open_workspace(path, OpenOptions::as_stored()));
  const auto it = std::ranges::find_if(ws.issues, by_id(edited.id));
  if (base) {
    if (it == ws.issues.end()) {
      // Deleted since the editor took its copy: bringing it back would undo
      // someone else's deletion.
      IssueSaveConflict conflict;
      conflict.issue_id = edited.id;
      conflict.theirs.id = edited.id;
      conflict.changed_fields = {"deleted"};
      return IssueEditOutcome{{}, std::move(conflict)};
    }
    // Compared with base, not with the edited issue: what counts is whether the store moved on
    // since the copy was taken.
    if (!(*it == *base)) {
      IssueSaveConflict conflict;
      conflict.theirs = *it;
      conflict.issue_id = edited.id;
      conflict.changed_fields = issue_changed_fields(*it, *base);
      conflict.owner_id = it->owner_id;
      return IssueEditOutcome{{}, std::move(conflict)};
    }
  }
  // With a base given, the issue is known to exist by now, so the insert below is reached only
  // without one.
  if (it != ws.issues.end()) *it = std::move(edited);
  else ws.issues.insert(ws.issues.begin(), std::move(edited));
  CORE_TRY(save_workspace(ws));
  return IssueEditOutcome{std::move(ws.issues), std::nullopt};
}

core::Result<std::pair<std::vector<WorkspaceIssue>, WorkspacePlan>> add_issue_to_workspace_plan(const fs::path& path,
                                                                                                WorkspaceIssue issue) {
  CORE_TRY_ASSIGN(ws, open_workspace(path, OpenOptions::as_stored()));
  if (std::ranges::any_of(ws.issues, by_id(issue.id)))
    return core::fail("Issue " + issue.id + " already exists");
  // Copied first, because the issue is moved into the list before the plan needs its id.
  const std::string id = issue.id;
  ws.issues.push_back(std::move(issue));
  WorkspacePlan plan = load_plan_state(path);
  append_to_plan(active_plan_entries(plan), "local", id);
  // Issue and plan entry go into one save call.
  CORE_TRY(save_workspace(ws, SaveOptions::with_plan(plan)));
  return std::pair{std::move(ws.issues), std::move(plan)};
}

core::Result<std::pair<std::vector<WorkspaceIssue>, WorkspacePlan>> delete_issue_from_workspace_plan(
    const fs::path& path, std::string_view issue_id) {
  CORE_TRY_ASSIGN(ws, open_workspace(path, OpenOptions::as_stored()));
  // The deletion takes the id out of other issues and of the plans too.
  CORE_TRY(ws.delete_issue(issue_id));
  // The plan is loaded after the deletion, so the one returned reflects it.
  return std::pair{std::move(ws.issues), load_plan_state(path)};
}

// Replaces the whole issue, not only its status, and fails on an unknown id instead of inserting
// it. The plan returned is read back after the save, not echoed from the argument.
core::Result<std::pair<std::vector<WorkspaceIssue>, WorkspacePlan>> set_issue_status_in_workspace(
    const fs::path& path, WorkspaceIssue issue, const WorkspacePlan& plan) {
  CORE_TRY_ASSIGN(ws, open_workspace(path, OpenOptions::as_stored()));
  const auto it = std::ranges::find_if(ws.issues, by_id(issue.id));
  if (it == ws.issues.end()) return core::fail("Issue " + issue.id + " not found");
  *it = std::move(issue);
  CORE_TRY(save_workspace(ws, SaveOptions::with_plan(plan)));
  return std::pair{std::move(ws.issues), load_plan_state(path)};
}

// Joins the lists a caller holds with the stored rest. A store that does not open is not reported
// as an error.
Workspace assemble_workspace_from_lists(const fs::path& root, HeldLists lists) {
  Workspace ws;
  ws.root = root;
  auto loaded = open_workspace(root, OpenOptions::as_stored());
  if (loaded) {
    ws.base = std::move(loaded->base);
  }
  // Issues and people have no "not held" state: an empty list here means none, whereas an absent
  // decisions list means keep the stored ones.
  ws.issues = std::move(lists.issues);
  ws.people = std::move(lists.people);
  // Collections the caller does not hold are kept as stored, so the save
  // sees no difference for them.
  ws.decisions = lists.decisions ? std::move(*lists.decisions) : ws.base.decisions;
  ws.milestones = lists.milestones ? std::move(*lists.milestones) : ws.base.milestones;
  // Stays optional on both sides, so an absent value keeps the stored configuration and cannot
  // clear it.
  ws.version_config = lists.version_config ? std::move(lists.version_config) : ws.base.version_config;
  ws.epics = lists.epics ? std::move(*lists.epics) : ws.base.epics;
  ws.roadmap = lists.roadmap ? std::move(*lists.roadmap) : ws.base.roadmap;
  ws.version_history = ws.base.version_history;
  // Has to come last, as it takes the baseline from the collections filled in above.
  if (!loaded) ws.base = ws.collections();
  return ws;
}

// Saves nothing: the caller gets the adjusted issue and must store it. An unknown id gives an
// empty optional, distinct from a failed open.
core::Result<std::optional<WorkspaceIssue>> touch_issue_timestamps(const fs::path& path, std::string_view issue_id) {
  CORE_TRY_ASSIGN(ws, open_workspace(path, OpenOptions::one_issue(std::string(issue_id))));
  if (ws.issues.empty()) return std::optional<WorkspaceIssue>{};
  normalize_issue_timestamps(ws.issues.front(), core::now_rfc3339());
  return std::optional<WorkspaceIssue>{std::move(ws.issues.front())};
}

// No work gives no text, meaning there is nothing to refuse. Work without a file list is still
// refused, just without count and names.
std::optional<std::string> worktree_work_refusal_text(const std::optional<WorktreeWork>& work,
                                                      std::string_view issue_id) {
  if (!work) return std::nullopt;
  std::string work_text = "work";
  std::string files_text;
  if (!work->files.empty()) {
    work_text = std::to_string(work->files.size()) + " file(s) of work";
    std::string names;
    // At most three names are shown, while the count covers all: a, b, c and d give "4 file(s) of
    // work (a, b, c, …)", and exactly three files get no ellipsis.
    for (std::size_t i = 0; i < work->files.size() && i < 3; ++i) names += (i ? ", " : "") + work->files[i];
    files_text = " (" + names + (work->files.size() >= 4 ? ", …" : "") + ")";
  }
  const std::string id(issue_id);
  return "refusing to delete the " + id + " worktree: git reports it still holds " + work_text + files_text +
         " that no commit contains. Try `kavel finish " + id +
         "` (MCP: `kavel_stop`), which commits uncommitted work onto the execution branch, or commit/move it "
         "yourself. Worktree: " +
         work->worktree.string();
}

// The index is printed as passed: 2, "title" and "too long" give "command[2] op=edit 'title': too
// long".
std::string batch_edit_error_text(std::size_t index, std::string_view field, std::string_view error) {
  return "command[" + std::to_string(index) + "] op=edit '" + std::string(field) + "': " + std::string(error);
}

}  // namespace model::workspace
