// The built program in temporary git repositories: exact output, exit codes
// and what is left on disk.
#include <gtest/gtest.h>

#include <string>

#include "cli/help.hpp"
#include "git_remote/repo.hpp"
#include "kavel_fixture.hpp"
#include "platform/file_lock.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kRgBlock =
    "BLOCKED by agent-guard: `rg` called with a short `-r` flag (e.g. -rn/-rln). In ripgrep, -r means --replace, "
    "NOT recursive \xe2\x80\x94 rg recurses by default. `rg -rn PAT` runs `rg --replace n PAT`: every match in the "
    "output is silently rewritten to the letter 'n', which reads exactly like corrupted data. Re-run as `rg -n PAT "
    "[PATH]`. If you genuinely want replacement output, spell out `--replace <text>`.\n";

TEST(Help, PrintsTheTreeTextsAndNeedsNoRepository) {
  KavelRepo plain(/*git_init=*/false);
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    int code;
  };
  const Case cases[] = {
      {{"help"}, *cli::render_help(std::nullopt), "", 0},
      {{"help", "list"}, *cli::render_help("list"), "", 0},
      {{"help", "heatmap"}, *cli::render_help("heatmap"), "", 0},
      {{"help", "--all"}, *cli::render_help_all(), "", 0},
      {{"help", "List"}, "", "Error: Unknown help topic: List\n", 1},
  };
  for (const auto& c : cases) {
    auto run = plain.kavel(c.args);
    EXPECT_EQ(run.out, c.out) << c.args.back();
    EXPECT_EQ(run.err, c.err) << c.args.back();
    EXPECT_EQ(run.code, c.code) << c.args.back();
  }
  EXPECT_TRUE(fs::is_empty(plain.root)) << "help wrote into the folder";
  EXPECT_FALSE(fs::exists(plain.data));
}

TEST(AgentGuard, ShimAndHookModes) {
  KavelRepo repo(false);
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string err;
    int code;
  };
  const std::string block(kRgBlock);
  const Case cases[] = {
      {{"agent-guard", "--check-rg", "--", "-rn", "foo"}, "", block, 86},
      {{"agent-guard", "--check-rg", "--", "-nr"}, "", block, 86},
      {{"agent-guard", "--check-rg", "--", "-er"}, "", "", 0},
      {{"agent-guard", "--check-rg", "--", "--", "-rn"}, "", "", 0},
      {{"agent-guard", "--check-rg"}, "", "", 0},
      {{"agent-guard"}, R"({"tool_name":"Bash","tool_input":{"command":"rg -rn TODO src"},"cwd":"/"})", block, 2},
      {{"agent-guard"}, R"({"tool_name":"Bash","tool_input":{"command":"rg -n TODO src"},"cwd":"/"})", "", 0},
      {{"agent-guard"}, R"({"tool_name":"Read","tool_input":{"command":"rg -rn TODO"}})", "", 0},
      {{"agent-guard"}, "", "", 0},
      {{"agent-guard"}, "not json", "", 0},
      {{"agent-guard"}, "\xff\xfe rg -rn", "", 0},
  };
  for (const auto& c : cases) {
    auto run = repo.kavel(c.args, c.input);
    EXPECT_EQ(run.code, c.code) << c.input;
    EXPECT_EQ(run.err, c.err) << c.input;
    EXPECT_EQ(run.out, "");
  }
}

TEST(Init, CreatesTheStoreOnceAndKeepsItOutOfTheCodeBranch) {
  KavelRepo repo;
  auto first = repo.kavel({"init"});
  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out,
            "Initialized kavel project store in .\n"
            "Store: ./.kavel/ (sharded)\n"
            "Use the desktop UI to export markdown projections for humans.\n");
  EXPECT_TRUE(fs::exists(repo.root / ".kavel" / "store.meta"));
  std::string ignore = repo.read(".gitignore");
  for (auto line : {".kavel/\n", "**/.kavel/*.local.toml\n", "**/.kavel/cache/\n", "**/.kavel/worktrees/\n"})
    EXPECT_NE(ignore.find(line), std::string::npos) << line;

  auto second = repo.kavel({"init"});
  EXPECT_EQ(second.code, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_TRUE(second.err.starts_with("Error: Project store already exists at .")) << second.err;
}

