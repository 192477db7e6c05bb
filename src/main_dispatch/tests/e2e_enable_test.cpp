// `kavel enable` end to end: the built program in temporary git
// repositories, with HOME, the XDG folders, CODEX_HOME and PATH pointed into
// the test's own folder.
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "core/json.hpp"
#include "kavel_fixture.hpp"
#include "platform/command.hpp"

namespace fs = std::filesystem;

namespace {

// The first test compares CLAUDE.md both with the golden instruction-block.md and with this text
// between the begin and end markers. A change of wording in the program therefore needs the same
// change here and in the golden, or one of the two checks fails.
constexpr std::string_view kInstructions =
    "This repository is managed by Kavel and mapped by LORVEX. Before handling the first user request, call the "
    "`kavel_brief` and `lorvex_brief` MCP tools. Drive all issue, plan, and decision work through the `kavel_*` MCP "
    "tools and code navigation through the `lorvex_*` tools \u2014 do not substitute the Kavel or LORVEX "
    "command-line interfaces. A failed call is not a missing server: retry before concluding anything, because a "
    "dropped transport usually recovers on the next call. Stop only when a server is not configured at all, or "
    "retries keep failing. Before stopping, make in-flight work durable \u2014 call `kavel_stop` on any issue you "
    "own, or, when Kavel itself is the unreachable server, commit your changes onto the current execution branch "
    "inside the worktree, never pushing and never touching `main`. Then tell the user which server must be "
    "enabled.";

// The seven repository files as enable writes them (tests/golden/enable),
// the repository root percent-encoded in place of {ROOT}.
const std::vector<std::pair<std::string, std::string>> kRepositoryGoldens = {
    {".mcp.json", "mcp.json"},
    {".codex/config.toml", "codex/config.toml"},
    {".codex/.gitignore", "codex/gitignore"},
    {".claude/settings.local.json", "claude/settings.local.json"},
    {".claude/.gitignore", "claude/gitignore"},
    {"CLAUDE.md", "instruction-block.md"},
    {"AGENTS.md", "instruction-block.md"},
};

// Gives the expected content of one repository file: the golden's bytes with each {ROOT} replaced
// by the percent-encoded root. A golden that cannot be opened yields an empty string rather than
// an error, so a wrong name shows up as a mismatch against the file enable wrote.
std::string golden(const std::string& name, const std::string& root) {
  // Binary mode keeps line endings as they are on disk, because the tests compare whole files byte
  // for byte.
  std::ifstream in(fs::path(KAVEL_TEST_SOURCE_DIR) / "tests" / "golden" / "enable" / name, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::string encoded;
  // The byte has to be unsigned: std::isalnum is undefined for negative values other than EOF, and
  // %02X would print a sign-extended negative char with more than two digits. A root of "/tmp/a b"
  // becomes "/tmp/a%20b"; the slashes stay, since they are in the list of kept characters.
  for (unsigned char c : root) {
    if (std::isalnum(c) || std::string_view("-./_~").find(static_cast<char>(c)) != std::string_view::npos) {
      encoded += static_cast<char>(c);
    } else {
      // Room for the percent sign, two hex digits and the closing NUL.
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      encoded += hex;
    }
  }
  // Searching from the start again after each replacement still ends, because the inserted text
  // cannot contain a brace: "{" would have been encoded as %7B. The 6 below is the length of
  // "{ROOT}".
  for (auto at = text.find("{ROOT}"); at != std::string::npos; at = text.find("{ROOT}"))
    text.replace(at, 6, encoded);
  return text;
}

// Closing line of a repository-scope enable. It is expected after a first run, after an unchanged
// run and even when the store step fails; the user scope ends with a different sentence.
constexpr std::string_view kRestartRepo =
    "Restart your agent host (or reload the repo) so it picks up the Kavel + LORVEX MCP servers.\n";

// Shared base of the fixtures. It builds a private home and bin folder for each test and runs the
// program against them. The search path is left empty here, so a derived SetUp has to call SetPath
// before the first enable().
class EnableE2e : public testing::Test {
 protected:
  // The flag goes straight to the repository helper. True is the normal case; EnableOutsideGitE2e
  // passes false to get a folder without a git repository.
  explicit EnableE2e(bool git_init = true) : repo_(git_init) {}

  void SetUp() override {
    home_ = repo_.base / "home";
    bin_ = repo_.base / "bin";
    fs::create_directories(home_);
    fs::create_directories(bin_);
    // The link gives the built program the plain name `kavel` in a folder that can be put on PATH
    // or left out. The shell-guard needs to find it there, and one test omits the folder to
    // provoke the failure.
    fs::create_symlink(KAVEL_BINARY, bin_ / "kavel");
    kavel_path_ = fs::canonical(KAVEL_BINARY).string();
  }

  // Runs `kavel enable` with the given flags in the test repository. The environment is put
  // together anew on each call, so a SetPath between two calls affects the second one. HOME and
  // the XDG folders all lie under home_, which is why the tests look for tokens, shims and user
  // files there.
  KavelRun enable(std::vector<std::string> flags) const {
    std::vector<std::string> args{"enable"};
    args.insert(args.end(), flags.begin(), flags.end());
    return repo_.kavel(args, std::nullopt,
                       {{"HOME", home_.string()},
                        {"XDG_CONFIG_HOME", (home_ / ".config").string()},
                        {"XDG_DATA_HOME", (home_ / ".local/share").string()},
                        {"XDG_CACHE_HOME", (home_ / ".cache").string()},
                        {"CODEX_HOME", std::nullopt},
                        {"USERPROFILE", std::nullopt},
                        {"SHELL", "/bin/sh"},
                        {"PATH", path_value_}});
  }

  // An absolute path, because the same string is matched against the program's output and handed
  // to the repository helper for reading and writing.
  std::string codex() const { return (home_ / ".codex/config.toml").string(); }
  std::string claude() const { return (home_ / ".claude.json").string(); }
  // Symbolic links are resolved, since enable prints and records the resolved root. Where the
  // temporary folder is reached through a link, this differs from repo_.root.
  std::string root() const { return fs::canonical(repo_.root).string(); }
  // Pass relative names only: joining an absolute path to repo_.root would drop the root and test
  // the absolute path instead.
  bool exists(const fs::path& relative) const { return fs::exists(repo_.root / relative); }

  KavelRepo repo_;
  fs::path home_, bin_;
  std::string kavel_path_;
  std::string path_value_ = "";

 public:
  // Takes effect at the next enable(); nothing is exported to the test process itself.
  void SetPath(std::string value) { path_value_ = std::move(value); }
};

class EnableRepoE2e : public EnableE2e {
 protected:
  void SetUp() override {
    // The base has to run first: bin_ is still empty before it, and the search path below is built
    // from it. The system folders follow so that git and sh can be found.
    EnableE2e::SetUp();
    SetPath(bin_.string() + ":/usr/bin:/bin");
  }
};

// Runs enable twice on the same repository. The first run has to create everything, and the second
// has to report each file as unchanged and leave the bytes alone.
TEST_F(EnableRepoE2e, FreshRepositoryThenAgainUnchanged) {
  auto first = enable({});
  ASSERT_EQ(first.code, 0) << first.err;
  const std::string r = root();
  // The whole output is compared, so the order of the lines counts too. The Claude user file is
  // listed twice: first as created with the user-wide entries, and at the end, with the root in
  // brackets, as updated, because the project entry goes into the file that by then exists.
  EXPECT_EQ(first.out, "Enabled Kavel host adapters in " + r +
                           ":\n"
                           "  " + codex() + ": created\n"
                           "  " + claude() + ": created\n"
                           "  .mcp.json: created\n"
                           "  .codex/config.toml: created\n"
                           "  .codex/.gitignore: created\n"
                           "  .claude/settings.local.json: created\n"
                           "  .claude/.gitignore: created\n"
                           "  CLAUDE.md: created\n"
                           "  AGENTS.md: created\n"
                           "  " + claude() + " [" + r + "]: updated\n"
                           "\n"
                           "Kavel store: initialized " + r + "/.kavel (sharded).\n"
                           "\n" + std::string(kRestartRepo));
  EXPECT_EQ(first.err, "");
  for (const auto& [file, name] : kRepositoryGoldens) EXPECT_EQ(repo_.read(file), golden(name, r)) << file;
  // Spells out the block without the golden, so a golden regenerated from wrong output would still
  // be caught here.
  EXPECT_EQ(repo_.read("CLAUDE.md"), "<!-- kavel:begin -->\n" + std::string(kInstructions) + "\n<!-- kavel:end -->\n");
  EXPECT_TRUE(exists(".kavel/store.meta"));
  EXPECT_EQ(repo_.git("for-each-ref refs/kavel"), "") << "enable does not commit the store";
  EXPECT_TRUE(fs::exists(home_ / ".config/kavel/serve-token"));
  EXPECT_TRUE(fs::exists(home_ / ".config/lorvex/serve-token"));

  // The repository's Codex entry has the root and never a token; the user
  // files carry the token with the plain hub URL, and no blanket shell
  // permission is granted.
  EXPECT_EQ(repo_.read(".codex/config.toml").find("Bearer"), std::string::npos);
  EXPECT_EQ(repo_.read(".claude/settings.local.json").find("Bash(*)"), std::string::npos);
  auto user = core::parse_json(repo_.read(claude()));
  // Stops the test before the dereferences below when the file is not valid JSON.
  ASSERT_TRUE(user.has_value());
  EXPECT_EQ((*user)["mcpServers"]["kavel"]["url"], "http://127.0.0.1:7977/mcp");
  // The root is put in unencoded. That equals the encoded form golden() produces as long as the
  // temporary path holds only letters, digits and the characters - . / _ ~.
  EXPECT_EQ((*user)["projects"][r]["mcpServers"]["lorvex"]["url"], "http://127.0.0.1:7978/mcp?root=" + r);

  auto second = enable({});
  ASSERT_EQ(second.code, 0) << second.err;
  // Only the states differ from the first run: each entry is unchanged and the store is "ready"
  // instead of "initialized". The restart advice is printed even though nothing was written.
  EXPECT_EQ(second.out, "Enabled Kavel host adapters in " + r +
                            ":\n"
                            "  " + codex() + ": unchanged\n"
                            "  " + claude() + ": unchanged\n"
                            "  .mcp.json: unchanged\n"
                            "  .codex/config.toml: unchanged\n"
                            "  .codex/.gitignore: unchanged\n"
                            "  .claude/settings.local.json: unchanged\n"
                            "  .claude/.gitignore: unchanged\n"
                            "  CLAUDE.md: unchanged\n"
                            "  AGENTS.md: unchanged\n"
                            "  " + claude() + " [" + r + "]: unchanged\n"
                            "\n"
                            "Kavel store: ready.\n"
                            "\n" + std::string(kRestartRepo));
  // Checks the files themselves again, so that "unchanged" is not just what the output claims.
  for (const auto& [file, name] : kRepositoryGoldens) EXPECT_EQ(repo_.read(file), golden(name, r)) << file;
}

TEST_F(EnableRepoE2e, RunsFromASubFolder) {
  repo_.write("src/deep/file.txt", "x\n");
  // Calls the program directly because enable() puts the subcommand first, while here --path has
  // to stand before it.
  auto run = repo_.kavel({"--path", "src/deep", "enable"}, std::nullopt,
                         {{"HOME", home_.string()},
                          {"XDG_CONFIG_HOME", (home_ / ".config").string()},
                          {"XDG_DATA_HOME", (home_ / ".local/share").string()},
                          {"CODEX_HOME", std::nullopt},
                          {"PATH", path_value_}});
  ASSERT_EQ(run.code, 0) << run.err;
  // The heading must name the repository root and not src/deep; CLAUDE.md must likewise land at
  // the root.
  EXPECT_TRUE(run.out.starts_with("Enabled Kavel host adapters in " + root() + ":\n")) << run.out;
  EXPECT_TRUE(exists("CLAUDE.md"));
}

TEST_F(EnableRepoE2e, ForeignCodexUserEntryRefusesAndLeavesTheRepository) {
  // This entry has a command but no url, which is why the expected error ends in "found None".
  repo_.write(codex(), "# mine\n[mcp_servers.kavel]\ncommand = \"other-tool\"\nargs = []\n");
  auto run = enable({});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: refusing to write repository mcp_servers.kavel: Codex merges MCP scopes per-key, and "
                     "the user/global registration at " + codex() +
                     " is not the managed HTTP hub (expected url http://127.0.0.1:7977/mcp, found None). Repair or "
                     "remove that global entry, then rerun `kavel enable`.\n");
  // The store folder is in the list as well: the refusal has to come before the adapters and
  // before the store is initialized.
  for (const char* file : {".mcp.json", ".codex", ".claude", "CLAUDE.md", "AGENTS.md", ".kavel"})
    EXPECT_FALSE(exists(file)) << file;
  // The user's file must survive byte for byte, its comment line included.
  EXPECT_EQ(repo_.read(codex()), "# mine\n[mcp_servers.kavel]\ncommand = \"other-tool\"\nargs = []\n");
}

// --remove takes away what enable added: in a repository that had none of
// the files, none is left, and the Claude Code project entry goes too.
TEST_F(EnableRepoE2e, RemoveRestoresAFreshRepository) {
  ASSERT_EQ(enable({}).code, 0);
  const std::string r = root();
  auto run = enable({"--remove"});
  ASSERT_EQ(run.code, 0) << run.err;
  // The heading is compared with repo_.root as the fixture spells it, while the project entry in
  // brackets carries the resolved root. Keep the two apart when editing this text.
  EXPECT_EQ(run.out,
            "Removed Kavel host adapters in " + repo_.root.string() +
                ":\n"
                "  .mcp.json: updated\n"
                "  .codex/config.toml: updated\n"
                "  .codex/.gitignore: updated\n"
                "  .claude/settings.local.json: updated\n"
                "  .claude/.gitignore: updated\n"
                "  CLAUDE.md: updated\n"
                "  AGENTS.md: updated\n"
                "  " + claude() + " [" + r + "]: updated\n"
                "\n"
                "Only what `kavel enable` adds was removed: user prose in CLAUDE.md / AGENTS.md and entries that are "
                "not Kavel's stay. The user-wide registrations stay too (`kavel enable --user --remove` removes "
                "those).\n");
  // .codex and .claude are checked as folders, so removal has to delete the emptied folders too.
  // .kavel is not in the list: this test makes no claim that the store goes.
  for (const char* file : {".mcp.json", ".codex", ".claude", "CLAUDE.md", "AGENTS.md"})
    EXPECT_FALSE(exists(file)) << file;
  auto user = core::parse_json(repo_.read(claude()));
  ASSERT_TRUE(user.has_value());
  // The project keeps its entry with an empty server list, while the top-level servers remain for
  // other repositories.
  EXPECT_TRUE((*user)["projects"][r]["mcpServers"].empty());
  EXPECT_FALSE((*user)["mcpServers"].empty()) << "the user-wide entries stay";

  // A second removal succeeds with nothing to do. The wording differs by kind of file: .mcp.json
  // is "not present", while the two instruction files report "no file after write".
  auto again = enable({"--remove"});
  ASSERT_EQ(again.code, 0);
  EXPECT_NE(again.out.find("  .mcp.json: skipped (not present)\n"), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("  CLAUDE.md: skipped (no file after write)\n  AGENTS.md: skipped (no file after write)\n"),
            std::string::npos)
      << again.out;
}

// A repository with files of its own gets them back byte for byte, also
// when they already held what enable adds (a permission, a hook, an ignore
// line the user wrote first): --remove takes away exactly what enable added,
// as recorded in the store's machine-local files.
TEST_F(EnableRepoE2e, RemoveGivesBackTheRepositorysOwnFilesByteForByte) {
  // The samples are picked for their edges: .codex/.gitignore and .mcp.json end without a newline,
  // which must not be added for good, and the settings already contain a hook of kavel's own. The
  // settings file has to stay first, because own[0] is used below.
  const std::vector<std::pair<std::string, std::string>> own = {
      {".claude/settings.local.json",
       R"j({"permissions":{"allow":["Bash(cargo test:*)"]},"hooks":{"PreToolUse":[{"matcher":"Bash",)j"
       R"j("hooks":[{"type":"command","command":"kavel agent-guard"}]}]}})j" "\n"},
      {".claude/.gitignore", "scheduled_tasks.lock\n"},
      {".codex/config.toml", "# team settings\nmodel = \"o3\"\n"},
      {".codex/.gitignore", "*.log"},
      {".mcp.json", R"j({"mcpServers":{"db":{"command":"db-mcp","args":[]}}})j"},
      {"CLAUDE.md", "# Team notes\n\nBe kind.\n"},
      {"AGENTS.md", "Agents read this.\n"},
  };
  for (const auto& [file, text] : own) repo_.write(file, text);

  ASSERT_EQ(enable({}).code, 0);
  // This run finds enable's own additions already in the files. Were they now recorded as the
  // user's, the removal below would leave them behind.
  ASSERT_EQ(enable({}).code, 0) << "a second enable changes nothing of the record";
  // Shows that enable did change the files; otherwise the byte comparison after the removal would
  // prove nothing.
  EXPECT_NE(repo_.read("AGENTS.md"), "Agents read this.\n");
  EXPECT_NE(repo_.read(".claude/settings.local.json"), own[0].second);
  EXPECT_TRUE(exists(".kavel/agent-setup.local.json"));
  // git check-ignore prints the path only when an ignore rule matches it, so this output means the
  // record is ignored.
  EXPECT_EQ(repo_.git("check-ignore .kavel/agent-setup.local.json"), ".kavel/agent-setup.local.json\n")
      << "the record stays out of the code branch";
  auto run = enable({"--remove"});
  ASSERT_EQ(run.code, 0) << run.err;
  // The user's single line was already the one enable wants, so enable added nothing and removal
  // has nothing to take out.
  EXPECT_NE(run.out.find("  .claude/.gitignore: unchanged\n"), std::string::npos) << run.out;
  for (const auto& [file, text] : own) EXPECT_EQ(repo_.read(file), text) << file;
  EXPECT_FALSE(exists(".kavel/agent-setup.local.json"));
}

// A file changed after enable keeps the change; only enable's additions
// leave it, and a file enable created goes only when nothing else is left.
TEST_F(EnableRepoE2e, RemoveKeepsWhatWasWrittenAfterEnable) {
  repo_.write(".claude/settings.local.json", R"j({"permissions":{"allow":["Read"]}})j");
  ASSERT_EQ(enable({}).code, 0);
  auto settings = core::Json::parse(repo_.read(".claude/settings.local.json"));
  settings["model"] = "opus";
  // dump() writes the JSON anew, so the original layout is gone. That is why the result is
  // compared as parsed JSON further down and not as bytes.
  repo_.write(".claude/settings.local.json", settings.dump());
  // A file enable knows nothing about. It also keeps .claude from being empty, so the folder has
  // to stay while the .gitignore in it goes.
  repo_.write(".claude/notes.txt", "mine\n");
  repo_.write("CLAUDE.md", repo_.read("CLAUDE.md") + "\nMy own line.\n");
  ASSERT_EQ(enable({"--remove"}).code, 0);
  EXPECT_EQ(core::Json::parse(repo_.read(".claude/settings.local.json")),
            core::Json::parse(R"j({"model":"opus","permissions":{"allow":["Read"]}})j"));
  EXPECT_FALSE(exists(".claude/.gitignore")) << "enable created it and nothing else is in it";
  EXPECT_EQ(repo_.read(".claude/notes.txt"), "mine\n");
  // The blank line that separated the block from the user's text goes with the block, leaving the
  // file to start at the user's own line.
  EXPECT_EQ(repo_.read("CLAUDE.md"), "My own line.\n");
  EXPECT_FALSE(exists(".codex"));
}

TEST_F(EnableRepoE2e, UserScopeRegisterAndRemove) {
  auto first = enable({"--user"});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out, "Enabled Kavel user-scope host adapters:\n"
                       "  " + codex() + ": created\n"
                       "  " + claude() + ": created\n"
                       "\n"
                       "No existing config needed saving (none of these files were there yet).\n"
                       "\n"
                       "Restart your agent host so it picks up the user-wide Kavel + LORVEX MCP servers.\n");
  EXPECT_FALSE(exists(".mcp.json")) << "the user scope leaves the repository alone";

