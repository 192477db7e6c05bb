/*
 * Runs the dashboard's save functions against real stores in temporary folders and checks what
 * each save leaves in the store, in the signals the window shows, and in the toasts. A test writes
 * its issues first, then takes signals from the project, then calls a save inside scope.run. That
 * order matters: signals hold the issues as they were when taken, and the conflict tests change
 * the store afterwards to make that copy stale. LinkedSaves adds a second store, so a save that
 * lands in the wrong project can be seen.
 */
#include "ui/app/edit_saves.hpp"

#include <gtest/gtest.h>

#include "git/runner.hpp"
#include "model/workspace/store_init.hpp"
#include "ui_fixture.hpp"

namespace ui::app {
namespace {

namespace fs = std::filesystem;
using model::records::IssueStatus;
using ui_test::find;
using ui_test::make_issue;

// Has the four parts the done check asks for, each with a value. Tests that need to get past that
// check put it in an issue's resolution.
const char* kContract = "**What changed:** a\n**Why:** b\n**Verification:** c\n**Handoff:** d";

// The issues of the store at `root` as stored.
std::vector<model::records::WorkspaceIssue> stored_issues(const fs::path& root) {
  // Reads from disk on each call, so it sees what a save really wrote and not the copy in the
  // signals. The root must hold a store that opens.
  return model::workspace::open_workspace(root, model::workspace::OpenOptions::as_stored())->issues;
}

// Members are built in the order declared, so the executor has to stay above the scope that is
// made from it. TearDown disposes the scope while the project and the executor still exist.
class EditSaves : public ::testing::Test {
 protected:
  ui_test::TempProject project;
  view::FakeExecutor executor;
  view::Scope scope = view::Scope::root(executor);
  void TearDown() override { scope.dispose(); }

