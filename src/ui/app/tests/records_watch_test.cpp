/*
 * Checks the path from a changed file to the dashboard's signals. classify_record_changes first
 * turns raw paths into a reload request: nothing, a few issues, or everything. The LiveReload
 * tests then write to a real temporary project and pump a fake executor until the signals show the
 * change, or call the reload steps directly. Reloads must give way to an unsaved edit or a newer
 * local change and run again later.
 */
#include "ui/app/records_watch.hpp"

#include <gtest/gtest.h>

#include "model/workspace/store_owner.hpp"
#include "ui_fixture.hpp"

namespace ui::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The paths are compared as names: nothing here creates a file under the root.
TEST(RecordChangesClassify, IssueShardsStoreMetaAndEverythingElse) {
  const fs::path root = "/w/proj";
  const fs::path issues = root / ".kavel/records/issues";
  struct Case {
    std::string name;
    std::vector<fs::path> paths;
    bool force;
    std::optional<RecordChanges> expected;
  };
  std::vector<fs::path> nine, eight;
  for (int i = 1; i <= 9; ++i) nine.push_back(issues / ("A-" + std::to_string(i) + ".rec"));
  // Eight and nine stand on either side of the limit: up to eight issues are reloaded one by one,
  // a ninth turns the request into a full reload without a list.
  eight.assign(nine.begin(), nine.begin() + 8);
  auto stems = [](int n) {
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i) out.push_back("A-" + std::to_string(i));
    return out;
  };
  // The expected value holds the issue ids, then whether store.meta changed, then whether all must
  // be reloaded. No value means that nothing needs a reload. Ids come without repeats: A-1 is
  // given twice and listed once. A path that is neither ignored, an issue shard nor store.meta
  // leads to a full reload, and `force` does so even when the paths are ignored.
  const Case cases[] = {
      {"three shards, one twice", {issues / "A-1.rec", issues / "A-2.rec", issues / "A-1.rec", issues / "A-3.rec"}, false,
       RecordChanges{{"A-1", "A-2", "A-3"}, false, false}},
      {"eight is partial", eight, false, RecordChanges{stems(8), false, false}},
      {"nine is full", nine, false, RecordChanges{stems(9), false, true}},
      {"store.meta alone", {root / ".kavel/store.meta"}, false, RecordChanges{{}, true, false}},
      {"ignored only",
       {root / ".kavel/window.local.toml", issues / "A-1.rec.lock", issues / "x.tmp123", root / ".git/index"},
       false, std::nullopt},
      {"ignored only but forced", {root / ".kavel/window.local.toml"}, true, RecordChanges{{}, false, true}},
      {"a readme in the root", {root / "README.md"}, false, RecordChanges{{}, false, true}},
      {"a decision shard", {root / ".kavel/records/decisions/D-1.rec"}, false, RecordChanges{{}, false, true}},
      {"a bare .rec and the folder", {issues / ".rec"}, false, RecordChanges{{}, false, true}},
      {"the issues folder itself", {issues}, false, RecordChanges{{}, false, true}},
      {"an issue-like name elsewhere", {root / "issues/A-1.rec"}, false, RecordChanges{{}, false, true}},
  };
  for (const auto& c : cases) EXPECT_EQ(classify_record_changes(c.paths, c.force, root), c.expected) << c.name;
}

TEST(RecordChangesClassify, IgnoredPaths) {
  EXPECT_TRUE(is_ignored_watch_path("/w/.git/HEAD"));
  EXPECT_TRUE(is_ignored_watch_path("/w/.kavel/a.local.toml"));
  EXPECT_TRUE(is_ignored_watch_path("/w/.kavel/owner.lock"));
  EXPECT_TRUE(is_ignored_watch_path("/w/.kavel/records/issues/.A-1.rec.tmp.123"));
  EXPECT_FALSE(is_ignored_watch_path("/w/.kavel/store.meta"));
  // The match is on the whole folder name .git, not on names that begin with it.
  EXPECT_FALSE(is_ignored_watch_path("/w/.gitignore"));
  // A trailing slash leaves an empty file name, which must not count as ignored.
  EXPECT_FALSE(is_ignored_watch_path("/w/"));
}

class LiveReload : public ::testing::Test {
 protected:
  ui_test::TempProject project;
  view::FakeExecutor executor;
  // Declared after the executor it runs on, so it is destroyed first.
  view::Scope scope = view::Scope::root(executor);
  std::vector<std::string> log;
  // Ends the watchers started on the scope while `log`, which their callbacks write to, still
  // exists.
  void TearDown() override { scope.dispose(); }
};

TEST_F(LiveReload, AnotherWritersChangeReachesTheSignalsAndAnUnsavedEditHoldsItBackUntilSaved) {
  project.write_issue(ui_test::make_issue("ABC-1", "First"));
  DashboardSignals s = project.signals();
  ASSERT_EQ(s.issues.peek().size(), 1u);
  // Started once ABC-1 is already in the signals, so whatever appears later must have come through
  // the watcher.
  auto watcher = RecordsWatcher::start(scope, project.root(), s, [&](const std::string& l) { log.push_back(l); });

  project.write_issue(ui_test::make_issue("ABC-2", "Second"));
  ASSERT_TRUE(ui_test::pump_until(executor, [&] { return ui_test::find(s.issues.peek(), "ABC-2"); }));
  EXPECT_EQ(s.issues.peek().size(), 2u);

  // While the user edits, reloads do not replace the list...
  s.unsaved_edit.set(true);
  project.write_issue(ui_test::make_issue("ABC-3", "Third"));
  // The condition never holds, so this pumps for the full time; the result is of no interest.
  ui_test::pump_until(executor, [&] { return false; }, 800ms);  // long enough for a reload to run
  EXPECT_EQ(ui_test::find(s.issues.peek(), "ABC-3"), nullptr);
  // ...and once the edit is saved, the dropped reload runs again.
  s.unsaved_edit.set(false);
  // No file is written after the edit ends: clearing the flag alone has to bring ABC-3 in.
  EXPECT_TRUE(ui_test::pump_until(executor, [&] { return ui_test::find(s.issues.peek(), "ABC-3"); }));
  EXPECT_TRUE(log.empty()) << log.front();
}

