#include "ui/app/saves.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "git/runner.hpp"
#include "ui_fixture.hpp"

namespace ui::app {
namespace {

namespace fs = std::filesystem;
using ui_test::find;
using ui_test::make_issue;

model::commands::IssueFiling filing(std::string title) {
  model::commands::IssueFiling f;
  f.title = std::move(title);
  f.category = "ABC";
  return f;
}

class Saves : public ::testing::Test {
 protected:
  ui_test::TempProject project;
  view::FakeExecutor executor;
  view::Scope scope = view::Scope::root(executor);
  void TearDown() override { scope.dispose(); }

  std::vector<std::string> toast_texts(const DashboardSignals& s) {
    std::vector<std::string> out;
    for (const auto& t : s.toasts.peek()) out.push_back((t.is_error ? "error: " : "ok: ") + t.message);
    return out;
  }
  std::string store_ref_subject() {
    auto out = git::git_output_bounded(project.root().string(), {"log", "-1", "--format=%s", "refs/kavel/store"});
    return out ? *out : "";
  }
};

TEST_F(Saves, CreateEditAndDeleteGoThroughTheStoreAndCommit) {
  DashboardSignals s = project.signals();
  DesktopFiling filed;
  scope.run([&] { filed = create_issue_and_commit(s, filing("Login"), "Create failed: ", "Login"); });
  EXPECT_TRUE(filed.committed);
  ASSERT_TRUE(filed.id);
  const std::string id = *filed.id;
  ASSERT_NE(find(s.issues.peek(), id), nullptr);
  EXPECT_NE(find(project.open().issues, id), nullptr);
  EXPECT_EQ(store_ref_subject(), kUiCommitMessage);

  auto base = *find(s.issues.peek(), id);
  s.unsaved_edit.set(true);
  s.issues.update([](auto& l) { l[0].title = "Login form"; });
  scope.run([&] { EXPECT_TRUE(save_issue_with_conflict_check(s, id, base, "Edited " + id)); });
  EXPECT_EQ(find(project.open().issues, id)->title, "Login form");
  EXPECT_FALSE(s.unsaved_edit.peek());

  scope.run([&] { delete_issue_confirmed(s, id); });
  EXPECT_EQ(find(s.issues.peek(), id), nullptr);
  EXPECT_EQ(find(project.open().issues, id), nullptr);
  EXPECT_EQ(s.revision.peek(), 1u);
  EXPECT_EQ(toast_texts(s), (std::vector<std::string>{"ok: Created #" + id + " Login", "ok: Edited " + id}));
}

TEST_F(Saves, RefusedSavesKeepTheListAndSayWhy) {
  project.write_issue(make_issue("ABC-1", "Login"));
  DashboardSignals s = project.signals();
  scope.run([&] {
    // Unknown id: nothing at all.
    EXPECT_FALSE(save_issue_with_conflict_check(s, "NOPE-1", std::nullopt, "x"));
    // A filing the store refuses (a blocker it lacks) and a delete of an id
    // the store lacks.
    auto blocked = filing("Again");
    blocked.depends_on = {"ABC-9"};
    const DesktopFiling refused = create_issue_and_commit(s, blocked, "Create failed: ", "Again");
    EXPECT_FALSE(refused.id);
    EXPECT_FALSE(refused.committed);
  });
  EXPECT_EQ(project.open().issues.size(), 1u);
  s.issues.update([](auto& l) { l.push_back(make_issue("GONE-1", "Only here")); });
  scope.run([&] { delete_issue_confirmed(s, "GONE-1"); });
  // The issue stays listed: the store did not delete it.
  EXPECT_NE(find(s.issues.peek(), "GONE-1"), nullptr);
  EXPECT_EQ(s.revision.peek(), 0u);
  auto texts = toast_texts(s);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], "error: Create failed: Invalid depends_on ref 'ABC-9': local issue not found");
  EXPECT_EQ(texts[1], "error: Save failed: Issue GONE-1 not found");
}