  // Now both user files exist, so they are saved before the run, unlike in the first one, which
  // had nothing to save.
  auto second = enable({"--user"});
  ASSERT_EQ(second.code, 0) << second.err;
  // Only the backup folder is matched; the rest of the path after it is left open.
  EXPECT_NE(second.out.find("\nYour previous config was saved first, in case you want it back:\n  " + codex() +
                            "\n    -> " + (home_ / ".kavel/backups").string()),
            std::string::npos)
      << second.out;
  EXPECT_NE(second.out.find("  Nothing here is ever restored automatically; copy a file back by hand.\n"),
            std::string::npos);

  auto removed = enable({"--user", "--remove"});
  ASSERT_EQ(removed.code, 0) << removed.err;
  // Only the start is compared, which leaves room for the lines about saved copies that can
  // follow.
  EXPECT_TRUE(removed.out.starts_with("Removed Kavel user-scope host adapters:\n  " + codex() + ": updated\n  " +
                                      claude() + ": updated\n"))
      << removed.out;
  EXPECT_EQ(removed.out.find("Restart"), std::string::npos);
  auto user = core::parse_json(repo_.read(claude()));
  ASSERT_TRUE(user.has_value());
  EXPECT_TRUE((*user)["mcpServers"].empty());
  // The plain text must be gone, so neither a server table nor an empty parent table may remain.
  EXPECT_EQ(repo_.read(codex()).find("mcp_servers"), std::string::npos) << repo_.read(codex());
}

