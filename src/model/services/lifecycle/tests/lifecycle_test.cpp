// The lifecycle verbs as the MCP tools and the desktop call them: their
// verdict records and JSON forms, the focus issue, the completion fence and
// the refusals that write nothing. A repository without a remote, so the
// ownership saves are plain owner writes.
#include "model/services/lifecycle/lifecycle.hpp"

#include <gtest/gtest.h>

#include <utility>

#include "core/time.hpp"
#include "model/services/people/ownership.hpp"
#include "model/workspace/ownership_authority.hpp"
#include "model/store/store_io.hpp"
#include "model/workspace/workspace.hpp"
#include "project_fixture.hpp"

namespace fs = std::filesystem;
namespace lc = model::services::lifecycle;

using lifecycle_test::Project;

// The three starts build on one another: Alice's first takes the issue, her second finds it hers,
// and Bob's then meets an owner. Reordering them changes the expected verdicts.
TEST(Lifecycle, StartVerdictAndItsJsonThenAttach) {
  Project p;
  auto started = lc::start(p.root, "ISS-01");
  ASSERT_TRUE(started) << started.error().text();
  EXPECT_EQ(started->status, "STARTED");
  const core::Json json = lc::to_json(*started);
  EXPECT_EQ(json["status"], "STARTED");
  EXPECT_EQ(json["blocked"], false);
  EXPECT_EQ(json["startable"], true);
  // The fixture files the issue with text under all four scope headings, so the list of missing
  // parts is empty.
  EXPECT_EQ(json["scope_contract"], (core::Json{{"complete", true}, {"missing", core::Json::array()}}));
  EXPECT_EQ(json["worktree"], (p.root / ".kavel/worktrees/ISS-01").string());
  EXPECT_EQ(json["reasons"], core::Json::array());
  EXPECT_EQ(p.focus(), "ISS-01");

  // A repeated start by the owner is no refusal: it answers ATTACHED and gives back the same
  // worktree path.
  auto attached = lc::start(p.root, "ISS-01");
  ASSERT_TRUE(attached);
  EXPECT_EQ(attached->status, "ATTACHED");
  EXPECT_EQ(attached->worktree, started->worktree);

  // Switching the chosen person leaves the ownership record alone, so ISS-01 still belongs to
  // Alice when Bob tries.
  p.use("bob");
  auto other = lc::start(p.root, "ISS-01");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, "BLOCKED");
  // A blocked start leaves the worktree key out of the JSON instead of writing it as null.
  EXPECT_FALSE(lc::to_json(*other).contains("worktree"));
  // rfind with position 0 gives 0 exactly when the text begins with the prefix, so the advice
  // after it is not compared here.
  EXPECT_EQ(other->reasons.at(0).rfind("Alice (alice) is working on ISS-01 (ownership epoch 1).", 0), 0U);
}

