// Lint of references into a linked project known only by its remote URL:
// the project's store is read from a real clone of a bare repository served
// over ssh from the local file system.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "git/tests/store_fixture.hpp"
#include "git/store_snapshot.hpp"
#include "model/workspace/linked_projects.hpp"
#include "model/render/lint.hpp"
#include "model/workspace/store_init.hpp"
#include "model/workspace/workspace.hpp"

namespace fs = std::filesystem;

namespace {

using Texts = std::vector<std::string>;

model::records::WorkspaceIssue issue(std::string id) {
  model::records::WorkspaceIssue i;
  i.id = std::move(id);
  i.title = "t";
  i.source_file = "issues-active.md";
  return i;
}

Texts messages(const std::vector<model::render::LintFinding>& findings) {
  Texts out;
  for (const auto& f : findings) out.push_back(f.message);
  return out;
}

TEST(LintLinkedRemote, ReferencesAreCheckedAgainstTheClonedStore) {
  StoreWorld w;
  // The linked project: its store published on the remote's store ref.
  const fs::path linked = w.clone("linked");
  ASSERT_TRUE(model::workspace::init_store(linked));
  auto other = model::workspace::open_workspace(linked, model::workspace::OpenOptions::as_stored());
  ASSERT_TRUE(other) << other.error().message;
  other->issues = {issue("CORE-01")};
  ASSERT_TRUE(model::workspace::save_workspace(*other));
  ASSERT_TRUE(git::snapshot_store_to_ref_default(linked, "store"));
  w.sh("git push -q origin refs/kavel/store:refs/kavel/store", linked);

  // ssh served from the local file system.
  StoreWorld::write(w.top, "local-ssh.sh", "#!/bin/sh\nfor last; do :; done\nexec sh -c \"$last\"\n");
  fs::permissions(w.top / "local-ssh.sh", fs::perms::owner_all);
  ::setenv("GIT_SSH_COMMAND", (w.top / "local-ssh.sh").c_str(), 1);

  const fs::path home = w.clone("home", false);
  ASSERT_TRUE(model::workspace::init_store(home));
  ASSERT_TRUE(model::workspace::link_remote_project(home, "core", "Core", "ssh://localhost" + w.remote.string()));
  auto ws = model::workspace::open_workspace(home, model::workspace::OpenOptions::as_stored());
  ASSERT_TRUE(ws) << ws.error().message;
  auto mine = issue("FIX-01");
  mine.links = {"core:CORE-01", "core:CORE-02"};
  mine.depends_on = {"bad:X-1"};
  ws->issues = {mine};
  ASSERT_TRUE(model::workspace::save_workspace(*ws));
  // A registration edited by hand to a transport git must never be given.
  auto registry = model::workspace::load_linked_project_registry(home);
  registry.projects.push_back(model::store::LinkedProject{"bad", "Bad", {}, "file://" + w.remote.string(), {}});
  ASSERT_TRUE(model::workspace::save_linked_project_registry(home, registry));

  auto findings = model::render::collect_lint_issues(home);
  ::unsetenv("GIT_SSH_COMMAND");
  ASSERT_TRUE(findings) << findings.error().message;
  EXPECT_EQ(messages(*findings), (Texts{"broken cross-project link: [FIX-01] references missing [core:CORE-02]",
                                        "unresolved linked project: [FIX-01] references project 'bad'"}));

}

}  // namespace