TEST_F(Saves, AStaleEditRaisesAConflictAndKeepMineChecksAgainstWhatWasShown) {
  project.write_issue(make_issue("ABC-1", "Login"));
  DashboardSignals s = project.signals();
  auto base = *find(s.issues.peek(), "ABC-1");
  // An agent renames the issue while the user edits it.
  auto theirs = base;
  theirs.title = "Login (agent)";
  project.write_issue(theirs);
  s.unsaved_edit.set(true);
  s.issues.update([](auto& l) { l[0].title = "Login (mine)"; });
  scope.run([&] { EXPECT_FALSE(save_issue_with_conflict_check(s, "ABC-1", base, "Edited ABC-1")); });
  ASSERT_TRUE(s.pending_conflict.peek());
  EXPECT_EQ(s.pending_conflict.peek()->changed_fields, (std::vector<std::string>{"title"}));
  EXPECT_EQ(s.pending_conflict.peek()->remote_record.title, "Login (agent)");
  EXPECT_EQ(find(s.issues.peek(), "ABC-1")->title, "Login (mine)");  // what the user typed stays
  EXPECT_TRUE(s.unsaved_edit.peek());
  EXPECT_EQ(find(project.open().issues, "ABC-1")->title, "Login (agent)");

  // A third change arrives before the user answers: keeping mine does not
  // silently overwrite it.
  auto third = theirs;
  third.title = "Login (third)";
  project.write_issue(third);
  scope.run([&] { keep_local_version(s); });
  ASSERT_TRUE(s.pending_conflict.peek());
  EXPECT_EQ(s.pending_conflict.peek()->remote_record.title, "Login (third)");
  EXPECT_EQ(find(project.open().issues, "ABC-1")->title, "Login (third)");

  // Keep mine over the version now shown.
  scope.run([&] { keep_local_version(s); });
  EXPECT_FALSE(s.pending_conflict.peek());
  EXPECT_EQ(find(project.open().issues, "ABC-1")->title, "Login (mine)");
  EXPECT_EQ(s.toasts.peek().back().message, "Kept your version of ABC-1");
}

TEST_F(Saves, ADeleteWrittenButNotCommittedLeavesTheListAndSaysTheCommitFailed) {
  project.write_issue(make_issue("ABC-1", "Login"));
  project.write_issue(make_issue("ABC-2", "Logout"));
  DashboardSignals s = project.signals();
  // Git cannot move the store ref while another writer holds its lock.
  fs::path lock = project.root() / ".git" / "refs" / "kavel" / "store.lock";
  fs::create_directories(lock.parent_path());
  std::ofstream(lock) << "";
  scope.run([&] { delete_issue_confirmed(s, "ABC-1"); });
  // The store no longer holds the issue, so neither does the list; the
  // revision stays, as the delete is not committed yet.
  EXPECT_EQ(find(project.open().issues, "ABC-1"), nullptr);
  EXPECT_EQ(find(s.issues.peek(), "ABC-1"), nullptr);
  EXPECT_NE(find(s.issues.peek(), "ABC-2"), nullptr);
  EXPECT_EQ(s.revision.peek(), 0u);
  ASSERT_EQ(s.toasts.peek().size(), 1u);
  EXPECT_TRUE(s.toasts.peek()[0].is_error);
  EXPECT_TRUE(s.toasts.peek()[0].message.starts_with("Store commit failed: ")) << s.toasts.peek()[0].message;

  // An edit whose commit fails keeps the dashboard's own version as it was.
  auto base = *find(s.issues.peek(), "ABC-2");
  s.issues.update([](auto& l) { l[0].title = "Logout (mine)"; });
  scope.run([&] { EXPECT_FALSE(save_issue_with_conflict_check(s, "ABC-2", base, "Edited ABC-2")); });
  EXPECT_EQ(find(s.issues.peek(), "ABC-2")->title, "Logout (mine)");
  EXPECT_EQ(s.toasts.peek().size(), 2u);

  // The next commit carries both changes.
  fs::remove(lock);
  scope.run([&] { EXPECT_TRUE(save_issue_with_conflict_check(s, "ABC-2", std::nullopt, "Edited ABC-2")); });
  EXPECT_EQ(store_ref_subject(), kUiCommitMessage);
}

TEST_F(Saves, TakeTheirsAdoptsTheStoredVersionWithoutWriting) {
  project.write_issue(make_issue("ABC-1", "Login"));
  DashboardSignals s = project.signals();
  auto remote = make_issue("ABC-1", "Login (agent)");
  s.pending_conflict.set(IssueConflict{"ABC-1", {"title"}, make_issue("ABC-1", "mine"), remote, std::nullopt});
  s.unsaved_edit.set(true);
  s.issues.set({});
  scope.run([&] { take_remote_version(s); });
  ASSERT_EQ(s.issues.peek().size(), 1u);  // appended: the list no longer held it
  EXPECT_EQ(s.issues.peek()[0].title, "Login (agent)");
  EXPECT_FALSE(s.unsaved_edit.peek());
  EXPECT_FALSE(s.pending_conflict.peek());
  EXPECT_EQ(s.toasts.peek().back().message, "Adopted the latest ABC-1");
  EXPECT_EQ(find(project.open().issues, "ABC-1")->title, "Login");
}

}  // namespace
}  // namespace ui::app
