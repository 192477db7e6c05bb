/*
 * Checks how a store's root is found, how a new store is named and filled, and how git rule files
 * are extended around it. Discovery tests use placeholder files, since only names matter there,
 * while the init tests create a real store and load it back. The rule tests check the text
 * functions first and then the function that applies them to files in a repository, where a second
 * run must change nothing.
 */
#include "model/workspace/store_init.hpp"

#include <gtest/gtest.h>

#include "model/store/store_io.hpp"
#include "workspace_fixture.hpp"

namespace {
using namespace workspace_test;

// Marks `dir` as holding a store without writing a real one: discovery only
// looks at names.
void mark_store(const fs::path& dir, const char* file = "store.meta") { spit(dir / ".kavel" / file, "x"); }

// One folder layout and the root expected from it. The paths are relative to a temporary folder
// made anew for each case, so no case sees another's stores.
struct DiscoveryCase {
  const char* name;
  std::vector<const char*> stores;  // folders (relative) that hold a store
  const char* start;                // folder asked about
  const char* expected;             // the root found, relative
};

TEST(ResolveIssueRoot, FindsTheNearestStore) {
  const std::vector<DiscoveryCase> cases = {
      {"own store wins over docs/issues", {"w", "w/docs/issues"}, "w", "w"},
      {"store two levels up", {"repo"}, "repo/a/b", "repo"},
      {"parent's docs/issues before the repository root", {"repo", "repo/a/docs/issues"}, "repo/a/b", "repo/a/docs/issues"},
      {"legacy file alone counts", {"w"}, "w/sub", "w"},
      {"conventional sub-folder", {"w/kavel"}, "w", "w/kavel"},
      {"hidden sub-folder", {"w/.issues"}, "w", "w/.issues"},
      {"nothing anywhere", {}, "w/a", "w/a"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    // The case's name picks the marker file: one starting with "legacy" gets project.kavel, the
    // others store.meta. Renaming a case can therefore change what it tests.
    for (const char* s : c.stores) mark_store(tmp.path() / s, std::string(c.name).starts_with("legacy") ? "project.kavel" : "store.meta");
    fs::create_directories(tmp.path() / c.start);
    // Starting at repo/a/b with stores in repo and repo/a/docs/issues, the climb reaches a first
    // and takes its docs/issues before looking at repo. With no store found, the starting folder
    // itself comes back.
    EXPECT_EQ(model::workspace::resolve_issue_root(tmp.path() / c.start), tmp.path() / c.expected) << c.name;
  }
}

TEST(ResolveIssueRoot, SeveralConventionalFoldersWarnAndUseTheFirst) {
  TempDir tmp;
  mark_store(tmp.path() / "w/docs");
  mark_store(tmp.path() / "w/issues");
  testing::internal::CaptureStderr();
  // Both calls are made while standard error is captured, so a warning printed by either would
  // show up; the text is handed back in the result instead.
  const auto choice = model::workspace::choose_issue_root(tmp.path() / "w");
  EXPECT_EQ(model::workspace::resolve_issue_root(tmp.path() / "w"), tmp.path() / "w/docs");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "the library prints nothing itself";
  const std::string docs = (tmp.path() / "w/docs").string();
  EXPECT_EQ(choice.root, tmp.path() / "w/docs");
  // The chosen folder appears twice, once as the one in use and again in the list of candidates.
  EXPECT_EQ(choice.warning, "Warning: multiple issue roots found; using " + docs + "\n  - " + docs + "\n  - " +
                     (tmp.path() / "w/issues").string() + "\n");
}

// A store sits in the parent of the current folder, yet "." must come back as given: the relative
// path is not expanded into its real parents.
TEST(ResolveIssueRoot, DotDoesNotClimbAboveTheCurrentFolder) {
  TempDir tmp;
  mark_store(tmp.path());
  fs::create_directories(tmp.path() / "sub");
  const auto before = fs::current_path();
  fs::current_path(tmp.path() / "sub");
  const auto root = model::workspace::resolve_issue_root(".");
  // The current folder belongs to the whole process, so it is put back before the check and before
  // the temporary folder is removed from under it.
  fs::current_path(before);
  EXPECT_EQ(root, fs::path("."));
}

TEST(MarkdownProjectionDir, FollowsTheLayout) {
  TempDir tmp;
  mark_store(tmp.path() / "a");
  mark_store(tmp.path() / "b/docs/issues");
  // A store at an ordinary root projects into docs/issues below it. One that already lives in
  // docs/issues projects into itself, without nesting a second docs/issues, and a folder with no
  // store is returned unchanged.
  EXPECT_EQ(model::workspace::markdown_projection_dir(tmp.path() / "a"), tmp.path() / "a/docs/issues");
  EXPECT_EQ(model::workspace::markdown_projection_dir(tmp.path() / "b/docs/issues"), tmp.path() / "b/docs/issues");
  EXPECT_EQ(model::workspace::markdown_projection_dir(tmp.path() / "none"), tmp.path() / "none");
}

TEST(NewProjectStore, StartsWithTheCatalogueAndTheThreeDocuments) {
  const auto store = model::workspace::new_named_project_store("My-Project", "  My Project  ", "2026-04-01T12:00:00Z");
  // The id joins the lowercased name and the creation time stripped of punctuation:
  // 2026-04-01T12:00:00Z becomes 20260401t120000z.
  EXPECT_EQ(store.project.project_id, "project-my-project-20260401t120000z");
  EXPECT_EQ(store.project.key, "my-project");
  // Only the surrounding spaces are trimmed from the title; its case and inner space stay.
  EXPECT_EQ(store.project.title, "My Project");
  EXPECT_EQ(store.project.created_at, "2026-04-01T12:00:00Z");
  EXPECT_EQ(store.project.updated_at, "2026-04-01T12:00:00Z");
  EXPECT_EQ(store.project.default_issue_category, "ISS");
  // Count, first key and last key together pin the catalogue's size and the order of its ends, so
  // adding a label means updating this test.
  ASSERT_EQ(store.labels.entries.size(), 28u);
  EXPECT_EQ(store.labels.entries.front().key, "feat");
  EXPECT_EQ(store.labels.entries.back().key, "shelved");
  ASSERT_EQ(store.documents.entries.size(), 3u);
  const auto& first = store.documents.entries[0];
  EXPECT_EQ(first.document_id, "doc-0");
  EXPECT_EQ(first.key, "issues-active");
  EXPECT_EQ(first.export_path, "docs/issues/issues-active.md");
  EXPECT_EQ(first.title, "Active");
  EXPECT_EQ(first.status_hint, "active");
  EXPECT_EQ(store.documents.entries[2].export_path, "docs/issues/issues-done.md");
  EXPECT_EQ(store.metadata.generation, 0u);
  EXPECT_TRUE(store.issues.entries.empty());
  EXPECT_FALSE(store.named_plans.active_plan_id.has_value());
}

TEST(InitProjectName, ComesFromTheLastComponent) {
  // A run of unusable characters becomes one dash, so the two UTF-8 bytes of é give 'h-llo', and a
  // trailing run leaves none, as in 'My-Project'. Paths whose last component gives no name fall
  // back to 'project', while a trailing slash is ignored.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/tmp/My Project!", "My-Project"}, {".", "project"}, {"/tmp/a/..", "project"},
      {"/", "project"}, {"/tmp/héllo", "h-llo"}, {"/tmp/x/", "x"}};
  for (const auto& [in, out] : cases) EXPECT_EQ(model::workspace::init_project_name(in), out) << in;
}

TEST(InitStore, CreatesOnceAndRefusesASecondTime) {
  TempDir tmp;
  const fs::path dir = tmp.path() / "My Project!";
  // The folder has to be a repository for the two rule files checked below to be written; the next
  // test covers the other case.
  make_repo(dir);
  ASSERT_TRUE(model::workspace::init_store(dir).has_value());
  auto store = model::store::load_store(dir);
  ASSERT_TRUE(store.has_value()) << store.error().text();
  EXPECT_EQ(store->project.title, "My-Project");
  EXPECT_EQ(store->project.key, "my-project");
  // init_store is given no time, so only the part of the id before the time stamp can be
  // predicted.
  EXPECT_TRUE(store->project.project_id.starts_with("project-my-project-"));
  EXPECT_EQ(slurp(dir / ".gitignore"), ".kavel/\n**/.kavel/*.local.toml\n**/.kavel/cache/\n**/.kavel/worktrees/\n");
  EXPECT_EQ(slurp(dir / ".gitattributes"), "*.kavel binary\n.kavel/** binary\n");

  // Read before the second call so that the refusal can be shown to leave the existing store's
  // metadata byte for byte the same.
  const std::string meta_before = slurp(dir / ".kavel/store.meta");
  auto again = model::workspace::init_store(dir);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().text(), "Project store already exists at " + (dir / ".kavel").string());
  EXPECT_EQ(slurp(dir / ".kavel/store.meta"), meta_before);
}

