/*
 * Checks how issues that were finished without a closing time get one, first through the commit
 * function called directly and then through the effect that a dashboard runs. What matters in both
 * is restraint: the repair touches the listed issues as the store holds them now, and makes no
 * commit when there is nothing to repair. The store's head commit before and after serves as proof
 * of that.
 */
#include "ui/app/background.hpp"

#include <gtest/gtest.h>

#include "git/runner.hpp"
#include "ui_fixture.hpp"

namespace ui::app {
namespace {

using namespace std::chrono_literals;
using model::records::IssueStatus;
using ui_test::find;
using ui_test::make_issue;

class TimestampRepair : public ::testing::Test {
 protected:
  ui_test::TempProject project;
  view::FakeExecutor executor;
  view::Scope scope = view::Scope::root(executor);
  std::vector<std::string> lines;
  void TearDown() override {
    EXPECT_TRUE(wait_for_background_commits(10s));
    scope.dispose();
  }
  CommitReport report() {
    // lines has no lock, so where a background commit may use this callback, the test reads it
    // after wait_for_background_commits.
    return [this](std::string line) { lines.push_back(std::move(line)); };
  }
  // An unresolved ref gives an empty string. Equal values before and after an action mean that it
  // added no commit to the store.
  std::string store_head() {
    return git::git_output_bounded(project.root().string(), {"rev-parse", "-q", "--verify", "refs/kavel/store"})
        .value_or("");
  }
};

TEST_F(TimestampRepair, OnlyTheIssuesThatNeedItAreWrittenAsTheStoreHoldsThemNow) {
  auto closed = make_issue("ABC-1", "Finished without a time");
  closed.status = IssueStatus::Done;
  project.write_issue(closed);
  project.write_issue(make_issue("ABC-2", "Fine"));
  auto at_open = project.open().issues;
  ASSERT_FALSE(find(at_open, "ABC-1")->closed_at);
  const std::string now = "2026-03-04T05:06:07Z";
  EXPECT_EQ(issues_needing_timestamps(at_open, now), (std::vector<std::string>{"ABC-1"}));

  // An agent renames both after the window loaded them.
  for (const char* id : {"ABC-1", "ABC-2"}) {
    auto issue = *find(project.open().issues, id);
    issue.title = std::string("Renamed ") + id;
    project.write_issue(issue);
  }
  // Only ids are passed, not the issues loaded earlier; writing back at_open would undo the
  // renames.
  commit_normalized_issues(project.root(), {"ABC-1"}, now, report());
  auto stored = project.open().issues;
  EXPECT_EQ(find(stored, "ABC-1")->closed_at, now);
  EXPECT_EQ(find(stored, "ABC-1")->title, "Renamed ABC-1");
  EXPECT_EQ(find(stored, "ABC-2")->title, "Renamed ABC-2");
  EXPECT_TRUE(lines.empty()) << lines.front();
  // Already repaired (by anyone): nothing is written.
  const std::string head = store_head();
  // The stamp differs from the first on purpose: a second write would show as a 2030 closing time
  // and a moved head.
  commit_normalized_issues(project.root(), {"ABC-1"}, "2030-01-01T00:00:00Z", report());
  EXPECT_EQ(project.open().issues.size(), 2u);
  EXPECT_EQ(find(project.open().issues, "ABC-1")->closed_at, now);
  EXPECT_EQ(store_head(), head);
}

TEST_F(TimestampRepair, TheEffectRunsOncePerDashboardWithOneStamp) {
  auto a = make_issue("ABC-1", "Done");
  a.status = IssueStatus::Done;
  auto b = make_issue("ABC-2", "Declined");
  b.status = IssueStatus::Declined;
  project.write_issue(a);
  project.write_issue(b);
  project.write_issue(make_issue("ABC-3", "Fine"));
  Dashboard d;
  d.root = project.root();
  d.s = project.signals();
  scope.run([&] { normalize_timestamps_effect(d, report()); });
  EXPECT_TRUE(d.forms.normalize_guard.peek());
  const auto& shown = d.s.issues.peek();
  ASSERT_TRUE(find(shown, "ABC-1")->closed_at);
  // Both issues get the same stamp because it is taken once for the run, not once per issue.
  EXPECT_EQ(find(shown, "ABC-1")->closed_at, find(shown, "ABC-2")->closed_at);
  ASSERT_TRUE(wait_for_background_commits(10s));
  EXPECT_EQ(find(project.open().issues, "ABC-2")->closed_at, find(shown, "ABC-2")->closed_at);
  // Later changes of the list do not run it again.
  d.s.issues.update([](auto& list) { list.push_back(make_issue("ABC-9", "x")); list.back().status = IssueStatus::Done; });
  EXPECT_FALSE(find(d.s.issues.peek(), "ABC-9")->closed_at);

  // A dashboard whose issues are all complete writes nothing.
  const std::string head = store_head();
  // A new dashboard has its own normalize_guard, so the effect really runs here and finds nothing
  // to do, rather than being held back by the earlier run.
  Dashboard fresh;
  fresh.root = project.root();
  fresh.s = project.signals();
  scope.run([&] { normalize_timestamps_effect(fresh, report()); });
  ASSERT_TRUE(wait_for_background_commits(10s));
  EXPECT_EQ(store_head(), head);
  EXPECT_TRUE(lines.empty());
}

}  // namespace
}  // namespace ui::app
