#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/parse.hpp"
#include "main_dispatch/agent_guard.hpp"
#include "main_dispatch/dispatch.hpp"

namespace {

cli::CliCommand parse(std::vector<std::string> words) {
  words.insert(words.begin(), "kavel");
  auto parsed = cli::parse_cli(words);
  EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error().text);
  EXPECT_TRUE(parsed && parsed->command.has_value());
  return *parsed->command;
}

TEST(CommandMutatesStore, FollowsTheCommandAndItsSubcommand) {
  struct Case {
    std::vector<std::string> words;
    bool mutates;
  };
  const Case cases[] = {
      {{"set", "ISS-01", "active"}, true},
      {{"new", "t"}, true},
      {{"edit", "ISS-01", "--title", "x"}, true},
      {{"delete", "ISS-01"}, true},
      {{"rename-id", "ISS-01", "ISS-02"}, true},
      {{"comment", "add", "ISS-01", "hi"}, true},
      {{"comment", "list", "ISS-01"}, false},
      {{"people", "add", "alice", "Alice"}, true},
      {{"people", "use", "alice"}, true},
      {{"people", "list"}, false},
      {{"people", "merge", "a", "b", "--prefer", "source"}, false},
      {{"apply", "plan.toml"}, true},
      {{"apply", "plan.toml", "--dry-run"}, false},
      {{"version", "bump", "1.2.0"}, true},
      {{"version", "bump", "1.2.0", "--dry-run"}, false},
      {{"version", "get"}, false},
      {{"plan", "add", "ISS-01"}, true},
      {{"plan", "show"}, false},
      {{"plan", "rebalance"}, false},
      {{"decision", "accept", "DEC-01"}, true},
      {{"decision", "show", "DEC-01"}, false},
      {{"charter", "show"}, false},
      {{"list"}, false},
      {{"show", "ISS-01"}, false},
      {{"lint"}, false},
      {{"doctor", "--fix"}, false},
      {{"hotfix", "t", "--what-changed", "a", "--why", "b", "--verification", "c", "--handoff", "d", "--files", "x"}, false},
      {{"gc"}, false},
      {{"migrate-stores"}, false},
      {{"status"}, false},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& w : c.words) line += w + " ";
    EXPECT_EQ(main_dispatch::command_mutates_store(parse(c.words)), c.mutates) << line;
  }
}

TEST(CommandWord, NamesEveryCommandAsTyped) {
  EXPECT_EQ(main_dispatch::command_word(parse({"rename-id", "A-1", "B-2"})), "rename-id");
  EXPECT_EQ(main_dispatch::command_word(parse({"migrate-stores"})), "migrate-stores");
  EXPECT_EQ(main_dispatch::command_word(parse({"mcp-owner"})), "mcp-owner");
  EXPECT_EQ(main_dispatch::command_word(parse({"search-issues", "q"})), "search-issues");
}

TEST(DocumentKeyword, AnyCaseAroundWhiteSpace) {
  EXPECT_TRUE(main_dispatch::is_document_keyword("document"));
  EXPECT_TRUE(main_dispatch::is_document_keyword(" Document\t"));
  EXPECT_TRUE(main_dispatch::is_document_keyword("DOCUMENT"));
  EXPECT_FALSE(main_dispatch::is_document_keyword("documents"));
  EXPECT_FALSE(main_dispatch::is_document_keyword("status"));
  EXPECT_FALSE(main_dispatch::is_document_keyword(""));
}

TEST(RipgrepShimCheck, BlocksOnlyAShortRInAnOptionCluster) {
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  const Case cases[] = {
      {{"-rn", "foo"}, 86}, {{"-nr"}, 86},          {{"-lr"}, 86},       {{"-r"}, 86},
      {{"-n"}, 0},          {{"-e"}, 0},            {{"-er"}, 0},        {{"-A3r"}, 0},
      {{"--replace=x"}, 0}, {{"-r x"}, 0},          {{"--", "-rn"}, 0},  {{}, 0},
      {{"-r\xe2\x80\x83x"}, 0}, {{"foo", "-n", "-rn"}, 86}, {{"-"}, 0},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += "[" + a + "]";
    EXPECT_EQ(main_dispatch::handle_agent_guard_check_rg(c.args), c.code) << line;
  }
}

TEST(LaunchWorkspace, KeepsTheFirstValue) {
  EXPECT_TRUE(main_dispatch::set_launch_workspace("/first"));
  EXPECT_FALSE(main_dispatch::set_launch_workspace("/second"));
  EXPECT_EQ(main_dispatch::launch_workspace(), std::filesystem::path("/first"));
}

}  // namespace
