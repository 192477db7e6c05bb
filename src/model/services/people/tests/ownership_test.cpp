// The ownership rule book over every transition kind and owner state, and
// direct owner assignment.
#include "model/services/people/ownership.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace model::services::people {

using namespace records;

namespace {

using Kind = OwnershipTransitionKind;

// Who holds the issue as seen by the acting person dev-a. The failure trace prints the number: 0
// for None, 1 for Actor, 2 for Other.
enum class Owner { None, Actor, Other };
enum class Expect { Applied, Refused, Unchanged };

// Starts at epoch 4, so an applied transition must show 5 and a refused or unchanged one must
// still show 4.
WorkspaceIssue issue_owned_by(Owner owner) {
  WorkspaceIssue issue;
  issue.id = "FIX-01";
  issue.ownership_epoch = 4;
  if (owner == Owner::Actor) issue.owner_id = "dev-a";
  if (owner == Owner::Other) issue.owner_id = "dev-b";
  return issue;
}

// Covers all fifteen pairs of five transition kinds and three owner states; a new kind needs three
// more rows here.
TEST(OwnershipRules, EveryTransitionInEveryOwnerState) {
  struct Case {
    Kind kind;
    Owner owner;
    Expect expect;
    // An empty value in an Applied row is itself an expectation: Stop and Done must leave the
    // issue without an owner.
    std::optional<std::string> new_owner;  // when applied
  };
  // The actor is dev-a throughout; the handoff target is dev-c.
  const std::vector<Case> cases{
      {Kind::Start, Owner::None, Expect::Applied, "dev-a"},
      {Kind::Start, Owner::Actor, Expect::Unchanged, {}},
      {Kind::Start, Owner::Other, Expect::Refused, {}},
      {Kind::Stop, Owner::None, Expect::Refused, {}},
      {Kind::Stop, Owner::Actor, Expect::Applied, std::nullopt},
      {Kind::Stop, Owner::Other, Expect::Refused, {}},
      {Kind::Handoff, Owner::None, Expect::Refused, {}},
      {Kind::Handoff, Owner::Actor, Expect::Applied, "dev-c"},
      {Kind::Handoff, Owner::Other, Expect::Refused, {}},
      {Kind::Takeover, Owner::None, Expect::Applied, "dev-a"},
      {Kind::Takeover, Owner::Actor, Expect::Unchanged, {}},
      {Kind::Takeover, Owner::Other, Expect::Applied, "dev-a"},
      {Kind::Done, Owner::None, Expect::Applied, std::nullopt},
      {Kind::Done, Owner::Actor, Expect::Applied, std::nullopt},
      {Kind::Done, Owner::Other, Expect::Refused, {}},
  };
  for (const auto& c : cases) {
    // Names the kind and owner state in a failure, since every row runs through the same
    // assertions.
    SCOPED_TRACE(std::string(ownership_transition_name(c.kind)) + " owner state " +
                 std::to_string(static_cast<int>(c.owner)));
    WorkspaceIssue issue = issue_owned_by(c.owner);
    // The transition edits the issue in place, so a copy is needed to prove that refused and
    // unchanged outcomes touch nothing.
    const WorkspaceIssue before = issue;
    // Target and reason are passed for every kind, which satisfies the preconditions of handoff
    // and takeover, so the owner state alone decides the outcome. The blanks around the actor and
    // the reason check trimming.
    auto outcome = record_ownership_transition(issue, c.kind, " dev-a ", std::string("dev-c"),
                                               std::string("  lost contact  "), "2026-01-02T03:04:05Z");
    // A refusal is a successful result that holds OwnershipRefused; the error side is kept for
    // broken preconditions, so no row here may produce one.
    ASSERT_TRUE(outcome) << outcome.error().message;
    switch (c.expect) {
      case Expect::Refused: {
        ASSERT_TRUE(std::holds_alternative<OwnershipRefused>(*outcome));
        // The refusal reports the owner and epoch as they stand, for example dev-b and 4, or no
        // owner and 4 when the issue is unowned.
        EXPECT_EQ(std::get<OwnershipRefused>(*outcome), (OwnershipRefused{before.owner_id, 4}));
        EXPECT_EQ(issue, before);
        break;
      }
      case Expect::Unchanged:
        EXPECT_TRUE(std::holds_alternative<OwnershipUnchanged>(*outcome));
        EXPECT_EQ(issue, before);
        break;
      case Expect::Applied: {
        ASSERT_TRUE(std::holds_alternative<OwnershipApplied>(*outcome));
        const auto& applied = std::get<OwnershipApplied>(*outcome);
        // The audit entry keeps both the previous and the new owner plus the epoch after the
        // change, 4 + 1 = 5. The reason is recorded for every applied kind, not just takeover.
        OwnershipAudit expected{c.kind, "dev-a", before.owner_id, c.new_owner, 5, "2026-01-02T03:04:05Z",
                                std::string("lost contact")};
        EXPECT_EQ(applied.entry, expected);
        EXPECT_EQ(applied.owner_id, c.new_owner);
        EXPECT_EQ(applied.ownership_epoch, 5u);
        EXPECT_EQ(issue.owner_id, c.new_owner);
        EXPECT_EQ(issue.ownership_epoch, 5u);
        ASSERT_EQ(issue.ownership_history.size(), 1u);
        EXPECT_EQ(issue.ownership_history[0], expected);
        // Done alone records who completed the issue, and it does so even when nobody owned it;
        // the other kinds must leave completed_by empty.
        const std::optional<std::string> completer =
            c.kind == Kind::Done ? std::optional<std::string>("dev-a") : std::nullopt;
        EXPECT_EQ(applied.completed_by, completer);
        EXPECT_EQ(issue.completed_by, completer);
        break;
      }
    }
  }
}

TEST(OwnershipRules, PreconditionErrorsComeBeforeTheOwnerIsLookedAt) {
  struct Case {
    Kind kind;
    std::string actor;
    std::optional<std::string> target;
    std::optional<std::string> reason;
    std::string error;
  };
  // The second row lacks both actor and target and must report the actor, so the actor is checked
  // first. A target or reason made only of blanks counts as missing.
  const std::vector<Case> cases{
      {Kind::Start, "  ", {}, {}, "ownership transition requires a non-empty actor person id"},
      {Kind::Handoff, "", {}, {}, "ownership transition requires a non-empty actor person id"},
      {Kind::Handoff, "dev-a", {}, {}, "handoff requires a target person id"},
      {Kind::Handoff, "dev-a", std::string(" \t"), {}, "handoff requires a target person id"},
      {Kind::Takeover, "dev-b", {}, {}, "takeover requires a non-empty reason recorded in the audit"},
      {Kind::Takeover, "dev-b", {}, std::string("   "), "takeover requires a non-empty reason recorded in the audit"},
  };
  for (const auto& c : cases) {
    // On an unowned issue a valid handoff would be refused and a valid takeover applied, so
    // getting an error instead shows that the arguments are checked before the owner.
    WorkspaceIssue issue = issue_owned_by(Owner::None);
    const WorkspaceIssue before = issue;
    auto outcome = record_ownership_transition(issue, c.kind, c.actor, c.target, c.reason, "t");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, c.error);
    EXPECT_EQ(issue, before);
  }
}

