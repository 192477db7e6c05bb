// `kavel agent-guard` as an agent host's pre-tool hook, end to end: the
// built program reads the host's payload on standard input and blocks (exit
// code 2, the message on standard error) or allows (exit code 0, silent).
#include <gtest/gtest.h>

#include "core/json.hpp"
#include "kavel_fixture.hpp"

namespace fs = std::filesystem;

namespace {

// Written to scope.md by the store test and handed to `new` as its description file, so the issue
// is filed with all four sections filled.
constexpr std::string_view kScope =
    "**Concrete change:** a\n**Main surface:** b\n**Proof of done:** c\n**Out of scope:** d\n";

// The guard's whole standard error text, trailing newline included. The subcommand appears once
// and the issue id three times. Callers compare it for equality, so a change of wording in the
// guard must be repeated here.
std::string blocked(std::string_view subcommand, std::string_view id) {
  const std::string i(id);
  return "BLOCKED by agent-guard (DEC-107): raw `git " + std::string(subcommand) + "` while Kavel issue " + i +
         " is ACTIVE with no execution worktree bypasses the lifecycle gates. Drive the change through the Kavel MCP "
         "tools instead: kavel_start " + i + " \u2192 work in its worktree \u2192 kavel_done " + i +
         ". Work that already shipped reconciles via kavel_resolve + kavel_done (the stranded shared-tree path). "
         "Cross-repo work: decompose into per-repo issues, never bypass. If kavel_status disagrees with this state, "
         "or the human explicitly directed this exact git command, have the human run or confirm it.\n";
}

// Going through the JSON writer escapes the quotes, backslashes and newlines that some test
// commands contain, so the guard receives each command exactly as written in the tables.
std::string payload(std::string_view command, const fs::path& cwd, std::string_view tool = "Bash") {
  core::Json doc{{"tool_name", std::string(tool)},
                 {"tool_input", {{"command", std::string(command)}}},
                 {"cwd", cwd.string()}};
  return doc.dump();
}

// Each test gets a new fixture object and so its own repository. The state file is written by
// hand, without `init`, which lets tests replace it with text of their own.
class AgentGuardE2e : public testing::Test {
 protected:
  void SetUp() override {
    repo_.write(".kavel/cache/agent-guard.state", "version = 1\nfocus_id = \"FIX-01\"\nfocus_status = \"ACTIVE\"\n");
    // `sub` and `sub/dir` serve as command folders below the root, where the guard has to climb to
    // find `.kavel`, and as the target of a relative `-C`.
    fs::create_directories(repo_.root / "sub" / "dir");
  }
  KavelRun hook(const std::string& input) const { return repo_.kavel({"agent-guard"}, input); }
  KavelRepo repo_;
};

// Blocked: a git commit or push reaches the guard through wrappers,
// assignments, paths, quotes, substitutions and git's own options.
TEST_F(AgentGuardE2e, CommitAndPushAreBlockedHoweverTheyAreWritten) {
  const fs::path cwd = repo_.root / "sub" / "dir";
  // Each command is paired with the subcommand its message must name. Separators inside quotes do
  // not split a command, while a newline, `&`, `|` or `;` outside them does.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"git commit -m x", "commit"},
      {"git push", "push"},
      {"cd app && git commit -m 'a; b | c'", "commit"},
      {"GIT_AUTHOR_NAME=x sudo env A=1 git push", "push"},
      {"/usr/bin/git commit", "commit"},
      {"\"C:\\Program Files\\Git\\bin\\git\" commit", "commit"},
      {"$(git commit)", "commit"},
      {"(git push)", "push"},
      {"git -c user.name=x --no-pager commit", "commit"},
      {"git --git-dir .git commit", "commit"},
      {"git -C sub/dir commit", "commit"},
      {"ls\ngit push", "push"},
      {"true & git push", "push"},
      {"git status | cat; git commit -q", "commit"},
  };
  for (const auto& [command, subcommand] : cases) {
    // `-C` is relative to the payload's folder. From `sub/dir`, the case `git -C sub/dir commit`
    // would point at `sub/dir/sub/dir`, which does not exist, and a missing folder is allowed; it
    // therefore runs from the root.
    auto run = hook(payload(command, command.find("sub/dir") != std::string::npos ? repo_.root : cwd));
    EXPECT_EQ(run.code, 2) << command;
    EXPECT_EQ(run.out, "") << command;
    EXPECT_EQ(run.err, blocked(subcommand, "FIX-01")) << command;
  }
}

// Allowed, silently: everything that is not a judged commit or push, and
// every doubt.
TEST_F(AgentGuardE2e, EverythingElseIsAllowedSilently) {
  const fs::path cwd = repo_.root / "sub";
  // Names are matched exactly: `git.exe`, `Git` and the tool `bash` do not count. `1A=x` is no
  // valid assignment, so it is itself the command word. From `sub`, `-C ../..` lands above the
  // repository root, outside the workspace.
  const std::vector<std::string> inputs = {
      payload("git status", cwd),
      payload("git log | grep commit", cwd),
      payload("echo $(git commit)", cwd),
      payload("1A=x git commit", cwd),
      payload("git.exe commit", cwd),
      payload("Git commit", cwd),
      payload("git -C ../.. push", cwd),
      payload("git -C /outside push; git commit", cwd),
      payload("git -C missing/dir commit", cwd),
      payload("echo 'git commit'", cwd),
      payload("git commit", cwd, "bash"),
      payload("git commit", cwd, "Write"),
      R"({"tool_name":"Bash","tool_input":{}})",
      R"({"tool_name":"Bash","tool_input":{"command":7}})",
      "not json",
      "",
  };
  for (const auto& input : inputs) {
    auto run = hook(input);
    EXPECT_EQ(run.code, 0) << input;
    // Joining both streams lets one comparison show that neither carried any text.
    EXPECT_EQ(run.out + run.err, "") << input;
  }
  // Not UTF-8 on standard input.
  auto raw = hook(std::string("{\"tool_name\":\"Bash\",\"x\":\"\xff\"}"));
  EXPECT_EQ(raw.code, 0);
}