  // Puts the kind and the text of each toast into one string, in the order shown, so one
  // comparison covers both.
  static std::vector<std::string> toasts(const DashboardSignals& s) {
    std::vector<std::string> out;
    for (const auto& t : s.toasts.peek()) out.push_back((t.is_error ? "error: " : "ok: ") + t.message);
    return out;
  }
  // Stores the issue and also gives it a plan entry, while project.write_issue leaves the plan
  // alone. A failed ASSERT ends this helper, not the test that called it.
  void add_planned(model::records::WorkspaceIssue issue) {
    ASSERT_TRUE(model::workspace::add_issue_to_workspace_plan(project.root(), std::move(issue)));
  }
  // Reads the plan from disk, so it can differ from s.plan_state when a save updates just one of
  // them.
  std::vector<std::string> stored_plan() {
    auto plan = model::workspace::load_plan_state(project.root());
    std::vector<std::string> ids;
    for (const auto& e : model::workspace::active_plan_entries(plan)) ids.push_back(e.issue_id);
    return ids;
  }
};

TEST(DoneContract, TheRefusalNamesWhatIsMissing) {
  // A resolution of nothing but whitespace counts as none and gets its own message, not a list of
  // four missing parts.
  EXPECT_EQ(check_done_resolution_contract("A-1", "  \n"),
            "Can't mark A-1 done: it has no Resolution Contract.\nAdd What changed / Why / Verification / Handoff first.");
  EXPECT_EQ(check_done_resolution_contract("A-1", "**What changed:** a\n**Why:** b"),
            "Can't mark A-1 done: incomplete Resolution Contract.\nMissing:\n  - Verification\n  - Handoff");
  auto empty_value = check_done_resolution_contract("A-1", "**What changed:** a\n**Why:** b\n**Verification:**\n**Handoff:** d");
  ASSERT_TRUE(empty_value);
  // A marker with nothing after it is listed as missing too, with a note after the dash that a
  // wholly absent marker does not get.
  EXPECT_NE(empty_value->find("  - Verification \xe2\x80\x94 "), std::string::npos) << *empty_value;
  EXPECT_EQ(check_done_resolution_contract("A-1", kContract), std::nullopt);
}

// Labels typed in the window follow the rule filing and the command line's
// edit follow: trimmed, a repeat dropped, more than five refused, labels the
// registry lacks stripped with the command line's note.
TEST_F(EditSaves, LabelsFollowTheFilingRuleAndResolutionReachesTheStore) {
  project.write_issue(make_issue("ABC-1", "Login"));
  DashboardSignals s = project.signals();
  // The text splits into ux, a blank, core, ux and fix. The blank and the repeated ux are dropped,
  // core is stripped as unknown, and ux and fix remain.
  scope.run([&] { save_issue_fields(s, "ABC-1", "ux, , core ,ux,fix"); });
  EXPECT_EQ(find(project.open().issues, "ABC-1")->labels, (std::vector<std::string>{"ux", "fix"}));
  EXPECT_EQ(find(s.issues.peek(), "ABC-1")->labels, (std::vector<std::string>{"ux", "fix"}));
  ASSERT_EQ(toasts(s).size(), 2u);
  // rfind with position 0 matches at the start alone, so this is a prefix test; the rest of the
  // list of valid labels may change without breaking it.
  EXPECT_EQ(toasts(s)[0].rfind("ok: Note: unknown label(s) stripped: core. Valid: agent, api, ", 0), 0u) << toasts(s)[0];
  // The limit applies to the labels as given, before repeats are dropped: six times ux is refused
  // though it would come down to one label.
  scope.run([&] { save_issue_fields(s, "ABC-1", "ux,ux,ux,ux,ux,ux"); });
  EXPECT_EQ(find(project.open().issues, "ABC-1")->labels, (std::vector<std::string>{"ux", "fix"}));
  EXPECT_EQ(find(s.issues.peek(), "ABC-1")->labels, (std::vector<std::string>{"ux", "fix"}));
  EXPECT_EQ(toasts(s).back(), "error: Save failed: too many labels: 6 given, max is 5");
  // Empty text is a valid edit that clears the labels, not a request to leave them alone.
  scope.run([&] { save_issue_fields(s, "ABC-1", ""); });
  EXPECT_TRUE(find(project.open().issues, "ABC-1")->labels.empty());
  scope.run([&] { save_issue_text_field(s, "ABC-1", "**What changed:** a"); });
  EXPECT_EQ(find(project.open().issues, "ABC-1")->resolution, "**What changed:** a");
  // Four saves have run and one was refused, so the revision is 3: a refused save does not raise
  // it.
  EXPECT_EQ(s.revision.peek(), 3u);
  const auto shown = toasts(s);
  // Skips the note about stripped labels, which was checked above.
  EXPECT_EQ(std::vector<std::string>(shown.begin() + 1, shown.end()),
            (std::vector<std::string>{"ok: Edited ABC-1", "error: Save failed: too many labels: 6 given, max is 5",
                                      "ok: Edited ABC-1", "ok: Edited ABC-1"}));
  // An id the list lacks is refused by the issue service, with a toast.
  scope.run([&] { save_issue_fields(s, "ABC-9", "x"); });
  EXPECT_EQ(toasts(s).back(), "error: Save failed: Issue ABC-9 not found");
}

TEST_F(EditSaves, DoneNeedsTheResolutionContractAndChangesNothingWithout) {
  project.write_issue(make_issue("ABC-1", "Login"));
  DashboardSignals s = project.signals();
  scope.run([&] { save_issue_status(s, "ABC-1", "done"); });
  EXPECT_EQ(find(s.issues.peek(), "ABC-1")->status, IssueStatus::Backlog);
  EXPECT_EQ(find(project.open().issues, "ABC-1")->status, IssueStatus::Backlog);
  ASSERT_EQ(toasts(s).size(), 1u);
  EXPECT_EQ(toasts(s)[0].rfind("error: Can't mark ABC-1 done: it has no Resolution Contract.", 0), 0u);
  // Marker words: "Descoped" is done, "superseded by ..." declined, "later" active.
  auto issue = make_issue("ABC-2", "Scoped");
  issue.resolution = kContract;
  project.write_issue(issue);
  // The signals are taken again because the first set was loaded before ABC-2 was written.
  s = project.signals();
  scope.run([&] { save_issue_status(s, "ABC-2", "Descoped"); });
  EXPECT_EQ(find(project.open().issues, "ABC-2")->status, IssueStatus::Done);
  scope.run([&] { save_issue_status(s, "ABC-2", "superseded by another issue"); });
  EXPECT_EQ(find(project.open().issues, "ABC-2")->status, IssueStatus::Declined);
  scope.run([&] { save_issue_status(s, "ABC-2", "later"); });
  EXPECT_EQ(find(project.open().issues, "ABC-2")->status, IssueStatus::Active);
}

// The status the store refused to write is not shown: the list holds the
// stored issue again, and the toast says why.
TEST_F(EditSaves, AStatusTheStoreRefusesLeavesTheStoredStatusShown) {
  auto issue = make_issue("ABC-1", "Login");
  // With a full contract in place, "done" gets past that check, so the refusal below comes from
  // the store itself.
  issue.resolution = kContract;
  project.write_issue(issue);
  DashboardSignals s = project.signals();
  // Renamed by hand: the record is read, but the store will not write it.
  const fs::path folder = project.root() / ".kavel/records/issues";
  ASSERT_TRUE(fs::exists(folder / "ABC-1.rec"));
  fs::rename(folder / "ABC-1.rec", folder / "moved.rec");
  // Both words are tried because done has an extra effect that active lacks: it can add a plan
  // entry, which must not happen when the write is refused.
  for (const char* word : {"active", "done"}) {
    scope.run([&] { save_issue_status(s, "ABC-1", word); });
    EXPECT_EQ(find(s.issues.peek(), "ABC-1")->status, IssueStatus::Backlog) << word;
    EXPECT_EQ(find(project.open().issues, "ABC-1")->status, IssueStatus::Backlog) << word;
    ASSERT_FALSE(toasts(s).empty());
    EXPECT_EQ(toasts(s).back().rfind("error: Save failed: Issue ABC-1 is stored in .kavel/records/issues/moved.rec", 0), 0u)
        << toasts(s).back();
  }
  EXPECT_TRUE(stored_plan().empty());
  // Neither attempt wrote anything, so the revision has not moved.
  EXPECT_EQ(s.revision.peek(), 0u);
}

TEST_F(EditSaves, ANewlyDoneIssueJoinsThePlanAfterItsLastDoneEntry) {
  auto first = make_issue("ABC-1", "First");
  first.status = IssueStatus::Done;
  first.resolution = kContract;
  add_planned(first);
  add_planned(make_issue("ABC-2", "Second"));
  auto third = make_issue("ABC-3", "Third");
  third.resolution = kContract;
  // ABC-3 is stored but has no plan entry yet, so the save has something to add.
  project.write_issue(third);
  ASSERT_EQ(stored_plan(), (std::vector<std::string>{"ABC-1", "ABC-2"}));
  DashboardSignals s = project.signals();
  scope.run([&] { save_issue_status(s, "ABC-3", "done"); });
  // ABC-1 is the last done entry, so ABC-3 goes right after it and ahead of ABC-2, which is still
  // open.
  EXPECT_EQ(stored_plan(), (std::vector<std::string>{"ABC-1", "ABC-3", "ABC-2"}));
  EXPECT_EQ(find(project.open().issues, "ABC-3")->status, IssueStatus::Done);
  auto shown = s.plan_state.peek();
  // The plan in the signals must gain the entry as well, or the window would lag behind the store.
  EXPECT_EQ(model::workspace::active_plan_entries(shown).size(), 3u);
  EXPECT_EQ(toasts(s), (std::vector<std::string>{"ok: Edited ABC-3"}));
  // Done again: no contract check, no plan step.
  scope.run([&] { save_issue_status(s, "ABC-3", "DONE"); });
  // The word is read in any case, and an issue that is already done must not get a second entry.
  EXPECT_EQ(stored_plan().size(), 3u);
}

TEST_F(EditSaves, ADoneEditOverAChangedStoredIssueIsAConflictAndWritesNoPlan) {
  auto issue = make_issue("ABC-1", "Login");
  issue.resolution = kContract;
  project.write_issue(issue);
  DashboardSignals s = project.signals();
  // The signals above still hold the title "Login"; writing the new title now makes the window's
  // copy stale.
  auto other = issue;
  other.title = "Renamed by an agent";
  project.write_issue(other);
  scope.run([&] { save_issue_status(s, "ABC-1", "done"); });
  ASSERT_TRUE(s.pending_conflict.peek());
  // Lists what differs between the loaded and the stored issue, so the status being saved is not
  // among the names. The edit waits as a pending conflict, and neither the issue nor the plan is
  // written.
  EXPECT_EQ(s.pending_conflict.peek()->changed_fields, (std::vector<std::string>{"title"}));
  EXPECT_EQ(find(project.open().issues, "ABC-1")->status, IssueStatus::Backlog);
  EXPECT_TRUE(stored_plan().empty());
}

TEST_F(EditSaves, TheDialogClosesOnlyOnceTheIssueIsInTheStore) {
  DashboardSignals s = project.signals();
  Signal<bool> open(true);
  // A title of spaces is ignored without a toast, and the dialog stays open.
  scope.run([&] { create_issue_from_modal(s, open, "   ", "ABC", "backlog", "", ""); });
  EXPECT_TRUE(open.peek());
  EXPECT_TRUE(toasts(s).empty());
  // Just the last argument differs from the call that succeeds below, so it is "../x.md" that is
  // refused. The dialog stays open, which keeps what was typed.
  scope.run([&] { create_issue_from_modal(s, open, "  New login  ", "ABC", "backlog", "ux, , docs", "../x.md"); });
  EXPECT_TRUE(open.peek());
  ASSERT_EQ(toasts(s).size(), 1u);
  EXPECT_EQ(toasts(s)[0].rfind("error: Failed: ", 0), 0u);
  scope.run([&] { create_issue_from_modal(s, open, "  New login  ", "ABC", "backlog", "ux, , docs", "issues-active.md"); });
  EXPECT_FALSE(open.peek()) << toasts(s).back();
  auto stored = project.open().issues;
  // One issue in the store shows that the refused attempt left nothing behind.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].title, "New login");
  EXPECT_EQ(stored[0].labels, (std::vector<std::string>{"ux", "docs"}));
  EXPECT_EQ(toasts(s).back(), "ok: Created #" + stored[0].id + " New login");
  // Of the three calls only the last one stored an issue, so the revision is 1.
  EXPECT_EQ(s.revision.peek(), 1u);
}

TEST_F(EditSaves, AnIssueFiledActiveSendsTheActiveOneBackAndJoinsTheActivePlan) {
  auto active = make_issue("ABC-1", "Login");
  active.status = IssueStatus::Active;
  add_planned(active);
  DashboardSignals s = project.signals();
  Signal<bool> open(true);
  scope.run([&] { create_issue_from_modal(s, open, "Logout", "ABC", "active", "", "issues-active.md"); });
  EXPECT_FALSE(open.peek()) << toasts(s).back();
  auto stored = project.open().issues;
  ASSERT_EQ(stored.size(), 2u);
  // The new id is assigned during the save and the list order is not assumed, so the new issue is
  // whichever of the two is not ABC-1.
  const auto& added = stored[0].id == "ABC-1" ? stored[1] : stored[0];
  EXPECT_EQ(added.status, IssueStatus::Active);
  // Filing an issue as active sends the one that was active back to Backlog, both in the store and
  // in the signals.
  EXPECT_EQ(find(stored, "ABC-1")->status, IssueStatus::Backlog);
  EXPECT_EQ(find(s.issues.peek(), "ABC-1")->status, IssueStatus::Backlog);
  // ABC-1 keeps its plan entry though it is no longer active, and the new issue is added after it.
  EXPECT_EQ(stored_plan(), (std::vector<std::string>{"ABC-1", added.id}));
}

TEST(DonePlanEntry, InsertedAfterTheLastDoneEntryOnlyForTheLocalKey) {
  auto entry = [](std::string key, std::string id) {
    model::records::PlanEntryStore e;
    e.project_key = std::move(key);
    e.issue_id = std::move(id);
    return e;
  };
  auto done = make_issue("A-1", "x");
  done.status = IssueStatus::Done;
  LinkedProjectView eng;
  eng.key = "ENG";
  eng.issues = {make_issue("X-1", "x")};
  eng.issues[0].status = IssueStatus::Done;
  // A-1 and the linked X-1 are done, A-2 is not, and A-3 is in no issue list at all.
  std::vector<model::records::PlanEntryStore> entries = {entry("local", "A-1"), entry("local", "A-2"),
                                                         entry("ENG", "X-1"), entry("local", "A-3")};
  // The last done entry is X-1 at index 2, and it counts although it belongs to a linked project,
  // so A-9 goes in at index 3. The linked views are needed to find this out.
  EXPECT_TRUE(insert_done_plan_entry(entries, "LOCAL", "A-9", {done, make_issue("A-2", "x")}, {eng}));
  std::vector<std::string> ids;
  for (const auto& e : entries) ids.push_back(e.issue_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"A-1", "A-2", "X-1", "A-9", "A-3"}));
  // The sort order follows the new position, counted from 0.
  EXPECT_EQ(entries[3].sort_order, 3u);
  // A-9 is in the plan by now, so nothing is inserted and the result is false.
  EXPECT_FALSE(insert_done_plan_entry(entries, "local", "A-9", {}, {}));
  EXPECT_FALSE(insert_done_plan_entry(entries, "ENG", "X-2", {}, {}));
  std::vector<model::records::PlanEntryStore> none_done = {entry("local", "A-2")};
  // With no done entry to follow, the new one goes to the end.
  EXPECT_TRUE(insert_done_plan_entry(none_done, "local", "A-5", {make_issue("A-2", "x")}, {}));
  EXPECT_EQ(none_done.back().issue_id, "A-5");
}

