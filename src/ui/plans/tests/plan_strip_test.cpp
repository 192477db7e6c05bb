/*
 * Checks the plan strip in two layers: first the plain functions that choose the plan, rows,
 * labels, columns and pages, then the mounted view on a real project store. In the view tests a
 * click or typed text is dispatched to the handler found in the rendered tree, the handler changes
 * the store, and the reload callback feeds a new set of props back, after which the tree is read
 * again. Reported lines and opened issues are collected in the fixture. Edits made directly to the
 * store show only after a reload.
 */
#include "ui/plans/plan_strip.hpp"

#include <gtest/gtest.h>

#include "model/services/plans/plan_service.hpp"
#include "store_project.hpp"
#include "ui/view/host.hpp"

namespace ui::plans {
namespace {

using model::records::IssueStatus;
using model::records::PlanEntryStore;
using model::records::WorkspaceIssue;
using ui_store_test::StoreProject;
using ui_store_test::ui_event;
using view::find_by_class;
using view::text_content;

WorkspaceIssue issue(std::string id, IssueStatus status, std::vector<std::string> depends_on = {}) {
  WorkspaceIssue i;
  i.id = std::move(id);
  i.title = "Title of " + i.id;
  i.status = status;
  i.depends_on = std::move(depends_on);
  return i;
}

TEST(PlanRows, EachEntryBecomesARowWithItsState) {
  const std::vector<WorkspaceIssue> issues = {issue("A-1", IssueStatus::Done), issue("A-2", IssueStatus::Active),
                                              issue("A-3", IssueStatus::Backlog, {"A-1"}),
                                              issue("A-4", IssueStatus::Backlog, {"A-2", "A-9"}),
                                              issue("A-5", IssueStatus::Declined)};
  // "LOCAL" names this project as well as "local" does. GONE-1 is in no issue list, and the last
  // entry belongs to a project that is not loaded.
  const std::vector<PlanEntryStore> entries = {{"", "local", "A-1", 0}, {"", "LOCAL", "A-2", 0},
                                               {"", "local", "A-3", 0}, {"", "local", "A-4", 0},
                                               {"", "local", "A-5", 0}, {"", "local", "GONE-1", 0},
                                               {"", "other", "A-2", 0}};
  struct Expect {
    std::string id;
    PlanRowState state;
    // Label and class depend on the status as well as the state. A-2 is Open like A-3, but being
    // Active it shows as "IN PROGRESS".
    std::string label, cls;
    std::vector<std::string> blocked_by;
  };
  const std::vector<Expect> expect = {{"A-1", PlanRowState::Landed, "DONE", "s-done", {}},
                                      {"A-2", PlanRowState::Open, "IN PROGRESS", "s-progress", {}},
                                      {"A-3", PlanRowState::Open, "OPEN", "s-open", {}},
                                      {"A-4", PlanRowState::Blocked, "BLOCKED", "s-blocked", {"A-2", "A-9"}},
                                      {"A-5", PlanRowState::Landed, "DONE", "s-done", {}},
                                      {"GONE-1", PlanRowState::Missing, "MISSING", "s-missing", {}},
                                      {"A-2", PlanRowState::Missing, "MISSING", "s-missing", {}}};
  // No linked projects are given, so other/A-2 is Missing even though a local A-2 exists: an id is
  // not looked up outside its own project.
  const auto rows = build_plan_rows(entries, issues);
  ASSERT_EQ(rows.size(), expect.size());
  for (std::size_t n = 0; n < rows.size(); ++n) {
    // With no linked sources and no linked dependencies nothing is injected, so row and entry
    // indexes agree.
    EXPECT_EQ(rows[n].plan_index, n);
    EXPECT_EQ(rows[n].issue_id, expect[n].id);
    EXPECT_EQ(rows[n].state, expect[n].state) << n;
    EXPECT_EQ(plan_row_state_label(rows[n].state, rows[n].status), expect[n].label) << n;
    EXPECT_EQ(plan_row_state_class(rows[n].state, rows[n].status), expect[n].cls) << n;
    EXPECT_EQ(rows[n].blocked_by, expect[n].blocked_by) << n;
  }
  EXPECT_EQ(rows[5].title, "");  // nothing is known of a missing issue
  EXPECT_FALSE(rows[5].resolved);
  // The number is the entry index plus one, padded to two digits: 8 gives "09" and 122 gives
  // "123". A row without an index gets a dash.
  for (auto [index, text] : std::vector<std::pair<std::optional<std::size_t>, std::string>>{
           {0, "01"}, {8, "09"}, {9, "10"}, {122, "123"}, {std::nullopt, "\xe2\x80\x94"}})
    EXPECT_EQ(plan_card_number(index), text);
}

TEST(PlanRows, CardsPerPageAndTheOpeningPage) {
  struct Width {
    double width;
    std::size_t columns;
  };
  // From 798 on, each further 138 of width adds a column: 798 gives 3, 936 gives 4, and 3144 gives
  // 3 + 2346 / 138 = 20, where it is capped. A width of zero or less, as before any measurement,
  // falls back to 5.
  for (const auto& w : std::vector<Width>{{0, 5}, {-1, 5}, {700, 2}, {797, 2}, {798, 3}, {936, 4}, {1074, 5},
                                          {1212, 6}, {1350, 7}, {1440, 7}, {900, 3}, {3144, 20}, {9000, 20}})
    EXPECT_EQ(plan_columns(w.width), w.columns) << w.width;
  struct Pages {
    std::size_t rows, columns, count;
  };
  // Pages round up, so 12 rows in 5 columns need 3, and an empty plan still has one page.
  for (const auto& p : std::vector<Pages>{{0, 5, 1}, {5, 5, 1}, {12, 5, 3}, {1, 20, 1}})
    EXPECT_EQ(plan_page_count(p.rows, p.columns), p.count) << p.rows;
  auto rows_with = [](std::size_t landed, std::size_t open) {
    // The rows after the landed ones keep the default state, so these checks rely on that default
    // not being Landed.
    std::vector<PlanStripRow> rows(landed + open);
    for (std::size_t n = 0; n < landed; ++n) rows[n].state = PlanRowState::Landed;
    return rows;
  };
  // The opening page holds the first row that is not landed: index 7 with 3 columns is page 7 / 3
  // = 2, counted from zero. If all rows are landed, or there are none, it is page 0.
  EXPECT_EQ(initial_plan_page(rows_with(7, 1), 3), 2u);
  EXPECT_EQ(initial_plan_page(rows_with(7, 0), 3), 0u);
  EXPECT_EQ(initial_plan_page(rows_with(0, 0), 3), 0u);
  EXPECT_EQ(initial_plan_page(rows_with(2, 4), 3), 0u);
}

// An active plan that exists wins outright. Otherwise the root is shown unless it is empty or all
// its entries are done local issues; only then is the plan with the latest finish time looked for
// among those not archived. When none has a time, the root is shown after all.
TEST(PlanRows, TheShownPlanIsTheActivePlanElseTheRootElseTheLastFinished) {
  auto done = [](std::string id, std::optional<std::string> closed, std::optional<std::string> recorded) {
    auto i = issue(std::move(id), IssueStatus::Done);
    i.closed_at = std::move(closed);
    i.recorded_at = std::move(recorded);
    return i;
  };
  // D-2 has a blank closing time, so its recorded time counts, with the spaces around it ignored.
  // That makes it later than D-1, February against January. D-3 has no time at all and cannot win.
  const std::vector<WorkspaceIssue> issues = {done("D-1", "2026-01-05T00:00:00Z", std::nullopt),
                                              done("D-2", "  ", " 2026-02-01T00:00:00Z "),
                                              done("D-3", std::nullopt, std::nullopt),
                                              issue("O-1", IssueStatus::Backlog),
                                              issue("X-1", IssueStatus::Declined)};
  auto entries = [](std::vector<std::string> ids, const char* key = "local") {
    std::vector<PlanEntryStore> out;
    for (auto& id : ids) out.push_back({"", key, std::move(id), 0});
    return out;
  };
  struct Case {
    const char* name;
    std::vector<PlanEntryStore> root;
    std::vector<model::records::NamedPlanRecord> plans;
    std::optional<std::string> active;
    // Empty stands for the root plan, which goes by the name "Default".
    std::optional<std::string> shown_id;
    std::string shown_name;
  };
  // Landed is stricter here than in the row state: a declined root entry shows as a landed row,
  // yet it keeps the root in view. An active id that names no plan is treated as if none were set.
  const std::vector<Case> cases = {
      {"an active plan, even archived", entries({"O-1"}), {{"p1", "One", entries({"D-1"}), true, std::nullopt}},
       "p1", "p1", "One"},
      {"an active id that names nothing", entries({"O-1"}), {}, "gone", std::nullopt, "Default"},
      {"a root entry still open", entries({"D-1", "O-1"}), {{"p1", "One", entries({"D-2"}), false, std::nullopt}},
       std::nullopt, std::nullopt, "Default"},
      {"a declined root entry is not landed", entries({"X-1"}), {{"p1", "One", entries({"D-2"}), false, std::nullopt}},
       std::nullopt, std::nullopt, "Default"},
      {"a linked root entry is not landed", entries({"D-1"}, "core"),
       {{"p1", "One", entries({"D-2"}), false, std::nullopt}}, std::nullopt, std::nullopt, "Default"},
      {"all landed: the plan that finished last (recorded time when closed is blank)", entries({"D-1"}),
       {{"p1", "One", entries({"D-1"}), false, std::nullopt}, {"p2", "Two", entries({"D-2"}), false, std::nullopt}},
       std::nullopt, "p2", "Two"},
      {"an empty root: archived plans are passed over", {},
       {{"p1", "One", entries({"D-1"}), false, std::nullopt}, {"p2", "Two", entries({"D-2"}), true, std::nullopt}},
       std::nullopt, "p1", "One"},
      {"a tie goes to the earlier plan", {},
       {{"p1", "One", entries({"D-1"}), false, std::nullopt}, {"p2", "Two", entries({"D-1"}), false, std::nullopt}},
       std::nullopt, "p1", "One"},
      {"no finished entry has a time", entries({"D-3"}), {{"p1", "One", entries({"D-3", "O-1"}), false, std::nullopt}},
       std::nullopt, std::nullopt, "Default"},
  };
  for (const auto& c : cases) {
    model::workspace::WorkspacePlan plan;
    plan.entries = c.root;
    plan.named_plans.plans = c.plans;
    plan.named_plans.active_plan_id = c.active;
    const auto shown = shown_plan(plan, issues);
    EXPECT_EQ(shown.plan_id, c.shown_id) << c.name;
    EXPECT_EQ(shown.name, c.shown_name) << c.name;
  }
}

TEST(PlanRows, APlanIsCompleteWhenEveryEntryIsAFinishedLocalIssue) {
  // A superseded issue counts as finished even though its status is still Backlog, so the map
  // cannot be built from the status alone.
  auto superseded = issue("S-1", IssueStatus::Backlog);
  superseded.superseded_by = "S-2";
  const auto finished = issue_finished_map({issue("D-1", IssueStatus::Done), issue("X-1", IssueStatus::Declined),
                                            superseded, issue("O-1", IssueStatus::Active)});
  struct Case {
    std::vector<PlanEntryStore> entries;
    bool complete;
  };
  // Besides open issues, an empty plan, a linked entry and an unknown id each keep a plan from
  // being complete. core/D-1 must not pass on the strength of the local D-1.
  const std::vector<Case> cases = {
      {{{"", "local", "D-1", 0}, {"", "LOCAL", "X-1", 0}, {"", "local", "S-1", 0}}, true},
      {{}, false},
      {{{"", "local", "D-1", 0}, {"", "local", "O-1", 0}}, false},
      {{{"", "local", "D-1", 0}, {"", "core", "D-1", 0}}, false},
      {{{"", "local", "D-1", 0}, {"", "local", "GONE-1", 0}}, false},
  };
  for (std::size_t n = 0; n < cases.size(); ++n)
    EXPECT_EQ(plan_is_complete(cases[n].entries, finished), cases[n].complete) << n;
  // An issue absent from the map is unfinished, so an empty map never completes a plan that has
  // entries.
  EXPECT_FALSE(plan_is_complete({{"", "local", "D-1", 0}}, {}));
}

// The strip mounted on a real project, reloading from its store as the
// window does.
class PlanStripView : public ::testing::Test {
 protected:
  // The store is filled and the props are set before the view is mounted, because the first render
  // already reads them. The patches go unused, as the tests read the host's tree itself.
  void SetUp() override {
    for (const char* id : {"ABC-1", "ABC-2"}) project.add_issue(id);
    plan_id = *model::services::plans::plan_new(project.root(), "Login");
    for (const char* id : {"ABC-1", "ABC-2"})
      ASSERT_TRUE(add_plan_entry_from_strip(project.root(), plan_id, {"local", id}).saved);
    reload();
    host.emplace(root, [this] { return plan_strip(props.get()); }, [](const view::Patch&) {});
  }
  // The host goes before the scope it was mounted on.
  void TearDown() override {
    host.reset();
    root.dispose();
  }
  // Builds the props from nothing each time. Fields that a test sets by hand, such as
  // show_populate or linked, therefore fall back to their defaults as soon as an action in the
  // strip triggers a reload.
  void reload() {
    PlanStripProps next;
    next.root = project.root();
    next.plan = model::workspace::load_plan_state(project.root());
    next.issues = project_issues();
    next.reload = [this] { reload(); };
    // The second argument is ignored and only the text is kept.
    next.report = [this](const std::string& line, bool) { reports.push_back(line); };
    // Only the issue id is kept, so the tests do not tell which project key was passed.
    next.on_open_item = [this](const std::string&, const std::string& id) { opened.push_back(id); };
    props.set(std::move(next));
  }
  std::vector<WorkspaceIssue> project_issues() {
    auto ws = model::workspace::open_workspace(project.root(), model::workspace::OpenOptions::as_stored());
    // A workspace that fails to open gives an empty list, and entries then show as missing instead
    // of stopping the test here.
    return ws ? ws->issues : std::vector<WorkspaceIssue>{};
  }
  // Returns null when there are fewer than n + 1 matches, so an absent element can be tested
  // directly. The pointer leads into the current tree; look the element up again after anything
  // that renders.
  const view::Element* one(std::string_view cls, std::size_t n = 0) {
    auto found = find_by_class(host->tree(), cls);
    return n < found.size() ? found[n] : nullptr;
  }
  void click(std::string_view cls, std::size_t n = 0) {
    const auto* e = one(cls, n);
    // A failed ASSERT leaves only this helper. The calling test goes on, so look for the first
    // failure in the output.
    ASSERT_NE(e, nullptr) << cls;
    // Copied into a string first, because the handler may render again and replace the element
    // that holds the attribute.
    std::string id = *e->find_attr("data-on-click");
    EXPECT_TRUE(host->dispatch(id, ui_event("click")));
  }
  // Covers only the page on show, not the whole plan, and passes over cards without an id.
  std::vector<std::string> card_ids() {
    std::vector<std::string> out;
    for (const auto* c : find_by_class(host->tree(), "plan-card"))
      if (const auto* id = c->find_attr("data-id")) out.push_back(*id);
    return out;
  }

