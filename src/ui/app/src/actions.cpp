/*
 * Turns what the user does on the dashboard into signal changes and store writes. Edits of a local
 * issue are made on a copy of the listed issues, put into the issues signal, and then saved by id
 * against the version the edit started from; the revision moves once the save has succeeded.
 * Lifecycle actions and the choice of identity run as blocking tasks that touch no signal
 * themselves: they hand freshly read lists to a completion handler, which applies them. While a
 * linked project is shown, inline edits go to the linked savers and a confirmed delete leaves the
 * local store alone. Signals that belong together are set in one batch.
 */
#include "ui/app/actions.hpp"

#include <algorithm>

#include "core/join.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "model/store/store_sync.hpp"
#include "model/services/issues/issue_edit.hpp"
#include "model/services/issues/service_comments.hpp"
#include "model/services/issues/service_labels.hpp"
#include "model/services/lifecycle/lifecycle.hpp"
#include "model/services/people/current_person.hpp"
#include "model/services/people/ownership.hpp"
#include "model/workspace/avatars.hpp"
#include "ui/app/dashboard_model.hpp"
#include "ui/app/edit_saves.hpp"
#include "ui/app/saves.hpp"
#include "ui/app/texts.hpp"
#include "ui/app/window_state.hpp"

namespace fs = std::filesystem;