// A linked project with a store of its own in another folder.
class LinkedSaves : public EditSaves {
 protected:
  fs::path other;
  void SetUp() override { other = make_linked(project.scratch("eng")); }

  static fs::path make_linked(const fs::path& root) {
    fs::create_directories(root);
    testkit::git(root, {"init", "-q", "-b", "main"});
    // A name and address set in the repository let commits work on a machine with no global git
    // identity. No commit is made here, so a test that needs one must create it.
    testkit::git(root, {"config", "user.name", "Build Bot"});
    testkit::git(root, {"config", "user.email", "bot@example.invalid"});
    EXPECT_TRUE(model::workspace::init_store(root));
    auto issue = make_issue("FIX-1", "Linked one");
    issue.resolution = kContract;
    EXPECT_TRUE(model::workspace::update_issue_in_workspace(root, issue));
    return root;
  }
  // Takes a snapshot of the store as it is now. Later writes to that store do not reach the view,
  // which is how the stale copy test gets its conflict.
  LinkedProjectView view_of(const fs::path& root) {
    auto ws = model::workspace::open_workspace(root, model::workspace::OpenOptions::as_stored());
    EXPECT_TRUE(ws);
    return LinkedProjectView{"ENG", "Engine", ws->issues, ws->people, root, true};
  }
  // The view is set in two signals, the list of linked projects and the one being shown, because a
  // save has to update both copies.
  DashboardSignals showing(const LinkedProjectView& view) {
    DashboardSignals s = project.signals();
    s.linked_from.set({view});
    s.linked_view.set(view);
    return s;
  }
};

