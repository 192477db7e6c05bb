// A linked project's issues read from a real ssh clone of its repository.
#include <gtest/gtest.h>

#include "git/tests/store_fixture.hpp"
#include "git/linked_cache.hpp"
#include "model/store/store_io.hpp"
#include "model/workspace/store_sync_linked.hpp"

namespace fs = std::filesystem;

namespace {

model::records::IssueRecord issue(std::string id, std::string title) {
  model::records::IssueRecord r;
  r.issue_id = std::move(id);
  r.title = std::move(title);
  r.document_id = "issues";
  return r;
}

TEST(LinkedRemoteCache, LoadsTheClonedProjectsIssues) {
  StoreWorld w;
  auto linked = w.clone("linked");
  // With the ignore file gone, the `git add -A` below can pick up the store files, so the issues
  // travel with the main branch.
  w.sh("rm .gitignore && git commit -qam 'track the store'", linked);
  auto store = model::records::new_project_store(linked.string(), "2026-01-02T03:04:05Z");
  store.issues.entries = {issue("APP-1", "one"), issue("APP-2", "two")};
  ASSERT_TRUE(model::store::write_store(store, linked));
  w.sh("git add -A && git commit -qm issues && git push -q origin main", linked);

  // ssh served from the local file system.
  StoreWorld::write(w.top, "local-ssh.sh", "#!/bin/sh\nfor last; do :; done\nexec sh -c \"$last\"\n");
  // Git runs this script in place of ssh, so it must be executable. Its loop leaves the final
  // argument in `last`, which is the command meant for the remote host, and runs that locally.
  fs::permissions(w.top / "local-ssh.sh", fs::perms::owner_all);
  ::setenv("GIT_SSH_COMMAND", (w.top / "local-ssh.sh").c_str(), 1);
  auto ws = w.clone("ws", false);
  std::string url = "ssh://localhost" + w.remote.string();
  // Loading alone does not clone, so it fails until a refresh has filled the cache.
  auto offline = model::workspace::load_remote_cache(ws, url);
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().message.rfind("remote cache is not available for ", 0), 0u);
  auto loaded = model::workspace::refresh_remote_cache(ws, url);
  ::unsetenv("GIT_SSH_COMMAND");
  // The ssh override is cleared before this check, so an early exit here cannot leak it into later
  // tests.
  ASSERT_TRUE(loaded) << loaded.error().message;
  ASSERT_EQ(loaded->issues.size(), 2u);
  EXPECT_EQ(loaded->issues[0].issue_id, "APP-1");
  EXPECT_EQ(loaded->root, git::remote_cache_dir(ws, url).value());
  // After the refresh, the same load succeeds from the local cache with the ssh override already
  // gone.
  EXPECT_EQ(model::workspace::load_remote_cache(ws, url)->issues.size(), 2u);

  // The path is a real repository, so the refusal comes from the URL scheme and not from a failed
  // fetch.
  auto refused = model::workspace::refresh_remote_cache(ws, "file://" + w.remote.string());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Linked project remote file://" + w.remote.string() + " is not an https or ssh URL.");
}

}  // namespace
