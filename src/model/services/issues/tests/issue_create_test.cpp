// Similar-retired ranking and issue creation on a real workspace.
#include "model/services/issues/issue_create.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/services/issues/service_decompose.hpp"
#include "service_fixture.hpp"

namespace model::services::issues {

using namespace records;
using namespace workspace;

namespace {

using Texts = std::vector<std::string>;

// Covers the ranking of declined issues against a new title, the creation of issues in a
// workspace, and the linking of children to a parent. Creation validates the request first, then
// takes an id and appends to ws.issues. Decomposition creates children in that list and records
// the relation on both sides, while link_decomposition joins issues that already exist in a plain
// vector. The helper defaults to Declined, the status the ranking looks for, and builds ordinary
// issues when another status is passed.
WorkspaceIssue retired(std::string id, std::string title, IssueStatus status = IssueStatus::Declined) {
  WorkspaceIssue i;
  i.id = std::move(id);
  i.title = std::move(title);
  i.status = status;
  return i;
}

// Keeps the order of the list, so comparing ids also checks the ranking.
Texts ids_of(const std::vector<SimilarRetiredIssue>& list) {
  Texts out;
  for (const auto& s : list) out.push_back(s.id);
  return out;
}

// A declined issue qualifies with at least two distinct shared words. Three-letter words such as
// "fix" are too short to count, while "beta" with four letters does. A higher count of shared
// words comes first, and ties are ordered by id as bytes, which puts FIX-10 before FIX-9 because
// '1' sorts below '9'. At most five entries are returned.
TEST(SimilarRetired, Ranking) {
  struct Case {
    std::string name;
    std::vector<WorkspaceIssue> issues;
    std::string title;
    Texts expected;
  };
  const std::vector<Case> cases{
      {"shared words counted once", {retired("FIX-01", "Crash on login page submit")}, "Login page crashes on submit",
       {"FIX-01"}},
      {"one shared word is not enough", {retired("FIX-01", "Login flow")}, "Login page crashes", {}},
      {"ties by id bytes", {retired("FIX-9", "alpha beta"), retired("FIX-10", "alpha beta")}, "alpha beta gamma",
       {"FIX-10", "FIX-9"}},
      {"higher score first",
       {retired("FIX-01", "alpha beta"), retired("FIX-02", "alpha beta gamma")},
       "alpha beta gamma",
       {"FIX-02", "FIX-01"}},
      {"only declined issues",
       {retired("FIX-01", "alpha beta", IssueStatus::Done), retired("FIX-02", "alpha beta", IssueStatus::Backlog)},
       "alpha beta",
       {}},
      {"short words only", {retired("FIX-01", "Fix CI")}, "Fix CI", {}},
      {"seven qualify, five listed",
       {retired("A-1", "word1 word2"), retired("A-2", "word1 word2"), retired("A-3", "word1 word2"),
        retired("A-4", "word1 word2"), retired("A-5", "word1 word2"), retired("A-6", "word1 word2"),
        retired("A-7", "word1 word2")},
       "word1 word2",
       {"A-1", "A-2", "A-3", "A-4", "A-5"}},
      {"characters not bytes, case folded", {retired("FIX-01", "\u00c9T\u00c9S caf\u00e9s")}, "\u00e9t\u00e9s CAF\u00c9S",
       {"FIX-01"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ids_of(similar_retired_issues(c.issues, c.title)), c.expected) << c.name;
  // The hyphen splits words and case is folded, so the second LOGIN and page merge into the set
  // entries already there.
  EXPECT_EQ(title_words("Fix the login-page, LOGIN page!"), (std::set<std::string>{"login", "page"}));
}

TEST(IssueCreation, RefusalsBeforeAllocation) {
  service_test::TempWorkspace temp;
  Workspace ws = temp.open();
  struct Case {
    NewIssueRequest request;
    std::string error;
  };
  // The first request has both a blank title and an illegal target, and the title error is the one
  // returned. In the last one "Why: " adds 5 characters to 20001, giving 20006. Why is not a scope
  // field, so its length raises no field violation of its own.
  const std::vector<Case> cases{
      {{"   ", "fix", {}, "no contract", "../notes.md", IssueStatus::Backlog}, "Issue title cannot be empty"},
      {{"Title", "fix", {}, "no contract", "../notes.md", IssueStatus::Backlog},
       "Illegal document target '../notes.md': parent-directory segments are not allowed"},
      {{"Title", "fix", {}, "Why: " + std::string(20001, 'x'), "notes", IssueStatus::Backlog},
       "validation failed with 1 violation(s):\n- contract is 20006 chars; limit is 20000 (over by 6). Trim it and "
       "retry."},
  };
  for (const auto& c : cases) {
    const auto r = create_issue(ws, c.request, {}, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
    // One workspace serves the whole loop, so it must still be empty after each refusal.
    EXPECT_TRUE(ws.issues.empty());
  }
}

TEST(IssueCreation, CreatesAppendsAndKeepsOneActive) {
  service_test::TempWorkspace temp;
  Workspace ws = temp.open();
  // This issue serves two checks: its number makes the next CLI id CLI-08, and its title shares
  // login, page and submit with the new one.
  ws.issues.push_back(retired("CLI-07", "Crash on login page submit"));
  // Creating an issue as Active must move this one back to Backlog, since one issue at most stays
  // active.
  ws.issues.push_back(retired("FIX-03", "Active one", IssueStatus::Active));
  const NewIssueRequest request{"  Login page crashes on submit ", "cli", {"bug"}, "\n" + service_test::kScope + "\n",
                                "issues-backlog", IssueStatus::Active};
  const auto created = create_issue(ws, request, {"DEC-01"}, {"FIX-03"});
  ASSERT_TRUE(created) << created.error().message;
  EXPECT_EQ(created->id, "CLI-08");
  EXPECT_EQ(created->title, "Login page crashes on submit");
  EXPECT_EQ(created->similar_retired, (std::vector<SimilarRetiredIssue>{{"CLI-07", "Crash on login page submit"}}));
  EXPECT_EQ(core::to_compact_json(created_issue_json(*created)),
            "{\"id\":\"CLI-08\",\"similar_retired\":[{\"id\":\"CLI-07\",\"title\":\"Crash on login page "
            "submit\"}],\"status\":\"Active\",\"title\":\"Login page crashes on submit\"}");
  ASSERT_EQ(ws.issues.size(), 3u);
  EXPECT_EQ(ws.issues[1].status, IssueStatus::Backlog);
  // This reference points into ws.issues. The next create_issue call appends to that vector and
  // may move its elements, so the reference must not be read after it.
  const WorkspaceIssue& made = ws.issues.back();
  EXPECT_EQ(made.description, service_test::kScope);
  EXPECT_EQ(made.source_file, "issues-backlog.md");
  EXPECT_EQ(made.section, "");
  EXPECT_EQ(made.decision_refs, Texts{"DEC-01"});
  EXPECT_EQ(made.depends_on, Texts{"FIX-03"});
  // Being created as Active does not assign an owner: the epoch stays 0 and the owner id unset.
  EXPECT_EQ(made.ownership_epoch, 0u);
  EXPECT_FALSE(made.owner_id.has_value());
  EXPECT_TRUE(made.recorded_at.has_value());

  // The category "x1y" yields the id prefix XY: the digit is dropped and the letters are raised to
  // capitals. The title has no word long enough to compare, so no similar issues are found and the
  // key is left out of the JSON.
  const NewIssueRequest plain{"Fix CI", "x1y", {}, "", "notes", IssueStatus::Backlog};
  const auto second = create_issue(ws, plain, {}, {});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id.substr(0, 3), "XY-");
  EXPECT_EQ(core::to_compact_json(created_issue_json(*second)).find("similar_retired"), std::string::npos);
  EXPECT_EQ(ws.issues.back().status, IssueStatus::Backlog);
}

TEST(Decomposition, DecomposeFilesChildrenAndInheritsPlan) {
  service_test::TempWorkspace temp;
  Workspace ws = temp.open();
  ws.issues.push_back(retired("FIX-01", "Parent", IssueStatus::Backlog));
  // p0 lists no issue, p1 lists FIX-01 under local and p2 lists the same id under ops. The
  // children are expected to inherit p1.
  NamedPlanRecord p0{"p0", "zero", {}, false, {}};
  NamedPlanRecord p1{"p1", "one", {{"", "local", "FIX-01", 0}}, false, {}};
  NamedPlanRecord p2{"p2", "two", {{"", "ops", "FIX-01", 0}}, true, {}};
  const ChildRequest child{{"Child one", "fix", {}, "", "issues-active", IssueStatus::Backlog}, {}, {}};
  const ChildRequest child2{{"Child two", "fix", {}, "", "issues-active", IssueStatus::Backlog}, {}, {}};
  const auto r = decompose(ws, {p0, p1, p2}, "FIX-01", {child, child2});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->inherited_plan_id, "p1");
  ASSERT_EQ(r->children.size(), 2u);
  // Children are appended after the parent, so the first one is at index 1. The parent lists their
  // ids in request order.
  EXPECT_EQ(ws.issues[0].decomposed_into, (Texts{r->children[0].id, r->children[1].id}));
  EXPECT_EQ(ws.issues[1].decomposed_from, "FIX-01");

  // With no plan to inherit, the JSON holds an explicit null, unlike similar_retired, which is
  // omitted when empty.
  const auto none = decompose(ws, {p0}, "FIX-01", {child});
  ASSERT_TRUE(none);
  EXPECT_EQ(core::to_compact_json(decompose_result_json(*none)),
            "{\"children\":[{\"id\":\"" + none->children[0].id +
                "\",\"status\":\"Backlog\",\"title\":\"Child one\"}],\"inherited_plan_id\":null,\"parent_id\":\"FIX-01\"}");

  const std::vector<std::pair<std::string, std::string>> refusals{
      {"fix 1", "Malformed parent issue id 'fix 1'"}, {"FIX-77", "Parent issue 'FIX-77' not found"}};
  for (const auto& [parent, error] : refusals) {
    const auto bad = decompose(ws, {}, parent, {child});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, error);
  }
  // An empty child list is an error here, whereas link_decomposition accepts one and links
  // nothing.
  const auto empty = decompose(ws, {}, "FIX-01", {});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "decompose requires at least one child issue");
}

// Decomposition is not all or nothing. The first child was created before the second was refused,
// so it stays in the workspace and points to the parent, while the parent's own list remains
// empty. A caller that retries the whole request has to allow for that child.
TEST(Decomposition, RefusedChildKeepsEarlierChildrenUnlisted) {
  service_test::TempWorkspace temp;
  Workspace ws = temp.open();
  ws.issues.push_back(retired("FIX-01", "Parent", IssueStatus::Backlog));
  const ChildRequest good{{"Child", "fix", {}, "", "issues-active", IssueStatus::Backlog}, {}, {}};
  const ChildRequest bad{{"  ", "fix", {}, "", "issues-active", IssueStatus::Backlog}, {}, {}};
  const auto r = decompose(ws, {}, "FIX-01", {good, bad});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Issue title cannot be empty");
  ASSERT_EQ(ws.issues.size(), 2u);
  EXPECT_EQ(ws.issues[1].decomposed_from, "FIX-01");
  EXPECT_TRUE(ws.issues[0].decomposed_into.empty());
}

// FIX-04 already points to a parent, FIX-09, which is not in the list; it feeds the re-parenting
// refusal.
std::vector<WorkspaceIssue> family() {
  std::vector<WorkspaceIssue> issues;
  for (const char* id : {"FIX-01", "FIX-02", "FIX-03", "FIX-04"}) issues.push_back(retired(id, id, IssueStatus::Backlog));
  issues[3].decomposed_from = "FIX-09";
  return issues;
}

TEST(Decomposition, LinkRefusalsChangeNothing) {
  struct Case {
    std::string parent;
    Texts children;
    std::string error;
  };
  const std::vector<Case> cases{
      {"FIX-01", {"FIX-02", "bad id", "FIX-03"}, "Malformed child issue id 'bad id'"},
      {"FIX-01", {"FIX-01"}, "Cannot link 'FIX-01' as its own child (self-link)"},
      {"FIX-01", {"FIX-42"}, "Child issue 'FIX-42' not found"},
      {"FIX-01", {"FIX-04"},
       "Child 'FIX-04' already has decomposed_from 'FIX-09'; clear or re-parent explicitly before linking under "
       "'FIX-01'"},
      {"FIX-02", {"FIX-01"},
       "Linking 'FIX-01' under 'FIX-02' would create a cycle (FIX-02 is already under FIX-01 via decomposed_from)"},
  };
  for (const auto& c : cases) {
    auto issues = family();
    // Puts FIX-02 under FIX-01, which the last case needs: linking FIX-01 under FIX-02 would then
    // close a loop.
    issues[1].decomposed_from = "FIX-01";
    const auto before = issues;
    const auto r = link_decomposition(issues, c.parent, c.children);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
    // In the first case a valid FIX-02 stands before the malformed id and FIX-03 after it. The
    // list must be unchanged, so no child is linked when another one is refused.
    EXPECT_EQ(issues, before);
  }
}

TEST(Decomposition, LinkSortsAndSkipsRepeats) {
  auto issues = family();
  issues[1].decomposed_from = "FIX-01";
  issues[0].decomposed_into = {"FIX-02"};
  // FIX-03 is given twice and FIX-02 is already linked. Both are reported once, in sorted order,
  // and the parent's list gains FIX-03 without repeating FIX-02.
  const auto r = link_decomposition(issues, "FIX-01", {"FIX-03", "FIX-02", "FIX-03"});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->linked, (Texts{"FIX-02", "FIX-03"}));
  EXPECT_EQ(issues[0].decomposed_into, (Texts{"FIX-02", "FIX-03"}));
  EXPECT_EQ(issues[2].decomposed_from, "FIX-01");
  EXPECT_EQ(core::to_compact_json(decompose_link_result_json(*r)),
            "{\"linked\":[\"FIX-02\",\"FIX-03\"],\"parent_id\":\"FIX-01\"}");
  const auto empty = link_decomposition(issues, "FIX-01", {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->linked.empty());
}

}  // namespace
}  // namespace model::services::issues
