// Verification evidence kept in an issue's extra fields: the stored forms,
// the readers' tolerance of damaged values, the order of the refusals, the
// waiver's exact-evidence and registered-approver rules, freezing and
// readiness.
#include "model/services/lifecycle/verification.hpp"

#include <gtest/gtest.h>

#include "model/records/issue_parts.hpp"
#include "model/workspace/workspace.hpp"
#include "testkit/testkit.hpp"

namespace lc = model::services::lifecycle;

namespace {

// The baseline candidate. Tests change its commit or its tree alone to show that both parts must
// match.
const lc::VerificationCandidate kC{"c1", "t1"};

// An in-memory workspace with one issue and one registered person, and no store on disk. The raw
// fields go in unchecked, which lets a test plant damaged or repeated values.
model::workspace::Workspace workspace_with(std::vector<std::pair<std::string, std::string>> fields = {}) {
  model::workspace::Workspace ws;
  model::records::WorkspaceIssue issue;
  issue.id = "ISS-01";
  issue.extra_fields = std::move(fields);
  ws.issues.push_back(issue);
  ws.people.push_back({"alice", "Alice", {}, {}, {}});
  return ws;
}

// Returns the raw stored text of the first field with that name. An absent field gives nullopt,
// which keeps it distinct from a field holding "[]".
std::optional<std::string> field(const model::workspace::Workspace& ws, std::string_view name) {
  for (const auto& [n, v] : ws.issues[0].extra_fields)
    if (n == name) return v;
  return std::nullopt;
}

// Success becomes an empty string, so a call that was expected to be refused but went through
// fails the comparison with its message.
std::string error_of(const core::Status& status) { return status ? std::string() : status.error().message; }

// Configured checks build (required), lint (advisory) and sign (invariant)
// and a frozen candidate.
model::workspace::Workspace frozen_workspace() {
  model::workspace::Workspace ws = workspace_with();
  // One check of each class, so a test can set the three treatments side by side.
  EXPECT_TRUE(lc::configure_verification_requirements(
      ws, "ISS-01",
      {{"build", lc::VerificationClass::Required},
       {"lint", lc::VerificationClass::Advisory},
       {"sign", lc::VerificationClass::Invariant}}));
  // Results and waivers are refused unless they match a frozen candidate, so the tests that record
  // evidence need this step first.
  lc::freeze_verification_candidate(ws.issues[0], kC);
  return ws;
}

}  // namespace

// The stored fields are compared as exact text, which pins the key order and the lack of spaces as
// well as the values.
TEST(Verification, StoredFormsAreCompactAndReadBack) {
  model::workspace::Workspace ws = frozen_workspace();
  EXPECT_EQ(
      field(ws, model::records::kVerificationRequirementsField),
      R"([{"name":"build","class":"required"},{"name":"lint","class":"advisory"},{"name":"sign","class":"invariant"}])");
  EXPECT_EQ(field(ws, model::records::kVerificationCandidateField), R"({"commit":"c1","tree":"t1"})");
  // The evidence is trimmed when recorded: "  make: exit 2 \n" is stored as "make: exit 2". The
  // waiver below has to quote that trimmed form.
  ASSERT_TRUE(lc::record_verification_result(ws, "ISS-01", {"build", false, kC, "  make: exit 2 \n"}));
  EXPECT_EQ(field(ws, model::records::kVerificationResultsField),
            R"([{"name":"build","passed":false,"candidate":{"commit":"c1","tree":"t1"},"evidence":"make: exit 2"}])");
  ASSERT_TRUE(lc::approve_verification_waiver(ws, "ISS-01", {"build", kC, "make: exit 2", "flaky runner", "alice"}));
  EXPECT_EQ(lc::read_verification_waivers(ws.issues[0]),
            (std::vector<lc::VerificationWaiver>{{"build", kC, "make: exit 2", "flaky runner", "alice"}}));
  // This JSON form sorts its keys by name, while the stored text above begins with name, so the
  // two strings are not interchangeable.
  EXPECT_EQ(lc::to_json(lc::read_verification_results(ws.issues[0])[0]).dump(),
            R"({"candidate":{"commit":"c1","tree":"t1"},"evidence":"make: exit 2","name":"build","passed":false})");
}

