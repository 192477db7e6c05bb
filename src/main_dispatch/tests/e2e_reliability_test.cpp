// The built program under concurrent writers, bad input, damaged stores and
// hostile store refs: nothing acknowledged is lost, nothing broken is
// written or published, and every failure is named.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "core/time.hpp"
#include "kavel_fixture.hpp"
#include "model/services/plans/plan_state.hpp"
#include "model/store/store_files.hpp"
#include "model/workspace/workspace.hpp"
#include "tool_calls.hpp"

namespace fs = std::filesystem;

namespace {

// Exactly 84 bytes long (23 + 20 + 21 + 20). The input file test relies on this, because an
// invalid byte appended to the text is reported at byte 84; changing the wording changes that
// number.
constexpr std::string_view kScope =
    "**Concrete change:** a\n**Main surface:** b\n**Proof of done:** c\n**Out of scope:** d\n";

// A repository with a store and one issue, ISS-01, in the plan "alpha".
struct StoreRepo : KavelRepo {
  // Uses EXPECT because googletest's ASSERT macros return from the function and so cannot stand in
  // a constructor. A failed setup is therefore recorded, but the test goes on. `new:"alpha"`
  // creates the plan that later calls of `file` name by default.
  StoreRepo() {
    EXPECT_EQ(kavel({"init"}).code, 0);
    write("scope.md", std::string(kScope));
    auto run = file("First issue", "new:\"alpha\"");
    EXPECT_EQ(run.code, 0) << run.err;
  }
  // Needs the scope.md written by the constructor. It changes no member, and tests call it from
  // several threads at once.
  KavelRun file(const std::string& title, const std::string& plan = "alpha") const {
    return kavel({"new", title, "--plan", plan, "--decisions", "none", "--depends-on", "none", "--description-file",
                  "scope.md", "--labels", "feat,mid"});
  }
  // A shell script in the repository, with a commit identity: its output.
  std::string shell(const std::string& script) const {
    platform::CommandSpec spec;
    spec.program = "sh";
    spec.args = {"-c", script};
    spec.cwd = root;
    // `git commit-tree` refuses to work without an author and a committer, so both are given here
    // instead of depending on the machine's git configuration.
    spec.env = {{"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@example.com"}, {"GIT_COMMITTER_NAME", "t"},
                {"GIT_COMMITTER_EMAIL", "t@example.com"}};
    auto run = platform::run_command(spec);
    EXPECT_TRUE(run.succeeded()) << script << ": " << run.err;
    return run.out;
  }
  fs::path shard(const std::string& id) const { return root / ".kavel" / "records" / "issues" / (id + ".rec"); }
  std::vector<std::string> ref_paths() const {
    std::vector<std::string> paths;
    // Lists what is committed on the store ref, not what lies in the working folder; `-r` descends
    // into folders, so the entries are full paths such as `.kavel/records/issues/ISS-02.rec`.
    std::istringstream lines(git("ls-tree -r --name-only refs/kavel/store"));
    for (std::string line; std::getline(lines, line);) paths.push_back(line);
    return paths;
  }
};

// Counts matches that do not overlap, since each search starts after the previous match: "aaaa"
// holds "aa" twice. The needle must not be empty, or the search would never move forward.
std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

}  // namespace

TEST(Concurrency, CommentWritersOnOneIssueAllKeepTheirComments) {
  StoreRepo repo;
  std::vector<std::future<std::vector<KavelRun>>> writers;
  // Four threads add ten comments each. Within one thread the commands follow one another, so at
  // most four run at the same moment.
  for (int w = 0; w < 4; ++w)
    writers.push_back(std::async(std::launch::async, [&repo, w] {
      // The runs are only gathered here and judged after `get()`, on the main thread. `w` is
      // captured by value because the loop changes it while the threads are running.
      std::vector<KavelRun> runs;
      for (int i = 0; i < 10; ++i)
        runs.push_back(repo.kavel({"comment", "add", "ISS-01", "w" + std::to_string(w) + "-c" + std::to_string(i)}));
      return runs;
    }));
  int acknowledged = 0;
  for (auto& writer : writers)
    for (const auto& run : writer.get()) {
      EXPECT_EQ(run.code, 0) << run.err;
      acknowledged += run.code == 0 ? 1 : 0;
    }
  auto listed = repo.kavel({"comment", "list", "ISS-01"});
  ASSERT_EQ(listed.code, 0) << listed.err;
  for (int w = 0; w < 4; ++w)
    for (int i = 0; i < 10; ++i) {
      // The indentation and the newline pin the whole line of the listing. Exactly one match is
      // wanted: none would be a lost comment, two a comment applied twice.
      const std::string text = "      w" + std::to_string(w) + "-c" + std::to_string(i) + "\n";
      EXPECT_EQ(count(listed.out, text), 1U) << text << " in\n" << listed.out;
    }
  // 4 writers times 10 comments. Without this total, the loop above would not show whether the
  // comments found were also acknowledged.
  EXPECT_EQ(acknowledged, 40);
  // The ref holds what the working store holds.
  EXPECT_EQ(repo.kavel({"doctor"}).out.find("store drift"), std::string::npos);
}

TEST(Concurrency, CreatorsAndEditorsAllSucceedWithDistinctIds) {
  StoreRepo repo;
  // 16 creators with 3 issues each should give 48 new ids, while 4 editors add 12 comments to an
  // issue that is there from the start.
  constexpr int kCreators = 16, kEditors = 4, kEach = 3;
  std::vector<std::future<std::vector<KavelRun>>> workers;
  for (int c = 0; c < kCreators; ++c)
    workers.push_back(std::async(std::launch::async, [&repo, c] {
      std::vector<KavelRun> runs;
      for (int i = 0; i < kEach; ++i) runs.push_back(repo.file("c" + std::to_string(c) + " n" + std::to_string(i)));
      return runs;
    }));
  for (int e = 0; e < kEditors; ++e)
    workers.push_back(std::async(std::launch::async, [&repo, e] {
      std::vector<KavelRun> runs;
      for (int i = 0; i < kEach; ++i)
        runs.push_back(repo.kavel({"comment", "add", "ISS-01", "e" + std::to_string(e) + " " + std::to_string(i)}));
      return runs;
    }));
  std::set<std::string> created;
  for (auto& worker : workers)
    for (const auto& run : worker.get()) {
      EXPECT_EQ(run.code, 0) << run.err;
      // `Created [` is 9 characters long, so in `Created [ISS-02] x` the bracket at 15 gives a
      // length of 6 and the id `ISS-02`. The runs of the editors do not start this way and drop
      // out.
      if (run.out.starts_with("Created [")) created.insert(run.out.substr(9, run.out.find(']') - 9));
    }
  // The set folds equal ids together, so a size of 48 proves that no id was handed out twice.
  EXPECT_EQ(created.size(), static_cast<std::size_t>(kCreators * kEach));
  auto listed = repo.kavel({"list"});
  ASSERT_EQ(listed.code, 0) << listed.err;
  for (const auto& id : created) EXPECT_NE(listed.out.find("[" + id + "]"), std::string::npos) << id;
  // A title in the listing is followed either by a newline or by a space and more details. Adding
  // the two counts accepts both forms and still demands that each title appears once.
  for (int c = 0; c < kCreators; ++c)
    for (int i = 0; i < kEach; ++i)
      EXPECT_EQ(count(listed.out, "c" + std::to_string(c) + " n" + std::to_string(i) + "\n") +
                    count(listed.out, "c" + std::to_string(c) + " n" + std::to_string(i) + " "),
                1U)
          << "c" << c << " n" << i;
  auto comments = repo.kavel({"comment", "list", "ISS-01"});
  // The heading of the comment list carries its count in brackets, here `(12):`, so this checks
  // the total and not the separate texts.
  EXPECT_NE(comments.out.find("(" + std::to_string(kEditors * kEach) + "):"), std::string::npos) << comments.out;
  auto plan = repo.kavel({"plan", "show"});
  // The space after the id keeps it from matching as the beginning of a longer id.
  for (const auto& id : created) EXPECT_NE(plan.out.find("local/" + id + " "), std::string::npos) << id << " not in the plan";
}

