// Status words, batch summaries, slugs, comments and reference texts.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "model/services/issues/service_comments.hpp"
#include "model/records/project_identity.hpp"
#include "model/services/issues/service_status_words.hpp"
#include "model/records/service_text.hpp"

namespace model::services::issues {

using namespace records;

namespace {

using Texts = std::vector<std::string>;

// Outer spaces and case are ignored when matching, but the refusal quotes the word exactly as
// given. "declined" is refused here although it is a real status.
TEST(StatusWords, Parse) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {" BACKLOG ", "backlog"},
      {"Active", "active"},
      {"done", "done"},
      {"declined", "Invalid status 'declined': expected active, backlog, or done"},
      {" closed ", "Invalid status ' closed ': expected active, backlog, or done"},
  };
  for (const auto& [word, expected] : cases) {
    const auto r = parse_issue_status(word);
    EXPECT_EQ(r ? std::string(issue_status_name(*r)) : r.error().message, expected);
  }
}

// A new-issue summary prints "-" for each empty list or absent owner, so its fields stay in fixed
// positions. The key is the exception: it is appended when given and otherwise left out.
TEST(StatusWords, BatchSummaries) {
  WorkspaceIssue issue;
  issue.id = "FIX-04";
  issue.title = "Do it";
  issue.source_file = "issues-active.md";
  EXPECT_EQ(batch_new_summary(issue, std::nullopt),
            "op=new \u2192 FIX-04 title=\"Do it\" status=BACKLOG document=issues-active.md labels=- files=- links=- "
            "depends_on=- decisions=- owner=-");
  issue.labels = {"a", "b"};
  issue.owner_id = "ana";
  issue.status = IssueStatus::Active;
  EXPECT_EQ(batch_new_summary(issue, std::string("api")),
            "op=new \u2192 FIX-04 title=\"Do it\" status=ACTIVE document=issues-active.md labels=a,b files=- links=- "
            "depends_on=- decisions=- owner=ana key=api");
  EXPECT_EQ(batch_set_summary("FIX-04", IssueStatus::Active), "op=set id=FIX-04 status=ACTIVE");
  // An edit prints a field when it is set. An unset decision list is omitted, while a set but
  // empty one prints "decisions=-", which tells clearing the list apart from leaving it alone.
  IssueEdit edit;
  EXPECT_EQ(batch_edit_summary("FIX-04", edit), "op=edit id=FIX-04");
  edit.decision_refs = Texts{};
  EXPECT_EQ(batch_edit_summary("FIX-04", edit), "op=edit id=FIX-04 decisions=-");
  edit.decision_refs = Texts{"DEC-01", "DEC-02"};
  EXPECT_EQ(batch_edit_summary("FIX-04", edit), "op=edit id=FIX-04 decisions=DEC-01,DEC-02");

  using Refs = std::vector<plans::PlanEntry>;
  const Refs two{{"local", "FIX-01"}, {"ops", "OPS-07"}};
  // Clear ignores any references passed to it, whereas the other operations print "-" when they
  // have none.
  const std::vector<std::tuple<BatchPlanOp, Refs, std::string>> plan_cases{
      {BatchPlanOp::Clear, two, "op=plan_clear"},
      {BatchPlanOp::Clear, {}, "op=plan_clear"},
      {BatchPlanOp::Set, two, "op=plan_set refs=local/FIX-01,ops/OPS-07"},
      {BatchPlanOp::Set, {}, "op=plan_set refs=-"},
      {BatchPlanOp::Add, {{"local", "FIX-01"}}, "op=plan_add refs=local/FIX-01"},
      {BatchPlanOp::Remove, two, "op=plan_remove refs=local/FIX-01,ops/OPS-07"},
      {BatchPlanOp::Remove, {}, "op=plan_remove refs=-"},
  };
  for (const auto& [op, refs, want] : plan_cases) EXPECT_EQ(batch_plan_summary(op, refs), want);
}