// A value that cannot be read yields an empty list or no candidate, not an error for the caller to
// handle.
TEST(Verification, ReadersTakeTheFirstFieldAndTreatDamageAsNothing) {
  struct Case {
    const char* name;
    std::string value;
    std::size_t count;
  };
  // Positional records, unknown keys and trailing white space are accepted. A capitalised class, a
  // repeated key, a missing class or text after the array makes the entry count zero.
  const std::vector<Case> cases = {
      {"array form of a record", R"([["build","required"]])", 1},
      {"unknown keys ignored", R"([{"name":"a","class":"advisory","extra":1}])", 1},
      {"trailing white space", "[]\r\n\t ", 0},
      {"capital class word", R"([{"name":"a","class":"Required"}])", 0},
      {"repeated key", R"([{"name":"a","name":"b","class":"required"}])", 0},
      {"missing class", R"([{"name":"a"}])", 0},
      {"trailing text", R"([] x)", 0},
  };
  testkit::for_each_case(cases, [](const Case& c) {
    // The field is planted twice, the second time as an empty list. A count of 1 can therefore
    // only come from the first one.
    model::workspace::Workspace ws =
        workspace_with({{std::string(model::records::kVerificationRequirementsField), c.value},
                        {std::string(model::records::kVerificationRequirementsField), "[]"}});
    EXPECT_EQ(lc::read_verification_requirements(ws.issues[0]).size(), c.count);
  });
  // A candidate with a commit but no tree is not read as half a candidate; it counts as none.
  model::workspace::Workspace damaged =
      workspace_with({{std::string(model::records::kVerificationCandidateField), "{\"commit\":\"c1\"}"}});
  EXPECT_FALSE(lc::read_verification_candidate(damaged.issues[0]));
  // A damaged candidate counts as a change: freezing writes a fresh one.
  lc::freeze_verification_candidate(damaged.issues[0], kC);
  EXPECT_EQ(lc::read_verification_candidate(damaged.issues[0]), kC);
}

TEST(Verification, ConfigureChecksEveryNameFirstAndClearsTheEvidence) {
  using R = lc::VerificationRequirement;
  const auto req = lc::VerificationClass::Required;
  model::workspace::Workspace ws = workspace_with();
  // The list breaks two rules at once, with a blank name and a repeated one, and the blank name is
  // what gets reported.
  EXPECT_EQ(error_of(lc::configure_verification_requirements(ws, "ISS-01", {{"", req}, {"a", req}, {"a", req}})),
            "verification requirement names must be non-empty");
  EXPECT_EQ(error_of(lc::configure_verification_requirements(ws, "ISS-01", {{"a", req}, {"a", req}})),
            "verification requirement names must be unique");
  EXPECT_EQ(error_of(lc::configure_verification_requirements(ws, "ISS-09", {})), "issue 'ISS-09' not found");
  // Names are compared and stored exactly as given, so "a" and " a" are two separate requirements.
  ASSERT_TRUE(lc::configure_verification_requirements(ws, "ISS-01", {{"a", req}, {" a", req}}));
  EXPECT_EQ(lc::read_verification_requirements(ws.issues[0]), (std::vector<R>{{"a", req}, {" a", req}}));

  model::workspace::Workspace evidence = frozen_workspace();
  ASSERT_TRUE(lc::record_verification_result(evidence, "ISS-01", {"build", false, kC, "e"}));
  ASSERT_TRUE(lc::approve_verification_waiver(evidence, "ISS-01", {"build", kC, "e", "x", "alice"}));
  // An empty list is a valid configuration. Changing the requirements removes the results and
  // waivers gathered under the old ones, but keeps the frozen candidate.
  ASSERT_TRUE(lc::configure_verification_requirements(evidence, "ISS-01", {}));
  // The fields are gone altogether, not left behind as empty arrays.
  EXPECT_FALSE(field(evidence, model::records::kVerificationResultsField));
  EXPECT_FALSE(field(evidence, model::records::kVerificationWaiversField));
  EXPECT_EQ(lc::read_verification_candidate(evidence.issues[0]), kC);
}

