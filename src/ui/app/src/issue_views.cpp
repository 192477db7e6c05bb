/*
 * Builds the dashboard's overlays and side panels: the issue modal, the issue form, the people
 * page, the identity picker and Home's inspector. The builders read the signals, fill a props
 * struct for a ui::issues component and attach handlers. Those handlers hold copies of the
 * Dashboard, of signals or of ids, because they run after the builder has returned. The slot
 * builders return an empty wrapper when there is nothing to show. For Home, one lookup decides
 * what an id refers to, and the same lookup answers whether the id can be opened at all.
 */
#include "issue_views.hpp"

#include <algorithm>
#include <fstream>

#include "model/records/issue_parts.hpp"
#include "model/services/issues/service_labels.hpp"
#include "model/services/people/people_service.hpp"
#include "model/workspace/avatars.hpp"
#include "ui/app/actions.hpp"
#include "ui/app/content.hpp"
#include "ui/app/shell.hpp"
#include "ui/app/window_state.hpp"
#include "ui/issues/inspector.hpp"
#include "ui/issues/issue_form.hpp"
#include "ui/issues/issue_modal.hpp"
#include "ui/issues/people.hpp"
#include "ui/view/host.hpp"

namespace ui::app::detail {

using model::records::IssueStatus;
using view::el;
using view::Event;
using view::Node;

namespace {

std::string status_color(IssueStatus status) {
  switch (status) {
    case IssueStatus::Active: return "var(--orange)";
    case IssueStatus::Backlog: return "var(--blue)";
    case IssueStatus::Done: return "var(--green)";
    case IssueStatus::Declined: return "var(--red)";
  }
  // Reached only for a value outside the enum. The switch has no default, which lets a compiler
  // warn when a new status has no color.
  return "var(--blue)";
}

// The 1-based place of the issue among the local entries of the plan shown.
std::optional<std::uint64_t> plan_position(const Dashboard& d, const std::string& id,
                                           const std::vector<model::records::WorkspaceIssue>& issues) {
  const auto plan = active_plan_view(d.s.plan_state.get(), issues);
  std::uint64_t n = 0;
  for (const auto& entry : plan.entries) {
    // Entries of linked projects are skipped without being counted: in a plan of local A, linked
    // X, local B, the issue B is at place 2. An issue that is not in the plan has no place.
    if (!is_local_project_key(entry.project_key)) continue;
    ++n;
    if (entry.issue_id == id) return n;
  }
  return std::nullopt;
}

// The context holds pointers to the lists passed in and to the issues of the linked projects, so
// it has to be used while those are unchanged. "local" is the key when no linked project is on
// view.
ui::issues::DependencyContext dependency_context(const Dashboard& d, const std::vector<model::records::WorkspaceIssue>& shown,
                                                 const std::vector<model::records::WorkspaceIssue>& local) {
  ui::issues::DependencyContext context;
  const auto& linked_view = d.s.linked_view.get();
  context.shown = {linked_view ? linked_view->key : "local", &shown};
  context.local_issues = &local;
  for (const auto& project : d.s.linked_from.get()) context.linked.push_back({project.key, &project.issues});
  return context;
}

}  // namespace

Node issue_modal_slot(DashboardUi& u) {
  const Dashboard& d = u.d;
  const auto& s = d.s;
  auto slot = el("div").cls("issue-modal-slot");
  const auto& selected = s.selected_issue.get();
  if (!selected) return slot;
  const auto& rows = *u.content_rows->get();
  const auto& shown = *u.visible->get();
  std::vector<const IssueRow*> visible;
  // The visible set is a list of positions in rows, so both must come from the same state of the
  // list. The pointers stay good because rows is not changed here.
  for (std::size_t i : shown) visible.push_back(&rows[i]);
  auto view = issue_modal_view(*selected, rows, visible, build_reverse_reference_index(rows));
  if (!view) return slot;
  // Issues of all rows, including those the filters hide, so that states and dependencies are
  // worked out over the whole project on view.
  std::vector<model::records::WorkspaceIssue> shown_issues;
  for (const auto& row : rows) shown_issues.push_back(row.issue);
  // Refers into view, which lives until the end of the function; the handlers below copy what they
  // need from it.
  const auto& issue = view->row.issue;
  const bool in_visible = std::any_of(visible.begin(), visible.end(), [&](const IssueRow* r) { return r->issue.id == issue.id; });

  ui::issues::IssueModalProps p;
  p.issue = issue;
  p.color = status_color(issue.status);
  p.mentioned_by = view->mentioned_by;
  p.previous_id = view->previous_id;
  p.next_id = view->next_id;
  p.closing = s.modal_closing.get();
  p.help_text = s.help_text;
  // Uses the separate people view when there is one, else the people signal.
  p.people = u.people_view ? u.people_view->get() : s.people.get();
  // The plan facts of an issue the filters hide are not shown.
  if (in_visible) {
    const auto sources = linked_plan_sources(s.linked_from.get());
    // The state is converted by its number, so ExecutionState must keep the same order as the
    // states of PlanRowStates. While a linked project is on view, its key stands in place of
    // "local".
    p.execution_state = static_cast<ui::issues::ExecutionState>(plans::PlanRowStates(s.issues.get(), sources)
        .state(s.linked_view.get() ? s.linked_view.get()->key : "local", shown_issues, issue));
    // The place counts local entries only, so it is left out for an issue of a linked project.
    if (!s.linked_view.get()) p.plan_position = plan_position(d, issue.id, shown_issues);
    p.blockers = ui::issues::open_dependency_refs(issue.depends_on, s.linked_view.get() ? s.linked_view.get()->key : "local",
                                                  dependency_context(d, shown_issues, s.issues.get()));
  }
  // Walks the decisions rather than the issue's references, so they appear in the order of the
  // decisions list, and a reference to an unknown decision is dropped.
  for (const auto& decision : s.decisions.get())
    if (std::find(issue.decision_refs.begin(), issue.decision_refs.end(), decision.decision_id) != issue.decision_refs.end())
      p.decisions.push_back(decision);
  p.on_close = [s] { close_issue_modal(s); };
  // The neighbour's id is copied into the handler because view is gone by the time the button is
  // pressed.
  p.on_previous = [d, id = view->previous_id] { step_issue_modal(d, id); };
  p.on_next = [d, id = view->next_id] { step_issue_modal(d, id); };
  p.on_open_issue = [d](const std::string& ref) { open_linked_project_view(d, ref); };
  p.on_status_change = [d](const std::string& id, const std::string& v) { on_issue_status_change(d, id, v); };
  p.on_resolution_change = [d](const std::string& id, const std::string& v) { on_issue_text_field_change(d, id, v); };
  p.on_labels_change = [d](const std::string& id, const std::string& v) { on_issue_fields_change(d, id, v); };
  p.on_delete = [d](const std::string& id) { on_confirm_delete(d, id); };
  slot.child(ui::issues::issue_modal(p));
  return slot;
}

namespace {

ui::issues::IssueFormState form_state(const IssueFormValues& v) {
  ui::issues::IssueFormState f;
  f.id = v.editing_id;
  f.title = v.title;
  f.category = v.category;
  f.status = v.status;
  // The form has no separate state for "no owner": a missing owner becomes an empty string.
  f.owner = v.owner.value_or("");
  f.labels_text = v.labels;
  f.decisions = v.decision_ids;
  f.concrete_change = v.concrete_change;
  f.main_surface = v.main_surface;
  f.proof_of_done = v.proof_of_done;
  f.out_of_scope = v.out_of_scope;
  return f;
}

Node issue_form_panel(const Dashboard& d, const IssueFormValues& values) {
  ui::issues::IssueFormProps p;
  p.state = form_state(values);
  for (const auto& person : d.s.people.get()) p.owner_options.emplace_back(person.user_id, person.name);
  for (const auto& decision : d.s.decisions.get()) p.decision_options.emplace_back(decision.decision_id, decision.title);
  p.on_save = [d](const ui::issues::IssueFormSubmit& f) {
    // The fields are given by position, so this order must follow the members of
    // IssueFormSubmission. Strings that trade places would still compile.
    on_issue_form_submit(d, IssueFormSubmission{f.title, f.category, f.status, f.labels, f.decisions, f.description, f.id,
                                                f.owner});
  };
  p.on_cancel = [d] { close_issue_form(d); };
  p.on_delete = [d](const std::string& id) { on_delete_issue(d, id); };
  // The key differs from issue to issue and is "issue-form:new" when no issue is being edited,
  // which keeps the form of one issue apart from that of another.
  return ui::issues::issue_form(p, "issue-form:" + values.editing_id.value_or("new"));
}

Node people_panel(DashboardUi& u) {
  const Dashboard& d = u.d;
  const auto& people = d.s.people.get();
  // On Home the page already keeps the current person in a signal; elsewhere it is loaded from the
  // project root.
  const auto current = u.home ? u.home->current_person.get() : model::services::people::load_current_person(d.root);
  ui::issues::PeopleViewProps p;
  p.people = ui::issues::people_rows(people, current);
  p.current_person_id = current;
  p.on_save = [d](const model::services::people::PersonForm& form) { on_save_people(d, form); };
  p.on_use = [d](const std::string& id) { on_identity_chosen(d, id); };
  p.on_close = [page = u.people_page] { page.set(false); };
  if (auto* env = view::Scope::current().use_context<ShellEnv>(); env && env->window)
    p.pick_photo = [window = env->window, scope = task_scope(d)](auto done) {
      window->pick_file("Image", {"png", "jpg", "jpeg", "gif", "webp"},
                        [scope, done](std::optional<std::filesystem::path> path) {
                          // A cancelled dialog still calls done, with no picture, so the caller
                          // gets an answer either way.
                          if (!path) return done(std::nullopt);
                          // Read off the UI thread; a file larger than a picture may be is
                          // read only that far, and the save says it is too large.
                          scope.run_blocking<std::optional<ui::issues::PickedPhoto>>(
                              [path = *path]() -> std::optional<ui::issues::PickedPhoto> {
                                std::ifstream in(path, std::ios::binary);
                                if (!in) return std::nullopt;
                                // One byte more than the limit, so that a file that is too large
                                // can be told from one of exactly the limit: the first fills the
                                // whole buffer, the second leaves one byte over.
                                std::string bytes(model::workspace::kMaxAvatarBytes + 1, '\0');
                                in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
                                // Cuts the buffer to what was read. A 300-byte file ends the read
                                // early, and without this the picture would carry zero bytes up to
                                // the full buffer size.
                                bytes.resize(static_cast<std::size_t>(in.gcount()));
                                return ui::issues::PickedPhoto{path.filename().string(), std::move(bytes)};
                              },
                              [done](std::optional<std::optional<ui::issues::PickedPhoto>> read) {
                                // A file that cannot be read keeps the earlier picture.
                                done(read ? std::move(*read) : std::nullopt);
                              });
                        });
    };
  return ui::issues::people_view(p);
}

// The inspector's people and handlers, for any item; closing clears the
// selection of the list it was opened from.
ui::issues::InspectorProps inspector_props(const Dashboard& d) {
  // Fills in what does not depend on the item. The caller must still set item, and may replace
  // handlers, as home_inspector does for closing and for opening another item.
  const auto& people = d.s.people.get();
  ui::issues::InspectorProps p;
  for (const auto& person : people)
    p.people.emplace_back(person.user_id,
                          model::services::people::person_display_label(people, person.user_id).value_or(person.user_id));
  auto sel = d.s.selected_issue;
  // Only the signal is captured, which is all that closing needs.
  p.on_close = [sel] { sel.set(std::nullopt); };
  p.on_open_item = [d](const std::string& id) { open_linked_project_view(d, id); };
  p.on_edit = [d](const std::string& id) { open_issue_edit_form(d, id); };
  p.on_lifecycle_action = [d](const ui::issues::InspectorAction& a) {
    using K = ui::issues::InspectorAction::Kind;
    using L = LifecycleAction::Kind;
    // Takeover is the last resort of this chain: an action kind other than Start, Stop or Handoff
    // ends up there, so a new kind needs its own case here.
    const L kind = a.kind == K::Start ? L::Start : a.kind == K::Stop ? L::Stop : a.kind == K::Handoff ? L::Handoff : L::Takeover;
    on_lifecycle_action(d, LifecycleAction{kind, a.issue_id, a.person_id});
  };
  p.on_comment = [d](const std::string& id, const std::string& text) { return on_add_comment(d, id, text); };
  p.on_comment_edit = [d](const std::string& id, std::size_t i, const std::string& text) {
    // A comment is addressed by its position in the issue, not by an id.
    return on_edit_comment(d, id, i, text);
  };
  p.on_comment_delete = [d](const std::string& id, std::size_t i) { return on_remove_comment(d, id, i); };
  if (auto* env = view::Scope::current().use_context<ShellEnv>(); env && env->window)
    p.on_window_drag = [w = env->window] { w->begin_move(); };
  return p;
}

Node inspector_node(ui::issues::InspectorProps p) {
  // The key is taken from the item, so the inspector of one item is kept apart from that of the
  // next.
  return el("div").cls("inspector-slot").key("inspector-" + ui::issues::inspector_key(p.item)).child(ui::issues::inspector(p));
}

// What the Home inspector finds for an id, first hit wins: an issue of this
// project, a decision, then an issue of a linked project: for "KEY:ID" the
// issue ID of the project KEY, else any linked issue of that id. A
// "KEY:ID" that no loaded project holds can still be a blocker of the
// active plan, shown with what the plan knows of it.
struct HomeFound {
  // At most one of issue, decision and blocker is set, and project comes only with an issue of a
  // linked project. The pointers lead into the signals' lists, so a result is for use at once and
  // must not be kept in a handler.
  const model::records::WorkspaceIssue* issue = nullptr;
  const model::workspace::Decision* decision = nullptr;
  const LinkedProjectView* project = nullptr;
  std::optional<HomeIssueView> blocker;
};

HomeFound home_find(const Dashboard& d, const std::string& id) {
  HomeFound f;
  for (const auto& issue : d.s.issues.get())
    if (issue.id == id) f.issue = &issue;
  if (f.issue) return f;
  for (const auto& decision : d.s.decisions.get())
    if (decision.decision_id == id) return {nullptr, &decision, nullptr, std::nullopt};
  const auto colon = id.find(':');
  // Splits at the first colon: "AB:7" gives key "AB" and tail "7", and "AB:7:1" gives tail "7:1".
  // An id without a colon, or with one at the very start, is not keyed and is looked up whole.
  const bool keyed = colon != std::string::npos && colon != 0;
  const std::string key = keyed ? id.substr(0, colon) : std::string();
  const std::string tail = keyed ? id.substr(colon + 1) : id;
  const auto& linked = d.s.linked_from.get();
  for (const auto& project : linked) {
    if (keyed && project.key != key) continue;
    for (const auto& issue : project.issues)
      if (issue.id == tail) return {&issue, nullptr, &project, std::nullopt};
  }
  // A plain id names no project, so there is no key to match a blocker against.
  if (!keyed) return f;
  for (auto& view : active_plan_blocker_views(d.s.plan_state.get(), d.s.issues.get(), linked, d.root))
    if (view.id == tail && view.project_key == key) {
      // The view is moved into the result, since the list it comes from ends with this loop. That
      // is why blocker is held by value while the others are pointers.
      f.blocker = std::move(view);
      break;
    }
  return f;
}

// A blocker's view as the inspector shows an issue: what the plan knows of
// it, under its project's label.
model::records::WorkspaceIssue blocker_issue(const HomeIssueView& view) {
  // Fields not set here keep their defaults, as the plan's view has nothing for them. The status
  // comes back from its text form.
  model::records::WorkspaceIssue issue;
  issue.id = view.id;
  issue.title = view.title;
  issue.status = model::services::issues::status_from_marker(view.status_key);
  issue.description = view.description;
  issue.resolution = view.resolution;
  issue.labels = view.labels;
  issue.files = view.files;
  issue.links = view.links;
  issue.depends_on = view.depends_on;
  issue.decision_refs = view.decision_refs;
  issue.owner_id = view.owner_id;
  return issue;
}

}  // namespace

// Uses the same lookup and the same test as home_inspector, so an id that passes here is one the
// inspector can show. Change both together.
bool home_can_inspect(const Dashboard& d, const std::string& id) {
  const auto found = home_find(d, id);
  return found.issue || found.decision || found.blocker;
}

std::optional<home::LandingIdentity> home_landing(const Dashboard& d, const std::string& id) {
  for (const auto& issue : d.s.issues.get()) {
    if (issue.id != id) continue;
    auto commit = model::services::issues::land_field(issue, model::records::kLandCommitKey);
    auto tree = model::services::issues::land_field(issue, model::records::kLandTreeKey);
    // Both values are needed: an issue that has a commit but no tree gives no identity. Only this
    // project's issues are searched, and the first with the id decides.
    if (!commit || !tree) return std::nullopt;
    return home::LandingIdentity{*commit, *tree, std::string(model::records::issue_status_name(issue.status))};
  }
  return std::nullopt;
}

Node home_inspector(DashboardUi& u, const std::string& id, const std::optional<std::string>& restorable,
                    const home::OpenItem& open) {
  const Dashboard& d = u.d;
  const auto found = home_find(d, id);
  // An id that is not found, for instance because its issue has been deleted, gives an empty text
  // node instead of an inspector.
  if (!found.issue && !found.decision && !found.blocker) return view::Text{};
  // Home's state is used without a test, so this may be called only while u.home is set.
  const home::HomeShellState& home = *u.home;
  auto p = inspector_props(d);
  // The order matters: a decision and a blocker come without an issue, so they must be handled
  // before the branches that read found.issue.
  if (found.decision) {
    p.item = ui::issues::inspector_item_for_decision(*found.decision);
  } else if (found.blocker) {
    // The two empty lists stand for the project's issues and people, which are not loaded for a
    // blocker. As with a linked project's issue, nobody is passed as acting.
    p.item = ui::issues::inspector_item_for_issue(blocker_issue(*found.blocker), {}, {}, std::nullopt,
                                                  d.s.plan_state.get(), found.blocker->project_label);
  } else if (found.project) {
    p.item = ui::issues::inspector_item_for_issue(*found.issue, found.project->issues, found.project->people, std::nullopt,
                                                  d.s.plan_state.get(), found.project->label);
  } else {
    // Who acts here: this computer's person (kept by the page), else the
    // only person registered.
    const auto& people = d.s.people.get();
    // With one person registered and none chosen, that person acts; with two registered and none
    // chosen, nobody does.
    auto acting = home.current_person.get();
    if (!acting && people.size() == 1) acting = people.front().user_id;
    p.item = ui::issues::inspector_item_for_issue(*found.issue, d.s.issues.get(), people, acting, d.s.plan_state.get());
  }
  p.restore_commit = restorable;
  auto inspected = home.inspected_id;
  auto tab = home.home_tab;
  auto viewed = d.forms.viewed_plan_id;
  // Replaces the shared handler, which clears selected_issue: Home keeps its open item in
  // inspected_id instead.
  p.on_close = [inspected] { inspected.set(std::nullopt); };
  p.on_open_item = open;
  p.on_open_plan = [inspected, tab, viewed](const std::string& plan_id) {
    // The batch makes the three changes count as one, so nothing is drawn between them, such as
    // the new tab with the inspector still open.
    view::batch([&] {
      viewed.set(plan_id);
      tab.set(2);
      inspected.set(std::nullopt);
    });
  };
  p.on_edit = [d, inspected](const std::string& issue_id) {
    // Closes the inspector before the form opens, so the form does not come up with the inspector
    // still in place.
    inspected.set(std::nullopt);
    open_issue_edit_form(d, issue_id);
  };
  return inspector_node(std::move(p));
}

Node home_people_panel(DashboardUi& u) {
  const Dashboard& d = u.d;
  auto panel = el("div").cls("railpanel");
  auto manage = el("button").cls("railpanel-manage").attr("title", "Register or edit yourself").text("Manage");
  view::on(manage, "click", [page = u.people_page, d](const Event&) {
    // The people page and the issue form are separate overlays that home_overlays would show
    // together, so the form is closed before the page opens.
    close_issue_form(d);
    page.set(true);
  });
  panel.child(el("div").cls("railpanel-h").child(el("span").text("People")).child(std::move(manage)));
  // Reads Home's state directly, so like the inspector this panel needs u.home to be set.
  const auto rows = ui::issues::people_rows(d.s.people.get(), u.home->current_person.get());
  if (rows.empty()) panel.child(el("div").cls("railpanel-empty").text("No people registered yet."));
  for (const auto& person : rows) panel.child(ui::issues::rail_person_row(person));
  return panel;
}

Node home_overlays(DashboardUi& u) {
  const Dashboard& d = u.d;
  auto slot = el("div").cls("home-overlays");
  if (u.people_page.get()) slot.child(people_panel(u));
  // The form is added after the people page and does not depend on it; the slot can hold either,
  // both or none.
  if (const auto& form = d.forms.issue_form.get()) slot.child(issue_form_panel(d, *form));
  return slot;
}

Node identity_picker_slot(DashboardUi& u) {
  const Dashboard& d = u.d;
  auto slot = el("div").cls("identity-picker-slot");
  // The picker shows only while an issue waits for someone to be chosen; otherwise the slot stays
  // empty.
  const auto& pending = d.forms.pending_identity_issue.get();
  if (!pending) return slot;
  auto rows = ui::issues::people_rows(
      d.s.people.get(), u.home ? u.home->current_person.get() : model::services::people::load_current_person(d.root));
  // Copied so that cancelling can clear the waiting issue later, without holding on to u.
  auto pending_signal = d.forms.pending_identity_issue;
  for (auto& n : ui::issues::identity_picker(rows, *pending, [d](const std::string& id) { on_identity_chosen(d, id); },
                                             [pending_signal] { pending_signal.set(std::nullopt); }))
    slot.child(std::move(n));
  return slot;
}

}  // namespace ui::app::detail
