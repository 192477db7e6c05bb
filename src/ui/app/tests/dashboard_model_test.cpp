/*
 * Checks the functions that turn loaded issues, plans and linked projects into what the dashboard
 * shows, from row filters to the start of a long list's window. Tests build small issue lists in
 * memory with issue(), pass them through a function under test and compare ids or states, often
 * from a table of cases. Plan row states and the choice of plan are also compared with the
 * ui::plans functions, so the two sides have to change together. The layout test alone touches
 * process state: it sets an environment variable and puts the old value back at the end.
 */
#include "ui/app/dashboard_model.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace ui::app {
namespace {

using model::records::IssueStatus;
using Kind = model::records::HomeHeroActivitySignalKind;

// The defaults give a Backlog issue with no labels, links, dependencies or resolution, so a test
// sets just the fields its case turns on.
model::records::WorkspaceIssue issue(std::string id, IssueStatus status = IssueStatus::Backlog, std::string title = "t",
                            std::vector<std::string> labels = {}) {
  model::records::WorkspaceIssue i;
  i.id = std::move(id);
  i.title = std::move(title);
  i.status = status;
  i.labels = std::move(labels);
  return i;
}

// Takes indexes into rows and returns ids in the picked order, so a comparison checks order as
// well as membership. The indexes must be in range for rows.
std::vector<std::string> ids(const std::vector<IssueRow>& rows, const std::vector<std::size_t>& picked) {
  std::vector<std::string> out;
  for (auto i : picked) out.push_back(rows[i].issue.id);
  return out;
}

TEST(FilterPipeline, CategoryThenTextLabelsAndStatus) {
  // The ids differ on purpose: two share a prefix in different case, XABC-3 merely contains that
  // prefix, and PLAIN has no dash at all.
  auto rows = build_issue_rows({issue("ABC-1", IssueStatus::Active, "Fix the foo parser", {"ux", "Core"}),
                                issue("abc-2", IssueStatus::Backlog, "Bar", {"UX"}),
                                issue("XABC-3", IssueStatus::Backlog, "foo again", {"ux", "core"}),
                                issue("PLAIN", IssueStatus::Done, "FOO", {})},
                               false);
  using Ids = std::vector<std::string>;
  // Filter values come in the order text, labels, categories, status. Text is trimmed and matched
  // in any case, so "  FOO " finds three titles. Labels must all be present: abc-2 has UX but
  // lacks core and drops out. A category is the whole part before the dash, so "abc" takes ABC-1
  // and abc-2 but not XABC-3, while an id without a dash is its own category.
  const struct {
    FilterValues filters;
    Ids visible;
  } cases[] = {
      {{}, {"ABC-1", "abc-2", "XABC-3", "PLAIN"}},
      {{"  FOO ", {}, {}, {}}, {"ABC-1", "XABC-3", "PLAIN"}},
      {{"", {"UX", "core"}, {}, {}}, {"ABC-1", "XABC-3"}},
      {{"", {}, {"abc"}, {}}, {"ABC-1", "abc-2"}},
      {{"", {}, {"plain"}, {}}, {"PLAIN"}},
      {{"", {}, {}, IssueStatus::Backlog}, {"abc-2", "XABC-3"}},
      {{"foo", {}, {"ABC"}, {}}, {"ABC-1"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids(rows, visible_rows(rows, c.filters)), c.visible) << c.filters.search_query;
  }
  // The plan strip's pass skips the category step.
  FilterValues category_only{"", {}, {"ABC"}, {}};
  // Four rows come back although just two belong to ABC; the text step below still applies, and
  // drops abc-2 because its title is "Bar".
  EXPECT_EQ(plan_strip_rows(rows, category_only).size(), 4u);
  FilterValues foo{"foo", {}, {"ABC"}, {}};
  EXPECT_EQ(ids(rows, plan_strip_rows(rows, foo)), (Ids{"ABC-1", "XABC-3", "PLAIN"}));
}

TEST(FilterPipeline, APlaceholderForEachStateAndSpacesCountAsTyped) {
  EXPECT_EQ(search_placeholder(filter_active({})), "Search\xe2\x80\xa6");
  EXPECT_EQ(search_placeholder(filter_active({"", {"ux"}, {}, {}})), "Search within filter\xe2\x80\xa6");
  // The text is tested untrimmed here, so three spaces already count as an active filter.
  EXPECT_TRUE(filter_active({"   ", {}, {}, {}}));
  EXPECT_TRUE(filter_active({"", {}, {"A"}, {}}));
  EXPECT_TRUE(filter_active({"", {}, {}, IssueStatus::Done}));
}

TEST(ContentProject, LocalInAnyCaseAndLinkedViews) {
  EXPECT_TRUE(is_local_project_key("local"));
  EXPECT_TRUE(is_local_project_key("LOCAL"));
  EXPECT_TRUE(is_local_project_key("Local"));
  // The whole key is compared, so a longer word that starts with "local" is not the local project.
  EXPECT_FALSE(is_local_project_key("locally"));
  EXPECT_EQ(content_project(std::nullopt, "/r"), (ContentProject{"local", "/r"}));
  LinkedProjectView view;
  view.key = "ENG";
  // A view without a path of its own falls back to the root passed in; once local_path is set, it
  // wins over that root.
  EXPECT_EQ(content_project(view, "/r"), (ContentProject{"ENG", "/r"}));
  view.local_path = "/elsewhere";
  EXPECT_EQ(content_project(view, "/r"), (ContentProject{"ENG", "/elsewhere"}));
}

TEST(IssueModalModel, NeighboursStepThroughTheVisibleRowsAndReferencesPointBack) {
  auto a = issue("A-1"), b = issue("A-2"), c = issue("A-3");
  c.links = {"A-1", "ENG:X-1"};
  b.links = {"A-1"};
  auto rows = build_issue_rows({a, b, c}, false);
  // These are pointers into rows, so rows must not grow or be reassigned while visible is in use.
  std::vector<const IssueRow*> visible{&rows[0], &rows[2]};  // A-2 filtered out
  EXPECT_EQ(neighbour_row_id(visible, "A-1", -1), std::nullopt);
  EXPECT_EQ(neighbour_row_id(visible, "A-1", 1), "A-3");
  EXPECT_EQ(neighbour_row_id(visible, "A-3", 1), std::nullopt);
  // A-2 is in rows but not in visible, so it has no position to step from and gets no neighbour,
  // not the nearest visible row.
  EXPECT_EQ(neighbour_row_id(visible, "A-2", 1), std::nullopt);
  auto index = build_reverse_reference_index(rows);
  // The index maps a link's target to the ids of the issues that hold the link. The target is kept
  // as written, so "ENG:X-1" gets an entry though no row has that id.
  EXPECT_EQ(index["A-1"], (std::vector<std::string>{"A-2", "A-3"}));
  EXPECT_EQ(index["ENG:X-1"], (std::vector<std::string>{"A-3"}));
  auto view = issue_modal_view("A-1", rows, visible, index);
  ASSERT_TRUE(view);
  EXPECT_EQ(view->mentioned_by, (std::vector<std::string>{"A-2", "A-3"}));
  EXPECT_EQ(view->next_id, "A-3");
  // A hidden row still opens, without neighbours; an unknown id opens nothing.
  auto hidden = issue_modal_view("A-2", rows, visible, index);
  ASSERT_TRUE(hidden);
  EXPECT_FALSE(hidden->previous_id);
  EXPECT_FALSE(issue_modal_view("NOPE", rows, visible, index));
  EXPECT_EQ(find_issue_cloned({a, b}, "A-2")->id, "A-2");
  // The id lookup is case-sensitive, unlike the category filter above.
  EXPECT_FALSE(find_issue_cloned({a, b}, "a-2"));
}

TEST(HomeFigures, DoneShareActiveCountCurrentTaskAndShellState) {
  // With no issues the result equals a default HomeFigures, so an empty project must not lead to a
  // division by zero in the done share.
  EXPECT_EQ(home_figures({}, std::nullopt, std::nullopt), HomeFigures{});
  std::vector<model::records::WorkspaceIssue> issues = {issue("A-1", IssueStatus::Done),
                                                        issue("A-2", IssueStatus::Done),
                                                        issue("A-3", IssueStatus::Active), issue("A-4")};
  auto f = home_figures(issues, std::nullopt, std::nullopt);
  // Two of the four issues are done, which gives 50.
  EXPECT_EQ(f.done_share, 50u);
  EXPECT_EQ(f.active_count, 1u);
  ASSERT_TRUE(f.current_task);
  EXPECT_EQ(f.current_task->issue_id, "A-3");  // the first active issue when the plan names none
  EXPECT_EQ(f.shell_activity_state, 1);
  // A plan item that is not active does not make the current task, but is
  // the current issue when no issue is active.
  issues[2].status = IssueStatus::Backlog;
  PlanEntryPick pick{"local", "A-4", "t", IssueStatus::Backlog, PlanRowState::Open};
  f = home_figures(issues, pick, std::nullopt);
  EXPECT_FALSE(f.current_task);
  EXPECT_EQ(f.current_issue_id, "A-4");
  EXPECT_EQ(f.shell_activity_state, 0);
  EXPECT_EQ(home_figures({issue("A-1", IssueStatus::Done), issue("A-2"), issue("A-3")}, std::nullopt, std::nullopt)
                .done_share,
            33u);

  // A blocked task gives 6 whatever the signal, as the two HandoffReady rows show: 5 with an open
  // task, 6 with a blocked one. Otherwise the signal decides, and without a signal the state is 1
  // if there is a task and 0 if there is none.
  const struct {
    std::optional<Kind> kind;
    std::optional<PlanRowState> task;
    std::uint8_t state;
  } cases[] = {
      {std::nullopt, std::nullopt, 0},
      {std::nullopt, PlanRowState::Open, 1},
      {Kind::Working, std::nullopt, 1},
      {Kind::RunningChecks, PlanRowState::Ready, 2},
      {Kind::PreparingResolution, std::nullopt, 1},
      {Kind::WaitingOnTool, std::nullopt, 4},
      {Kind::HandoffReady, PlanRowState::Open, 5},
      {Kind::HandoffReady, PlanRowState::Blocked, 6},
      {std::nullopt, PlanRowState::Blocked, 6},
  };
  for (const auto& c : cases) {
    std::optional<CurrentTask> task;
    if (c.task) task = CurrentTask{"A-1", *c.task};
    EXPECT_EQ(shell_activity_state(c.kind, task), c.state);
  }
}

TEST(Plans, TheActivePlanAndItsFirstOpenEntryInDependencyOrder) {
  auto done = issue("A-1", IssueStatus::Done);
  // This is the one finish time in the test; the choice by recency further down depends on it.
  done.closed_at = "2026-02-01T00:00:00Z";
  auto blocked = issue("A-2");
  blocked.depends_on = {"A-3"};
  auto first = issue("A-3");
  first.resolution = "Shipped.";
  std::vector<model::records::WorkspaceIssue> issues = {done, blocked, first};
  model::workspace::WorkspacePlan plan;
  auto entry = [](std::string key, std::string id) {
    model::records::PlanEntryStore e;
    e.project_key = std::move(key);
    e.issue_id = std::move(id);
    return e;
  };
  // The three spellings of the key all mean this workspace. A-2 stands before A-3 in the plan, so
  // picking A-3 shows that dependencies outrank the order of entries.
  plan.entries = {entry("local", "A-1"), entry("LOCAL", "A-2"), entry("Local", "A-3")};
  auto active = active_plan_view(plan, issues);
  EXPECT_EQ(active.name, "Default");
  EXPECT_FALSE(active.id);
  auto pick = plan_rows_for_dashboard(active.entries, issues, {});
  ASSERT_TRUE(pick);
  // A-2 waits for A-3, which comes first; A-1 is landed.
  EXPECT_EQ(pick->issue_id, "A-3");
  EXPECT_EQ(pick->state, PlanRowState::Ready);
  // The state is the plan strip's: Ready once a resolution is written,
  // whatever the description holds.
  auto contract_only = issue("A-4");
  contract_only.description = "**Concrete change:** a\n**Main surface:** b\n**Proof of done:** c\n**Out of scope:** d";
  auto blank_resolution = issue("A-5");
  // Whitespace alone does not count as a resolution, so A-5 stays Open.
  blank_resolution.resolution = " \n ";
  auto on_declined = issue("A-6", IssueStatus::Active);
  on_declined.depends_on = {"A-7"};
  // The resolution is there to show precedence: without the blocking dependency it would make A-6
  // Ready, but Blocked is decided first.
  on_declined.resolution = "Done here.";
  auto cross = issue("A-8");
  cross.depends_on = {"core:API-1"};
  std::vector<model::records::WorkspaceIssue> all = {done,           blocked,  first, contract_only, blank_resolution,
                                                     on_declined, cross, issue("A-7", IssueStatus::Declined)};
  struct Case {
    const char* id;
    PlanRowState state;
  };
  for (const auto& c : std::vector<Case>{{"A-1", PlanRowState::Landed},
                                         {"A-2", PlanRowState::Blocked},
                                         {"A-3", PlanRowState::Ready},
                                         {"A-4", PlanRowState::Open},
                                         {"A-5", PlanRowState::Open},
                                         {"A-6", PlanRowState::Blocked},  // a declined dependency still blocks
                                         {"A-7", PlanRowState::Landed},
                                         {"A-8", PlanRowState::Blocked}}) {  // its project is not loaded here
    // The search result is dereferenced at once, so an id in the table must also be in the list
    // above.
    const auto& found = *std::ranges::find(all, std::string(c.id), &model::records::WorkspaceIssue::id);
    EXPECT_EQ(plan_row_state(found, all), c.state) << c.id;
    // The same issue goes through the plan strip's own function, so a rule changed on one side
    // alone fails here.
    EXPECT_EQ(plan_row_state(found, all), ui::plans::plan_row_state("local", all, found, all, {})) << c.id;
  }
  // A-9 is not in the list passed along; its state comes from the issue itself, and with no
  // dependency or resolution that is Open.
  EXPECT_EQ(plan_row_state(issue("A-9"), issues), PlanRowState::Open);

  // A named plan made active wins; an all-done root gives way to the plan
  // of the most recently finished issue.
  model::records::NamedPlanRecord named;
  named.plan_id = "plan-x-1";
  named.name = "Next";
  named.entries = {entry("local", "A-1")};
  plan.named_plans.plans = {named};
  plan.named_plans.active_plan_id = "plan-x-1";
  EXPECT_EQ(active_plan_view(plan, issues).name, "Next");
  // With no plan made active, the root is considered again. Its one entry is done, so the named
  // plan that holds A-1 takes over and by_recency records how it was chosen.
  plan.named_plans.active_plan_id.reset();
  plan.entries = {entry("local", "A-1")};
  auto recent = active_plan_view(plan, issues);
  EXPECT_EQ(recent.name, "Next");
  EXPECT_TRUE(recent.by_recency);
  // The same choice as the plan strip's, whatever the root holds.
  for (const auto& root : {std::vector{entry("local", "A-1")}, std::vector{entry("local", "A-1"), entry("core", "X-1")},
                           std::vector<model::records::PlanEntryStore>{}}) {
    // The three roots are one that is all done, one with an entry of a linked project, and an
    // empty one. Name and id must both match the strip's choice.
    plan.entries = root;
    const auto view = active_plan_view(plan, issues);
    const auto strip = ui::plans::shown_plan(plan, issues);
    EXPECT_EQ(view.name, strip.name);
    EXPECT_EQ(view.id, strip.plan_id);
  }
  plan.entries = {entry("local", "A-1"), entry("core", "X-1")};  // a linked entry is not landed here
  EXPECT_EQ(active_plan_view(plan, issues).name, "Default");
  // Entries of a linked project resolve against its issues; an unknown key
  // gives nothing.
  LinkedProjectView eng;
  eng.key = "ENG";
  eng.issues = {issue("X-1", IssueStatus::Active)};
  auto linked = plan_rows_for_dashboard({entry("ENG", "X-1")}, issues, {eng});
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->project_key, "ENG");
  EXPECT_EQ(linked->status, IssueStatus::Active);
  // A linked project's key must match in case, unlike "local".
  EXPECT_FALSE(plan_rows_for_dashboard({entry("eng", "X-1")}, issues, {eng}));
}

TEST(PlanRowStates, ALinkedIssuesLocalDependencyNamesAnIssueOfThisWorkspace) {
  // Both projects hold an S-1, in opposite states: a ref keyed "local" reads
  // this workspace's, a bare ref the linked project's own.
  struct Case {
    const char* ref;
    IssueStatus local_s1;
    IssueStatus linked_s1;
    PlanRowState state;
  };
  // Row by row, the state follows whichever S-1 the ref reaches: "local:S-1" is Open when the
  // local one is done, even though the linked one is still active, and the bare "S-1" gives the
  // opposite. The last row names an issue that does not exist, and an unknown dependency blocks.
  for (const auto& c : std::vector<Case>{{"local:S-1", IssueStatus::Done, IssueStatus::Active, PlanRowState::Open},
                                         {"LOCAL:S-1", IssueStatus::Active, IssueStatus::Done, PlanRowState::Blocked},
                                         {"S-1", IssueStatus::Done, IssueStatus::Active, PlanRowState::Blocked},
                                         {"S-1", IssueStatus::Active, IssueStatus::Done, PlanRowState::Open},
                                         {"local:S-9", IssueStatus::Done, IssueStatus::Done, PlanRowState::Blocked}}) {
    const std::vector<model::records::WorkspaceIssue> local_issues = {issue("S-1", c.local_s1)};
    auto waiting = issue("X-1", IssueStatus::Active);
    waiting.depends_on = {c.ref};
    LinkedProjectView eng;
    eng.key = "ENG";
    eng.resolved = true;
    // Both the waiting issue and its namesake dependency live in the linked project. The waiting
    // issue has no resolution, so once nothing blocks it the state is Open and not Ready.
    eng.issues = {waiting, issue("S-1", c.linked_s1)};
    EXPECT_EQ(plan_row_state(waiting, eng.issues, "ENG", local_issues), c.state) << c.ref;
    model::records::PlanEntryStore entry;
    entry.project_key = "ENG";
    entry.issue_id = "X-1";
    // The dashboard's pick has to reach the same state as the direct call above, which means it
    // must hand the local issues on as well.
    auto pick = plan_rows_for_dashboard({entry}, local_issues, {eng});
    ASSERT_TRUE(pick) << c.ref;
    EXPECT_EQ(pick->state, c.state) << c.ref;
  }
}

TEST(PlanRowStates, ALocalIssueWaitingOnALinkedOneFollowsThatProjectWhenItIsLoaded) {
  struct Case {
    bool resolved;
    IssueStatus linked_status;
    PlanRowState state;
  };
  // The third row holds a done dependency in a project that is not resolved. It still blocks: the
  // issues of an unresolved view are not relied on.
  for (const auto& c : std::vector<Case>{{true, IssueStatus::Done, PlanRowState::Open},
                                         {true, IssueStatus::Active, PlanRowState::Blocked},
                                         {false, IssueStatus::Done, PlanRowState::Blocked}}) {
    auto waiting = issue("A-1", IssueStatus::Active);
    waiting.depends_on = {"ENG:X-2"};
    const std::vector<model::records::WorkspaceIssue> local_issues = {waiting};
    LinkedProjectView eng;
    eng.key = "ENG";
    eng.resolved = c.resolved;
    eng.issues = {issue("X-2", c.linked_status)};
    model::records::PlanEntryStore entry;
    entry.project_key = "local";
    entry.issue_id = "A-1";
    auto pick = plan_rows_for_dashboard({entry}, local_issues, {eng});
    ASSERT_TRUE(pick);
    EXPECT_EQ(pick->state, c.state) << c.resolved << " " << int(c.linked_status);
  }
}

TEST(HeroActivity, TheLatestLiveSignalDecides) {
  // The parse result is dereferenced unchecked, so this helper is for well-formed times; the
  // malformed one below goes in as plain text.
  auto at = [](const char* text) { return *core::parse_rfc3339(text); };
  auto signal = [](std::string op, Kind kind, std::string recorded, std::string expires) {
    return model::records::HomeHeroActivitySignalRecord{std::move(op), kind, "agent", std::move(recorded),
                                                        std::move(expires)};
  };
  const auto now = at("2026-03-01T12:00:00Z");
  // Both z and y were recorded later than the others but are not live: z expires at this very
  // moment and y has an expiry that does not parse. That leaves b and a with equal record times,
  // and the greater first field wins, so b gives RunningChecks. The spaces around b's expiry are
  // ignored.
  std::vector<model::records::HomeHeroActivitySignalRecord> records = {
      signal("b", Kind::RunningChecks, "2026-03-01T11:59:00Z", " 2026-03-01T12:05:00Z "),
      signal("a", Kind::WaitingOnTool, "2026-03-01T11:59:00Z", "2026-03-01T12:05:00Z"),
      signal("z", Kind::HandoffReady, "2026-03-01T11:59:30Z", "2026-03-01T12:00:00Z"),  // expires now: not live
      signal("y", Kind::Working, "2026-03-01T11:59:59Z", "not a time"),
  };
  EXPECT_EQ(current_hero_activity_kind(records, now), Kind::RunningChecks);
  records.push_back(signal("b", Kind::Working, "2026-03-01T11:59:00Z", "2026-03-01T12:05:00Z"));
  EXPECT_EQ(current_hero_activity_kind(records, now), Kind::Working);  // equal in both: the later one
  // One minute after the last expiry no signal is live, so there is no kind at all.
  EXPECT_EQ(current_hero_activity_kind(records, at("2026-03-01T12:06:00Z")), std::nullopt);
}

TEST(Layout, LegacyOnlyForExactlyOneAndTheScaleInShortestForm) {
  // The value is copied into a string before the loop, because setenv and unsetenv may invalidate
  // the pointer getenv returned. The optional keeps unset apart from set but empty.
  const char* saved = std::getenv("KAVEL_LEGACY");
  std::optional<std::string> keep = saved ? std::optional<std::string>(saved) : std::nullopt;
  const struct {
    std::optional<std::string> value;
    bool legacy;
  } cases[] = {{std::nullopt, false}, {"", false}, {"1", true}, {"1 ", false}, {"01", false}, {"true", false}};
  for (const auto& c : cases) {
    if (c.value)
      ::setenv("KAVEL_LEGACY", c.value->c_str(), 1);
    else
      ::unsetenv("KAVEL_LEGACY");
    // The variable changes on each pass, so the function must read the environment on every call;
    // a value cached from the first call would fail at "1".
    EXPECT_EQ(legacy_layout_chosen(), c.legacy) << c.value.value_or("(unset)");
  }
  if (keep)
    ::setenv("KAVEL_LEGACY", keep->c_str(), 1);
  else
    ::unsetenv("KAVEL_LEGACY");
  EXPECT_EQ(ui_scale_style(1.0f), "--ui-scale:1;");
  EXPECT_EQ(ui_scale_style(1.25f), "--ui-scale:1.25;");
  // 1.1f has no exact binary form, and printing it as a double would show extra digits. The
  // shortest text that reads back as the same float is "1.1".
  EXPECT_EQ(ui_scale_style(1.1f), "--ui-scale:1.1;");
}

TEST(LongLists, TheWindowFollowsTheScrollInSteps) {
  // A scroll height of 0 must give the first window and not a division by zero.
  EXPECT_EQ(list_window_start(0, 0, 10000), 0u);
  EXPECT_EQ(list_window_start(0, 340000, 10000), 0u);
  EXPECT_EQ(list_window_start(34 * 15, 340000, 10000), 0u);      // row 15: still the first window
  // The numbers fit rows 34 high (340000 / 10000) and steps of 20 rows: row 45 lies in the step
  // from 40 to 59, and the window starts one step earlier, at 20. Row 59 is in the same step, so
  // the start does not move.
  EXPECT_EQ(list_window_start(34 * 45, 340000, 10000), 20u);     // row 45: a step above it
  EXPECT_EQ(list_window_start(34 * 59, 340000, 10000), 20u);     // small scrolls keep the window
  EXPECT_EQ(list_window_start(340000 - 34 * 40, 340000, 10000), 9940u);  // the end
  // A scroll position past the end is held to the list's length, and one step above 10000 is 9980.
  EXPECT_EQ(list_window_start(999999, 340000, 10000), 9980u);
  EXPECT_EQ(list_window_start(100, 1000, 3), 0u);
}

}  // namespace
}  // namespace ui::app
