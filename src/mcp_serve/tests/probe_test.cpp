// The hub probe's reply reading and texts; the probe against live hubs is in
// the end-to-end tests.
#include <gtest/gtest.h>

#include "mcp_serve/probe.hpp"

namespace {

TEST(Probe, ReplySplitAndServerInfo) {
  auto split = mcp_serve::split_http_reply("HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody\r\n\r\nmore");
  ASSERT_TRUE(split);
  EXPECT_EQ(split->first, "HTTP/1.1 200 OK\r\nA: b");
  EXPECT_EQ(split->second, "body\r\n\r\nmore");
  EXPECT_FALSE(mcp_serve::split_http_reply("HTTP/1.1 200 OK\r\n"));

  const std::pair<const char*, std::optional<std::string>> infos[] = {
      {R"({"result":{"serverInfo":{"version":"0.8.0+abc"}}})", "abc"},
      {R"({"result":{"serverInfo":{"version":"0.8.0+a+b"}}})", "a+b"},
      {R"({"result":{"serverInfo":{"version":"0.8.0"}}})", std::nullopt},
      {R"({"result":{"serverInfo":{"version":"0.8.0+"}}})", std::nullopt},
      {R"({"result":{"serverInfo":{"version":7}}})", std::nullopt},
      {R"({"error":{}})", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const auto& [body, build] : infos) EXPECT_EQ(mcp_serve::probe_server_info(body), build) << body;
}

TEST(Probe, OutcomeTexts) {
  using O = mcp_serve::ProbeOutcome;
  const std::string commit = "0123456789abcdef0123456789abcdef01234567";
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
  EXPECT_TRUE(reply.error().message.starts_with("nothing is listening on 127.0.0.1:1: ")) << reply.error().message;
}

}  // namespace