// No watcher here: the test goes through classify, run and apply by hand, so there is no timing to
// wait for.
TEST_F(LiveReload, PartialReloadUpdatesInPlaceAndRemovesDeletedShards) {
  project.write_issue(ui_test::make_issue("ABC-1", "First"));
  project.write_issue(ui_test::make_issue("ABC-2", "Second"));
  DashboardSignals s = project.signals();
  // Looks at the path alone, so it may come before the write; the record is read in
  // run_store_reload, which must come after it.
  auto changes = classify_record_changes({project.root() / ".kavel/records/issues/ABC-1.rec"}, false, project.root());
  ASSERT_TRUE(changes);
  auto edited = ui_test::make_issue("ABC-1", "First, edited");
  project.write_issue(edited);
  apply_store_reload(s, run_store_reload(project.root(), *changes));
  ASSERT_EQ(s.issues.peek().size(), 2u);
  // Still at index 0: the record was replaced where it stood, not removed and appended.
  EXPECT_EQ(s.issues.peek()[0].title, "First, edited");

  PartialReload gone;
  // An id without a record means that its shard is gone. ABC-1 is still on disk here, so the
  // removal comes from this update alone.
  gone.updates.emplace_back("ABC-1", std::nullopt);
  apply_store_reload(s, gone);
  ASSERT_EQ(s.issues.peek().size(), 1u);
  EXPECT_EQ(s.issues.peek()[0].id, "ABC-2");
}

TEST_F(LiveReload, AReloadThatRacedALocalChangeIsDroppedAndRunsAgain) {
  project.write_issue(ui_test::make_issue("ABC-1", "First"));
  DashboardSignals s = project.signals();
  auto watcher = RecordsWatcher::start(scope, project.root(), s, [&](const std::string& l) { log.push_back(l); });
  project.write_issue(ui_test::make_issue("ABC-2", "Second"));
  ASSERT_TRUE(executor.wait_for_post(5s));  // the watcher's wake-up
  executor.run_ready();                    // the quiet period starts
  executor.advance(30ms);                  // the pass: the reload runs on the pool
  // The pass began under the older revision, so its result must be dropped and the reload
  // repeated.
  s.revision.set(s.revision.peek() + 1);   // a local change meanwhile
  ASSERT_TRUE(ui_test::pump_until(executor, [&] { return ui_test::find(s.issues.peek(), "ABC-2"); }));
  // Counts the repeat alone; the dropped pass is not an applied one.
  EXPECT_EQ(watcher->applied(), 1u);
  EXPECT_TRUE(log.empty()) << log.front();
}

TEST_F(LiveReload, AStoreOwnerEventReloadsEverything) {
  DashboardSignals s = project.signals();
  // No file changes after this, so the event sent below is what has to cause the reload.
  auto watcher = RecordsWatcher::start(scope, project.root(), s, [&](const std::string& l) { log.push_back(l); });
  // Something only this window holds, which a partial reload would keep.
  s.people.set({model::records::PersonRecord{"ghost", "Ghost", {}, {}, {}}});
  auto owner = model::workspace::store_owner_for(project.root());
  ASSERT_TRUE(owner);
  (*owner)->events.send(model::workspace::StoreOwnerEvent{project.root(), 1});
  // The store has no people, so an empty list proves that the whole state was read again.
  EXPECT_TRUE(ui_test::pump_until(executor, [&] { return s.people.peek().empty(); }));
  EXPECT_TRUE(log.empty()) << log.front();
}

TEST_F(LiveReload, StartUpFailuresAreOneLineEachAndMissingFoldersAreSkippedQuietly) {
  DashboardSignals s;
  const fs::path missing = project.scratch("no-such-folder");
  {
    // A child scope, so this watcher can be ended before the next one starts while the fixture's
    // scope lives on.
    view::Scope dashboard = scope.child();
    auto watcher = RecordsWatcher::start(dashboard, missing, s, [&](const std::string& l) { log.push_back(l); });
    dashboard.dispose();
  }
  // One line in all, although the folders below the missing root are missing as well.
  ASSERT_EQ(log.size(), 1u);
  // Finding the text at position 0 makes this a prefix check; the system's own error text after it
  // is left open.
  EXPECT_EQ(log[0].rfind("Failed to watch " + missing.string() + ": ", 0), 0u) << log[0];

  // A folder without .kavel: only the root is watched, and no watch fails.
  log.clear();
  const fs::path plain = project.scratch("plain");
  fs::create_directories(plain);
  {
    view::Scope dashboard = scope.child();
    auto watcher = RecordsWatcher::start(dashboard, plain, s, [&](const std::string& l) { log.push_back(l); });
    dashboard.dispose();
  }
  // Other lines may be logged; just a failed watch is ruled out.
  for (const auto& line : log) EXPECT_EQ(line.find("Failed to watch"), std::string::npos) << line;
}

}  // namespace
}  // namespace ui::app
