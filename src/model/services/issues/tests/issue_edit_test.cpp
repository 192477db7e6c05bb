// Input checks and the update operation.
#include "model/services/issues/issue_edit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace model::services::issues {

using namespace records;

namespace {

using Texts = std::vector<std::string>;

// Checks the validators for titles, document targets and references, and the update operation that
// applies an edit to one issue in a list. Unset fields of an edit leave the stored values alone,
// apart from timestamps, which are kept consistent with the status. A refused edit leaves the
// whole list as it was. Activating one issue also changes the previously active one, so the tests
// look at the list and not just at the target. This helper and the next turn results into strings
// that tables can compare.
std::string error_of(const core::Status& s) { return s ? std::string("ok") : s.error().message; }
// The "ok:" prefix keeps a returned value from being mistaken for an error message. It works for
// value types that can be appended to a string.
template <class T>
std::string error_or_value(const core::Result<T>& r) {
  return r ? "ok:" + *r : r.error().message;
}

TEST(IssueInputChecks, Titles) {
  EXPECT_EQ(error_or_value(check_issue_title("   ")), "Issue title cannot be empty");
  EXPECT_EQ(error_or_value(check_issue_title("  Fix login  ")), "ok:Fix login");
  EXPECT_EQ(error_or_value(check_issue_title(std::string(300, 'a'))), "ok:" + std::string(300, 'a'));
  // The title is trimmed before it is measured, so the leading blank is not counted and the report
  // says 301, not 302.
  EXPECT_EQ(error_or_value(check_issue_title(" " + std::string(301, 'a'))),
            "validation failed with 1 violation(s):\n- title is 301 chars; limit is 300 (over by 1). Trim it and "
            "retry.");
}

// Backslashes become slashes, outer blanks are trimmed, and .md is added unless the name already
// ends with it. A drive prefix makes a target absolute even without a slash, as in C:notes. Error
// texts quote the target as it was typed, which is why \\host\x keeps its backslashes there.
TEST(IssueInputChecks, DocumentTargets) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"notes", "ok:notes.md"},
      {"archive\\2025", "ok:archive/2025.md"},
      {"issues-done.md", "ok:issues-done.md"},
      {"  ", "Document target cannot be empty"},
      {"/etc/passwd", "Illegal document target '/etc/passwd': absolute paths are not allowed"},
      {"//server/share", "Illegal document target '//server/share': absolute paths are not allowed"},
      {"C:notes", "Illegal document target 'C:notes': absolute paths are not allowed"},
      {"\\\\host\\x", "Illegal document target '\\\\host\\x': absolute paths are not allowed"},
      {"./a", "Illegal document target './a': current-directory segments are not allowed"},
      {"a/./b", "Illegal document target 'a/./b': current-directory segments are not allowed"},
      {"../notes.md", "Illegal document target '../notes.md': parent-directory segments are not allowed"},
      {"a/../b", "Illegal document target 'a/../b': parent-directory segments are not allowed"},
      {"a//b", "ok:a//b.md"},
      {"..", "ok:...md"},
      {" .hidden.", "ok:.hidden..md"},
  };
  for (const auto& [target, expected] : cases) EXPECT_EQ(error_or_value(check_document_target(target)), expected);
}

// Outer blanks are tolerated and a bare number is a valid id. Lower-case prefixes and the
// five-letter FIXES are refused. With text before the colon, the error names the half that is
// wrong, the project key or the issue id; with nothing before it, the whole item is called
// malformed.
TEST(IssueInputChecks, ReferenceItems) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"FIX-01", "ok"},
      {"42", "ok"},
      {" FIX-1 ", "ok"},
      {"core:FIX-01", "ok"},
      {":FIX-01", "Malformed issue reference ':FIX-01'"},
      {"fix-1", "Malformed issue reference 'fix-1'"},
      {"FIXES-1", "Malformed issue reference 'FIXES-1'"},
      {"co re:FIX-01", "Invalid cross-project ref 'co re:FIX-01': project key 'co re' is malformed"},
      {"core:fix", "Invalid cross-project ref 'core:fix': issue id 'fix' is malformed"},
  };
  for (const auto& [item, expected] : cases) EXPECT_EQ(error_of(check_issue_ref_item(item)), expected) << item;
}

// recorded_at is preset because update_issue fills it when it is unset, as the empty-edit test
// shows.
WorkspaceIssue make_issue(std::string id, IssueStatus status = IssueStatus::Backlog) {
  WorkspaceIssue issue;
  issue.id = std::move(id);
  issue.title = "t";
  issue.status = status;
  issue.recorded_at = "2026-01-01T00:00:00Z";
  return issue;
}