TEST_F(LinkedSaves, EditsGoIntoTheLinkedStoreAndItsCopiesNotTheOpenProject) {
  // The same id exists in the open project, so a save that picked the wrong store would put its
  // labels on this issue.
  project.write_issue(make_issue("FIX-1", "Local namesake"));
  DashboardSignals s = showing(view_of(other));
  scope.run([&] { save_linked_issue_fields(s, "FIX-1", " ux ,, docs"); });
  auto stored = stored_issues(other);
  EXPECT_EQ(find(stored, "FIX-1")->labels, (std::vector<std::string>{"ux", "docs"}));
  EXPECT_TRUE(find(project.open().issues, "FIX-1")->labels.empty());
  EXPECT_EQ(find(s.linked_view.peek()->issues, "FIX-1")->labels, (std::vector<std::string>{"ux", "docs"}));
  EXPECT_EQ(find(s.linked_from.peek()[0].issues, "FIX-1")->labels, (std::vector<std::string>{"ux", "docs"}));
  EXPECT_EQ(s.revision.peek(), 1u);

  scope.run([&] { save_linked_issue_status(s, "FIX-1", "active"); });
  auto active = *find(stored_issues(other), "FIX-1");
  EXPECT_EQ(active.status, IssueStatus::Active);
  // Becoming active records a start time and leaves the closing time unset.
  EXPECT_TRUE(active.started_at);
  EXPECT_FALSE(active.closed_at);
  // Done in the linked project leaves this project's plan alone.
  scope.run([&] { save_linked_issue_status(s, "FIX-1", "done"); });
  EXPECT_EQ(find(stored_issues(other), "FIX-1")->status, IssueStatus::Done);
  auto shown_plan = s.plan_state.peek();
  EXPECT_TRUE(model::workspace::active_plan_entries(shown_plan).empty());
  EXPECT_TRUE(stored_plan().empty());
  // Successful linked saves show no "Edited" toast, unlike those in the open project.
  EXPECT_TRUE(toasts(s).empty());
  // No commit in a checkout of its own.
  EXPECT_FALSE(git::git_output_bounded(other.string(), {"log", "-1", "--format=%s"}));
  // Its labels follow the label rule against that project's registry.
  scope.run([&] { save_linked_issue_fields(s, "FIX-1", "fix,bogus,fix"); });
  EXPECT_EQ(find(stored_issues(other), "FIX-1")->labels, (std::vector<std::string>{"fix"}));
  // The note about the stripped label is the only toast, although the save itself went through.
  ASSERT_EQ(toasts(s).size(), 1u);
  EXPECT_EQ(toasts(s)[0].rfind("ok: Note: unknown label(s) stripped: bogus. Valid: ", 0), 0u) << toasts(s)[0];
  scope.run([&] { save_linked_issue_fields(s, "FIX-1", "a,b,c,d,e,f"); });
  EXPECT_EQ(find(stored_issues(other), "FIX-1")->labels, (std::vector<std::string>{"fix"}));
  EXPECT_EQ(toasts(s).back(), "error: Save failed: too many labels: 6 given, max is 5");
}

