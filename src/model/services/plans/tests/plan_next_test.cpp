// Entry resolution, execution states and the rules that pick the next plan
// item, over small in-memory issue sets; plus the same rules over a real
// temporary workspace.
#include "model/services/plans/plan_next.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/workspace/linked_projects.hpp"
#include "service_fixture.hpp"

namespace {
using namespace model::records;
using namespace model::workspace;
using namespace model::services::plans;

// The title is derived from the id, which the JSON expectations rely on. Without `recorded` the
// issue is untimed, and that selects a different ordering in the resolution cases.
WorkspaceIssue issue(std::string id, std::vector<std::string> deps = {}, std::vector<std::string> labels = {},
                     IssueStatus status = IssueStatus::Backlog, std::optional<std::string> recorded = std::nullopt) {
  WorkspaceIssue i;
  i.id = id;
  i.title = "Title " + id;
  i.depends_on = std::move(deps);
  i.labels = std::move(labels);
  i.status = status;
  i.recorded_at = std::move(recorded);
  return i;
}

std::vector<PlanEntry> local(std::vector<std::string> ids) {
  std::vector<PlanEntry> out;
  for (auto& id : ids) out.push_back({"local", id});
  return out;
}

// Drops the local prefix and keeps the others, so an expected row order reads like "A web/W-1".
std::string rows_text(const std::vector<PlanEntry>& rows) {
  std::string out;
  for (const auto& r : rows) out += (out.empty() ? "" : " ") + (r.project_key == "local" ? "" : r.project_key + "/") + r.issue_id;
  return out;
}

struct ResolveCase {
  const char* name;
  std::vector<WorkspaceIssue> issues;
  std::vector<PlanEntry> entries;
  const char* expected;
};

// With recorded times, dependencies come first and independent entries follow plan order; without
// them, the plan is walked in order and open dependencies are put just before the entry needing
// them. Entries of other projects come last in both.
TEST(PlanResolution, OrdersDependenciesCyclesAndMissingEntries) {
  // t1 is the earlier of the two; the cases depend on that order, not on the dates.
  const std::string t1 = "2026-01-01T00:00:00Z", t2 = "2026-01-02T00:00:00Z";
  // Two pairs show the difference best. For a cycle of A and B, the timed form puts it after the
  // rest (C A B), while the untimed walk goes from A to B, meets A again, stops, and gives B A. A
  // missing entry X goes last when timed but keeps its place when untimed. Recorded time decides
  // only among dependencies the plan does not list: A needs C (t1) and B (t2), giving C B A.
  std::vector<ResolveCase> cases = {
      {"timed, dependent after its dependency", {issue("A", {}, {}, IssueStatus::Backlog, t1), issue("B", {"A"}, {}, IssueStatus::Backlog, t2)}, local({"A", "B"}), "A B"},
      {"timed, dependency first although planned later", {issue("A", {"B"}, {}, IssueStatus::Backlog, t1), issue("B", {}, {}, IssueStatus::Backlog, t2)}, local({"A", "B"}), "B A"},
      {"timed, independent entries by plan position, not recorded time", {issue("A", {}, {}, IssueStatus::Backlog, t2), issue("B", {}, {}, IssueStatus::Backlog, t1)}, local({"A", "B"}), "A B"},
      {"timed, dependencies the plan does not list by recorded time", {issue("A", {"C", "B"}, {}, IssueStatus::Backlog, t1), issue("B", {}, {}, IssueStatus::Backlog, t2), issue("C", {}, {}, IssueStatus::Backlog, t1)}, local({"A"}), "C B A"},
      {"timed, equal times keep plan order", {issue("B", {}, {}, IssueStatus::Backlog, t1), issue("A", {}, {}, IssueStatus::Backlog, t1)}, local({"B", "A"}), "B A"},
      {"untimed, plan order with dependencies just before", {issue("A"), issue("B", {"C"}), issue("C")}, local({"A", "B"}), "A C B"},
      {"done dependency not listed", {issue("A", {"D"}), issue("D", {}, {}, IssueStatus::Done)}, local({"A"}), "A"},
      {"cycle after the rest, timed", {issue("A", {"B"}, {}, IssueStatus::Backlog, t1), issue("B", {"A"}, {}, IssueStatus::Backlog, t1), issue("C", {}, {}, IssueStatus::Backlog, t2)}, local({"A", "B", "C"}), "C A B"},
      {"cycle, untimed, stops at the repeat", {issue("A", {"B"}), issue("B", {"A"})}, local({"A", "B"}), "B A"},
      {"missing entry at its own place, untimed", {issue("A"), issue("C")}, local({"A", "X", "C"}), "A X C"},
      {"missing entry last, timed", {issue("A", {}, {}, IssueStatus::Backlog, t1), issue("C", {}, {}, IssueStatus::Backlog, t2)}, local({"X", "A", "C"}), "A C X"},
      {"other project entries last, duplicates kept", {issue("A")}, {{"web", "W-1"}, {"local", "A"}, {"web", "W-1"}}, "A web/W-1 web/W-1"},
      {"entry twice and as dependency gives one row", {issue("A", {"B"}), issue("B")}, local({"A", "B", "A"}), "B A"},
      {"empty table keeps every local entry", {}, local({"A", "B"}), "A B"},
  };
  for (const auto& c : cases) {
    auto table = local_issue_table(index_from_issues(c.issues));
    EXPECT_EQ(rows_text(resolve_plan_entries(table, c.entries)), c.expected) << c.name;
  }
}

// Covers splitting a reference into project and id, and deriving the execution state from status,
// dependencies and resolution text.
TEST(PlanResolution, QualifiesReferencesAndStates) {
  struct Q { const char* ref; const char* key; const char* id; };
  // A colon splits the reference only when there is text before it: ":FIX-01" stays a whole local
  // id, while "web:" is split and leaves an empty id.
  for (auto q : std::vector<Q>{{"FIX-01", "local", "FIX-01"}, {"web:FIX-01", "web", "FIX-01"}, {":FIX-01", "local", ":FIX-01"}, {"web:", "web", ""}}) {
    auto [key, id] = qualify_issue_ref("local", q.ref);
    EXPECT_EQ(key, q.key) << q.ref;
    EXPECT_EQ(id, q.id) << q.ref;
  }
  // Both issues wait on D, which is done, so neither is blocked and the resolution alone decides:
  // real text gives Ready, whitespace gives Open.
  auto ready = issue("R", {"D"});
  ready.resolution = "do it";
  auto blank = issue("O", {"D"});
  blank.resolution = " \t";
  auto superseded = issue("S", {}, {}, IssueStatus::Done);
  superseded.superseded_by = "T";
  // X stays blocked because its dependency N is declined, and being declined does not count as
  // being done. W is blocked by a reference to a project the index does not hold.
  auto index = index_from_issues({issue("D", {}, {}, IssueStatus::Done), ready, blank, issue("X", {"N"}), issue("N", {}, {}, IssueStatus::Declined),
                                  issue("W", {"web:FIX-02"}), superseded});
  struct S { const char* id; ExecutionState state; std::vector<std::string> blocked; };
  for (const auto& s : std::vector<S>{{"R", ExecutionState::Ready, {}}, {"O", ExecutionState::Open, {}}, {"X", ExecutionState::Blocked, {"N"}},
                                     {"W", ExecutionState::Blocked, {"web:FIX-02"}}, {"S", ExecutionState::Landed, {}}}) {
    auto summary = lookup_plan_issue(index, "local", s.id);
    ASSERT_TRUE(summary) << s.id;
    EXPECT_EQ(summary->execution_state, s.state) << s.id;
    EXPECT_EQ(summary->blocked_by, s.blocked) << s.id;
  }
  // Superseded work is Landed in its state, yet not `done`, although its status is Done just like
  // that of D.
  EXPECT_FALSE(lookup_plan_issue(index, "local", "S")->done);
  EXPECT_TRUE(lookup_plan_issue(index, "local", "D")->done);
  // The index is searched by the exact project key; letter case is not folded here as it is by
  // is_local_key.
  EXPECT_FALSE(lookup_plan_issue(index, "LOCAL", "D"));
  // An entry without an issue still gets a row, marked Missing, with Active as its placeholder
  // status.
  auto row = plan_row_model(index, {"local", "ZZ"});
  EXPECT_EQ(row.execution_state, ExecutionState::Missing);
  EXPECT_EQ(row.status, IssueStatus::Active);
}

TEST(PlanResolution, PriorityAndLabels) {
  // Lower ranks go first, and no label sits at 3, between "mid" and "later". With several labels
  // the best rank counts, so "mid" and "later" give 2. "shelved" is a priority label without
  // changing the rank, and "Urgent" is not recognised because of its capital.
  struct P { std::vector<std::string> labels; int rank; bool priority; };
  for (const auto& p : std::vector<P>{{{"urgent"}, 0, true}, {{"important"}, 1, true}, {{"mid", "later"}, 2, true}, {{}, 3, false},
                                      {{"later"}, 4, true}, {{"shelved"}, 3, true}, {{"Urgent"}, 3, false}})
    EXPECT_EQ(std::pair(priority_rank(p.labels), has_priority_label(p.labels)), std::pair(p.rank, p.priority));
  // Unlike the priority labels, this filter ignores case. Each requested label must be present, so
  // an empty request accepts any issue.
  auto labelled = issue("L", {}, {"ux", "fix", "docs"});
  EXPECT_TRUE(issue_has_all_labels({"UX", "fix"}, labelled));
  EXPECT_FALSE(issue_has_all_labels({"UX", "fix"}, issue("M", {}, {"ux"})));
  EXPECT_TRUE(issue_has_all_labels({}, issue("N")));
}

// The ids become local entries in the given order, which matters because order breaks ties between
// equal ranks.
NamedPlan named(std::string id, std::string name, std::vector<std::string> ids, bool archived = false) {
  return NamedPlan{std::move(id), std::move(name), local(std::move(ids)), std::nullopt, archived};
}

// One planning situation and the item expected from it; `backlog` fills the entries outside the
// named plans, and `active` may name an archived plan on purpose.
struct NextCase {
  const char* name;
  std::vector<WorkspaceIssue> issues;
  std::vector<std::string> backlog;
  std::vector<NamedPlan> plans;
  std::optional<std::string> active;
  // "id source tier fallback cross via" or "none"
  const char* expected;
};

// Absent optional values are printed as "-", so the text has the same fields in each case and a
// mismatch shows which rule went wrong.
std::string next_text(const std::optional<PlanNextItem>& item) {
  if (!item) return "none";
  return item->issue_id + " " + item->source_plan + " " + item->tier.value_or("-") + " " + (item->from_fallback ? "fallback" : "-") + " " +
         (item->cross_plan ? "cross" : "-") + " " + item->urgent_via.value_or("-");
}

// Urgent work comes first, wherever it is planned. Next come open issues that block urgent work,
// then ordinary work of the active plan by rank and position. The backlog steps in as a fallback
// when the active plan has nothing left; other named plans give no ordinary work.
TEST(PlanNext, Rules) {
  // Blockers are followed through shelved issues: U waits on S, S is shelved and waits on Y, so Y
  // is the item, with U as the reason. A blocker found in no plan is credited to the active one
  // and is not marked as crossing plans; one held by "Other" is credited there and is marked. An
  // archived active plan is treated as if none were active, so taking B from the backlog is not a
  // fallback.
  std::vector<NextCase> cases = {
      {"nothing planned", {}, {}, {}, std::nullopt, "none"},
      {"urgent in another plan interrupts", {issue("A"), issue("U", {}, {"urgent"})}, {}, {named("p1", "Work", {"A"}), named("p2", "Other", {"U"})}, "p1", "U Other urgent - cross -"},
      {"urgent in the active plan", {issue("A"), issue("U", {}, {"urgent"})}, {}, {named("p1", "Work", {"A", "U"})}, "p1", "U Work urgent - - -"},
      {"no active plan, urgent in backlog", {issue("A"), issue("U", {}, {"urgent"})}, {"A", "U"}, {}, std::nullopt, "U Backlog urgent - - -"},
      {"no active plan, urgent in named plan", {issue("A"), issue("U", {}, {"urgent"})}, {"A"}, {named("p2", "Other", {"U"})}, std::nullopt, "U Other urgent - cross -"},
      {"other plans give no ordinary work", {issue("B")}, {}, {named("p2", "Other", {"B"})}, std::nullopt, "none"},
      {"shelved urgent ignored", {issue("U", {}, {"urgent", "shelved"}), issue("A")}, {"U", "A"}, {}, std::nullopt, "A Backlog - - - -"},
      {"urgent pressure pulls a blocker in no plan", {issue("U", {"X"}, {"urgent"}), issue("X"), issue("A")}, {}, {named("p1", "Work", {"A", "U"})}, "p1", "X Work - - - U"},
      {"urgent pressure names the plan holding the blocker", {issue("U", {"X"}, {"urgent"}), issue("X", {}, {"later"}), issue("A")}, {}, {named("p1", "Work", {"A", "U"}), named("p2", "Other", {"X"})}, "p1", "X Other later - cross U"},
      {"shelved blocker is passed for its own blocker", {issue("U", {"S"}, {"urgent"}), issue("S", {"Y"}, {"shelved"}), issue("Y")}, {"U"}, {}, std::nullopt, "Y Backlog - - - U"},
      {"active plan done falls back to backlog", {issue("L", {}, {}, IssueStatus::Done), issue("B")}, {"B"}, {named("p1", "Work", {"L"})}, "p1", "B Backlog - fallback - -"},
      {"fallback with nothing ready", {issue("L", {}, {}, IssueStatus::Done)}, {}, {named("p1", "Work", {"L"})}, "p1", "none"},
      {"rank beats order", {issue("A", {}, {"later"}), issue("B"), issue("C", {}, {"important"})}, {"A", "B", "C"}, {}, std::nullopt, "C Backlog important - - -"},
      {"unlabelled before later", {issue("A", {}, {"later"}), issue("B")}, {"A", "B"}, {}, std::nullopt, "B Backlog - - - -"},
      {"mid and later is mid", {issue("A", {}, {"mid", "later"}), issue("B")}, {"B", "A"}, {}, std::nullopt, "A Backlog mid - - -"},
      {"archived active plan is the backlog, no fallback", {issue("A"), issue("B")}, {"B"}, {named("p1", "Work", {"A"}, true)}, "p1", "B Backlog - - - -"},
      {"open dependency of an entry can be the item", {issue("A", {"D"}), issue("D")}, {"A"}, {}, std::nullopt, "D Backlog - - - -"},
  };
  for (const auto& c : cases) {
    // Built by hand without base copies, which matter only for saving.
    PlanState state;
    state.entries = local(c.backlog);
    state.named_plans = c.plans;
    state.active_plan_id = c.active;
    EXPECT_EQ(next_text(plan_next_in(state, index_from_issues(c.issues))), c.expected) << c.name;
  }
}

// Compares the whole serialized text, which pins field names, their order, and that absent values
// are written as null instead of being left out.
TEST(PlanNext, JsonFormsAndListing) {
  // U is urgent but waits on W, so W becomes the next item with U in urgent_via. W has no priority
  // label itself, hence the null tier.
  auto index = index_from_issues({issue("L", {}, {}, IssueStatus::Done), issue("U", {"W"}, {"urgent"}), issue("W")});
  PlanState state;
  state.entries = local({"U"});
  auto item = plan_next_in(state, index);
  ASSERT_TRUE(item);
  EXPECT_EQ(plan_next_item_json(*item).dump(),
            R"({"cross_plan":false,"execution_state":"Open","from_fallback":false,"issue_id":"W","project_key":"local","source_plan":"Backlog","status":"Backlog","tier":null,"title":"Title W","urgent_via":"U"})");
  // A listing keeps finished work: L appears as Landed, while `next` is null because nothing is
  // left to do.
  auto view = plan_listing_rows_in(index, "Done plan", local({"L"}));
  EXPECT_EQ(plan_view_json(view).dump(),
            R"({"active_plan":"Done plan","items":[{"blocked_by":[],"execution_state":"Landed","issue_id":"L","project_key":"local","status":"Done","title":"Title L"}],"next":null})");
}

// A workspace without issues or plans gives no item and an empty index, and neither is an error.
TEST(PlanNext, ReadsARealWorkspace) {
  service_test::TempWorkspace ws;
  EXPECT_EQ(plan_next(ws.root()), std::nullopt);
  EXPECT_TRUE(build_plan_issue_index(ws.root()).empty());
}

// Reading a linked project for the index must leave that project's repository as it was.
TEST(PlanNext, IndexCoversLinkedProjectsWithoutWritingThem) {
  service_test::TempWorkspace home;
  service_test::TempWorkspace web;
  auto linked = web.open();
  // The linked project needs a saved issue before the index is built, since the index reads it
  // from that project's own workspace.
  linked.issues = {issue("W-01")};
  ASSERT_TRUE(save_workspace(linked));
  auto local_ws = home.open();
  // The "web" prefix has to equal the key given to link_project below; that is what ties the
  // dependency to the linked issue.
  local_ws.issues = {issue("A", {"web:W-01"})};
  ASSERT_TRUE(save_workspace(local_ws));
  auto linked_ok = link_project(home.root(), LinkRequest{"web", "Web", web.root(), std::nullopt, std::nullopt});
  ASSERT_TRUE(linked_ok) << linked_ok.error().message;

  // Takes the state of the working tree together with the refs. Listing ignored files as well
  // reveals caches or lock files left behind, and the refs reveal new commits.
  auto status = [](const std::filesystem::path& root) {
    auto files = git::git_output_bounded(root.string(), {"status", "--porcelain", "--ignored"});
    auto refs = git::git_output_bounded(root.string(), {"for-each-ref"});
    return (files ? *files : files.error().message) + "|" + (refs ? *refs : refs.error().message);
  };
  // Taken after linking, so the comparison covers the index build and the lookup alone.
  const auto before = status(web.root());
  auto index = build_plan_issue_index(home.root());
  EXPECT_TRUE(index.contains({"web", "W-01"}));
  // W-01 is in the index but still open, so A is blocked by an issue that was found and not by an
  // unresolved reference.
  EXPECT_EQ(lookup_plan_issue(index, "local", "A")->execution_state, ExecutionState::Blocked);
  EXPECT_EQ(status(web.root()), before);
}

}  // namespace
