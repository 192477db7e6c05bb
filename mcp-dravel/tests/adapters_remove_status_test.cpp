// Undoing the repository setup, and the read-only registration status.
#include <gtest/gtest.h>

#include "adapters_support.hpp"
#include "mcp_dravel/adapters.hpp"

namespace {

using namespace mcp_dravel::adapters;
using adapters_test::read;
using adapters_test::TempDir;
using adapters_test::write;
using core::Json;
namespace fs = std::filesystem;
using Rows = std::vector<std::pair<std::string, std::string>>;

// The tests set up agent files in a temporary git repository, undo that with the record the setup
// filled in, and check that the user's own content survives. The same plan goes into both calls,
// and the record carries what the setup added, so it has to come from the setup being undone. A
// second group reads registration files without a repository and compares the reported state and
// detail. The last tests combine a user-wide and a repository status into one result per host,
// first from made-up statuses and then from files that a real registration and setup wrote.
const std::string kKavelUrl = "http://127.0.0.1:7977/mcp?root=%2Frepo";

// The first URL is the form the setup writes. The two transports added after it are other forms in
// which an existing entry still counts as this server's own, which is how a file entry with
// `/opt/kavel` and `mcp` is recognised although its folder differs from `/usr/bin`.
ServerRegistration kavel_server() {
  auto server = with_tool(http_server("kavel", kKavelUrl), "kavel_candidates");
  server = with_transport(server, HttpTransport{"http://127.0.0.1:7977/mcp", {}});
  return with_transport(server, StdioTransport{"/usr/bin/kavel", {"mcp"}});
}

// The plan has no instructions, so setup and removal report five files and no CLAUDE.md or
// AGENTS.md.
AdapterPlan repository_plan() {
  AdapterPlan plan;
  plan.app_name = "kavel";
  // Limiting the server to Codex means `.mcp.json` gets no kavel entry from the setup, and an
  // owned one found there is taken out.
  plan = with_server_entry(plan, only_host(kavel_server(), AgentHost::Codex));
  plan.permissions = {"Bash(cargo test:*)", "PowerShell(kavel set *)"};
  plan.hooks = {Hook{"PreToolUse", "Bash", "kavel agent-guard"}};
  return plan;
}

// A failed result is recorded as a test failure and gives no rows. Callers that pick a row with
// `at()` then get an exception instead of reading past the end.
Rows outcomes(const core::Result<AdapterReport>& report) {
  EXPECT_TRUE(report) << report.error().message;
  Rows out;
  if (report)
    for (const auto& file : report->files) out.emplace_back(file.label, change_text(file));
  return out;
}

// Each test gets a fresh temporary folder with the git repository one level below it, so files
// placed beside `repo` lie outside the repository.
class RepositoryRemoval : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = dir_.path() / "repo";
    adapters_test::git_init(root_);
  }
  [[nodiscard]] std::string file(const std::string& relative) const { return read(root_ / relative); }
  [[nodiscard]] bool exists(const std::string& relative) const { return fs::exists(root_ / relative); }
  TempDir dir_;
  fs::path root_;
};

TEST_F(RepositoryRemoval, WhatTheSetupCreatedGoesAgain) {
  SetupRecord record;
  ASSERT_TRUE(apply_repository_setup(repository_plan(), root_, &record));
  ASSERT_TRUE(exists(".codex/config.toml") && exists(".claude/settings.local.json"));
  // Only folders the setup had to create are listed, in the order it created them. The removal
  // needs this to tell its own empty folders from the user's.
  EXPECT_EQ(record.folders, (std::vector<std::string>{".codex", ".claude"}));
  EXPECT_TRUE(record.files.at(".claude/settings.local.json").created);
  // The rows say "updated" even where the file disappears altogether, so the report alone does not
  // show whether a file was deleted.
  EXPECT_EQ(outcomes(remove_repository_setup(repository_plan(), root_, record)),
            (Rows{{".mcp.json", "updated"},
                  {".codex/config.toml", "updated"},
                  {".codex/.gitignore", "updated"},
                  {".claude/settings.local.json", "updated"},
                  {".claude/.gitignore", "updated"}}));
  // `.mcp.json` held no kavel entry but was created by the setup, so it goes as well, and both
  // folders go once their files are gone.
  for (const char* gone : {".mcp.json", ".codex", ".claude"}) EXPECT_FALSE(exists(gone)) << gone;
  // Removing a second time with the same record succeeds and reports each file as not present, so
  // a repeated removal does no harm.
  EXPECT_EQ(outcomes(remove_repository_setup(repository_plan(), root_, record)),
            (Rows{{".mcp.json", "not present"},
                  {".codex/config.toml", "not present"},
                  {".codex/.gitignore", "not present"},
                  {".claude/settings.local.json", "not present"},
                  {".claude/.gitignore", "not present"}}));
}

