// Issue numbers freed by a deletion are never handed out again.
#include <gtest/gtest.h>

#include "git/store_snapshot.hpp"
#include "model/store/store_io.hpp"
#include "model/workspace/issue_ids.hpp"
#include "model/workspace/workspace.hpp"
#include "workspace_fixture.hpp"

namespace {
using workspace_test::make_repo;
using workspace_test::TempDir;

// A number once given is not given again: the store keeps the highest one
// each prefix reached; a store written before it kept one shows a deleted
// issue's number in its ref's history.
TEST(IssueIds, ANumberOnceGivenIsNotGivenAgain) {
  for (bool marked : {false, true}) {
    TempDir tmp;
    make_repo(tmp.path());
    workspace_test::git(tmp.path(), "config user.name t && git config user.email t@example.com");
    auto store = model::records::new_project_store(tmp.path().string(), "2026-01-02T03:04:05Z");
    for (int n = 1; n <= 7; ++n) {
      model::records::IssueRecord r;
      r.issue_id = model::records::format_issue_id("ISS", n);
      r.title = "issue";
      r.document_id = "issues";
      store.issues.entries.push_back(r);
    }
    ASSERT_TRUE(model::store::write_store(store, tmp.path()));
    ASSERT_TRUE(git::snapshot_store_to_ref_default(tmp.path(), "seed"));
    store.issues.entries.pop_back();
    if (marked) model::records::note_issue_id_used(store.metadata, "ISS-07");
    ASSERT_TRUE(model::store::write_store(store, tmp.path()));
    ASSERT_TRUE(git::snapshot_store_to_ref_default(tmp.path(), "ISS-07 gone"));
    // The history is looked at only without a mark: a store whose history
    // is gone too keeps the number by its mark alone.
    if (marked) workspace_test::git(tmp.path(), "update-ref -d refs/kavel/store");
    auto ws = model::workspace::open_workspace(tmp.path(), model::workspace::OpenOptions::as_stored());
    ASSERT_TRUE(ws) << ws.error().text();
    EXPECT_EQ(model::workspace::next_issue_id(*ws, "ISS").value_or("error"), "ISS-08") << marked;
  }
}

}  // namespace
