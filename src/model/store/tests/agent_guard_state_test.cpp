// The git agent guard's state file, written after every whole-store write.
#include "model/store/agent_guard_state.hpp"

#include <gtest/gtest.h>

#include "model/store/store_io.hpp"
#include "store_fixture.hpp"

namespace {
using namespace store_test;
using model::records::IssueStatus;

// Pins the exact text for each focus. A missing focus and an empty one both give NONE, a focus
// matching an issue gives that issue's status, and B-9, which is not among the sample ids, gives
// UNKNOWN.
TEST(AgentGuardState, FocusIdAndStatusWord) {
  auto store = sample_store("/w", {"A-1", "A-2"});
  store.issues.entries[1].status = IssueStatus::Active;
  struct Case {
    std::optional<std::string> focus;
    std::optional<IssueStatus> status;
    std::string text;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, "version = 1\nfocus_id = \"\"\nfocus_status = \"NONE\"\n"},
      {"", std::nullopt, "version = 1\nfocus_id = \"\"\nfocus_status = \"NONE\"\n"},
      {"A-2", IssueStatus::Active, "version = 1\nfocus_id = \"A-2\"\nfocus_status = \"ACTIVE\"\n"},
      {"A-2", IssueStatus::Backlog, "version = 1\nfocus_id = \"A-2\"\nfocus_status = \"BACKLOG\"\n"},
      {"A-2", IssueStatus::Done, "version = 1\nfocus_id = \"A-2\"\nfocus_status = \"DONE\"\n"},
      {"A-2", IssueStatus::Declined, "version = 1\nfocus_id = \"A-2\"\nfocus_status = \"DECLINED\"\n"},
      {"B-9", std::nullopt, "version = 1\nfocus_id = \"B-9\"\nfocus_status = \"UNKNOWN\"\n"},
  };
  // One store serves all the cases, so a status set by one row stays for the next. The first two
  // rows run while the second issue is Active and still expect NONE.
  for (const auto& c : cases) {
    store.metadata.current_focus_issue_id = c.focus;
    if (c.status) store.issues.entries[1].status = *c.status;
    EXPECT_EQ(model::store::agent_guard_state_text(store), c.text);
  }
}

// Covers both ways of writing: a first full write, then a save against a loaded base. The focus
// stays on A-1 throughout, so only the status word may change.
TEST(AgentGuardState, EveryWholeStoreWriteRefreshesIt) {
  TempDir tmp;
  auto store = sample_store(tmp.path(), {"A-1"});
  store.issues.entries[0].status = IssueStatus::Active;
  store.metadata.current_focus_issue_id = "A-1";
  ASSERT_TRUE(model::store::write_store(store, tmp.path()));
  const fs::path state = tmp.path() / ".kavel" / "cache" / "agent-guard.state";
  EXPECT_EQ(slurp(state), "version = 1\nfocus_id = \"A-1\"\nfocus_status = \"ACTIVE\"\n");
  // Counts the entries of the cache folder; the state file must be the only one.
  EXPECT_EQ(std::distance(fs::directory_iterator(state.parent_path()), fs::directory_iterator()), 1)
      << "no temporary file is left beside it";

  auto loaded = model::store::load_store(tmp.path());
  ASSERT_TRUE(loaded);
  // A copy is edited so that the loaded store stays as the unchanged base, and the save sees
  // Active turn into Done.
  auto done = *loaded;
  done.issues.entries[0].status = IssueStatus::Done;
  ASSERT_TRUE(model::store::save_store_with_base(tmp.path(), *loaded, done));
  EXPECT_EQ(slurp(state), "version = 1\nfocus_id = \"A-1\"\nfocus_status = \"DONE\"\n");
}

// A regular file sits where the cache folder belongs, so the state file cannot be created under
// it. The call must still return normally and leave that file's bytes as they were.
TEST(AgentGuardState, AFailureIsSwallowed) {
  TempDir tmp;
  fs::create_directories(tmp.path() / ".kavel");
  spit(tmp.path() / ".kavel" / "cache", "a file where the folder goes");
  model::store::write_agent_guard_state(tmp.path() / ".kavel", sample_store(tmp.path()));
  EXPECT_EQ(slurp(tmp.path() / ".kavel" / "cache"), "a file where the folder goes");
}

}  // namespace