TEST(IssueUpdate, RefusalsChangeNothing) {
  struct Case {
    std::string id;
    IssueEdit edit;
    std::string error;
  };
  // Used with an id that is not found while FIX-02 is active. If the old active issue were moved
  // to Backlog before the lookup, the comparison with the earlier copy would fail.
  IssueEdit active;
  active.status = IssueStatus::Active;
  std::vector<Case> cases;
  cases.push_back({"fix 7", {}, "Malformed issue id 'fix 7'"});
  cases.push_back({" FIX-01", active, "Issue  FIX-01 not found"});
  cases.push_back({"FIX-09", {}, "Issue FIX-09 not found"});
  {
    IssueEdit e;
    e.title = "   ";
    cases.push_back({"FIX-01", e, "Issue title cannot be empty"});
  }
  {
    IssueEdit e;
    // A valid entry comes first, so the check has to go through the list and not stop at DEC-07.
    e.decision_refs = Texts{"DEC-07", "FIX-01"};
    cases.push_back({"FIX-01", e, "Invalid decision ref 'FIX-01'"});
  }
  {
    IssueEdit e;
    e.decision_refs = Texts{"dec-7"};
    cases.push_back({"FIX-01", e, "Invalid decision ref 'dec-7'"});
  }
  {
    IssueEdit e;
    e.links = Texts{"FIX-02", "bad ref"};
    cases.push_back({"FIX-01", e, "Malformed issue reference 'bad ref'"});
  }
  {
    IssueEdit e;
    e.depends_on = Texts{"ops:nope"};
    cases.push_back({"FIX-01", e, "Invalid cross-project ref 'ops:nope': issue id 'nope' is malformed"});
  }
  {
    IssueEdit e;
    e.source_file = "../x";
    cases.push_back({"FIX-01", e, "Illegal document target '../x': parent-directory segments are not allowed"});
  }
  {
    IssueEdit e;
    e.description = "Concrete change: " + std::string(4001, 'x');
    cases.push_back({"FIX-01", e,
                     "validation failed with 1 violation(s):\n- contract field 'Concrete change' is 4001 chars; limit "
                     "is 4000 (over by 1). Trim it and retry."});
  }
  for (const auto& c : cases) {
    // Built anew for each case, so the cases do not depend on one another.
    std::vector<WorkspaceIssue> issues{make_issue("FIX-01"), make_issue("FIX-02", IssueStatus::Active)};
    const auto before = issues;
    EXPECT_EQ(error_of(update_issue(issues, c.id, c.edit)), c.error);
    EXPECT_EQ(issues, before);
  }
}

// Title, description and target are stored in normalised form, but decision refs are kept as
// given: " DEC-7 " passes the check and keeps its blanks. Code that compares stored refs has to
// allow for that.
TEST(IssueUpdate, AppliesFieldsAndKeepsOneActiveIssue) {
  std::vector<WorkspaceIssue> issues{make_issue("FIX-01", IssueStatus::Active), make_issue("FIX-02")};
  issues[0].closed_at = "2025-01-01T00:00:00Z";
  IssueEdit edit;
  edit.status = IssueStatus::Active;
  edit.title = "  New title ";
  edit.description = "\n desc \n";
  edit.source_file = "notes\\triage";
  edit.decision_refs = Texts{" DEC-7 "};
  edit.started_at = "2026-02-02T00:00:00Z";
  ASSERT_TRUE(update_issue(issues, "FIX-02", edit));
  EXPECT_EQ(issues[0].status, IssueStatus::Backlog);
  EXPECT_EQ(issues[0].closed_at, "2025-01-01T00:00:00Z");  // other issues keep their stamps
  const auto& i = issues[1];
  EXPECT_EQ(i.status, IssueStatus::Active);
  EXPECT_EQ(i.title, "New title");
  EXPECT_EQ(i.description, "desc");
  EXPECT_EQ(i.source_file, "notes/triage.md");
  EXPECT_EQ(i.decision_refs, Texts{" DEC-7 "});
  EXPECT_EQ(i.started_at, "2026-02-02T00:00:00Z");
  EXPECT_EQ(i.closed_at, std::nullopt);

  IssueEdit later;
  // started_at was set by the first edit, and a later value does not replace it. The move to Done
  // in the same edit does take effect and stamps closed_at.
  later.started_at = "2030-01-01T00:00:00Z";
  later.status = IssueStatus::Done;
  ASSERT_TRUE(update_issue(issues, "FIX-02", later));
  EXPECT_EQ(issues[1].started_at, "2026-02-02T00:00:00Z");
  EXPECT_TRUE(issues[1].closed_at.has_value());
  IssueEdit back;
  // Leaving Done clears closed_at, so a reopened issue does not look closed.
  back.status = IssueStatus::Backlog;
  ASSERT_TRUE(update_issue(issues, "FIX-02", back));
  EXPECT_EQ(issues[1].closed_at, std::nullopt);
}