// What the state file says decides; a worktree for the focus lets it pass.
TEST_F(AgentGuardE2e, TheStateFileDecides) {
  const std::string commit = payload("git commit", repo_.root);
  // The second state shows how lenient reading is: CRLF, missing spaces, unbalanced or absent
  // quotes and a junk line still block. Values are strict: `active` in lower case, an empty id, or
  // a version that is absent or not 1 allows.
  const std::vector<std::pair<std::string, int>> states = {
      {"version = 1\nfocus_id = \"FIX-01\"\nfocus_status = \"ACTIVE\"\n", 2},
      {"version=1\r\nfocus_id=\"\"\"FIX-01\"\r\nfocus_status =ACTIVE\r\nnoise\n", 2},
      {"version = 1\nfocus_id = \"FIX-01\"\nfocus_status = \"active\"\n", 0},
      {"version = 2\nfocus_id = \"FIX-01\"\nfocus_status = \"ACTIVE\"\n", 0},
      {"version = 1\nfocus_id = \"\"\nfocus_status = \"ACTIVE\"\n", 0},
      {"version = 1\nfocus_id = \"FIX-01\"\nfocus_status = \"UNKNOWN\"\n", 0},
      {"focus_id = \"FIX-01\"\nfocus_status = \"ACTIVE\"\n", 0},
  };
  for (const auto& [state, code] : states) {
    repo_.write(".kavel/cache/agent-guard.state", state);
    EXPECT_EQ(hook(commit).code, code) << state;
  }
  // The loop's last state has no version and already allows, so a blocking state must be back
  // before the worktree check can prove anything.
  repo_.write(".kavel/cache/agent-guard.state", states[0].first);
  fs::create_directories(repo_.root / ".kavel" / "worktrees" / "FIX-01");
  EXPECT_EQ(hook(commit).code, 0);
  // With the worktree gone, only the missing state file can explain the next allowed commit.
  fs::remove_all(repo_.root / ".kavel" / "worktrees");
  fs::remove(repo_.root / ".kavel" / "cache" / "agent-guard.state");
  EXPECT_EQ(hook(commit).code, 0) << "no state file: nothing is known, so nothing is blocked";
}

// The workspace is found at most 31 folders above the command's folder.
TEST_F(AgentGuardE2e, TheWorkspaceIsLookedForThirtyTwoFoldersDeep) {
  fs::path deep = repo_.root;
  // The command's own folder counts as the first of the 32. From 31 levels down the root is the
  // 32nd and is found; one level deeper it would be the 33rd.
  for (int i = 0; i < 31; ++i) deep /= "d";
  fs::create_directories(deep / "d");
  EXPECT_EQ(hook(payload("git commit", deep)).code, 2);
  EXPECT_EQ(hook(payload("git commit", deep / "d")).code, 0);
}

// The ripgrep check runs first on the same payload.
TEST_F(AgentGuardE2e, TheRipgrepCheckComesFirst) {
  auto run = hook(payload("rg -rn TODO && git commit", repo_.root));
  EXPECT_EQ(run.code, 2);
  // Both halves of the command would block with code 2, so only the message tells which check
  // answered.
  EXPECT_TRUE(run.err.starts_with("BLOCKED by agent-guard: `rg` called with a short `-r` flag")) << run.err;
}

// The state the guard reads is the one the store writes: filing an issue,
// setting it active and moving it on rewrite it.
TEST(AgentGuardStoreE2e, StoreWritesKeepTheStateCurrent) {
  KavelRepo repo;
  ASSERT_EQ(repo.kavel({"init"}).code, 0);
  repo.write("scope.md", std::string(kScope));
  ASSERT_EQ(repo.kavel({"new", "First", "--plan", "new:\"alpha\"", "--decisions", "none", "--depends-on", "none",
                        "--description-file", "scope.md"})
                .code,
            0);
  const std::string commit = payload("git commit -m x", repo.root);
  EXPECT_EQ(repo.kavel({"agent-guard"}, commit).code, 0);
  auto active = repo.kavel({"set", "ISS-01", "active"});
  ASSERT_EQ(active.code, 0) << active.err;
  // Apart from the id, this is the text the fixture writes by hand, which ties those tests to what
  // the store really produces.
  EXPECT_EQ(repo.read(".kavel/cache/agent-guard.state"),
            "version = 1\nfocus_id = \"ISS-01\"\nfocus_status = \"ACTIVE\"\n");
  auto run = repo.kavel({"agent-guard"}, commit);
  EXPECT_EQ(run.code, 2);
  EXPECT_EQ(run.err, blocked("commit", "ISS-01"));
  ASSERT_EQ(repo.kavel({"set", "ISS-01", "backlog"}).code, 0);
  EXPECT_EQ(repo.kavel({"agent-guard"}, commit).code, 0);
}

}  // namespace