TEST(Lifecycle, AStartThatLosesTheOwnershipRaceIsBlockedNamingTheWinner) {
  // Bob's start reaches the save just after another start, by Alice, was
  // confirmed: the save is refused, and the verdict (not an error) names the
  // winner as any later start would.
  Project p;
  p.use("bob");
  // The ordinary confirmation, wrapped so that the hook can hand requests on to it. The save takes
  // a raw plan pointer, hence null when the request carries no plan.
  auto confirm = [](const model::workspace::OwnershipRequest& r) {
    return model::workspace::confirm_ownership_mutation(r.root, r.issue_ids, [&] {
      return model::workspace::save_store_via_owner(r.root, r.base, r.current, r.plan ? &*r.plan : nullptr,
                                                    &r.issue_ids);
    });
  };
  // Limits the injected write to the first request, and later proves that the hook ran at all.
  bool raced = false;
  model::workspace::set_ownership_confirmer([&](const model::workspace::OwnershipRequest& request) -> core::Status {
    // exchange returns the old value, so the first call enters with false and later calls skip the
    // block. The flag is already set before Alice's write, so a nested call would not inject a
    // second one.
    if (!std::exchange(raced, true)) {
      CORE_TRY_ASSIGN(ws, model::workspace::open_workspace(p.root));
      // Alice's start is recorded directly on the issue, without lc::start, so it creates no
      // worktree that could be mistaken for one left by Bob.
      CORE_TRY(model::services::people::record_ownership_transition(
          ws.issues.at(0), model::records::OwnershipTransitionKind::Start, "alice", std::nullopt, std::nullopt,
          core::now_rfc3339()));
      CORE_TRY(model::workspace::save_workspace(ws));
    }
    // Bob's request goes on only after Alice's write is saved, so its base no longer matches the
    // stored ownership.
    return confirm(request);
  });
  // The hook is global and captures locals by reference. Declared after them, this guard is
  // destroyed first and removes the hook even when an ASSERT leaves the test early.
  struct Reset {
    ~Reset() { model::workspace::set_ownership_confirmer(nullptr); }
  } reset;

  auto lost = lc::start(p.root, "ISS-01");
  // If the hook had not run, the checks below would say nothing about a race.
  ASSERT_TRUE(raced);
  ASSERT_TRUE(lost) << lost.error().text();
  EXPECT_EQ(lost->status, "BLOCKED");
  EXPECT_TRUE(lost->blocked);
  EXPECT_FALSE(lost->startable);
  // The whole vector is compared, so a second reason would fail the test too.
  EXPECT_EQ(lost->reasons,
            std::vector<std::string>{"Alice (alice) is working on ISS-01 (ownership epoch 1). Take it over with `kavel "
                                     "takeover ISS-01` \u2014 their branch is preserved but they can no longer "
                                     "complete it."});
  EXPECT_FALSE(lc::to_json(*lost).contains("worktree"));
  EXPECT_FALSE(fs::exists(p.root / ".kavel/worktrees/ISS-01"));
  // A start that lost does not move the focus to the issue it failed to take.
  EXPECT_EQ(p.focus(), std::nullopt);
  auto ws = model::workspace::open_workspace(p.root);
  ASSERT_TRUE(ws);
  EXPECT_EQ(ws->issues.at(0).owner_id, "alice");
  // One transition took the epoch from 0 to 1. A 2 here would mean that Bob's refused start had
  // been counted as well.
  EXPECT_EQ(ws->issues.at(0).ownership_epoch, 1U);
}

// Bad arguments come back as a failed result with a message, whereas an ownership refusal is a
// successful result with status BLOCKED.
TEST(Lifecycle, ErrorsAreNotVerdicts) {
  Project p;
  // Worktrees sit in a directory named after the id, where '../x' would climb out and 'a/b' would
  // nest.
  for (const char* bad : {"../x", "a/b", ""}) {
    EXPECT_EQ(lc::start(p.root, bad).error().message, "Malformed issue id '" + std::string(bad) + "'");
    EXPECT_EQ(lc::finish(p.root, bad).error().message, "Malformed issue id '" + std::string(bad) + "'");
  }
  EXPECT_EQ(lc::start(p.root, "ISS-09").error().message, "issue 'ISS-09' not found");
  EXPECT_EQ(lc::set_active(p.root, "ISS-09").error().message, "issue 'ISS-09' not found");
  // ISS-01 has no owner yet, which alone would give a BLOCKED verdict. Getting the argument error
  // shows that the blank target is checked first.
  EXPECT_EQ(lc::handoff(p.root, "ISS-01", "  ").error().message, "handoff requires a target person id");
  EXPECT_EQ(lc::takeover(p.root, "ISS-01", " ").error().message,
            "takeover requires a non-empty reason recorded in the audit");
}