TEST_F(EnableRepoE2e, UserRemovalOnAFreshMachineAndUserGitAuth) {
  auto removed = enable({"--user", "--remove"});
  ASSERT_EQ(removed.code, 0) << removed.err;
  EXPECT_EQ(removed.out, "Removed Kavel user-scope host adapters:\n"
                         "  " + codex() + ": skipped (not present)\n"
                         "  " + claude() + ": skipped (not present)\n"
                         "\n"
                         "No existing config needed saving (none of these files were there yet).\n");
  // The removal gathers the same hub setup as the other forms, tokens too.
  EXPECT_TRUE(fs::exists(home_ / ".config/kavel/serve-token"));
  EXPECT_TRUE(fs::exists(home_ / ".config/lorvex/serve-token"));

  // --git-auth with the user scope: a repository without origin is refused
  // before the user files are touched.
  auto auth = enable({"--user", "--git-auth"});
  EXPECT_EQ(auth.code, 1);
  EXPECT_EQ(auth.out, "");
  // Only the prefix is fixed; the reason after it is left open.
  EXPECT_TRUE(auth.err.starts_with("Error: Failed to read origin URL: ")) << auth.err;
  // Holds for both runs: the removal skipped the missing file, and the refused registration must
  // not have created it.
  EXPECT_FALSE(fs::exists(home_ / ".claude.json"));
}

