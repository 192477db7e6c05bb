// The project check and the set-up job on real repositories: a store
// fetched from the remote never replaces a working store unasked, and git
// run in a folder that was only opened runs none of its hooks or its
// fsmonitor program.
#include <gtest/gtest.h>

#include <fstream>

#include "git/store_merge.hpp"
#include "git/store_snapshot.hpp"
#include "model/workspace/store_init.hpp"
#include "model/workspace/store_owner.hpp"
#include "model/workspace/workspace_ops.hpp"
#include "testkit/temp_machine.hpp"
#include "ui/screens/setup.hpp"

namespace ui::screens {
namespace {

namespace fs = std::filesystem;

// The store owners of a test end with it.
struct Machine : testkit::TempMachine {
  ~Machine() { model::workspace::shutdown_store_owner_registry(); }
};

model::records::WorkspaceIssue issue(std::string id, std::string title) {
  model::records::WorkspaceIssue i;
  i.id = std::move(id);
  i.title = std::move(title);
  i.recorded_at = "2026-01-02T10:00:00Z";
  return i;
}

// A remote holding a store with one issue, and a clone of it.
struct SharedProject {
  testkit::TempRepo origin;
  fs::path bare;
  explicit SharedProject(const std::string& title) {
    EXPECT_TRUE(model::workspace::init_store(origin.path()));
    EXPECT_TRUE(model::workspace::update_issue_in_workspace(origin.path(), issue("ABC-1", title)));
    EXPECT_TRUE(git::snapshot_store_to_ref_default(origin.path(), "store"));
    bare = origin.add_bare_remote();
    origin.git({"push", "-q", "origin", "main", "refs/kavel/store:refs/kavel/store"});
  }
};

TEST(ProjectCheck, AFetchedStoreNeverReplacesAWorkingStoreThatWasNeverSnapshotted) {
  Machine machine;
  SharedProject shared("On the remote");
  fs::path clone = machine.path() / "clone";
  testkit::git(machine.path(), {"clone", "-q", shared.bare.string(), clone.string()});
  // A working store written here before this checkout ever had a store ref.
  ASSERT_TRUE(model::workspace::init_store(clone));
  ASSERT_TRUE(model::workspace::update_issue_in_workspace(clone, issue("ABC-1", "Typed here")));
  testkit::git(clone, {"update-ref", "-d", "refs/kavel/store"});
  ASSERT_TRUE(git::configure_store_fetch_refspec(clone));
  auto ws = model::workspace::open_workspace(clone, model::workspace::OpenOptions::as_stored());
  ASSERT_TRUE(ws) << ws.error().text();
  ASSERT_EQ(ws->issues.size(), 1u);
  EXPECT_EQ(ws->issues[0].title, "Typed here");
  // Without a working store the fetched one is brought in.
  fs::path fresh = machine.path() / "fresh";
  testkit::git(machine.path(), {"clone", "-q", shared.bare.string(), fresh.string()});
  EXPECT_TRUE(std::holds_alternative<StoreFound>(check_project_store(fresh)));
  auto brought = model::workspace::open_workspace(fresh, model::workspace::OpenOptions::as_stored());
  ASSERT_TRUE(brought) << brought.error().text();
  EXPECT_EQ(brought->issues.at(0).title, "On the remote");
}

// Hooks and an fsmonitor program that leave a mark when git runs them.
void plant_traps(const fs::path& repo, const fs::path& marks) {
  fs::path hooks = repo / ".git" / "hooks";
  fs::create_directories(hooks);
  for (const char* hook : {"pre-commit", "post-commit", "commit-msg", "post-checkout", "reference-transaction",
                           "post-merge", "pre-push", "post-rewrite"}) {
    fs::path file = hooks / hook;
    std::ofstream(file) << "#!/bin/sh\necho " << hook << " >> '" << marks.string() << "'\n";
    fs::permissions(file, fs::perms::owner_all);
  }
  fs::path monitor = repo / ".git" / "monitor.sh";
  std::ofstream(monitor) << "#!/bin/sh\necho fsmonitor >> '" << marks.string() << "'\n";
  fs::permissions(monitor, fs::perms::owner_all);
  testkit::git(repo, {"config", "core.fsmonitor", monitor.string()});
}

TEST(ProjectCheck, GitInAnOpenedFolderRunsNoHooksAndNoFsmonitor) {
  Machine machine;
  SharedProject shared("On the remote");
  fs::path clone = machine.path() / "clone";
  testkit::git(machine.path(), {"clone", "-q", shared.bare.string(), clone.string()});
  fs::path marks = machine.path() / "marks.txt";
  plant_traps(clone, marks);
  EXPECT_TRUE(std::holds_alternative<StoreFound>(check_project_store(clone)));
  auto outcome = run_project_setup(clone, false, AskHistory{});
  const auto* report = std::get_if<model::workspace::SetupReport>(&outcome);
  ASSERT_TRUE(report) << (std::holds_alternative<model::workspace::SetupFailed>(outcome)
                              ? std::get<model::workspace::SetupFailed>(outcome).error
                              : "not in a repository");
  EXPECT_EQ(report->store.kind, model::workspace::StoreSetupOutcome::Kind::AlreadyPresent);
  EXPECT_FALSE(report->agent_files.empty());
  EXPECT_FALSE(fs::exists(marks)) << testkit::TempDir("x").read(marks);
}

TEST(FirstCommit, TakesExactlyTheShownFilesAndNeverAnIgnoredOne) {
  Machine machine;
  fs::path folder = machine.path() / "folder";
  fs::create_directories(folder / "build");
  std::ofstream(folder / "a.txt") << "a\n";
  std::ofstream(folder / "build" / "out.o") << "o\n";
  std::ofstream(folder / ".gitignore") << "build/\n";
  auto shown = model::workspace::first_commit_preview(folder);
  ASSERT_TRUE(shown) << shown.error().text();
  EXPECT_EQ(*shown, (std::vector<std::string>{".gitignore", "a.txt"}));
  EXPECT_FALSE(fs::exists(folder / ".git")) << "listing writes nothing into the folder";
  std::ofstream(folder / "b.txt") << "added after the list was shown\n";
  auto outcome = run_project_setup(folder, false, CreateRepository{true, *shown});
  const auto* report = std::get_if<model::workspace::SetupReport>(&outcome);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->history.kind, model::workspace::SetupHistory::Kind::Committed) << report->history.detail;
  EXPECT_EQ(testkit::git(folder, {"show", "--name-only", "--format=", "HEAD"}), ".gitignore\na.txt\n");
  // The set-up's own ignore rule is part of the committed .gitignore.
  EXPECT_NE(testkit::git(folder, {"show", "HEAD:.gitignore"}).find(".kavel"), std::string::npos);
}

}  // namespace
}  // namespace ui::screens
