// The change-verification artifact read into a verdict, its summary line
// and stored form, and the verification signal of the current HEAD tree.
#include "model/services/lifecycle/completion_evidence.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "testkit/testkit.hpp"

namespace fs = std::filesystem;
namespace lc = model::services::lifecycle;

namespace {

using State = lc::PelliskVerification::State;

// Gives the five family members without the enclosing braces, so a caller can put keys before and
// after them and must close the object itself. The argument replaces newly_dead alone. The counts
// run 0 to 4, so a swapped pair of families would show in the summary line. One family,
// surface_delta, is written as the pair ["error",3] while the others are objects, which makes the
// reader accept both shapes in each use.
std::string families(const std::string& first = R"({"status":"ran","finding_count":0})") {
  return R"("newly_dead":)" + first +
         R"(,"blast_radius":{"status":"ran","finding_count":1},"contract_drift":{"status":"skipped","finding_count":2},)"
         R"("surface_delta":["error",3],"policy_ratchet":{"status":"ran","finding_count":4})";
}

// The path is the same on each call, so new bytes replace the previous artifact. The reader is
// given the directory and finds the file name itself.
lc::PelliskVerification read_artifact(const testkit::TempDir& dir, std::string_view bytes) {
  dir.write("wt/pellisk-verification.json", bytes);
  return lc::read_completion_evidence(dir.path() / "wt");
}

}  // namespace

TEST(CompletionEvidence, ArtifactVerdicts) {
  testkit::TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    std::string line;
  };
  // An open prefix: it ends in a comma, so a case has to append at least one member and the
  // closing brace.
  const std::string v1 = R"({"schema_version":"pellisk.verification.v1","stamp":"findings",)";
  // The rows follow the order of the checks: valid JSON, a string schema_version, a known version,
  // then stamp and families. The numeric and empty versions lack a stamp too, yet the version is
  // what gets reported. The version with a leading blank has good families and is still
  // unsupported, because it is compared and printed untrimmed. In the repeated family, 0 comes
  // first and 9 second, and the line shows 9.
  const std::vector<Case> cases = {
      {"recorded", v1 + families() + ",\"extra\":true}",
       "pellisk findings: newly_dead=0 blast_radius=1 contract_drift=2 surface_delta=3 policy_ratchet=4 (advisory)"},
      {"word as a one-key object", R"({"schema_version":"pellisk.verification.v1","stamp":{"cleared":null},)" +
                                        families() + "}",
       "pellisk cleared: newly_dead=0 blast_radius=1 contract_drift=2 surface_delta=3 policy_ratchet=4 (advisory)"},
      {"last of a repeated family", v1 + families() + R"(,"newly_dead":{"status":"ran","finding_count":9}})",
       "pellisk findings: newly_dead=9 blast_radius=1 contract_drift=2 surface_delta=3 policy_ratchet=4 (advisory)"},
      {"empty file", "", "pellisk malformed: artifact is not valid JSON (advisory evidence gap)"},
      {"byte-order mark", "\xEF\xBB\xBF{}", "pellisk malformed: artifact is not valid JSON (advisory evidence gap)"},
      {"trailing text", "{} x", "pellisk malformed: artifact is not valid JSON (advisory evidence gap)"},
      {"an array", "[]", "pellisk malformed: artifact has no string schema_version (advisory evidence gap)"},
      {"numeric version", R"({"schema_version":1})",
       "pellisk malformed: artifact has no string schema_version (advisory evidence gap)"},
      {"empty version", R"({"schema_version":""})", "pellisk unsupported schema : advisory evidence gap"},
      {"version with a blank", R"({"schema_version":" pellisk.verification.v1","stamp":"cleared",)" + families() + "}",
       "pellisk unsupported schema  pellisk.verification.v1: advisory evidence gap"},
      {"unknown stamp", R"({"schema_version":"pellisk.verification.v1","stamp":"green",)" + families() + "}",
       "pellisk malformed: artifact is missing required v1 stamp or family fields (advisory evidence gap)"},
      {"negative count", v1 + families(R"({"status":"ran","finding_count":-1})") + "}",
       "pellisk malformed: artifact is missing required v1 stamp or family fields (advisory evidence gap)"},
      {"fractional count", v1 + families(R"({"status":"ran","finding_count":1.5})") + "}",
       "pellisk malformed: artifact is missing required v1 stamp or family fields (advisory evidence gap)"},
      {"families nested", v1 + "\"families\":{" + families() + "}}",
       "pellisk malformed: artifact is missing required v1 stamp or family fields (advisory evidence gap)"},
  };
  // The round trip runs on malformed and unsupported verdicts as well, so the stored form has to
  // carry the reason or the foreign version, not just the state.
  testkit::for_each_case(cases, [&](const Case& c) {
    const auto verdict = read_artifact(dir, c.bytes);
    EXPECT_EQ(lc::completion_evidence_line(verdict), c.line);
    // Every verdict reads back from its stored form as itself.
    EXPECT_EQ(lc::parse_completion_evidence(lc::completion_evidence_json(verdict)), verdict);
  });
  // No worktree at all and a directory that was never created both count as missing evidence,
  // which is a different state from an artifact that is there but unusable.
  EXPECT_EQ(lc::read_completion_evidence(std::nullopt).state, State::Missing);
  EXPECT_EQ(lc::read_completion_evidence(dir.path() / "nowhere").state, State::Missing);
  // A directory sits where the file should be. Something exists at the path, so the verdict is
  // malformed and not missing.
  fs::create_directories(dir.path() / "folder" / "pellisk-verification.json");
  EXPECT_EQ(lc::completion_evidence_line(lc::read_completion_evidence(dir.path() / "folder")),
            "pellisk malformed: artifact could not be read (advisory evidence gap)");
}

