// The concept search: keyword scoring and ranking, cosine ranking against
// cached vectors, the owner probe over a real loopback socket, and whole
// searches on real workspaces with real cache and diagnostics files. No
// sentence model is on this machine, so semantic ranking is covered through
// cosine_rank and the search's model-unavailable path.
#include "model/search/search.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "issue_search_fixture.hpp"
#include "model/search/embedder.hpp"
#include "model/search/embedding_cache.hpp"

namespace {
using namespace search_test;
namespace is = model::search;
using Kind = is::EmbeddingBacklog::Kind;

// The stages the search itself reported. The store owner's embedding worker,
// fed by the workspace saves and by the searches, writes its own
// "owner_embed" lines to the same file; its tests are elsewhere.
std::vector<std::string> search_stages(const fs::path& file) {
  // The other writer's lines appear at times the test does not control, so comparing the full list
  // would pass or fail by timing. The remaining stages keep their order in the file.
  auto stages = diagnostic_stages(file);
  std::erase(stages, std::string("owner_embed"));
  return stages;
}

// An unordered set has no fixed order, so its items are sorted to be compared with a written list.
std::vector<std::string> sorted(const std::unordered_set<std::string>& set) {
  std::vector<std::string> out(set.begin(), set.end());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> cached_ids(const IssueWorkspace& ws) {
  std::vector<std::string> ids;
  // The loop refers to a member of the returned object, which keeps that temporary alive until the
  // loop ends. A load warning is ignored, so a refused cache shows up as an empty list.
  for (const auto& [id, entry] : is::load_embedding_cache(ws.cache_file(), is::EMBEDDING_MODEL_ID).cache.entries)
    ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

// The order of the hits is kept, because the tests check the ranking through it.
std::vector<std::string> hit_ids(const is::IssueSearchOutcome& outcome) {
  std::vector<std::string> ids;
  for (const auto& hit : outcome.hits) ids.push_back(hit.id);
  return ids;
}

// Terms are lower-case runs of ASCII letters and digits with at least two characters, each kept
// once. The "é" ends a run, so "café" gives "caf"; in "yy-z" the hyphen splits and the single "z"
// is dropped.
TEST(IssueSearch, QueryTerms) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"a b", {}},
      {"Login login LOGIN", {"login"}},
      {"café crash", {"caf", "crash"}},
      {"x1, yy-z", {"x1", "yy"}},
      {"", {}},
  };
  for (const auto& [text, terms] : cases) EXPECT_EQ(sorted(is::collect_query_terms(text)), terms) << text;
}

struct KeywordCase {
  const char* name;
  std::vector<IssueSpec> issues;
  const char* query;
  std::uint64_t top;
  std::vector<std::string> ids;
  std::vector<float> scores;
};

class Keyword : public ::testing::TestWithParam<KeywordCase> {};

TEST_P(Keyword, RanksByTitleAndBodyPoints) {
  const auto& c = GetParam();
  std::vector<model::records::WorkspaceIssue> issues;
  for (const auto& spec : c.issues) issues.push_back(make_issue(spec));
  // The numbers need not fit the issues: the backlog and the reason are only passed through, so
  // they must come out unchanged.
  const is::EmbeddingBacklog backlog{Kind::NoOwner, 1, 2, 3, {}};
  const auto outcome = is::keyword_search(issues, c.query, c.top, backlog, "why");
  EXPECT_EQ(hit_ids(outcome), c.ids);
  // An ASSERT, because the loop below indexes the hits by the expected scores and would run past
  // the end of a shorter list.
  ASSERT_EQ(outcome.hits.size(), c.scores.size());
  for (std::size_t i = 0; i < c.scores.size(); ++i) EXPECT_FLOAT_EQ(outcome.hits[i].score, c.scores[i]) << i;
  EXPECT_EQ(outcome.embedding_backlog, backlog);
  EXPECT_EQ(outcome.fallback_reason, "why");
}