TEST_F(LinkedSaves, ARefusedDoneAndAStaleCopyAreToastsAndTheTypedValueStays) {
  auto view = view_of(other);
  // The resolution is cleared in the view alone, while the store still holds the contract. The
  // refusal therefore shows that the check reads the copy in the window.
  view.issues[0].resolution.clear();
  DashboardSignals s = showing(view);
  scope.run([&] { save_linked_issue_status(s, "FIX-1", "done"); });
  EXPECT_EQ(find(s.linked_view.peek()->issues, "FIX-1")->status, IssueStatus::Backlog);
  ASSERT_EQ(toasts(s).size(), 1u);
  EXPECT_EQ(toasts(s)[0].rfind("error: Can't mark FIX-1 done: it has no Resolution Contract.", 0), 0u);
  // Someone changed the issue there after the window loaded it.
  auto there = stored_issues(other);
  auto edit = *find(there, "FIX-1");
  edit.title = "Renamed there";
  ASSERT_TRUE(model::workspace::update_issue_in_workspace(other, edit));
  scope.run([&] { save_linked_issue_fields(s, "FIX-1", "ux"); });
  // The typed label stays in the view though it was not stored, so the user does not lose it; the
  // title written by the other side also survives.
  EXPECT_EQ(find(s.linked_view.peek()->issues, "FIX-1")->labels, (std::vector<std::string>{"ux"}));
  EXPECT_EQ(find(stored_issues(other), "FIX-1")->title, "Renamed there");
  EXPECT_EQ(toasts(s).back(), "error: Failed to save linked project 'ENG': FIX-1 was changed there after this window loaded it");
}