// This relies on the temporary folder not lying inside a git repository itself.
TEST(InitStore, OutsideAnyRepositoryWritesNoRules) {
  TempDir tmp;
  ASSERT_TRUE(model::workspace::init_store(tmp.path() / "plain").has_value());
  EXPECT_FALSE(fs::exists(tmp.path() / "plain/.gitignore"));
  EXPECT_FALSE(fs::exists(tmp.path() / "plain/.gitattributes"));
}

TEST(IgnoreRules, AppendOnlyWhatIsMissing) {
  struct Case {
    const char* name;
    const char* text;
    // The complete new text, or nullopt when no rule is missing and there is nothing to write.
    std::optional<std::string> ignore;
  };
  const std::string all = ".kavel/\n**/.kavel/*.local.toml\n**/.kavel/cache/\n**/.kavel/worktrees/\n";
  const std::vector<Case> cases = {
      {"empty", "", all},
      {"line without newline", "target", "target\n" + all},
      {"complete", ".kavel/\n**/.kavel/*.local.toml\n**/.kavel/cache/\n**/.kavel/worktrees/\n", std::nullopt},
      {"short forms and spaces count", ".kavel/\r\n.kavel/*.local.toml\n  .kavel/worktrees/  \n.kavel/cache/\n",
       std::nullopt},
      {"one missing", ".kavel/\n**/.kavel/*.local.toml\n**/.kavel/cache/\n", ".kavel/\n**/.kavel/*.local.toml\n**/.kavel/cache/\n**/.kavel/worktrees/\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(model::workspace::with_ignore_rules(c.text), c.ignore) << c.name;

  EXPECT_EQ(model::workspace::with_attribute_rules("*.kavel  binary\n.kavel/** binary\n"),
            "*.kavel  binary\n.kavel/** binary\n*.kavel binary\n");
  EXPECT_EQ(model::workspace::with_attribute_rules("**/.kavel/** binary"), "**/.kavel/** binary\n*.kavel binary\n.kavel/** binary\n");
}

TEST(IgnoreRules, FoundFromANestedFolderAndStableOnASecondRun) {
  TempDir tmp;
  make_repo(tmp.path());
  spit(tmp.path() / ".gitignore", "build");
  fs::create_directories(tmp.path() / "a/b");
  // Called from two levels down, yet the .gitignore at the repository's root is the one extended.
  model::workspace::ensure_store_ignore_rules(tmp.path() / "a/b");
  const std::string once = slurp(tmp.path() / ".gitignore");
  EXPECT_EQ(once, "build\n.kavel/\n**/.kavel/*.local.toml\n**/.kavel/cache/\n**/.kavel/worktrees/\n");
  const auto written = fs::last_write_time(tmp.path() / ".gitignore");
  model::workspace::ensure_store_ignore_rules(tmp.path() / "a/b");
  EXPECT_EQ(slurp(tmp.path() / ".gitignore"), once);
  // Equal content alone would also pass if the same bytes were written again; the unchanged time
  // shows that the file was left alone.
  EXPECT_EQ(fs::last_write_time(tmp.path() / ".gitignore"), written);
}

TEST(IgnoreRules, LeaveAFileThatIsNotUtf8Untouched) {
  TempDir tmp;
  make_repo(tmp.path());
  // The byte 0xE9 opens a multi-byte sequence in UTF-8, and the newline after it cannot continue
  // one, so the text is invalid. Both files must keep these bytes and gain no rules.
  const std::string latin1 = "caf\xe9\n";
  spit(tmp.path() / ".gitignore", latin1);
  spit(tmp.path() / ".gitattributes", latin1);
  model::workspace::ensure_store_ignore_rules(tmp.path());
  EXPECT_EQ(slurp(tmp.path() / ".gitignore"), latin1);
  EXPECT_EQ(slurp(tmp.path() / ".gitattributes"), latin1);
}

}  // namespace
