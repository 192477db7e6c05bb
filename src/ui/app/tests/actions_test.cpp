/*
 * Drives the dashboard's user actions against a temporary project and checks three places: the
 * signals the window shows, the toasts, and what a fresh open of the store returns. Handlers
 * mostly run inside a view scope on a fake executor, so work that finishes later is seen only
 * after the executor is pumped or the background commits are awaited. Who acts is decided by the
 * person chosen on this computer, which several cases set up before the dashboard is built.
 */
#include "ui/app/actions.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "model/services/people/current_person.hpp"
#include "ui/app/background.hpp"
#include "ui_fixture.hpp"

namespace ui::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using model::records::IssueStatus;
using ui_test::find;
using ui_test::make_issue;

// Members are destroyed in reverse order, so scope and executor go before the project. A Dashboard
// made here is a snapshot: later writes through project reach the store but not its signals.
class Actions : public ::testing::Test {
 protected:
  ui_test::TempProject project;
  view::FakeExecutor executor;
  view::Scope scope = view::Scope::root(executor);
  void TearDown() override {
    // Commits still running use the project's directory and may report into the scope, so they
    // have to end before the scope is disposed and the project is destroyed.
    EXPECT_TRUE(wait_for_background_commits(10s));
    scope.dispose();
  }

  Dashboard dashboard() {
    Dashboard d;
    d.root = project.root();
    d.s = project.signals();
    return d;
  }
  // Flattens each toast to one string with its kind in front, so a single comparison covers both
  // the kind and the message. It peeks, which lets it be called outside a scope.
  static std::vector<std::string> toasts(const DashboardSignals& s) {
    std::vector<std::string> out;
    for (const auto& t : s.toasts.peek()) out.push_back((t.is_error ? "error: " : "ok: ") + t.message);
    return out;
  }
  void register_people(std::initializer_list<const char*> ids) {
    // Opens the store afresh and appends, so a second call adds to the people already there
    // instead of replacing them.
    auto ws = project.open();
    for (const char* id : ids) ws.people.push_back(model::records::PersonRecord{id, id, {}, {}, {}});
    // A failed ASSERT in a helper returns from the helper only; the calling test goes on with the
    // failure recorded.
    ASSERT_TRUE(model::workspace::save_workspace(ws));
  }
  void choose(const char* id) { ASSERT_TRUE(model::services::people::set_current_person(project.open(), id)); }
  void run(const std::function<void()>& fn) { scope.run(fn); }
  // Needed where the result arrives through the executor. The 20 seconds bound the wait, and a
  // false return means the condition was not met.
  bool pump(const std::function<bool()>& done) { return ui_test::pump_until(executor, done, 20s); }
};

TEST_F(Actions, TheFormOpensOnAnIssueWithItsContractFields) {
  auto issue = make_issue("FIX-01", "Login");
  issue.labels = {"ux", "core"};
  issue.status = IssueStatus::Active;
  // A field runs up to the next bold heading, line breaks included: "Main surface" yields "the
  // cli\nand more". A heading that is absent, here the one for out_of_scope, yields an empty
  // string.
  issue.description =
      "**Concrete change:** add it\n**Main surface:** the cli\nand more\n**Proof of done:** tests pass";
  issue.owner_id = "ann";
  project.write_issue(issue);
  Dashboard d = dashboard();
  // Ids match by exact case: "fix-01" finds nothing and leaves the form closed, while "FIX-01"
  // opens it.
  open_issue_edit_form(d, "fix-01");
  EXPECT_FALSE(d.forms.issue_form.peek());
  open_issue_edit_form(d, "FIX-01");
  ASSERT_TRUE(d.forms.issue_form.peek());
  const auto& v = *d.forms.issue_form.peek();
  EXPECT_EQ(v.category, "FIX");
  EXPECT_EQ(v.status, "active");
  EXPECT_EQ(v.labels, "ux, core");
  EXPECT_EQ(v.concrete_change, "add it");
  EXPECT_EQ(v.main_surface, "the cli\nand more");
  EXPECT_EQ(v.proof_of_done, "tests pass");
  EXPECT_EQ(v.out_of_scope, "");
  EXPECT_EQ(v.editing_id, "FIX-01");
  EXPECT_EQ(v.owner, "ann");
  EXPECT_EQ(d.forms.editing_issue.peek()->id, "FIX-01");
  // The category is the part of the id before the hyphen, so "FIX-01" gives "FIX"; an id with no
  // hyphen is its own category.
  EXPECT_EQ(issue_form_values(make_issue("NOHYPHEN", "x")).category, "NOHYPHEN");
}

