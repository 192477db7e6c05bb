// The built program's `search-issues` and `candidates` in temporary git
// repositories. No sentence model is on this machine and the per-user model
// cache points at an empty folder, so every search here is the keyword
// fallback; the resident owner is either absent or a loopback listener that
// publishes its endpoint the way an owner does. One test gives the program a
// small generated model, which no command-line save may use.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../../model/tests/issue_search_model_fixture.hpp"
#include "../src/handlers_search.hpp"
#include "kavel_fixture.hpp"
#include "model/search/embedder.hpp"
#include "model/search/embedding_cache.hpp"

namespace {

using Args = std::vector<std::string>;

// The four headed parts of an issue description. SetUp writes them to scope.md, and the `new`
// commands in this file pass that file with --description-file.
constexpr const char* kScope =
    "**Concrete change:** x\n**Main surface:** y\n**Proof of done:** z\n**Out of scope:** w\n";
// Ends in a newline because `search-issues` prints it as a line of its own. `candidates` goes on
// with "; ..." in the same line, so its tests cut the last character off before they append the
// rest.
const std::string kFallbackNote =
    "note: semantic issue search fell back to simple keyword matching: semantic embeddings are not cached yet; "
    "using simple keyword fallback while the local index warms\n";

// googletest builds a fresh fixture for each TEST_F, so each test starts from its own repository
// holding the same three issues, FIX-01 to FIX-03, and may edit them or add files without touching
// another test.
class SearchRepo : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(repo_.kavel({"init"}).code, 0);
    repo_.write("scope.md", kScope);
    const Args common = {"--decisions", "none", "--description-file", "scope.md", "--category", "fix"};
    // The order matters. Ids are given in filing order, "new:p" creates the plan the later two
    // name, and "Login timeout" can depend on FIX-02 only once that exists. FIX-01 alone carries
    // the safety label, and FIX-03 is blocked by its open dependency; the candidates tests rest on
    // both.
    const Args news[] = {
        {"new", "Fix login form crash", "--labels", "fix,safety", "--plan", "new:p", "--depends-on", "none"},
        {"new", "Speed up index", "--plan", "p", "--depends-on", "none"},
        {"new", "Login timeout", "--plan", "p", "--depends-on", "FIX-02"},
    };
    // Taken by value, since the shared flags are appended to each command in turn.
    for (Args args : news) {
      args.insert(args.end(), common.begin(), common.end());
      auto run = run_kavel(args);
      ASSERT_EQ(run.code, 0) << args[1] << ": " << run.err;
    }
  }
  // Points the per-user cache into the test's own folder, so a model installed on the machine
  // running the tests cannot change the results.
  KavelRun run_kavel(const Args& args) const {
    return repo_.kavel(args, std::nullopt, {{"XDG_CACHE_HOME", (repo_.base / "model-cache").string()}});
  }
  // A small generated sentence model in the per-user cache: the model is
  // installed, the issue embeddings are not.
  void install_model() const {
    search_fixture::ModelShape shape;
    shape.words = search_fixture::small_words();
    // A failed ASSERT leaves only this helper, not the test that called it; the failure is still
    // recorded against that test.
    ASSERT_TRUE(search_fixture::write_model(model_folder(), shape));
  }
  // Must be the folder the program itself looks in: the missing-model test expects this very path
  // in the printed message.
  std::filesystem::path model_folder() const {
    return repo_.base / "model-cache" / "kavel" / "model-hub" / "sentence-transformers--all-MiniLM-L6-v2" / "main";
  }

  KavelRepo repo_;
};