namespace ui::app {

namespace {

// Returns a copy, not a reference, because callers keep it as the base of a save while the list it
// came from is replaced. None when the id is not listed.
std::optional<model::records::WorkspaceIssue> copy_of(const DashboardSignals& s, std::string_view id) {
  for (const auto& i : s.issues.peek())
    if (i.id == id) return i;
  return std::nullopt;
}

// Called here only after a save or a reload succeeded, so a refused action leaves the revision
// where it was.
void bump_revision(const DashboardSignals& s) { s.revision.set(s.revision.peek() + 1); }

bool linked_view_shown(const Dashboard& d) { return d.s.linked_view.peek().has_value(); }

// The reasons "a" and "b" give "a; b"; with no reason left to show, the fallback stands in, so a
// blocked action still explains itself in the toast.
std::string join_reasons(const std::vector<std::string>& reasons, std::string_view fallback) {
  std::string out = core::join(reasons | core::skip_leading_empty, "; ");
  return out.empty() ? std::string(fallback) : out;
}

}  // namespace

// The choice saved on this computer wins. Without one, a project with exactly one person leaves no
// doubt; with none or with several the result is an empty string, which callers pass on as the
// actor or author.
std::string acting_person(const fs::path& root, const std::vector<model::records::PersonRecord>& people) {
  if (auto chosen = model::services::people::load_current_person(root)) return *chosen;
  if (people.size() == 1) return people.front().user_id;
  return {};
}

// The dashboard holds its scope weakly. While that scope lives it owns the task, so the task is
// not tied to whichever handler started it; otherwise the current scope takes over.
view::Scope task_scope(const Dashboard& d) {
  if (auto node = d.scope.lock(); node && view::Scope(node).alive()) return view::Scope(node);
  return view::Scope::current();
}

// Builds a callback that a background job can hold after the dashboard is gone. It keeps only a
// weak reference to the scope, so it does not prolong its life, and reaches the signals through a
// posted job instead of touching them where it is called. A scope already dead at this point gives
// a callback that drops its text.
CommitReport toast_report(const view::Scope& scope) {
  if (!scope.alive()) return [](std::string) {};
  std::weak_ptr<view::detail::ScopeNode> weak = scope.node();
  std::shared_ptr<view::PostGate> gate = scope.executor().gate();
  return [weak, gate](std::string text) {
    gate->post([weak, text = std::move(text)]() mutable {
      // Checked again here because the scope may end between the post and the moment the posted
      // job runs; the text is then dropped.
      auto node = weak.lock();
      if (!node || !view::Scope(node).alive()) return;
      view::Scope owner(node);
      if (auto* s = owner.use_context<DashboardSignals>()) owner.run([&] { push_toast(*s, std::move(text), true); });
    });
  };
}

// ---- the issue form -------------------------------------------------------------------

IssueFormValues issue_form_values(const model::records::WorkspaceIssue& issue) {
  // The reverse of what the form submits: contract fields are read back out of the description,
  // and one whose label does not occur there comes out empty.
  IssueFormValues v;
  v.title = issue.title;
  v.category = std::string(category_prefix(issue.id));
  v.status = std::string(model::records::issue_status_name(issue.status));
  // The separator goes before each label but the first, so "bug" and "ui" become "bug, ui".
  for (const auto& label : issue.labels) v.labels += (v.labels.empty() ? "" : ", ") + label;
  v.decision_ids = issue.decision_refs;
  v.concrete_change = contract_field_text(issue.description, "Concrete change");
  v.main_surface = contract_field_text(issue.description, "Main surface");
  v.proof_of_done = contract_field_text(issue.description, "Proof of done");
  v.out_of_scope = contract_field_text(issue.description, "Out of scope");
  // A set editing_id is what makes on_issue_form_submit treat the form as an edit and not as a new
  // filing.
  v.editing_id = issue.id;
  v.owner = issue.owner_id;
  return v;
}

// Keeps the issue as it was when the form opened; on submit that copy is the base, so a version
// stored meanwhile shows up as a conflict. An id that is not listed opens nothing.
void open_issue_edit_form(const Dashboard& d, const std::string& issue_id) {
  auto issue = copy_of(d.s, issue_id);
  if (!issue) return;
  // Filled before the next line moves the issue away.
  d.forms.issue_form.set(issue_form_values(*issue));
  d.forms.editing_issue.set(std::move(issue));
}

void close_issue_form(const Dashboard& d) {
  d.forms.editing_issue.set(std::nullopt);
  d.forms.issue_form.set(std::nullopt);
}

// Files a new issue when the form carries no editing_id, otherwise edits the named one. Every
// refusal returns before close_issue_form, so the form stays open with what was typed.
void on_issue_form_submit(const Dashboard& d, const IssueFormSubmission& form) {
  const auto& s = d.s;
  const std::string actor = acting_person(d.root, s.people.peek());
  const std::string now = core::now_rfc3339();
  if (!form.editing_id) {
    model::commands::IssueFiling filing;
    filing.title = form.title;
    filing.category = form.category;
    filing.description = form.description;
    filing.labels = form.labels;
    filing.decision_refs = form.decision_ids;
    filing.status = model::services::issues::status_from_marker(form.status);
    // Captures the form, actor and now by reference, so it has to run before this function
    // returns.
    filing.annotate = [&](model::records::WorkspaceIssue& issue) {
      (void)model::services::people::assign_owner_directly(issue, form.owner, actor, now);
    };
    if (!create_issue_and_commit(s, filing, "Create failed: ", form.title).committed) return;
    bump_revision(s);
    close_issue_form(d);
    return;
  }
  const std::string& id = *form.editing_id;
  std::optional<model::records::WorkspaceIssue> base;
  // The copy kept at opening counts only if it belongs to the submitted id. Otherwise base stays
  // empty and the save runs without a version check.
  if (const auto& editing = d.forms.editing_issue.peek(); editing && editing->id == id) base = *editing;
  // A copy, so that an edit refused by update_issue leaves the listed issues untouched.
  auto list = s.issues.peek();
  model::services::issues::IssueEdit edit;
  edit.title = form.title;
  edit.labels = form.labels;
  // Labels the form was opened with go back as they were; changed ones are
  // held to the label rule.
  if (auto path = workspace_path(); path && !(base && base->labels == form.labels)) {
    edit.labels = settle_typed_labels(s, *path, form.labels);
    // No toast here: settle_typed_labels has already shown why the labels were refused.
    if (!edit.labels) return;
  }
  edit.decision_refs = form.decision_ids;
  edit.description = form.description;
  edit.status = model::services::issues::status_from_marker(form.status);
  if (auto applied = model::services::issues::update_issue(list, id, std::move(edit)); !applied) {
    push_toast(s, "Save failed: " + applied.error().text(), true);
    return;
  }
  // The owner is set after the other fields and before the list is published, so a single save
  // carries both.
  for (auto& issue : list)
    if (issue.id == id) (void)model::services::people::assign_owner_directly(issue, form.owner, actor, now);
  // Has to come before the save, which receives only the id and takes the record from this signal.
  s.issues.set(std::move(list));
  if (!save_issue_with_conflict_check(s, id, std::move(base), "Edited " + id)) return;
  bump_revision(s);
  close_issue_form(d);
}

// The delete from the edit form, without the confirm dialog; a refused delete leaves the form
// open.
void on_delete_issue(const Dashboard& d, const std::string& issue_id) {
  if (!delete_issue_and_commit(d.s, issue_id, "Deleted " + issue_id)) return;
  bump_revision(d.s);
  close_issue_form(d);
}

// Deletes nothing yet: it notes the issue and opens the dialog, and on_confirm_delete does the
// work.
void request_delete(const Dashboard& d, const std::string& issue_id) {
  view::batch([&] {
    d.forms.pending_delete.set(issue_id);
    d.forms.delete_confirm_open.set(true);
  });
}

void cancel_delete(const Dashboard& d) {
  view::batch([&] {
    d.forms.pending_delete.set(std::nullopt);
    d.forms.delete_confirm_open.set(false);
  });
}

// Closes the dialog and the issue modal first, then deletes. With a linked project on screen it
// stops after closing. There is no revision change here because delete_issue_confirmed makes it.
void on_confirm_delete(const Dashboard& d, const std::string& issue_id) {
  const bool linked = linked_view_shown(d);
  view::batch([&] {
    d.forms.pending_delete.set(std::nullopt);
    d.forms.delete_confirm_open.set(false);
    d.s.selected_issue.set(std::nullopt);
    d.s.modal_closing.set(false);
  });
  if (!linked) delete_issue_confirmed(d.s, issue_id);
}

// ---- inline edits -----------------------------------------------------------------------

void on_issue_status_change(const Dashboard& d, const std::string& issue_id, std::string_view status_word) {
  // The id alone does not tell which store the issue belongs to, so the view on screen decides;
  // the two edits below follow the same rule.
  if (linked_view_shown(d))
    save_linked_issue_status(d.s, issue_id, status_word);
  else
    save_issue_status(d.s, issue_id, status_word);
}

void on_issue_text_field_change(const Dashboard& d, const std::string& issue_id, std::string resolution) {
  if (linked_view_shown(d))
    save_linked_issue_text_field(d.s, issue_id, std::move(resolution));
  else
    save_issue_text_field(d.s, issue_id, std::move(resolution));
}

void on_issue_fields_change(const Dashboard& d, const std::string& issue_id, std::string_view labels_text) {
  if (linked_view_shown(d))
    save_linked_issue_fields(d.s, issue_id, labels_text);
  else
    save_issue_fields(d.s, issue_id, labels_text);
}

// ---- plans --------------------------------------------------------------------------------

void set_plan_picker(const Dashboard& d, std::optional<std::string> picker) { d.forms.plan_picker.set(std::move(picker)); }

void on_plan_pick(const Dashboard& d, const std::string& plan_id) {
  // Drawn at the click and not inside the background job, so the numbers follow the order of the
  // picks.
  const std::uint64_t pick = next_plan_pick();
  // An empty id stands for "no active plan" and becomes none.
  std::optional<std::string> active = plan_id.empty() ? std::nullopt : std::optional(plan_id);
  // The page shows the pick at once; the commit follows in the background and reports through a
  // toast.
  view::batch([&] {
    d.s.plan_state.update([&](model::workspace::WorkspacePlan& plan) { plan.named_plans.active_plan_id = active; });
    d.forms.viewed_plan_id.set(std::nullopt);
    d.forms.plan_picker.set(std::nullopt);
  });
  // Everything is captured by value, so the job does not depend on the dashboard still being
  // there.
  run_background_commit([root = d.root, active, pick, report = toast_report(task_scope(d))] {
    commit_plan_picker_change(root, active, pick, report);
  });
}

// ---- people, identity, lifecycle ---------------------------------------------------------

void on_save_people(const Dashboard& d, const model::services::people::PersonForm& form) {
  // Runs in a fixed order: check the form, add to the stored people, save, set the current person,
  // commit, and only then update the people signal. The first step that fails shows its own toast
  // and ends the save.
  const auto& s = d.s;
  // A picture the store cannot keep is refused here, not dropped quietly.
  if (auto picture = model::workspace::check_avatar_data_url(form.avatar); !picture) {
    push_toast(s, "People register rejected: " + picture.error().text(), true);
    return;
  }
  // A trial run against the people on screen whose result is thrown away; it refuses a bad form
  // before the store is opened.
  if (auto checked = model::services::people::add_person_from_form(s.people.peek(), form); !checked) {
    push_toast(s, "People register rejected: " + checked.error().text(), true);
    return;
  }
  auto ws = model::workspace::open_workspace(d.root, model::workspace::OpenOptions::as_stored());
  if (!ws) {
    push_toast(s, "People save failed to load store: " + ws.error().text(), true);
    return;
  }
  // Added to the people as stored now, so a person someone else registered
  // meanwhile is kept.
  auto added = model::services::people::add_person_from_form(ws->people, form);
  if (!added) {
    push_toast(s, "People register rejected: " + added.error().text(), true);
    return;
  }
  // Moves only the people out of the result; its user_id is still needed below to set the current
  // person.
  ws->people = std::move(added->people);
  if (auto saved = model::workspace::save_workspace(*ws); !saved) {
    push_toast(s, "People save failed: " + saved.error().text(), true);
    return;
  }
  // The people page is where a person says who they are: the one saved
  // there is who acts on this computer from now on.
  if (auto chosen = model::services::people::set_current_person(*ws, added->user_id); !chosen) {
    push_toast(s, "People current-person save failed: " + chosen.error().text(), true);
    return;
  }
  auto committed = model::store::commit_after_mutation(d.root, kUiCommitMessage, model::store::PublishMode::Foreground);
  if (!committed) {
    push_toast(s, "People store commit failed: " + committed.error().text(), true);
    return;
  }
  // The commit exists locally at this point, so a missing publish is only a notice and the save
  // still counts as done.
  if (auto why = model::store::unpublished_reason(*committed)) push_toast(s, unpublished_toast(*why), false);
  s.people.set(std::move(ws->people));
  bump_revision(s);
}

// Folds the lifecycle results into one status and touches no signal, because on_lifecycle_action
// calls it from a blocking task.
core::Status run_inspector_lifecycle_action(const fs::path& root, const LifecycleAction& action) {
  using Kind = LifecycleAction::Kind;
  switch (action.kind) {
    case Kind::Start: {
      auto verdict = model::services::lifecycle::start(root, action.issue_id);
      if (!verdict) return core::fail(verdict.error().text());
      // A blocked verdict is not an error of the call, so it needs its own check; without it a
      // refused start would be reported as a success.
      if (verdict->blocked) return core::fail(join_reasons(verdict->reasons, "Start was blocked"));
      return {};
    }
    case Kind::Stop: {
      // Stop in the inspector means finish in the lifecycle service.
      auto verdict = model::services::lifecycle::finish(root, action.issue_id);
      if (!verdict) return core::fail(verdict.error().text());
      if (verdict->blocked) return core::fail(join_reasons(verdict->reasons, "Stop was blocked"));
      return {};
    }
    case Kind::Handoff: {
      auto verdict = model::services::lifecycle::handoff(root, action.issue_id, action.target);
      if (!verdict) return core::fail(verdict.error().text());
      if (verdict->blocked) return core::fail(join_reasons(verdict->reasons, "Handoff was blocked"));
      return {};
    }
    case Kind::Takeover: {
      auto verdict =
          model::services::lifecycle::takeover(root, action.issue_id, "explicit takeover from the Home inspector");
      if (!verdict) return core::fail(verdict.error().text());
      return {};
    }
  }
  return {};
}

namespace {

struct Reloaded {
  std::vector<model::records::WorkspaceIssue> issues;
  std::vector<model::records::PersonRecord> people;
};

// The lifecycle calls write to the store and not to the lists in memory, so both lists are read
// again. They are returned as plain data for apply_reloaded to set later.
core::Result<Reloaded> reload_lists(const fs::path& root) {
  auto ws = model::workspace::open_workspace(root, model::workspace::OpenOptions::as_stored());
  if (!ws) return core::fail(ws.error().text());
  return Reloaded{std::move(ws->issues), std::move(ws->people)};
}

// Issues and people change in one batch, so no view is drawn from new issues and old people.
void apply_reloaded(const DashboardSignals& s, Reloaded lists) {
  view::batch([&] {
    s.issues.set(std::move(lists.issues));
    s.people.set(std::move(lists.people));
  });
}

// Shown when a completion handler receives no result at all, as opposed to a result that holds an
// error.
constexpr const char* kLostJob = "the background job ended before it finished";

}  // namespace

void on_lifecycle_action(const Dashboard& d, const LifecycleAction& action) {
  // With two or more people and no saved choice it is unclear who starts the issue. The start is
  // parked in pending_identity_issue and on_identity_chosen resumes it; the other actions do not
  // ask.
  if (action.kind == LifecycleAction::Kind::Start && !model::services::people::load_current_person(d.root) &&
      d.s.people.peek().size() >= 2) {
    d.forms.pending_identity_issue.set(action.issue_id);
    return;
  }
  // Copied for the completion handler, which runs after this function has returned.
  auto s = d.s;
  task_scope(d).run_blocking<core::Result<Reloaded>>(
      [root = d.root, action]() -> core::Result<Reloaded> {
        CORE_TRY(run_inspector_lifecycle_action(root, action));
        return reload_lists(root);
      },
      [s](std::optional<core::Result<Reloaded>> done) {
        if (!done) {
          push_toast(s, std::string("Ownership action task failed: ") + kLostJob, true);
        } else if (!*done) {
          push_toast(s, "Ownership action rejected: " + done->error().text(), true);
        } else {
          apply_reloaded(s, std::move(**done));
          bump_revision(s);
        }
      });
}

// Stores who acts on this computer and then performs the start that was waiting for it, if any.
// The pending issue is cleared up front and kept in a local copy, which serves both to run the
// start and to bring the picker back on failure.
void on_identity_chosen(const Dashboard& d, const std::string& person_id) {
  auto pending = d.forms.pending_identity_issue.peek();
  d.forms.pending_identity_issue.set(std::nullopt);
  auto s = d.s;
  auto pending_signal = d.forms.pending_identity_issue;
  task_scope(d).run_blocking<core::Result<Reloaded>>(
      [root = d.root, person_id, pending]() -> core::Result<Reloaded> {
        auto ws = model::workspace::open_workspace(root, model::workspace::OpenOptions::as_stored());
        if (!ws) return core::fail(ws.error().text());
        // Must precede the start, which is given no person. The choice is not undone if the start
        // is then refused.
        if (auto chosen = model::services::people::set_current_person(*ws, person_id); !chosen)
          return core::fail(chosen.error().text());
        if (pending) {
          auto verdict = model::services::lifecycle::start(root, *pending);
          if (!verdict) return core::fail(verdict.error().text());
          if (verdict->blocked)
            return core::fail(join_reasons(verdict->reasons, "Start was blocked after choosing your identity"));
        }
        return reload_lists(root);
      },
      [s, pending_signal, pending](std::optional<core::Result<Reloaded>> done) {
        if (done && *done) {
          apply_reloaded(s, std::move(**done));
          bump_revision(s);
          return;
        }
        // The picker comes back, so the user can choose again.
        pending_signal.set(pending);
        if (!done)
          push_toast(s, std::string("Identity selection task failed: ") + kLostJob, true);
        else
          push_toast(s, "Identity selection rejected: " + done->error().text(), true);
      });
}

// ---- comments -----------------------------------------------------------------------------

namespace {

// The shared path of adding, editing and removing a comment. The change runs on a copy of the list
// and must return a result with an error text; if it refuses, the listed issues stay as they are.
// The issue as listed before the change is the base of the save, and true means it was saved.
template <class Change>
bool change_comments(const Dashboard& d, const std::string& issue_id, Change&& change, const std::string& success) {
  const auto& s = d.s;
  auto base = copy_of(s, issue_id);
  auto list = s.issues.peek();
  if (auto changed = change(list); !changed) {
    push_toast(s, "Save failed: " + changed.error().text(), true);
    return false;
  }
  s.issues.set(std::move(list));
  if (!save_issue_and_commit(s, issue_id, std::move(base), success)) return false;
  bump_revision(s);
  return true;
}

}  // namespace

bool on_add_comment(const Dashboard& d, const std::string& issue_id, std::string_view text) {
  // Empty when no identity is saved and the project does not have exactly one person.
  const std::string author = acting_person(d.root, d.s.people.peek());
  return change_comments(
      d, issue_id, [&](auto& list) { return model::services::issues::add_comment_by_id(list, issue_id, author, text); },
      "Commented on " + issue_id);
}

bool on_edit_comment(const Dashboard& d, const std::string& issue_id, std::size_t index, std::string_view text) {
  return change_comments(
      d, issue_id, [&](auto& list) { return model::services::issues::edit_comment_by_id(list, issue_id, index, text); },
      "Edited comment on " + issue_id);
}

bool on_remove_comment(const Dashboard& d, const std::string& issue_id, std::size_t index) {
  return change_comments(
      d, issue_id, [&](auto& list) { return model::services::issues::remove_comment_by_id(list, issue_id, index); },
      "Deleted comment on " + issue_id);
}

// ---- navigation ---------------------------------------------------------------------------

namespace {

// A linked project that is listed but not resolved counts as not found.
std::optional<LinkedProjectView> resolved_view(const Dashboard& d, std::string_view key) {
  for (const auto& view : d.s.linked_from.peek())
    if (view.key == key && view.resolved) return view;
  return std::nullopt;
}

// Resets modal_closing together with the selection, so a close still under way does not carry over
// to the issue just opened.
void show_local(const Dashboard& d, const std::string& issue_id) {
  view::batch([&] {
    d.s.modal_closing.set(false);
    d.s.selected_issue.set(issue_id);
  });
}

}  // namespace

// Splits at the first colon: "core:AB-12" opens AB-12 in the linked project "core". Without a
// colon, or with one at the very start, the whole text is taken as a local issue id.
void open_linked_project_view(const Dashboard& d, const std::string& reference) {
  auto colon = reference.find(':');
  if (colon == std::string::npos || colon == 0) {
    show_local(d, reference);
    return;
  }
  std::string key = reference.substr(0, colon);
  std::string id = reference.substr(colon + 1);
  auto view = resolved_view(d, key);
  if (!view) {
    push_toast(d.s, "Project '" + key + "' is not linked or not resolved", true);
    return;
  }
  // The local variable named view does not hide the namespace: a name in front of :: is looked up
  // only among namespaces and types.
  view::batch([&] {
    d.s.linked_view.set(std::move(view));
    d.s.selected_linked_issue.set(std::move(id));
  });
}

void open_plan_strip_issue(const Dashboard& d, const std::string& project_key, const std::string& issue_id) {
  // The key "local" means this project, so any linked view is left before the issue is selected.
  if (project_key == "local") {
    view::batch([&] {
      d.s.linked_view.set(std::nullopt);
      d.s.selected_issue.set(issue_id);
    });
    return;
  }
  auto view = resolved_view(d, project_key);
  // Unlike open_linked_project_view, a project that cannot be shown is passed over without a
  // toast.
  if (!view) return;
  view::batch([&] {
    d.s.linked_view.set(std::move(view));
    d.s.selected_linked_issue.set(issue_id);
  });
}

void open_issue_in_modal(const Dashboard& d, const std::optional<std::string>& issue_id) {
  if (issue_id) show_local(d, *issue_id);
}

// Without a neighbour the modal stays on the issue it shows.
void step_issue_modal(const Dashboard& d, const std::optional<std::string>& neighbour_id) {
  if (neighbour_id) show_local(d, *neighbour_id);
}

// Acts only while a local issue is selected, so any other key, or Escape with none open, changes
// no signal.
void on_escape_key(const Dashboard& d, std::string_view key) {
  if (key != "Escape" || !d.s.selected_issue.peek()) return;
  view::batch([&] {
    d.s.modal_closing.set(false);
    d.s.selected_issue.set(std::nullopt);
  });
}

// Only drops the question: neither keep_local_version nor take_remote_version runs, so nothing is
// written.
void dismiss_conflict(const Dashboard& d) { d.s.pending_conflict.set(std::nullopt); }

void on_search_input(const Dashboard& d, std::string value) { d.filters.search_query.set(std::move(value)); }

}  // namespace ui::app
