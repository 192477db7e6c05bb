// Next-work candidates on real workspaces. With no cached vectors the
// concept search is the keyword fallback, so concept scores are keyword
// scores here (2 points per lens term in the title, 1 in the body, over 3 x
// the number of terms).
#include "model/services/issues/candidate_gather.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "issue_search_fixture.hpp"
#include "model/search/search.hpp"

namespace {
using namespace search_test;
using model::records::IssueStatus;

// "ID" plus ":c" for a concept hit and ":a" for an anchor.
std::vector<std::string> summary(const model::services::issues::CandidateSet& set) {
  // Keeps the order of the set, so comparing summaries also checks the ranking. A candidate can
  // carry both marks, as in "FIX-01:c:a".
  std::vector<std::string> out;
  for (const auto& c : set.candidates)
    out.push_back(c.id + (c.by_concept ? ":c" : "") + (c.by_anchor ? ":a" : ""));
  return out;
}

struct RankingCase {
  const char* name;
  std::vector<IssueSpec> issues;
  const char* lens;
  // Limits the concept hits only. With 0, the anchor is still gathered, and although its title
  // matches the lens it is not marked as a concept hit.
  std::uint64_t top;
  // In ranked order. Equal scores are ordered by id compared as text, which puts FIX-10 before
  // FIX-9.
  std::vector<std::string> candidates;
  // Ids left out because of a dependency: in the first case FIX-01 waits on a declined issue and
  // FIX-05 on one that does not exist.
  std::vector<std::string> dropped;
  // Counted before blocked issues are dropped: the first case has 3 hits but keeps one candidate.
  std::uint64_t concept_hits;
  // Active and backlog issues count as live; done and declined ones do not. Blocked issues are
  // still included.
  std::uint64_t total_live;
};

class Ranking : public ::testing::TestWithParam<RankingCase> {};

TEST_P(Ranking, GathersTheExpectedSet) {
  const auto& c = GetParam();
  IssueWorkspace ws(c.issues);
  auto set = model::services::issues::gather_candidates(ws.root(), c.lens, c.top);
  ASSERT_TRUE(set) << set.error().text();
  EXPECT_EQ(set->lens, c.lens);
  EXPECT_EQ(summary(*set), c.candidates);
  EXPECT_EQ(set->dropped_blocked, c.dropped);
  EXPECT_EQ(set->concept_hits, c.concept_hits);
  EXPECT_EQ(set->total_live, c.total_live);
  // Holds for every case, including those with a top of zero or a lens that matches nothing: the
  // flag says that the search ran, not that it found something.
  EXPECT_TRUE(set->concept_search_ran);
  // A score must be present exactly when the candidate is a concept hit, so an issue gathered only
  // as an anchor has none, not a zero.
  for (const auto& candidate : set->candidates)
    EXPECT_EQ(candidate.concept_score.has_value(), candidate.by_concept) << candidate.id;
}

// In the "best live hits" case the lens has two terms, so scores are out of 6. FIX-03 gets 5 (both
// terms in the title, "login" in the body), FIX-02 gets 4 and FIX-01 gets 2. FIX-04 would reach
// the full 6 but is done, and it must not use up one of the two places, which go to FIX-03 and
// FIX-02. Anchor labels are compared with case: "safety" counts and "Safety" does not.
INSTANTIATE_TEST_SUITE_P(
    Cases, Ranking,
    ::testing::Values(
        RankingCase{"blocked_dependencies_drop_candidates",
                    {{"FIX-01", "Login crash", IssueStatus::Backlog, {}, "", {"FIX-02"}},
                     {"FIX-02", "Unrelated", IssueStatus::Declined},
                     {"FIX-03", "Login timeout", IssueStatus::Active, {}, "", {"core:FIX-04"}},
                     {"FIX-04", "Old login", IssueStatus::Done},
                     {"FIX-05", "Login page", IssueStatus::Backlog, {}, "", {"FIX-99"}}},
                    "login",
                    10,
                    {"FIX-03:c"},
                    {"FIX-01", "FIX-05"},
                    3,
                    3},
        RankingCase{"anchor_labels_are_exact_and_live_only",
                    {{"FIX-01", "One", IssueStatus::Backlog, {"safety"}},
                     {"FIX-02", "Two", IssueStatus::Backlog, {"Safety"}},
                     {"FIX-03", "Three", IssueStatus::Active, {"breaking"}},
                     {"FIX-04", "Four", IssueStatus::Done, {"safety"}}},
                    "zebra",
                    10,
                    {"FIX-01:a", "FIX-03:a"},
                    {},
                    0,
                    3},
        RankingCase{"top_zero_keeps_only_anchors",
                    {{"FIX-01", "Login crash"}, {"FIX-02", "Login anchor", IssueStatus::Backlog, {"breaking"}}},
                    "login",
                    0,
                    {"FIX-02:a"},
                    {},
                    0,
                    2},
        RankingCase{"top_takes_the_best_live_hits",
                    {{"FIX-01", "Login"},
                     {"FIX-02", "Login crash"},
                     {"FIX-03", "Crash login report", IssueStatus::Backlog, {}, "login"},
                     {"FIX-04", "Done login crash", IssueStatus::Done, {}, "login crash"}},
                    "login crash",
                    2,
                    {"FIX-03:c", "FIX-02:c"},
                    {},
                    2,
                    3},
        RankingCase{"anchors_without_concept_tie_by_ascending_id",
                    {{"FIX-9", "Nine", IssueStatus::Backlog, {"safety"}},
                     {"FIX-10", "Ten", IssueStatus::Backlog, {"breaking"}}},
                    "zebra",
                    5,
                    {"FIX-10:a", "FIX-9:a"},
                    {},
                    0,
                    2},
        RankingCase{"a_concept_hit_that_is_an_anchor_counts_once",
                    {{"FIX-01", "Login", IssueStatus::Backlog, {"safety"}}, {"FIX-02", "Other"}},
                    "login",
                    5,
                    {"FIX-01:c:a"},
                    {},
                    1,
                    2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CandidateGather, BlendsConceptAndLexicalScores) {
  // Lens "login crash", top 1: FIX-01 has both terms in its title (concept
  // 4/6) and FIX-02 is an anchor with "crash" only in its description.
  IssueWorkspace ws({{"FIX-01", "Login crash"},
                     {"FIX-02", "Other", IssueStatus::Backlog, {"safety"}, "a crash here"}});
  // The single concept place goes to FIX-01. FIX-02 also contains "crash" but falls outside the
  // top, so it comes in as an anchor without a concept score.
  auto set = model::services::issues::gather_candidates(ws.root(), "login crash", 1);
  ASSERT_TRUE(set) << set.error().text();
  ASSERT_EQ(summary(*set), (std::vector<std::string>{"FIX-01:c", "FIX-02:a"}));
  // idf(login) = ln(3/2) + 1, idf(crash) = ln(3/3) + 1 = 1; S = their sum.
  const float idf_login = std::log(3.0F / 2.0F) + 1.0F;
  // About 1.405 + 1 = 2.405, the largest lexical total an issue can reach for this lens. Dividing
  // by it keeps the lexical part between 0 and 1.
  const float sum = idf_login + 1.0F;
  EXPECT_FLOAT_EQ(*set->candidates[0].concept_score, 4.0F / 6.0F);
  // Concept weighs 0.8 and lexical 0.2. Both terms are in the title, so the lexical part is a full
  // 1 and the rank is 0.533 + 0.2 = 0.733.
  EXPECT_FLOAT_EQ(set->candidates[0].rank_score, (4.0F / 6.0F) * 0.8F + 0.2F);
  // A term found only in the description weighs 0.35, and the concept part is missing: 0.35 /
  // 2.405 * 0.2 is about 0.029.
  EXPECT_FLOAT_EQ(set->candidates[1].rank_score, (0.35F * 1.0F / sum) * 0.2F);
}

TEST(CandidateGather, StopWordLensRanksByConceptAlone) {
  // "the and" has no lens terms (stop words), but the keyword search still
  // matches "and" (two letters or more).
  IssueWorkspace ws({{"FIX-01", "And then"}, {"FIX-02", "Other", IssueStatus::Backlog, {"breaking"}}});
  auto set = model::services::issues::gather_candidates(ws.root(), "the and", 5);
  ASSERT_TRUE(set) << set.error().text();
  ASSERT_EQ(summary(*set), (std::vector<std::string>{"FIX-01:c", "FIX-02:a"}));
  // With no lens terms the lexical sum would be zero, so that part has to drop out as 0 and not
  // turn into a division by zero. The concept share keeps its 0.8 and is not scaled up.
  EXPECT_FLOAT_EQ(set->candidates[0].rank_score, *set->candidates[0].concept_score * 0.8F);
  EXPECT_EQ(set->candidates[1].rank_score, 0.0F);
}

TEST(CandidateGather, NotesTheFallbackThenTheBacklog) {
  IssueWorkspace ws({{"FIX-01", "Login"}, {"FIX-02", "Other"}});
  // The model is there, the issues' vectors are not.
  ModelCache model(ModelCache::Kind::Tiny);
  auto set = model::services::issues::gather_candidates(ws.root(), "login", 5);
  ASSERT_TRUE(set) << set.error().text();
  // Stops the test before the note is dereferenced below if none was set.
  ASSERT_TRUE(set->note);
  // Both notes share one string, joined by "; ", with the reason for the fallback first and the
  // count of missing vectors after it.
  EXPECT_EQ(*set->note, "semantic issue search fell back to simple keyword matching: " +
                            std::string(model::search::kNotCachedYetReason) +
                            "; semantic issue embeddings are missing 2 of 2 (0 cached) and no resident owner is "
                            "running; concept recall is partial until a Kavel session (MCP or desktop) embeds them");
}

TEST(CandidateGather, AWorkspaceThatCannotLoadIsTheOnlyError) {
  service_test::TempWorkspace ws;
  // Removing the store directory leaves a root that exists but holds no workspace. Missing
  // vectors, by contrast, leave a successful result with a note.
  std::filesystem::remove_all(ws.root() / ".kavel");
  auto set = model::services::issues::gather_candidates(ws.root(), "login", 5);
  EXPECT_FALSE(set);
}

struct TermCase {
  const char* text;
  std::vector<std::string> terms;       // collect_terms, sorted
  std::vector<std::string> lens_terms;  // lens_terms of those, sorted
};

// An unordered set has no fixed iteration order, so its terms are sorted before they are compared
// with the expected list.
std::vector<std::string> sorted(const std::unordered_set<std::string>& set) {
  std::vector<std::string> out(set.begin(), set.end());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(CandidateGather, TermsAndLensTerms) {
  // Terms are lower-cased and split at anything but ASCII letters and digits, so "café_login"
  // gives "caf" and "login". The lens step then removes stop words and one-character terms:
  // "AUTH-3 x" keeps only "auth", and "Should USE work" keeps nothing.
  const TermCase cases[] = {
      {"Auth flow", {"auth", "flow"}, {"auth", "flow"}},
      {"AUTH-3 x", {"3", "auth", "x"}, {"auth"}},
      {"the and of a", {"a", "and", "of", "the"}, {}},
      {"café_login", {"caf", "login"}, {"caf", "login"}},
      {"Should USE work", {"should", "use", "work"}, {}},
      {"", {}, {}},
  };
  for (const auto& c : cases) {
    const auto terms = model::services::issues::collect_terms(c.text);
    EXPECT_EQ(sorted(terms), c.terms) << c.text;
    EXPECT_EQ(sorted(model::services::issues::lens_terms(terms)), c.lens_terms) << c.text;
  }
}

TEST(CandidateGather, TermWeightsKeepTheLargest) {
  model::services::issues::TermWeights weights;
  // Gives "auth", "3" and "flow" 0.35 each. The next call raises "auth" to 1.0, and the last one,
  // with 0.25, must not lower "flow".
  model::services::issues::term_weights(weights, "AUTH-3 flow", 0.35F);
  model::services::issues::term_weights(weights, "auth", 1.0F);
  model::services::issues::term_weights(weights, "flow", 0.25F);
  EXPECT_EQ(weights, (model::services::issues::TermWeights{{"auth", 1.0F}, {"3", 0.35F}, {"flow", 0.35F}}));
}

}  // namespace