// A kavel_new of a titled issue into `plan`, with a whole contract.
ToolCall filing_call(const std::string& title, const std::string& plan) {
  // The plan is passed on as given, so a caller writes `new:"name"` to have one created and a bare
  // name for a plan that exists. The explicit `array()` calls keep `decisions` an empty list and
  // `depends_on` a list of one word.
  return {"kavel_new", core::Json{{"title", title}, {"plan", plan}, {"concrete_change", "c"}, {"main_surface", "m"},
                                  {"proof_of_done", "p"}, {"out_of_scope", "o"}, {"decisions", core::Json::array()},
                                  {"depends_on", core::Json::array({"none"})}}};
}

// The issue ids of a named plan, in their order.
std::vector<std::string> plan_ids(const fs::path& root, const std::string& name) {
  // Read straight from the store on disk, so the result does not depend on how a command prints a
  // plan. A name that no plan has gives an empty list, which the comparisons then report.
  std::vector<std::string> ids;
  for (const auto& plan : model::services::plans::load_plan_state(root).named_plans)
    if (plan.name == name) {
      for (const auto& entry : plan.entries) ids.push_back(entry.issue_id);
    }
  return ids;
}

// Plan saves of several processes at once, beside a front filing through
// the resident owner (each filing enrolled after its save, and again on a
// fresh read when that save lost a race): additions and removals merge, so
// none is lost; of two reorderings of one plan, or two changes of the active
// plan, the second to save is refused as a lost race and the first stands.
TEST(Concurrency, PlanSavesOfSeveralProcessesMergeOrAreRefusedAsLostRaces) {
  StoreRepo repo;
  // These six are filed one after another before the race begins, into alpha, the default of
  // `file`. The test later expects them in beta and no longer in alpha.
  std::vector<std::string> moved;
  for (int i = 0; i < 6; ++i) {
    auto run = repo.file("Moved " + std::to_string(i));
    ASSERT_EQ(run.code, 0) << run.err;
    moved.push_back(run.out.substr(9, run.out.find(']') - 9));
  }
  ASSERT_EQ(repo.kavel({"plan", "new-plan", "beta"}).code, 0) << "beta is the active plan from here on";

  // The front's filings go into alpha while each issue is moved from alpha
  // into beta by a process of its own.
  auto filings = std::async(std::launch::async, [&repo] {
    // One batch of three filings goes through `tool_calls` on a thread of its own, so it overlaps
    // with the `plan add` processes started next.
    std::vector<ToolCall> calls;
    for (int i = 0; i < 3; ++i)
      calls.push_back(filing_call("Filed " + std::to_string(i), "alpha"));
    return tool_calls(repo, calls);
  });
  std::vector<std::future<KavelRun>> adds;
  // `plan add` names no plan, so it acts on the active one, beta. The id is captured by value
  // because the loop variable ends with each turn.
  for (const auto& id : moved)
    adds.push_back(std::async(std::launch::async, [&repo, id] { return repo.kavel({"plan", "add", id}); }));
  for (auto& add : adds) {
    const KavelRun run = add.get();
    EXPECT_EQ(run.code, 0) << run.err;
  }
  std::vector<std::string> filed;
  for (const auto& answer : filings.get()) {
    // ASSERT, because the next line reads the id, which an error answer does not have.
    ASSERT_TRUE(answer.contains("id")) << core::to_compact_json(answer);
    filed.push_back(answer["id"].get<std::string>());
  }
  auto beta = plan_ids(repo.root, "beta");
  // Compared as sets because the race decides the order. The size check after it is still needed:
  // an entry enrolled twice would vanish in the set.
  EXPECT_EQ(std::set<std::string>(beta.begin(), beta.end()), std::set<std::string>(moved.begin(), moved.end()));
  EXPECT_EQ(beta.size(), moved.size());
  auto alpha = plan_ids(repo.root, "alpha");
  // ISS-01 was never moved, so with the three filings alpha should end with four entries.
  std::vector<std::string> expected_alpha{"ISS-01"};
  expected_alpha.insert(expected_alpha.end(), filed.begin(), filed.end());
  EXPECT_EQ(std::set<std::string>(alpha.begin(), alpha.end()),
            std::set<std::string>(expected_alpha.begin(), expected_alpha.end()));
  EXPECT_EQ(alpha.size(), expected_alpha.size());

  // Two processes reorder beta at once, each moving its last entry to the
  // front of another one.
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Read anew each round, because the previous round changed the order and the moves are chosen
    // by position.
    const auto before = plan_ids(repo.root, "beta");
    ASSERT_EQ(before.size(), 6U);
    // With the order a b c d e f, the first move gives f a b c d e and the second a e b c d f.
    // They touch different entries, yet both rewrite the order of the same plan.
    const std::pair<std::string, std::string> moves[] = {{before[5], before[0]}, {before[4], before[1]}};
    std::vector<std::future<KavelRun>> runs;
    for (const auto& [entry, anchor] : moves)
      runs.push_back(std::async(std::launch::async, [&repo, entry, anchor] {
        return repo.kavel({"plan", "move", entry, "--before", anchor});
      }));
    std::vector<bool> taken;
    for (auto& run : runs) {
      const KavelRun done = run.get();
      // Kept in the order of `moves`, so that `taken[0]` and `taken[1]` can be matched to their
      // move further down.
      taken.push_back(done.code == 0);
      if (done.code != 0) {
        EXPECT_NE(done.err.find("stale store write"), std::string::npos) << done.err;
      }
    }
    // Both may succeed, when one process starts after the other has saved. Then only the set and
    // the size are checked, as the final order depends on which came first.
    ASSERT_TRUE(taken[0] || taken[1]) << "one of the two always saves";
    const auto after = plan_ids(repo.root, "beta");
    EXPECT_EQ(std::set<std::string>(after.begin(), after.end()), std::set<std::string>(before.begin(), before.end()));
    EXPECT_EQ(after.size(), before.size());
    // Exactly one move was saved, so the resulting order is known and can be compared entry by
    // entry.
    if (taken[0] != taken[1]) {
      // The plan as the one saved move made it.
      auto expected = before;
      const auto& [entry, anchor] = moves[taken[0] ? 0 : 1];
      // Erasing comes first because it invalidates iterators; the anchor is then looked up in the
      // shortened list and the entry goes in just before it.
      std::erase(expected, entry);
      expected.insert(std::ranges::find(expected, anchor), entry);
      EXPECT_EQ(after, expected);
    }
  }

  // A filing into a plan of its own, made active, while another process
  // after another switches the active plan: a filing's enrolment that saves
  // second is done again on a fresh read, a switch that saves second is
  // refused.
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("filing round " + std::to_string(round));
    // A fresh name each round, so every filing has to create its plan and the check at the end can
    // expect a single entry.
    const std::string gamma = "gamma" + std::to_string(round);
    // Shared by two threads, hence atomic: the main thread sets it once the filing has been
    // answered, and the switching thread looks at it before each new command.
    std::atomic<bool> filed{false};
    // The number of runs so far picks the plan: 0 gives alpha, 1 beta, 2 alpha again. Alternating
    // means that each successful switch normally changes the stored value.
    auto switches = std::async(std::launch::async, [&repo, &filed] {
      std::vector<KavelRun> runs;
      while (!filed.load()) runs.push_back(repo.kavel({"plan", "use", runs.size() % 2 == 0 ? "alpha" : "beta"}));
      return runs;
    });
    const auto answers = tool_calls(repo, {filing_call("Into " + gamma, "new:\"" + gamma + "\"")});
    // Must come before `switches.get()`, which waits for a loop that ends only when this flag is
    // set.
    filed = true;
    for (const auto& run : switches.get()) {
      if (run.code != 0) {
        EXPECT_NE(run.err.find("stale store write"), std::string::npos) << run.err;
      }
    }
    ASSERT_EQ(answers.size(), 1U);
    ASSERT_TRUE(answers[0].contains("id")) << core::to_compact_json(answers[0]);
    EXPECT_EQ(plan_ids(repo.root, gamma), std::vector<std::string>{answers[0]["id"].get<std::string>()});
  }
  EXPECT_EQ(repo.kavel({"doctor"}).out.find("store drift"), std::string::npos);
}