TEST(CompletionEvidence, StoredForm) {
  testkit::TempDir dir;
  const auto verdict = read_artifact(
      dir, R"({"schema_version":"pellisk.verification.v1","stamp":"cleared",)" + families() + "}");
  // The comparison is on exact text, so key order and spacing are part of the stored form. The
  // pair ["error",3] from the input comes out as an object with status and finding_count like the
  // other families.
  EXPECT_EQ(lc::completion_evidence_json(verdict),
            R"({"state":"recorded","schema_version":"pellisk.verification.v1","stamp":"cleared","families":{)"
            R"("newly_dead":{"status":"ran","finding_count":0},"blast_radius":{"status":"ran","finding_count":1},)"
            R"("contract_drift":{"status":"skipped","finding_count":2},"surface_delta":{"status":"error","finding_count":3},)"
            R"("policy_ratchet":{"status":"ran","finding_count":4}}})");
  // A default-constructed verdict is the missing state, and it is stored without version, stamp or
  // families.
  EXPECT_EQ(lc::completion_evidence_json({}), R"({"state":"missing"})");
  // An unknown key is ignored when the stored form is read back.
  EXPECT_EQ(lc::parse_completion_evidence(R"({"x":1,"state":"missing"})").state, State::Missing);
  // In turn: no state, a recorded state without its fields, a repeated state, and text that is not
  // JSON. The repeat is rejected even though both values agree, unlike a repeated family in the
  // artifact, where the last one counts.
  for (const char* bad : {"{}", R"({"state":"recorded"})", R"({"state":"missing","state":"missing"})", "nope"})
    EXPECT_EQ(lc::completion_evidence_line(lc::parse_completion_evidence(bad)),
              "pellisk malformed: recorded completion evidence is malformed (advisory evidence gap)")
        << bad;
}

TEST(CompletionEvidence, SignalOnlyForTheCurrentTree) {
  testkit::TempRepo repo;
  const auto tree = lc::head_tree_id(repo.path());
  // The id is dereferenced in the calls below, so the test has to stop here without one.
  ASSERT_TRUE(tree);
  const fs::path root = repo.path();
  // Callers pass the current tree id as the name, so each body overwrites the same record file.
  // Nothing is committed, so the HEAD tree, and with it the id, stays the same throughout.
  auto signal = [&](const std::string& name, const std::string& body) {
    repo.write(".kavel/verification/" + name + ".json", body);
    return lc::verification_signal_for_head(root, root);
  };
  // Has to run before the first record is written, as it covers a repository with no record.
  EXPECT_FALSE(lc::verification_signal_for_head(root, root));
  // A null detail reads as no detail and leaves the record valid.
  auto found = signal(*tree, R"({"verdict":"pass","verifier":"ci","tree_sha":")" + *tree + R"(","detail":null})");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->verifier, "ci");
  EXPECT_FALSE(found->detail);
  // The file name matches the current tree but tree_sha inside does not, so the name alone is not
  // enough for a signal.
  EXPECT_FALSE(signal(*tree, R"({"verdict":"pass","verifier":"ci","tree_sha":"0000"})")) << "stale record";
  // A detail of the wrong type voids the whole record instead of being dropped on its own.
  EXPECT_FALSE(signal(*tree, R"({"verdict":"pass","verifier":"ci","tree_sha":")" + *tree + R"(","detail":3})"));
  // A repeated key voids the record too, although its first verdict is a pass.
  EXPECT_FALSE(signal(*tree, R"({"verdict":"pass","verdict":"x","verifier":"ci","tree_sha":")" + *tree + "\"}"));
  EXPECT_FALSE(lc::verification_signal_for_head(std::nullopt, root));
  testkit::TempRepo empty(false);
  EXPECT_FALSE(lc::head_tree_id(empty.path()));
}
