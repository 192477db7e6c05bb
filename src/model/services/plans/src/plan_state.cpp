/*
 * Loads, edits and saves the plan state: a backlog list, named plans and an optional active plan
 * id. Loading turns store rows into ordered local entries and keeps a base copy beside the
 * editable one. Saving reopens the store, converts both copies back to rows, hands them to
 * save_workspace as one change, and then deletes the legacy plan file. The editing helpers touch
 * memory only, so their result is lost unless a save follows. Entries of other projects are
 * dropped in both directions.
 */
#include "model/services/plans/plan_state.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include "core/text.hpp"
#include "model/store/store_io.hpp"
#include "model/workspace/workspace.hpp"

namespace model::services::plans {

using namespace records;
using namespace store;
using namespace workspace;

namespace fs = std::filesystem;

namespace {

// Entries go through plan_entries_to_store, so a saved named plan is filtered and renumbered in
// the same way as the backlog.
NamedPlanRecord to_record(const NamedPlan& plan, const ProjectStore& store) {
  NamedPlanRecord record;
  record.plan_id = plan.plan_id;
  record.name = plan.name;
  record.entries = plan_entries_to_store(plan.entries, store);
  record.archived = plan.archived;
  record.milestone_id = plan.milestone_id;
  return record;
}

NamedPlansStore to_named_store(const std::optional<std::string>& active, const std::vector<NamedPlan>& plans,
                               const ProjectStore& store) {
  NamedPlansStore out;
  out.active_plan_id = active;
  for (const auto& plan : plans) out.plans.push_back(to_record(plan, store));
  return out;
}

// Fills the editable fields and their base copies from one store record. Named plans and the
// active id start out equal to their base; the backlog may not, as explained below.
PlanState state_from_store(const ProjectStore& store, const fs::path& root) {
  PlanState state;
  state.entries = plan_entries_from_store(store.plan.entries, store);
  // The base is what the store holds: a Backlog carried over from the older
  // file must differ from it, or the save would write nothing and then
  // delete the file.
  const auto stored_entries = state.entries;
  // The test is on the filtered list: a store plan holding only rows of other projects also counts
  // as empty and brings in the legacy file.
  if (state.entries.empty()) state.entries = read_legacy_plan_file(root);
  for (const auto& record : store.named_plans.plans) {
    NamedPlan plan;
    plan.plan_id = record.plan_id;
    plan.name = record.name;
    plan.milestone_id = record.milestone_id;
    plan.archived = record.archived;
    plan.entries = plan_entries_from_store(record.entries, store);
    state.named_plans.push_back(std::move(plan));
  }
  state.active_plan_id = store.named_plans.active_plan_id;
  // These copies become the base side of the change sent by the save functions. Code that edits a
  // PlanState must leave them alone, or its edits would no longer show as a difference.
  state.base_entries = stored_entries;
  state.base_named_plans = state.named_plans;
  state.base_active_plan_id = state.active_plan_id;
  state.base_generation = store.metadata.generation;
  return state;
}

}  // namespace

bool is_local_key(std::string_view key) { return core::ascii_iequals(key, "local"); }

// Keeps the first entry for each issue id and rewrites its key to lowercase. LOCAL/A, other/B,
// local/A, Local/C comes out as local/A, local/C. Later code compares keys exactly and relies on
// this spelling.
std::vector<PlanEntry> local_filter(std::vector<PlanEntry> entries) {
  std::vector<PlanEntry> kept;
  std::set<std::string, std::less<>> seen;
  for (auto& entry : entries) {
    if (!is_local_key(entry.project_key)) continue;
    entry.project_key = "local";
    // The issue id alone is enough to spot a duplicate, because entries of other projects have
    // already been skipped.
    if (!seen.insert(entry.issue_id).second) continue;
    kept.push_back(std::move(entry));
  }
  return kept;
}

// A row is local if it carries the literal key, this project's id or this project's key. The
// comparison is exact, so "LOCAL" may be returned unchanged; local_filter still accepts it.
std::string normalize_plan_project_key(const PlanEntryStore& row, const ProjectStore& store) {
  if (row.project_key == "local" || row.project_id == store.project.project_id || row.project_key == store.project.key)
    return "local";
  return row.project_key;
}

// The local project is tried first, so a linked project with the same key cannot take its place.
// An unknown key gives an empty string, not an error.
std::string project_key_for_ref(const ProjectStore& store, std::string_view key) {
  if (key == "local" || key == store.project.key) return store.project.project_id;
  for (const auto& linked : store.linked_projects.entries)
    if (linked.key == key) return linked.project_id;
  return {};
}

// Sorts a copy by sort_order; rows with equal numbers keep their stored order. Keys must be
// normalized before the filter runs, otherwise rows stored under the project's own key would be
// dropped as foreign.
std::vector<PlanEntry> plan_entries_from_store(const std::vector<PlanEntryStore>& rows, const ProjectStore& store) {
  auto sorted = rows;
  std::ranges::stable_sort(sorted, {}, &PlanEntryStore::sort_order);
  std::vector<PlanEntry> entries;
  entries.reserve(sorted.size());
  for (const auto& row : sorted) entries.push_back({normalize_plan_project_key(row, store), row.issue_id});
  return local_filter(std::move(entries));
}

// Positions are renumbered from 0 after filtering, which leaves no gaps: local/A, web/B, local/C
// is stored as A at 0 and C at 1.
std::vector<PlanEntryStore> plan_entries_to_store(const std::vector<PlanEntry>& entries, const ProjectStore& store) {
  auto kept = local_filter(entries);
  std::vector<PlanEntryStore> rows;
  rows.reserve(kept.size());
  const auto project_id = project_key_for_ref(store, "local");
  for (std::size_t i = 0; i < kept.size(); ++i)
    rows.push_back({project_id, "local", kept[i].issue_id, static_cast<std::uint32_t>(i)});
  return rows;
}

std::vector<PlanEntry> read_legacy_plan_file(const fs::path& root) {
  return load_plan_file_entries(plan_file_path(root));
}

// The error code overload keeps a failed removal from throwing, and the result is ignored: a save
// that has already succeeded is not reported as failed because the old file remains.
void remove_legacy_plan_file(const fs::path& root) {
  std::error_code ec;
  fs::remove(plan_file_path(root), ec);
}

// Falls back to the legacy file both when the store cannot be opened and when its plan has no
// local entries. The caller cannot tell these cases apart.
std::vector<PlanEntry> load_plan_entries(const fs::path& root) {
  auto meta = open_store_meta(root);
  if (!meta) return read_legacy_plan_file(root);
  auto entries = plan_entries_from_store(meta->plan.entries, *meta);
  if (!entries.empty()) return entries;
  return read_legacy_plan_file(root);
}


// Never reports a store failure: the state then holds just the legacy backlog, with no named plans
// and no active id. Callers that must know about the failure use load_plan_state_checked.
PlanState load_plan_state(const fs::path& root) {
  auto meta = open_store_meta(root);
  if (!meta) {
    PlanState state;
    state.entries = read_legacy_plan_file(root);
    state.base_entries = state.entries;
    return state;
  }
  return state_from_store(*meta, root);
}

core::Result<PlanState> load_plan_state_checked(const fs::path& root) {
  auto meta = open_store_meta(root);
  if (!meta) return core::fail("Failed to load project store: " + meta.error().message);
  return state_from_store(*meta, root);
}

namespace {

// What store.meta holds now, with the workspace of that open: a plan save
// goes through it, so that only the plan fields it changes are written.
core::Result<Workspace> open_for_plan_save(const fs::path& root, ProjectStore& meta) {
  // The caller's `meta` is handed to the open as an option, and the callers build their change
  // from it, so this has to run before any conversion to stored rows.
  auto opened = open_workspace(root, OpenOptions::store_meta(&meta));
  if (!opened) return core::fail("Failed to load project store: " + opened.error().message);
  return opened;
}

// The plan of `state` in its stored form, as loaded and as it is to be,
// against the store-wide record read now (which names the local project).
WorkspacePlanChange stored_plan_change(const PlanState& state, const ProjectStore& meta) {
  WorkspacePlanChange change;
  change.base.entries = plan_entries_to_store(state.base_entries, meta);
  change.base.named_plans = to_named_store(state.base_active_plan_id, state.base_named_plans, meta);
  // Both sides carry the generation from load time, not the one in `meta`, which may have moved on
  // since.
  change.base.generation = state.base_generation;
  change.current.entries = plan_entries_to_store(state.entries, meta);
  change.current.named_plans = to_named_store(state.active_plan_id, state.named_plans, meta);
  change.current.generation = state.base_generation;
  return change;
}

}  // namespace

// Replaces the backlog without needing a loaded PlanState. The base is the store as read in this
// call, so changes made since the caller got its entries are not noticed here.
core::Status save_plan_entries(const std::vector<PlanEntry>& entries, const fs::path& root) {
  ProjectStore meta;
  CORE_TRY_ASSIGN(workspace, open_for_plan_save(root, meta));
  // Against the plan as read now: the named plans and the active id go as
  // they are on both sides.
  WorkspacePlanChange change;
  // The base takes the raw rows while the current side is filtered and renumbered, so foreign rows
  // or gaps in the numbering count as a difference too.
  change.base.entries = meta.plan.entries;
  change.base.named_plans = meta.named_plans;
  change.base.generation = meta.metadata.generation;
  change.current.entries = plan_entries_to_store(entries, meta);
  change.current.named_plans = meta.named_plans;
  change.current.generation = meta.metadata.generation;
  CORE_TRY(save_workspace(workspace, SaveOptions::with_plan_change(change)));
  // Must come after the save: a failed save returns early and leaves this file, which may be the
  // only place holding the backlog.
  remove_legacy_plan_file(root);
  return {};
}

// Saves through a freshly opened workspace, so issue edits the caller holds in memory are not
// written; save_workspace_and_plan_state is the one that takes them along.
core::Status save_plan_state(const PlanState& state, const fs::path& root) {
  ProjectStore meta;
  CORE_TRY_ASSIGN(workspace, open_for_plan_save(root, meta));
  CORE_TRY(save_workspace(workspace, SaveOptions::with_plan_change(stored_plan_change(state, meta))));
  remove_legacy_plan_file(root);
  return {};
}

// Writes the caller's issues and the plan in a single save. The workspace opened here is
// discarded; the open is needed for `meta` alone.
core::Status save_workspace_and_plan_state(const Workspace& workspace, const PlanState& state) {
  ProjectStore meta;
  CORE_TRY(open_for_plan_save(workspace.root, meta));
  CORE_TRY(save_workspace(workspace, SaveOptions::with_plan_change(stored_plan_change(state, meta))));
  remove_legacy_plan_file(workspace.root);
  return {};
}

// An active id that names an archived or unknown plan gives null, the same as no active id. The
// pointer leads into `state` and does not survive changes to its list of named plans.
const NamedPlan* active_named_plan(const PlanState& state) {
  if (!state.active_plan_id) return nullptr;
  for (const auto& plan : state.named_plans)
    if (plan.plan_id == *state.active_plan_id && !plan.archived) return &plan;
  return nullptr;
}

std::string active_plan_name(const PlanState& state) {
  const auto* plan = active_named_plan(state);
  return plan ? plan->name : std::string(kBacklogName);
}

// Uses the same test as active_named_plan, so the name shown and the list edited belong together.
// The backlog is the fallback. The reference points into `state`; adding or removing named plans
// can invalidate it.
std::vector<PlanEntry>& active_plan_entries(PlanState& state) {
  if (state.active_plan_id)
    for (auto& plan : state.named_plans)
      if (plan.plan_id == *state.active_plan_id && !plan.archived) return plan.entries;
  return state.entries;
}

// Leaves the issue in one place at most, the active list. With p1 active, the backlog and the
// other named plans lose the entry; with no active id, the backlog keeps it and the named plans
// lose it.
void remove_from_other_plans(PlanState& state, std::string_view project_key, std::string_view issue_id) {
  if (state.active_plan_id) remove_plan_entry(state.entries, project_key, issue_id);
  for (auto& plan : state.named_plans)
    if (!state.active_plan_id || plan.plan_id != *state.active_plan_id)
      remove_plan_entry(plan.entries, project_key, issue_id);
}

// Unknown covers an entry of another project and an id absent from the map, which keeps "cannot
// tell" apart from "not finished".
EntryFinished plan_entry_finished(const FinishedMap& finished, std::string_view project_key,
                                  std::string_view issue_id) {
  if (!is_local_key(project_key)) return EntryFinished::Unknown;
  auto it = finished.find(issue_id);
  if (it == finished.end()) return EntryFinished::Unknown;
  return it->second ? EntryFinished::Finished : EntryFinished::NotFinished;
}

// Resets the active id once the plan's entries are all known to be finished; the plan itself and
// its entries stay. An empty plan remains active, and a single Unknown entry is enough to keep a
// plan active.
bool clear_completed_active_plan(PlanState& state, const FinishedMap& finished) {
  if (!state.active_plan_id) return false;
  for (const auto& plan : state.named_plans) {
    if (plan.plan_id != *state.active_plan_id || plan.archived) continue;
    if (plan.entries.empty()) return false;
    for (const auto& entry : plan.entries)
      if (plan_entry_finished(finished, entry.project_key, entry.issue_id) != EntryFinished::Finished) return false;
  }
  // Also reached when the id matches no unarchived plan, so a dangling active id is cleared and
  // reported as a change.
  state.active_plan_id.reset();
  return true;
}

// An entry already present keeps its position. Keys are compared exactly, so callers should pass
// "local" in lowercase to avoid a second entry for the same issue.
void append_to_plan(std::vector<PlanEntry>& entries, std::string project_key, std::string issue_id) {
  for (const auto& entry : entries)
    if (entry.project_key == project_key && entry.issue_id == issue_id) return;
  entries.push_back({std::move(project_key), std::move(issue_id)});
}

// Removes each exact match of key and id, and does nothing if there is none.
void remove_plan_entry(std::vector<PlanEntry>& entries, std::string_view project_key, std::string_view issue_id) {
  std::erase_if(entries, [&](const PlanEntry& e) { return e.project_key == project_key && e.issue_id == issue_id; });
}

// Places a local issue right behind the last finished one, ahead of the open work that follows.
// With A done, B open, C done, D open, a new N gives A B C N D; with nothing done it goes to the
// end. Returns false, changing nothing, for a foreign key or an issue already listed.
bool enrol_after_done(std::vector<PlanEntry>& entries, std::string_view project_key, std::string_view issue_id,
                      const std::vector<WorkspaceIssue>& issues) {
  if (!is_local_key(project_key)) return false;
  auto local = [](const PlanEntry& e) { return e.project_key == "local"; };
  if (std::ranges::any_of(entries, [&](const PlanEntry& e) { return local(e) && e.issue_id == issue_id; }))
    return false;
  auto done = [&](const PlanEntry& e) {
    // An entry whose issue is not in `issues` counts as not done, so it cannot move the insertion
    // point.
    const auto issue = std::ranges::find(issues, e.issue_id, &WorkspaceIssue::id);
    return issue != issues.end() && issue->status == IssueStatus::Done;
  };
  const auto last_done = std::find_if(entries.rbegin(), entries.rend(), [&](const PlanEntry& e) { return local(e) && done(e); });
  // base() of a reverse iterator points one past the element found, which is just where the insert
  // belongs. For rend() it would be the beginning, hence the separate case.
  entries.insert(last_done == entries.rend() ? entries.end() : last_done.base(), PlanEntry{"local", std::string(issue_id)});
  return true;
}

// Compares ids alone, whatever the project key, and looks into archived plans as well.
bool planned_anywhere(const PlanState& state, std::string_view issue_id) {
  auto holds = [&](const std::vector<PlanEntry>& entries) {
    return std::ranges::any_of(entries, [&](const PlanEntry& e) { return e.issue_id == issue_id; });
  };
  return holds(state.entries) || std::ranges::any_of(state.named_plans, [&](const NamedPlan& p) { return holds(p.entries); });
}

}  // namespace model::services::plans