// One issue passes from unowned at epoch 0 to Alice at 1 and Bob at 2, so each step relies on the
// state left by the one before.
TEST(Lifecycle, HandoffFinishAndTheCompletionFence) {
  Project p;
  auto blocked = lc::handoff(p.root, "ISS-01", "bob");
  ASSERT_TRUE(blocked);
  // Without an owner both owner keys are still present, as null. Comparing the whole object also
  // catches an added key.
  EXPECT_EQ(lc::to_json(*blocked),
            (core::Json{{"status", "BLOCKED"},
                        {"blocked", true},
                        {"id", "ISS-01"},
                        {"previous_owner", nullptr},
                        {"owner", nullptr},
                        {"ownership_epoch", 0},
                        {"reasons", {"Nobody owns ISS-01; only the current owner can hand it off"}}}));
  ASSERT_TRUE(lc::start(p.root, "ISS-01"));
  // No facts are reported while the chosen person is the owner.
  EXPECT_EQ(lc::ownership_facts_for(p.root, "ISS-01"), std::nullopt);
  auto noop = lc::handoff(p.root, "ISS-01", "alice");
  ASSERT_TRUE(noop);
  EXPECT_EQ(noop->status, "NOOP");
  // Handing the issue to its present owner changes nothing, so the epoch stays at 1.
  EXPECT_EQ(noop->ownership_epoch, 1U);

  // The padded id shows that the target is trimmed before use.
  auto handed = lc::handoff(p.root, "ISS-01", " bob ");
  ASSERT_TRUE(handed) << handed.error().text();
  EXPECT_EQ(handed->status, "HANDED_OFF");
  EXPECT_EQ(handed->previous_owner, "alice");
  EXPECT_EQ(handed->owner, "bob");
  EXPECT_EQ(handed->ownership_epoch, 2U);
  // Alice is still the chosen person after the handoff, so the same call that returned nothing
  // above now describes Bob's ownership.
  EXPECT_EQ(lc::ownership_facts_for(p.root, "ISS-01"),
            "Bob (bob) owns ISS-01 (ownership epoch 2), so this completion is fenced (DEC-112). Take the issue over "
            "first (`kavel takeover ISS-01`) or hand it off.");

  p.use("bob");
  fs::path wt = p.root / ".kavel/worktrees/ISS-01";
  // An uncommitted file forces finish to commit the work to the branch before it removes the
  // worktree.
  workspace_test::spit(wt / "a.txt", "a\n");
  auto finished = lc::finish(p.root, "ISS-01");
  ASSERT_TRUE(finished) << finished.error().text();
  const core::Json json = lc::to_json(*finished);
  EXPECT_EQ(json["status"], "FINISHED");
  EXPECT_EQ(json["worktree_removed"], true);
  EXPECT_EQ(json["preserved"]["branch"], "kavel/ISS-01");
  EXPECT_EQ(json["preserved"]["files"], core::Json::array({"a.txt"}));
  EXPECT_EQ(json["preserved"]["recover_with"], "kavel start ISS-01");
  // The prefix stops before the commit id, which is not fixed.
  EXPECT_EQ(finished->reasons.at(0).rfind("preserved 1 uncommitted file(s) as commit ", 0), 0U);
  EXPECT_FALSE(fs::exists(wt));

  // The owner gone, a leftover worktree alone is still torn down.
  auto again = lc::start(p.root, "ISS-01");
  ASSERT_TRUE(again);
  auto ws = model::workspace::open_workspace(p.root);
  // Ownership is cleared by hand, not through a verb, so the worktree from the second start stays
  // behind without an owner.
  ws->issues[0].owner_id.reset();
  ws->issues[0].ownership_epoch += 1;
  ASSERT_TRUE(model::workspace::save_workspace(*ws));
  auto leftover = lc::finish(p.root, "ISS-01");
  ASSERT_TRUE(leftover) << leftover.error().text();
  EXPECT_EQ(leftover->status, "FINISHED");
  EXPECT_TRUE(leftover->worktree_removed);
  EXPECT_FALSE(fs::exists(wt));
}

TEST(Lifecycle, FocusIsSetAndClearedOnlyForItsIssue) {
  Project p;
  auto active = lc::set_active(p.root, "ISS-02");
  ASSERT_TRUE(active);
  EXPECT_EQ(active->status, "ACTIVE");
  EXPECT_EQ(p.focus(), "ISS-02");
  // The focus is on ISS-02, so clearing for ISS-01 returns false and leaves it; the matching id
  // below returns true.
  EXPECT_EQ(lc::clear_focus_issue(p.root, "ISS-01"), false);
  EXPECT_EQ(p.focus(), "ISS-02");
  EXPECT_EQ(lc::clear_focus_issue(p.root, "ISS-02"), true);
  EXPECT_EQ(p.focus(), std::nullopt);
  // The id is trimmed before it is stored.
  ASSERT_TRUE(lc::set_focus_issue(p.root, std::string("  ISS-01 ")));
  EXPECT_EQ(p.focus(), "ISS-01");
  // The focus write leaves every issue where it was.
  auto store = model::store::load_store(p.root);
  ASSERT_TRUE(store);
  EXPECT_EQ(store->issues.entries.size(), 2U);
}
