/*
 * Checks the guard against a short `-r` flag for `rg` at three depths: a JSON hook payload, the
 * shell command inside it, and one flag word. A hit gives the fixed message and a pass gives
 * nullopt. A payload that cannot be understood also passes.
 */
#include "mcp_dravel/agent_guard.hpp"

#include <gtest/gtest.h>

namespace {

TEST(AgentGuard, BlockMessageIsTheFixedText) {
  EXPECT_EQ(mcp_dravel::kAgentGuardBlockMessage.size(), 399u);
  EXPECT_TRUE(mcp_dravel::kAgentGuardBlockMessage.starts_with("BLOCKED by agent-guard: `rg` called with a short `-r` flag"));
  EXPECT_TRUE(mcp_dravel::kAgentGuardBlockMessage.ends_with("spell out `--replace <text>`."));
}

TEST(AgentGuard, Commands) {
  // A single & or a line feed does not end a command here, so grep's -r counts against rg. The
  // lists show that |, && and ; do end one.
  const char* blocked[] = {
      "rg -rn foo", "rg -nr foo", "rg -ir foo", "rg -r5 x", "/usr/bin/rg -rln x", "C:\\tools\\rg -rn x",
      "FOO=1 rg -rn x", "rg foo -rn src", "rg '-rn' foo", "echo a | rg -rn b", "rg -e -rn x",
      "rg x & grep -r y", "rg x\ngrep -r y", "sudo rg -rn x", "cd a && rg -rn x; ls",
      "rg\xC2\xA0-rn x",  // a no-break space separates words too
  };
  for (const char* command : blocked)
    EXPECT_EQ(mcp_dravel::check_shell_command(command), mcp_dravel::kAgentGuardBlockMessage) << command;
  const char* allowed[] = {
      "rg -n foo", "rg -er foo", "rg -A2r x", "rg -n5r x", "rg --replace n foo", "rg -- -rn foo", "rg '-r n' foo",
      "rg.exe -rn foo", "echo 'rg -rn'", "grep -rn foo | rg x", "rg x", "grep -r y", "rg x && grep -r y",
      "r'g' -rn x", "RG -rn x", "rg x |", "rg x; grep -r y", "rg -n=r x", "rg -\xC3\xA9r x",
  };
  for (const char* command : allowed) EXPECT_EQ(mcp_dravel::check_shell_command(command), std::nullopt) << command;
}

TEST(AgentGuard, HookPayloads) {
  EXPECT_EQ(mcp_dravel::check_hook_payload(R"({"tool_name":"Bash","tool_input":{"command":"rg -rn x"},"session":1})"),
            mcp_dravel::kAgentGuardBlockMessage);
  const char* allowed[] = {
      R"({"tool_name":"Bash","tool_input":{"command":"rg -n x"}})",
      R"({"tool_name":"Edit","tool_input":{"command":"rg -rn x"}})",
      R"({"tool_name":"Bash","tool_input":{}})",
      R"({"tool_name":"Bash","tool_input":{"command":5}})",
      R"({"tool_name":"bash","tool_input":{"command":"rg -rn x"}})",
      "not json",
      "[]",
  };
  for (const char* payload : allowed) EXPECT_EQ(mcp_dravel::check_hook_payload(payload), std::nullopt) << payload;
}

TEST(AgentGuard, ShortFlagClusters) {
  // Letters are read from the left until r is found or a value begins: in -er the r is the value
  // of -e, and in -n5r the digit ends the search.
  const std::pair<const char*, bool> cases[] = {
      {"-r", true}, {"-rn", true}, {"-nr", true}, {"-er", false}, {"-A2r", false},
      {"-n5r", false}, {"-n", false}, {"-", false}, {"-xyzr", true}, {"-Tr", false},
  };
  for (const auto& [arg, expected] : cases) EXPECT_EQ(mcp_dravel::has_short_r_flag(arg), expected) << arg;
}

}  // namespace