TEST(OwnershipRules, SequenceAndTrimming) {
  WorkspaceIssue issue;
  issue.id = "FIX-01";
  // Works on the one captured issue, so each step starts from the owner and epoch the previous
  // step left behind and the order of the calls matters.
  auto step = [&](Kind kind, std::string actor, std::optional<std::string> target = {},
                  std::optional<std::string> reason = {}) {
    auto r = record_ownership_transition(issue, kind, actor, target, reason, "t");
    EXPECT_TRUE(r);
    return *r;
  };
  EXPECT_TRUE(std::holds_alternative<OwnershipApplied>(step(Kind::Start, "dev-a")));
  EXPECT_EQ(issue.ownership_epoch, 1u);
  // A missing reason stays absent in the audit; it is not stored as an empty string.
  EXPECT_EQ(issue.ownership_history[0].reason, std::nullopt);
  // The target equals the current owner once trimmed, so nothing changes and the epoch stays at 1;
  // that is why the next handoff leads to 2.
  EXPECT_TRUE(std::holds_alternative<OwnershipUnchanged>(step(Kind::Handoff, "dev-a", std::string(" dev-a "))));
  EXPECT_TRUE(std::holds_alternative<OwnershipApplied>(step(Kind::Handoff, "dev-a", std::string(" dev-b "))));
  EXPECT_EQ(issue.owner_id, "dev-b");
  EXPECT_EQ(issue.ownership_epoch, 2u);
  // An owner stored with blanks never equals a trimmed actor.
  issue.owner_id = " dev-b ";
  EXPECT_TRUE(std::holds_alternative<OwnershipRefused>(step(Kind::Stop, "dev-b")));
}

TEST(OwnershipDirectAssignment, Table) {
  // The kind is not passed in but derived: an assignment that leaves an owner is recorded as
  // Handoff, one that clears the owner as Stop.
  struct Case {
    std::optional<std::string> current;
    std::optional<std::string> new_owner;
    std::string actor;
    bool changed;
    Kind kind;
    std::string recorded_actor;
  };
  // With a blank actor the new owner is recorded as the actor, and when there is no new owner
  // either, "unattributed" is used. A new owner of only blanks, as in the third row, clears the
  // owner.
  const std::vector<Case> cases{
      {std::nullopt, std::string("dev-b"), " ", true, Kind::Handoff, "dev-b"},
      {std::string("dev-a"), std::nullopt, "", true, Kind::Stop, "unattributed"},
      {std::string("dev-a"), std::string("  "), "ops", true, Kind::Stop, "ops"},
      {std::string("dev-a"), std::string(" dev-c "), " ops ", true, Kind::Handoff, "ops"},
      {std::string("dev-a"), std::string("dev-a"), "ops", false, Kind::Handoff, ""},
      {std::nullopt, std::nullopt, "ops", false, Kind::Stop, ""},
  };
  for (const auto& c : cases) {
    WorkspaceIssue issue;
    issue.owner_id = c.current;
    issue.ownership_epoch = 7;
    // Set beforehand to show that a direct assignment leaves the completer alone, even when it
    // clears the owner.
    issue.completed_by = "someone";
    const WorkspaceIssue before = issue;
    EXPECT_EQ(assign_owner_directly(issue, c.new_owner, c.actor, "t1"), c.changed);
    // For rows without a change the kind and recorded actor columns are not read; the issue must
    // equal its copy, with epoch 7 and no history entry.
    if (!c.changed) {
      EXPECT_EQ(issue, before);
      continue;
    }
    ASSERT_EQ(issue.ownership_history.size(), 1u);
    const auto& e = issue.ownership_history[0];
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.actor_id, c.recorded_actor);
    EXPECT_EQ(e.previous_owner_id, c.current);
    EXPECT_EQ(e.owner_id, issue.owner_id);
    // The entry carries the epoch after the change, 7 + 1 = 8, the same value the issue holds.
    EXPECT_EQ(e.ownership_epoch, 8u);
    EXPECT_EQ(e.reason, "direct owner assignment");
    EXPECT_EQ(issue.ownership_epoch, 8u);
    EXPECT_EQ(issue.completed_by, "someone");
  }
}

}  // namespace
}  // namespace model::services::people
