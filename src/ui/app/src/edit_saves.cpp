/*
 * Carries issue edits from the dashboard into the store, for this project's issues and for those
 * of linked projects, and puts an issue that becomes done into the active plan. A local edit
 * copies the issue as its base, patches the issues signal, then writes against that base; the
 * revision goes up once the write has succeeded. A linked edit goes through one shared frame that
 * writes into the other project first and then refreshes both window copies. In both paths a move
 * to done is first checked against the Resolution Contract. The plan entry is placed by one
 * routine, run on the window's plan and again on the stored one.
 */
#include "ui/app/edit_saves.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "core/time.hpp"
#include "git/linked_cache.hpp"
#include "git/repo.hpp"
#include "model/store/store_sync.hpp"
#include "model/services/issues/contract.hpp"
#include "model/services/issues/issue_edit.hpp"
#include "model/services/issues/service_labels.hpp"
#include "model/workspace/workspace_ops.hpp"
#include "ui/app/dashboard_model.hpp"
#include "ui/app/saves.hpp"
#include "ui/app/window_state.hpp"

namespace fs = std::filesystem;

namespace ui::app {

namespace {

// Gives a pointer into the list that was passed in, so it holds only as long as that list is
// neither changed nor replaced. The first match wins; an unknown id gives null.
const model::records::WorkspaceIssue* find_in(const std::vector<model::records::WorkspaceIssue>& issues,
                                              std::string_view id) {
  for (const auto& i : issues)
    if (i.id == id) return &i;
  return nullptr;
}

// Returns a copy because the edit that follows replaces the list in the signal, and a pointer from
// find_in would not outlive that. Callers take it before patching, since afterwards the signal no
// longer holds the version the edit started from.
std::optional<model::records::WorkspaceIssue> copy_of(const DashboardSignals& s, std::string_view id) {
  if (const auto* found = find_in(s.issues.peek(), id)) return *found;
  return std::nullopt;
}

void bump_revision(const DashboardSignals& s) { s.revision.set(s.revision.peek() + 1); }

// Applies the patch to the issues signal; a refusal is a toast and leaves
// the list as it was.
bool patch_issue(const DashboardSignals& s, const std::string& issue_id, model::services::issues::IssueEdit edit) {
  // Plain auto makes this a copy. update_issue works on the copy, and it reaches the signal only
  // when the patch was accepted.
  auto list = s.issues.peek();
  if (auto applied = model::services::issues::update_issue(list, issue_id, std::move(edit)); !applied) {
    push_toast(s, "Save failed: " + applied.error().text(), true);
    return false;
  }
  s.issues.set(std::move(list));
  return true;
}

// After a write the store refused: the list shows the issue as stored (as
// it was before the edit when the store cannot be read), so a status
// control does not keep showing the refused choice; the toast said why.
void show_stored_issue(const DashboardSignals& s, const std::string& issue_id,
                       std::optional<model::records::WorkspaceIssue> before) {
  if (auto path = workspace_path())
    if (auto stored = model::workspace::open_workspace(*path, model::workspace::OpenOptions::one_issue(issue_id));
        stored && !stored->issues.empty())
      before = std::move(stored->issues.front());
  // With neither a stored issue nor a copy from before the edit there is nothing to show, and the
  // list stays as it is.
  if (!before) return;
  // Replaces just the one issue in the current list. Setting back a whole earlier list would also
  // undo changes made to other issues in the meantime.
  s.issues.update([&](std::vector<model::records::WorkspaceIssue>& list) {
    for (auto& issue : list)
      if (issue.id == issue_id) issue = *before;
  });
}

// Second half of a plain edit, run after patch_issue. The base must be the copy from before the
// patch. When the write fails the revision stays put, and this function does not itself take the
// patch back out of the list.
void save_patched(const DashboardSignals& s, const std::string& issue_id,
                  std::optional<model::records::WorkspaceIssue> base) {
  if (save_issue_with_conflict_check(s, issue_id, std::move(base), "Edited " + issue_id)) bump_revision(s);
}

// The id alone is not enough, because a linked project can use the same one: an entry with another
// project's key and id "7" is not the local issue "7".
bool entry_is(const model::records::PlanEntryStore& e, std::string_view issue_id) {
  return is_local_project_key(e.project_key) && e.issue_id == issue_id;
}

// Looks the entry up in the project its key names. An issue that is not loaded counts as not done,
// so it never marks the end of the done entries in insert_done_plan_entry.
bool entry_issue_done(const model::records::PlanEntryStore& e,
                      const std::vector<model::records::WorkspaceIssue>& issues,
                      const std::vector<LinkedProjectView>& linked) {
  const model::records::WorkspaceIssue* issue = nullptr;
  if (is_local_project_key(e.project_key)) {
    issue = find_in(issues, e.issue_id);
  } else {
    // Should two views carry the same key, the first one that has the issue decides; the test on
    // issue keeps a later view from replacing it.
    for (const auto& view : linked)
      if (view.key == e.project_key && !issue) issue = find_in(view.issues, e.issue_id);
  }
  return issue && issue->status == model::records::IssueStatus::Done;
}

// Writes the new entry into the plan as it is stored now (never the
// window's copy of the whole plan) and commits.
void persist_done_plan_entry(const DashboardSignals& s, const std::string& issue_id,
                             const std::vector<model::records::WorkspaceIssue>& issues,
                             const std::vector<LinkedProjectView>& linked) {
  auto path = workspace_path();
  // Without a workspace path there is no store to write to; the entry stays in the window's plan
  // and no toast is shown.
  if (!path) return;
  auto ws = model::workspace::open_workspace(*path, model::workspace::OpenOptions::as_stored());
  if (!ws) {
    push_toast(s, "Failed to save Plan: " + ws.error().text(), true);
    return;
  }
  model::workspace::WorkspacePlan plan = model::workspace::load_plan_state(*path);
  // The duplicate check runs again here because the stored plan can already hold the entry while
  // the window's plan did not. In that case nothing is saved or committed.
  if (!insert_done_plan_entry(model::workspace::active_plan_entries(plan), "local", issue_id, issues, linked)) return;
  if (auto saved = model::workspace::save_workspace(*ws, model::workspace::SaveOptions::with_plan(plan)); !saved) {
    push_toast(s, "Failed to save Plan: " + saved.error().text(), true);
    return;
  }
  // Commits what was saved just above, so the save has to come first. A failed commit returns with
  // the plan already saved and the window's plan not reloaded.
  auto committed = model::store::commit_after_mutation(*path, kUiCommitMessage, model::store::PublishMode::Foreground);
  if (!committed) {
    push_toast(s, "Failed to commit Plan store mutation: " + committed.error().text(), true);
    return;
  }
  if (auto why = model::store::unpublished_reason(*committed)) push_toast(s, unpublished_toast(*why), false);
  // Reads the plan back from the store, so the window also picks up plan changes that were stored
  // from elsewhere.
  s.plan_state.set(model::workspace::load_plan_state(*path));
}

}  // namespace

// Returns nothing when the issue may be marked done, else the text for the toast. A resolution
// that is blank after trimming, such as "   ", gets the general message; one with some text gets
// the list of the fields it still lacks. The local and the linked status change both ask here
// before they touch anything.
std::optional<std::string> check_done_resolution_contract(std::string_view issue_id, std::string_view resolution) {
  const std::string id(issue_id);
  if (core::trim(resolution).empty())
    return "Can't mark " + id + " done: it has no Resolution Contract.\nAdd What changed / Why / Verification / Handoff first.";
  auto missing = model::services::issues::missing_resolution_fields(resolution);
  if (missing.empty()) return std::nullopt;
  return "Can't mark " + id + " done: incomplete Resolution Contract.\nMissing:\n" +
         model::services::issues::missing_field_lines(resolution, missing);
}

void save_issue_fields(const DashboardSignals& s, const std::string& issue_id, std::string_view labels_text) {
  auto base = copy_of(s, issue_id);
  model::services::issues::IssueEdit edit;
  if (auto path = workspace_path()) {
    edit.labels = settle_typed_labels(s, *path, core::split_commas(labels_text));
    // No value means the labels were not settled, and the save ends before the list is patched. An
    // empty list of labels is still a value and goes on.
    if (!edit.labels) return;
  } else {
    edit.labels = core::split_commas(labels_text);
  }
  if (!patch_issue(s, issue_id, std::move(edit))) return;
  save_patched(s, issue_id, std::move(base));
}

void save_issue_text_field(const DashboardSignals& s, const std::string& issue_id, std::string resolution) {
  // Must come before patch_issue: after it, the signal holds the new text and the conflict check
  // would get the edited issue as its base.
  auto base = copy_of(s, issue_id);
  model::services::issues::IssueEdit edit;
  edit.resolution = std::move(resolution);
  if (!patch_issue(s, issue_id, std::move(edit))) return;
  save_patched(s, issue_id, std::move(base));
}

void save_issue_status(const DashboardSignals& s, const std::string& issue_id, std::string_view status_word) {
  const model::records::IssueStatus status = model::services::issues::status_from_marker(status_word);
  auto base = copy_of(s, issue_id);
  // True only for a real move to done. Done to done is false, so choosing the status again neither
  // asks for the contract nor adds a plan entry. An issue without a base copy counts as not done.
  const bool to_done =
      status == model::records::IssueStatus::Done && !(base && base->status == model::records::IssueStatus::Done);
  if (to_done && base) {
    // Checks the resolution before the list is patched, so a refused choice never gets into the
    // issues signal.
    if (auto refusal = check_done_resolution_contract(issue_id, base->resolution)) {
      push_toast(s, std::move(*refusal), true);
      return;
    }
  }
  model::services::issues::IssueEdit edit;
  edit.status = status;
  if (!patch_issue(s, issue_id, std::move(edit))) return;
  // The issue is written against the version the edit started from, like
  // every other edit; the plan entry follows in a write of its own, once
  // the issue is done in the store.
  if (!save_issue_with_conflict_check(s, issue_id, base, "Edited " + issue_id)) {
    // The base was passed by copy above, so it is still whole as a fallback here. While a conflict
    // is pending the list is left alone; otherwise the refused status is replaced by the stored
    // one.
    if (!s.pending_conflict.peek()) show_stored_issue(s, issue_id, std::move(base));
    return;
  }
  // With commit off, only the window's plan gets the entry. The result decides whether the stored
  // plan is written below: if the window already had the entry, the store is left alone.
  const bool plan_changed =
      to_done && commit_plan_store_mutation(s, "local", issue_id, s.issues.peek(), s.linked_from.peek(), false);
  bump_revision(s);
  if (plan_changed) persist_done_plan_entry(s, issue_id, s.issues.peek(), s.linked_from.peek());
}

// ---- linked projects -------------------------------------------------------------------

namespace {

// What the window's copies show after that project's store refused the
// edit: the value typed, or the value as it was (a choice such as a status).
enum class OnRefusal { KeepEdit, ShowBefore };

// The common frame: the change on a copy of the shown view, written into
// that project's store, then the window's copies updated. Returns whether
// the store took it.
template <class Change>
bool edit_linked(const DashboardSignals& s, const std::string& issue_id, Change&& change,
                 OnRefusal on_refusal = OnRefusal::KeepEdit) {
  // Works on a copy of the view. target points into its issues, which holds because no issue is
  // added or removed before the view is handed back.
  auto shown = s.linked_view.peek();
  if (!shown) return false;
  std::optional<model::records::WorkspaceIssue> base;
  model::records::WorkspaceIssue* target = nullptr;
  for (auto& issue : shown->issues) {
    if (issue.id == issue_id) {
      // Taken before the change runs, as the version the other project's store is checked against.
      base = issue;
      target = &issue;
      break;
    }
  }
  bool saved = false;
  if (target) {
    change(*target);
    saved = save_linked_project_issue(s, *shown, *target, base);
    // The base was passed by copy to the save, and it is filled whenever target is set, so it can
    // be moved back here.
    if (!saved && on_refusal == OnRefusal::ShowBefore) *target = std::move(*base);
  }
  // The project is held twice, in linked_from and in linked_view, and both must get the same
  // issues. This also runs after a refused write: KeepEdit then leaves the typed value on show.
  // linked_view is set last because that moves shown away, which this step still reads.
  s.linked_from.update([&](auto& views) {
    for (auto& view : views)
      if (view.key == shown->key) view.issues = shown->issues;
  });
  s.linked_view.set(std::move(shown));
  bump_revision(s);
  return saved;
}

}  // namespace

// Returns whether the other project's store took the edit. A view without a local path gives false
// with no toast; an error or a conflict gives false with one. A failed push shows a toast but
// still returns true, since the issue has been written.
bool save_linked_project_issue(const DashboardSignals& s, const LinkedProjectView& view,
                               const model::records::WorkspaceIssue& edited,
                               std::optional<model::records::WorkspaceIssue> base) {
  if (!view.local_path) return false;
  const fs::path& path = *view.local_path;
  auto written = model::workspace::save_issue_edit_in_workspace(path, edited, std::move(base));
  if (!written) {
    push_toast(s, "Failed to save linked project '" + view.key + "': " + written.error().text(), true);
    return false;
  }
  if (written->conflict) {
    push_toast(s,
               "Failed to save linked project '" + view.key + "': " + edited.id +
                   " was changed there after this window loaded it",
               true);
    return false;
  }
  // Written there: a push that fails leaves it to the next one.
  if (!git::is_kavel_cache_path(path)) return true;
  // Reached only for a path inside the cache; for other paths the function has returned with the
  // files written and nothing pushed.
  if (auto pushed = git::commit_and_push_issue_files(path); !pushed)
    push_toast(s, "Failed to push changes for '" + view.key + "': " + pushed.error().text(), true);
  return true;
}

void save_linked_issue_fields(const DashboardSignals& s, const std::string& issue_id, std::string_view labels_text) {
  auto labels = core::split_commas(labels_text);
  // Labels are settled against the linked project's own workspace, not the one this window belongs
  // to. If they cannot be settled, the edit is dropped before the view changes.
  if (const auto& shown = s.linked_view.peek(); shown && shown->local_path) {
    auto settled = settle_typed_labels(s, *shown->local_path, labels);
    if (!settled) return;
    labels = std::move(*settled);
  }
  edit_linked(s, issue_id, [&](model::records::WorkspaceIssue& issue) { issue.labels = labels; });
}

void save_linked_issue_text_field(const DashboardSignals& s, const std::string& issue_id, std::string resolution) {
  // Uses the default KeepEdit, so a refused write leaves the typed text in the window.
  edit_linked(s, issue_id, [&](model::records::WorkspaceIssue& issue) { issue.resolution = resolution; });
}

void save_linked_issue_status(const DashboardSignals& s, const std::string& issue_id, std::string_view status_word) {
  const auto& shown = s.linked_view.peek();
  // Key and issue are copied out now because edit_linked replaces the view, after which shown no
  // longer tells what the status was.
  std::optional<std::string> key = shown ? std::optional(shown->key) : std::nullopt;
  std::optional<model::records::WorkspaceIssue> base;
  if (shown)
    if (const auto* found = find_in(shown->issues, issue_id)) base = *found;
  const model::records::IssueStatus status = model::services::issues::status_from_marker(status_word);
  const bool was_done = base && base->status == model::records::IssueStatus::Done;
  if (base && !was_done && status == model::records::IssueStatus::Done) {
    if (auto refusal = check_done_resolution_contract(issue_id, base->resolution)) {
      push_toast(s, std::move(*refusal), true);
      return;
    }
  }
  const std::string now = core::now_rfc3339();
  const bool saved = edit_linked(
      s, issue_id,
      [&](model::records::WorkspaceIssue& issue) {
        // The status is set first so that the timestamps are normalized for the new status, not
        // the old one.
        issue.status = status;
        model::workspace::normalize_issue_timestamps(issue, now);
      },
      OnRefusal::ShowBefore);
  // The plan is touched only after the store took the edit, and only when the issue was not done
  // before.
  if (!saved || was_done || !key || status != model::records::IssueStatus::Done) return;
  (void)commit_plan_store_mutation(s, *key, issue_id, s.issues.peek(), s.linked_from.peek(), true);
}

// ---- plan entries ----------------------------------------------------------------------

bool insert_done_plan_entry(std::vector<model::records::PlanEntryStore>& entries, std::string_view project_key,
                            std::string_view issue_id, const std::vector<model::records::WorkspaceIssue>& issues,
                            const std::vector<LinkedProjectView>& linked) {
  // Only issues of this project get an entry; with another project's key the plan stays unchanged.
  if (!is_local_project_key(project_key)) return false;
  if (std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return entry_is(e, issue_id); })) return false;
  // The new entry goes right after the last done one, found by searching from the end. With A
  // done, B open, C done, D open the search stops at index 2 and inserts at 3, between C and D. If
  // none is done, it goes to the end.
  std::size_t at = entries.size();
  for (std::size_t i = entries.size(); i-- > 0;) {
    if (entry_issue_done(entries[i], issues, linked)) {
      at = i + 1;
      break;
    }
  }
  model::records::PlanEntryStore entry;
  entry.project_key = "local";
  entry.issue_id = std::string(issue_id);
  entries.insert(entries.begin() + std::ptrdiff_t(at), std::move(entry));
  // Inserting shifts the entries behind it, so all are numbered again from 0 to match their
  // positions.
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i].sort_order = std::uint32_t(i);
  return true;
}