TEST_F(SearchRepo, SearchPrintsHitsAndCoverage) {
  // With the model present, the missing embeddings are put down to the absent owner. Without it
  // the program gives another reason, which AMissingModelIsSaidPlainly covers.
  install_model();
  struct Case {
    const char* name;
    Args args;
    std::string out;
    std::string err;
  };
  const std::string no_owner =
      "note: 3 of 3 issue embeddings are missing (cached 0) and no resident owner is running — results may lag "
      "until a Kavel session embeds them\n";
  // For "login crash", FIX-01 holds both words and scores 66.7%, FIX-03 holds only "Login" and
  // scores 33.3%, and FIX-02 holds neither and is left out. With hits, the coverage note goes to
  // stderr; with none, it becomes part of the answer on stdout and stderr keeps just the fallback
  // note.
  const Case cases[] = {
      {"hits", {"search-issues", "login crash"},
       " 66.7%  FIX-01  Fix login form crash\n 33.3%  FIX-03  Login timeout\n", kFallbackNote + no_owner},
      {"top", {"search-issues", "login crash", "--top", "1"}, " 66.7%  FIX-01  Fix login form crash\n",
       kFallbackNote + no_owner},
      {"no_hits",
       {"search-issues", "zebra"},
       "No matches. 0 of 3 issues embedded; no resident owner is running, so results may lag 3 issue(s) until a "
       "Kavel session (MCP or desktop) embeds them.\n",
       kFallbackNote},
  };
  // Searching is read-only: the store ref must name the same commit after the three runs, and no
  // embedding cache file may appear.
  const std::string store_before = repo_.git("rev-parse refs/kavel/store");
  for (const auto& c : cases) {
    auto run = run_kavel(c.args);
    EXPECT_EQ(run.code, 0) << c.name;
    EXPECT_EQ(run.out, c.out) << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
  }
  EXPECT_EQ(repo_.git("rev-parse refs/kavel/store"), store_before);
  EXPECT_FALSE(std::filesystem::exists(repo_.root / ".kavel" / "cache" / "issue-embeddings.json"));
}

// Accepts connections on loopback and publishes itself as the owner.
class OwnerEndpoint {
 public:
  // The port stays zero in the bind, so the kernel picks a free one and getsockname reads it back.
  // Nothing calls accept: the kernel completes connections into the listen backlog, so a connect
  // succeeds although no reply is ever sent. Close-on-exec keeps the built program from inheriting
  // the listener.
  explicit OwnerEndpoint(const std::filesystem::path& root) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 8), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    std::filesystem::create_directories(root / ".kavel" / "cache");
    // Written after listen, so the published port already takes connections. The temporary stream
    // closes at the end of the statement, which puts the whole file on disk before a command can
    // read it.
    std::ofstream(root / ".kavel" / "cache" / "mcp-owner.json")
        << R"({"addr":"127.0.0.1:)" << ntohs(addr.sin_port)
        << R"(","token":"t","pid":1,"fingerprint":"f","response_timeout_ms":1000,"generation":"g"})";
  }
  // Closes the socket but leaves mcp-owner.json behind, naming a port that no longer answers.
  ~OwnerEndpoint() { ::close(fd_); }

 private:
  int fd_ = -1;
};

TEST_F(SearchRepo, AnAnsweringOwnerIsReportedAsCatchingUp) {
  install_model();
  OwnerEndpoint owner(repo_.root);
  auto hits = run_kavel({"search-issues", "login crash"});
  EXPECT_EQ(hits.code, 0);
  EXPECT_EQ(hits.err, kFallbackNote +
                          "note: 3 of 3 issue embeddings are missing (cached 0); the resident owner is embedding "
                          "them now — results are partial\n");
  auto none = run_kavel({"search-issues", "zebra"});
  EXPECT_EQ(none.out,
            "No keyword fallback matches. 0 of 3 issues embedded (3 missing); the resident owner is embedding "
            "them now.\n");
  // Here the fallback reason and the backlog share one "note:" line, unlike the two lines
  // `search-issues` prints.
  auto candidates = run_kavel({"candidates", "zebra"});
  EXPECT_EQ(candidates.err,
            kFallbackNote.substr(0, kFallbackNote.size() - 1) +
                "; semantic issue embeddings are catching up on the resident owner (0/3 cached, 3 missing); concept "
                "recall is partial until it drains\n");
}

// Without the sentence model nothing embeds the issues, owner or not: the
// search says the model is not installed and why, and fetches nothing.
TEST_F(SearchRepo, AMissingModelIsSaidPlainly) {
  const std::string missing = "the sentence-embedding model is not installed: config.json is not in " +
                              model_folder().string() +
                              ", and no SHA-256 is pinned for it, so it is never downloaded; place a verified "
                              "copy there";
  // The expected texts are the same in both rounds: an owner that answers must not turn "nothing
  // embeds them" into a promise of progress.
  for (const bool owner_answers : {false, true}) {
    SCOPED_TRACE(owner_answers ? "an owner answers" : "no owner");
    // Lives for one round, so the listener is open during all three commands and closed before the
    // next round.
    std::optional<OwnerEndpoint> owner;
    if (owner_answers) owner.emplace(repo_.root);
    auto hits = run_kavel({"search-issues", "login crash"});
    EXPECT_EQ(hits.code, 0);
    EXPECT_EQ(hits.err, kFallbackNote + "note: 3 of 3 issue embeddings are missing (cached 0) and nothing embeds "
                                        "them: " + missing + "\n");
    auto none = run_kavel({"search-issues", "zebra"});
    EXPECT_EQ(none.out, "No keyword fallback matches. 0 of 3 issues embedded (3 missing); nothing embeds them: " +
                            missing + "\n");
    EXPECT_EQ(none.out.find("embedding them now"), std::string::npos);
    auto candidates = run_kavel({"candidates", "zebra"});
    EXPECT_EQ(candidates.err, kFallbackNote.substr(0, kFallbackNote.size() - 1) +
                                  "; semantic issue embeddings are missing 3 of 3 (0 cached) and nothing embeds "
                                  "them: " + missing + "\n");
    if (owner_answers) std::filesystem::remove(repo_.root / ".kavel" / "cache" / "mcp-owner.json");
  }
  // None of the six runs may have put a model file in place.
  EXPECT_FALSE(std::filesystem::exists(model_folder() / "config.json"));
}