TEST(Dispatch, ServerAndMissingCommandsAnswerWithTheirCodes) {
  KavelRepo repo;
  auto setup = repo.kavel({"setup"});
  EXPECT_EQ(setup.code, 2);
  EXPECT_EQ(setup.err,
            "kavel setup: pass --user. This sets up the hub services and agent-host \n"
            "registrations for YOUR account; there is no system-wide form.\n");

  auto usage = repo.kavel({"no-such-command"});
  EXPECT_EQ(usage.code, 2);
  EXPECT_FALSE(usage.err.empty());

  auto missing = repo.kavel({"mcp"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "Error: `kavel mcp` is not available in this build yet\n");
}

TEST(Dispatch, WorkspaceCommandsAddTheStoreIgnoreRulesFirst) {
  KavelRepo repo;
  repo.write(".gitignore", "build/");  // no final line break
  repo.kavel({"status"});
  EXPECT_EQ(repo.read(".gitignore"),
            "build/\n.kavel/\n**/.kavel/*.local.toml\n**/.kavel/cache/\n**/.kavel/worktrees/\n");
  EXPECT_EQ(repo.read(".gitattributes"), "*.kavel binary\n.kavel/** binary\n");
  // A second run finds every line and changes nothing.
  repo.kavel({"status"});
  EXPECT_EQ(repo.read(".gitattributes"), "*.kavel binary\n.kavel/** binary\n");
}

TEST(MigrateStores, PreviewsThenConverts) {
  KavelRepo repo;
  ASSERT_EQ(repo.kavel({"init"}).code, 0);
  auto preview = repo.kavel({"migrate-stores"});
  EXPECT_EQ(preview.code, 0);
  EXPECT_EQ(preview.out,
            "migrate-stores: PREVIEW \xe2\x80\x94 1 project(s) would be converted to the v3 format:\n"
            "  - .\n"
            "\n"
            "This is a ONE-WAY flip. Once a store is v3, an OLDER Kavel binary will refuse to\n"
            "read it \xe2\x80\x94 so upgrade Kavel on EVERY machine that shares these stores first.\n"
            "\n"
            "Nothing was changed. Re-run with `--yes` to perform the conversion.\n");

  auto convert = repo.kavel({"migrate-stores", "--yes"});
  EXPECT_EQ(convert.code, 0) << convert.err;
  EXPECT_EQ(convert.out, "  migrated \xe2\x86\x92 v3: .\n\nmigrate-stores: 1 migrated, 0 already v3, 0 failed.\n");
  auto again = repo.kavel({"migrate-stores", "--yes"});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, "  already v3:    .\n\nmigrate-stores: 0 migrated, 1 already v3, 0 failed.\n");

  auto library = repo.kavel({"migrate-stores", "--all"});
  EXPECT_EQ(library.code, 0);
  EXPECT_EQ(library.out, "migrate-stores: no projects to migrate.\n");
}

TEST(MigrateStores, AFailingProjectDoesNotStopTheOthers) {
  KavelRepo repo;
  ASSERT_EQ(repo.kavel({"init"}).code, 0);
  fs::path missing = repo.base / "gone";
  fs::create_directories(repo.data);
  std::ofstream(repo.data / "projects.toml")
      << "[[projects]]\npath = \"" << repo.root.string() << "\"\nname = \"repo\"\nlast_opened = 10\n"
      << "[[projects]]\npath = \"" << missing.string() << "\"\nname = \"gone\"\nlast_opened = 20\n";
  auto run = repo.kavel({"migrate-stores", "--all", "--yes"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "  migrated \xe2\x86\x92 v3: " + repo.root.string() +
                         "\n\nmigrate-stores: 1 migrated, 0 already v3, 1 failed.\n");
  EXPECT_TRUE(run.err.starts_with("  FAILED:        " + missing.string() + " \xe2\x80\x94 ")) << run.err;
}

TEST(Desktop, NoCommandTakesTheInstanceLockOrJoinsTheLibrary) {
  KavelRepo repo;
  ASSERT_EQ(repo.kavel({"init"}).code, 0);
  for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"dash"}}) {
    auto run = repo.kavel(args);
    EXPECT_EQ(run.code, 0) << run.err;
    std::string pid = repo.read(repo.data / "ui-instance.lock");
    EXPECT_FALSE(pid.empty());
    EXPECT_EQ(pid.find_first_not_of("0123456789"), std::string::npos) << pid;
  }

  // Another instance holds the lock: the workspace goes into the library.
  auto held = platform::FileLock::try_acquire(repo.data / "ui-instance.lock");
  ASSERT_TRUE(held && held->has_value());
  auto run = repo.kavel({});
  fs::path root = git::resolve_store_root(repo.root);
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "Kavel is already running; added " + root.string() +
                         " to your project library \xe2\x80\x94 open it from the Library.\n");
  EXPECT_NE(repo.read(repo.data / "projects.toml").find(root.string()), std::string::npos);

  // A different data folder does not see that lock; an empty KAVEL_DATA_DIR
  // counts as unset.
  auto other = repo.kavel({}, std::nullopt, {{"KAVEL_DATA_DIR", ""}});
  EXPECT_EQ(other.code, 0);
  EXPECT_EQ(other.err.find("already running"), std::string::npos) << other.err;
  EXPECT_TRUE(fs::exists(repo.base / "config" / "kavel" / "data" / "ui-instance.lock"));
}

TEST(Reinstall, RefusesAFolderThatIsNotThisSourceTree) {
  KavelRepo repo;
  repo.write("CMakeLists.txt", "project(other LANGUAGES CXX)\n");
  auto run = repo.kavel({"reinstall", "--path", "."});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err,
            "Error: '.' is not the kavel source tree (no CMakeLists.txt declaring project(kavel) with src/main)\n");
}

}  // namespace