TEST(IssueUpdate, EmptyEditOnlyNormalisesTimestamps) {
  std::vector<WorkspaceIssue> issues{make_issue("FIX-01")};
  issues[0].recorded_at.reset();
  ASSERT_TRUE(update_issue(issues, "FIX-01", {}));
  EXPECT_TRUE(issues[0].recorded_at.has_value());
  EXPECT_FALSE(issues[0].recorded_at->empty());
}

// With pairs, the issue carries four kavel:shape: entries and one unrelated entry. Dropping the
// certificate should therefore take the count from 5 to 1.
WorkspaceIssue routine_issue(bool with_pairs) {
  WorkspaceIssue issue = make_issue("FIX-01");
  issue.labels = {"routine", "docs"};
  issue.description = "desc";
  issue.files = {"a.rs"};
  if (with_pairs)
    issue.extra_fields = {{"kavel:shape:execution", "mechanical"},
                          {"other", "x"},
                          {"kavel:shape:scope", "closed"},
                          {"kavel:shape:acceptance", "decisive"},
                          {"kavel:shape:risk", "ordinary"}};
  return issue;
}

// The certificate is the routine label together with the four shape pairs. Changing the
// description, files or decision refs drops both; changing the labels alone does not, and routine
// is added back at the end when the new labels leave it out. Without the pairs, an edit that sets
// labels loses routine, while an edit without labels leaves the stored ones untouched.
TEST(IssueUpdate, RoutineCertificate) {
  struct Case {
    std::string name;
    bool with_pairs;
    IssueEdit edit;
    bool invalidated;
    Texts labels;
    std::size_t pairs;
  };
  std::vector<Case> cases;
  {
    IssueEdit e;
    e.labels = Texts{"docs"};
    cases.push_back({"relabel keeps certificate", true, e, false, {"docs", "routine"}, 5});
  }
  {
    IssueEdit e;
    e.description = "changed";
    cases.push_back({"description change drops it", true, e, true, {"docs"}, 1});
  }
  {
    IssueEdit e;
    // Descriptions are compared after trimming, so "  desc \n" equals the stored "desc" and the
    // certificate stays.
    e.description = "  desc \n";
    cases.push_back({"whitespace-only change keeps it", true, e, false, {"routine", "docs"}, 5});
  }
  {
    IssueEdit e;
    e.files = Texts{"a.rs", "b.rs"};
    cases.push_back({"files change drops it", true, e, true, {"docs"}, 1});
  }
  {
    IssueEdit e;
    e.decision_refs = Texts{"DEC-01"};
    cases.push_back({"decisions change drops it", true, e, true, {"docs"}, 1});
  }
  cases.push_back({"no pairs, labels absent", false, {}, false, {"routine", "docs"}, 0});
  {
    IssueEdit e;
    e.labels = Texts{"routine", "docs"};
    cases.push_back({"no pairs, labels set", false, e, false, {"docs"}, 0});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<WorkspaceIssue> issues{routine_issue(c.with_pairs)};
    // This has to run before update_issue: it compares the edit with the stored issue, and once
    // the edit is applied there would be no difference left to find.
    EXPECT_EQ(edit_invalidates_routine_tier(issues[0], c.edit), c.invalidated);
    ASSERT_TRUE(update_issue(issues, "FIX-01", c.edit));
    EXPECT_EQ(issues[0].labels, c.labels);
    EXPECT_EQ(issues[0].extra_fields.size(), c.pairs);
  }
  // An issue without the shape pairs cannot gain the routine label through an edit; the label is
  // removed and the list ends up empty.
  std::vector<WorkspaceIssue> plain{make_issue("FIX-01")};
  IssueEdit only_routine;
  only_routine.labels = Texts{"routine"};
  ASSERT_TRUE(update_issue(plain, "FIX-01", only_routine));
  EXPECT_TRUE(plain[0].labels.empty());
}

// Both arguments are invalid in the first call, and the title error is the one returned, so the
// target is not reported until the title is fixed.
TEST(IssueUpdate, CheckIssueInputStopsAtTheFirstError) {
  EXPECT_EQ(error_of(check_issue_input(" ", "/abs")), "Issue title cannot be empty");
  EXPECT_EQ(error_of(check_issue_input("ok", "/abs")),
            "Illegal document target '/abs': absolute paths are not allowed");
  EXPECT_EQ(error_of(check_issue_input("ok", "issues-active")), "ok");
}

}  // namespace
}  // namespace model::services::issues