// Each term earns 2 points in the title and 1 in the body, divided by 3 times the number of terms.
// "login crash" against title "Login page" and body "login" gives (2 + 1) / 6 = 0.5. Equal scores
// are ordered by id as text, so FIX-10 comes before FIX-2. The cut to top comes after sorting: of
// 4/6, 2/6 and 1/6, the last is dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, Keyword,
    ::testing::Values(
        KeywordCase{"title_and_body_of_two_terms", {{"FIX-01", "Login page", {}, {}, "login"}}, "login crash", 5,
                    {"FIX-01"}, {0.5F}},
        KeywordCase{"equal_scores_by_ascending_id", {{"FIX-2", "Login"}, {"FIX-10", "Login"}, {"FIX-1", "Login"}},
                    "login", 5, {"FIX-1", "FIX-10", "FIX-2"}, {2.0F / 3, 2.0F / 3, 2.0F / 3}},
        KeywordCase{"higher_score_first_then_cut_to_top",
                    {{"FIX-01", "Crash"}, {"FIX-02", "Login crash"}, {"FIX-03", "Other", {}, {}, "crash"}},
                    "login crash", 2, {"FIX-02", "FIX-01"}, {4.0F / 6, 2.0F / 6}},
        KeywordCase{"repeated_words_count_once", {{"FIX-01", "Login"}}, "login Login LOGIN", 5, {"FIX-01"},
                    {2.0F / 3}},
        KeywordCase{"one_letter_words_have_no_terms", {{"FIX-01", "a b"}}, "a b", 5, {}, {}},
        KeywordCase{"top_zero_has_no_hits", {{"FIX-01", "Login"}}, "login", 0, {}, {}},
        KeywordCase{"no_match_no_hit", {{"FIX-01", "Login"}}, "zebra", 5, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IssueSearch, KeywordBodyIncludesResolutionRetireReasonAndSupersededBy) {
  auto issue = make_issue({"FIX-01", "Title"});
  issue.resolution = "fixed";
  issue.retire_reason = "obsolete";
  issue.superseded_by = "FIX-99";
  // The highest total for one term, 2 for the title plus 1 for the body. A match in the body alone
  // is therefore 1/3.
  const float max = 3.0F;
  // "FIX-99" is split like any other text, so "fix" and "99" each match on their own.
  for (const char* term : {"fixed", "obsolete", "fix", "99"}) {
    auto hit = is::keyword_score(issue, {term}, max);
    ASSERT_TRUE(hit) << term;
    EXPECT_FLOAT_EQ(hit->score, 1.0F / 3) << term;
  }
  // No match gives no hit at all, not a hit with score 0, so such issues stay out of the results.
  EXPECT_FALSE(is::keyword_score(issue, {"nothing"}, max));
}

struct CosineCase {
  const char* name;
  std::vector<float> cached;
  bool same_hash;
  std::vector<float> query;
  // No value means that the issue is left out, which is different from a score of 0.
  std::optional<float> score;
};

TEST(IssueSearch, CosineRank) {
  // Identical vectors give 0.36 + 0.64 = 1. For the longer cached vector the product uses the
  // shared two elements, 1, but its norm uses all three, so the score is 1 / sqrt(2), about 0.707.
  // A vector of length zero scores 0, where dividing by its norm would give no number.
  const CosineCase cases[] = {
      {"identical", {0.6F, 0.8F}, true, {0.6F, 0.8F}, 1.0F},
      {"opposite_stays_negative", {1.0F, 0.0F}, true, {-1.0F, 0.0F}, -1.0F},
      {"stale_hash_no_hit", {1.0F, 0.0F}, false, {1.0F, 0.0F}, std::nullopt},
      {"empty_cached_vector_scores_zero", {}, true, {1.0F, 0.0F}, 0.0F},
      {"zero_query_scores_zero", {1.0F, 0.0F}, true, {0.0F, 0.0F}, 0.0F},
      {"longer_cached_vector_uses_its_whole_norm", {1.0F, 0.0F, 1.0F}, true, {1.0F, 0.0F}, 1.0F / std::sqrt(2.0F)},
  };
  const auto issue = make_issue({"FIX-01", "Title"});
  for (const auto& c : cases) {
    auto cache = model::search::new_embedding_cache(is::EMBEDDING_MODEL_ID, 2);
    cache.entries["FIX-01"] = {7, c.cached};
    // The entry is stored with hash 7; passing 8 stands for an issue whose text changed since, and
    // its old vector must not be used.
    const auto hit = is::cosine_rank(issue, cache, c.same_hash ? 7 : 8, c.query);
    ASSERT_EQ(hit.has_value(), c.score.has_value()) << c.name;
    if (hit) {
      EXPECT_FLOAT_EQ(hit->score, *c.score) << c.name;
      EXPECT_EQ(hit->id, "FIX-01");
      EXPECT_EQ(hit->title, "Title");
    }
  }
  auto empty = model::search::new_embedding_cache(is::EMBEDDING_MODEL_ID, 2);
  // An issue without an entry gives no hit, just like a stale one.
  EXPECT_FALSE(is::cosine_rank(issue, empty, 7, std::vector<float>{1.0F}));
}

TEST(IssueSearch, DiagnosticLinesAreAppended) {
  service_test::TempWorkspace ws;
  // The quotes have to be escaped, or the line would not be valid JSON.
  is::log_search_diagnostic(ws.root(), "cache_load", "first \"quoted\"");
  is::log_search_diagnostic(ws.root(), "owner_embed", "second");
  const auto path = is::search_diagnostics_path(ws.root());
  EXPECT_EQ(path, ws.root() / ".kavel" / "cache" / "issue-search-diagnostics.jsonl");
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2U);
  // The keys are in alphabetical order with the time last, so everything before the time can be
  // compared as fixed text.
  EXPECT_TRUE(lines[0].starts_with(R"({"detail":"first \"quoted\"","stage":"cache_load","ts_ms":)")) << lines[0];
  auto parsed = core::parse_json(lines[1]);
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["stage"], "owner_embed");
  // The bound tells milliseconds from seconds: a present time in seconds is about a thousand times
  // too small to pass.
  EXPECT_GT((*parsed)["ts_ms"].get<std::uint64_t>(), 1'600'000'000'000ULL);
  // Each line ends with a newline, so the next append starts a line of its own.
  EXPECT_EQ(slurp(path).back(), '\n');
}