TEST_F(Actions, ARefusedSubmitKeepsTheFormOpenAndTheOwnerChangeNamesTheActingPerson) {
  register_people({"ann", "bob"});
  choose("ann");
  project.write_issue(make_issue("FIX-1", "Login"));
  Dashboard d = dashboard();
  open_issue_edit_form(d, "FIX-1");
  // The seventh value is the id being edited; nullopt there makes the submission a create. The
  // last one is the owner, and the fifth holds the decision refs, where the unknown one causes the
  // refusal.
  IssueFormSubmission bad{"Login", "FIX", "backlog", {}, {"NOT-A-DECISION"}, "", "FIX-1", std::nullopt};
  run([&] { on_issue_form_submit(d, bad); });
  EXPECT_TRUE(d.forms.issue_form.peek());
  EXPECT_EQ(toasts(d.s).back(), "error: Save failed: Invalid decision ref 'NOT-A-DECISION'");
  // The list on screen must not keep the refused ref either, or it would differ from the store.
  EXPECT_TRUE(find(d.s.issues.peek(), "FIX-1")->decision_refs.empty());

  IssueFormSubmission edit{"Login form", "FIX", "backlog", {"ux"}, {}, "", "FIX-1", "bob"};
  run([&] { on_issue_form_submit(d, edit); });
  EXPECT_FALSE(d.forms.issue_form.peek());
  EXPECT_FALSE(d.forms.editing_issue.peek());
  auto stored = *find(project.open().issues, "FIX-1");
  EXPECT_EQ(stored.title, "Login form");
  EXPECT_EQ(stored.owner_id, "bob");
  ASSERT_FALSE(stored.ownership_history.empty());
  // The new owner is bob but the actor is ann: ownership history records who made the change,
  // taken from the person chosen here, not from the submitted owner.
  EXPECT_EQ(stored.ownership_history.back().actor_id, "ann");
  EXPECT_EQ(toasts(d.s).back(), "ok: Edited FIX-1");

  // Create: a refusal is a toast and the form stays; a success closes it.
  d.forms.issue_form.set(IssueFormValues{});
  // A title of two spaces counts as empty, so blank input is refused as well as a zero-length one.
  IssueFormSubmission empty{"  ", "FIX", "backlog", {}, {}, "", std::nullopt, std::nullopt};
  run([&] { on_issue_form_submit(d, empty); });
  EXPECT_TRUE(d.forms.issue_form.peek());
  EXPECT_EQ(toasts(d.s).back(), "error: Create failed: Issue title cannot be empty");
  IssueFormSubmission fresh{"Logout", "FIX", "backlog", {}, {}, "", std::nullopt, "bob"};
  run([&] { on_issue_form_submit(d, fresh); });
  EXPECT_FALSE(d.forms.issue_form.peek());
  auto created = project.open().issues;
  ASSERT_EQ(created.size(), 2u);
  // The order in which the store returns the two issues is not relied on; the new one is whichever
  // is not FIX-1. Its id is generated, so the toast text is built from it.
  const auto& added = created[0].id == "FIX-1" ? created[1] : created[0];
  EXPECT_EQ(added.owner_id, "bob");
  EXPECT_EQ(added.ownership_history.back().actor_id, "ann");
  EXPECT_EQ(toasts(d.s).back(), "ok: Created #" + added.id + " Logout");
}

TEST_F(Actions, ADeleteIsAskedFirstAndNeverRunsWhileALinkedProjectIsShown) {
  project.write_issue(make_issue("FIX-1", "Login"));
  Dashboard d = dashboard();
  d.s.selected_issue.set("FIX-1");
  request_delete(d, "FIX-1");
  EXPECT_EQ(d.forms.pending_delete.peek(), "FIX-1");
  EXPECT_TRUE(d.forms.delete_confirm_open.peek());
  cancel_delete(d);
  EXPECT_FALSE(d.forms.delete_confirm_open.peek());
  EXPECT_NE(find(project.open().issues, "FIX-1"), nullptr);

  d.s.linked_view.set(LinkedProjectView{"ENG", "Engine", {}, {}, std::nullopt, true});
  request_delete(d, "FIX-1");
  // Confirm is called directly, without relying on the dialog being open, so the refusal has to
  // hold in on_confirm_delete too. The selection is cleared even though the issue stays in the
  // store.
  run([&] { on_confirm_delete(d, "FIX-1"); });
  EXPECT_FALSE(d.forms.delete_confirm_open.peek());
  EXPECT_FALSE(d.s.selected_issue.peek());
  EXPECT_NE(find(project.open().issues, "FIX-1"), nullptr);

  d.s.linked_view.set(std::nullopt);
  run([&] { on_confirm_delete(d, "FIX-1"); });
  EXPECT_EQ(find(project.open().issues, "FIX-1"), nullptr);
  EXPECT_EQ(find(d.s.issues.peek(), "FIX-1"), nullptr);
  // One refused confirm and one completed delete leave the revision at 1: a refusal does not count
  // as a change.
  EXPECT_EQ(d.s.revision.peek(), 1u);
}

