// The resident owner's start-up store sync and the status tool calls read.
#include <gtest/gtest.h>

#include "git/tests/store_fixture.hpp"
#include "git/store_merge.hpp"
#include "git/store_snapshot.hpp"
#include "model/workspace/store_sync_publish.hpp"

namespace fs = std::filesystem;

namespace {

// The pass runs on its own thread, so the test joins it before it reads any status. The status is
// kept per workspace, and nothing is recorded for b until a pass has run there.
TEST(StartupPublish, PendingThenTheSyncResult) {
  StoreWorld w;
  auto a = w.clone("a");
  w.write(a, ".kavel/store.meta", "meta\n");
  ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "seed"));
  auto b = w.clone("b");
  EXPECT_FALSE(model::workspace::background_publish_status(b));

  ASSERT_TRUE(git::configure_store_fetch_refspec(b));
  w.write(a, ".kavel/store.meta", "newer\n");
  ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "newer"));
  // The thread gets a folder inside the clone while the status is asked for under b itself, so
  // both paths must lead to the same workspace entry.
  auto thread = model::workspace::spawn_store_publish_thread(b / "sub");
  thread.join();
  auto status = model::workspace::background_publish_status(b);
  ASSERT_TRUE(status);
  // The whole text is compared, which also pins that neither a reason nor a paths key appears when
  // there is nothing to report.
  EXPECT_EQ(status->dump(), R"({"reconcile":"reconciled","state":"pulled","store_ref":"refs/kavel/store"})");
  EXPECT_EQ(w.read(b, ".kavel/store.meta"), "newer\n");

  model::workspace::BackgroundPublishStatus pending;
  EXPECT_EQ(model::workspace::serialize_background_publish_status(pending).dump(),
            R"({"reconcile":"not_run","state":"pending","store_ref":"refs/kavel/store"})");
}

TEST(StartupPublish, AFreshCloneGetsItsWorkingStoreFromTheRef) {
  // A clone that never ran a command: the pass pulls the store ref, then
  // writes the working store from it before judging the two.
  StoreWorld w;
  auto a = w.clone("a");
  w.write(a, ".kavel/store.meta", "meta\n");
  ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "seed"));
  auto b = w.clone("b");
  auto status = model::workspace::publish_store_ref(b);
  EXPECT_EQ(status.state, "pulled");
  EXPECT_EQ(status.reconcile, "in_sync");
  EXPECT_FALSE(status.reason);
  EXPECT_EQ(w.read(b, ".kavel/store.meta"), "meta\n");
}

TEST(StartupPublish, ConflictsAndFailuresAreRecorded) {
  StoreWorld w;
  auto a = w.clone("a");
  w.write(a, ".kavel/records/issues/ISS-1.rec", "1\n");
  ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "seed"));
  auto b = w.clone("b");
  ASSERT_TRUE(git::configure_store_fetch_refspec(b));
  w.write(a, ".kavel/records/issues/ISS-1.rec", "a\n");
  ASSERT_TRUE(git::snapshot_store_to_ref_default(a, "a"));
  // Both clones now snapshot different text for one record, a first and b second, so the pass over
  // b meets two versions it cannot choose between.
  w.write(b, ".kavel/records/issues/ISS-1.rec", "b\n");
  ASSERT_TRUE(git::snapshot_store_to_ref_default(b, "b"));
  auto status = model::workspace::publish_store_ref(b);
  EXPECT_EQ(status.state, "conflict");
  EXPECT_EQ(status.paths, std::vector<std::string>{".kavel/records/issues/ISS-1.rec"});
  // The pull result and the reconcile result are separate: a conflict with the other clone still
  // leaves b's working store equal to its own ref.
  EXPECT_EQ(status.reconcile, "in_sync");
  EXPECT_EQ(model::workspace::background_publish_status(b)->at("paths"), core::Json::array({".kavel/records/issues/ISS-1.rec"}));

  // Nothing exists at the new remote path, so the pull fails. The retry setting keeps that failure
  // short and is unset right after the call, because the environment is shared with later tests in
  // this process.
  w.sh("git remote set-url origin " + (w.top / "gone.git").string(), b);
  ::setenv("KAVEL_STORE_SYNC_RETRIES", "1", 1);
  status = model::workspace::publish_store_ref(b);
  ::unsetenv("KAVEL_STORE_SYNC_RETRIES");
  EXPECT_EQ(status.state, "deferred");
  ASSERT_TRUE(status.reason);
  EXPECT_NE(status.reason->find("gone.git"), std::string::npos) << *status.reason;
}

}  // namespace

namespace {

// Store-changing MCP tools are mutations whatever their arguments, read-only
// looking ops included.
TEST(McpToolMutates, EveryCallOfAStoreChangingTool) {
  // Even a JSON null counts as a mutation, so the answer must not depend on the arguments being an
  // object or on their op.
  for (const char* arguments : {"{}", "null", R"({"op":"list"})", R"({"op":"show","id":"ISS-1"})"})
    EXPECT_TRUE(model::workspace::mcp_tool_mutates(core::Json::parse(arguments))) << arguments;
}

}  // namespace