TEST_F(LinkedSaves, AStatusTheLinkedStoreRefusesLeavesTheStatusShownAsItWas) {
  const fs::path folder = other / ".kavel/records/issues";
  ASSERT_TRUE(fs::exists(folder / "FIX-1.rec"));
  // The store still reads the renamed record but refuses to write it, so the save fails after the
  // status has been accepted.
  fs::rename(folder / "FIX-1.rec", folder / "moved.rec");
  DashboardSignals s = showing(view_of(other));
  scope.run([&] { save_linked_issue_status(s, "FIX-1", "active"); });
  EXPECT_EQ(find(s.linked_view.peek()->issues, "FIX-1")->status, IssueStatus::Backlog);
  // Both copies of the view must go back to Backlog. A refused status is undone, whereas typed
  // labels are kept in the test above.
  EXPECT_EQ(find(s.linked_from.peek()[0].issues, "FIX-1")->status, IssueStatus::Backlog);
  EXPECT_EQ(find(stored_issues(other), "FIX-1")->status, IssueStatus::Backlog);
  ASSERT_EQ(toasts(s).size(), 1u);
  EXPECT_EQ(toasts(s)[0].rfind("error: Failed to save linked project 'ENG': Issue FIX-1 is stored in .kavel/", 0), 0u)
      << toasts(s)[0];
}