TEST_F(Actions, AddingAPersonKeepsOthersAddedMeanwhileAndMakesThemCurrentHere) {
  register_people({"ann"});
  choose("ann");
  Dashboard d = dashboard();
  register_people({"carl"});  // another writer, after the window loaded
  // The dashboard still lists ann alone, so saving its own list would drop carl. The expected
  // result has all three, in the store and on screen, which means the new person is merged into
  // the register as it is stored now.
  run([&] { on_save_people(d, model::services::people::PersonForm{"dave", "Dave", "", "", ""}); });
  EXPECT_TRUE(toasts(d.s).empty()) << toasts(d.s).front();
  std::vector<std::string> stored, shown;
  for (const auto& p : project.open().people) stored.push_back(p.user_id);
  for (const auto& p : d.s.people.peek()) shown.push_back(p.user_id);
  EXPECT_EQ(stored, (std::vector<std::string>{"ann", "carl", "dave"}));
  EXPECT_EQ(shown, stored);
  // The saved person acts on this computer now, also after someone else did.
  EXPECT_EQ(model::services::people::load_current_person(project.root()), "dave");
  run([&] { on_save_people(d, model::services::people::PersonForm{"", "Nobody", "", "", ""}); });
  ASSERT_EQ(toasts(d.s).size(), 1u);
  // rfind with position 0 can match at the start only, so this is a prefix test; the reason after
  // the prefix is left open.
  EXPECT_EQ(toasts(d.s)[0].rfind("error: People register rejected: ", 0), 0u);
}

TEST_F(Actions, AStartAsksWhoIsWorkingWhenSeveralPeopleAndNobodyIsChosenHere) {
  register_people({"ann", "bob", "cy"});
  project.write_issue(make_issue("FIX-1", "Login"));
  Dashboard d = dashboard();
  // With three people and no choice there is no way to tell who starts the work. The issue id is
  // parked in pending_identity_issue and the store stays untouched until someone is picked.
  run([&] { on_lifecycle_action(d, {LifecycleAction::Kind::Start, "FIX-1", {}}); });
  EXPECT_EQ(d.forms.pending_identity_issue.peek(), "FIX-1");
  EXPECT_FALSE(find(project.open().issues, "FIX-1")->owner_id);
  // The choice is recorded; this start is refused by its gate (no Scope
  // Contract), which says why and offers the picker again.
  run([&] { on_identity_chosen(d, "bob"); });
  EXPECT_FALSE(d.forms.pending_identity_issue.peek());
  ASSERT_TRUE(pump([&] { return !d.s.toasts.peek().empty(); }));
  EXPECT_EQ(toasts(d.s)[0].rfind("error: Identity selection rejected: ", 0), 0u) << toasts(d.s)[0];
  EXPECT_EQ(d.forms.pending_identity_issue.peek(), "FIX-1");
  // The choice outlives the refused start, which is why the next Start below does not ask again.
  EXPECT_EQ(model::services::people::load_current_person(project.root()), "bob");
  // A chosen person, or an action other than Start, runs at once.
  run([&] { on_lifecycle_action(d, {LifecycleAction::Kind::Start, "FIX-1", {}}); });
  ASSERT_TRUE(pump([&] { return d.s.toasts.peek().size() == 2; }));
  // The prefix tells the two routes apart: "Identity selection rejected" comes from a start
  // resumed by the picker, "Ownership action rejected" from one that ran directly.
  EXPECT_EQ(toasts(d.s)[1].rfind("error: Ownership action rejected: ", 0), 0u) << toasts(d.s)[1];
}

TEST_F(Actions, ChoosingAnIdentityWithNoStartPendingOnlyRecordsIt) {
  register_people({"ann", "bob"});
  Dashboard d = dashboard();
  run([&] { on_identity_chosen(d, "ann"); });
  // Both conditions are awaited together, since the recorded person and the revision bump need not
  // become visible at the same moment.
  ASSERT_TRUE(pump([&] {
    return model::services::people::load_current_person(project.root()) == "ann" && d.s.revision.peek() == 1;
  }));
  EXPECT_TRUE(d.s.toasts.peek().empty());
}