TEST(IssueSearch, ALinkedWorktreeWritesDiagnosticsIntoThePrimaryCheckout) {
  service_test::TempWorkspace ws;
  // A worktree needs a commit to check out, and this one is empty because the files do not matter.
  ASSERT_TRUE(git::git_run(ws.root().string(), {"commit", "-q", "--allow-empty", "-m", "first"}));
  // The worktree lies beside the workspace and not inside it, so it is removed by hand at the end.
  const fs::path worktree = ws.root().parent_path() / (ws.root().filename().string() + "-wt");
  ASSERT_TRUE(git::git_run(ws.root().string(), {"worktree", "add", "-q", worktree.string()}));
  is::log_search_diagnostic(worktree, "cache_load", "from the worktree");
  EXPECT_EQ(search_stages(ws.root() / ".kavel" / "cache" / "issue-search-diagnostics.jsonl"),
            std::vector<std::string>{"cache_load"});
  EXPECT_FALSE(fs::exists(worktree / ".kavel" / "cache" / "issue-search-diagnostics.jsonl"));
  // The error code form does not throw, so trouble while cleaning up cannot fail the test.
  std::error_code ec;
  fs::remove_all(worktree, ec);
}

TEST(IssueSearch, EmptyWorkspaceIsCompleteAndWritesNothing) {
  IssueWorkspace ws;
  auto outcome = is::search_issues(ws.root(), "login", 5);
  ASSERT_TRUE(outcome) << outcome.error().text();
  // The default backlog means that nothing is waiting. With no issues that is the answer, so no
  // fallback reason is given either.
  EXPECT_EQ(outcome->embedding_backlog, is::EmbeddingBacklog{});
  EXPECT_TRUE(outcome->hits.empty());
  EXPECT_FALSE(outcome->fallback_reason);
  EXPECT_TRUE(search_stages(ws.diagnostics_file()).empty());
  EXPECT_FALSE(fs::exists(ws.cache_file()));
}

TEST(IssueSearch, AFolderWithoutAStoreIsTheError) {
  service_test::TempWorkspace ws;
  fs::remove_all(ws.root() / ".kavel");
  // A missing store is an error, which a caller can tell from a search that found nothing.
  EXPECT_FALSE(is::search_issues(ws.root(), "login", 5));
}

TEST(IssueSearch, NoCacheFallsBackWithTheWarmingReason) {
  // A search queues the issues it found unembedded with the store's worker,
  // which embeds them once the model is there: each search has a store of
  // its own, saved while no model was there.
  for (std::uint64_t top : {5, 0}) {
    IssueWorkspace ws({{"FIX-01", "Login crash"}, {"FIX-02", "Other"}});
    // The model is there, the issues' vectors are not.
    ModelCache model(ModelCache::Kind::Tiny);
    // The vectors are missing, so the hits come from keywords: "login" is in the first title only.
    // With top 0 the reason and the backlog are still reported.
    auto outcome = is::search_issues(ws.root(), "login", top);
    ASSERT_TRUE(outcome) << outcome.error().text();
    EXPECT_EQ(outcome->fallback_reason, std::string(is::kNotCachedYetReason));
    // The numbers are issues with a current vector, issues without one, and all issues: 0, 2 and
    // 2.
    EXPECT_EQ(outcome->embedding_backlog, (is::EmbeddingBacklog{Kind::NoOwner, 0, 2, 2, {}}));
    EXPECT_EQ(hit_ids(*outcome), top == 0 ? std::vector<std::string>{} : std::vector<std::string>{"FIX-01"});
    EXPECT_TRUE(search_stages(ws.diagnostics_file()).empty());
    // The worker the search started is done before its store goes.
    EXPECT_TRUE(is::wait_for_embedding_idle(ws.root(), std::chrono::seconds(120)));
  }
}