TEST_F(SearchRepo, CandidatesPrintTheRankedSet) {
  install_model();
  auto run = run_kavel({"candidates", "login crash"});
  EXPECT_EQ(run.code, 0) << run.err;
  // Two issues match the concept, but FIX-03 waits on FIX-02 and is dropped, so one candidate is
  // left of three live issues. The 73.3% is above the 66.7% concept score yet below its sum with
  // the 20.0% the anchor earns alone, so the parts are weighted, not just added; 0.8 * 66.7 + 20
  // gives the figure.
  EXPECT_EQ(run.out,
            "Lens: login crash\n"
            "Candidates: 1 of 3 live issues (concept hits: 2)\n"
            " 73.3%  FIX-01  Fix login form crash  [concept 66.7%+safety/breaking]\n"
            "Dropped (blocked): FIX-03\n");
  EXPECT_EQ(run.err, kFallbackNote.substr(0, kFallbackNote.size() - 1) +
                         "; semantic issue embeddings are missing 3 of 3 (0 cached) and no resident owner is "
                         "running; concept recall is partial until a Kavel session (MCP or desktop) embeds them\n");
  // Zero means no concept hits, not no limit. FIX-01 still appears through its safety label, and
  // FIX-03, now picked by nothing, is no longer listed as dropped.
  auto anchors_only = run_kavel({"candidates", "login crash", "--top", "0"});
  EXPECT_EQ(anchors_only.out,
            "Lens: login crash\n"
            "Candidates: 1 of 3 live issues (concept hits: 0)\n"
            " 20.0%  FIX-01  Fix login form crash  [safety/breaking]\n");
}

// Uses a bare KavelRepo because the fixture would already have run init and filed issues. The
// missing-store checks have to come before the init below.
TEST(SearchCommands, EmptyStoreAndMissingStore) {
  KavelRepo repo;
  auto kavel = [&](const Args& args) {
    return repo.kavel(args, std::nullopt, {{"XDG_CACHE_HOME", (repo.base / "model-cache").string()}});
  };
  auto missing_search = kavel({"search-issues", "login"});
  EXPECT_EQ(missing_search.code, 1);
  // The error is led by the command's name, with no second "Error" prefix after it.
  EXPECT_TRUE(missing_search.err.starts_with("search-issues: ")) << missing_search.err;
  EXPECT_FALSE(missing_search.err.starts_with("search-issues: Error")) << missing_search.err;
  auto missing_candidates = kavel({"candidates", "login"});
  EXPECT_EQ(missing_candidates.code, 1);
  EXPECT_TRUE(missing_candidates.err.starts_with("candidates: ")) << missing_candidates.err;
  ASSERT_EQ(kavel({"init"}).code, 0);
  auto empty = kavel({"search-issues", "login"});
  EXPECT_EQ(empty.code, 0);
  EXPECT_EQ(empty.out, "No issues to search.\n");
  // With no issues to search, even the keyword fallback note is left out.
  EXPECT_EQ(empty.err, "");
  auto no_candidates = kavel({"candidates", "login"});
  EXPECT_EQ(no_candidates.out, "Lens: login\nCandidates: 0 of 0 live issues (concept hits: 0)\n");
}

