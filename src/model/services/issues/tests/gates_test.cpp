// Begin and land gates.
#include "model/services/issues/gates.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace model::services::issues {

using namespace records;

namespace {

using Texts = std::vector<std::string>;

// Checks the conditions for starting an issue and for marking it done. Starting depends on a
// complete scope contract, finished dependencies and a status that is not retired, and these
// checks report without changing the issues. Landing goes through mark_issue_done, which needs
// both contracts complete and then updates the issue in the list it was given. This constant and
// kResolution are minimal complete contracts, so a case that uses them fails for some other
// reason.
const std::string kScope =
    "**Concrete change:** x\n**Main surface:** y\n**Proof of done:** z\n**Out of scope:** w";
const std::string kResolution = "**What changed:** a\n**Why:** b\n**Verification:** c\n**Handoff:** d";

// The defaults give a complete scope contract and no dependencies. The resolution is not set here,
// so a landing test has to add it afterwards.
WorkspaceIssue issue(std::string id, IssueStatus status, std::string description = kScope, Texts deps = {}) {
  WorkspaceIssue i;
  i.id = std::move(id);
  i.status = status;
  i.description = std::move(description);
  i.depends_on = std::move(deps);
  return i;
}

TEST(BeginGates, Table) {
  const std::vector<WorkspaceIssue> issues{
      issue("FIX-01", IssueStatus::Done),
      issue("FIX-02", IssueStatus::Done),
      issue("FIX-03", IssueStatus::Backlog, kScope, {"FIX-01", "FIX-02"}),
      issue("FIX-04", IssueStatus::Backlog, kScope, {"FIX-01", "FIX-05"}),
      issue("FIX-05", IssueStatus::Active),
      issue("FIX-06", IssueStatus::Backlog, kScope, {"FIX-05", "FIX-99", "ops:FIX-01"}),
      issue("FIX-07", IssueStatus::Declined, "**Concrete change:** x"),
  };
  // The expected value lists the missing labels, a flag for the scope contract, a flag for
  // dependencies and status, and the refusal texts.
  struct Case {
    std::string id;
    BeginGateCheck expected;
  };
  // In FIX-06 the entry ops:FIX-01 resolves to the local FIX-01, which is done and so does not
  // block. FIX-05 is active and FIX-99 does not exist; both count as unfinished. FIX-07 has no
  // dependencies, and its second flag is false because it was declined.
  const std::vector<Case> cases{
      {"FIX-03", {{}, true, true, {}}},
      {"FIX-04", {{}, true, false, {"blocked by unfinished dependency: FIX-05"}}},
      // A cross-project entry is looked up by its issue part here.
      {"FIX-06", {{}, true, false, {"blocked by unfinished dependencies: FIX-05, FIX-99"}}},
      {"FIX-07",
       {{"Main surface", "Proof of done", "Out of scope"},
        false,
        false,
        {"Scope Contract incomplete (missing: Main surface, Proof of done, Out of scope)",
         "retired issues are not startable work"}}},
      {"FIX-42",
       {{"(issue not found)"}, false, true, {"Scope Contract incomplete (missing: (issue not found))"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(check_begin_gates(issues, c.id), c.expected) << c.id;
  // For an unknown id this call returns an empty list with false, where check_begin_gates returns
  // a placeholder entry. An empty list alone therefore does not prove a complete contract; the
  // flag has to be read too.
  EXPECT_EQ(scope_contract_status(issues, "FIX-07"),
            (std::pair<Texts, bool>{{"Main surface", "Proof of done", "Out of scope"}, false}));
  EXPECT_EQ(scope_contract_status(issues, "FIX-42"), (std::pair<Texts, bool>{{}, false}));
}

// No refusal is returned for a complete issue, and none for an id that does not exist, so the
// result cannot be used to test for existence.
TEST(BeginGates, CommandLineRefusal) {
  const std::vector<WorkspaceIssue> issues{issue("FIX-01", IssueStatus::Backlog, "## Concrete change\nx"),
                                           issue("FIX-02", IssueStatus::Backlog)};
  EXPECT_EQ(begin_scope_refusal(issues, "FIX-02"), std::nullopt);
  EXPECT_EQ(begin_scope_refusal(issues, "FIX-09"), std::nullopt);
  EXPECT_EQ(begin_scope_refusal(issues, "FIX-01"),
            "Cannot begin FIX-01: incomplete Scope Contract.\nMissing:\n"
            "  - Concrete change \u2014 `Concrete change` appears as a Markdown heading; write it as a "
            "`**Concrete change:** value` field\n  - Main surface\n  - Proof of done\n  - Out of scope\n\n"
            "Fill it before starting work:\n  kavel edit FIX-01 --description-file <file>\n");
}

// Written out as literals, so the refusals below are compared with fixed wording and not with the
// output of the template functions.
const std::string kScopeTemplate =
    "**Concrete change:** <...>\n**Main surface:** <...>\n**Proof of done:** <...>\n**Out of scope:** <...>";
const std::string kResolutionTemplate =
    "**What changed:** <...>\n**Why:** <...>\n**Verification:** <...>\n**Handoff:** <...>";

// The checks run in a fixed order: id form, existence, status, description, scope fields,
// resolution, resolution fields. FIX-01 shows it, being done and having an empty description, yet
// reported as already done. FIX-02 holds two spaces, which count as no description.
TEST(LandGate, RefusalsInOrder) {
  struct Case {
    std::string id;
    std::string error;
  };
  std::vector<WorkspaceIssue> issues{
      issue("FIX-01", IssueStatus::Done, ""),
      issue("FIX-02", IssueStatus::Active, "  "),
      issue("FIX-03", IssueStatus::Active, "**Concrete change:** x"),
      issue("FIX-04", IssueStatus::Active),
      issue("FIX-05", IssueStatus::Active),
  };
  // Index 4 is FIX-05. One field out of four moves it from the "no resolution" refusal to the
  // "incomplete" one.
  issues[4].resolution = "**What changed:** a";
  const std::vector<Case> cases{
      {"fix 1", "Malformed issue id 'fix 1'"},
      {"42", "Issue 42 not found"},
      {"FIX-01", "Issue FIX-01 is already done"},
      {"FIX-02", "Cannot land FIX-02: issue has no description.\n\nA valid Scope Contract uses this exact syntax:\n\n" +
                     kScopeTemplate + "\n\nAdd it with:\n  kavel edit FIX-02 --description-file <file>"},
      {"FIX-03", "Cannot land FIX-03: incomplete Scope Contract.\n\nMissing:\n  - Main surface\n  - Proof of done\n  "
                 "- Out of scope\n\nA valid Scope Contract uses this exact syntax:\n\n" +
                     kScopeTemplate + "\n\nUse:\n  kavel edit FIX-03 --description-file <file>"},
      {"FIX-04", "Cannot land FIX-04: issue has no resolution.\n\nA valid Resolution Contract uses this exact "
                 "syntax:\n\n" +
                     kResolutionTemplate + "\n\nAdd it with:\n  kavel edit FIX-04 --resolution-file <file>"},
      {"FIX-05", "Cannot land FIX-05: incomplete Resolution Contract.\n\nMissing:\n  - Why\n  - Verification\n  - "
                 "Handoff\n\nA valid Resolution Contract uses this exact syntax:\n\n" +
                     kResolutionTemplate + "\n\nUse:\n  kavel edit FIX-05 --resolution-file <file>"},
  };
  for (const auto& c : cases) {
    // The list is shared by the cases, so a refusal that altered an issue would also disturb the
    // cases after it. The copy catches that at once.
    const auto before = issues;
    const auto r = mark_issue_done(issues, c.id, "2026-05-05T00:00:00Z");
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_EQ(issues, before);
  }
}

TEST(LandGate, CompletesAndStampsMissingTimes) {
  std::vector<WorkspaceIssue> issues{issue("FIX-01", IssueStatus::Active)};
  // A blank timestamp counts as missing, so landing replaces it with the time passed in.
  issues[0].closed_at = " ";
  // The first attempt fails for want of a resolution and must leave the issue active; otherwise
  // the second attempt would be refused as already done.
  ASSERT_FALSE(mark_issue_done(issues, "FIX-01", "2026-05-05T00:00:00Z"));
  issues[0].resolution = kResolution;
  ASSERT_TRUE(mark_issue_done(issues, "FIX-01", "2026-05-05T00:00:00Z"));
  EXPECT_EQ(issues[0].status, IssueStatus::Done);
  EXPECT_EQ(issues[0].closed_at, "2026-05-05T00:00:00Z");
  EXPECT_EQ(issues[0].recorded_at, "2026-05-05T00:00:00Z");
  EXPECT_TRUE(issues[0].ownership_history.empty());
}

}  // namespace
}  // namespace model::services::issues