// Everything the user had before the setup is there again afterwards, byte
// for byte, also what the setup would have added itself (a permission, a
// hook, an ignore line the user wrote first), and a file edited since the
// setup keeps the edit while the setup's entries leave.
TEST_F(RepositoryRemoval, TheUsersOwnFilesComeBackByteForByte) {
  const std::string codex = "# mine\nmodel = \"o3\"\n[mcp_servers.other]\nurl = \"http://x\"\n";
  // The CRLF line ending must survive the setup appending its own line and the removal taking it
  // out again.
  const std::string codex_ignore = "*.bak\r\n";
  const std::string claude_ignore = "scheduled_tasks.lock\n";
  // This text already holds one of the plan's two permissions and a different hook under the
  // matcher the plan uses. Its key order is not the sorted one the setup writes, so the rewritten
  // file alone could not yield the original bytes.
  const std::string settings =
      R"j({"env":{"A":"1"},"permissions":{"allow":["Read","Bash(cargo test:*)"]},)j"
      R"j("hooks":{"PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"mine"}]}]}})j";
  const std::string mcp = R"j({"mcpServers":{"other":{"command":"o","args":[]}},"x":1})j";
  const std::vector<std::pair<std::string, std::string>> own = {{".codex/config.toml", codex},
                                                                {".codex/.gitignore", codex_ignore},
                                                                {".claude/.gitignore", claude_ignore},
                                                                {".claude/settings.local.json", settings},
                                                                {".mcp.json", mcp}};
  for (const auto& [name, text] : own) write(root_ / name, text);

  // Two setups in a row record what the first one added.
  SetupRecord record;
  ASSERT_TRUE(apply_repository_setup(repository_plan(), root_, &record));
  SetupRecord again;
  ASSERT_TRUE(apply_repository_setup(repository_plan(), root_, &again));
  // The second run finds the first run's entries in place, so its record alone would take them for
  // the user's. Merging with the earlier record first keeps what was really added.
  record = merge_setup_records(record, again);
  // `Bash(cargo test:*)` was in the user's file before, so only the PowerShell permission is
  // recorded, and only that one may be removed.
  EXPECT_EQ(record.files.at(".claude/settings.local.json").permissions,
            std::vector<std::string>{"PowerShell(kavel set *)"});
  // The user had already written `scheduled_tasks.lock`, so no line is recorded for this file, and
  // the removal below reports it as unchanged.
  EXPECT_TRUE(record.files.at(".claude/.gitignore").lines.empty());
  // Writing the user's files created `.codex` and `.claude` before the setup ran, so neither
  // folder belongs to the setup.
  EXPECT_TRUE(record.folders.empty());
  // The record has to survive being stored as text, since a removal may run long after the setup.
  // The trip goes through `dump` and `parse` to cover the real text form and not just the object.
  EXPECT_EQ(setup_record_from_json(Json::parse(setup_record_json(record).dump())), record);
  // Without this check the byte comparison below would also pass if the setup had never touched
  // the file.
  ASSERT_NE(file(".codex/config.toml"), codex);
  EXPECT_EQ(outcomes(remove_repository_setup(repository_plan(), root_, record)),
            (Rows{{".mcp.json", "updated"},
                  {".codex/config.toml", "updated"},
                  {".codex/.gitignore", "updated"},
                  {".claude/settings.local.json", "updated"},
                  {".claude/.gitignore", "unchanged"}}));
  for (const auto& [name, text] : own) EXPECT_EQ(file(name), text) << name;

  // Edited after the setup: the edit stays, the setup's own entries go.
  ASSERT_TRUE(apply_repository_setup(repository_plan(), root_, &(record = SetupRecord{})));
  // The edit goes into the file as the setup left it, so the setup's entries and the user's later
  // change stand side by side when the removal runs.
  auto edited = Json::parse(file(".claude/settings.local.json"));
  edited["model"] = "opus";
  write(root_ / ".claude/settings.local.json", edited.dump());
  // The new line lands after the setup's `config.toml` line, so the removal has to cut a line out
  // of the middle and cannot simply shorten the file.
  write(root_ / ".codex/.gitignore", file(".codex/.gitignore") + "more/\n");
  ASSERT_TRUE(remove_repository_setup(repository_plan(), root_, record));
  auto expected = Json::parse(settings);
  expected["model"] = "opus";
  // The comparison is on parsed values because an edited file can no longer be put back to its
  // original bytes.
  EXPECT_EQ(Json::parse(file(".claude/settings.local.json")), expected);
  EXPECT_EQ(file(".codex/.gitignore"), codex_ignore + "more/\n");
  EXPECT_EQ(file(".claude/.gitignore"), claude_ignore);
}

