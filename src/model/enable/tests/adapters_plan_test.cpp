// The two server registrations, the repository plan and the machine lookups
// behind them.
#include <gtest/gtest.h>

#include "adapters_fixture.hpp"
#include "model/enable/adapters.hpp"

namespace {
using namespace adapters_test;
namespace ad = mcp_dravel::adapters;

// std::get throws when the main transport is not HTTP, so a wrong kind fails the calling test. The
// result refers into the server passed in, which has to outlive it; the callers keep theirs in
// named variables.
const ad::HttpTransport& primary_http(const ad::ServerRegistration& server) {
  return std::get<ad::HttpTransport>(server.transport);
}

// The root travels as a query parameter. Slashes stay as they are, while colon, backslash and
// space are encoded: C:\work\app becomes C%3A%5Cwork%5Capp and /src/my app becomes /src/my%20app.
// Without a root the whole query is left out.
TEST(ServerSpecs, RootIsPercentEncodedOnlyInThePrimaryUrl) {
  auto server = model::enable::kavel_server_spec("kavel", std::nullopt, fs::path("C:\\work\\app"));
  EXPECT_EQ(primary_http(server).url, "http://127.0.0.1:7977/mcp?root=C%3A%5Cwork%5Capp");
  auto with_space = model::enable::lorvex_server_spec("lorvex", std::nullopt, fs::path("/src/my app"));
  EXPECT_EQ(primary_http(with_space).url, "http://127.0.0.1:7978/mcp?root=/src/my%20app");
  auto plain = model::enable::kavel_server_spec("kavel", std::nullopt, std::nullopt);
  EXPECT_EQ(primary_http(plain).url, "http://127.0.0.1:7977/mcp");
}

TEST(ServerSpecs, BearerHeaderOnlyWithAToken) {
  auto bare = model::enable::kavel_server_spec("kavel", std::nullopt, std::nullopt);
  EXPECT_TRUE(primary_http(bare).headers.empty());
  auto with_token = model::enable::lorvex_server_spec("lorvex", std::string("abc"), std::nullopt);
  // Comparing the whole map also shows that no other header is added.
  EXPECT_EQ(primary_http(with_token).headers, (std::map<std::string, std::string>{{"Authorization", "Bearer abc"}}));
}

TEST(ServerSpecs, AlternativesToolsAndHosts) {
  // Token and root are both given, so the comparison below shows that neither reaches the
  // alternatives.
  auto kavel = model::enable::kavel_server_spec("/opt/kavel", std::string("t"), fs::path("/r"));
  EXPECT_EQ(kavel.name, "kavel");
  EXPECT_EQ(kavel.tools, std::vector<std::string>{"kavel_candidates"});
  EXPECT_EQ(kavel.hosts, (std::set<ad::AgentHost>{ad::AgentHost::ClaudeCode, ad::AgentHost::Codex}));
  EXPECT_TRUE(kavel.env.empty());
  // The HTTP alternative has no root and no headers although the main transport has both. The
  // stdio forms use the given executable path. This is a vector, so the order counts as well.
  const std::vector<ad::Transport> kavel_alternatives{
      ad::HttpTransport{"http://127.0.0.1:7977/mcp", {}},
      ad::StdioTransport{"/opt/kavel", {"mcp"}},
      ad::StdioTransport{"/opt/kavel", {"mcp", "--hub"}},
  };
  EXPECT_EQ(kavel.alternatives, kavel_alternatives);

  auto lorvex = model::enable::lorvex_server_spec("/opt/lorvex", std::nullopt, fs::path("/r"));
  EXPECT_EQ(lorvex.tools, std::vector<std::string>{"lorvex_generate"});
  // lorvex has no --hub form, unlike kavel.
  const std::vector<ad::Transport> lorvex_alternatives{
      ad::HttpTransport{"http://127.0.0.1:7978/mcp", {}},
      ad::StdioTransport{"/opt/lorvex", {"mcp"}},
  };
  EXPECT_EQ(lorvex.alternatives, lorvex_alternatives);
}

TEST(AgentIntegrationPlan, ServersForCodexAndTheRepositoryExtras) {
  auto plan = model::enable::agent_integration_plan("kavel", "lorvex", std::nullopt, std::nullopt, fs::path("/repo"));
  EXPECT_EQ(plan.app_name, "kavel");
  ASSERT_EQ(plan.servers.size(), 2u);
  EXPECT_EQ(plan.servers[0].name, "kavel");
  EXPECT_EQ(plan.servers[1].name, "lorvex");
  for (const auto& server : plan.servers) {
    // The specs themselves name both hosts; the repository plan narrows them to Codex.
    EXPECT_EQ(server.hosts, std::set<ad::AgentHost>{ad::AgentHost::Codex}) << server.name;
    // Without tokens the plan yields no Authorization header, so no secret gets into the files
    // written to a repository.
    EXPECT_TRUE(primary_http(server).headers.empty()) << server.name;
  }
  ASSERT_EQ(plan.hooks.size(), 1u);
  EXPECT_EQ(plan.hooks[0].event, "PreToolUse");
  EXPECT_EQ(plan.hooks[0].matcher, "Bash");
  EXPECT_EQ(plan.hooks[0].command, "kavel agent-guard");
  // No blanket shell permission: only the narrow rules.
  EXPECT_EQ(plan.permissions, (std::vector<std::string>{"Bash(cargo test:*)", "PowerShell(quorl check *)",
                                                         "PowerShell(kavel set *)"}));
  ASSERT_TRUE(plan.instructions.has_value());
  // The exact byte count pins the whole text, so any change of wording has to update this number
  // too.
  EXPECT_EQ(plan.instructions->size(), 853u);
  EXPECT_TRUE(plan.instructions->starts_with("This repository is managed by Kavel and mapped by LORVEX."));
  EXPECT_TRUE(plan.instructions->ends_with("Then tell the user which server must be enabled."));
  // The text is a single line; the markers around it are kept separately in block_markers.
  EXPECT_EQ(plan.instructions->find('\n'), std::string::npos);
  ASSERT_TRUE(plan.block_markers.has_value());
  EXPECT_EQ(plan.block_markers->begin, "<!-- kavel:begin -->");
  EXPECT_EQ(plan.block_markers->end, "<!-- kavel:end -->");
  EXPECT_FALSE(plan.backup_instruction_files);
}

TEST(UnresolvedCommand, IsNulPrefixed) {
  // One NUL and the 24 characters of the readable name. A string_view keeps the NUL, whereas
  // reading the value as a C string would give an empty one. No path can contain a NUL, so the
  // value cannot name a real program.
  EXPECT_EQ(model::enable::kUnresolvedCommand.size(), 25u);
  EXPECT_EQ(model::enable::kUnresolvedCommand[0], '\0');
  EXPECT_EQ(model::enable::kUnresolvedCommand.substr(1), "kavel-unresolved-command");
}

class MachineLookups : public UserSandbox {};

TEST_F(MachineLookups, AgentConfigPaths) {
  struct Case {
    const char* name;
    std::optional<std::string> codex_home;
    fs::path codex;
  };
  const std::vector<Case> cases = {
      {"no CODEX_HOME", std::nullopt, home_ / ".codex/config.toml"},
      {"CODEX_HOME moves only the Codex file", (tmp_.path() / "cx").string(), tmp_.path() / "cx/config.toml"},
      // An empty value would name a file in whatever folder the command runs from.
      {"empty CODEX_HOME counts as unset", std::string(), home_ / ".codex/config.toml"},
  };
  // Every row sets or unsets the variable explicitly, so none inherits the value of the row
  // before.
  for (const auto& c : cases) {
    if (c.codex_home)
      env_.set("CODEX_HOME", *c.codex_home);
    else
      env_.unset("CODEX_HOME");
    auto paths = model::enable::agent_config_paths();
    EXPECT_EQ(paths.codex_config, c.codex) << c.name;
    EXPECT_EQ(paths.claude_json, home_ / ".claude.json") << c.name;
  }
}

TEST_F(MachineLookups, FindProgramOnPath) {
  const fs::path a = tmp_.path() / "a", b = tmp_.path() / "b";
  make_executable(b / "tool", "#!/bin/sh\n");
  // This file has the right name but no execute permission, and the line below adds a folder of
  // that name. Both have to be passed over in favour of the program in b.
  spit(a / "tool", "not executable");
  fs::create_directories(a / "dir" / "tool");
  const fs::path cwd = tmp_.path() / "cwd";
  // The program really exists in the folder the lookups run from, so the row expecting nothing
  // fails if an empty or "." entry is ever searched. In a shell, both would mean the current
  // folder.
  make_executable(cwd / "kavel-cwd-probe", "#!/bin/sh\n");
  struct Case {
    const char* name;
    std::optional<std::string> path;
    std::string program;
    std::optional<fs::path> expected;
  };
  const std::vector<Case> cases = {
      {"no PATH", std::nullopt, "tool", std::nullopt},
      {"first executable wins over a plain file", a.string() + ":" + b.string(), "tool", b / "tool"},
      {"folders are not programs", (a / "dir").string() + ":" + b.string(), "tool", b / "tool"},
      {"empty entries are skipped", "::" + b.string(), "tool", b / "tool"},
      {"the current folder is never searched", ":.:" + b.string(), "kavel-cwd-probe", std::nullopt},
      {"missing everywhere", a.string(), "other", std::nullopt},
  };
  // The current folder belongs to the whole process. The loop uses only non-fatal checks, so the
  // line that restores it is reached even when a row fails.
  const auto before = fs::current_path();
  fs::current_path(cwd);
  for (const auto& c : cases) {
    auto found = model::enable::find_program_on_path_in(c.path, c.program);
    EXPECT_EQ(found, c.expected) << c.name;
  }
  fs::current_path(before);
}

TEST_F(MachineLookups, ResolveCommandPath) {
  make_executable(bin_ / "lorvex", "#!/bin/sh\n");
  EXPECT_EQ(model::enable::resolve_command_path("lorvex"), (bin_ / "lorvex").string());
  fs::remove(bin_ / "lorvex");
  // The view is turned into a std::string of full length, which keeps the leading NUL in the
  // comparison.
  EXPECT_EQ(model::enable::resolve_command_path("lorvex"), std::string(model::enable::kUnresolvedCommand));
  // kavel falls back to the running program.
  EXPECT_EQ(model::enable::resolve_command_path("kavel"), fs::read_symlink("/proc/self/exe").string());
}

TEST_F(MachineLookups, GitDirOf) {
  const fs::path repo = tmp_.path() / "repo";
  fs::create_directories(repo / ".git");
  fs::create_directories(repo / "a/b");
  // The .git file points to a place that does not exist. The lookup still accepts it, so it goes
  // by the presence of .git and does not follow the pointer.
  spit(repo / "wt/.git", "gitdir: elsewhere\n");
  fs::create_directories(repo / "wt/src");
  EXPECT_EQ(model::enable::git_dir_of(repo / "a/b"), repo);
  EXPECT_EQ(model::enable::git_dir_of(repo), repo);
  EXPECT_EQ(model::enable::git_dir_of(repo / "wt/src"), repo / "wt") << "a worktree's .git file stops the search";
  // The path itself does not exist, and none of its parents holds a .git.
  EXPECT_EQ(model::enable::git_dir_of(tmp_.path() / "elsewhere"), std::nullopt);

  // A relative path is walked from the current folder upwards.
  const auto before = fs::current_path();
  fs::current_path(repo / "a/b");
  auto found = model::enable::git_dir_of(".");
  auto canonical = model::enable::repository_root_of(".");
  // The folder is restored before the first fatal check, which could otherwise leave later tests
  // running inside the sandbox.
  fs::current_path(before);
  ASSERT_TRUE(found.has_value());
  // The path found from "." may be spelled differently from repo, so the two are compared as file
  // system objects. repository_root_of promises the canonical spelling and is compared directly.
  EXPECT_TRUE(fs::equivalent(*found, repo));
  EXPECT_EQ(canonical, fs::canonical(repo));
}

TEST_F(MachineLookups, HubServerSpecsCreatesBothTokens) {
  make_executable(bin_ / "kavel", "#!/bin/sh\n");
  auto hub = model::enable::hub_server_specs();
  ASSERT_TRUE(hub.has_value()) << hub.error().text();
  const fs::path kavel_token = home_ / ".config/kavel/serve-token";
  const fs::path lorvex_token = home_ / ".config/lorvex/serve-token";
  ASSERT_TRUE(fs::exists(kavel_token));
  ASSERT_TRUE(fs::exists(lorvex_token));
  // The file ends in a newline that is not part of the token; one that slipped into the token
  // would end up in the bearer header.
  EXPECT_EQ(slurp(kavel_token), hub->kavel_token + "\n");
  EXPECT_EQ(slurp(lorvex_token), hub->lorvex_token + "\n");
  EXPECT_EQ(hub->kavel_token.size(), 64u);
  EXPECT_NE(hub->kavel_token, hub->lorvex_token);
  EXPECT_EQ(hub->kavel_executable, (bin_ / "kavel").string());
  // No lorvex program was put in place, and that does not make the set-up fail: its path is the
  // unresolved marker.
  EXPECT_EQ(hub->lorvex_executable, std::string(model::enable::kUnresolvedCommand));
  EXPECT_EQ(hub->codex_config, home_ / ".codex/config.toml");
  EXPECT_EQ(hub->claude_json, home_ / ".claude.json");
  EXPECT_EQ(hub->backups_dir, home_ / ".kavel/backups");

  // A new token on every call would invalidate the headers already registered with the agent
  // hosts.
  auto again = model::enable::hub_server_specs();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->kavel_token, hub->kavel_token) << "an existing token is reused";
}

}  // namespace