TEST_F(EnableRepoE2e, ShellGuardInstallsAGuardingShim) {
  const fs::path rg_dir = repo_.base / "rg-bin";
  fs::create_directories(rg_dir);
  repo_.write((rg_dir / "rg").string(), "#!/bin/sh\necho \"real rg $*\"\n");
  ::chmod((rg_dir / "rg").c_str(), 0755);
  // The stub's folder comes before the system ones, so it wins over an installed ripgrep. Without
  // any rg on this path no shim would be written.
  SetPath(bin_.string() + ":" + rg_dir.string() + ":/usr/bin:/bin");

  // --user is not looked at with --shell-guard.
  auto run = enable({"--shell-guard", "--user"});
  ASSERT_EQ(run.code, 0) << run.err;
  const fs::path shim = home_ / ".local/share/kavel/shims/rg";
  const fs::path profile = home_ / ".profile";
  EXPECT_EQ(run.out, "Enabled the universal shell-guard (ripgrep PATH shim):\n"
                     "  " + shim.string() + ": created\n"
                     "  " + profile.string() + ": created\n"
                     "\n"
                     "Every agent host (Claude Code, Codex, Grok, OpenCode, a terminal) that resolves rg through the "
                     "login PATH is now guarded. Already-open shells need a new login shell (`exec $SHELL -l`) or a "
                     "new terminal to pick it up.\n"
                     "The PATH block is read from:\n"
                     "  " + profile.string() + ": sh, dash and ksh login shells, and bash ones without "
                     "~/.bash_profile or ~/.bash_login\n"
                     "Shells that read none of them (fish, for one) need the shim folder on PATH by hand.\n");
  // Proof that --user had no effect here: a user-scope registration would have created this file.
  EXPECT_FALSE(fs::exists(home_ / ".claude.json"));
  EXPECT_NE(repo_.read(profile).find(shim.parent_path().string()), std::string::npos);

  // Runs `rg` through sh with the shim folder first on PATH and the stub right behind it, so a
  // call the shim lets through ends at the stub.
  auto run_shim = [&](const std::string& args, const std::string& shim_folder) {
    platform::CommandSpec spec;
    spec.program = "sh";
    spec.args = {"-c", "rg " + args};
    spec.cwd = repo_.root;
    spec.env = {{"PATH", shim_folder + ":" + rg_dir.string() + ":/usr/bin:/bin"}};
    // A shim that kept calling itself would run into this limit instead of hanging the tests, and
    // the completed() checks would then fail.
    spec.timeout = std::chrono::seconds(20);
    return platform::run_command(spec);
  };
  // A second name for the same folder. Comparing PATH entries as text would not recognize it as
  // the shim's own.
  const fs::path linked = repo_.base / "shims-link";
  fs::create_directory_symlink(shim.parent_path(), linked);
  // However PATH spells the shim folder, the shim hands over to the real rg
  // once and never runs itself again.
  for (const std::string& folder : {shim.parent_path().string(), shim.parent_path().string() + "/",
                                   shim.parent_path().parent_path().string() + "//shims", linked.string()}) {
    SCOPED_TRACE(folder);
    // The recursive-looking -rn is what the guard blocks: exit code 2 and an empty standard
    // output, so the stub was not reached. The same search with -n alone goes through below.
    auto blocked = run_shim("-rn pattern", folder);
    EXPECT_TRUE(blocked.completed());
    EXPECT_EQ(blocked.exit_code, 2) << blocked.out << blocked.err;
    EXPECT_EQ(blocked.out, "");
    auto passed = run_shim("-n pattern", folder);
    EXPECT_TRUE(passed.completed());
    EXPECT_EQ(passed.exit_code, 0) << passed.err;
    // One line and no more: the arguments arrive unaltered and the real program ran exactly once.
    EXPECT_EQ(passed.out, "real rg -n pattern\n");
  }
  // With no real rg behind it, the shim says so instead of running itself.
  platform::CommandSpec alone;
  alone.program = "sh";
  alone.args = {"-c", "rg -n pattern"};
  alone.cwd = repo_.root;
  // The shim folder appears twice, through the link and with a trailing slash, and the stub is
  // left out. The shim has to pass over both spellings of itself.
  alone.env = {{"PATH", linked.string() + ":" + shim.parent_path().string() + "/:/usr/bin:/bin"}};
  alone.timeout = std::chrono::seconds(20);
  // An installed ripgrep in either system folder would answer the call, so the case can only be
  // checked without one.
  if (!fs::exists("/usr/bin/rg") && !fs::exists("/bin/rg")) {
    auto none = platform::run_command(alone);
    EXPECT_TRUE(none.completed());
    // 127 is the shell's usual code for a command that was not found.
    EXPECT_EQ(none.exit_code, 127) << none.err;
  }

  auto removed = enable({"--shell-guard", "--remove"});
  ASSERT_EQ(removed.code, 0) << removed.err;
  // Both lines say "updated" although the shim is deleted, as the check below confirms.
  EXPECT_EQ(removed.out, "Removed the universal shell-guard (ripgrep PATH shim):\n"
                         "  " + shim.string() + ": updated\n"
                         "  " + profile.string() + ": updated\n");
  EXPECT_FALSE(fs::exists(shim));
  // The profile's copy from before the guard's edits goes with the block.
  EXPECT_FALSE(fs::exists(profile.string() + ".kavel-shell-guard.bak"));
}