TEST(IssueSearch, AnAnsweringOwnerMeansCatchingUp) {
  IssueWorkspace ws(std::vector<IssueSpec>{{"FIX-01", "Login crash"}});
  ModelCache model(ModelCache::Kind::Tiny);
  std::vector<fs::path> asked;
  // The probe holds a reference to the local list, so it must not stay installed after this test.
  is::set_owner_probe([&](const fs::path& workspace) {
    asked.push_back(workspace);
    return true;
  });
  auto outcome = is::search_issues(ws.root(), "login", 5);
  // Removed before the first ASSERT, because a failed one returns at once and would leave the
  // probe in place for later tests.
  is::set_owner_probe(nullptr);
  ASSERT_TRUE(outcome) << outcome.error().text();
  // The counts are those of a search without an owner; the probe's answer changes only the kind.
  EXPECT_EQ(outcome->embedding_backlog, (is::EmbeddingBacklog{Kind::OwnerCatchingUp, 0, 1, 1, {}}));
  // One search asks once, and with the workspace's root.
  EXPECT_EQ(asked, std::vector<fs::path>{ws.root()});
}

TEST(IssueSearch, ACacheOfAnotherModelIsReportedAndKept) {
  IssueWorkspace ws(std::vector<IssueSpec>{{"FIX-01", "Login crash"}});
  auto cache = is::new_embedding_cache("other/model", 2);
  is::save_embedding_cache(cache, ws.cache_file());
  // The bytes are kept so that the file can be compared exactly after the search, which also shows
  // a rewrite with equal meaning.
  const std::string before = slurp(ws.cache_file());
  auto outcome = is::search_issues(ws.root(), "login", 5);
  ASSERT_TRUE(outcome) << outcome.error().text();
  // The loader's warning becomes the fallback reason as it stands, and the same event is logged
  // under the stage "cache_load".
  EXPECT_EQ(outcome->fallback_reason,
            "embedding cache model mismatch: cache has other/model, expected " + std::string(is::EMBEDDING_MODEL_ID));
  EXPECT_EQ(search_stages(ws.diagnostics_file()), std::vector<std::string>{"cache_load"});
  EXPECT_EQ(slurp(ws.cache_file()), before);
}

TEST(IssueSearch, CachedVectorsWithoutAModelFallBackAndSayWhy) {
  ModelCache no_model(ModelCache::Kind::Broken);
  IssueWorkspace ws({{"FIX-01", "Login crash"}, {"FIX-02", "Other"}});
  const auto loaded = ws.open();
  auto cache = is::new_embedding_cache(is::EMBEDDING_MODEL_ID, 2);
  // The hash matches the issue's present text, so this vector counts as current and the search
  // goes on to load the model. The second issue has no entry and is the one missing in the backlog
  // of 1, 1 and 2.
  cache.entries[loaded.issues[0].id] = {is::issue_text_hash(is::issue_embedding_text(loaded.issues[0])), {1, 0}};
  cache.entries["GONE-1"] = {1, {0, 1}};
  is::save_embedding_cache(cache, ws.cache_file());
  auto outcome = is::search_issues(ws.root(), "login", 5);
  ASSERT_TRUE(outcome) << outcome.error().text();
  ASSERT_TRUE(outcome->fallback_reason);
  EXPECT_TRUE(outcome->fallback_reason->starts_with("semantic model unavailable: ")) << *outcome->fallback_reason;
  EXPECT_EQ(outcome->embedding_backlog, (is::EmbeddingBacklog{Kind::NoOwner, 1, 1, 2, {}}));
  // The keyword ranking stands in for the failed model, so the hit comes from the title and not
  // from the cached vector.
  EXPECT_EQ(hit_ids(*outcome), std::vector<std::string>{"FIX-01"});
  EXPECT_EQ(search_stages(ws.diagnostics_file()), std::vector<std::string>{"backend_load"});
  // Entries of deleted issues are pruned only on the semantic path.
  EXPECT_EQ(is::load_embedding_cache(ws.cache_file(), is::EMBEDDING_MODEL_ID).cache.entries.size(), 2U);
}