TEST(SaveFirst, NewOnAQuarantinedStorePrintsNothingCreatedAndReadersStillWork) {
  StoreRepo repo;
  ASSERT_EQ(repo.file("Second issue").code, 0);
  // ISS-02 exists and is committed; only its working copy is replaced by text that is not a
  // record. That is enough to refuse writes to the whole store, even the filing of an unrelated
  // issue.
  repo.write(".kavel/records/issues/ISS-02.rec", "not a shard");
  auto filed = repo.file("Third issue");
  EXPECT_EQ(filed.code, 1);
  EXPECT_EQ(filed.out.find("Created"), std::string::npos) << filed.out;
  EXPECT_NE(filed.err.find("STORE_QUARANTINED"), std::string::npos) << filed.err;

  // Readers need no save, and name what they leave out.
  auto listed = repo.kavel({"list"});
  EXPECT_EQ(listed.code, 0) << listed.err;
  EXPECT_NE(listed.out.find("[ISS-01]"), std::string::npos);
  EXPECT_NE(listed.err.find("Warning: issue record ISS-02 (records/issues/ISS-02.rec) cannot be read and is left "
                            "out: Failed to decompress record"),
            std::string::npos)
      << listed.err;
  // Only the warning is checked here, not the exit code. The readable ISS-01 must still be shown
  // with exit code 0.
  auto shown = repo.kavel({"show", "ISS-02"});
  EXPECT_NE(shown.err.find("issue record ISS-02"), std::string::npos) << shown.err;
  EXPECT_EQ(repo.kavel({"show", "ISS-01"}).code, 0);
}

TEST(SaveFirst, DecomposeReportsTheChildOnlyOnceSaved) {
  StoreRepo repo;
  // The broken record belongs to neither the parent nor the new child, so the refusal cannot come
  // from reading either of them.
  repo.write(".kavel/records/issues/ZZZ-09.rec", "broken");
  auto run = repo.kavel({"decompose", "ISS-01", "Child", "--decisions", "none", "--depends-on", "none",
                         "--description-file", "scope.md"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out.find("Created child"), std::string::npos) << run.out;
}

// The store commit after a change fails (no git identity anywhere): a new
// issue is taken out again, so the same command run once more files it
// once; any other change stays in the working store, and says so.
TEST(SaveFirst, AFilingThatCannotBeCommittedIsTakenOutAndARetryFilesItOnce) {
  StoreRepo repo;
  fs::create_directories(repo.base / "home");
  // An identity can reach git through its variables, the global and system configuration or a file
  // in the home folder, so each of these is closed off. The home folder is a new, empty one.
  const std::vector<std::pair<std::string, std::optional<std::string>>> no_identity = {
      {"GIT_AUTHOR_NAME", std::nullopt},    {"GIT_AUTHOR_EMAIL", std::nullopt},
      {"GIT_COMMITTER_NAME", std::nullopt}, {"GIT_COMMITTER_EMAIL", std::nullopt},
      {"GIT_CONFIG_GLOBAL", "/dev/null"},   {"GIT_CONFIG_NOSYSTEM", "1"},
      {"HOME", (repo.base / "home").string()}};
  // Kept in a variable because the retry must be the very same command. It asks for a new plan,
  // beta, so taking the issue out must remove the plan too: otherwise the retry would ask to
  // create a plan that is already there.
  const std::vector<std::string> dup = {"new",       "Dup",         "--plan",    "new:\"beta\"", "--decisions",
                                        "none",      "--depends-on", "none",     "--description-file",
                                        "scope.md",  "--labels",    "feat,mid"};
  const std::string tip = repo.git("rev-parse refs/kavel/store");
  auto failed = repo.kavel(dup, std::nullopt, no_identity);
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.out, "");
  // One newline means one line: the failure is reported once, with no second message about the
  // same cause.
  EXPECT_EQ(count(failed.err, "\n"), 1U) << failed.err;
  EXPECT_TRUE(failed.err.starts_with("Error: nothing was filed, because [ISS-02] Dup could not be committed to "
                                     "refs/kavel/store: Committing the store mutation failed: "))
      << failed.err;
  // The rollback is checked in three places: the ref has not moved, the issue is not listed and
  // the plan it would have created does not exist.
  EXPECT_EQ(repo.git("rev-parse refs/kavel/store"), tip);
  EXPECT_EQ(repo.kavel({"list"}).out.find("Dup"), std::string::npos);
  EXPECT_EQ(repo.kavel({"plan", "list-plans"}).out.find("beta"), std::string::npos);

  auto retried = repo.kavel(dup);
  EXPECT_EQ(retried.code, 0) << retried.err;
  // The id is ISS-02 again, so the failed attempt has not used up a number.
  EXPECT_EQ(retried.out, "Created [ISS-02] Dup\n");
  auto listed = repo.kavel({"list"});
  EXPECT_EQ(count(listed.out, "] Dup\n"), 1U) << listed.out;
  EXPECT_EQ(repo.kavel({"plan", "show"}).out, "Active plan: beta\n1. [BACKLOG][OPEN] local/ISS-02 \xe2\x80\x94 Dup\n");
  // The listing reads the working store, so the commit is checked on its own by looking for the
  // record among the paths on the ref.
  const auto on_ref = repo.ref_paths();
  EXPECT_NE(std::find(on_ref.begin(), on_ref.end(), ".kavel/records/issues/ISS-02.rec"), on_ref.end());

  // A child is taken out again with the parent's link to it.
  const std::vector<std::string> split = {"decompose",    "ISS-01", "Child", "--decisions",       "none",
                                          "--depends-on", "none",   "--description-file", "scope.md"};
  // The text of the parent and the tip are recorded before the attempt, since creating a child
  // also changes the parent and both have to come back unchanged.
  const std::string parent = repo.kavel({"show", "ISS-01"}).out;
  const std::string filed_tip = repo.git("rev-parse refs/kavel/store");
  auto unsplit = repo.kavel(split, std::nullopt, no_identity);
  EXPECT_EQ(unsplit.code, 1);
  EXPECT_EQ(unsplit.out, "");
  EXPECT_TRUE(unsplit.err.starts_with("Error: nothing was filed, because [ISS-03] could not be committed to "
                                      "refs/kavel/store: Committing the store mutation failed: "))
      << unsplit.err;
  EXPECT_EQ(repo.git("rev-parse refs/kavel/store"), filed_tip);
  EXPECT_EQ(repo.kavel({"show", "ISS-01"}).out, parent);
  EXPECT_EQ(repo.kavel({"list"}).out.find("Child"), std::string::npos);
  auto split_again = repo.kavel(split);
  EXPECT_EQ(split_again.code, 0) << split_again.err;
  EXPECT_TRUE(split_again.out.starts_with("Created child [ISS-03] Child\n")) << split_again.out;

  // The issue a new active one put back in the backlog is active again.
  ASSERT_EQ(repo.kavel({"set", "ISS-01", "active"}).code, 0);
  const std::string active = repo.kavel({"show", "ISS-01"}).out;
  // The only filing here with `--status active`. It would push the active ISS-01 back to the
  // backlog, so undoing it has to restore a second issue besides removing the new one.
  auto now = repo.kavel({"new", "Now", "--status", "active", "--plan", "alpha", "--decisions", "none",
                         "--depends-on", "none", "--description-file", "scope.md", "--labels", "feat,mid"},
                        std::nullopt, no_identity);
  EXPECT_EQ(now.code, 1);
  EXPECT_TRUE(now.err.starts_with("Error: nothing was filed, because [ISS-04] Now could not be committed")) << now.err;
  EXPECT_EQ(repo.kavel({"show", "ISS-01"}).out, active);

  // An edit is handled differently from a filing: the change is kept, the success line is printed
  // and the exit code is still 1. It comes last because it leaves the working store ahead of the
  // ref.
  auto edited = repo.kavel({"edit", "ISS-01", "--title", "Kept here"}, std::nullopt, no_identity);
  EXPECT_EQ(edited.code, 1);
  EXPECT_EQ(edited.out, "Edited [ISS-01]\n");
  EXPECT_TRUE(edited.err.starts_with("Error: the change is saved in the working store but not committed to "
                                     "refs/kavel/store: Committing the store mutation failed: "))
      << edited.err;
  EXPECT_NE(repo.kavel({"list"}).out.find("[ISS-01] Kept here"), std::string::npos);
}