TEST(Verification, RecordRefusesInOrder) {
  // This workspace has a requirement but no candidate, and the next has a candidate but no
  // requirement, so each isolates one refusal.
  model::workspace::Workspace bare = workspace_with();
  ASSERT_TRUE(lc::configure_verification_requirements(bare, "ISS-01", {{"build", lc::VerificationClass::Required}}));
  model::workspace::Workspace unconfigured = workspace_with();
  lc::freeze_verification_candidate(unconfigured.issues[0], kC);
  model::workspace::Workspace ws = frozen_workspace();
  struct Case {
    const char* name;
    // Cases point at shared workspaces instead of copies, so anything stored by a refused call
    // would show up in the count at the end.
    model::workspace::Workspace* ws;
    lc::VerificationResult result;
    std::string error;
  };
  // Blank evidence is refused even though the rest of that result is valid. Names are
  // case-sensitive: 'Build' does not match build, and the message lists the accepted names, or
  // says how to configure some when there are none.
  std::vector<Case> cases = {
      {"blank evidence", &ws, {"build", true, kC, "  "}, "verification result needs a non-empty name and evidence"},
      {"no candidate", &bare, {"build", true, kC, "ok"}, "ISS-01 has no frozen verification candidate"},
      {"another tree", &ws, {"build", true, {"c1", "t2"}, "ok"},
       "verification result does not match the current candidate commit/tree"},
      {"another commit", &ws, {"build", true, {"c2", "t1"}, "ok"},
       "verification result does not match the current candidate commit/tree"},
      {"case differs", &ws, {"Build", true, kC, "ok"},
       "'Build' is not a configured verification requirement; accepted requirement names: build, lint, sign"},
      {"nothing configured", &unconfigured, {"build", true, kC, "ok"},
       "'build' is not a configured verification requirement; no verification requirements are configured; call "
       "kavel_verification with op='configure' before recording a result"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(lc::record_verification_result(*c.ws, "ISS-01", c.result)), c.error);
  }
  ASSERT_TRUE(lc::record_verification_result(ws, "ISS-01", {"build", false, kC, "first"}));
  ASSERT_TRUE(lc::record_verification_result(ws, "ISS-01", {"lint", true, kC, "l"}));
  // A second result for build replaces the first; the list does not keep a history.
  ASSERT_TRUE(lc::record_verification_result(ws, "ISS-01", {"build", true, kC, "second"}));
  const auto results = lc::read_verification_results(ws.issues[0]);
  // Two entries remain from three accepted calls, and the refused ones added none. The replacement
  // goes to the end, so lint is at index 0 and the new build result at index 1.
  ASSERT_EQ(results.size(), 2U);
  EXPECT_EQ(results[1].evidence, "second");
}

TEST(Verification, WaiverBindsTheExactFailureAndAnApprover) {
  model::workspace::Workspace ws = frozen_workspace();
  ASSERT_TRUE(lc::record_verification_result(ws, "ISS-01", {"build", false, kC, "make: exit 2"}));
  // sign gets a real failure with matching evidence, so the refusal of its waiver below can only
  // come from its class.
  ASSERT_TRUE(lc::record_verification_result(ws, "ISS-01", {"sign", false, kC, "bad signature"}));
  struct Case {
    const char* name;
    lc::VerificationWaiver waiver;
    std::string error;
  };
  // The lint and test cases have no recorded result, yet the message is about the class, so that
  // check comes before the evidence is compared. Waiver evidence is not trimmed: " make: exit 2"
  // does not match the stored "make: exit 2".
  const std::vector<Case> cases = {
      {"blank approver", {"build", kC, "make: exit 2", "why", " "},
       "waiver needs a name, failed evidence, explanation, and human approver"},
      {"other candidate", {"build", {"c2", "t1"}, "make: exit 2", "why", "alice"},
       "waiver does not match the current candidate commit/tree"},
      {"invariant", {"sign", kC, "bad signature", "why", "alice"}, "only a named required check can receive a waiver"},
      {"advisory", {"lint", kC, "x", "why", "alice"}, "only a named required check can receive a waiver"},
      {"not configured", {"test", kC, "x", "why", "alice"}, "only a named required check can receive a waiver"},
      {"evidence with blanks", {"build", kC, " make: exit 2", "why", "alice"},
       "waiver must bind the exact recorded failed required-check evidence"},
  };
  testkit::for_each_case(cases, [&](const Case& c) {
    EXPECT_EQ(error_of(lc::approve_verification_waiver(ws, "ISS-01", c.waiver)), c.error);
  });
  // The refused waivers left no field behind, not even an empty one.
  EXPECT_FALSE(field(ws, model::records::kVerificationWaiversField));
  // The passing result replaces the failure. A waiver quoting its exact evidence is still refused,
  // because there is no longer a failure to waive.
  ASSERT_TRUE(lc::record_verification_result(ws, "ISS-01", {"build", true, kC, "passed later"}));
  EXPECT_EQ(error_of(lc::approve_verification_waiver(ws, "ISS-01", {"build", kC, "passed later", "why", "alice"})),
            "waiver must bind the exact recorded failed required-check evidence");
}