TEST_F(Actions, CommentsAreWrittenByThePersonActingHereNotTheOwner) {
  register_people({"ann", "bob"});
  choose("ann");
  auto issue = make_issue("FIX-1", "Login");
  issue.owner_id = "bob";
  project.write_issue(issue);
  project.write_issue(make_issue("FIX-2", "Unowned"));
  Dashboard d = dashboard();
  run([&] { on_add_comment(d, "FIX-1", "looks good"); });
  auto stored = *find(project.open().issues, "FIX-1");
  ASSERT_EQ(stored.comments.size(), 1u);
  EXPECT_EQ(stored.comments[0].author, "ann");
  run([&] { on_edit_comment(d, "FIX-1", 0, "looks great"); });
  EXPECT_EQ(find(project.open().issues, "FIX-1")->comments[0].text, "looks great");
  // Index 5 is past the single comment, so the removal is refused with a toast and the comment
  // survives.
  run([&] { on_remove_comment(d, "FIX-1", 5); });
  EXPECT_EQ(toasts(d.s).back().rfind("error: Save failed: ", 0), 0u);
  EXPECT_EQ(find(project.open().issues, "FIX-1")->comments.size(), 1u);
  run([&] { on_remove_comment(d, "FIX-1", 0); });
  EXPECT_TRUE(find(project.open().issues, "FIX-1")->comments.empty());
  // The third entry is compared with itself because its full text is not fixed; its prefix was
  // checked above. The comparison still pins the number and order of the toasts.
  EXPECT_EQ(toasts(d.s), (std::vector<std::string>{"ok: Commented on FIX-1", "ok: Edited comment on FIX-1",
                                                   toasts(d.s)[2], "ok: Deleted comment on FIX-1"}));
  EXPECT_EQ(acting_person(project.root(), {}), "ann");
}

TEST_F(Actions, NavigationOpensLocalAndResolvedLinkedIssuesOnly) {
  Dashboard d = dashboard();
  LinkedProjectView eng{"ENG", "Engine", {make_issue("FIX-01", "There")}, {}, std::nullopt, true};
  LinkedProjectView lower{"eng", "engine", {}, {}, std::nullopt, true};
  LinkedProjectView lost{"OPS", "Ops", {}, {}, std::nullopt, false};
  // "eng" differs from the wanted "ENG" in case only, and that is enough for the lookup to fail
  // with a toast.
  d.s.linked_from.set({lower, lost});
  run([&] { open_linked_project_view(d, "ENG:FIX-01"); });
  EXPECT_EQ(toasts(d.s), (std::vector<std::string>{"error: Project 'ENG' is not linked or not resolved"}));
  EXPECT_FALSE(d.s.linked_view.peek());
  d.s.linked_from.set({lower, eng, lost});
  open_linked_project_view(d, "ENG:FIX-01");
  EXPECT_EQ(d.s.linked_view.peek()->key, "ENG");
  EXPECT_EQ(d.s.selected_linked_issue.peek(), "FIX-01");
  d.s.modal_closing.set(true);
  // Nothing stands before the colon, so the whole string is taken as a local id. Opening an issue
  // also cancels a close in progress; otherwise the new one would inherit modal_closing.
  open_linked_project_view(d, ":FIX-01");
  EXPECT_EQ(d.s.selected_issue.peek(), ":FIX-01");
  EXPECT_FALSE(d.s.modal_closing.peek());
  // Plan strip rows: "local" exactly; an unresolved project does nothing.
  open_plan_strip_issue(d, "local", "A-1");
  EXPECT_FALSE(d.s.linked_view.peek());
  EXPECT_EQ(d.s.selected_issue.peek(), "A-1");
  // OPS is linked but its last field is false, so it is unresolved, and "LOCAL" is neither the
  // exact word nor a linked key. Both leave the selection on A-1 without adding a toast.
  open_plan_strip_issue(d, "OPS", "X-1");
  open_plan_strip_issue(d, "LOCAL", "A-2");
  EXPECT_FALSE(d.s.linked_view.peek());
  EXPECT_EQ(d.s.selected_issue.peek(), "A-1");
  EXPECT_EQ(toasts(d.s).size(), 1u);
  open_issue_in_modal(d, std::nullopt);
  open_issue_in_modal(d, "A-3");
  EXPECT_EQ(d.s.selected_issue.peek(), "A-3");
}

