// enable and its undo forms: the check of the user-wide Codex entries, the
// instruction-block removal, snapshots and rollback, the user-wide
// registration and its removal, and the store step.
#include <gtest/gtest.h>

#include "adapters_fixture.hpp"
#include "core/json.hpp"
#include "model/enable/adapters.hpp"
#include "toml/parser.hpp"

namespace {
using namespace adapters_test;
namespace ad = mcp_dravel::adapters;

// The rootless URL of a user-wide entry. The expected reasons in the table below spell it out
// again, so both must change together.
constexpr std::string_view kKavelUrl = "http://127.0.0.1:7977/mcp";

// The order of the rules is part of the contract: entry is a table, url matches, no stdio key next
// to it, bearer header present. The row without a url also has a command key and the row with url
// and command also lacks headers, so each would give another reason if the order changed.
TEST(CodexUserEntry, FirstFailingRuleGivesTheReason) {
  struct Case {
    const char* name;
    const char* toml;
    // No value means the entry passes every rule.
    std::optional<std::string> reason;
  };
  // In the escaped row the TOML value is a literal string, so the url is the five characters a,
  // quote, b, backslash, c, and the reason prints it quoted with both special characters escaped.
  // An empty args array still counts as a stdio key, because presence is tested and not content.
  // The last row passes with nothing after "Bearer ", so a stale token is not noticed by this
  // check.
  const std::vector<Case> cases = {
      {"absent", "[mcp_servers.other]\nurl = \"x\"\n", "registration is absent"},
      {"not a table", "[mcp_servers]\nkavel = 3\n", "registration is absent"},
      {"no url", "[mcp_servers.kavel]\ncommand = \"kavel\"\n",
       "expected url http://127.0.0.1:7977/mcp, found None"},
      {"url not a string", "[mcp_servers.kavel]\nurl = 7\n", "expected url http://127.0.0.1:7977/mcp, found None"},
      {"other url, escaped", "[mcp_servers.kavel]\nurl = 'a\"b\\c'\n",
       "expected url http://127.0.0.1:7977/mcp, found Some(\"a\\\"b\\\\c\")"},
      {"url and command", "[mcp_servers.kavel]\nurl = \"http://127.0.0.1:7977/mcp\"\ncommand = \"kavel\"\n",
       "both HTTP and stdio transport keys remain"},
      {"url and args", "[mcp_servers.kavel]\nurl = \"http://127.0.0.1:7977/mcp\"\nargs = []\n",
       "both HTTP and stdio transport keys remain"},
      {"no headers", "[mcp_servers.kavel]\nurl = \"http://127.0.0.1:7977/mcp\"\n",
       "HTTP registration has no bearer Authorization header"},
      {"basic auth",
       "[mcp_servers.kavel]\nurl = \"http://127.0.0.1:7977/mcp\"\n[mcp_servers.kavel.http_headers]\n"
       "Authorization = \"Basic x\"\n",
       "HTTP registration has no bearer Authorization header"},
      {"bearer, token not compared",
       "[mcp_servers.kavel]\nurl = \"http://127.0.0.1:7977/mcp\"\n[mcp_servers.kavel.http_headers]\n"
       "Authorization = \"Bearer \"\n",
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto doc = toml::parse_document(c.toml);
    ASSERT_TRUE(doc.has_value()) << c.name;
    // The check takes the mcp_servers table, not the whole document. Every row defines that table,
    // at least implicitly through a dotted header, so the lookup has something to dereference.
    EXPECT_EQ(model::enable::codex_user_entry_problem(*doc->find("mcp_servers"), "kavel", kKavelUrl), c.reason) << c.name;
  }
}

class InstructionBlocks : public UserSandbox {};

TEST_F(InstructionBlocks, RemovesOnlyTheFirstWellFormedBlock) {
  // The block has no newline of its own at the end, so each row states exactly what follows the
  // end marker.
  const std::string block = "<!-- kavel:begin -->\nbody\n<!-- kavel:end -->";
  struct Case {
    const char* name;
    std::string before;
    std::optional<std::string> after;  // none: the file is deleted
  };
  // Newlines after the end marker go with the block while text in front of it keeps its own: "#
  // Notes", blank line, block, blank line, "More prose." becomes "# Notes", blank line, "More
  // prose.". If only white space is left, carriage returns and spaces included, the file is
  // deleted. Without a begin marker followed by an end marker, or when the bytes are not valid
  // UTF-8, the file must stay byte for byte as it was.
  const std::vector<Case> cases = {
      {"only the block", block + "\n", std::nullopt},
      {"block and blank lines", "\n\n" + block + "\r\n\r\n  \n", std::nullopt},
      {"prose kept on both sides", "# Notes\n\n" + block + "\n\nMore prose.\n", "# Notes\n\nMore prose.\n"},
      {"second block stays", block + "\nmid\n" + block + "\n", "mid\n" + block + "\n"},
      {"begin without end", "x\n<!-- kavel:begin -->\nbody\n", "x\n<!-- kavel:begin -->\nbody\n"},
      {"end before begin", "<!-- kavel:end -->\n<!-- kavel:begin -->\n", "<!-- kavel:end -->\n<!-- kavel:begin -->\n"},
      {"not UTF-8", "\xff" + block + "\n", "\xff" + block + "\n"},
  };
  for (const auto& c : cases) {
    // All rows share one path. Writing it afresh at the start of a row also brings it back after a
    // row that deleted it.
    const fs::path file = tmp_.path() / "CLAUDE.md";
    spit(file, c.before);
    auto removed = model::enable::remove_instruction_blocks(file);
    // Unusable markers and invalid UTF-8 are no errors: the call succeeds and leaves the file
    // alone, so a caller cannot tell these cases from the result's success alone.
    ASSERT_TRUE(removed.has_value()) << c.name << ": " << removed.error().text();
    if (c.after)
      EXPECT_EQ(slurp(file), *c.after) << c.name;
    else
      EXPECT_FALSE(fs::exists(file)) << c.name;
  }
  // A missing file counts as already cleaned.
  EXPECT_TRUE(model::enable::remove_instruction_blocks(tmp_.path() / "missing.md").has_value());
}

TEST_F(InstructionBlocks, DisableRepositoryReportsEveryFileEnableWrites) {
  const fs::path repo = tmp_.path() / "repo";
  // An empty .git folder is enough to mark the repository root; no real repository is needed for
  // the removal.
  fs::create_directories(repo / ".git");
  fs::create_directories(repo / "sub");
  spit(repo / "CLAUDE.md", "<!-- kavel:begin -->\nx\n<!-- kavel:end -->\n");
  // Starting from a subfolder shows that the root is looked up first: the labels below are
  // relative to the root, and the CLAUDE.md that gets cleaned lies there.
  auto report = model::enable::disable_repository(repo / "sub");
  ASSERT_TRUE(report.has_value()) << report.error().text();
  // The report has a fixed length and order, with an entry even for files that do not exist. The
  // indexes below depend on that order.
  ASSERT_EQ(report->files.size(), 8u);
  EXPECT_EQ(report->files[0], (ad::FileChange{".mcp.json", ad::ChangeKind::Message, "not present"}));
  // Updated covers deletion too: this file held nothing but the block, and it is gone at the end
  // of this step.
  EXPECT_EQ(report->files[5], (ad::FileChange{"CLAUDE.md", ad::ChangeKind::Updated, ""}));
  // An absent instruction file is worded differently from the other absent files, which say "not
  // present".
  EXPECT_EQ(report->files[6], (ad::FileChange{"AGENTS.md", ad::ChangeKind::Message, "no file after write"}));
  EXPECT_EQ(report->files[7].message, "not present");
  EXPECT_FALSE(fs::exists(repo / "CLAUDE.md"));

  // A file that exists but has no block is reported as Unchanged, not as a message, and keeps its
  // text.
  spit(repo / "AGENTS.md", "mine\n");
  report = model::enable::disable_repository(repo);
  ASSERT_TRUE(report.has_value());
  EXPECT_EQ(report->files[6], (ad::FileChange{"AGENTS.md", ad::ChangeKind::Unchanged, ""}));

  // The lookup climbs through parent folders, so this case holds only while the temporary folder
  // itself lies outside any repository.
  auto outside = model::enable::disable_repository(tmp_.path() / "nowhere");
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().text(), "not inside a git repository; run `kavel enable --remove` from a repo");
}

class Snapshots : public UserSandbox {};

TEST_F(Snapshots, RestorePutsBackWhatWasThere) {
  const fs::path file = tmp_.path() / "cfg.json";
  spit(file, "old");
  // The snapshot carries the old content in memory, so overwriting the file afterwards cannot
  // alter what will be restored.
  auto snapshot = model::enable::take_file_snapshot(file);
  spit(file, "new");
  ASSERT_TRUE(model::enable::restore_file_snapshot(snapshot).has_value());
  EXPECT_EQ(slurp(file), "old");

  const fs::path absent = tmp_.path() / "absent.json";
  auto none = model::enable::take_file_snapshot(absent);
  // Absence is a state of its own, distinct from an empty file. It tells the restore to delete
  // whatever was created in the meantime instead of writing an empty file.
  EXPECT_TRUE(std::holds_alternative<model::enable::FileSnapshot::Absent>(none.previous));
  spit(absent, "created later");
  ASSERT_TRUE(model::enable::restore_file_snapshot(none).has_value());
  EXPECT_FALSE(fs::exists(absent));
  EXPECT_TRUE(model::enable::restore_file_snapshot(none).has_value()) << "already gone counts as restored";

  // A linked file is restored through the link.
  const fs::path target = tmp_.path() / "dotfiles/claude.json";
  spit(target, "linked old");
  const fs::path link = tmp_.path() / "link.json";
  fs::create_symlink(target, link);
  auto linked = model::enable::take_file_snapshot(link);
  // The target is changed behind the link. A restore that swapped a new file in at the link's path
  // would turn the link into a plain file and leave "linked new" in the target; the two checks
  // below catch both effects.
  spit(target, "linked new");
  ASSERT_TRUE(model::enable::restore_file_snapshot(linked).has_value());
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(slurp(target), "linked old");
}

TEST_F(Snapshots, RestoreFailureNamesThePath) {
  // The snapshot is built by hand with a parent folder that does not exist. The restore does not
  // create that folder, which makes the write fail without any permission tricks.
  model::enable::FileSnapshot snapshot{tmp_.path() / "gone/cfg.json", std::string("bytes")};
  auto restored = model::enable::restore_file_snapshot(snapshot);
  ASSERT_FALSE(restored.has_value());
  // Only the path prefix is pinned, since the rest of the text describes the cause of the failure.
  EXPECT_TRUE(restored.error().text().starts_with("cannot restore " + (tmp_.path() / "gone/cfg.json").string() + ": "))
      << restored.error().text();
}

// Tests of the user-wide files. They share one set-up step that must run inside the sandbox,
// because it creates token files in the home folder.
class UserHub : public UserSandbox {
 protected:
  model::enable::HubSetup hub() {
    // With this program in place the kavel command resolves to a sandbox path.
    make_executable(bin_ / "kavel", "#!/bin/sh\n");
    auto setup = model::enable::hub_server_specs();
    // ASSERT_TRUE works only in functions returning void, so the non-fatal form is used here.
    EXPECT_TRUE(setup.has_value());
    return *setup;
  }
};

TEST_F(UserHub, RegistersBothServersAndBacksUpFirst) {
  // Only the Claude file exists beforehand, which gives one Created and one Updated entry, and one
  // missing and one copied backup, in a single run.
  spit(home_ / ".claude.json", "{\"theme\": \"dark\"}\n");
  auto setup = hub();
  auto report = model::enable::register_user_hub(setup);
  ASSERT_TRUE(report.has_value()) << report.error().text();
  ASSERT_EQ(report->files.size(), 2u);
  // Codex comes first and Claude second; the backup entries below follow the same order.
  EXPECT_EQ(report->files[0], (ad::FileChange{setup.codex_config.string(), ad::ChangeKind::Created, ""}));
  EXPECT_EQ(report->files[1], (ad::FileChange{setup.claude_json.string(), ad::ChangeKind::Updated, ""}));

  auto claude = core::parse_json(slurp(setup.claude_json));
  ASSERT_TRUE(claude.has_value());
  // Keys that do not belong to the registration must survive the rewrite of the file.
  EXPECT_EQ((*claude)["theme"], "dark");
  EXPECT_EQ((*claude)["mcpServers"]["kavel"]["url"], "http://127.0.0.1:7977/mcp");
  // The two servers have separate tokens, so each header is checked against its own one.
  EXPECT_EQ((*claude)["mcpServers"]["kavel"]["headers"]["Authorization"], "Bearer " + setup.kavel_token);
  EXPECT_EQ((*claude)["mcpServers"]["lorvex"]["headers"]["Authorization"], "Bearer " + setup.lorvex_token);

  ASSERT_EQ(report->backup.entries.size(), 2u);
  // A file that did not exist has nothing to copy, yet it still gets a backup entry.
  EXPECT_EQ(report->backup.entries[0].outcome, model::store::ConfigBackupOutcome::NotPresent);
  EXPECT_EQ(report->backup.entries[1].outcome, model::store::ConfigBackupOutcome::Copied);
  // The copy has the bytes from before the registration. A backup taken after the write would
  // contain the mcpServers entries.
  EXPECT_EQ(slurp(report->backup.entries[1].copy), "{\"theme\": \"dark\"}\n");
}

TEST_F(UserHub, AFileTheWriterRefusesKeepsItsOldBytes) {
  auto setup = hub();
  // The legacy stdio entry is removed from the Codex file, while the Claude
  // file holds a foreign kavel entry next to a legacy one the removal takes.
  const std::string claude_before =
      "{\"mcpServers\": {\"kavel\": {\"command\": \"/usr/local/bin/kavel\", \"args\": [\"mcp\"]}, "
      "\"lorvex\": {\"command\": \"someone-else\", \"args\": []}}}\n";
  spit(setup.claude_json, claude_before);
  // A refusal is not a failure of the call. It comes back as a message on the file concerned, and
  // the Codex file is still written.
  auto report = model::enable::register_user_hub(setup);
  ASSERT_TRUE(report.has_value()) << report.error().text();
  ASSERT_EQ(report->files.size(), 2u);
  EXPECT_EQ(report->files[0].change, ad::ChangeKind::Created);
  EXPECT_EQ(report->files[1].change, ad::ChangeKind::Message);
  EXPECT_EQ(report->files[1].message, "Claude already has a non-owned `lorvex` MCP server; leaving it untouched");
  // Removal runs before registration, so by the time lorvex is refused the kavel entry has already
  // been taken out. Leaving the file untouched therefore means putting the earlier bytes back.
  EXPECT_EQ(slurp(setup.claude_json), claude_before) << "the legacy entry the removal took out is back";
}

TEST_F(UserHub, WriteFailureRollsBothFilesBack) {
  auto setup = hub();
  // This legacy entry is one a removal would take, so the final comparison would show a Claude
  // file that was changed and not restored.
  spit(setup.claude_json, "{\"mcpServers\": {\"kavel\": {\"command\": \"kavel\", \"args\": [\"mcp\"]}}}\n");
  const std::string claude_before = slurp(setup.claude_json);
  // The Codex folder is a file: the Codex write fails after nothing else changed.
  spit(home_ / ".codex", "in the way");
  auto report = model::enable::register_user_hub(setup);
  ASSERT_FALSE(report.has_value());
  // The suffix promises the user that nothing changed, and the byte comparison after it holds the
  // call to that promise.
  EXPECT_TRUE(report.error().text().ends_with(" (user host configuration was left unchanged)"))
      << report.error().text();
  EXPECT_EQ(slurp(setup.claude_json), claude_before);
}

TEST_F(UserHub, DisableUserRemovesEveryFormAndEveryProjectEntry) {
  auto setup = hub();
  ASSERT_TRUE(model::enable::register_user_hub(setup).has_value());
  ad::AdapterPlan project;
  // The project entry's URL names b-repo, but the same plan is registered under both repositories
  // below. Removal thus has to work for a project whose entry carries another root.
  project = ad::with_server_entry(std::move(project), model::enable::kavel_server_spec("kavel", setup.kavel_token,
                                                                               tmp_.path() / "b-repo"));
  // b-repo is registered first, while the report further down lists a-repo first: its order does
  // not follow the order of registration.
  for (const char* repo : {"b-repo", "a-repo"}) {
    fs::create_directories(tmp_.path() / repo);
    ASSERT_TRUE(ad::register_claude_project_servers(project, setup.claude_json, tmp_.path() / repo).has_value());
  }
  auto report = model::enable::disable_user();
  ASSERT_TRUE(report.has_value()) << report.error().text();
  // Two user-wide files, then one entry for each project that had servers.
  ASSERT_EQ(report->files.size(), 4u);
  EXPECT_EQ(report->files[0].label, setup.codex_config.string());
  EXPECT_EQ(report->files[1].label, setup.claude_json.string());
  // A project's label ends with its repository path in brackets, which tells the two entries apart
  // although they concern the same file.
  EXPECT_TRUE(report->files[2].label.ends_with("a-repo]")) << report->files[2].label;
  EXPECT_TRUE(report->files[3].label.ends_with("b-repo]")) << report->files[3].label;
  auto claude = core::parse_json(slurp(setup.claude_json));
  ASSERT_TRUE(claude.has_value());
  EXPECT_TRUE((*claude)["mcpServers"].empty());
  // A project's record may remain in the file, as long as it holds no servers.
  for (const auto& [key, entry] : (*claude)["projects"].items())
    EXPECT_FALSE(entry.contains("mcpServers") && !entry["mcpServers"].empty()) << key;
  // This time the Codex file exists, left by the registration above, so it is copied before the
  // removal touches it.
  EXPECT_EQ(report->backup.entries[0].outcome, model::store::ConfigBackupOutcome::Copied);
}

// A removal gathers the same hub setup as a registration, so the serve
// tokens are created, but no agent-host file is.
TEST_F(UserHub, DisableUserOnAFreshMachineCreatesOnlyTheTokens) {
  // The test itself puts no kavel program in place; the removal has to succeed without one.
  auto report = model::enable::disable_user();
  ASSERT_TRUE(report.has_value()) << report.error().text();
  // With no Claude file there are no project entries to list, which leaves the two user-wide
  // files.
  ASSERT_EQ(report->files.size(), 2u);
  EXPECT_EQ(report->files[0].message, "not present");
  EXPECT_TRUE(fs::exists(home_ / ".config" / "kavel" / "serve-token"));
  EXPECT_TRUE(fs::exists(home_ / ".config" / "lorvex" / "serve-token"));
  EXPECT_FALSE(fs::exists(home_ / ".codex"));
  EXPECT_FALSE(fs::exists(home_ / ".claude.json"));
}

class SetupStatus : public UserSandbox {};

TEST_F(SetupStatus, ReadsBothHostsAndPreparesTheTokens) {
  const fs::path repo = tmp_.path() / "repo";
  make_repo(repo);
  // Claude Code comes first and Codex second; the indexes below rely on it.
  auto hosts = model::enable::agent_setup_status(repo);
  ASSERT_EQ(hosts.size(), 2u);
  EXPECT_EQ(model::enable::host_readiness_line(hosts[0]), "Claude Code: setup required (user: absent, repo: absent)");
  EXPECT_EQ(model::enable::host_readiness_line(hosts[1]), "Codex: setup required (user: absent, repo: absent)");
  // The first status request on a machine also prepares the hub tokens.
  EXPECT_TRUE(fs::exists(home_ / ".config" / "kavel" / "serve-token"));
  EXPECT_TRUE(fs::exists(home_ / ".config" / "lorvex" / "serve-token"));

  // After the user-wide registration and the repository files.
  ASSERT_TRUE(model::enable::register_user_hub(*model::enable::hub_server_specs()).has_value());
  // The repository plan is built without tokens, in contrast to the user-wide entries registered
  // just before. Its servers are meant for Codex, yet Claude Code also counts as set up through
  // the repository afterwards.
  ASSERT_TRUE(ad::apply_repository_setup(
      model::enable::agent_integration_plan("kavel", "lorvex", std::nullopt, std::nullopt, fs::canonical(repo)), repo));
  hosts = model::enable::agent_setup_status(repo);
  EXPECT_EQ(model::enable::host_readiness_line(hosts[0]),
            "Claude Code: Configured globally and through repository setup");
  EXPECT_EQ(hosts[1].result, "configured_both");

  // A foreign repository table hides the user entry.
  spit(repo / ".codex/config.toml", "[mcp_servers.kavel]\ncommand = \"other\"\nargs = []\n");
  hosts = model::enable::agent_setup_status(repo);
  EXPECT_EQ(model::enable::host_readiness_line(hosts[1]),
            "Codex: repository override blocks global setup (kavel exists but is not owned/current)");
  auto json = model::enable::serialize_host_readiness(hosts[1]);
  EXPECT_EQ(json["repository_adapter"]["state"], "shadowed");
  EXPECT_EQ(json["configured"], false);
  // All optional members are present here; the test below shows the shorter form.
  EXPECT_EQ(json.size(), 9u);
}

TEST(SetupStatusJson, AbsentMembersAreLeftOut) {
  // The user registration is absent and the repository adapter current, and one current side is
  // enough for configured to be true.
  ad::HostReadiness readiness = ad::setup_state("Codex", ad::adapter_file_status("absent", "/u"),
                                                ad::adapter_file_status("current", "/r"));
  auto json = model::enable::serialize_host_readiness(readiness);
  // Two members fewer than in the shadowed case above, because members without a value are dropped
  // and not written as null.
  EXPECT_EQ(json.size(), 7u) << json.dump();
  EXPECT_EQ(json["user_registration"], core::Json::parse(R"j({"path":"/u","state":"absent"})j"));
  // The 18 characters are the opening brace, the quoted key, the colon and true, which pins
  // configured as the first key of the output.
  EXPECT_EQ(json.dump().substr(0, 18), R"j({"configured":true)j");
}

class RepositoryStore : public UserSandbox {};

TEST_F(RepositoryStore, InitialisesThenReady) {
  const fs::path repo = tmp_.path() / "repo";
  make_repo(repo);
  // The repository has no remote, so a new store can be set up at once; the second call finds it
  // and reports Ready.
  auto first = model::enable::ensure_repository_store(repo);
  ASSERT_TRUE(std::holds_alternative<model::enable::RepositoryStoreState::Initialized>(first.state));
  EXPECT_EQ(std::get<model::enable::RepositoryStoreState::Initialized>(first.state).path, repo);
  EXPECT_TRUE(fs::exists(repo / ".kavel/store.meta"));
  EXPECT_TRUE(std::holds_alternative<model::enable::RepositoryStoreState::Ready>(model::enable::ensure_repository_store(repo).state));
}

TEST_F(RepositoryStore, RemoteWithoutStoreIsNotInitialised) {
  // The remote is an empty bare repository that can be reached on disk. Having an origin without a
  // store is what separates this case from the one above.
  const fs::path remote = tmp_.path() / "remote.git";
  fs::create_directories(remote);
  git(remote, "init -q --bare");
  const fs::path repo = tmp_.path() / "repo";
  make_repo(repo);
  git(repo, "remote add origin " + remote.string());
  auto state = model::enable::ensure_repository_store(repo);
  ASSERT_TRUE(std::holds_alternative<model::enable::RepositoryStoreState::RemoteUnavailable>(state.state));
  // The wording is left open, but the user must be given some reason.
  EXPECT_FALSE(std::get<model::enable::RepositoryStoreState::RemoteUnavailable>(state.state).reason.empty());
  // A refused set-up must not leave a half-made store, which a later call could take for a ready
  // one.
  EXPECT_FALSE(fs::exists(repo / ".kavel/store.meta"));
}

}  // namespace