// The vectors the small generated model gives the workspace's issues, saved
// as the cache, plus an entry for an issue that no longer exists.
void cache_with_model(const IssueWorkspace& ws, std::uint64_t dim_override = 0) {
  const auto issues = ws.open().issues;
  auto embedder = is::load_embedder();
  // A failed ASSERT leaves only this helper. The caller goes on without a cache file, and its own
  // checks then fail.
  ASSERT_TRUE(embedder) << embedder.error().text();
  std::vector<std::string> texts;
  for (const auto& issue : issues) texts.push_back(is::issue_embedding_text(issue));
  auto vectors = is::embed_texts(*embedder, texts);
  ASSERT_TRUE(vectors) << vectors.error().text();
  // The override changes only the dim written in the file; the vectors keep the model's length.
  // Without it, the length is read from the first vector, so the workspace needs at least one
  // issue.
  auto cache = is::new_embedding_cache(is::EMBEDDING_MODEL_ID, dim_override ? dim_override : (*vectors)[0].size());
  // Texts and vectors share the positions of the issues. The hash comes from the very text that
  // was embedded, which is what makes the entry current for the search.
  for (std::size_t i = 0; i < issues.size(); ++i)
    cache.entries[issues[i].id] = {is::issue_text_hash(texts[i]), std::move((*vectors)[i])};
  cache.entries["GONE-1"] = {1, {1, 0}};
  is::save_embedding_cache(cache, ws.cache_file());
}

TEST(IssueSearchSemantic, RanksByCosineAndPrunesDeletedIssues) {
  ModelCache model(ModelCache::Kind::Tiny);
  IssueWorkspace ws({{"FIX-01", "fix the login form"}, {"FIX-02", "slow menu open"}, {"FIX-03", "search report"}});
  cache_with_model(ws);
  auto outcome = is::search_issues(ws.root(), "fix the login form", 2);
  ASSERT_TRUE(outcome) << outcome.error().text();
  // The message is evaluated only when the check fails, and then there is a reason, so reading the
  // optional there is valid.
  EXPECT_FALSE(outcome->fallback_reason) << *outcome->fallback_reason;
  EXPECT_EQ(outcome->embedding_backlog, is::EmbeddingBacklog{});
  // There are three issues with vectors, so two hits show the cut to top. Semantic ranking has no
  // keyword filter, so the second hit need not share a word with the query.
  ASSERT_EQ(outcome->hits.size(), 2U);
  // The same text as FIX-01's title plus four empty parts: the closest by far.
  EXPECT_EQ(outcome->hits[0].id, "FIX-01");
  EXPECT_GE(outcome->hits[0].score, outcome->hits[1].score);
  // The entry for GONE-1 is gone from the file itself, so the pruned cache was saved and not only
  // changed in memory.
  EXPECT_EQ(cached_ids(ws), (std::vector<std::string>{"FIX-01", "FIX-02", "FIX-03"}));
  EXPECT_TRUE(search_stages(ws.diagnostics_file()).empty());
}

TEST(IssueSearchSemantic, AChangedVectorLengthRebuildsTheCache) {
  ModelCache model(ModelCache::Kind::Tiny);
  IssueWorkspace ws({{"FIX-01", "fix the login form"}, {"FIX-02", "slow menu open"}});
  // The file claims length 3 while the model returns 8. The hashes still match, so only the length
  // can make the search give the cache up.
  cache_with_model(ws, 3);
  auto outcome = is::search_issues(ws.root(), "login", 5);
  ASSERT_TRUE(outcome) << outcome.error().text();
  const std::string message = "embedding dimension mismatch: cache has 3, model returned 8; rebuilding cache";
  EXPECT_EQ(outcome->fallback_reason, message);
  // Both issues had matching hashes but count as missing, because their vectors were dropped
  // together with the old length.
  EXPECT_EQ(outcome->embedding_backlog, (is::EmbeddingBacklog{Kind::NoOwner, 0, 2, 2, {}}));
  // The query's vector cannot be compared with the dropped ones, so this search is answered by
  // keywords.
  EXPECT_EQ(hit_ids(*outcome), std::vector<std::string>{"FIX-01"});
  EXPECT_EQ(search_stages(ws.diagnostics_file()), std::vector<std::string>{"dimension_mismatch"});
  // The old vectors are gone; the store owner's worker, fed by this search,
  // may already have put vectors of the new length back.
  const auto after = is::load_embedding_cache(ws.cache_file(), is::EMBEDDING_MODEL_ID).cache;
  EXPECT_EQ(after.model_id, std::string(is::EMBEDDING_MODEL_ID));
  // The new length is saved with the cleared cache, so it is 8 whether or not the worker has added
  // vectors yet. The loop below holds for an empty cache too.
  EXPECT_EQ(after.dim, 8U);
  for (const auto& [id, entry] : after.entries) EXPECT_EQ(entry.vec.size(), 8U) << id;
}

}  // namespace
