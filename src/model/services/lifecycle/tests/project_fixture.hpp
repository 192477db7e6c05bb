// A repository with a store and ISS-01 and ISS-02 filed (complete Scope
// Contracts, no resolutions), the given people registered and the first of
// them chosen; no remote, so the ownership saves are plain owner writes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "model/services/issues/issue_create.hpp"
#include "model/services/people/current_person.hpp"
#include "model/workspace/workspace.hpp"
#include "workspace_fixture.hpp"

namespace lifecycle_test {

namespace fs = std::filesystem;

// Each of the four headings has text, which makes a started issue report a complete scope
// contract.
inline constexpr std::string_view kScope =
    "**Concrete change:** a\n**Main surface:** b\n**Proof of done:** c\n**Out of scope:** d\n";
inline constexpr std::string_view kResolution =
    "**What changed:** a\n**Why:** b\n**Verification:** c\n**Handoff:** d\n";

// root is built from dir, so dir must stay declared before it.
struct Project {
  testkit::ScopedEnv env;
  testkit::TempDir dir;
  fs::path root;
  explicit Project(const std::vector<model::records::PersonRecord>& people = {{"alice", "Alice", {}, {}, {}},
                                                                              {"bob", "Bob", {}, {}, {}}})
      : root(dir.path() / "repo") {
    // The git variables must be in place before make_repo runs the first git command.
    for (const auto& [name, value] : testkit::git_environment()) env.set(name, value);
    workspace_test::make_repo(root);
    workspace_test::make_store(root);
    // The store's ignore rules are committed, so the checkout starts clean.
    workspace_test::git(root, "add -A && git commit -qm store-rules");
    auto ws = model::workspace::open_workspace(root);
    EXPECT_TRUE(ws) << ws.error().text();
    ws->people = people;
    // Filing order decides the ids: First becomes ISS-01 and Second ISS-02.
    for (const char* title : {"First", "Second"}) {
      const model::services::issues::NewIssueRequest request{
          title, "iss", {"feat"}, std::string(kScope), "issues-backlog", model::records::IssueStatus::Backlog};
      auto created = model::services::issues::create_issue(*ws, request, {}, {});
      EXPECT_TRUE(created) << created.error().message;
    }
    // The save must precede use(), which reopens the workspace from disk and needs the person
    // registered there.
    auto saved = model::workspace::save_workspace(*ws);
    EXPECT_TRUE(saved) << saved.error().message;
    // An empty list leaves nobody chosen; front() on it would be undefined.
    if (!people.empty()) use(people.front().user_id);
  }
  void use(const std::string& who) {
    auto ws = model::workspace::open_workspace(root);
    // A failed ASSERT returns from this helper, not from the calling test.
    ASSERT_TRUE(model::services::people::set_current_person(*ws, who));
  }
  std::optional<std::string> focus() const { return model::services::people::load_focus_issue_id(root); }
  // Loads the workspace, changes the matching issue and saves, bypassing the lifecycle verbs. An
  // unknown id changes nothing, yet the save still runs.
  void edit(const std::function<void(model::records::WorkspaceIssue&)>& change, std::string_view id = "ISS-01") {
    auto ws = model::workspace::open_workspace(root);
    for (auto& issue : ws->issues)
      if (issue.id == id) change(issue);
    ASSERT_TRUE(model::workspace::save_workspace(*ws));
  }
  // Returns a copy read afresh from disk, so later writes do not show in it. A missing id records
  // a test failure and yields a default record.
  model::records::WorkspaceIssue issue(std::string_view id = "ISS-01") const {
    auto ws = model::workspace::open_workspace(root);
    for (const auto& i : ws->issues)
      if (i.id == id) return i;
    ADD_FAILURE() << id;
    return {};
  }
  // Trailing newlines are stripped so that output compares directly: "abc\n\n" becomes "abc".
  static std::string git_in(const fs::path& dir, const std::string& args) {
    std::string out = workspace_test::git(dir, args);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::string git(const std::string& args) const { return git_in(root, args); }
  // Builds the path without checking that the worktree exists.
  fs::path worktree(std::string_view id = "ISS-01") const { return root / ".kavel/worktrees" / std::string(id); }
  std::string read_file(const std::string& relative) const { return workspace_test::slurp(root / relative); }
};

// Changes the record in memory only; passed to edit(), it is saved as well.
inline void resolve(model::records::WorkspaceIssue& issue) { issue.resolution = std::string(kResolution); }

}  // namespace lifecycle_test
