// The hub probe's reply reading and texts, and its verdicts against a stand-in
// hub that answers each request as the case says; the probe against kavel's
// own hub is in the end-to-end tests.
#include <gtest/gtest.h>

#include "mcp_serve/probe.hpp"
#include "stand_in_hub.hpp"
#include "testkit/testkit.hpp"

namespace {

using Outcome = mcp_serve::ProbeOutcome;
using mcp_serve_test::hub_answering;
using mcp_serve_test::http_reply;
using mcp_serve_test::StandInHub;

// The cut falls at the first blank line. The head loses its closing CRLF pair, and a later blank
// line stays in the body. Text with no blank line gives no result, even when it holds a full
// status line.
TEST(Probe, ReplySplitAndServerInfo) {
  auto split = mcp_serve::split_http_reply("HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody\r\n\r\nmore");
  ASSERT_TRUE(split);
  EXPECT_EQ(split->first, "HTTP/1.1 200 OK\r\nA: b");
  EXPECT_EQ(split->second, "body\r\n\r\nmore");
  EXPECT_FALSE(mcp_serve::split_http_reply("HTTP/1.1 200 OK\r\n"));

  // The build is what follows the first plus of the version, so "0.8.0+a+b" gives "a+b". A version
  // without a plus, with nothing after it, or that is not a string gives no build, as do an error
  // reply and text that is not JSON.
  const std::pair<const char*, std::optional<std::string>> infos[] = {
      {R"({"result":{"serverInfo":{"version":"0.8.0+abc"}}})", "abc"},
      {R"({"result":{"serverInfo":{"version":"0.8.0+a+b"}}})", "a+b"},
      {R"({"result":{"serverInfo":{"version":"0.8.0"}}})", std::nullopt},
      {R"({"result":{"serverInfo":{"version":"0.8.0+"}}})", std::nullopt},
      {R"({"result":{"serverInfo":{"version":7}}})", std::nullopt},
      {R"({"error":{}})", std::nullopt},
      {"not json", std::nullopt},
  };
  // The streamed body names the failing row.
  for (const auto& [body, build] : infos) EXPECT_EQ(mcp_serve::probe_server_info(body), build) << body;
}

TEST(Probe, OutcomeTexts) {
  using O = mcp_serve::ProbeOutcome;
  const std::string commit = "0123456789abcdef0123456789abcdef01234567";
  // Builds are shortened to twelve bytes, not twelve characters: seven two-byte letters make 14
  // bytes, and the expected text keeps six of them. "short" is under the limit and stays whole.
  const std::pair<O, std::string> cases[] = {
      {{O::Answering{commit, 31}}, "answering (31 tools, build 0123456789ab)"},
      {{O::Answering{"short", 2}}, "answering (2 tools, build short)"},
      {{O::Answering{"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 1}},
       "answering (1 tools, build \xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9)"},
      {{O::BuildMismatch{commit, "fedcba9876543210"}},
       "answering, but it is build fedcba987654 \xE2\x80\x94 NOT the 0123456789ab just installed"},
      {{O::AnsweringNoBuild{}}, "answering, but it will not say which build it is"},
      {{O::NotRunning{"no serve token at /x; it has never run"}},
       "not running (no serve token at /x; it has never run)"},
      {{O::Unexpected{"the endpoint answered, but not with a tool list", 404}},
       "running but not usable (HTTP 404: the endpoint answered, but not with a tool list)"},
  };
  for (const auto& [outcome, text] : cases) EXPECT_EQ(mcp_serve::describe_probe_outcome(outcome), text);
}

TEST(Probe, NothingListening) {
  // Port 1 on loopback: nothing listens there without root services.
  auto reply = mcp_serve::post_mcp_request(1, "t", "{}");
  ASSERT_FALSE(reply);
  // Only the start is compared; what follows the last colon is left open.
  EXPECT_TRUE(reply.error().message.starts_with("nothing is listening on 127.0.0.1:1: ")) << reply.error().message;
}

TEST(Probe, VerdictsOfAStandInHub) {
  testkit::TempDir config("kavel-probe");
  // This has to be in place before the token path is asked for, since the cases write the token
  // file at that path relative to this directory.
  testkit::ScopedEnv env("XDG_CONFIG_HOME", config.path().string());
  const mcp_dravel::HubApp app{"probe-hub", 0};
  const std::string commit = "0123456789abcdef0123456789abcdef01234567";
  // It differs from the other commit within the first twelve characters, so the shortened builds
  // in the mismatch text can be told apart.
  const std::string other = "fedcba9876543210fedcba9876543210fedcba98";

  struct Case {
    const char* name;
    std::string token;
    // Takes the request and returns the whole raw reply, which lets a case answer with something
    // that is not HTTP.
    std::function<std::string(const std::string&)> answer;
    std::optional<std::string> expected_build;
    // The token path and the hub's port are known only at run time, hence the placeholders.
    std::string described;  // with {token} and {where} filled in
    // 0 when the token file already settles the verdict, 1 when the first reply does, 2 when the
    // tool list was accepted and the build had to be asked for as well.
    int requests;           // how many requests reached the hub
  };
  // A token of blanks and a newline counts as empty. Without an expected build, whatever build the
  // hub names is accepted.
  const Case cases[] = {
      {"empty token", "  \n", hub_answering(2, "1+" + commit), commit,
       "not running (the serve token at {token} is empty)", 0},
      {"not HTTP", "secret\n", [](const std::string&) { return std::string("hello there\n"); }, commit,
       "not running ({where} answered, but not with HTTP)", 1},
      {"refused token", "secret\n", [](const std::string&) { return http_reply(401, R"({"error":"unauthorized"})"); },
       commit,
       "running but not usable (HTTP 401: the token in {token} is not the one the running process loaded; restart "
       "it)",
       1},
      {"other status", "secret\n", [](const std::string&) { return http_reply(404, "{}"); }, commit,
       "running but not usable (HTTP 404: the endpoint answered, but not with a tool list)", 1},
      {"no tool list", "secret\n", [](const std::string&) { return http_reply(200, R"({"result":{}})"); }, commit,
       "running but not usable (HTTP 200: the reply was not a JSON-RPC tool list)", 1},
      {"no build", "secret\n", hub_answering(3, ""), commit, "answering, but it will not say which build it is", 2},
      {"build without commit", "secret\n", hub_answering(3, "0.8.0"), commit,
       "answering, but it will not say which build it is", 2},
      {"another build", "secret\n", hub_answering(3, "0.8.0+" + other), commit,
       "answering, but it is build fedcba987654 \xE2\x80\x94 NOT the 0123456789ab just installed", 2},
      {"the expected build", "secret\n", hub_answering(3, "0.8.0+" + commit), commit,
       "answering (3 tools, build 0123456789ab)", 2},
      {"any build will do", "secret\n", hub_answering(1, "1.0+feedbeef"), std::nullopt,
       "answering (1 tools, build feedbeef)", 2},
  };
  const auto token_path = *mcp_dravel::serve_token_path(app);
  testkit::for_each_case(cases, [&](const Case& c) {
    // A new hub for each case starts the request count afresh.
    StandInHub hub(c.answer);
    // Inside the lambda a failed assertion leaves only this case, not the whole test.
    ASSERT_NE(hub.port(), 0);
    config.write(token_path.lexically_relative(config.path()), c.token);
    const auto outcome = mcp_serve::probe_endpoint(app, hub.port(), c.expected_build);
    std::string expected = c.described;
    // Replaces the first occurrence of each placeholder, which is enough because no text holds the
    // same one twice.
    for (const auto& [key, value] :
         {std::pair<std::string, std::string>{"{token}", token_path.string()},
          std::pair<std::string, std::string>{"{where}", "127.0.0.1:" + std::to_string(hub.port())}})
      if (auto at = expected.find(key); at != std::string::npos) expected.replace(at, key.size(), value);
    EXPECT_EQ(mcp_serve::describe_probe_outcome(outcome), expected);
    EXPECT_EQ(hub.requests(), c.requests);
  });

  // No token file at all: the hub has never run, and nothing is sent.
  std::filesystem::remove(token_path);
  // This hub would answer with the expected build, so the verdict can come only from the absent
  // token file.
  StandInHub hub(hub_answering(1, "1+" + commit));
  const auto outcome = mcp_serve::probe_endpoint(app, hub.port(), commit);
  EXPECT_EQ(mcp_serve::describe_probe_outcome(outcome),
            "not running (no serve token at " + token_path.string() + "; it has never run)");
  EXPECT_EQ(hub.requests(), 0);
}

}  // namespace