// Without a record only the plan's own server entries leave: a foreign
// same-named server table stays, an owned entry in .mcp.json (an older form
// of the server) goes, and the file, which the setup did not create, stays.
// Approval tables the setup put beside the foreign table go with the record.
TEST_F(RepositoryRemoval, OnlyOwnedEntriesLeave) {
  // The name matches but the executable is `other`, not `kavel`, so the table is not the plan's
  // own and must not be removed.
  const std::string foreign = "[mcp_servers.kavel]\ncommand = \"/usr/bin/other\"\nargs = []\n";
  write(root_ / ".codex/config.toml", foreign);
  write(root_ / ".mcp.json", R"j({"mcpServers":{"kavel":{"command":"/opt/kavel","args":["mcp"]}}})j");
  EXPECT_EQ(outcomes(remove_repository_setup(repository_plan(), root_, {})).at(1),
            (std::pair<std::string, std::string>{".codex/config.toml", "unchanged"}));
  EXPECT_EQ(file(".codex/config.toml"), foreign);
  // The empty `mcpServers` object stays behind, because with an empty record nothing says the
  // setup created the file.
  EXPECT_EQ(Json::parse(file(".mcp.json")), Json::parse(R"j({"mcpServers":{}})j"));

  SetupRecord record;
  ASSERT_TRUE(apply_repository_setup(repository_plan(), root_, &record));
  // The setup leaves the foreign table's command alone but still adds the approval table for the
  // tool below it.
  EXPECT_NE(file(".codex/config.toml").find("[mcp_servers.kavel.tools.kavel_candidates]"), std::string::npos);
  // Each pair is server name and tool name. This is what lets the removal find the approval table
  // although the server table beside it is foreign.
  EXPECT_EQ(record.files.at(".codex/config.toml").tools,
            (std::vector<std::pair<std::string, std::string>>{{"kavel", "kavel_candidates"}}));
  ASSERT_TRUE(remove_repository_setup(repository_plan(), root_, record));
  EXPECT_EQ(file(".codex/config.toml"), foreign);

  // An older form of the server in the file before the setup is not given
  // back with the rest of it.
  write(root_ / ".mcp.json", R"j({"mcpServers":{"db":{"command":"db","args":[]},)j"
                             R"j("kavel":{"command":"/opt/kavel","args":["mcp"]}}})j");
  // The assignment inside the call empties the record first, so entries from the previous setup
  // cannot leak into this one. The setup itself already drops the owned kavel entry here, and
  // restoring the old text unchanged would bring it back.
  ASSERT_TRUE(apply_repository_setup(repository_plan(), root_, &(record = SetupRecord{})));
  ASSERT_TRUE(remove_repository_setup(repository_plan(), root_, record));
  EXPECT_EQ(Json::parse(file(".mcp.json")), Json::parse(R"j({"mcpServers":{"db":{"command":"db","args":[]}}})j"));
}

// `[1]` is valid JSON but not an object, and it is reported like broken JSON. Each unreadable file
// gets its own message row while the removal as a whole still succeeds.
TEST_F(RepositoryRemoval, FilesItCannotReadAreLeftAlone) {
  write(root_ / ".mcp.json", "[1]");
  write(root_ / ".claude/settings.local.json", "{nope");
  write(root_ / ".codex/config.toml", "[mcp_servers\n");
  Rows rows = outcomes(remove_repository_setup(repository_plan(), root_, {}));
  EXPECT_EQ(rows.at(0).second, ".mcp.json is not parseable JSON");
  EXPECT_EQ(rows.at(1).second, ".codex/config.toml is not parseable TOML");
  // Index 3 is right because the `.codex/.gitignore` row sits between the two Codex and Claude
  // settings rows.
  EXPECT_EQ(rows.at(3).second, ".claude/settings.local.json is not parseable JSON");
  EXPECT_EQ(file(".mcp.json"), "[1]");
  EXPECT_EQ(file(".claude/settings.local.json"), "{nope");
  EXPECT_EQ(file(".codex/config.toml"), "[mcp_servers\n");
}

