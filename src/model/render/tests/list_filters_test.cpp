// Status badges, row search texts and filters, and the list-cleaning steps
// (the white-space-only change check on a real repository).
#include "model/render/list_filters.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "git/runner.hpp"

namespace model::render {

using namespace records;

namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

// The title is built from issue.id, not from id, since id has already been moved from at that
// point. "A-1" gives the title "Title A-1".
WorkspaceIssue issue_in(std::string id, IssueStatus status, std::string document, Texts labels = {}) {
  WorkspaceIssue issue;
  issue.id = std::move(id);
  issue.title = "Title " + issue.id;
  issue.status = status;
  issue.source_file = std::move(document);
  issue.labels = std::move(labels);
  return issue;
}

TEST(StatusBadge, StatusAndDocumentForms) {
  struct Case {
    const char* name;
    WorkspaceIssue issue;
    bool document_form;
    StatusBadge badge;
  };
  // Text and class follow the status when document_form is false and the document's title when it
  // is true, so in_progress.md gives "IN PROGRESS" and "in-progress". The colour weighs both: a
  // Done status gives green even for issues-active.md, a backlog document gives blue over an
  // Active status, and otherwise the status decides. "done-later" stays teal for a Declined issue
  // because "done" has to be the whole title.
  const Case cases[] = {
      {"declined", issue_in("A-1", IssueStatus::Declined, ""), false, {"DECLINED", "declined", "var(--teal)"}},
      {"active", issue_in("A-1", IssueStatus::Active, ""), false, {"ACTIVE", "active", "var(--orange)"}},
      {"backlog document wins over active status", issue_in("A-1", IssueStatus::Active, "issues-backlog.md"), true,
       {"BACKLOG", "backlog", "var(--blue)"}},
      {"done status wins", issue_in("A-1", IssueStatus::Done, "issues-active.md"), true,
       {"ACTIVE", "active", "var(--green)"}},
      {"empty title", issue_in("A-1", IssueStatus::Backlog, "issues-.md"), true, {"", "", "var(--blue)"}},
      {"spaces become dashes", issue_in("A-1", IssueStatus::Declined, "in_progress.md"), true,
       {"IN PROGRESS", "in-progress", "var(--teal)"}},
      {"whole word only", issue_in("A-1", IssueStatus::Declined, "done-later.md"), true,
       {"DONE LATER", "done-later", "var(--teal)"}},
  };
  for (const auto& c : cases) EXPECT_EQ(status_badge_text(c.issue, c.document_form), c.badge) << c.name;
}

// The parts are joined by single spaces and an empty part keeps its separator. Here the third,
// fifth and sixth parts are empty, which gives two spaces after "fix-12" and three after "crash".
TEST(IssueSearchText, JoinsNineLowerCasedParts) {
  WorkspaceIssue issue = issue_in("FIX-12", IssueStatus::Active, "issues-active.md", {"UX", "Api"});
  issue.title = "Crash On Save";
  issue.resolution = "Fixed the CRASH";
  EXPECT_EQ(issue_search_text(issue, "ACTIVE"), "crash on save fix-12  fixed the crash   issues-active.md active ux api");
  issue.superseded_by = "FIX-13";
  // With no labels and an empty badge text the last two parts are empty, so the text ends in two
  // spaces. superseded_by now fills the sixth place.
  issue.labels.clear();
  EXPECT_EQ(issue_search_text(issue, ""), "crash on save fix-12  fixed the crash  fix-13 issues-active.md  ");
}

TEST(LowercaseFilterText, TextLabelsAndStatus) {
  std::vector<IssueRow> rows;
  rows.push_back(make_issue_row(issue_in("FIX-12", IssueStatus::Active, "", {"UI"}), false));
  rows.push_back(make_issue_row(issue_in("FIX-2", IssueStatus::Done, "", {"ui", "urgent"}), false));
  rows.push_back(make_issue_row(issue_in("UX-1", IssueStatus::Backlog, ""), false));
  rows[2].issue.resolution = "mentions Crash";
  // The row is made again after the resolution changes, so that whatever make_issue_row derives
  // from the issue takes in the new text.
  rows[2] = make_issue_row(rows[2].issue, false);
  struct Case {
    const char* name;
    std::string query;
    Texts labels;
    // True accepts a row that has one of the labels, false asks for all of them.
    bool any;
    std::optional<IssueStatus> status;
    Texts ids;
  };
  // "  FIX-1 " is trimmed and matched without regard to case, as a substring: it lies in "fix-12"
  // but not in "fix-2". The label "ui" also finds "UI". "done" occurs in no title or id, so FIX-2
  // is found through its badge text.
  const Case cases[] = {
      {"nothing set", "", {}, false, std::nullopt, {"FIX-12", "FIX-2", "UX-1"}},
      {"substring of an id", "  FIX-1 ", {}, false, std::nullopt, {"FIX-12"}},
      {"resolution text", "crash", {}, false, std::nullopt, {"UX-1"}},
      {"any label", "", {"ui", "urgent"}, true, std::nullopt, {"FIX-12", "FIX-2"}},
      {"all labels", "", {"ui", "urgent"}, false, std::nullopt, {"FIX-2"}},
      {"status", "", {}, false, IssueStatus::Backlog, {"UX-1"}},
      {"badge text counts", "done", {}, false, std::nullopt, {"FIX-2"}},
  };
  for (const auto& c : cases) {
    Texts ids;
    for (const auto& row : lowercase_filter_text(rows, c.query, c.labels, c.any, c.status)) ids.push_back(row.issue.id);
    EXPECT_EQ(ids, c.ids) << c.name;
  }
}

TEST(ListCleaning, KeepsItemsInOrder) {
  EXPECT_EQ(next_trimmed_item({"  ", "a ", "", " b\t"}), (Texts{"a", "b"}));
  // Parentheses and dollar signs are peeled off the ends, nested ones too, so "$($(x))" gives "x".
  // Items with nothing left, such as "$()" and "((", are dropped.
  EXPECT_EQ(strip_command_substitution({"$(git", "(cd", "status)", "$()", "$($(x))", "((", "plain"}),
            (Texts{"git", "cd", "status", "x", "plain"}));
  // The lower-cased item must equal a set member as a whole, which leaves out "bugs". Matches keep
  // their own spelling.
  EXPECT_EQ(next_item_in_lowercase_set({"BUG", "bugs", "Bug"}, {"bug"}), (Texts{"BUG", "Bug"}));
  // Repeated items stay: this is a filter, not a set operation.
  EXPECT_EQ(next_item_not_in_set({"a", "b", "a", "c"}, {"b"}), (Texts{"a", "a", "c"}));
}

TEST(ListCleaning, SourcePathsWithWhiteSpaceOnlyChanges) {
  // mkdtemp writes the final name over the X characters, so it needs a writable string rather than
  // a literal.
  std::string pattern = (fs::temp_directory_path() / "kavel-filters-XXXXXX").string();
  const fs::path root = ::mkdtemp(pattern.data());
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next git command runs.
  auto write = [&](const std::string& name, const std::string& text) { std::ofstream(root / name) << text; };
  auto git = [&](const std::vector<std::string>& args) { EXPECT_TRUE(git::git_run(root.string(), args)); };
  git({"init", "-q", "-b", "main"});
  // The name and email are set in this repository so that the commits do not depend on the git
  // settings of the machine.
  git({"config", "user.name", "t"});
  git({"config", "user.email", "t@example.invalid"});
  write("spaces.cpp", "int a = 1;\n");
  write("real.cpp", "int b = 1;\n");
  write("notes.md", "text\n");
  write("skip.cpp", "int c = 1;\n");
  git({"add", "."});
  git({"commit", "-qm", "base"});
  // The second commit gives each file a different reason to be kept or dropped: spaces.cpp differs
  // in white space alone, real.cpp changes 1 to 2, notes.md changes white space but is not source
  // code, and skip.cpp changes white space but is named in the exclusion set.
  write("spaces.cpp", "int  a  =  1;\n");
  write("real.cpp", "int b = 2;\n");
  write("notes.md", "text \n");
  write("skip.cpp", "int c =  1;\n");
  git({"commit", "-qam", "head"});
  EXPECT_EQ(next_source_path({"spaces.cpp", "real.cpp", "notes.md", "skip.cpp"}, {"skip.cpp"}, root, "HEAD~1", "HEAD"),
            (Texts{"spaces.cpp"}));
  fs::remove_all(root);
}

}  // namespace
}  // namespace model::render