  StoreProject project;
  std::string plan_id;
  // Declared before root, whose initializer uses it. Members are destroyed in reverse order, so
  // the executor also outlives the scope and the host.
  view::FakeExecutor executor;
  view::Scope root = view::Scope::root(executor);
  view::Signal<PlanStripProps> props;
  std::vector<std::string> reports, opened;
  std::optional<view::ViewHost> host;
};

TEST_F(PlanStripView, CardsMoveThroughTheirMenuAndOpenOnClick) {
  EXPECT_EQ(text_content(*one("plan-name-text")), "Login");
  EXPECT_EQ(text_content(*one("count")), "2 ISSUES");
  EXPECT_EQ(card_ids(), (std::vector<std::string>{"ABC-1", "ABC-2"}));
  EXPECT_EQ(text_content(*one("plan-card-seq", 1)), "02");
  click("plan-card");
  EXPECT_EQ(opened, std::vector<std::string>{"ABC-1"});
  click("plan-card-more");
  ASSERT_NE(one("plan-card-menu"), nullptr);
  // An attribute that is present counts as disabled, whatever its value, so the tests look only
  // for null or not null.
  EXPECT_NE(one("plan-card-menu-item")->find_attr("disabled"), nullptr);  // the first cannot go earlier
  EXPECT_NE(one("plan-card-menu")->find_attr("data-stop-click"), nullptr);
  click("plan-card-menu-item", 1);  // Later
  // The order comes back from the store through the reload callback, so this covers the saved move
  // as well as the drawing.
  EXPECT_EQ(card_ids(), (std::vector<std::string>{"ABC-2", "ABC-1"}));
  EXPECT_TRUE(reports.empty());
}

TEST_F(PlanStripView, TheHeadNamesThePlanAndTheMenuListsThePlans) {
  const auto head = view::render_html(*one("plan-head"));
  EXPECT_NE(head.find("<span class=\"plan-section-title\">Plan</span>"), std::string::npos) << head;
  EXPECT_NE(head.find("<span class=\"plan-current contrast-surface\"><span class=\"pdot\"></span>"
                      "<span class=\"plan-name-text\">Login</span></span><div class=\"head-spacer\"></div>"),
            std::string::npos)
      << head;
  EXPECT_EQ(text_content(*one("all-plans")), " ALL PLANS ");
  EXPECT_EQ(one("plan-complete-badge"), nullptr);
  // text_content joins the texts of the child elements without a separator, which is why the count
  // runs straight into the next words.
  EXPECT_EQ(text_content(*one("plan-meta")), "2 ISSUESlocal order with linked blockers");
  EXPECT_EQ(one("plan-populate-btn"), nullptr);  // the list is not narrowed
  auto other = model::services::plans::plan_new(project.root(), "Later");
  ASSERT_TRUE(other);
  // Creating "Later" made it the active plan, so "Login" is chosen again before the strip is
  // reloaded.
  ASSERT_TRUE(model::services::plans::plan_use(project.root(), plan_id));
  reload();
  click("all-plans");
  ASSERT_NE(one("plan-menu"), nullptr);
  EXPECT_EQ(*one("plan-menu")->find_attr("class"), "plan-menu open");
  const auto options = find_by_class(host->tree(), "opt");
  // One option for each of the two plans and one for making a new plan.
  ASSERT_EQ(options.size(), 3u);
  EXPECT_EQ(*options[0]->find_attr("class"), "opt active");
  EXPECT_EQ(text_content(*options[0]), "\xe2\x9c\x93Login2 issues\xc3\x97");
  EXPECT_EQ(*options[1]->find_attr("class"), "opt");
  // The tick is in the text of both options, so only the "active" class tells which plan is in
  // use.
  EXPECT_EQ(text_content(*options[1]), "\xe2\x9c\x93Later0 issues\xc3\x97");
  EXPECT_EQ(*options[2]->find_attr("class"), "opt new");
  EXPECT_EQ(text_content(*options[2]), "+New plan\xe2\x80\xa6");
  EXPECT_EQ(find_by_class(host->tree(), "sep").size(), 1u);
  // A plan whose every entry is finished carries the badge, in the head too.
  project.add_issue("ABC-1", IssueStatus::Done);
  project.add_issue("ABC-2", IssueStatus::Declined);
  // The menu stays open over a reload, so its options can be read below without opening it again.
  reload();
  EXPECT_EQ(text_content(*one("plan-current")), "Login\xe2\x9c\x93 complete");
  EXPECT_EQ(find_by_class(*one("opt", 0), "plan-complete-badge").size(), 1u);
  EXPECT_TRUE(find_by_class(*one("opt", 1), "plan-complete-badge").empty());  // empty: never complete
  click("opt", 1);  // use "Later": the menu closes
  EXPECT_EQ(one("plan-menu"), nullptr);
  EXPECT_EQ(text_content(*one("plan-name-text")), "Later");
}

TEST_F(PlanStripView, PopulatePlanShowsWhileTheListIsNarrowedAndAsksBeforePrepending) {
  project.add_issue("ABC-3");
  reload();
  // A copy of the current props, kept for the whole test so that each later set changes one more
  // field and keeps the rest.
  auto next = props.peek();
  next.show_populate = true;
  props.set(next);
  ASSERT_NE(one("plan-populate-btn"), nullptr);
  EXPECT_NE(one("plan-populate-btn")->find_attr("disabled"), nullptr);  // nothing to add
  // ABC-3 is new and ABC-2 is already planned. The dialog counts both, as it goes by the entries
  // offered and not by those that would be added.
  next.populate_entries = {{"local", "ABC-3"}, {"local", "ABC-2"}};
  props.set(next);
  EXPECT_EQ(one("plan-populate-btn")->find_attr("disabled"), nullptr);
  click("plan-populate-btn");
  ASSERT_NE(one("Plan-confirm-modal"), nullptr);
  EXPECT_EQ(text_content(*one("m-title")), "Prepend Plan?");
  EXPECT_EQ(text_content(*one("Plan-confirm-copy")),
            "Populate Plan will prepend 2 live filtered issue(s) to the front of the planned sequence and keep the "
            "existing plan behind them.");
  click("m-edit-btn", 0);  // Cancel: nothing changes
  EXPECT_EQ(one("Plan-confirm-modal"), nullptr);
  EXPECT_EQ(card_ids(), (std::vector<std::string>{"ABC-1", "ABC-2"}));
  // Asked a second time to show that cancelling left the button and its entries usable.
  click("plan-populate-btn");
  click("m-edit-btn", 1);  // Prepend
  EXPECT_EQ(one("Plan-confirm-modal"), nullptr);
  // ABC-2 moves up instead of appearing twice: the fresh ABC-3 and ABC-2 come first, then what is
  // left of the old plan.
  EXPECT_EQ(card_ids(), (std::vector<std::string>{"ABC-3", "ABC-2", "ABC-1"}));
}

// No width is set here, and the lane shows five cards a page, which is also what plan_columns
// gives for a width of zero.
TEST_F(PlanStripView, ThePagerWalksTheLaneAndStopsAtItsEnds) {
  for (const char* id : {"ABC-3", "ABC-4", "ABC-5", "ABC-6"}) {
    project.add_issue(id);
    ASSERT_TRUE(add_plan_entry_from_strip(project.root(), plan_id, {"local", id}).saved);
  }
  reload();  // six entries, five cards a page
  EXPECT_EQ(text_content(*one("plan-pg-num")), "1 / 2");
  EXPECT_EQ(card_ids().size(), 5u);
  EXPECT_NE(one("plan-pg-btn", 0)->find_attr("disabled"), nullptr);  // "‹ Prev"
  click("plan-pg-btn", 1);
  EXPECT_EQ(text_content(*one("plan-pg-num")), "2 / 2");
  EXPECT_EQ(card_ids(), std::vector<std::string>{"ABC-6"});
  EXPECT_NE(one("plan-pg-btn", 1)->find_attr("disabled"), nullptr);
  // The last entry goes: the page shown is clamped, the lane never empty.
  click("plan-card-more");
  // The second page held only ABC-6. With five entries left there is one page, so the shown page
  // drops back to the first without a click on the pager.
  click("plan-card-menu-remove");
  EXPECT_EQ(text_content(*one("plan-pg-num")), "1 / 1");
  EXPECT_EQ(card_ids().size(), 5u);
}

TEST_F(PlanStripView, DroppingAPlanWithEntriesAsksAndCanArchiveIt) {
  click("all-plans");
  ASSERT_NE(one("plan-name-del"), nullptr);
  // The cross in the menu only opens the question, since the plan has entries. The stored plan is
  // checked before an answer is given.
  click("plan-name-del");
  ASSERT_NE(one("plan-drop-text"), nullptr);
  EXPECT_EQ(text_content(*one("plan-drop-text")),
            "Plan 'Login' still has 2 entries. Archive it to keep it as history, or drop it for good.");
  ASSERT_NE(model::services::plans::find_plan(project.plan(), plan_id), nullptr);
  click("plan-drop-archive");
  EXPECT_EQ(one("plan-drop-text"), nullptr);
  EXPECT_TRUE(model::services::plans::find_plan(project.plan(), plan_id)->archived);
  // An archived plan would still be shown while it is the active one, so "Default" here also means
  // that archiving cleared the active id.
  EXPECT_EQ(text_content(*one("plan-name-text")), "Default");  // reloaded from the store
}

TEST_F(PlanStripView, ANewPlanNeedsANameAndAFailedCommitIsReported) {
  click("all-plans");
  click("new");
  EXPECT_EQ(one("plan-menu"), nullptr);
  const auto* input = one("modal-input");
  ASSERT_NE(input, nullptr);
  // Taken as a copy and looked up again after the next click, since a render may give the field
  // another handler id.
  std::string input_id = *input->find_attr("data-on-input");
  EXPECT_TRUE(host->dispatch(input_id, ui_event("input", "   ")));
  EXPECT_NE(one("m-edit-btn", 1)->find_attr("disabled"), nullptr);  // "Create"
  // The host dispatches the click although the button is marked disabled, so the handler has to
  // refuse the blank name on its own.
  click("m-edit-btn", 1);
  EXPECT_NE(one("modal-input"), nullptr);  // blank: the modal stays
  input_id = *one("modal-input")->find_attr("data-on-input");
  EXPECT_TRUE(host->dispatch(input_id, ui_event("input", "Release")));
  // Locked just for the click that creates the plan, so that its commit is the one that fails.
  project.lock_store_ref();
  EXPECT_EQ(one("m-edit-btn", 1)->find_attr("disabled"), nullptr);
  click("m-edit-btn", 1);
  project.unlock_store_ref();
  EXPECT_EQ(one("modal-input"), nullptr);
  // The plan was saved and made active in spite of the failed commit. The strip therefore closes
  // the dialog and shows it, and the failure reaches the user only through the report.
  EXPECT_EQ(text_content(*one("plan-name-text")), "Release");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_TRUE(reports[0].starts_with("Plan saved locally, not committed: ")) << reports[0];
}

TEST_F(PlanStripView, TheGhostCardOpensThePickerThatAddsAnIssueAndCommits) {
  project.add_issue("ABC-3");
  // A done issue in the store, there to prove that the picker leaves it out.
  project.add_issue("XYZ-9", IssueStatus::Done);
  reload();
  // Room on the page: an arrow after each card, then the ghost card.
  EXPECT_EQ(find_by_class(host->tree(), "lane-step").size(), 2u);
  ASSERT_NE(one("plan-card-ghost"), nullptr);
  EXPECT_EQ(text_content(*one("plan-card-ghost-label")), "ADD ISSUE");
  EXPECT_EQ(one("Plan-picker-item"), nullptr);
  click("plan-card-ghost");
  ASSERT_NE(one("Plan-modal"), nullptr);
  EXPECT_EQ(text_content(*one("m-title")), "Add To Plan");
  // Reads the picker's list anew at each call, so it can be compared after each change of the
  // search text.
  auto picked = [&] {
    std::vector<std::string> out;
    for (const auto* e : find_by_class(host->tree(), "Plan-picker-item")) out.push_back(*e->find_attr("data-id"));
    return out;
  };
  // Issues already planned stay listed; done ones never are.
  EXPECT_EQ(picked(), (std::vector<std::string>{"ABC-1", "ABC-2", "ABC-3"}));
  // Replaces the whole search text and does not append to it. The field is looked up each time, as
  // the picker may have been closed or drawn again.
  auto type = [&](const std::string& text) {
    const auto* input = one("modal-input");
    ASSERT_NE(input, nullptr);
    EXPECT_TRUE(host->dispatch(*input->find_attr("data-on-input"), ui_event("input", text)));
  };
  // The search matches a part of the id, so "C-3" finds ABC-3.
  type("C-3");
  EXPECT_EQ(picked(), std::vector<std::string>{"ABC-3"});
  type("  abc");
  EXPECT_TRUE(picked().empty());  // not trimmed
  EXPECT_EQ(text_content(*one("Plan-picker-empty")), "No matching issues.");
  // Matches the title without regard to case and leaves ABC-3 as the only item, which the click on
  // the first item below depends on.
  type("TITLE OF ABC-3");
  click("m-close");
  EXPECT_EQ(one("Plan-modal"), nullptr);
  click("plan-card-ghost");
  EXPECT_EQ(*one("modal-input")->find_attr("value"), "TITLE OF ABC-3");  // the search survives closing
  const int commits = project.store_commits();
  click("Plan-picker-item");
  EXPECT_EQ(one("Plan-modal"), nullptr);
  EXPECT_EQ(card_ids(), (std::vector<std::string>{"ABC-1", "ABC-2", "ABC-3"}));
  // One pick makes exactly one commit; opening, typing and closing add none.
  EXPECT_EQ(project.store_commits(), commits + 1);
  EXPECT_TRUE(reports.empty());
  click("plan-card-ghost");
  EXPECT_EQ(*one("modal-input")->find_attr("value"), "");  // adding clears it
  // Picking an issue already in the plan leaves the plan as it is.
  click("Plan-picker-item");
  EXPECT_EQ(card_ids(), (std::vector<std::string>{"ABC-1", "ABC-2", "ABC-3"}));
}

TEST_F(PlanStripView, CardsDrawTheirStateRingAndTheLaneItsProgress) {
  // Both issues exist from the setup and are rewritten here, which gives the lane a landed card,
  // one in progress and three open ones.
  project.add_issue("ABC-1", IssueStatus::Done);
  project.add_issue("ABC-2", IssueStatus::Active);
  for (const char* id : {"ABC-3", "ABC-4", "ABC-5"}) {
    project.add_issue(id);
    ASSERT_TRUE(add_plan_entry_from_strip(project.root(), plan_id, {"local", id}).saved);
  }
  reload();  // five entries, five cards a page: the page is full
  EXPECT_EQ(text_content(*one("pos")), "01 / 05");
  EXPECT_EQ(one("plan-card-ghost"), nullptr);
  // A full page has arrows only between its cards, 5 - 1 = 4. When there is room, the last card
  // gets one too, leading to the ghost card.
  EXPECT_EQ(find_by_class(host->tree(), "lane-step").size(), 4u);
  EXPECT_EQ(*one("lane")->find_attr("style"), "--plan-cols:5;");
  EXPECT_EQ(*one("lane")->find_attr("id"), "plan-strip-list");
  const auto* landed = one("plan-card", 0);
  EXPECT_EQ(find_by_class(*landed, "check").size(), 1u);
  EXPECT_EQ(find_by_class(*one("plan-card", 1), "half").size(), 1u);  // in progress
  const auto* open = one("plan-card", 2);
  // An open card has the filled ring alone; the half ring and the cross belong to other states and
  // must not be drawn with it.
  EXPECT_EQ(find_by_class(*open, "fill").size(), 1u);
  EXPECT_TRUE(find_by_class(*open, "half").empty());
  EXPECT_TRUE(find_by_class(*open, "x").empty());
  // Removes the fifth card. Four entries leave a free place on the page, so the total drops to 04
  // and the ghost card returns.
  click("plan-card-more", 4);
  click("plan-card-menu-remove");
  EXPECT_EQ(text_content(*one("pos")), "01 / 04");
  ASSERT_NE(one("plan-card-ghost"), nullptr);
}

TEST_F(PlanStripView, ALinkedBlockerHasACardWithoutAMenuThatOpensItsIssue) {
  project.add_issue("ABC-3");
  ASSERT_TRUE(add_plan_entry_from_strip(project.root(), plan_id, {"local", "ABC-3"}).saved);
  auto ws = model::workspace::open_workspace(project.root(), model::workspace::OpenOptions::as_stored());
  ASSERT_TRUE(ws);
  // Starts from the issue as stored and changes only its dependencies, so the update writes the
  // other fields back as they were. The lookup relies on ABC-3 having been added above.
  auto blocked = *std::ranges::find(ws->issues, std::string("ABC-3"), &WorkspaceIssue::id);
  blocked.depends_on = {"core:API-2"};
  ASSERT_TRUE(model::workspace::update_issue_in_workspace(project.root(), blocked));
  reload();
  // The fixture's reload does not fill in linked projects, so they are added to a copy of the
  // props afterwards.
  auto next = props.peek();
  next.linked = {{"core", "Core", {issue("API-2", IssueStatus::Backlog)},
                  std::nullopt}};
  props.set(next);
  // The blocker stands right before ABC-3, the entry that waits for it, and not at the front of
  // the lane.
  EXPECT_EQ(card_ids(), (std::vector<std::string>{"ABC-1", "ABC-2", "API-2", "ABC-3"}));
  const auto* injected = one("plan-card-injected");
  ASSERT_NE(injected, nullptr);
  EXPECT_EQ(*injected->find_attr("data-id"), "API-2");
  // The blocker is no entry of the plan, so there is nothing to move or remove and the card has no
  // menu button.
  EXPECT_TRUE(find_by_class(*injected, "plan-card-more").empty());
  const view::Node injected_card = *injected;
  // The dash replaces the number because an injected row has no plan index.
  EXPECT_EQ(text_content(*find_by_class(injected_card, "plan-card-seq")[0]), "\xe2\x80\x94");
  EXPECT_EQ(find_by_class(*one("plan-card", 3), "x").size(), 1u);  // blocked: the cross
  EXPECT_EQ(find_by_class(*one("plan-card", 3), "inner-tint").size(), 1u);
  click("plan-card-injected");
  EXPECT_EQ(opened, std::vector<std::string>{"API-2"});
  // Not loaded: the blocker is unknown, not open.
  next.linked.clear();
  // Without core loaded the card is still drawn, since ABC-3 still names API-2, but its state can
  // no longer be known and turns to missing.
  props.set(next);
  EXPECT_NE(std::string(*one("plan-card-injected")->find_attr("class")).find("s-missing"), std::string::npos);
}

}  // namespace
}  // namespace ui::plans