TEST(InputFiles, RefusedBeforeAnythingIsWritten) {
  StoreRepo repo;
  // Byte 0xE9 opens a three-byte sequence in UTF-8, but a space follows instead of a continuation
  // byte. Offsets count from zero, so after `caf` it is reported at byte 3.
  repo.write("bad.txt", "caf\xe9 au lait\n");
  repo.write("bad-scope.md", std::string(kScope) + "\xff\xfe\n");
  const std::string before = repo.git("rev-parse refs/kavel/store");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Each option that reads a file is tried, so the check cannot be missing from just one of them.
  // `/dev/zero` never ends and `.` is a folder: both must be refused for their kind, without an
  // attempt to read them to the end.
  const std::vector<Case> cases = {
      {{"edit", "ISS-01", "--title-file", "bad.txt"},
       "Error: --title-file bad.txt is not valid UTF-8 text (invalid sequence at byte 3)\n"},
      {{"edit", "ISS-01", "--description-file", "bad-scope.md"},
       "Error: --description-file bad-scope.md is not valid UTF-8 text (invalid sequence at byte 84)\n"},
      {{"edit", "ISS-01", "--resolution-file", "bad.txt"},
       "Error: --resolution-file bad.txt is not valid UTF-8 text (invalid sequence at byte 3)\n"},
      {{"comment", "add", "ISS-01", "--text-file", "bad.txt"},
       "Error: --text-file bad.txt is not valid UTF-8 text (invalid sequence at byte 3)\n"},
      {{"new", "x", "--plan", "alpha", "--decisions", "none", "--depends-on", "none", "--description-file",
        "bad-scope.md"},
       "Error: --description-file bad-scope.md is not valid UTF-8 text (invalid sequence at byte 84)\n"},
      {{"new", "x", "--plan", "alpha", "--decisions", "none", "--depends-on", "none", "--description-file",
        "/dev/zero"},
       "Error: --description-file /dev/zero is not a regular file\n"},
      {{"edit", "ISS-01", "--description-file", "."}, "Error: --description-file . is not a regular file\n"},
  };
  for (const auto& c : cases) {
    auto run = repo.kavel(c.args);
    EXPECT_EQ(run.code, 1) << c.args[0];
    EXPECT_EQ(run.err, c.error);
  }
  // A file past the limit is refused by its size, naming the limit.
  repo.write("big.md", std::string(kScope) + std::string((4 << 20) + 1, 'x'));
  // The limit is 4 << 20 = 4194304 bytes. The file has 4194305 filler bytes plus the 84 of the
  // scope text, so it is over the limit and otherwise valid UTF-8.
  auto big = repo.kavel({"comment", "add", "ISS-01", "--text-file", "big.md"});
  EXPECT_EQ(big.code, 1);
  EXPECT_EQ(big.err, "Error: --text-file big.md is larger than the limit of 4194304 bytes (4 MiB)\n");

  // Checked once after all the refusals, so a commit by any of them would show. The empty error
  // stream of the listing also rules out a record left unreadable.
  EXPECT_EQ(repo.git("rev-parse refs/kavel/store"), before);
  auto listed = repo.kavel({"list"});
  EXPECT_EQ(listed.err, "");
  EXPECT_NE(listed.out.find("[ISS-01] First issue"), std::string::npos);
}

TEST(Display, ControlCharactersInStoredTextAreShownEscaped) {
  StoreRepo repo;
  // Storing such text is allowed, and the edit succeeds. The escaping belongs to the output, which
  // is what the rest of the test looks at.
  ASSERT_EQ(repo.kavel({"edit", "ISS-01", "--title", "Evil \x1b]0;owned\x07 title\x1b[2J"}).code, 0);
  // The last two bytes are U+009B in UTF-8, a control character above the ASCII range, so a filter
  // that only looks at bytes below 0x20 would let it through.
  ASSERT_EQ(repo.kavel({"comment", "add", "ISS-01", "look \x1b[31mred\xc2\x9b"}).code, 0);
  for (const auto& args : std::vector<std::vector<std::string>>{{"list"}, {"show", "ISS-01"}, {"comment", "list", "ISS-01"}}) {
    auto run = repo.kavel(args);
    EXPECT_EQ(run.code, 0) << args[0];
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << args[0];
    EXPECT_EQ(run.out.find('\x07'), std::string::npos) << args[0];
    EXPECT_EQ(run.out.find("\xc2\x9b"), std::string::npos) << args[0];
  }
  EXPECT_NE(repo.kavel({"list"}).out.find("Evil \\u{1b}]0;owned\\u{7} title\\u{1b}[2J"), std::string::npos);
  EXPECT_NE(repo.kavel({"comment", "list", "ISS-01"}).out.find("look \\u{1b}[31mred\\u{9b}"), std::string::npos);
}