// Adds the entry to the window's plan and, with commit set, to the stored plan as well. A caller
// that passes false has to store it itself, as save_issue_status does. The result tells whether
// the window's plan changed, not whether the store was written.
bool commit_plan_store_mutation(const DashboardSignals& s, std::string_view project_key, const std::string& issue_id,
                                const std::vector<model::records::WorkspaceIssue>& issues,
                                const std::vector<LinkedProjectView>& linked, bool commit) {
  bool changed = false;
  s.plan_state.update([&](model::workspace::WorkspacePlan& plan) {
    changed =
        insert_done_plan_entry(model::workspace::active_plan_entries(plan), project_key, issue_id, issues, linked);
  });
  if (commit && changed) persist_done_plan_entry(s, issue_id, issues, linked);
  return changed;
}

// ---- the quick new-issue dialog --------------------------------------------------------

void create_issue_from_modal(const DashboardSignals& s, const Signal<bool>& dialog_open, std::string_view title,
                             std::string category, std::string_view status, std::string_view labels,
                             std::string document) {
  // A title of nothing but spaces files nothing and leaves the dialog open, without a toast.
  const std::string trimmed(core::trim(title));
  if (trimmed.empty()) return;
  model::commands::IssueFiling filing;
  filing.title = trimmed;
  filing.category = std::move(category);
  filing.labels = core::split_commas(labels);
  filing.document = std::move(document);
  filing.status = model::services::issues::status_from_marker(status);
  // The dialog closes once the issue is in the store (a commit that failed
  // after the write still leaves it there, listed); a refused filing leaves
  // the dialog open with what was typed, so nothing typed is lost and no
  // second press files the issue twice.
  if (create_issue_and_commit(s, filing, "Failed: ", trimmed).id) {
    bump_revision(s);
    dialog_open.set(false);
  }
}

}  // namespace ui::app