// Separators are not merged, so two spaces give two hyphens, but hyphens at either end are
// removed. The accented first letter therefore leaves nothing before "ber-cool", and blank text
// gives an empty slug.
TEST(StatusWords, Slugs) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"My Project!", "my-project"}, {"\u00dcber Cool", "ber-cool"}, {"a  b", "a--b"},
      {"--x--", "x"},                {"snake_case", "snake-case"},  {"  ", ""},
  };
  for (const auto& [text, slug] : cases) EXPECT_EQ(slugify(text), slug) << text;
  // The time is appended in lower case without its hyphens and colons, so 2026-04-01T12:00:00Z
  // becomes 20260401t120000z.
  EXPECT_EQ(project_slug("2026-04-01T12:00:00Z", "My Project"), "project-my-project-20260401t120000z");
}

TEST(ReferenceTexts, IssueIdsAndCrossProjectRefs) {
  struct Case {
    std::string text;
    bool issue_ref;
  };
  // Outer spaces are allowed but inner ones are not, and a bare number counts as a reference. The
  // number must fit 32 unsigned bits: 4294967295 passes and 4294967296 does not. Signs, lower-case
  // prefixes and the five-letter prefix are refused.
  const std::vector<Case> ids{{"FIX-01", true}, {" FIX-1 ", true}, {"FIX-+7", false}, {"FIX-1-2", false}, {"FIX- 1", false}, {"FIX-007", true}, {"42", true},
                              {"", false},      {"  ", false},     {"fix-1", false}, {"ABCDE-1", false},
                              {"FIX-", false},  {"FIX-4294967296", false}, {"FIX-4294967295", true}, {"-1", false}};
  for (const auto& c : ids) EXPECT_EQ(is_issue_ref(c.text), c.issue_ref) << c.text;

  // The string alternative of the variant carries the refusal, so it is tested before the parsed
  // reference is taken out.
  const auto show = [](const std::variant<CrossProjectRef, std::string>& r) {
    if (const auto* e = std::get_if<std::string>(&r)) return *e;
    const auto& ok = std::get<CrossProjectRef>(r);
    return ok.project_key + "|" + ok.issue_id;
  };
  // Both halves are trimmed, so " core :7" gives "core" and "7". A missing colon or an empty key
  // gets the general message, while a malformed key or id is named in its own.
  const std::vector<std::pair<std::string, std::string>> refs{
      {"core:FIX-01", "core|FIX-01"},
      {" core :7", "core|7"},
      {"FIX-01", "Invalid cross-project ref 'FIX-01'"},
      {":FIX-01", "Invalid cross-project ref ':FIX-01'"},
      {"c.re:FIX-01", "Invalid cross-project ref 'c.re:FIX-01': project key 'c.re' is malformed"},
      {"core:", "Invalid cross-project ref 'core:': issue id '' is malformed"},
  };
  for (const auto& [text, expected] : refs) EXPECT_EQ(show(parse_cross_project_ref(text)), expected) << text;
  EXPECT_EQ(split_comma_list(" a, ,b ,,"), (Texts{"a", "b"}));
  EXPECT_EQ(document_export_path(""), "issues-active.md");
  // Splitting accepts text that the reference check refuses. A well-formed prefixed number is
  // rewritten to at least two digits, so FIX-7 and FIX-007 both give "07". Text without a hyphen
  // gets the prefix ISS and keeps its digits, as "007" does. For "fix-9" the prefix is raised to
  // capitals but the 9 is not padded.
  const std::vector<std::pair<std::string, std::pair<std::string, std::string>>> splits{
      {"PLAT-03", {"PLAT", "03"}}, {"FIX-7", {"FIX", "07"}},   {"FIX-123", {"FIX", "123"}},
      {"FIX-007", {"FIX", "07"}},  {"007", {"ISS", "007"}},    {"fix-9", {"FIX", "9"}},
      {"-x", {"", "x"}},           {"ABCDEF-1", {"ABCDEF", "1"}}, {"FIX-+1", {"FIX", "+1"}},
      {"plain", {"ISS", "plain"}}, {"", {"ISS", ""}},          {" 17 ", {"ISS", "17"}}};
  for (const auto& [text, expected] : splits) EXPECT_EQ(split_issue_ref(text), expected) << text;
  // Trimming covers Unicode spaces and separators as well as the ASCII space.
  EXPECT_EQ(trim_text("\u00a0\u3000 x \u2028"), "x");
  // Characters are counted rather than bytes: this text takes five bytes in UTF-8 but has three
  // characters.
  EXPECT_EQ(char_count("\u00e9t\u00e9"), 3u);
}

