// Label, file and reference catalogs, and the linked-project overview over
// real linked stores.
#include "model/commands/cli_render_catalog.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "git/linked_cache.hpp"
#include "git/runner.hpp"
#include "model/workspace/linked_projects.hpp"
#include "model/workspace/store_init.hpp"
#include "model/workspace/workspace.hpp"

namespace model::commands {

using namespace records;
using namespace store;
using namespace workspace;

namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

// The UTF-8 bytes of the em dash, spelled out so that the comparison doesn't depend on the source
// encoding.
const std::string kDash = "\xe2\x80\x94";

WorkspaceIssue issue(std::string id, IssueStatus status = IssueStatus::Backlog) {
  WorkspaceIssue i;
  i.id = std::move(id);
  i.title = "Title " + i.id;
  i.status = status;
  return i;
}

// Runs each catalog over a workspace with repeats and over one with nothing to list. Repeats count
// singly, and entries are sorted by byte value.
TEST(Catalogs, CountEveryOccurrenceInByteOrder) {
  Workspace ws;
  auto a = issue("FIX-01");
  // Labels are folded to lower case before counting: "Urgent" here and "urgent" in the other issue
  // give "urgent (2)".
  a.labels = {"Urgent", "ux"};
  // The same path twice in one issue counts twice. Paths keep their case, and "B" (0x42) sorts
  // before "a" (0x61).
  a.files = {"src/a.rs", "B", "src/a.rs"};
  a.links = {"FIX-02", "core:FIX-01"};
  // A declined issue still contributes to the counts.
  auto b = issue("FIX-02", IssueStatus::Declined);
  b.labels = {"urgent"};
  // Paths aren't normalized: the backslash spelling is an entry of its own, and it sorts after
  // "src/a.rs" because '/' is 0x2F and '\' is 0x5C.
  b.files = {"src\\a.rs", "a"};
  // References keep their case too, so these are two entries of one each.
  b.depends_on = {"FIX-01", "fix-01"};
  ws.issues = {a, b};

  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*render)(std::ostream&, const Workspace&);
    std::string full, empty;
  };
  const Case cases[] = {
      {"labels", [](std::ostream& o, const Workspace& w) { cli_labels(o, w); }, "urgent (2)\nux (1)\n",
       "No labels found.\n"},
      {"files", [](std::ostream& o, const Workspace& w) { cli_files(o, w); },
       "B (1)\na (1)\nsrc/a.rs (2)\nsrc\\a.rs (1)\n", "No files found.\n"},
      {"refs", [](std::ostream& o, const Workspace& w) { cli_refs(o, w, RefKind::All); },
       "Links\n  FIX-02 (1)\n  core:FIX-01 (1)\n\nDepends on\n  FIX-01 (1)\n  fix-01 (1)\n",
       "Links\n  None\n\nDepends on\n  None\n"},
      {"links", [](std::ostream& o, const Workspace& w) { cli_refs(o, w, RefKind::Links); },
       "Links\n  FIX-02 (1)\n  core:FIX-01 (1)\n", "Links\n  None\n"},
      {"depends on", [](std::ostream& o, const Workspace& w) { cli_refs(o, w, RefKind::DependsOn); },
       "Depends on\n  FIX-01 (1)\n  fix-01 (1)\n", "Depends on\n  None\n"},
  };
  // It has an issue but no labels, files or references, so the empty texts depend on missing
  // entries and not on a missing issue.
  Workspace bare;
  bare.issues = {issue("FIX-01")};
  for (const auto& c : cases) {
    std::ostringstream full, empty;
    c.render(full, ws);
    c.render(empty, bare);
    EXPECT_EQ(full.str(), c.full) << c.name;
    EXPECT_EQ(empty.str(), c.empty) << c.name;
  }
}

fs::path temp_folder(const char* name) {
  std::string pattern = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
  return ::mkdtemp(pattern.data());
}

// Creates a git repository with a store at `root`, saves the given issues in it and returns
// `root`, so that a store can be made and named in one statement.
fs::path store_with(const fs::path& root, const std::vector<WorkspaceIssue>& issues) {
  fs::create_directories(root);
  EXPECT_TRUE(git::git_run(root.string(), {"init", "-q"}));
  EXPECT_TRUE(init_store(root));
  auto ws = open_workspace(root, OpenOptions::as_stored());
  EXPECT_TRUE(ws);
  ws->issues = issues;
  EXPECT_TRUE(save_workspace(*ws));
  return root;
}

// Joins both streams, output first, so an unexpected warning also breaks the comparison.
std::string linked_overview(const fs::path& root) {
  std::ostringstream out, warnings;
  cli_list_linked(out, warnings, root);
  return out.str() + warnings.str();
}

TEST(LinkedOverview, LoadedUnresolvedAndUnclonableProjects) {
  const fs::path base = temp_folder("kavel-linked");
  const fs::path home = store_with(base / "home", {issue("HOME-01")});
  EXPECT_EQ(linked_overview(home), "\nNo linked projects configured. Run `kavel link <path>` to add one.\n");

  // One done and one declined issue: the heading counts them together as "2 done", while the list
  // under Done names only CORE-02.
  const fs::path core = store_with(base / "core", {issue("CORE-01", IssueStatus::Active), issue("CORE-02", IssueStatus::Done),
                                                   issue("CORE-03", IssueStatus::Declined), issue("CORE-04", IssueStatus::Active)});
  const fs::path gone = store_with(base / "gone", {issue("GONE-01")});
  ASSERT_TRUE(link_project(home, LinkRequest{"core", "Core lib", core, std::nullopt, std::nullopt}));
  ASSERT_TRUE(link_project(home, LinkRequest{"gone", "Gone", gone, std::nullopt, std::nullopt}));
  // Deleted after linking, so the registry still names a path that no longer exists.
  fs::remove_all(gone);
  // A registry arriving from another clone may name a remote no clone may use.
  LinkedProjectRegistry registry = load_linked_project_registry(home);
  const std::string bad_remote = "file:///tmp/not-a-remote";
  registry.projects.push_back(LinkedProject{"far", "Far away", std::nullopt, bad_remote, std::nullopt});
  ASSERT_TRUE(save_linked_project_registry(home, registry));
  // The expected text below takes the reason from this check instead of repeating its wording.
  const auto refusal = git::checked_remote_cache_url(bad_remote);
  ASSERT_FALSE(refusal);

  // The refused remote yields two blocks for "far": the failed clone, then the unresolved project
  // with its relink hint.
  EXPECT_EQ(linked_overview(home),
            "\n[core] Core lib (2 active, 0 backlog, 2 done)\n"
            "  Active\n    [core/CORE-01] Title CORE-01\n    [core/CORE-04] Title CORE-04\n"
            "  Done\n    [core/CORE-02] Title CORE-02\n"
            "\n[gone] Gone (unresolved " + kDash + " run `kavel relink gone <path>`)\n"
            "\n[far] Far away (remote: " + bad_remote + " " + kDash + " clone failed: " + refusal.error().text() + ")\n"
            "\n[far] Far away (unresolved " + kDash + " run `kavel relink far <path>`)\n");
  EXPECT_FALSE(fs::exists(home / ".kavel" / "cache" / "file____tmp_not-a-remote")) << "nothing cloned";
  fs::remove_all(base);
}

}  // namespace
}  // namespace model::commands