// A command-line run starts no embedding worker: saving issues neither
// fetches the sentence model (nothing appears in the per-user model cache,
// no failed-download line is written) nor embeds with one that is present;
// only the resident owner and the desktop embed in the background.
TEST_F(SearchRepo, ACommandLineRunNeverEmbedsOrFetchesTheModel) {
  // The tests's first half needs this folder to be absent altogether, so install_model is not
  // called at the start; the model is written only after the first two saves have been checked.
  const auto model_cache = repo_.base / "model-cache";
  const auto diagnostics = repo_.root / ".kavel" / "cache" / "issue-search-diagnostics.jsonl";
  const auto cache_file = repo_.root / ".kavel" / "cache" / "issue-embeddings.json";
  auto edited = run_kavel({"edit", "FIX-01", "--title", "Fix the login form crash"});
  ASSERT_EQ(edited.code, 0) << edited.err;
  ASSERT_EQ(run_kavel({"comment", "add", "FIX-02", "a note"}).code, 0);
  EXPECT_FALSE(std::filesystem::exists(model_cache));
  EXPECT_FALSE(std::filesystem::exists(diagnostics));

  search_fixture::ModelShape shape;
  shape.words = search_fixture::small_words();
  ASSERT_TRUE(search_fixture::write_model(
      model_cache / "kavel" / "model-hub" / "sentence-transformers--all-MiniLM-L6-v2" / "main", shape));
  // The same kind of save with a usable model in place: it must still leave no embedding cache and
  // no diagnostics line.
  auto run = run_kavel({"new", "Slow menu open", "--plan", "p", "--depends-on", "none", "--decisions", "none",
                        "--description-file", "scope.md", "--category", "fix"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_FALSE(std::filesystem::exists(cache_file));
  EXPECT_FALSE(std::filesystem::exists(diagnostics));
  auto search = run_kavel({"search-issues", "login form"});
  EXPECT_EQ(search.code, 0) << search.err;
}

TEST(SearchCommands, ScoreAndTagTexts) {
  // Every text is five characters wide with one decimal, so the scores line up in a column: 0.05
  // becomes "  5.0" and 1.0 fills the width as "100.0". The percent sign is not part of the field.
  const std::pair<float, const char*> scores[] = {{1.0F, "100.0"}, {0.05F, "  5.0"}, {0.875F, " 87.5"},
                                                  {0.0F, "  0.0"}, {-0.25F, "-25.0"}};
  for (const auto& [score, text] : scores) EXPECT_EQ(main_dispatch::percent_field(score), text) << score;

  model::services::issues::CandidateSet set;
  set.lens = "auth";
  set.total_live = 4;
  set.concept_hits = 1;
  set.concept_search_ran = false;
  set.note = "concept search unavailable — using the safety/breaking anchor backstop only: boom";
  // In each entry the first number is the concept score shown in the brackets and the second the
  // overall score that leads the line. The third has neither a concept score nor an anchor, which
  // leaves the brackets empty. The report prints concept_hits as given: 1, although two entries
  // are marked as concept matches.
  set.candidates = {{"FIX-01", "Both", {"safety"}, 0.8F, 0.9F, true, true},
                    {"FIX-02", "Concept", {}, 0.5F, 0.4F, true, false},
                    {"FIX-03", "Neither", {}, std::nullopt, 0.0F, false, false}};
  set.dropped_blocked = {"FIX-04", "FIX-05"};
  const auto report = main_dispatch::candidates_report(set);
  EXPECT_EQ(report.out,
            "Lens: auth\n"
            "Candidates: 3 of 4 live issues (concept hits: 1, concept search OFF)\n"
            " 90.0%  FIX-01  Both  [concept 80.0%+safety/breaking]\n"
            " 40.0%  FIX-02  Concept  [concept 50.0%]\n"
            "  0.0%  FIX-03  Neither  []\n"
            "Dropped (blocked): FIX-04, FIX-05\n");
  EXPECT_EQ(report.err, "note: " + *set.note + "\n");

  model::search::IssueSearchOutcome semantic;
  // The numbers are cached, missing and total: 2, 1 and 3 read "2 of 3 issues embedded (1
  // missing)". With no fallback reason set, the empty result is worded as a semantic one.
  semantic.embedding_backlog = {model::search::EmbeddingBacklog::Kind::OwnerCatchingUp, 2, 1, 3, {}};
  EXPECT_EQ(main_dispatch::search_report(semantic).out,
            "No cached semantic matches yet. 2 of 3 issues embedded (1 missing); the resident owner is embedding "
            "them now.\n");
  // Clearing the backlog removes the coverage sentence, and the reason set next switches the
  // wording to the keyword fallback and adds the note on stderr.
  semantic.embedding_backlog = {};
  semantic.fallback_reason = "why";
  EXPECT_EQ(main_dispatch::search_report(semantic).out, "No keyword fallback matches.\n");
  EXPECT_EQ(main_dispatch::search_report(semantic).err,
            "note: semantic issue search fell back to simple keyword matching: why\n");
}

}  // namespace