// One issue has two comments and the other none, so index 0 is valid for the first and out of
// range for the second.
std::vector<WorkspaceIssue> two_issues() {
  WorkspaceIssue a;
  a.id = "FIX-01";
  a.comments = {{"ana", "t1", "one"}, {"bo", "t2", "two"}};
  WorkspaceIssue b;
  b.id = "FIX-02";
  return {a, b};
}

// Each case breaks one rule or two at once, and the message shows which check runs first: id
// shape, then blank text, then whether the issue exists. Index 2 is the first past the end of
// FIX-01's two comments.
TEST(Comments, RefusalsInCheckOrder) {
  struct Case {
    std::string name;
    std::function<std::string(std::vector<WorkspaceIssue>&)> op;
    std::string error;
  };
  const auto msg = [](const auto& r) { return r ? std::string("ok") : r.error().message; };
  const std::vector<Case> cases{
      {"malformed id beats blank text", [&](auto& i) { return msg(add_comment_by_id(i, "fix 7", "a", " ")); },
       "Malformed issue id 'fix 7'"},
      {"blank text beats unknown issue", [&](auto& i) { return msg(add_comment_by_id(i, "FIX-09", "a", "\n ")); },
       "Comment text must not be empty"},
      {"unknown issue", [&](auto& i) { return msg(add_comment_by_id(i, "FIX-09", "a", "x")); }, "Issue FIX-09 not found"},
      {"edit out of range", [&](auto& i) { return msg(edit_comment_by_id(i, "FIX-01", 2, "x")); },
       "Comment index 2 out of range for FIX-01"},
      {"edit blank", [&](auto& i) { return msg(edit_comment_by_id(i, "FIX-01", 0, "")); },
       "Comment text must not be empty"},
      {"remove out of range", [&](auto& i) { return msg(remove_comment_by_id(i, "FIX-02", 0)); },
       "Comment index 0 out of range for FIX-02"},
      {"take unknown", [&](auto& i) { return msg(take_issue_by_id(i, "FIX-03")); }, "Issue FIX-03 not found"},
  };
  for (const auto& c : cases) {
    auto issues = two_issues();
    // The snapshot is taken before the call so that a refusal which had already changed a comment
    // or removed an issue would show.
    const auto before = issues;
    EXPECT_EQ(c.op(issues), c.error) << c.name;
    EXPECT_EQ(issues, before) << c.name;
  }
}

// The steps share one list and depend on their order, because adding appends and removing shifts
// later comments down.
TEST(Comments, AddEditRemoveTake) {
  auto issues = two_issues();
  const auto added = add_comment_by_id(issues, "FIX-01", "   ", "\n  hello  \n", "2026-01-01T00:00:00Z");
  ASSERT_TRUE(added);
  // A blank author is stored as an empty string rather than refused, unlike blank text.
  EXPECT_EQ(*added, (CommentRecord{"", "2026-01-01T00:00:00Z", "hello"}));
  const auto edited = edit_comment_by_id(issues, "FIX-01", 1, " changed ");
  ASSERT_TRUE(edited);
  // Editing replaces the text and keeps the original author and time.
  EXPECT_EQ(*edited, (CommentRecord{"bo", "t2", "changed"}));
  const auto removed = remove_comment_by_id(issues, "FIX-01", 0);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->text, "one");
  // Two comments plus one added minus one removed leaves two. The edited comment moves from index
  // 1 to 0 and the added one from 2 to 1.
  ASSERT_EQ(issues[0].comments.size(), 2u);
  EXPECT_EQ(issues[0].comments[0].text, "changed");
  EXPECT_EQ(issues[0].comments[1].text, "hello");
  // Taking hands the issue to the caller and removes it from the list, so FIX-02 moves to index 0
  // and earlier indexes no longer hold.
  const auto taken = take_issue_by_id(issues, "FIX-01");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->id, "FIX-01");
  ASSERT_EQ(issues.size(), 1u);
  EXPECT_EQ(issues[0].id, "FIX-02");
}

}  // namespace
}  // namespace model::services::issues
