// The issue query predicate, the id ordering and the sorted listing.
#include "model/render/issue_query.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/workspace/workspace.hpp"

namespace model::render {

using namespace records;
using namespace workspace;

namespace {

using Texts = std::vector<std::string>;

// Builds issues and queries from small edit functions and checks, largely by table, which issues a
// query selects, how a status word is read, how ids sort and what the listing returns. An issue
// starts with an id and a title made from it, then takes its edits from left to right, so a row
// shows just the fields that matter to it. The matcher and the sort key are first checked alone.
// The last test runs a whole workspace through the listing, where filter, order and counts meet.
WorkspaceIssue issue_with(std::string id, auto&&... edits) {
  WorkspaceIssue issue;
  issue.id = std::move(id);
  // Reads issue.id because id was moved from on the line above, so its content can no longer be
  // relied on.
  issue.title = "Title of " + issue.id;
  (edits(issue), ...);
  return issue;
}

TEST(IssueQueryMatches, EachAxisSelectsAsItsRuleSays) {
  // These helpers return the edit instead of applying it. The inner lambda captures by value, so
  // it owns its data after the helper has returned; a capture by reference would dangle by the
  // time issue_with calls it.
  const auto labelled = [](Texts labels) { return [=](WorkspaceIssue& i) { i.labels = labels; }; };
  const auto filed = [](Texts files) { return [=](WorkspaceIssue& i) { i.files = files; }; };
  const auto linking = [](Texts links) { return [=](WorkspaceIssue& i) { i.links = links; }; };
  const auto blocked_by = [](Texts ids) { return [=](WorkspaceIssue& i) { i.depends_on = ids; }; };
  const auto recorded = [](std::string at) { return [=](WorkspaceIssue& i) { i.recorded_at = at; }; };
  const auto closed = [](std::string at) { return [=](WorkspaceIssue& i) { i.closed_at = at; }; };
  const auto status = [](IssueStatus s) { return [=](WorkspaceIssue& i) { i.status = s; }; };
  const auto document = [](std::string f) { return [=](WorkspaceIssue& i) { i.source_file = f; }; };
  // Takes a pointer to a string member, so one helper can fill the title, the retire reason or the
  // section. The text rows set the title to "t" with it, which leaves the field named in the row
  // as the one under test.
  const auto text_in = [](std::string WorkspaceIssue::*field, std::string t) {
    return [=](WorkspaceIssue& i) { i.*field = t; };
  };

  struct Case {
    const char* name;
    IssueQuery query;
    WorkspaceIssue issue;
    bool matches;
  };
  // Starts from a default query, and the first row shows that such a query accepts a bare issue. A
  // row that sets one axis therefore tests that axis alone.
  const auto q = [](auto edit) {
    IssueQuery query;
    edit(query);
    return query;
  };
  // Bounds on dates work by day. A longer bound shows the effect: for an issue recorded at
  // 2024-01-01T08:00:00Z and the bound 2024-01-01T00:00:00Z, "before" holds and "after" does not,
  // although 08:00 is the later time. Undated issues and text that is no day, such as "yesterday",
  // fail a date bound.
  const Case cases[] = {
      {"empty query, bare issue", IssueQuery{}, issue_with("FIX-01"), true},
      {"text in a file path", q([](IssueQuery& x) { x.text = "fix"; }),
       issue_with("UX-01", text_in(&WorkspaceIssue::title, "t"), filed({"tests/FixtureData.json"})), true},
      {"text in retire reason", q([](IssueQuery& x) { x.text = "FIX"; }),
       issue_with("UX-01", text_in(&WorkspaceIssue::title, "t"), text_in(&WorkspaceIssue::retire_reason, "a fix")),
       true},
      {"text only in section", q([](IssueQuery& x) { x.text = "fix"; }),
       issue_with("UX-01", text_in(&WorkspaceIssue::title, "t"), text_in(&WorkspaceIssue::section, "fix")), false},
      {"text in a label", q([](IssueQuery& x) { x.text = "urg"; }),
       issue_with("UX-01", text_in(&WorkspaceIssue::title, "t"), labelled({"Urgent"})), true},
      {"non-ASCII capital does not fold", q([](IssueQuery& x) { x.text = "\xc3\x84"; }),
       issue_with("UX-01", text_in(&WorkspaceIssue::title, "\xc3\xa4pfel")), false},
      {"label ignoring case", q([](IssueQuery& x) { x.labels = {"UX"}; }), issue_with("A-1", labelled({"ux"})), true},
      {"all labels required", q([](IssueQuery& x) { x.labels = {"ux", "api"}; }),
       issue_with("A-1", labelled({"ux"})), false},
      {"required label, no labels", q([](IssueQuery& x) { x.labels = {"ux"}; }), issue_with("A-1"), false},
      {"any label", q([](IssueQuery& x) { x.any_labels = {"ux", "api"}; }), issue_with("A-1", labelled({"ux"})),
       true},
      {"any label, no labels", q([](IssueQuery& x) { x.any_labels = {"ux"}; }), issue_with("A-1"), false},
      {"touches folds both sides", q([](IssueQuery& x) { x.touches_file = {"Model/"}; }),
       issue_with("A-1", filed({"src/model/store.json"})), true},
      {"touches, no files", q([](IssueQuery& x) { x.touches_file = {"src"}; }), issue_with("A-1"), false},
      {"links compare whole ids", q([](IssueQuery& x) { x.links_to = {"fix-01"}; }),
       issue_with("A-1", linking({"FIX-01"})), true},
      {"links, longer id", q([](IssueQuery& x) { x.links_to = {"fix-01"}; }),
       issue_with("A-1", linking({"FIX-010"})), false},
      {"blockers", q([](IssueQuery& x) { x.depends_on = {"core:FIX-02", "FIX-09"}; }),
       issue_with("A-1", blocked_by({"CORE:fix-02"})), true},
      {"blockers, none", q([](IssueQuery& x) { x.depends_on = {"FIX-09"}; }), issue_with("A-1"), false},
      {"recorded after, day before", q([](IssueQuery& x) { x.recorded_after = "2024-01-01"; }),
       issue_with("A-1", recorded("2023-12-31T23:59:59Z")), false},
      {"recorded after, same day", q([](IssueQuery& x) { x.recorded_after = "2024-01-01"; }),
       issue_with("A-1", recorded("2024-01-01T08:00:00Z")), true},
      {"recorded after, undated", q([](IssueQuery& x) { x.recorded_after = "2024-01-01"; }), issue_with("A-1"),
       false},
      {"recorded before a longer bound", q([](IssueQuery& x) { x.recorded_before = "2024-01-01T00:00:00Z"; }),
       issue_with("A-1", recorded("2024-01-01T08:00:00Z")), true},
      {"recorded after a longer bound", q([](IssueQuery& x) { x.recorded_after = "2024-01-01T00:00:00Z"; }),
       issue_with("A-1", recorded("2024-01-01T08:00:00Z")), false},
      {"not a day", q([](IssueQuery& x) { x.recorded_before = "2030-01-01"; }),
       issue_with("A-1", recorded("yesterday")), false},
      {"closed window", q([](IssueQuery& x) {
         x.closed_after = "2024-02-01";
         // The upper bound takes in its whole day, so a close at 23:00 on 2024-02-29 still
         // matches.
         x.closed_before = "2024-02-29";
       }),
       issue_with("A-1", closed("2024-02-29T23:00:00Z")), true},
      {"closed window, open issue", q([](IssueQuery& x) { x.closed_before = "2024-02-29"; }), issue_with("A-1"),
       false},
      {"status done excludes declined", q([](IssueQuery& x) { x.statuses = {IssueStatus::Done}; }),
       issue_with("A-1", status(IssueStatus::Declined)), false},
      {"one of the statuses", q([](IssueQuery& x) { x.statuses = {IssueStatus::Done, IssueStatus::Declined}; }),
       issue_with("A-1", status(IssueStatus::Declined)), true},
      {"document normalised", q([](IssueQuery& x) { x.document = "issues-backlog"; }),
       issue_with("A-1", document("issues-backlog.md")), true},
      {"empty document is the active one", q([](IssueQuery& x) { x.document = " issues-active.md "; }),
       issue_with("A-1", document("")), true},
      {"other document", q([](IssueQuery& x) { x.document = "issues-done.md"; }),
       issue_with("A-1", document("issues-backlog.md")), false},
      {"category ignoring case", q([](IssueQuery& x) { x.categories = {"fix"}; }), issue_with("FIX-12"), true},
      {"category of a bare id", q([](IssueQuery& x) { x.categories = {"42"}; }), issue_with("42"), true},
      {"other category", q([](IssueQuery& x) { x.categories = {"UX"}; }), issue_with("FIX-12"), false},
  };
  // A failed row does not stop the loop, and the row's name tells which one it was.
  for (const auto& c : cases) EXPECT_EQ(issue_query_matches(c.query, c.issue), c.matches) << c.name;
}

TEST(IssueStatusMarker, ReadsWordsBySubstring) {
  // Case is ignored and part of a word is enough. "done-ish backlog" holds two known words and
  // must give Done, so the order in which words are tried matters. Unknown and empty text both
  // fall back to Active.
  const std::pair<const char*, IssueStatus> cases[] = {
      {"done", IssueStatus::Done},          {"Descoped", IssueStatus::Done},
      {"declined", IssueStatus::Declined},  {"SUPERSEDED", IssueStatus::Declined},
      {"backlog", IssueStatus::Backlog},    {"in-backlog", IssueStatus::Backlog},
      {"active", IssueStatus::Active},      {"nonsense", IssueStatus::Active},
      {"", IssueStatus::Active},            {"done-ish backlog", IssueStatus::Done},
  };
  for (const auto& [word, status] : cases) EXPECT_EQ(issue_status_marker(word), status) << word;
}

TEST(IssueIdSortKey, KeysAndOrder) {
  // A key holds prefix, number and text. A full parse keeps the whole id as text: "FIX-007" gives
  // 7 but stays "FIX-007". Ids without a prefix get "ISS". Where the number is not accepted it is
  // 0 and the text is what remains: "fix-3" keeps "3" under an upper-case prefix. 4294967296 is
  // one above the largest unsigned 32-bit value and ends the same way instead of wrapping.
  const std::pair<const char*, IssueSortKey> keys[] = {
      {"FIX-007", {"FIX", 7, "FIX-007"}},
      {"12", {"ISS", 12, "12"}},
      {"+12", {"ISS", 12, "+12"}},
      {" 12", {"ISS", 0, "12"}},
      {"fix-3", {"FIX", 0, "3"}},
      {"hello", {"ISS", 0, "hello"}},
      {"FIX-4294967296", {"FIX", 0, "4294967296"}},
  };
  for (const auto& [id, key] : keys) EXPECT_EQ(issue_id_sort_key(id), key) << id;
  // Numbers compare as numbers, so 2 comes before 10 although "10" sorts first as text. FIX-01 and
  // FIX-1 tie on prefix and number, and the kept text decides, as '0' sorts before '1'.
  const std::pair<const char*, const char*> before[] = {
      {"FIX-2", "FIX-10"}, {"BUG-9", "FIX-1"}, {"FIX-01", "FIX-1"}, {"API-1", "ISS-01"}};
  for (const auto& [a, b] : before) {
    EXPECT_LT(issue_id_sort_key(a), issue_id_sort_key(b)) << a << " < " << b;
    // Both issues have the same status and document here, so the ids must decide. The reversed
    // call has to be false, since a sort needs a strict order.
    EXPECT_TRUE(compare_issue_rows(false, issue_with(a), issue_with(b))) << a << " < " << b;
    EXPECT_FALSE(compare_issue_rows(false, issue_with(b), issue_with(a))) << b << " < " << a;
  }
}

TEST(IssueList, OrdersMatchesAndCountsEveryIssue) {
  const auto status = [](IssueStatus s) { return [=](WorkspaceIssue& i) { i.status = s; }; };
  const auto document = [](std::string f) { return [=](WorkspaceIssue& i) { i.source_file = f; }; };
  Workspace workspace;
  // Stored out of order on purpose, so that neither listing can pass by returning the issues as
  // they came.
  workspace.issues = {
      issue_with("FIX-10", status(IssueStatus::Active), document("issues-b.md")),
      issue_with("FIX-2", status(IssueStatus::Done), document("issues-a.md")),
      issue_with("API-1", status(IssueStatus::Active), document("issues-b.md")),
      issue_with("FIX-3", status(IssueStatus::Declined), document("issues-a")),
      issue_with("FIX-1", status(IssueStatus::Backlog), document("issues-a.md")),
  };
  auto ids = [](const IssueListView& view) {
    Texts out;
    for (const auto& i : view.issues) out.push_back(i.id);
    return out;
  };
  // With false the status leads: Active, Backlog, Done, Declined, and the id orders issues within
  // a status. With true, further down, the document leads.
  const IssueListView by_status = issue_list(workspace, IssueQuery{}, false);
  EXPECT_EQ(ids(by_status), (Texts{"API-1", "FIX-10", "FIX-1", "FIX-2", "FIX-3"}));
  EXPECT_EQ(by_status.stats, (IssueStatusCounts{2, 1, 1, 1, 5}));
  // The document is compared as stored: "issues-a" sorts before "issues-a.md".
  EXPECT_EQ(ids(issue_list(workspace, IssueQuery{}, true)), (Texts{"FIX-3", "FIX-1", "FIX-2", "API-1", "FIX-10"}));

  IssueQuery fixes;
  // An issue must pass both axes. API-1 is Active but has another category, while FIX-1 and FIX-3
  // have the category but not the status. FIX-10 then precedes FIX-2 because Active sorts before
  // Done, even though 2 is the smaller number.
  fixes.categories = {"FIX"};
  fixes.statuses = {IssueStatus::Active, IssueStatus::Done};
  const IssueListView filtered = issue_list(workspace, fixes, false);
  EXPECT_EQ(ids(filtered), (Texts{"FIX-10", "FIX-2"}));
  EXPECT_EQ(filtered.stats.total, 5u) << "counts cover the unmatched issues too";
}

}  // namespace
}  // namespace model::render