TEST_F(EnableRepoE2e, ShellGuardWithoutRipgrepSaysNothingIsGuarded) {
  // Both system folders are on the search path of this test, so an installed ripgrep would be
  // found and guarded.
  if (fs::exists("/usr/bin/rg") || fs::exists("/bin/rg")) GTEST_SKIP() << "ripgrep is installed on this machine";
  SetPath(bin_.string() + ":/usr/bin:/bin");
  auto run = enable({"--shell-guard"});
  // A missing ripgrep is not an error: the command succeeds, but the output must not claim that a
  // guard is in place.
  ASSERT_EQ(run.code, 0) << run.err;
  const fs::path shim = home_ / ".local/share/kavel/shims/rg";
  EXPECT_FALSE(fs::exists(shim));
  EXPECT_EQ(run.out.find("is now guarded"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("Nothing is guarded yet: ripgrep is not on PATH, so no shim was written. Install ripgrep, "
                         "then run `kavel enable --shell-guard` again.\n"),
            std::string::npos)
      << run.out;
}

TEST_F(EnableRepoE2e, ShellGuardWithoutKavelOnPathFails) {
  // Leaves out bin_, so the program runs but cannot find `kavel` by name. This relies on no kavel
  // being installed in the system folders.
  SetPath("/usr/bin:/bin");
  auto run = enable({"--shell-guard"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err, "Error: cannot find `kavel` on PATH for the shell-guard shim\n");
  // The refusal comes before the login profile is touched.
  EXPECT_FALSE(fs::exists(home_ / ".profile"));
}

// An origin --git-auth cannot convert is refused before anything is
// written: no adapter file, no user configuration, no store.
TEST_F(EnableRepoE2e, GitAuthRefusesANonGitHubOriginBeforeWritingAnything) {
  // A local bare repository makes a valid origin, so reading its URL works and only the conversion
  // to HTTPS can be refused.
  const fs::path remote = repo_.base / "remote.git";
  platform::CommandSpec bare;
  bare.program = "git";
  bare.args = {"init", "-q", "--bare", remote.string()};
  ASSERT_TRUE(platform::run_command(bare).succeeded());
  repo_.git("remote add origin " + remote.string());

  // The repository and user scopes must refuse with the same message. The checks run after each
  // form, so leftovers from either are seen.
  for (const auto& flags : {std::vector<std::string>{"--git-auth"}, std::vector<std::string>{"--user", "--git-auth"}}) {
    auto refused = enable(flags);
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "Error: origin is not a GitHub remote Kavel can convert to HTTPS: " + remote.string() + "\n");
    for (const char* file : {".mcp.json", ".codex", ".claude", "CLAUDE.md", "AGENTS.md", ".kavel", ".gitignore"})
      EXPECT_FALSE(exists(file)) << file;
    EXPECT_FALSE(fs::exists(home_ / ".claude.json"));
    EXPECT_FALSE(fs::exists(home_ / ".codex"));
    EXPECT_FALSE(fs::exists(home_ / ".config")) << "no serve token either";
  }
  // The origin must still be the local path after both refusals.
  EXPECT_EQ(repo_.git("config --get remote.origin.url"), remote.string() + "\n");
}

// A GitHub origin whose store cannot be had (the fetch goes to a loopback
// proxy that refuses it): the store step fails, so git authentication is
// never looked at.
TEST_F(EnableRepoE2e, GitAuthWaitsForTheStore) {
  // This URL can be converted, so the command gets past the check that stops the previous test and
  // goes on to the store.
  repo_.git("remote add origin https://github.com/owner/repo.git");
  // Nothing is expected to listen on port 1, so the fetch fails locally and the test does not
  // depend on a network.
  repo_.git("config http.proxy http://127.0.0.1:1");
  auto unavailable = enable({"--git-auth"});
  EXPECT_EQ(unavailable.code, 1);
  // The text stops at the opening parenthesis because the reason that follows comes from the
  // failed fetch and can vary.
  EXPECT_NE(unavailable.err.find("\nKavel store: not initialized \u2014 a coordination remote is configured but its "
                                 "canonical store could not be obtained ("),
            std::string::npos)
      << unavailable.err;
  EXPECT_NE(unavailable.err.find("Retry when the remote is reachable (any `git fetch` carries the store), or run "
                                 "`kavel init` to deliberately start a NEW store for this repo.\n"),
            std::string::npos);
  // The adapters were finished and the restart advice printed although the exit code is 1: a
  // failed store does not hide what was already set up.
  EXPECT_TRUE(unavailable.out.ends_with("\n" + std::string(kRestartRepo))) << unavailable.out;
  // The search is case-sensitive, so a lower-case github.com in a quoted URL does not trip it;
  // only the messages of the git authentication step would.
  EXPECT_EQ(unavailable.out.find("GitHub"), std::string::npos);
  EXPECT_EQ(unavailable.err.find("GitHub"), std::string::npos);
  EXPECT_EQ(repo_.git("config --get remote.origin.url"), "https://github.com/owner/repo.git\n");
}

class EnableOutsideGitE2e : public EnableE2e {
 protected:
  // Without git init, so the program has to notice by itself that there is no repository.
  EnableOutsideGitE2e() : EnableE2e(false) {}
  void SetUp() override {
    EnableE2e::SetUp();
    SetPath(bin_.string() + ":/usr/bin:/bin");
  }
};

TEST_F(EnableOutsideGitE2e, RefusesBeforeCreatingAnything) {
  struct Case {
    std::vector<std::string> flags;
    std::string error;
  };
  // Each error names the form that was run, so the user can repeat the right command from inside a
  // repository.
  const std::vector<Case> cases = {
      {{}, "Error: not inside a git repository; run `kavel enable` from a repo\n"},
      {{"--remove"}, "Error: not inside a git repository; run `kavel enable --remove` from a repo\n"},
  };
  for (const auto& c : cases) {
    auto run = enable(c.flags);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.error);
  }
  // Checked once after both runs, which is enough to catch a file left by either of them.
  EXPECT_FALSE(fs::exists(home_ / ".config/kavel/serve-token")) << "no token before the repository check";
  EXPECT_FALSE(fs::exists(home_ / ".claude.json"));
  EXPECT_FALSE(fs::exists(repo_.root / ".kavel"));
}

}  // namespace