// ---- status ----

class RegistrationStatus : public ::testing::Test {
 protected:
  TempDir dir_;
  // This initialiser uses `dir_`, so `dir_` has to stay declared above it. The file itself does
  // not exist until a test writes it.
  fs::path file_ = dir_.path() / "config";
  // The order matters to the expected details: the first server with a problem is the one named,
  // so kavel is reported before lorvex.
  std::vector<ServerRegistration> servers_{kavel_server(), http_server("lorvex", "http://127.0.0.1:7978/mcp")};
};

TEST_F(RegistrationStatus, ClaudeFile) {
  struct Case {
    std::optional<std::string> text;
    std::string state;
    std::optional<std::string> detail;
  };
  // A missing file and one that is not valid UTF-8 both give "absent" without a detail, while
  // broken JSON gives "unreadable". In the row with `/x/grep`, lorvex is wrong too, but only kavel
  // is named.
  const std::vector<Case> cases = {
      {std::nullopt, "absent", std::nullopt},
      {"[1]", "absent", "missing mcpServers"},
      {"{broken", "unreadable", "not parseable JSON"},
      {"\xff", "absent", std::nullopt},
      {R"j({"mcpServers":{"kavel":{"type":"http","url":"http://127.0.0.1:7977/mcp"}}})j", "drifted",
       "missing lorvex MCP server"},
      {R"j({"mcpServers":{}})j", "drifted", "missing kavel MCP server"},
      {R"j({"mcpServers":{"kavel":{"command":"/x/grep","args":["mcp"]},"lorvex":{}}})j", "drifted",
       "kavel exists but is not owned/current"},
      // Tokens, queries and extra members do not decide.
      {R"j({"mcpServers":{"kavel":{"type":"http","url":"http://127.0.0.1:7977/mcp?root=y","headers":{"Authorization":"Bearer other"},"x":1},)j"
       R"j("lorvex":{"type":"http","url":"http://127.0.0.1:7978/mcp"}}})j",
       "current", std::nullopt},
  };
  for (const auto& c : cases) {
    // The previous row's file must go first, or the row without text would read it instead of
    // finding nothing.
    fs::remove(file_);
    if (c.text) write(file_, *c.text);
    EXPECT_EQ(claude_registration_status(file_, servers_), adapter_file_status(c.state, file_, c.detail))
        << c.text.value_or("(none)");
  }
  // With no servers to look for, an empty `mcpServers` object is enough to be current.
  write(file_, R"j({"mcpServers":{}})j");
  EXPECT_EQ(claude_registration_status(file_, {}).state, "current");
}

TEST_F(RegistrationStatus, CodexFile) {
  struct Case {
    std::optional<std::string> text;
    std::string state;
    std::optional<std::string> detail;
  };
  // An empty file is valid TOML, so it counts as absent with a detail and not as unreadable. In
  // the last row kavel matches through its stdio form in another folder, and the query on lorvex's
  // URL is ignored.
  const std::vector<Case> cases = {
      {std::nullopt, "absent", std::nullopt},
      {"", "absent", "missing mcp_servers"},
      {"mcp_servers = \"x\"\n", "absent", "missing mcp_servers"},
      {"[x\n", "unreadable", "not parseable TOML"},
      {"[mcp_servers.kavel]\nurl = \"http://127.0.0.1:7977/mcp\"\n", "drifted", "missing lorvex MCP server"},
      {"[mcp_servers]\nkavel = 1\nlorvex = 2\n", "drifted", "kavel exists but is not owned/current"},
      {"[mcp_servers.kavel]\ncommand = \"/home/u/bin/kavel\"\nargs = [\"mcp\"]\n"
       "[mcp_servers.lorvex]\nurl = \"http://127.0.0.1:7978/mcp?root=x\"\n",
       "current", std::nullopt},
  };
  for (const auto& c : cases) {
    fs::remove(file_);
    if (c.text) write(file_, *c.text);
    EXPECT_EQ(codex_registration_status(file_, servers_), adapter_file_status(c.state, file_, c.detail))
        << c.text.value_or("(none)");
  }
}