TEST(Verification, ReadinessAndFreezing) {
  model::workspace::Workspace ws = frozen_workspace();
  // A reference into the workspace, so results recorded through ws are visible here. It stays
  // valid because no issue is added later.
  auto& issue = ws.issues[0];
  // Readiness returns the list of blockers, and an empty list means ready. lint has no result
  // either, but an advisory check is not listed.
  EXPECT_EQ(lc::verification_readiness(issue, kC),
            (std::vector<std::string>{"required check 'build' has no result for this candidate",
                                      "integrity invariant 'sign' has no result for this candidate"}));
  ASSERT_TRUE(lc::record_verification_result(ws, "ISS-01", {"build", false, kC, "old"}));
  ASSERT_TRUE(lc::approve_verification_waiver(ws, "ISS-01", {"build", kC, "old", "why", "alice"}));
  // The new failure carries other evidence, so the waiver given for "old" no longer covers build.
  ASSERT_TRUE(lc::record_verification_result(ws, "ISS-01", {"build", false, kC, "new"}));
  ASSERT_TRUE(lc::record_verification_result(ws, "ISS-01", {"sign", false, kC, "s"}));
  // A failed advisory check adds no blocker, so the list below still has two entries.
  ASSERT_TRUE(lc::record_verification_result(ws, "ISS-01", {"lint", false, kC, "l"}));
  EXPECT_EQ(lc::verification_readiness(issue, kC),
            (std::vector<std::string>{"required check 'build' failed without an exact human-approved waiver",
                                      "integrity invariant 'sign' failed for this candidate"}));
  // The build result is still a failure; the waiver quoting "new" is what clears it. sign cannot
  // be waived, so it has to pass.
  ASSERT_TRUE(lc::approve_verification_waiver(ws, "ISS-01", {"build", kC, "new", "why", "alice"}));
  ASSERT_TRUE(lc::record_verification_result(ws, "ISS-01", {"sign", true, kC, "s"}));
  EXPECT_TRUE(lc::verification_readiness(issue, kC).empty());
  // Judged against another candidate, none of that evidence counts.
  EXPECT_EQ(lc::verification_readiness(issue, {"c1", "t9"}).size(), 2U);

  // Freezing the same candidate again is harmless: the evidence stays and the issue remains ready.
  lc::freeze_verification_candidate(issue, kC);
  EXPECT_TRUE(lc::verification_readiness(issue, kC).empty());
  // The commit is unchanged, but another tree makes it another candidate, so the results and
  // waivers are dropped.
  lc::freeze_verification_candidate(issue, {"c1", "t2"});
  EXPECT_TRUE(lc::read_verification_results(issue).empty());
  EXPECT_TRUE(lc::read_verification_waivers(issue).empty());
  // The requirements belong to the issue and not to the candidate, so build, lint and sign survive
  // the new freeze.
  EXPECT_EQ(lc::read_verification_requirements(issue).size(), 3U);
}

TEST(Verification, ArgumentParsers) {
  struct Case {
    const char* value;
    // Holds the expected name when klass is set, and otherwise the expected error message.
    std::string name_or_error;
    std::optional<lc::VerificationClass> klass;
  };
  // The split is at the first colon, so "a:b:required" gives the class 'b:required' and is
  // refused. Blanks before the class are dropped, but its case must match. An empty name passes
  // the parser; configure is the step that refuses it.
  const std::vector<Case> cases = {
      {"lint:required", "lint", lc::VerificationClass::Required},
      {"lint: advisory", "lint", lc::VerificationClass::Advisory},
      {":invariant", "", lc::VerificationClass::Invariant},
      {"a:b:required", "verification class must be invariant, required, or advisory; got 'b:required'", {}},
      {"build:Required", "verification class must be invariant, required, or advisory; got 'Required'", {}},
      {"lint", "--requirement must be name:invariant|required|advisory", {}},
  };
  testkit::for_each_case(cases, [](const Case& c) {
    auto parsed = lc::parse_requirement_arg(c.value);
    if (c.klass) {
      ASSERT_TRUE(parsed) << parsed.error().message;
      EXPECT_EQ(parsed->name, c.name_or_error);
      EXPECT_EQ(parsed->klass, *c.klass);
    } else {
      ASSERT_FALSE(parsed);
      EXPECT_EQ(parsed.error().message, c.name_or_error);
    }
  });
  // A name of the wrong type is reported like a missing one. The class is missing here too, so the
  // name is checked first.
  EXPECT_EQ(lc::parse_requirements_json(core::Json{{"name", 1}}).error().message, "each requirement needs string 'name'");
  EXPECT_EQ(lc::parse_requirements_json(core::Json{{"name", "a"}}).error().message,
            "each requirement needs string 'class'");
  EXPECT_EQ(lc::parse_requirements_json(core::Json{{"name", "a"}, {"class", "x"}}).error().message,
            "verification class must be invariant, required, or advisory; got 'x'");
  // The JSON form keeps the leading blank in the name, in line with configure, which treats " a"
  // as a name of its own.
  EXPECT_EQ(lc::parse_requirements_json(core::Json{{"name", " a"}, {"class", "advisory"}})->name, " a");
}
