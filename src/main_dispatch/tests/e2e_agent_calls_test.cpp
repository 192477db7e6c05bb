// Tool calls as an agent makes them, through the built `kavel mcp` and the
// resident owner it starts: what each call answers and what it leaves in the
// repositories it names.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "kavel_fixture.hpp"
#include "tool_calls.hpp"

namespace {

namespace fs = std::filesystem;
using core::Json;

// The arguments of a kavel_new that files into a new plan "Sprint".
Json new_issue(std::string title) {
  // The plan value carries its own double quotes inside the string. A test that files a second
  // issue into the same plan replaces it with plain "Sprint", since the plan exists by then.
  return Json{{"title", std::move(title)}, {"plan", "new:\"Sprint\""}, {"concrete_change", "c"},
              {"main_surface", "m"},       {"proof_of_done", "p"},       {"out_of_scope", "o"},
              {"decisions", Json::array()}, {"depends_on", Json::array({"none"})}};
}

// A fixture repository with its store already set up. The constructor uses EXPECT because the
// fatal ASSERT macros return from the function, which a constructor does not allow.
struct AgentRepo : KavelRepo {
  AgentRepo() {
    auto init = kavel({"init"});
    EXPECT_EQ(init.code, 0) << init.err;
  }
  std::vector<Json> calls(const std::vector<ToolCall>& list) const { return tool_calls(*this, list); }
};

// An answer object without a message gives an empty string, so a comparison with the expected text
// fails instead of throwing.
std::string message_of(const Json& answer) { return answer.value("message", std::string()); }

// The limit of 4000 applies to the field's own text. The same two values go in as a separate
// field, inside a full description and in a resolution: 4000 characters must pass on each route
// and 4001 must be refused as "over by 1".
TEST(AgentCalls, ContractFieldsAreMeasuredWithoutTheirLabelMarkup) {
  AgentRepo repo;
  const std::string fits(4000, 'x');
  const std::string over(4001, 'x');
  Json filed_fits = new_issue("Fits");
  filed_fits["proof_of_done"] = fits;
  Json filed_over = new_issue("Over");
  // The calls run in list order, and the first one has created the plan by now.
  filed_over["plan"] = "Sprint";
  filed_over["proof_of_done"] = over;
  // Ends right where the proof of done begins, so the tested text follows its label directly. The
  // labels and other fields make the description longer than 4000, which must not count against
  // the field.
  const std::string contract = "**Concrete change:** c\n\n**Main surface:** m\n\n**Proof of done:** ";
  const auto answers = repo.calls({
      {"kavel_new", filed_fits},
      {"kavel_new", filed_over},
      {"kavel_edit", {{"id", "ISS-01"}, {"description", contract + fits + "\n\n**Out of scope:** o"}}},
      {"kavel_edit", {{"id", "ISS-01"}, {"description", contract + over + "\n\n**Out of scope:** o"}}},
      {"kavel_resolve",
       {{"id", "ISS-01"}, {"what_changed", fits}, {"why", "w"}, {"verification", "v"}, {"handoff", "h"}}},
      {"kavel_resolve",
       {{"id", "ISS-01"}, {"what_changed", over}, {"why", "w"}, {"verification", "v"}, {"handoff", "h"}}},
  });
  // Stops the test here if an answer is missing, because the checks below index up to 5.
  ASSERT_EQ(answers.size(), 6U);
  EXPECT_EQ(answers[0].value("id", std::string()), "ISS-01") << answers[0];
  EXPECT_EQ(answers[2].value("id", std::string()), "ISS-01") << answers[2];
  EXPECT_EQ(answers[4].value("id", std::string()), "ISS-01") << answers[4];
  // Pairs the position of each refused call with the label its message must use: the tool's
  // proof_of_done and what_changed arguments are reported as "Proof of done" and "What changed".
  const struct {
    std::size_t at;
    std::string field;
  } refused[] = {{1, "Proof of done"}, {3, "Proof of done"}, {5, "What changed"}};
  for (const auto& r : refused)
    EXPECT_NE(message_of(answers[r.at]).find("contract field '" + r.field +
                                             "' is 4001 chars; limit is 4000 (over by 1)"),
              std::string::npos)
        << answers[r.at];
}

// Alice owns the issue, then the current person switches to Bob so that there is something to take
// over. People are added before either is selected.
TEST(AgentCalls, TakeoverWithoutAReasonRecordsTheDefaultOne) {
  AgentRepo repo;
  ASSERT_EQ(repo.kavel({"people", "add", "alice", "Alice"}).code, 0);
  ASSERT_EQ(repo.kavel({"people", "add", "bob", "Bob"}).code, 0);
  ASSERT_EQ(repo.kavel({"people", "use", "alice"}).code, 0);
  auto first = repo.calls({{"kavel_new", new_issue("Owned")}, {"kavel_edit", {{"id", "ISS-01"}, {"owner", "alice"}}}});
  ASSERT_EQ(first[0].value("id", std::string()), "ISS-01") << first[0];
  ASSERT_EQ(repo.kavel({"people", "use", "bob"}).code, 0);
  const auto answers = repo.calls({
      {"kavel_admin", {{"op", "takeover"}, {"id", "ISS-01"}, {"reason", 7}}},
      {"kavel_admin", {{"op", "takeover"}, {"id", "ISS-01"}}},
  });
  // The refused call must leave the owner alone: the second call still has to report alice as
  // previous_owner. Leaving the reason out is accepted, while a reason of the wrong type is not.
  EXPECT_EQ(message_of(answers[0]), "field 'reason' must be a string; got 7") << answers[0];
  EXPECT_EQ(answers[1].value("status", std::string()), "TAKEN_OVER") << answers[1];
  EXPECT_EQ(answers[1].value("previous_owner", std::string()), "alice") << answers[1];
}

TEST(AgentCalls, ALinkNamesOnlyARepositoryThatHoldsAStore) {
  AgentRepo repo;
  const fs::path plain = repo.base / "plain";
  fs::create_directories(plain);
  // A second fixture with its own root, set up below so that it holds a store, unlike the plain
  // folder.
  KavelRepo other;
  ASSERT_EQ(other.kavel({"init"}).code, 0);
  const auto answers = repo.calls({
      {"kavel_project", {{"op", "link"}, {"path", plain.string()}}},
      {"kavel_project", {{"op", "link"}, {"path", other.root.string()}}},
  });
  EXPECT_EQ(message_of(answers[0]), "project path '" + plain.string() +
                                        "' is not a Kavel-managed repository (no .kavel store); link only to a "
                                        "repository that `kavel init` or `kavel enable` has set up");
  // The refusal must not create a store in the target. The accepted link, by contrast, writes a
  // file into the other repository as well as answering the caller.
  EXPECT_FALSE(fs::exists(plain / ".kavel"));
  EXPECT_EQ(answers[1]["project"].value("key", std::string()), "repo") << answers[1];
  EXPECT_TRUE(fs::exists(other.root / ".kavel" / "linked-from.local.toml"));
}

// The title holds a backslash followed by the letter n, not a line break. The edit's warning must
// arrive in the answer's "warnings" array, worded with the command-line option names.
TEST(AgentCalls, HandlerWarningsReachTheAgent) {
  AgentRepo repo;
  const auto answers = repo.calls({
      {"kavel_new", new_issue("Plain")},
      {"kavel_edit", {{"id", "ISS-01"}, {"title", "first\\nsecond"}}},
  });
  // Fatal on purpose: reading a missing key from a const Json with [] is undefined.
  ASSERT_TRUE(answers[1].contains("warnings")) << answers[1];
  EXPECT_EQ(answers[1]["warnings"],
            Json::array({"Warning: --title contains literal '\\n' (backslash-n). If you intended newlines, use "
                         "--title-file to pass text from a file instead."}));
}

TEST(AgentCalls, ANewPlanNamedInQuotesIsCreatedAndReplayedWithoutThem) {
  // Covers both quote styles, an upper-case prefix and a space after the colon. Each form gets a
  // fresh repository, so the plan and mutation id of one pass cannot affect the next.
  for (const std::string target : {"NEW: 'Sprint 9'", "new:\"Sprint 9\""}) {
    SCOPED_TRACE(target);
    AgentRepo repo;
    Json request = new_issue("Quoted");
    request["plan"] = target;
    // Sending the identical request twice under one mutation id makes the second a replay, which
    // must answer "already_created" even though the request still asks for a new plan.
    request["mutation_id"] = "quoted-1";
    const auto answers = repo.calls({{"kavel_new", request}, {"kavel_new", request}});
    EXPECT_EQ(answers[0]["mutation"].value("status", std::string()), "created") << answers[0];
    EXPECT_EQ(answers[1]["mutation"].value("status", std::string()), "already_created") << answers[1];
    auto plans = repo.kavel({"plan", "list-plans"});
    EXPECT_NE(plans.out.find("Sprint 9"), std::string::npos) << plans.out;
    EXPECT_EQ(plans.out.find("'Sprint 9'"), std::string::npos) << plans.out;
  }
}

TEST(AgentCalls, HeroSignalStampsAreWholeSeconds) {
  AgentRepo repo;
  const auto answers = repo.calls(
      {{"kavel_hero_signal", {{"operation_id", "op-1"}, {"kind", "working"}, {"source", "e2e"}, {"ttl_secs", 60}}}});
  const Json& recorded = answers[0]["recorded"];
  // The pattern has no place for a fraction, so "10:00:00.5Z" would fail. A missing stamp reads as
  // an empty string and fails as well.
  const std::regex whole_second(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");
  for (const char* key : {"recorded_at", "expires_at"})
    EXPECT_TRUE(std::regex_match(recorded.value(key, std::string()), whole_second)) << key << ": " << answers[0];
}

TEST(AgentCalls, AnUnreadableRequestIsAnsweredInTheSystemsOwnWords) {
  AgentRepo repo;
  // Written as raw text because 1e400 is beyond the range of a double, about 1.8e308, and so
  // cannot be held as a number in a Json value.
  const std::string line = R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"kavel_status","x":1e400}})";
  const auto run = repo.kavel({"mcp"}, line + "\n", {{"KAVEL_OWNER_IDLE_TIMEOUT_MS", "60000"}});
  // The configuration must name the same repository and cache folder as the run above to find its
  // owner. The shutdown request comes before the first ASSERT, so a failed check cannot skip it
  // and leave the resident process waiting for its idle timeout.
  const auto config = mcp_dravel::owner_config_new("kavel", repo.root, repo.root / ".kavel" / "cache");
  if (auto endpoint = mcp_dravel::read_owner_endpoint(config)) mcp_dravel::request_owner_shutdown(*endpoint);
  auto answer = core::parse_json(core::trim(run.out));
  ASSERT_TRUE(answer) << run.out << run.err;
  // Columns count from 1 and find counts from 0, hence the added one.
  EXPECT_EQ((*answer)["error"].value("message", std::string()),
            "Parse error: number 1e400 is out of range at line 1 column " +
                std::to_string(line.find("1e400") + 1))
      << run.out;
  // The JSON library puts this marker in its own exception texts, so finding it would mean the raw
  // text leaked into the answer.
  EXPECT_EQ(run.out.find("json.exception"), std::string::npos) << run.out;
}

}  // namespace