TEST_F(Actions, EscapeClosesTheIssueAtOnceAndTouchesNothingElse) {
  Dashboard d = dashboard();
  d.s.selected_issue.set("A-1");
  d.forms.pending_identity_issue.set("A-1");
  // Closing happens in two stages: this sets modal_closing and keeps selected_issue, as the check
  // after "Enter" shows. Escape skips the wait and clears both.
  run([&] { close_issue_modal(d.s); });
  EXPECT_TRUE(d.s.modal_closing.peek());
  on_escape_key(d, "Enter");
  EXPECT_EQ(d.s.selected_issue.peek(), "A-1");
  on_escape_key(d, "Escape");
  EXPECT_FALSE(d.s.selected_issue.peek());
  EXPECT_FALSE(d.s.modal_closing.peek());
  EXPECT_EQ(d.forms.pending_identity_issue.peek(), "A-1");
  // With no issue open, a further Escape changes nothing.
  on_escape_key(d, "Escape");
  EXPECT_FALSE(d.s.selected_issue.peek());
}

// Three named plans in the store.
void store_plans(const fs::path& root) {
  auto ws = model::workspace::open_workspace(root, model::workspace::OpenOptions::as_stored());
  ASSERT_TRUE(ws);
  // Starts from the stored plan state and appends, so whatever it already holds is saved back
  // along with the three plans.
  model::workspace::WorkspacePlan plan = model::workspace::load_plan_state(root);
  for (const char* id : {"plan-a-1", "plan-b-2", "plan-c-3"}) {
    model::records::NamedPlanRecord named;
    named.plan_id = id;
    named.name = id;
    plan.named_plans.plans.push_back(named);
  }
  ASSERT_TRUE(model::workspace::save_workspace(*ws, model::workspace::SaveOptions::with_plan(plan)));
}

TEST_F(Actions, QuickPlanPicksLeaveTheLastOneInTheStore) {
  store_plans(project.root());
  Dashboard d = dashboard();
  d.s.plan_state.set(model::workspace::load_plan_state(project.root()));
  d.forms.viewed_plan_id.set("plan-a-1");
  d.forms.plan_picker.set("open");
  // Three picks in a row may have their commits overlap. The signals show the last pick at once,
  // before any wait; the store is compared after the commits have ended.
  run([&] {
    on_plan_pick(d, "plan-a-1");
    on_plan_pick(d, "plan-b-2");
    on_plan_pick(d, "plan-c-3");
  });
  EXPECT_EQ(d.s.plan_state.peek().named_plans.active_plan_id, "plan-c-3");
  EXPECT_FALSE(d.forms.viewed_plan_id.peek());
  EXPECT_FALSE(d.forms.plan_picker.peek());
  ASSERT_TRUE(wait_for_background_commits(10s));
  EXPECT_EQ(model::workspace::load_plan_state(project.root()).named_plans.active_plan_id, "plan-c-3");
  // An overtaken pick writes nothing; the empty pick makes the root active.
  std::vector<std::string> lines;
  // Passes a number one below the one just drawn: if 5 is drawn, 4 goes in and counts as
  // overtaken. Were it written, plan-a-1 would replace plan-c-3.
  commit_plan_picker_change(project.root(), "plan-a-1", next_plan_pick() - 1, [&](std::string l) { lines.push_back(l); });
  EXPECT_EQ(model::workspace::load_plan_state(project.root()).named_plans.active_plan_id, "plan-c-3");
  run([&] { on_plan_pick(d, ""); });
  ASSERT_TRUE(wait_for_background_commits(10s));
  // The empty id is stored as no active plan at all, not as an empty string.
  EXPECT_FALSE(model::workspace::load_plan_state(project.root()).named_plans.active_plan_id);
  // Runs whatever is queued first, so that a late error toast would be seen by the checks below.
  executor.run_ready();
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(d.s.toasts.peek().empty());
}

TEST_F(Actions, AReportFromAnotherThreadBecomesAToastOfItsDashboardOnly) {
  DashboardSignals s;
  view::Scope dashboard = scope.child();
  dashboard.provide(s);
  CommitReport report = toast_report(dashboard);
  // The report is called off the executor's thread, so the toast shows up only after pumping.
  std::thread([&] { report("Plan picker save failed: disk full"); }).join();
  ASSERT_TRUE(pump([&] { return !s.toasts.peek().empty(); }));
  EXPECT_EQ(toasts(s), (std::vector<std::string>{"error: Plan picker save failed: disk full"}));
  dashboard.dispose();
  // The callback outlives its scope. A call made after dispose has to be dropped, which leaves the
  // count at 1 even once the executor has run.
  std::thread([&] { report("after the dashboard went"); }).join();
  executor.run_ready();
  EXPECT_EQ(s.toasts.peek().size(), 1u);
}

}  // namespace
}  // namespace ui::app