TEST(SetupState, EveryCombination) {
  struct Case {
    std::string user, repository;
    std::string result, source;
    bool configured;
    std::optional<std::string> primary, secondary;
  };
  const std::optional<std::string> none;
  // A current repository file is enough to be configured, whatever the user side says. A drifted
  // or unreadable one blocks even a current user registration, whereas an absent one lets the user
  // registration take effect.
  const std::vector<Case> cases = {
      {"current", "current", "configured_both", "both", true, none, "Add shared repository setup"},
      {"current", "absent", "configured_globally", "user", true, none, "Add shared repository setup"},
      {"current", "drifted", "repository_override_blocks_global", "repository", false, "Repair repository setup",
       "Remove repository override or add shared repository setup"},
      {"current", "unreadable", "repository_override_blocks_global", "repository", false, "Repair repository setup",
       "Remove repository override or add shared repository setup"},
      {"absent", "current", "configured_repository", "repository", true, none, none},
      {"drifted", "drifted", "setup_required", "none", false, "Set up this repo for agents", "Register user-wide setup"},
      {"unreadable", "absent", "setup_required", "none", false, "Set up this repo for agents",
       "Register user-wide setup"},
  };
  for (const auto& c : cases) {
    // The statuses are built by hand, so the table tests only how two states combine and needs no
    // files on disk.
    auto readiness = setup_state("Codex", adapter_file_status(c.user, "/u"), adapter_file_status(c.repository, "/r"));
    const std::string name = c.user + "/" + c.repository;
    EXPECT_EQ(readiness.host, "Codex");
    EXPECT_EQ(readiness.result, c.result) << name;
    EXPECT_EQ(readiness.effective_source, c.source) << name;
    EXPECT_EQ(readiness.configured, c.configured) << name;
    EXPECT_EQ(readiness.connectivity, "unchecked");
    EXPECT_EQ(readiness.primary_action, c.primary) << name;
    EXPECT_EQ(readiness.secondary_action, c.secondary) << name;
    EXPECT_EQ(readiness.user_registration.state, c.user);
  }
  // The override shadows the repository file, keeping its own detail.
  auto shadowed = setup_state("Codex", adapter_file_status("current", "/u"),
                              adapter_file_status("drifted", "/r", "kavel exists but is not owned/current"));
  EXPECT_EQ(shadowed.repository_adapter,
            adapter_file_status("shadowed", "/r", "kavel exists but is not owned/current"));
  // With no detail of its own, the shadowed status gets a general sentence explaining the
  // override.
  auto without_detail =
      setup_state("Codex", adapter_file_status("current", "/u"), adapter_file_status("unreadable", "/r"));
  EXPECT_EQ(without_detail.repository_adapter.detail, "repository adapter overrides the current user/global registration");
}

// Claude Code's repository side only counts servers meant for it; the plan
// narrows both to Codex, so any .mcp.json with a server object is current.
TEST_F(RepositoryRemoval, AdapterStatusReadsBothHosts) {
  AdapterPlan user;
  // The user-wide plan is separate from the repository plan and is not limited to one host, so it
  // registers in both files.
  user.servers = {with_header(http_server("kavel", "http://127.0.0.1:7977/mcp"), "Authorization", "Bearer t")};
  const fs::path codex = dir_.path() / "codex.toml";
  const fs::path claude = dir_.path() / "claude.json";
  ASSERT_TRUE(register_user_servers(user, codex, claude));
  auto hosts = adapter_status(repository_plan(), user, root_, codex, claude);
  ASSERT_EQ(hosts.size(), 2u);
  EXPECT_EQ(hosts[0].host, "Claude Code");
  // At this point the repository has no agent files, so both hosts rest on the user registration
  // alone.
  EXPECT_EQ(hosts[0].result, "configured_globally");
  EXPECT_EQ(hosts[1].host, "Codex");
  EXPECT_EQ(hosts[1].result, "configured_globally");

  // The record argument is left out here, which is allowed when nobody intends to undo the setup.
  ASSERT_TRUE(apply_repository_setup(repository_plan(), root_));
  hosts = adapter_status(repository_plan(), user, root_, codex, claude);
  EXPECT_EQ(hosts[0].result, "configured_both");
  EXPECT_EQ(hosts[1].result, "configured_both");
  EXPECT_EQ(hosts[1].repository_adapter.path, (root_ / ".codex" / "config.toml").string());
}

}  // namespace
