/*
 * Checks how plan entries and issues turn into the rows of the plan: the state of an issue, the
 * linked blockers put in front of an entry, the linked issues a local one would release, and the
 * folder slug by which other projects refer to this one. Everything is built in memory, and the
 * root paths serve only as text to derive the slug from. Expected rows are compared as short text
 * lines, so a failure shows the whole order at once.
 */
#include "ui/plans/plan_rows.hpp"

#include <gtest/gtest.h>

namespace ui::plans {
namespace {

using model::records::IssueStatus;
using model::records::PlanEntryStore;
using model::records::WorkspaceIssue;

WorkspaceIssue issue(std::string id, IssueStatus status, std::vector<std::string> depends_on = {},
                     std::string resolution = {}) {
  WorkspaceIssue i;
  i.id = std::move(id);
  // Reads i.id, not the parameter, which has already been moved from.
  i.title = "Title of " + i.id;
  i.status = status;
  i.depends_on = std::move(depends_on);
  i.resolution = std::move(resolution);
  return i;
}

PlanEntryStore local(std::string id) { return {"", "local", std::move(id), 0}; }

// What a row shows, in one line: "key/id state #position" with "*" for an
// injected row.
std::string line(const PlanStripRow& r) {
  // Indexed by the numeric value of the state, so the names must stay in the order of the
  // PlanRowState enumerators.
  static const char* names[] = {"Open", "Ready", "Blocked", "Landed", "Missing"};
  std::string out = (r.injected ? "*" : "") + r.project_key + "/" + r.issue_id + " " +
                    names[static_cast<int>(r.state)];
  // Landed rows carry no position, so their line ends after the state.
  if (r.position) out += " #" + std::to_string(*r.position);
  return out;
}

std::vector<std::string> lines(const std::vector<PlanStripRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(line(r));
  return out;
}

TEST(PlanRowState, TheStateOfAnIssueFromItsStatusDependenciesAndResolution) {
  const std::vector<WorkspaceIssue> issues = {issue("D-1", IssueStatus::Done), issue("X-1", IssueStatus::Declined),
                                              issue("A-1", IssueStatus::Active)};
  const std::vector<LinkedPlanSource> linked = {{"core", "Core", {issue("API-1", IssueStatus::Done)}, std::nullopt}};
  struct Case {
    std::string name;
    WorkspaceIssue subject;
    PlanRowState state;
    std::vector<std::string> blocked_by;
  };
  // The cases also fix the precedence. Landed wins over Blocked, and Blocked wins over Ready: the
  // issue with the resolution "text" is still Blocked by its three dependencies. blocked_by is
  // filled even for a landed issue, as the last case shows.
  const std::vector<Case> cases = {
      {"open without dependencies or resolution", issue("N-1", IssueStatus::Backlog), PlanRowState::Open, {}},
      {"a written resolution makes it ready", issue("N-1", IssueStatus::Active, {}, "Merged the fix."),
       PlanRowState::Ready, {}},
      {"a blank resolution is none", issue("N-1", IssueStatus::Active, {}, " \n\t"), PlanRowState::Open, {}},
      {"done dependencies, here and linked, block nothing",
       issue("N-1", IssueStatus::Backlog, {"D-1", "core:API-1", "LOCAL:D-1"}), PlanRowState::Open, {}},
      {"a declined dependency still blocks", issue("N-1", IssueStatus::Backlog, {"X-1"}), PlanRowState::Blocked,
       {"X-1"}},
      {"an unknown issue and an unloaded project block, as written",
       issue("N-1", IssueStatus::Active, {"GONE-1", "ui:UI-7", "A-1"}, "text"), PlanRowState::Blocked,
       {"GONE-1", "ui:UI-7", "A-1"}},
      {"done or declined is landed whatever it waits for", issue("N-1", IssueStatus::Declined, {"GONE-1"}),
       PlanRowState::Landed, {"GONE-1"}},
  };
  for (const auto& c : cases) {
    // A new list for each case, so blockers of one case cannot leak into the next.
    std::vector<std::string> blocked_by;
    // The local issues are passed twice: first as the issues of the subject's own project, then as
    // those of this workspace. For a linked subject, as further down, the two differ.
    EXPECT_EQ(plan_row_state("local", issues, c.subject, issues, linked, &blocked_by), c.state) << c.name;
    EXPECT_EQ(blocked_by, c.blocked_by) << c.name;
  }
  // A linked issue's bare refs name its own project.
  const std::vector<WorkspaceIssue> core_issues = {issue("API-2", IssueStatus::Backlog)};
  EXPECT_EQ(plan_row_state("core", core_issues, issue("API-3", IssueStatus::Backlog, {"API-2"}), issues, linked),
            PlanRowState::Blocked);
  // Seen from core, "local:" still means this workspace, not core. D-1 is Done here, so API-3 is
  // Open.
  EXPECT_EQ(plan_row_state("core", core_issues, issue("API-3", IssueStatus::Backlog, {"local:D-1"}), issues, linked),
            PlanRowState::Open);
}

TEST(PlanRows, LinkedBlockersStandInFrontOfTheEntryTheyBlock) {
  // FIX-1 and FIX-2 share the blocker core:API-2, which must yield one row only. FIX-5 waits for a
  // local issue and for a finished linked one, and neither gets an injected row.
  const std::vector<WorkspaceIssue> issues = {
      issue("FIX-1", IssueStatus::Backlog, {"core:API-2"}), issue("FIX-2", IssueStatus::Backlog, {"core:API-2"}),
      issue("FIX-3", IssueStatus::Done), issue("FIX-4", IssueStatus::Backlog, {"ui:UI-7", "core:API-9"}),
      issue("FIX-5", IssueStatus::Backlog, {"local:FIX-1", "core:API-3"}), issue("FIX-6", IssueStatus::Active)};
  const std::vector<LinkedPlanSource> linked = {
      {"core", "Core services",
       {issue("API-2", IssueStatus::Backlog, {"API-5"}), issue("API-3", IssueStatus::Done)},
       std::nullopt}};
  const std::vector<PlanEntryStore> entries = {local("FIX-1"), local("FIX-3"), local("FIX-2"), local("FIX-4"),
                                               local("FIX-5"), {"", "core", "API-3", 0}, {"", "ui", "UI-1", 0},
                                               local("FIX-6")};
  // Positions run over injected rows and entries alike and skip the landed ones: eleven rows, two
  // of them landed, give #1 to #9.
  const auto rows = build_plan_rows(entries, issues, linked, "/work/myproj");
  EXPECT_EQ(lines(rows), (std::vector<std::string>{
                             "*core/API-2 Blocked #1",  // once, before the first entry it blocks
                             "local/FIX-1 Blocked #2",
                             "local/FIX-3 Landed",
                             "local/FIX-2 Blocked #3",
                             // not loaded, or not there: unknown, never open
                             "*ui/UI-7 Missing #4",
                             "*core/API-9 Missing #5",
                             "local/FIX-4 Blocked #6",
                             // a ref keyed local names this project: no linked row
                             "local/FIX-5 Blocked #7",
                             "core/API-3 Landed",  // an entry of a loaded linked project
                             "ui/UI-1 Missing #8",
                             "local/FIX-6 Open #9",
                         }));
  const auto& blocker = rows[0];
  // An injected row has no plan index, since it is no entry of the plan and there is nothing to
  // move or remove.
  EXPECT_EQ(blocker.plan_index, std::nullopt);
  EXPECT_EQ(blocker.project_label, "Core services");
  EXPECT_EQ(blocker.title, "Title of API-2");
  // Blockers are followed one step only: API-2 names API-5 as its own blocker, but API-5 gets no
  // row.
  EXPECT_EQ(blocker.blocked_by, std::vector<std::string>{"API-5"});
  EXPECT_TRUE(blocker.resolved);
  EXPECT_EQ(rows[1].plan_index, 0u);
  EXPECT_EQ(rows[1].project_label, "Local");
  EXPECT_EQ(rows[4].project_label, "ui");
  EXPECT_FALSE(rows[4].resolved);
  EXPECT_EQ(rows[4].title, "");
  // core is loaded but holds no API-9: the missing blocker goes by its key.
  EXPECT_EQ(rows[5].project_key, "core");
  EXPECT_EQ(rows[5].project_label, "core");
  EXPECT_FALSE(rows[5].resolved);
  EXPECT_EQ(rows[8].project_label, "Core services");
  // plan_index counts entries, not rows. core/API-3 is the sixth entry, so 5, although three
  // injected rows push it to row 8.
  EXPECT_EQ(rows[8].plan_index, 5u);
}

TEST(PlanRows, ALocalIssueUnblocksTheLinkedIssuesWaitingOnlyForIt) {
  // FIX-1 is the issue waited for. FIX-2 is named by no linked issue, so its list must stay empty.
  const std::vector<WorkspaceIssue> issues = {issue("FIX-1", IssueStatus::Backlog), issue("FIX-2", IssueStatus::Done)};
  const std::vector<LinkedPlanSource> linked = {
      {"core", "Core",
       {issue("UI-7", IssueStatus::Backlog, {"myproj:FIX-1"}), issue("UI-8", IssueStatus::Declined, {"MyProj:FIX-1"}),
        issue("UI-9", IssueStatus::Backlog, {"myproj:FIX-1", "UI-10"}), issue("UI-10", IssueStatus::Backlog),
        issue("UI-11", IssueStatus::Done, {"myproj:FIX-1"}), issue("UI-12", IssueStatus::Backlog, {"LOCAL:FIX-1"}),
        issue("UI-13", IssueStatus::Backlog, {"other:FIX-1"})},
       std::nullopt},
      {"app", "App", {issue("A-1", IssueStatus::Backlog, {"local:FIX-1"})}, std::nullopt}};
  // All three roots give the slug "myproj", because a trailing docs or docs/issues is dropped and
  // case is ignored.
  for (const char* root : {"/work/MyProj", "/work/myproj/docs/issues", "/work/MyProj/docs"}) {
    const auto rows = build_plan_rows({local("FIX-1"), local("FIX-2")}, issues, linked, root);
    ASSERT_EQ(rows.size(), 2u);
    // UI-9 also waits for UI-10, UI-11 is done and UI-13 names another project, so they are left
    // out; the declined UI-8 still counts. The list is sorted as text, which puts app before core
    // and UI-12 before UI-7.
    EXPECT_EQ(rows[0].unblocks, (std::vector<std::string>{"app/A-1", "core/UI-12", "core/UI-7", "core/UI-8"}))
        << root;
    EXPECT_TRUE(rows[1].unblocks.empty());
  }
}

// Letters are lowered and spaces and underscores become hyphens, but "Ü" stays as it is. A
// trailing docs or issues folder is dropped only in lower case, so "/work/Docs" gives "docs". The
// short paths fix the ends: "/docs" keeps its name, "/issues" gives an empty slug and "/" gives
// "unknown".
TEST(PlanRows, TheFolderSlugOfTheWorkspace) {
  struct Case {
    std::string root, slug;
  };
  const std::vector<Case> cases = {{"/work/My_Project Files", "my-project-files"},
                                   {"/work/Ünïcode Dir", "ünïcode-dir"},
                                   {"/work/proj/docs", "proj"},
                                   {"/work/proj/docs/issues", "proj"},
                                   {"/work/proj/issues", "proj"},
                                   {"/issues", ""},
                                   {"/docs", "docs"},
                                   {"/", "unknown"},
                                   {"/work/proj/", "proj"},
                                   {"/work/Docs", "docs"}};
  for (const auto& c : cases) EXPECT_EQ(project_folder_slug(c.root), c.slug) << c.root;
}

}  // namespace
}  // namespace ui::plans