TEST_F(LinkedSaves, ACheckoutInTheCacheIsCommittedAndPushed) {
  fs::path bare = project.scratch("eng.git");
  // An empty commit gives main something to point at, so the bare clone has a branch to fetch from
  // and push to. The issue files themselves stay uncommitted.
  testkit::git(other, {"commit", "-q", "--allow-empty", "-m", "init"});
  testkit::git(other, {"clone", "-q", "--bare", other.string(), bare.string()});
  // The checkout a remote linked project gets in this workspace's cache.
  fs::path cached = project.root() / ".kavel" / "cache" / "eng";
  fs::create_directories(cached.parent_path());
  // The recursive copy includes the .git folder with the user name and address set in make_linked,
  // so commits work in the cached checkout too.
  fs::copy(other, cached, fs::copy_options::recursive);
  testkit::git(cached, {"remote", "add", "origin", bare.string()});
  testkit::git(cached, {"fetch", "-q", "origin"});
  // origin/main exists only after the fetch, so the upstream has to be set last.
  testkit::git(cached, {"branch", "-q", "--set-upstream-to=origin/main"});
  auto view = view_of(other);
  // The issues were read from the first folder, but the save now goes to the cached copy. The two
  // hold the same records, so no conflict arises.
  view.local_path = cached;
  DashboardSignals s = showing(view);
  scope.run([&] { save_linked_issue_fields(s, "FIX-1", "ux"); });
  // The streamed part is evaluated only when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(toasts(s).empty()) << toasts(s).front();
  // The subject in the cached checkout shows that the save made a commit; the same subject in the
  // bare repository shows that it was pushed.
  EXPECT_EQ(git::git_output_bounded(cached.string(), {"log", "-1", "--format=%s"}).value_or(""), "Update issues via kavel");
  EXPECT_EQ(git::git_output_bounded(bare.string(), {"log", "-1", "--format=%s"}).value_or(""), "Update issues via kavel");
}

}  // namespace
}  // namespace ui::app
