// The land as the MCP tool calls it, in a repository without a remote (the
// ownership saves are plain owner writes): both roads, the frozen candidate
// and its evidence, the verdict's JSON form, and a land whose close would
// be refused leaving the default branch where it was.
#include "model/services/lifecycle/land.hpp"

#include <gtest/gtest.h>

#include "model/records/issue_parts.hpp"
#include "model/services/issues/service_labels.hpp"
#include "model/store/store_io.hpp"
#include "model/workspace/workspace.hpp"
#include "project_fixture.hpp"

namespace fs = std::filesystem;
namespace lc = model::services::lifecycle;

using lifecycle_test::Project;
using lifecycle_test::resolve;

// A blocked land gathers the reasons of all failing gates in one answer and leaves the stored
// issue untouched.
TEST(Land, RefusalsWriteNothingAndCarryEverything) {
  Project p;
  // Fills one part of the Scope Contract, so the reason lists the other three. The Resolution
  // Contract is left empty and all four of its parts are listed.
  p.edit([](auto& issue) { issue.description = "**Concrete change:** a\n"; });
  // The README is a tracked file, so this edit makes the tree dirty.
  workspace_test::spit(p.root / "README.md", "changed\n");
  const model::records::WorkspaceIssue before = p.issue();
  auto verdict = lc::land(p.root, "ISS-01");
  ASSERT_TRUE(verdict) << verdict.error().text();
  EXPECT_EQ(verdict->status, "BLOCKED");
  EXPECT_TRUE(verdict->dirty_tree);
  EXPECT_EQ(verdict->reasons,
            (std::vector<std::string>{"uncommitted tracked changes \u2014 commit or stash before landing",
                                      "Scope Contract incomplete (missing: Main surface, Proof of done, Out of scope)",
                                      "Resolution Contract incomplete (missing: What changed, Why, Verification, "
                                      "Handoff)"}));
  EXPECT_EQ(verdict->not_evaluated, lc::not_evaluated_integration_note());
  // The JSON form keeps two kinds of absence apart: scope and correctness_gate are present as
  // null, while verification_candidate is left out altogether.
  const core::Json json = lc::to_json(*verdict);
  EXPECT_TRUE(json["scope"].is_null());
  EXPECT_TRUE(json["correctness_gate"].is_null());
  EXPECT_EQ(json["pellisk_verification"], (core::Json{{"state", "missing"}}));
  EXPECT_FALSE(json.contains("verification_candidate"));
  EXPECT_EQ(json["lifecycle"], (core::Json{{"issue_status", "BACKLOG"},
                                           {"worktree", "absent"},
                                           {"next_recovery", "resolve dirty tracked files (commit/stash), then "
                                                             "kavel_done ISS-01"}}));
  // Reads the issue from the store again and compares it whole, so a change to any compared field
  // would show.
  EXPECT_EQ(p.issue(), before);
  // An unknown id comes back as an error and not as a BLOCKED verdict, so callers have to check
  // for the error before reading a status.
  EXPECT_EQ(lc::land(p.root, "ISS-09").error().message, "issue 'ISS-09' not found");
}

// No start is made here, so there is no worktree and the land closes the issue directly, without
// the pending step of the worktree road.
TEST(Land, SharedTreeClosesTheIssueAndTheCompletedActivePlan) {
  Project p;
  p.edit(resolve);
  {
    // The plan has to be saved before the land, which works from the project root and reads the
    // stored state. The block also ends this workspace's lifetime before the land begins.
    auto ws = model::workspace::open_workspace(p.root);
    model::workspace::WorkspacePlan plan = model::workspace::load_plan_state(p.root);
    // ISS-01 is the plan's only step, so closing that issue completes the plan, and the land then
    // clears the active plan id.
    plan.named_plans.plans.push_back({"p1", "alpha", {{"", "local", "ISS-01", 0}}, false, std::nullopt});
    plan.named_plans.active_plan_id = "p1";
    ASSERT_TRUE(model::workspace::save_workspace(*ws, model::workspace::SaveOptions::with_plan(plan)));
  }
  auto landed = lc::land(p.root, "ISS-01");
  ASSERT_TRUE(landed) << landed.error().text();
  EXPECT_EQ(landed->status, "LANDED");
  EXPECT_EQ(landed->correctness_gate,
            "no legacy Quorl advisory signal \u2014 candidate verification is evaluated separately (DEC-125/DEC-126)");
  // The two empty values matter: after a successful land there is no recovery step left to report.
  EXPECT_EQ(landed->lifecycle, (lc::LandLifecycle{"DONE", "absent", std::nullopt, std::nullopt}));
  const model::records::WorkspaceIssue issue = p.issue();
  EXPECT_EQ(issue.status, model::records::IssueStatus::Done);
  EXPECT_TRUE(issue.closed_at);
  EXPECT_EQ(issue.completed_by, "alice");
  // The lack of verification evidence does not stop the land. It is stored on the closed issue as
  // an explicit missing state, so it can be told from a field that was never written.
  EXPECT_EQ(model::services::issues::land_field(issue, model::records::kLandPelliskVerificationKey),
            R"({"state":"missing"})");
  // This road freezes no candidate, so there is no landed commit to store.
  EXPECT_FALSE(model::services::issues::land_field(issue, model::records::kLandCommitKey));
  EXPECT_EQ(issue.ownership_history.back().kind, model::records::OwnershipTransitionKind::Done);
  EXPECT_FALSE(model::workspace::load_plan_state(p.root).named_plans.active_plan_id);
  // A second land is an error and not a second LANDED, so a caller that repeats the call must
  // expect it.
  EXPECT_EQ(lc::land(p.root, "ISS-01").error().message, "Issue ISS-01 is already done");
}