TEST(StoreMeta, ACorruptStoreMetaIsNamedByNewNotTakenForAnUnknownPlan) {
  StoreRepo repo;
  // `file` names alpha, which exists. A program that took unreadable metadata for empty metadata
  // would blame the plan, so the error has to name the file instead.
  repo.write(".kavel/store.meta", "garbage");
  auto run = repo.file("Another");
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err.find("unknown plan target"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("store.meta"), std::string::npos) << run.err;
}

TEST(TemporaryFiles, LeftoversOfKilledWritesNeverReachTheRef) {
  StoreRepo repo;
  // Writers killed between writing their temporary file and renaming it.
  std::vector<fs::path> left;
  for (const fs::path& target : {repo.shard("ISS-01"), repo.root / ".kavel" / "store.meta"}) {
    // A real child process is needed because the name of the temporary file ends in the pid of its
    // writer, and that writer has to be gone when the next command runs.
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
      // Called in the child, so the name carries the child's pid. The unnamed stream is closed at
      // the end of this statement, which puts the text on disk before the signal ends the process
      // without any cleanup.
      std::ofstream(model::store::atomic_temp_path(target), std::ios::binary) << "half a record";
      ::kill(::getpid(), SIGKILL);
    }
    // Waiting reaps the child, so no process with its pid is left, and the status proves that the
    // signal ended it and not a normal exit.
    int status = 0;
    ::waitpid(writer, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    // The name is put together by hand to pin its form: the stem, `.rec.tmp.` and the pid. For
    // `store.meta` the stem is `store`, so its leftover is `store.rec.tmp.<pid>`.
    left.push_back(target.parent_path() / (target.stem().string() + ".rec.tmp." + std::to_string(writer)));
    ASSERT_TRUE(fs::exists(left.back()));
  }
  // And one of a writer still at work (pid 1 never exits).
  repo.write(".kavel/records/issues/ISS-01.rec.tmp.1", "a live writer's");
  // An ordinary edit does the cleaning up: afterwards no temporary file is on the ref, those of
  // the killed writers are gone and the one marked with a living pid remains.
  ASSERT_EQ(repo.kavel({"edit", "ISS-01", "--title", "Renamed"}).code, 0);
  for (const auto& path : repo.ref_paths()) EXPECT_EQ(path.find(".tmp"), std::string::npos) << path;
  for (const auto& path : left) EXPECT_FALSE(fs::exists(path)) << path;
  EXPECT_TRUE(fs::exists(repo.root / ".kavel/records/issues/ISS-01.rec.tmp.1"));
}