// Three calls on one worktree: the first freezes a candidate, the second replaces it because the
// work changed, and the third finds the work unchanged and lands it.
TEST(Land, WorktreeRoadFreezesThenLands) {
  Project p;
  ASSERT_TRUE(lc::start(p.root, "ISS-01"));
  p.edit(resolve);
  workspace_test::spit(p.worktree() / "feature.txt", "work\n");
  // Taken before the land, so the candidate can be shown to be a commit that main does not have
  // yet.
  const std::string main_before = p.git("rev-parse main");

  auto pending = lc::land(p.root, "ISS-01", lc::Front::Tools);
  ASSERT_TRUE(pending) << pending.error().text();
  EXPECT_EQ(pending->status, "PENDING_VERIFICATION");
  EXPECT_EQ(pending->reasons, (std::vector<std::string>{lc::no_requirements_note(lc::Front::Tools, "ISS-01")}));
  EXPECT_EQ(pending->not_evaluated, lc::pending_integration_note());
  ASSERT_TRUE(pending->verification_candidate);
  const lc::VerificationCandidate candidate = *pending->verification_candidate;
  // The test never commits feature.txt. The land makes that commit in the worktree, and the
  // candidate is the resulting HEAD, with the issue id in its message.
  EXPECT_EQ(candidate.commit, Project::git_in(p.worktree(), "rev-parse HEAD"));
  EXPECT_NE(candidate.commit, main_before);
  EXPECT_NE(Project::git_in(p.worktree(), "log -1 --format=%B").find("Issue: ISS-01"), std::string::npos);
  // The candidate is stored on the issue, which is how the next call can tell unchanged work from
  // new work.
  EXPECT_EQ(lc::read_verification_candidate(p.issue()), candidate);
  EXPECT_EQ(pending->lifecycle.next_recovery,
            "address kavel_done reasons, then kavel_done ISS-01 (worktree still at path)");

  // Changed work makes a new done-commit and a new candidate.
  workspace_test::spit(p.worktree() / "feature.txt", "more work\n");
  // Landing here would publish work that was never frozen, so the answer is pending again and the
  // earlier candidate no longer counts.
  auto replaced = lc::land(p.root, "ISS-01");
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->status, "PENDING_VERIFICATION");
  ASSERT_NE(replaced->verification_candidate, candidate);
  const lc::VerificationCandidate final_candidate = *replaced->verification_candidate;

  auto landed = lc::land(p.root, "ISS-01");
  ASSERT_TRUE(landed) << landed.error().text();
  EXPECT_EQ(landed->status, "LANDED");
  EXPECT_EQ(landed->integration, "fast-forwarded main (push deferred \u2014 local only)");
  EXPECT_FALSE(landed->verification_candidate);
  // The branch moves to the frozen commit itself. A merge commit would have a different id from
  // the one that was put up for verification.
  EXPECT_EQ(p.git("rev-parse main"), final_candidate.commit);
  EXPECT_EQ(p.read_file("feature.txt"), "more work\n");
  const model::records::WorkspaceIssue issue = p.issue();
  EXPECT_EQ(issue.status, model::records::IssueStatus::Done);
  // On closing, the commit and tree move into the land fields and the pending candidate is
  // cleared, so a done issue has no candidate left to land.
  EXPECT_EQ(model::services::issues::land_field(issue, model::records::kLandCommitKey), final_candidate.commit);
  EXPECT_EQ(model::services::issues::land_field(issue, model::records::kLandTreeKey), final_candidate.tree);
  EXPECT_FALSE(lc::read_verification_candidate(issue));
  EXPECT_EQ(issue.completed_by, "alice");
  // A finished land removes the worktree and deletes the issue's branch.
  EXPECT_FALSE(fs::exists(p.worktree()));
  EXPECT_EQ(p.git("branch --list kavel/ISS-01"), "");
  EXPECT_EQ(landed->lifecycle.issue_status, "DONE");
}

TEST(Land, ConfiguredChecksHoldTheCandidateUntilTheyPass) {
  Project p;
  ASSERT_TRUE(lc::start(p.root, "ISS-01"));
  p.edit(resolve);
  {
    auto ws = model::workspace::open_workspace(p.root);
    // A required check has to have a result for the frozen candidate before the land goes through.
    ASSERT_TRUE(lc::configure_verification_requirements(*ws, "ISS-01", {{"build", lc::VerificationClass::Required}}));
    // The requirement exists only in this workspace object until it is saved, and the land reads
    // the store.
    ASSERT_TRUE(model::workspace::save_workspace(*ws));
  }
  workspace_test::spit(p.worktree() / "feature.txt", "work\n");
  auto pending = lc::land(p.root, "ISS-01", lc::Front::Tools);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->status, "PENDING_VERIFICATION");
  const lc::VerificationCandidate candidate = *pending->verification_candidate;
  // The pending answer names what is owed, for which candidate, and the call that records it.
  const std::string record = lc::next_step(lc::Front::Tools, lc::Step::RecordVerification, "ISS-01");
  // The reason carries both commit and tree, because the result has to be recorded against exactly
  // this pair.
  EXPECT_EQ(pending->reasons, (std::vector<std::string>{"required check 'build' has no result for this candidate",
                                                         "record each result against candidate commit=" +
                                                             candidate.commit + " tree=" + candidate.tree +
                                                             " with `" + record + "`"}));
  EXPECT_EQ(pending->lifecycle.next_recovery,
            "record the pending check results for candidate commit=" + candidate.commit + " tree=" + candidate.tree +
                " with `" + record + "`, then `kavel_done {\"id\": \"ISS-01\"}`");
  // Nothing changed in the worktree, so the candidate stays the same. The first call answered
  // pending because it had just frozen it; this one answers BLOCKED because the check is still
  // owed.
  auto waiting = lc::land(p.root, "ISS-01");
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->status, "BLOCKED");
  EXPECT_EQ(waiting->reasons, (std::vector<std::string>{"required check 'build' has no result for this candidate"}));
  EXPECT_EQ(waiting->verification_candidate, candidate);
  EXPECT_EQ(p.issue().status, model::records::IssueStatus::Backlog);
  {
    auto ws = model::workspace::open_workspace(p.root);
    // The result carries the candidate it was obtained for. With the same commit and tree as the
    // frozen one, it settles the owed check, and the next land goes through.
    ASSERT_TRUE(lc::record_verification_result(*ws, "ISS-01", {"build", true, candidate, "make: exit 0"}));
    ASSERT_TRUE(model::workspace::save_workspace(*ws));
  }
  auto landed = lc::land(p.root, "ISS-01");
  ASSERT_TRUE(landed) << landed.error().text();
  EXPECT_EQ(landed->status, "LANDED");
  EXPECT_EQ(p.git("rev-parse main"), candidate.commit);
}

// Whether the issue can be closed has to be settled before main moves, otherwise the branch would
// hold work whose issue could not be closed.
TEST(Land, ARefusedCloseNeverMovesTheDefaultBranch) {
  Project p;
  ASSERT_TRUE(lc::start(p.root, "ISS-01"));
  p.edit(resolve);
  workspace_test::spit(p.worktree() / "feature.txt", "work\n");
  // Freezes the candidate first, so that the next call is the one that would land.
  ASSERT_EQ(lc::land(p.root, "ISS-01")->status, "PENDING_VERIFICATION");
  // Closed meanwhile by other means: the candidate passes every check, but
  // the close would be refused.
  p.edit([](auto& issue) { issue.status = model::records::IssueStatus::Done; });
  const std::string main_before = p.git("rev-parse main");
  auto refused = lc::land(p.root, "ISS-01");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Issue ISS-01 is already done");
  EXPECT_EQ(p.git("rev-parse main"), main_before);
  // The worktree survives the refusal as well, so the work is still at hand.
  EXPECT_TRUE(fs::exists(p.worktree()));
}

TEST(Land, StoredValuesNeverBecomeGitOptions) {
  Project p;
  ASSERT_TRUE(lc::start(p.root, "ISS-01"));
  p.edit(resolve);
  // A base commit written into the store by hand, shaped as an option.
  p.edit([&](auto& issue) { issue.base_commit = "--output=" + (p.root / "written").string(); });
  workspace_test::spit(p.worktree() / "feature.txt", "work\n");
  auto pending = lc::land(p.root, "ISS-01");
  ASSERT_TRUE(pending) << pending.error().text();
  // The unusable base costs the verdict its scope result but does not stop the candidate from
  // being frozen.
  EXPECT_EQ(pending->status, "PENDING_VERIFICATION");
  EXPECT_FALSE(pending->scope) << "the scope gate needs a base commit it can trust";
  // Git commands that take --output create the named file, so its absence shows that the stored
  // value did not reach git as an option.
  EXPECT_FALSE(fs::exists(p.root / "written"));
}