TEST(Doctor, ATruncatedShardIsRestoredFromTheRefNeverSnapshotted) {
  StoreRepo repo;
  // `rev-parse` on `ref:path` gives the id of the stored content, so an equal id later means that
  // the committed record is byte for byte the same.
  const std::string good = repo.git("rev-parse refs/kavel/store:.kavel/records/issues/ISS-01.rec");
  const std::string bytes = repo.read(repo.shard("ISS-01"));
  // Cut to half its length, so the file is there but cannot be read. The bytes kept above let the
  // test compare the restored file exactly.
  repo.write(".kavel/records/issues/ISS-01.rec", bytes.substr(0, bytes.size() / 2));
  auto fixed = repo.kavel({"doctor", "--fix"});
  EXPECT_EQ(fixed.code, 0) << fixed.out << fixed.err;
  EXPECT_NE(fixed.out.find("restored unreadable .kavel/records/issues/ISS-01.rec from refs/kavel/store"),
            std::string::npos)
      << fixed.out;
  EXPECT_EQ(repo.git("rev-parse refs/kavel/store:.kavel/records/issues/ISS-01.rec"), good);
  EXPECT_EQ(repo.read(repo.shard("ISS-01")), bytes);

  // A record the ref never held cannot be restored: the heal refuses, naming it.
  ASSERT_EQ(repo.file("Second issue").code, 0);
  repo.write(".kavel/records/issues/ISS-03.rec", "truncated");
  // Taken after the second issue is committed and the bad file is written, so it must still be the
  // tip once the heal has refused.
  const std::string tip = repo.git("rev-parse refs/kavel/store");
  auto refused = repo.kavel({"doctor", "--fix"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.err.find("refusing to snapshot .kavel/records/issues/ISS-03.rec: it cannot be read"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(refused.out.find("heal complete"), std::string::npos);
  EXPECT_EQ(repo.git("rev-parse refs/kavel/store"), tip);
}

TEST(Doctor, ADamagedStoreMetaIsRestoredFromTheRef) {
  StoreRepo repo;
  const std::string bytes = repo.read(repo.root / ".kavel/store.meta");
  // Only the last five bytes are missing, so most of the file is intact and the damage has to be
  // noticed from its end. The restored file must equal the bytes read before the cut.
  repo.write(".kavel/store.meta", bytes.substr(0, bytes.size() - 5));
  auto fixed = repo.kavel({"doctor", "--fix"});
  EXPECT_EQ(fixed.code, 0) << fixed.out << fixed.err;
  EXPECT_EQ(repo.read(repo.root / ".kavel/store.meta"), bytes);
}

// What a snapshot never takes is never written from a fetched ref either:
// the entry is skipped with a warning naming it, and the store (and every
// command) goes on working.
TEST(StoreRef, AFetchedRefWithAnOutsidePathOrASymlinkIsNeverMaterialised) {
  StoreRepo repo;
  const fs::path outside = repo.base / "outside";
  fs::create_directories(outside);
  // Cuts off the newline that git prints and leaves the 40 hex digits of the id. They are later
  // placed in the middle of a shell line, where a newline would break the command.
  const std::string good = repo.git("rev-parse refs/kavel/store").substr(0, 40);
  // A store ref someone pushed: the good store plus a README.md outside
  // .kavel/, a symbolic link inside it leading out of the repository, an
  // executable or a submodule entry.
  struct Hostile {
    std::string name, entry, said;
  };
  // The first case uses an ordinary file mode and fails on its path alone. The others use one path
  // inside `.kavel/` and differ in mode, so a single check for `.kavel/records/link` serves them
  // all.
  const std::vector<Hostile> hostile = {
      {"outside path", "100644,$(printf 'pwned\\n' | git hash-object -w --stdin),README.md",
       "\"README.md\", which is not written to the working store: it lies outside .kavel/"},
      {"symlink", "120000,$(printf '%s' '" + outside.string() + "' | git hash-object -w --stdin),.kavel/records/link",
       "\".kavel/records/link\", which is not written to the working store: it has mode 120000 (a symbolic link) and "
       "only regular files (100644) are written"},
      {"executable", "100755,$(printf '#!/bin/sh\\n' | git hash-object -w --stdin),.kavel/records/link",
       "\".kavel/records/link\", which is not written to the working store: it has mode 100755 and only regular "
       "files (100644) are written"},
      {"submodule", "160000," + good + ",.kavel/records/link",
       "\".kavel/records/link\", which is not written to the working store: it has mode 160000 and only regular "
       "files (100644) are written"},
  };
  for (const auto& h : hostile) {
    // The tree is built in an index file of its own, so the repository's real index is untouched.
    // Starting from the good store and naming it as the parent makes the commit a plain step ahead
    // of it, with one extra entry.
    const std::string commit = repo.shell(
        "export GIT_INDEX_FILE=\"$PWD/.git/hostile-index\" && git read-tree refs/kavel/store && "
        "git update-index --add --cacheinfo " + h.entry + " && tree=$(git write-tree) && rm -f \"$GIT_INDEX_FILE\" && "
        "git commit-tree $tree -p refs/kavel/store -m hostile");
    // The hostile tip arrives as the fetched remote tip, ahead of ours.
    repo.git("update-ref refs/kavel/remotes/origin/store " + commit.substr(0, 40));
    // Read before the command and compared after it, so the check holds whatever the repository's
    // own README.md contains.
    const std::string readme = repo.read("README.md");
    auto run = repo.kavel({"list"});
    EXPECT_EQ(run.code, 0) << h.name << run.err;
    EXPECT_NE(run.out.find("[ISS-01]"), std::string::npos) << h.name;
    EXPECT_NE(run.err.find("Warning: refs/kavel/store holds " + h.said + "\n"), std::string::npos)
        << h.name << run.err;
    EXPECT_EQ(repo.read("README.md"), readme) << h.name;
    // `symlink_status` looks at the entry itself. A plain `exists` follows links and would miss
    // one whose target is absent.
    EXPECT_FALSE(fs::exists(fs::symlink_status(repo.root / ".kavel/records/link"))) << h.name;
    EXPECT_TRUE(fs::is_empty(outside));
    // Back to the good store, with the working store based on it again.
    repo.git("update-ref -d refs/kavel/remotes/origin/store");
    repo.git("update-ref refs/kavel/store " + good);
    // Records the good commit as the one the working files are based on, matching the ref that was
    // just put back, so the next case starts from the same state as this one did.
    repo.write(".kavel/cache/store-base", good);
  }
  EXPECT_EQ(repo.kavel({"list"}).code, 0);
}

TEST(StoreRef, ATemporaryFileAnOlderSnapshotCarriedIsLeftOut) {
  StoreRepo repo;
  // The entry has a regular file mode and a path inside `.kavel/`, so neither of those rules would
  // stop it. Only the `.tmp.` in its name marks it as something to leave out.
  const std::string commit = repo.shell(
      "export GIT_INDEX_FILE=\"$PWD/.git/old-index\" && git read-tree refs/kavel/store && "
      "git update-index --add --cacheinfo 100644,$(printf 'half' | git hash-object -w --stdin),"
      ".kavel/records/issues/ISS-01.rec.tmp.99 && tree=$(git write-tree) && rm -f \"$GIT_INDEX_FILE\" && "
      "git commit-tree $tree -p refs/kavel/store -m old");
  repo.git("update-ref refs/kavel/remotes/origin/store " + commit.substr(0, 40));
  auto run = repo.kavel({"list"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("[ISS-01]"), std::string::npos);
  EXPECT_FALSE(fs::exists(repo.root / ".kavel/records/issues/ISS-01.rec.tmp.99"));
}

TEST(StoreRef, AStoreFolderThatIsASymlinkOutOfTheRepositoryIsRefused) {
  StoreRepo repo;
  const fs::path outside = repo.base / "outside-store";
  // The real store is moved and linked back, so behind the link everything is complete and
  // readable. The refusal can therefore only be about where the folder leads.
  fs::rename(repo.root / ".kavel", outside);
  fs::create_directory_symlink(outside, repo.root / ".kavel");
  // The target is written through `canonical` because the message gives the resolved path, which
  // differs from `outside` when the temporary folder is itself reached through a link.
  const std::string refused = "Error: Refusing to use the store folder " + (repo.root / ".kavel").string() +
                              ": it is a symbolic link to " + fs::canonical(outside).string() +
                              ", outside the repository\n";
  // A reader and a writer are both tried: the folder must be refused before it is used at all, not
  // just before a save.
  for (const auto& args : std::vector<std::vector<std::string>>{{"list"}, {"edit", "ISS-01", "--title", "x"}}) {
    auto run = repo.kavel(args);
    EXPECT_EQ(run.code, 1) << args[0];
    EXPECT_EQ(run.err, refused) << args[0];
  }
}

TEST(StoreRef, ALocalSymlinkOutOfTheStoreIsRefused) {
  StoreRepo repo;
  const fs::path outside = repo.base / "outside-cache";
  fs::create_directories(outside);
  fs::remove_all(repo.root / ".kavel" / "cache");
  // Here the store folder is genuine and one folder inside it leads out, so the rule has to hold
  // below the top level too.
  fs::create_directory_symlink(outside, repo.root / ".kavel" / "cache");
  auto run = repo.kavel({"edit", "ISS-01", "--title", "x"});
  EXPECT_EQ(run.code, 1);
  EXPECT_NE(run.err.find("is a symbolic link to " + fs::canonical(outside).string() + ", outside the store folder"),
            std::string::npos)
      << run.err;
  // The message alone would not show that the refusal came in time; the empty target shows that
  // nothing was written through the link.
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST(Publish, ARejectedPushIsReportedByItsCauseAndKeepsTheExitCode) {
  StoreRepo repo;
  const fs::path bare = repo.base / "remote.git";
  platform::CommandSpec init;
  init.program = "git";
  init.args = {"init", "-q", "--bare", bare.string()};
  ASSERT_TRUE(platform::run_command(init).succeeded());
  repo.git("remote add origin " + bare.string());
  // Runs before the hook exists, so this edit meets a remote that accepts updates and only the
  // next one is refused.
  ASSERT_EQ(repo.kavel({"edit", "ISS-01", "--title", "published"}).code, 0);
  // The remote's hook now refuses every update: no fetch and merge can mend
  // that, so the change stays here and the one line says why.
  const fs::path hook = bare / "hooks" / "pre-receive";
  fs::create_directories(hook.parent_path());
  { std::ofstream(hook) << "#!/bin/sh\necho 'store updates are frozen' >&2\nexit 1\n"; }
  // Git ignores a hook that is not executable, and then the push would go through. The braces
  // around the writing close the file before it is run.
  fs::permissions(hook, fs::perms::owner_all, fs::perm_options::add);
  auto run = repo.kavel({"edit", "ISS-01", "--title", "local only"});
  // The change is saved here, so a push that the remote refuses does not turn the command into a
  // failure: exit code 0 and a single line of explanation.
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(count(run.err, "\n"), 1U) << run.err;
  EXPECT_TRUE(run.err.starts_with("Note: store change saved, publish deferred: the remote refused the update "
                                  "(a hook or a ref protection)"))
      << run.err;
  EXPECT_EQ(run.err.find("does not support"), std::string::npos) << run.err;
}

TEST(Publish, APushStillRefusedAsNotAFastForwardAfterTheSyncPassSaysSo) {
  StoreRepo repo;
  // Origin is fetched from one repository and pushed to another, and the
  // one pushed to holds a store commit this clone never sees: the sync
  // pass after the first refusal finds nothing to merge, and the push is
  // refused again.
  for (const char* bare : {"fetched.git", "pushed.git"}) {
    platform::CommandSpec init;
    init.program = "git";
    init.args = {"init", "-q", "--bare", (repo.base / bare).string()};
    ASSERT_TRUE(platform::run_command(init).succeeded());
  }
  // `url` serves fetches and `pushurl` serves pushes, so a sync pass asks a repository that has
  // nothing new while the push meets a different one.
  repo.git("remote add origin " + (repo.base / "fetched.git").string());
  repo.git("config remote.origin.pushurl " + (repo.base / "pushed.git").string());
  ASSERT_EQ(repo.kavel({"edit", "ISS-01", "--title", "published"}).code, 0);
  // The same tree as the current store with that store as parent: a commit that changes no content
  // but puts whoever holds it one step ahead.
  const std::string ahead = repo.shell("git commit-tree 'refs/kavel/store^{tree}' -p refs/kavel/store -m elsewhere");
  // Pushed by path and not through `origin`, so that no tracking ref in this clone learns of the
  // commit.
  repo.git("push -q " + (repo.base / "pushed.git").string() + " " + ahead.substr(0, 40) + ":refs/kavel/store");
  // This edit builds on the old tip and becomes a sibling of the commit in the other repository,
  // so neither contains the other and the push cannot be a fast-forward.
  auto run = repo.kavel({"edit", "ISS-01", "--title", "local only"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(count(run.err, "\n"), 1U) << run.err;
  EXPECT_TRUE(run.err.starts_with(
      "Note: store change saved, publish deferred: the remote refused the update because it holds store commits "
      "this clone lacks (non-fast-forward); nothing was published. Fetch and merge them (any store command does "
      "after `git fetch`), then publish again. Original: "))
      << run.err;
  EXPECT_EQ(run.err.find("does not support"), std::string::npos) << run.err;
  // The doctor names the same cause, never a remote without atomic push.
  auto fixed = repo.kavel({"doctor", "--fix"});
  // Unlike the edit, the doctor exits with 1: the change is stored here, but the heal counts as
  // incomplete while the ref is not on origin.
  EXPECT_EQ(fixed.code, 1);
  EXPECT_NE(fixed.out.find("(non-fast-forward)"), std::string::npos) << fixed.out;
  EXPECT_EQ(fixed.out.find("does not support"), std::string::npos) << fixed.out;
  EXPECT_NE(fixed.out.find("doctor: heal incomplete \xe2\x80\x94 refs/kavel/store is not on origin yet (the remote "
                           "refused the update because it holds store commits this clone lacks (non-fast-forward)"),
            std::string::npos)
      << fixed.out;
}

// Writers of store-wide fields (the charter, the hero signals, the focus)
// and of a rename over the whole store, several processes at once: each
// either saves or is refused in the system's words, and what was saved is
// all there afterwards.
TEST(Concurrency, StoreWideWritersOfSeveralProcessesKeepWhatEachSaved) {
  StoreRepo repo;
  // Positions matter below: entries 0 and 3 are started and entries 1 and 2 are renamed, so no two
  // of these commands are aimed at the same issue.
  std::vector<std::string> filed{"ISS-01"};
  for (int i = 0; i < 3; ++i) {
    auto run = repo.file("Next " + std::to_string(i));
    ASSERT_EQ(run.code, 0) << run.err;
    filed.push_back(run.out.substr(9, run.out.find(']') - 9));
  }
  // Starts every step before waiting for the first and collects the results in the order given, so
  // result i belongs to step i. It returns only after all have finished, which lets the steps
  // capture local variables by reference.
  auto at_once = [](std::vector<std::function<KavelRun()>> steps) {
    std::vector<std::future<KavelRun>> runs;
    for (auto& step : steps) runs.push_back(std::async(std::launch::async, step));
    std::vector<KavelRun> done;
    for (auto& run : runs) done.push_back(run.get());
    return done;
  };
  // Opens the metadata again on each call, so it shows what is on disk at that time. If that
  // fails, the failure is recorded and an empty store is returned, so there is no access to a
  // missing value.
  auto stored = [&repo] {
    auto meta = model::workspace::open_store_meta(repo.root);
    EXPECT_TRUE(meta.has_value()) << meta.error().message;
    return meta ? *meta : model::records::ProjectStore{};
  };

  // Three charters created at once: one is, the others are told why not.
  {
    std::vector<std::function<KavelRun()>> sets;
    for (int i = 0; i < 3; ++i)
      sets.emplace_back([&repo, i] { return repo.kavel({"charter", "set", "--purpose", "Purpose " + std::to_string(i)}); });
    const auto runs = at_once(std::move(sets));
    std::vector<std::string> saved;
    for (std::size_t i = 0; i < runs.size(); ++i) {
      if (runs[i].code == 0) {
        saved.push_back("Purpose " + std::to_string(i));
        continue;
      }
      // Two refusals are right, depending on timing: a process that read before the winner saved
      // has a stale write, while one that read afterwards finds the charter there.
      EXPECT_TRUE(runs[i].err.find("stale store write") != std::string::npos ||
                  runs[i].err.find("a charter already exists") != std::string::npos)
          << runs[i].err;
    }
    // Exactly one, not at least one: a second success would mean that one charter had silently
    // replaced another.
    ASSERT_EQ(saved.size(), 1U);
    ASSERT_TRUE(stored().charter.has_value());
    EXPECT_EQ(stored().charter->purpose, saved.front());
  }

  // Two edits of different fields at once: an edit that saved is kept.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("charter round " + std::to_string(round));
    const std::string audience = "Audience " + std::to_string(round), success = "Success " + std::to_string(round);
    // The two edits set different fields, so both can succeed when they do not overlap. Then both
    // values must be there: a save built on an old copy would bring back the other field's
    // previous value.
    const auto runs = at_once({[&] { return repo.kavel({"charter", "edit", "--audience", audience}); },
                               [&] { return repo.kavel({"charter", "edit", "--success", success}); }});
    for (const auto& run : runs)
      if (run.code != 0) {
        EXPECT_NE(run.err.find("stale store write"), std::string::npos) << run.err;
      }
    const auto charter = stored().charter;
    ASSERT_TRUE(charter.has_value());
    if (runs[0].code == 0) {
      EXPECT_EQ(charter->audience, audience);
    }
    if (runs[1].code == 0) {
      EXPECT_EQ(charter->success, success);
    }
  }

  // Hero signals recorded by several front processes at once.
  {
    std::vector<std::future<std::vector<core::Json>>> fronts;
    for (int i = 0; i < 3; ++i)
      fronts.push_back(std::async(std::launch::async, [&repo, i] {
        return tool_calls(repo, {{"kavel_hero_signal", core::Json{{"operation_id", "op-" + std::to_string(i)},
                                                                  {"kind", "working"},
                                                                  {"source", "e2e"},
                                                                  {"ttl_secs", 600}}}});
      }));
    // Only the operations that were acknowledged are gathered. A refusal as a lost race is
    // accepted, but at least one signal has to get through.
    std::set<std::string> recorded;
    for (int i = 0; i < 3; ++i) {
      const auto answers = fronts[static_cast<std::size_t>(i)].get();
      ASSERT_EQ(answers.size(), 1U);
      if (answers[0].contains("recorded")) recorded.insert("op-" + std::to_string(i));
      else {
        EXPECT_NE(core::to_compact_json(answers[0]).find("stale store write"), std::string::npos) << answers[0];
      }
    }
    EXPECT_FALSE(recorded.empty());
    std::set<std::string> kept;
    // The check goes one way: what was recorded must be kept. Other entries in the store would not
    // fail it.
    for (const auto& signal : stored().home_hero_activity.entries) kept.insert(signal.operation_id);
    for (const auto& op : recorded) EXPECT_TRUE(kept.contains(op)) << op << " was recorded and is gone";
  }

  // Two issues started at once: each start sets the focus after its own
  // save, so the focus names one of those started.
  {
    ASSERT_EQ(repo.kavel({"people", "add", "alice", "Alice"}).code, 0);
    ASSERT_EQ(repo.kavel({"people", "use", "alice"}).code, 0);
    // Stricter than the other races here: both starts must succeed, and a stale write is not
    // accepted as an answer.
    const auto runs = at_once({[&] { return repo.kavel({"start", filed[0]}); },
                               [&] { return repo.kavel({"start", filed[3]}); }});
    std::set<std::string> started;
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(runs[i].code, 0) << runs[i].err;
      if (runs[i].code == 0) started.insert(filed[i == 0 ? 0 : 3]);
    }
    // Which start sets the focus last is left to timing, so either id will do, but an empty focus
    // or some other issue will not.
    const auto focus = stored().metadata.current_focus_issue_id;
    ASSERT_TRUE(focus.has_value());
    EXPECT_TRUE(started.contains(*focus)) << *focus;
  }

  // Two renames at once over the whole store: each one saved is there,
  // and no issue is lost.
  {
    const auto runs = at_once({[&] { return repo.kavel({"rename-id", filed[1], "BUG-71"}); },
                               [&] { return repo.kavel({"rename-id", filed[2], "BUG-72"}); }});
    for (const auto& run : runs)
      if (run.code != 0) {
        EXPECT_NE(run.err.find("stale store write"), std::string::npos) << run.err;
      }
    auto listed = repo.kavel({"list"});
    ASSERT_EQ(listed.code, 0) << listed.err;
    const std::pair<std::string, std::string> renames[] = {{filed[1], "BUG-71"}, {filed[2], "BUG-72"}};
    // Each rename is judged by its own result. If ISS-02 became BUG-71, the first must be absent
    // from the listing and the second present; after a refusal it is the other way round, so an
    // issue that is lost or listed under both ids fails.
    for (std::size_t i = 0; i < 2; ++i) {
      const auto& [from, to] = renames[i];
      const bool renamed = runs[i].code == 0;
      EXPECT_EQ(listed.out.find("[" + (renamed ? from : to) + "]"), std::string::npos) << listed.out;
      EXPECT_NE(listed.out.find("[" + (renamed ? to : from) + "]"), std::string::npos) << listed.out;
    }
  }
  EXPECT_EQ(repo.kavel({"doctor"}).out.find("store drift"), std::string::npos);
}

// A retirement stamps its own closing time, as a landing does: the record it
// saves is already settled, so no later command, of this clone or another,
// stamps a time of its own and rewrites the record.
TEST(Retirement, TheRetiredRecordKeepsTheRetirementsClosingTimeAndReadersRewriteNothing) {
  StoreRepo repo;
  // ISS-01 comes from the fixture, so these six filings fill ISS-02 to ISS-07: one issue for each
  // retirement below and ISS-07 as the replacement.
  for (int i = 2; i <= 7; ++i) {
    auto run = repo.file("Issue " + std::to_string(i));
    ASSERT_EQ(run.code, 0) << run.err;
  }
  for (const char* id : {"ISS-03", "ISS-06"}) {
    auto run = repo.kavel({"edit", id, "--labels", "shelved"});
    ASSERT_EQ(run.code, 0) << run.err;
  }
  // The store ref and the working files of the store, each named with a
  // digest of its bytes.
  const auto store_state = [&repo] {
    std::string state = repo.git("rev-parse refs/kavel/store");
    std::vector<fs::path> files;
    // Only the files under `records` are added to the ref, so `.kavel/store.meta` and the cache
    // can change without affecting the comparison.
    for (const auto& entry : fs::recursive_directory_iterator(repo.root / ".kavel" / "records"))
      if (entry.is_regular_file()) files.push_back(entry.path());
    // A directory is walked in no guaranteed order, so without sorting two equal states could give
    // different texts. The hashes are compared only within this process, where equal content
    // hashes equally.
    std::sort(files.begin(), files.end());
    for (const auto& file : files)
      state += fs::relative(file, repo.root).string() + " " + std::to_string(std::hash<std::string>{}(repo.read(file))) + "\n";
    return state;
  };
  // Reads the record file directly, because a command might itself settle the record and hide a
  // missing time. A record without a closing time gives an empty result and no failure here; the
  // caller reports it.
  const auto closed_at = [&repo](const std::string& id) -> std::optional<core::Timestamp> {
    auto record = model::store::read_issue_shard_envelope(repo.shard(id));
    EXPECT_TRUE(record) << record.error().message;
    if (!record || !record->closed_at) return std::nullopt;
    auto stamp = core::parse_rfc3339(*record->closed_at);
    EXPECT_TRUE(stamp) << *record->closed_at;
    return stamp ? std::optional(*stamp) : std::nullopt;
  };
  struct Case {
    std::string name;
    std::string id;
    std::vector<std::string> command_line;  // empty: the tool call below
    std::string tool;
    core::Json arguments;
  };
  // The three retirements are each run from the command line and through a tool call. Every case
  // has its own issue, and ISS-07, which replaces two of them, is never retired itself.
  const std::vector<Case> cases{
      {"decline", "ISS-01", {"decline", "ISS-01", "--reason", "not needed"}, "", {}},
      {"supersede", "ISS-02", {"supersede", "ISS-02", "--by", "ISS-07", "--reason", "merged"}, "", {}},
      {"shelve", "ISS-03", {"shelve", "ISS-03", "--reason", "later"}, "", {}},
      {"kavel_decline", "ISS-04", {}, "kavel_decline", {{"id", "ISS-04"}, {"reason", "not needed"}}},
      {"kavel_supersede", "ISS-05", {}, "kavel_supersede",
       {{"id", "ISS-05"}, {"replacement", "ISS-07"}, {"reason", "merged"}}},
      {"kavel_shelve", "ISS-06", {}, "kavel_shelve", {{"id", "ISS-06"}, {"reason", "later"}}},
  };
  testkit::for_each_case(cases, [&](const Case& c) {
    // Formatted and parsed like the stored time, so both have passed through the same text form. A
    // raw clock reading could be finer and lie just after a stamp from the same moment.
    const auto started = core::parse_rfc3339(core::now_rfc3339());
    ASSERT_TRUE(started);
    if (c.tool.empty()) {
      auto run = repo.kavel(c.command_line);
      ASSERT_EQ(run.code, 0) << run.err;
    } else {
      // `at(0)` and the default of `value` turn a missing answer or one without an id into a test
      // failure that prints what came back.
      const auto answers = tool_calls(repo, {{c.tool, c.arguments}});
      ASSERT_EQ(answers.at(0).value("id", ""), c.id) << answers.at(0);
    }
    const auto closed = closed_at(c.id);
    EXPECT_TRUE(closed);
    if (closed) {
      // Equality is allowed, since the retirement can fall on the same tick as the reading before
      // it.
      EXPECT_GE(*closed, *started);
    }
    // Taken after the retirement and before any reader, so whatever differs later was written by a
    // command that should only read.
    const std::string retired = store_state();
    for (const auto& read : {std::vector<std::string>{"list"}, std::vector<std::string>{"show", c.id}}) {
      auto run = repo.kavel(read);
      EXPECT_EQ(run.code, 0) << run.err;
    }
    // The same read through a tool call, since that is a separate way into the store and could
    // rewrite the record even if the commands do not.
    const auto shown = tool_calls(repo, {{"kavel_show", {{"id", c.id}}}});
    EXPECT_FALSE(shown.at(0).is_null());
    EXPECT_EQ(store_state(), retired);
  });
}
