// The built program in temporary git repositories: exact output, exit codes
// and what is left on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/help.hpp"
#include "core/json.hpp"
#include "main_dispatch/clock.hpp"
#include "git/repo.hpp"
#include "kavel_fixture.hpp"
#include "model/workspace/workspace.hpp"
#include "platform/file_lock.hpp"

namespace {

namespace fs = std::filesystem;

// Expected stderr, compared byte for byte in both guard modes, so any change to the wording has to
// be made here and in the program together. The escape \xe2\x80\x94 is the UTF-8 em dash. A hex
// escape swallows every hex digit that follows it, so the space after it is what ends it.
constexpr std::string_view kRgBlock =
    "BLOCKED by agent-guard: `rg` called with a short `-r` flag (e.g. -rn/-rln). In ripgrep, -r means --replace, "
    "NOT recursive \xe2\x80\x94 rg recurses by default. `rg -rn PAT` runs `rg --replace n PAT`: every match in the "
    "output is silently rewritten to the letter 'n', which reads exactly like corrupted data. Re-run as `rg -n PAT "
    "[PATH]`. If you genuinely want replacement output, spell out `--replace <text>`.\n";

TEST(Help, PrintsTheTreeTextsAndNeedsNoRepository) {
  // No git repository and no store: help has to work in a bare folder. The checks at the end rely
  // on nothing else being written to this root.
  KavelRepo plain(/*git_init=*/false);
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    int code;
  };
  // The expected texts come from the same render functions the program links, so the table checks
  // dispatch, streams and exit codes rather than the wording. Each topic dereferenced here must
  // exist, because render_help returns an optional. The last row shows that topics are case
  // sensitive: "list" is found, "List" is an error with exit code 1.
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
  // An empty root proves that no store or ignore file was created, and the data folder must not
  // have come into being either.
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
  // The first five rows use the shim form, where arguments after the first "--" belong to rg and a
  // refusal exits with 86. The others use the hook form, which reads a JSON call from stdin and
  // refuses with 2. "-nr" is refused because r sits in the bundle as a flag. "-er" passes because
  // -e takes the rest, "r", as its pattern. In "-- -- -rn" the second "--" ends rg's options, so
  // -rn is a pattern too. Input that is empty, not JSON or not UTF-8 lets the call through with 0.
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
  // Even a refusal leaves stdout empty; the reason goes to stderr alone. The input serves as the
  // failure label, and it is blank for the shim rows.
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
  // One string serves twice: as part of the expected output and, further down, as a command that
  // is really run. The printed advice therefore cannot drift from something that works. Its
  // pathspec after "--" limits the commit to the two ignore files, whatever else is staged.
  const std::string commit =
      "git add .gitignore .gitattributes && git commit -m \"Keep the kavel store out of the code branch\" -- "
      ".gitignore .gitattributes";
  EXPECT_EQ(first.out,
            "Initialized kavel project store in .\n"
            "Store: ./.kavel/ (sharded)\n"
            "Use the desktop UI to export markdown projections for humans.\n"
            "Kavel wrote its ignore rules into .gitignore and .gitattributes; commit them yourself (kavel never "
            "commits your files): " + commit + "\n");
  EXPECT_TRUE(fs::exists(repo.root / ".kavel" / "store.meta"));
  std::string ignore = repo.read(".gitignore");
  // Each pattern is looked up with its line break, so a longer rule that merely starts with the
  // same text does not match. The order of the rules is left open here.
  for (auto line : {".kavel/\n", "**/.kavel/*.local.toml\n", "**/.kavel/cache/\n", "**/.kavel/worktrees/\n"})
    EXPECT_NE(ignore.find(line), std::string::npos) << line;
  // The commit subject in the printed advice starts with "Keep", so finding that word in the log
  // would mean init had run the commit on its own.
  EXPECT_EQ(repo.git("log --oneline").find("Keep"), std::string::npos) << "init commits nothing itself";

  // Until then the status card names what makes the tree dirty.
  const std::string status_call =
      R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"kavel_status","arguments":{"root":")" +
      repo.root.string() + R"("}}})";
  // Sends one JSON-RPC line to the hub server and returns the code_branch part of the status card.
  // Two parses are needed: the reply is JSON, and the text of its first content item is a JSON
  // document of its own. The root path is pasted into the request without escaping, so it must not
  // contain quotes or backslashes.
  auto card = [&] {
    auto run = repo.kavel({"mcp", "--hub"}, status_call + "\n");
    auto answer = core::parse_json(run.out);
    EXPECT_TRUE(answer && answer->contains("result")) << run.out << run.err;
    return answer ? core::Json::parse((*answer)["result"]["content"][0]["text"].get<std::string>())["code_branch"]
                  : core::Json();
  };
  auto dirty = card();
  // Init has just created both ignore files and nobody has committed them, so exactly these two
  // count as dirty. The store folder is absent from the list because the new .gitignore already
  // covers it.
  EXPECT_EQ(dirty["dirty"], true);
  EXPECT_EQ(dirty["dirty_paths"], core::Json::parse(R"([".gitattributes", ".gitignore"])")) << dirty.dump();
  EXPECT_EQ(dirty["dirty_count"], 2);

  // The printed command leaves a clean tree, which the card reports.
  repo.git("status >/dev/null && " + commit);
  // With --untracked-files=all git would list each untracked file, so empty output also proves
  // that the store's own files are ignored and not just folded into one folder entry.
  EXPECT_EQ(repo.git("status --porcelain --untracked-files=all"), "");
  auto clean = card();
  EXPECT_EQ(clean["dirty"], false);
  // On a clean tree the key is left out altogether, not sent as an empty list. Whoever reads the
  // card must test for its presence.
  EXPECT_FALSE(clean.contains("dirty_paths")) << clean.dump();
  // A second init never claims there is something to commit.
  EXPECT_EQ(repo.kavel({"init"}).out.find("commit them"), std::string::npos);

  // Repeating init is an error and not a quiet success: code 1, nothing on stdout and the reason
  // on stderr. Only the start of the message is compared.
  auto second = repo.kavel({"init"});
  EXPECT_EQ(second.code, 1);
  EXPECT_EQ(second.out, "");
  EXPECT_TRUE(second.err.starts_with("Error: Project store already exists at .")) << second.err;
}

TEST(Dispatch, ServerAndMissingCommandsAnswerWithTheirCodes) {
  KavelRepo repo;
  auto setup = repo.kavel({"setup"});
  // Code 2 marks a command line that cannot be acted on, here a required flag left out and below
  // an unknown command. Failures while carrying out a valid command give 1 in the other tests.
  EXPECT_EQ(setup.code, 2);
  EXPECT_EQ(setup.err,
            "kavel setup: pass --user. This sets up the hub services and agent-host \n"
            "registrations for YOUR account; there is no system-wide form.\n");

  auto usage = repo.kavel({"no-such-command"});
  EXPECT_EQ(usage.code, 2);
  // The usage text itself is not pinned, just that there is some, so it can be reworded without
  // touching this test.
  EXPECT_FALSE(usage.err.empty());

  // Without a store no owner is started and nothing is written.
  auto front = repo.kavel({"mcp"});
  EXPECT_EQ(front.code, 0);
  EXPECT_EQ(front.out, "");
  EXPECT_EQ(front.err, "");
  EXPECT_FALSE(fs::exists(repo.root / ".kavel"));
}

TEST(Dispatch, WorkspaceCommandsAddTheStoreIgnoreRulesFirst) {
  KavelRepo repo;
  // Without a store a command fails and leaves the repository as it was.
  repo.write(".gitignore", "build/");  // no final line break
  // The exact code is left open here. What matters is that failing for want of a store comes
  // before any ignore rule is written, as the next two checks show.
  EXPECT_NE(repo.kavel({"status"}).code, 0);
  EXPECT_EQ(repo.read(".gitignore"), "build/");
  EXPECT_FALSE(std::filesystem::exists(repo.root / ".gitattributes"));

  ASSERT_EQ(repo.kavel({"init"}).code, 0);
  // Puts back the state from before init: a .gitignore whose last line is not terminated, and no
  // .gitattributes. The next command has to repair both.
  repo.write(".gitignore", "build/");
  std::filesystem::remove(repo.root / ".gitattributes");
  repo.kavel({"status"});
  // The line break after "build/" has to be added before the first rule. Plain appending would
  // give "build/.kavel/", a single pattern that ignores neither folder as intended.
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
  // A freshly initialised store is not yet v3, which is why it is listed. Without --yes the
  // command only reports.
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

  // That one project is still there to migrate proves the preview really changed nothing.
  auto convert = repo.kavel({"migrate-stores", "--yes"});
  EXPECT_EQ(convert.code, 0) << convert.err;
  EXPECT_EQ(convert.out, "  migrated \xe2\x86\x92 v3: .\n\nmigrate-stores: 1 migrated, 0 already v3, 0 failed.\n");
  // Converting again is harmless: a store already at v3 is counted in its own column and the exit
  // code stays 0, so the command can be repeated after a partial failure.
  auto again = repo.kavel({"migrate-stores", "--yes"});
  EXPECT_EQ(again.code, 0) << again.err;
  EXPECT_EQ(again.out, "  already v3:    .\n\nmigrate-stores: 0 migrated, 1 already v3, 0 failed.\n");

  // With --all the projects come from the library in the data folder and not from the current
  // directory. This repository was never registered there, so the list is empty, which counts as
  // success.
  auto library = repo.kavel({"migrate-stores", "--all"});
  EXPECT_EQ(library.code, 0);
  EXPECT_EQ(library.out, "migrate-stores: no projects to migrate.\n");
}

TEST(MigrateStores, AFailingProjectDoesNotStopTheOthers) {
  KavelRepo repo;
  ASSERT_EQ(repo.kavel({"init"}).code, 0);
  // This path is registered below but no folder is ever made for it, and that is what makes the
  // project fail.
  fs::path missing = repo.base / "gone";
  // The library file is written by hand, so its folder must exist first; an ofstream does not
  // create directories. The stream is a temporary and closes at the end of the statement, so the
  // contents are on disk before the program starts.
  fs::create_directories(repo.data);
  std::ofstream(repo.data / "projects.toml")
      << "[[projects]]\npath = \"" << repo.root.string() << "\"\nname = \"repo\"\nlast_opened = 10\n"
      << "[[projects]]\npath = \"" << missing.string() << "\"\nname = \"gone\"\nlast_opened = 20\n";
  // One good and one bad project: the good one is still converted, the totals read 1 migrated and
  // 1 failed, and a single failure is enough for exit code 1. Successes are listed on stdout,
  // failures on stderr.
  auto run = repo.kavel({"migrate-stores", "--all", "--yes"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out, "  migrated \xe2\x86\x92 v3: " + repo.root.string() +
                         "\n\nmigrate-stores: 1 migrated, 0 already v3, 1 failed.\n");
  // Only the part up to the dash is compared; the cause that follows is left open.
  EXPECT_TRUE(run.err.starts_with("  FAILED:        " + missing.string() + " \xe2\x80\x94 ")) << run.err;
}

TEST(Desktop, NoCommandTakesTheInstanceLockOrJoinsTheLibrary) {
  KavelRepo repo;
  ASSERT_EQ(repo.kavel({"init"}).code, 0);
  // No display here: the window cannot open, after the lock was taken.
  const std::vector<std::pair<std::string, std::optional<std::string>>> headless = {
      {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"GDK_BACKEND", "x11"}};
  const std::string no_display = "kavel: cannot open the desktop window: no display (DISPLAY=)\n";
  // No arguments and "dash" must behave alike. The second round also finds the lock file written
  // by the first and must not take it for a running instance.
  for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"dash"}}) {
    auto run = repo.kavel(args, std::nullopt, headless);
    EXPECT_EQ(run.code, 1);
    EXPECT_EQ(run.err, no_display);
    // The lock file holds the process number as bare digits, with no line break, and it stays on
    // disk after the process has ended.
    std::string pid = repo.read(repo.data / "ui-instance.lock");
    EXPECT_FALSE(pid.empty());
    EXPECT_EQ(pid.find_first_not_of("0123456789"), std::string::npos) << pid;
  }

  // A file left by an instance that has ended is taken over.
  std::ofstream(repo.data / "ui-instance.lock", std::ios::trunc) << "99999999";
  EXPECT_EQ(repo.kavel({}, std::nullopt, headless).code, 1);
  std::string taken = repo.read(repo.data / "ui-instance.lock");
  // The old number must be gone, which shows that the new process took the lock and wrote its own
  // number.
  EXPECT_NE(taken, "99999999");
  EXPECT_EQ(taken.find_first_not_of("0123456789"), std::string::npos) << taken;

  // Another instance holds the lock: the workspace goes into the library.
  auto held = platform::FileLock::try_acquire(repo.data / "ui-instance.lock");
  // Two layers are checked: the outer one says the attempt itself worked, the inner one that the
  // lock was obtained. The variable has to stay alive until the end of the test, because the runs
  // below depend on this process holding the lock.
  ASSERT_TRUE(held && held->has_value());
  auto run = repo.kavel({}, std::nullopt, headless);
  // The message names the root as the program resolves it, which may be spelled differently from
  // repo.root, so the expected text goes through the same function.
  fs::path root = git::resolve_store_root(repo.root);
  // Handing the workspace to the running instance counts as success. The headless environment does
  // not matter this time, since no window is attempted.
  EXPECT_EQ(run.code, 0);
  EXPECT_EQ(run.err, "Kavel is already running; added " + root.string() +
                         " to your project library \xe2\x80\x94 open it from the Library.\n");
  EXPECT_NE(repo.read(repo.data / "projects.toml").find(root.string()), std::string::npos);

  // A different data folder does not see that lock; an empty KAVEL_DATA_DIR
  // counts as unset.
  auto other_env = headless;
  // The held lock lies in the test's data folder. With the variable empty the program falls back
  // to another folder, finds no lock there and goes on to the display error, hence code 1 and no
  // "already running".
  other_env.emplace_back("KAVEL_DATA_DIR", "");
  auto other = repo.kavel({}, std::nullopt, other_env);
  EXPECT_EQ(other.code, 1);
  EXPECT_EQ(other.err.find("already running"), std::string::npos) << other.err;
  // The per-user fallback folder lies under the test's own XDG folders.
  EXPECT_TRUE(fs::exists(repo.base / "share" / "kavel" / "data" / "ui-instance.lock") ||
              fs::exists(repo.base / "config" / "kavel" / "data" / "ui-instance.lock"));
}

// A source tree that declares the project and whose build makes small
// stand-ins of the four files: reinstall builds it and installs every one,
// each old file renamed aside, and the next run clears those away.
TEST(Reinstall, InstallsTheWholeSetBesideEachOther) {
  // No git repository is needed: the source tree is recognised by its CMake files alone.
  KavelRepo repo(false);
  // file(WRITE) runs while CMake configures, so the four files exist before anything is built, and
  // the custom target only gives the build a target named kavel. Each file holds its own name and
  // a line break, which tells a new file from an old one. The doubled backslash leaves \n for
  // CMake to interpret.
  const std::string made =
      "foreach(name kavel kavel-desktop stavik libkavel_http_get.so)\n"
      "  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${name} \"${name}\\n\")\n"
      "endforeach()\n"
      "add_custom_target(kavel ALL)\n";
  repo.write("CMakeLists.txt", "cmake_minimum_required(VERSION 3.20)\nproject(kavel LANGUAGES NONE)\nadd_subdirectory(src/main)\n");
  repo.write("src/main/CMakeLists.txt", made);
  const fs::path bin = repo.home / ".local" / "bin";
  fs::create_directories(bin);
  // Two of the four names are already taken, so the first run replaces two files and merely adds
  // the other two. The counts below depend on this.
  std::ofstream(bin / "kavel") << "old kavel\n";
  std::ofstream(bin / "stavik") << "old stavik\n";

  auto first = repo.kavel({"reinstall", "--path", "."});
  ASSERT_EQ(first.code, 0) << first.out << first.err;
  for (const char* name : {"kavel", "kavel-desktop", "stavik", "libkavel_http_get.so"}) {
    // New contents under the final name show that the file was replaced. The hidden
    // ".<name>.installing" file checked below is a passing step and must not be left behind.
    EXPECT_EQ(repo.read(bin / name), std::string(name) + "\n") << name;
    EXPECT_TRUE(fs::status(bin / name).permissions() != fs::perms::none) << name;
    EXPECT_FALSE(fs::exists(bin / ("." + std::string(name) + ".installing"))) << name;
  }
  EXPECT_NE(first.out.find("  installed: kavel, kavel-desktop, stavik, libkavel_http_get.so\n"), std::string::npos)
      << first.out;
  // The renamed files carry a suffix after ".old-" that is not fixed, so they are identified by
  // their contents. They are sorted because a directory is listed in no particular order. Two
  // entries are expected, as just two files existed beforehand.
  std::vector<std::string> aside;
  for (const auto& entry : fs::directory_iterator(bin))
    if (entry.path().filename().string().find(".old-") != std::string::npos) aside.push_back(repo.read(entry.path()));
  std::sort(aside.begin(), aside.end());
  EXPECT_EQ(aside, (std::vector<std::string>{"old kavel\n", "old stavik\n"}));

  // The next run clears the files the first one renamed aside.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  auto second = repo.kavel({"reinstall", "--path", "."});
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_NE(second.out.find("  cleaned stranded images:\n"), std::string::npos) << second.out;
  std::size_t old_files = 0;
  for (const auto& entry : fs::directory_iterator(bin))
    if (entry.path().filename().string().find(".old-") != std::string::npos) ++old_files;
  // The first run left 2 files aside. The second removes those, then replaces all 4 installed
  // files and renames each aside, so 4 remain. Without the cleaning there would be 6. The pause of
  // 1100 ms puts the two runs in different whole seconds.
  EXPECT_EQ(old_files, 4u);
}

TEST(Reinstall, RefusesAFolderThatIsNotThisSourceTree) {
  KavelRepo repo;
  // Declares another project and has no src/main, so the folder is refused before any build. The
  // error repeats the path as typed, '.', and not its absolute form.
  repo.write("CMakeLists.txt", "project(other LANGUAGES CXX)\n");
  auto run = repo.kavel({"reinstall", "--path", "."});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.err,
            "Error: '.' is not the kavel source tree (no CMakeLists.txt declaring project(kavel) with src/main)\n");
}

}  // namespace

namespace {

// The smallest complete Scope Contract: all four fields, each with a value. Tests that file an
// issue write it to scope.md first; half.md further down stops after the second field.
constexpr std::string_view kScope =
    "**Concrete change:** a\n**Main surface:** b\n**Proof of done:** c\n**Out of scope:** d\n";
// Printed on stderr when an issue is filed without an urgency label. It is a hint, so the command
// still succeeds.
constexpr std::string_view kUrgencyNote =
    "Note: assess urgency at creation with --labels: urgent=cross-plan interrupt, important=high-value active-plan "
    "work, mid=normal, later=deferred, shelved=retained/excluded; or intentionally leave it unlabeled (DEC-90).\n";

// Returns the subjects on the store's own ref, newest first, so front() is the latest commit.
// Before the first store commit the ref does not exist and git log fails, which is reported as an
// empty list. An empty result therefore does not tell "no commits" from "git could not run".
std::vector<std::string> store_commits(const KavelRepo& repo) {
  platform::CommandSpec spec;
  spec.program = "git";
  spec.args = {"log", "--format=%s", "refs/kavel/store"};
  spec.cwd = repo.root;
  auto run = platform::run_command(spec);
  std::vector<std::string> subjects;
  if (!run.succeeded()) return subjects;
  std::istringstream lines(run.out);
  for (std::string line; std::getline(lines, line);) subjects.push_back(line);
  return subjects;
}

// A repository with a store and two issues in the plan "alpha".
struct IssueRepo : KavelRepo {
  // The first title creates the plan with new:"alpha", the second joins it by name, so the order
  // matters. The issues become ISS-01 and ISS-02 with one store commit each. ASSERT macros return
  // from the function and cannot be used in a constructor, so a failed setup is reported but the
  // test goes on. The comparison goes through std::string because comparing two char pointers
  // would not compare the text.
  IssueRepo() {
    EXPECT_EQ(kavel({"init"}).code, 0);
    write("scope.md", std::string(kScope));
    for (auto title : {"First issue", "Second issue"}) {
      auto run = kavel({"new", title, "--plan", title == std::string("First issue") ? "new:\"alpha\"" : "alpha",
                        "--decisions", "none", "--depends-on", "none", "--description-file", "scope.md", "--labels",
                        "feat,mid"});
      EXPECT_EQ(run.code, 0) << run.err;
    }
  }
};

}  // namespace

TEST(New, FilesAnIssueAndCommitsTheStore) {
  KavelRepo repo;
  ASSERT_EQ(repo.kavel({"init"}).code, 0);
  repo.write("scope.md", std::string(kScope));
  // Init creates the store without committing to its ref; the first commit comes with the first
  // issue.
  EXPECT_TRUE(store_commits(repo).empty());

  // "NONE" and " none " show that the keyword is trimmed and matched without regard to case. The
  // one label is unknown and gets stripped, which leaves the issue without an urgency label, so
  // both notes appear, the stripping note first.
  auto run = repo.kavel({"new", "Fix login", "--plan", "new:\"alpha\"", "--decisions", "NONE", "--depends-on",
                         " none ", "--description-file", "scope.md", "--labels", "bogus"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "Created [ISS-01] Fix login\n");
  EXPECT_TRUE(run.err.starts_with("Note: unknown label(s) stripped: bogus. Valid: ")) << run.err;
  EXPECT_TRUE(run.err.ends_with(kUrgencyNote)) << run.err;
  EXPECT_EQ(store_commits(repo), std::vector<std::string>{"chore(kavel): commit store mutation"});
}

TEST(New, RefusesBeforeWritingAnything) {
  KavelRepo repo;
  ASSERT_EQ(repo.kavel({"init"}).code, 0);
  repo.write("scope.md", std::string(kScope));
  repo.write("half.md", "**Concrete change:** a\n**Main surface:** b\n");
  const std::string plans = "Existing plans: (none yet \xe2\x80\x94 create one with new:\"<name>\")\n";
  const std::string syntax =
      "A valid Scope Contract uses this exact syntax:\n\n**Concrete change:** <...>\n**Main surface:** <...>\n"
      "**Proof of done:** <...>\n**Out of scope:** <...>\n\nUse: kavel new \"<title>\" --description-file <file>\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Several rows lack more than one thing, so the table also fixes which error wins. Row two has
  // no description either, yet the plan is reported. The row with six labels has no --decisions,
  // yet the label count is reported. Those six are unknown names, so they are counted before
  // unknown ones are stripped. A lone "," is an empty list and not the same as "none".
  const Case cases[] = {
      {{"new", "t", "--decisions", "none", "--depends-on", "none", "--description-file", "scope.md"},
       "Error: issue creation requires an explicit plan target.\n\nAccepted forms (DEC-55 \xe2\x80\x94 a named plan "
       "is required):\n--plan <existing-plan-name>\n--plan new:\"<name>\"\n\n" + plans},
      {{"new", "t", "--plan", "nowhere", "--decisions", "none", "--depends-on", "none"},
       "Error: unknown plan target 'nowhere'.\n\nAccepted forms (DEC-55 \xe2\x80\x94 a named plan is required):\n"
       "--plan <existing-plan-name>\n--plan new:\"<name>\"\n\n" + plans},
      {{"new", "t", "--plan", "new:p", "--decisions", "none", "--depends-on", "none", "--labels", "mid"},
       "Error: description is required and must contain a complete Scope Contract.\n\n" + syntax},
      {{"new", "t", "--plan", "new:p", "--description", "x", "--description-file", "scope.md"},
       "Error: Use either --description or --description-file, not both (got scope.md)\n"},
      {{"new", "t", "--plan", "new:p", "--labels", "a,b,c,d,e,f", "--description-file", "scope.md"},
       "Error: too many labels: 6 given, max is 5\n"},
      {{"new", "t", "--plan", "new:p", "--description-file", "scope.md", "--labels", "mid", "--depends-on", "none"},
       "Error: issue creation requires an explicit ADR linkage.\n\nLink the governing decision(s):  --decisions "
       "DEC-31,DEC-30\nOr assert none constrains it:    --decisions none\n\n(presence required, not correctness "
       "\xe2\x80\x94 ADR-02 / DEC-12)\n"},
      {{"new", "t", "--plan", "new:p", "--description-file", "scope.md", "--labels", "mid", "--decisions", ",",
        "--depends-on", "none"},
       "Error: --decisions was empty. Use `--decisions none` to assert no ADR constrains this issue.\n"},
      {{"new", "t", "--plan", "new:p", "--description-file", "scope.md", "--labels", "mid", "--decisions", "none"},
       "Error: issue creation requires an explicit blocker declaration.\n\nDeclare the blocking issue(s):   "
       "--depends-on CLI-31,STOR-09\nOr assert none blocks it:        --depends-on none\n\n(presence required, not "
       "correctness \xe2\x80\x94 DEC-43)\n"},
      {{"new", "t", "--plan", "new:p", "--description-file", "scope.md", "--labels", "mid", "--decisions", "none",
        "--depends-on", "none", "--status", "bogus"},
       "Error: Invalid status 'bogus': expected active, backlog, or done\n"},
  };
  // All rows share one repository, so a refusal that wrote something after all would show up in
  // the commit check at the end.
  for (const auto& c : cases) {
    auto run = repo.kavel(c.args);
    EXPECT_EQ(run.code, 1) << c.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
  }
  // This input also lacks --decisions, but the contract is checked first. Just the fields not
  // found are listed, in the order of the contract.
  auto half = repo.kavel({"new", "t", "--plan", "new:p", "--description-file", "half.md", "--labels", "mid"});
  EXPECT_EQ(half.code, 1);
  EXPECT_TRUE(half.err.starts_with("Error: incomplete Scope Contract. Missing fields:\n  - Proof of done\n  - Out of "
                                   "scope\n\nA valid Scope Contract"))
      << half.err;
  EXPECT_TRUE(store_commits(repo).empty());
}

TEST(IssueCommands, EditRetireRenameDeleteWithCommits) {
  IssueRepo repo;
  std::size_t commits = store_commits(repo).size();
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    int code;
    bool commits;
  };
  // The rows run in order on one store and build on each other. ISS-02 becomes ISS-07, so decline
  // must use the new id. Two comments are added at 0 and 1 before number 1 is removed. ISS-01 is
  // deleted last because earlier rows need it. A comment without an author shows a dash in its
  // place.
  const Case cases[] = {
      {{"set", "ISS-02", "done"}, "",
       "Error: Use `kavel land ISS-02` to mark an issue done once it is accepted into the main branch\n", 1, false},
      {{"set", "ISS-02", "later"}, "", "Error: Invalid status 'later': expected active, backlog, or done\n", 1, false},
      {{"set", "ISS-77", "backlog"}, "", "Error: Issue ISS-77 not found\n", 1, false},
      {{"comment", "add", "ISS-01", "first line\r\nsecond line\n"}, "Added comment to ISS-01 (\xe2\x80\x94)\n", "", 0,
       true},
      {{"comment", "add", "ISS-01", "--author", "bob", "x"}, "Added comment to ISS-01 (bob)\n", "", 0, true},
      {{"comment", "add", "ISS-01"}, "", "Error: provide comment text or --text-file\n", 1, false},
      // A refused comment change fails the command and is not committed.
      {{"comment", "edit", "ISS-01", "9", "y"}, "", "Error: Comment index 9 out of range for ISS-01\n", 1, false},
      {{"comment", "add", "ISS-99", "x"}, "", "Error: Issue ISS-99 not found\n", 1, false},
      {{"comment", "remove", "ISS-01", "1"}, "Removed comment 1 from ISS-01\n", "", 0, true},
      {{"comment", "list", "ISS-02"}, "No comments on ISS-02.\n", "", 0, false},
      {{"comment", "list", "ISS-99"}, "", "Error: Issue ISS-99 not found\n", 0, false},
      {{"shelve", "ISS-02", "--reason", "later"}, "", "", 1, false},
      {{"rename-id", "ISS-02", "ISS-07"}, "Renamed ISS-02 \xe2\x86\x92 ISS-07\n", "", 0, true},
      {{"decline", "ISS-07", "--reason", "not needed"}, "Declined [ISS-07]\n", "", 0, true},
      {{"delete", "ISS-01", "--force"}, "Deleted [ISS-01] First issue\nPruned 1 plan entry referencing ISS-01.\n", "",
       0, true},
  };
  for (const auto& c : cases) {
    auto run = repo.kavel(c.args);
    EXPECT_EQ(run.code, c.code) << c.args[0] << " " << c.args[1] << ": " << run.err;
    EXPECT_EQ(run.out, c.out) << c.args[0] << " " << c.args[1];
    // An expected code of 1 with an empty err is shorthand for "some error, wording not pinned";
    // the shelve row uses it. All other rows compare stderr exactly.
    if (c.code == 1 && c.err.empty()) {
      EXPECT_TRUE(run.err.starts_with("Error: ")) << run.err;
    } else {
      EXPECT_EQ(run.err, c.err) << c.args[0] << " " << c.args[1];
    }
    std::size_t now = store_commits(repo).size();
    // An unchanged store leaves the ref where it is, so a command that
    // commits adds at most one commit; a refused command adds none.
    if (!c.commits) {
      EXPECT_EQ(now, commits) << c.args[0] << " " << c.args[1];
    }
    EXPECT_LE(now, commits + 1);
    // The baseline moves along with each row, so the limits above apply to one command and not to
    // the sum of all.
    commits = now;
  }
}

// A deleted issue leaves no reference behind in the same write, and its
// number is never given to a later issue, where a reference kept anywhere
// (another clone, a commit message) would name that one instead.
TEST(IssueCommands, ADeletedIssueLeavesNoReferenceAndItsNumberIsNotGivenAgain) {
  IssueRepo repo;
  auto file = [&](const std::string& title) {
    return repo.kavel({"new", title, "--plan", "alpha", "--decisions", "none", "--depends-on", "none",
                       "--description-file", "scope.md", "--labels", "mid"});
  };
  EXPECT_EQ(file("Third issue").out, "Created [ISS-03] Third issue\n");
  // ISS-01 names ISS-03 twice, as a link and as a blocker, and ISS-02 names it once. That is three
  // references in two issues, and the message below counts issues: "of 2 issues".
  ASSERT_EQ(repo.kavel({"edit", "ISS-01", "--links", "ISS-03", "--depends-on", "ISS-03,ISS-02"}).code, 0);
  ASSERT_EQ(repo.kavel({"edit", "ISS-02", "--links", "ISS-03"}).code, 0);
  const std::size_t commits = store_commits(repo).size();
  auto deleted = repo.kavel({"delete", "ISS-03", "--force"});
  EXPECT_EQ(deleted.code, 0) << deleted.err;
  EXPECT_EQ(deleted.out,
            "Deleted [ISS-03] Third issue\nRemoved ISS-03 from the links and blockers of 2 issues.\n"
            "Pruned 1 plan entry referencing ISS-03.\n");
  // The deletion, the cleanup in both other issues and the pruned plan entry land in one commit,
  // so no state of the ref contains a dangling reference.
  EXPECT_EQ(store_commits(repo).size(), commits + 1);
  auto shown = repo.kavel({"show", "ISS-01"});
  EXPECT_EQ(shown.out.find("ISS-03"), std::string::npos) << shown.out;
  // Only the deleted id is taken out of the list of blockers; ISS-02, set by the same edit, has to
  // survive.
  EXPECT_NE(shown.out.find("Depends on: ISS-02\n"), std::string::npos) << shown.out;
  EXPECT_EQ(repo.kavel({"show", "ISS-02"}).out.find("ISS-03"), std::string::npos);

  // The highest number stays taken, also once the process that deleted it
  // is gone.
  EXPECT_EQ(file("Fourth issue").out, "Created [ISS-04] Fourth issue\n");
  ASSERT_EQ(repo.kavel({"delete", "ISS-04", "--force"}).code, 0);
  // Only ISS-01 and ISS-02 are left, so counting up from the highest existing issue would give
  // ISS-03 again. Each command is its own process, so the last number used has to be kept in the
  // store.
  EXPECT_EQ(file("Fifth issue").out, "Created [ISS-05] Fifth issue\n");
}

TEST(IssueCommands, CommentListShowsDatesAuthorsAndLines) {
  IssueRepo repo;
  ASSERT_EQ(repo.kavel({"comment", "add", "ISS-01", "--author", "alice", "a\r\nb\n"}).code, 0);
  repo.write("note.txt", "from file");
  // When both are given, the file wins and the positional text is dropped without a message.
  ASSERT_EQ(repo.kavel({"comment", "add", "ISS-01", "ignored", "--text-file", "note.txt"}).code, 0);
  auto run = repo.kavel({"comment", "list", "ISS-01"});
  EXPECT_EQ(run.code, 0);
  // Built with the program's own clock and date format, so the expected text follows any change of
  // format.
  std::string today = main_dispatch::format_short_date(main_dispatch::now_rfc3339());
  // The input "a\r\nb\n" shows as two lines: the carriage return is gone and the final break adds
  // no blank third line. Comments are numbered from 0, and these are the numbers that edit and
  // remove take.
  EXPECT_EQ(run.out, "Comments on ISS-01 (2):\n  [0] [" + today + "] alice\n      a\n      b\n  [1] [" + today +
                         "] \xe2\x80\x94\n      from file\n");
}

TEST(People, AddListUseWhoamiAndTheirExitCodes) {
  IssueRepo repo;
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    int code;
  };
  // The rows depend on each other: whoami and list are asked before and after alice exists. Ids
  // are trimmed and lowercased, so " Alice " is stored as alice and "ALICE" finds her. The merge
  // row is refused for the same reason, as " ALICE" turns into the source id itself. Having no
  // current person or an empty list is an answer and not an error.
  const Case cases[] = {
      {{"people", "whoami"}, "No current person set. Use `kavel people use <user_id>`.\n", "", 0},
      {{"people", "list"}, "No people registered. Use `kavel people add <user_id> \"<name>\"`\n", "", 0},
      {{"people", "add", " Alice ", "Alice A", "--avatar", "A", "--title", "Lead", "--bio", "Builds things"},
       "Added person 'alice'\n", "", 0},
      {{"people", "add", "bo.b", "Bob"}, "",
       "Error: Person user_id may only contain letters, digits, hyphens, or underscores\n", 1},
      {{"people", "use", "carol"}, "",
       "Error: Person 'carol' not found \xe2\x80\x94 register with `kavel people add` first\n", 1},
      {{"people", "use", "ALICE"}, "Current person set to 'alice' (machine-local)\n", "", 0},
      {{"people", "whoami"}, "Current person: Alice A (alice)\n", "", 0},
      {{"people", "list"}, "  alice \xe2\x80\x94 Alice A (A)\n      Lead\n      Builds things\n", "", 0},
      {{"people", "merge", "alice", " ALICE", "--prefer", "source"}, "",
       "Error: Person merge source and survivor must be different\n", 1},
  };
  for (const auto& c : cases) {
    auto run = repo.kavel(c.args);
    EXPECT_EQ(run.code, c.code) << c.args[1];
    EXPECT_EQ(run.out, c.out) << c.args[1];
    EXPECT_EQ(run.err, c.err) << c.args[1];
  }
}

TEST(People, MergeCommitsWithItsOwnMessage) {
  IssueRepo repo;
  ASSERT_EQ(repo.kavel({"people", "add", "alice", "Alice", "--title", "A"}).code, 0);
  ASSERT_EQ(repo.kavel({"people", "add", "al", "Al", "--title", "B"}).code, 0);
  ASSERT_EQ(repo.kavel({"people", "use", "al"}).code, 0);
  // The source comes first, the survivor second. Name and title differ between the two profiles,
  // so --prefer has to settle both, and "survivor" keeps "Alice" and "A".
  auto run = repo.kavel({"people", "merge", "al", "alice", "--prefer", "survivor"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out,
            "Merged 'al' into 'alice' (owner refs: 0, completed-by refs: 0)\n"
            "Resolved profile conflicts by --prefer: name, title\n");
  EXPECT_EQ(store_commits(repo).front(), "chore(kavel): commit person merge");
  // The current person was al, who no longer exists. The merge moves that setting to the survivor,
  // otherwise it would point at an unknown id.
  EXPECT_EQ(repo.kavel({"people", "whoami"}).out, "Current person: Alice (alice)\n");
}

TEST(Lint, CleanStorePasses) {
  IssueRepo repo;
  auto run = repo.kavel({"lint"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "Lint passed: no issues found.\n");
  // The two commits are the ones made while the fixture filed its issues.
  EXPECT_TRUE(store_commits(repo).size() == 2) << "lint must not commit";
}

TEST(StoreCommit, AFailedCommitTurnsSuccessIntoExitOne) {
  // Another writer holds the store ref's lock: the handler succeeds, the
  // commit of the ref cannot.
  IssueRepo repo;
  auto before = store_commits(repo);
  // Git updates a ref by creating "<ref>.lock" and gives up if that file exists, so an empty file
  // is enough to block it. The folder refs/kavel has to exist for this to work; the fixture's
  // earlier commits created it.
  std::ofstream(repo.root / ".git" / "refs" / "kavel" / "store.lock") << "";
  auto run = repo.kavel({"people", "add", "alice", "Alice"});
  // The handler prints its success line before the commit is tried, so stdout alone does not tell
  // whether the change was committed; the exit code does.
  EXPECT_EQ(run.out, "Added person 'alice'\n");
  EXPECT_EQ(run.code, 1);
  EXPECT_TRUE(run.err.starts_with("Error: ")) << run.err;
  // The first line break is also the last character, which means exactly one line.
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one error line: " << run.err;
  std::filesystem::remove(repo.root / ".git" / "refs" / "kavel" / "store.lock");
  EXPECT_EQ(store_commits(repo), before);
}

TEST(StoreCommit, AFailingHandlerIsNotCommitted) {
  IssueRepo repo;
  auto before = store_commits(repo);
  // The target id is already in use, so the rename is refused, and the commit step that normally
  // follows a command must not run.
  EXPECT_EQ(repo.kavel({"rename-id", "ISS-01", "ISS-02"}).code, 1);
  EXPECT_EQ(store_commits(repo), before);
}

TEST(IssueCommands, EditChangesFieldsOrRefuses) {
  IssueRepo repo;
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    int code;
  };
  const Case cases[] = {
      {{"edit", "ISS-01", "--title", "Renamed title"}, "Edited [ISS-01]\n", "", 0},
      {{"edit", "ISS-01"}, "", "Error: edit requires explicit field options; markdown editor mode has been removed\n",
       1},
      {{"edit", "ISS-09", "--title", "x"}, "", "Error: Issue ISS-09 not found\n", 1},
  };
  for (const auto& c : cases) {
    auto before = store_commits(repo).size();
    auto run = repo.kavel(c.args);
    EXPECT_EQ(run.code, c.code) << c.args.back();
    EXPECT_EQ(run.out, c.out) << c.args.back();
    EXPECT_EQ(run.err, c.err) << c.args.back();
    // A successful edit adds exactly one commit and a refused one adds none. The count is taken
    // anew before each row.
    EXPECT_EQ(store_commits(repo).size(), before + (c.code == 0 ? 1 : 0)) << c.args.back();
  }
}

// Filing and `edit --labels` hold labels to one rule: trimmed, a repeat
// dropped, more than five refused, labels the registry lacks stripped with
// the same note.
TEST(IssueCommands, EditAndNewHoldLabelsToTheFilingRule) {
  IssueRepo repo;
  const std::string valid =
      "Valid: agent, api, breaking, chore, cleanup, config, decision, docs, dx, enforcement, feat, fix, "
      "generated-draft, important, later, lint, mid, model, multi-agent, naming, perf, refactor, routine, safety, "
      "shelved, test, urgent, ux\n";
  // Reads the labels from the store through the model library, read-only and as stored, so the
  // test sees what was saved and not what a command prints. An unknown id returns a marker text,
  // which makes the comparison fail with a readable message.
  const auto stored_labels = [&](std::string_view id) {
    auto workspace = model::workspace::open_workspace(
        repo.root, model::workspace::OpenOptions::as_stored(model::workspace::LoadMode::ReadOnly));
    EXPECT_TRUE(workspace) << workspace.error().text();
    for (const auto& issue : workspace->issues)
      if (issue.id == id) return issue.labels;
    return std::vector<std::string>{{"no such issue"}};
  };
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    std::vector<std::string> labels;  // ISS-01's afterwards
  };
  // Row one: the blank entry falls away, the repeats of ux and bogus are dropped, then bogus is
  // stripped and named once, leaving ux and mid. Row two: six times ux is refused, so the limit
  // counts repeats as well. Row one has six entries too but passes, so blanks are not counted.
  // Refused rows keep the labels of the row before, and the last row replaces the set instead of
  // adding to it.
  const Case cases[] = {
      {{"edit", "ISS-01", "--labels", " ux ,bogus,ux, ,mid,bogus"}, "Edited [ISS-01]\n",
       "Note: unknown label(s) stripped: bogus. " + valid, {"ux", "mid"}},
      {{"edit", "ISS-01", "--labels", "ux,ux,ux,ux,ux,ux"}, "", "Error: too many labels: 6 given, max is 5\n",
       {"ux", "mid"}},
      {{"edit", "ISS-01", "--labels", "a,b,c,d,e,f"}, "", "Error: too many labels: 6 given, max is 5\n", {"ux", "mid"}},
      {{"edit", "ISS-01", "--labels", "fix,fix"}, "Edited [ISS-01]\n", "", {"fix"}},
  };
  for (const auto& c : cases) {
    auto run = repo.kavel(c.args);
    // The expected code follows from the text: "Error:" means refused, while "Note:" accompanies a
    // change that was made.
    EXPECT_EQ(run.code, c.err.starts_with("Error:") ? 1 : 0) << c.args.back();
    EXPECT_EQ(run.out, c.out) << c.args.back();
    EXPECT_EQ(run.err, c.err) << c.args.back();
    EXPECT_EQ(stored_labels("ISS-01"), c.labels) << c.args.back();
  }
  auto filed = repo.kavel({"new", "Third issue", "--plan", "alpha", "--decisions", "none", "--depends-on", "none",
                           "--description-file", "scope.md", "--labels", "mid, fix,mid"});
  EXPECT_EQ(filed.code, 0) << filed.err;
  // Repeats are dropped in favour of the first occurrence and the order given is kept: "mid,
  // fix,mid" is stored as mid, fix.
  EXPECT_EQ(stored_labels("ISS-03"), (std::vector<std::string>{"mid", "fix"}));
}

TEST(ResolveStore, NothingToResolveInASingleCheckout) {
  IssueRepo repo;
  auto run = repo.kavel({"resolve-store"});
  EXPECT_EQ(run.code, 0) << run.err;
  // Finding nothing to do is success, so the command can be run without checking for conflicts
  // first.
  EXPECT_EQ(run.out, "No same-record store conflicts to resolve.\n");
}

TEST(Decompose, FilesAChildAndLinksExistingIssues) {
  IssueRepo repo;
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    int code;
  };
  // With a title the command files a new issue and takes the same declarations as new. With --link
  // it attaches existing issues and needs none of them. Giving neither is an error, and so is an
  // unknown parent, even when the issue to link exists.
  const Case cases[] = {
      {{"decompose", "ISS-01", "Child", "--decisions", "none", "--depends-on", "none", "--description-file",
        "scope.md", "--labels", "mid"},
       "Created child [ISS-03] Child\n", "", 0},
      {{"decompose", "ISS-01", "--link", "ISS-02"}, "Linked under [ISS-01]: ISS-02\n", "", 0},
      {{"decompose", "ISS-01"}, "",
       "Error: decompose needs a child title (to file a new issue) and/or --link <id> (to attach existing issues "
       "under the parent).\n",
       1},
      {{"decompose", "ISS-42", "--link", "ISS-02"}, "", "Error: Parent issue 'ISS-42' not found\n", 1},
  };
  for (const auto& c : cases) {
    auto run = repo.kavel(c.args);
    EXPECT_EQ(run.code, c.code) << c.args.back();
    EXPECT_EQ(run.out, c.out) << c.args.back();
    EXPECT_EQ(run.err, c.err) << c.args.back();
  }
}

TEST(LinkedProjects, LinkListAndRelink) {
  IssueRepo repo;
  KavelRepo other;
  ASSERT_EQ(other.kavel({"init"}).code, 0);
  fs::path sibling = repo.base / "My_Tool";
  // Gives the second project a fixed folder name, because the default key and display name are
  // taken from it. Afterwards other.root points to nothing, so the path in sibling has to be used
  // from here on.
  fs::rename(other.root, sibling);
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    int code;
  };
  // The default key comes from the folder name, lowercased and with "_" turned into "-": My_Tool
  // becomes my-tool, while the display name stays as it is. Keys with "." or "/" are refused by
  // link and relink alike. The first list must run before the link and the second after it. With
  // --list a path is ignored.
  const Case cases[] = {
      {{"link", "--list"}, "No linked projects registered.\n", "", 0},
      {{"link"}, "", "Error: path is required unless --list or --repo is used\n", 1},
      {{"link", "missing-folder"}, "", "Error: 'missing-folder' is not an existing directory\n", 1},
      {{"link", sibling.string(), "--key", "a.b"}, "", "Error: invalid linked-project key 'a.b'\n", 1},
      {{"link", sibling.string()}, "Linked '" + sibling.string() + "' as my-tool (My_Tool)\n", "", 0},
      {{"link", "--list", "ignored"}, "\xe2\x9c\x93 My_Tool (my-tool)\n", "", 0},
      {{"relink", "x/y", "."}, "", "Error: invalid linked-project key 'x/y'\n", 1},
      {{"relink", "my-tool", sibling.string()}, "Relinked 'my-tool' to " + sibling.string() + "\n", "", 0},
  };
  for (const auto& c : cases) {
    auto run = repo.kavel(c.args);
    EXPECT_EQ(run.code, c.code) << c.args.back() << run.err;
    EXPECT_EQ(run.out, c.out) << c.args.back();
    EXPECT_EQ(run.err, c.err) << c.args.back();
  }
}

TEST(Doctor, HealthyStoreAndATrackedStoreFault) {
  IssueRepo repo;
  const std::string healthy =
      "doctor: store healthy \xe2\x80\x94 no tracked .kavel paths, no dangling plan refs, nothing unpublished.\n";
  // On a healthy store --fix has nothing to heal and gives the same line and code as a plain
  // doctor.
  for (auto args : {std::vector<std::string>{"doctor"}, std::vector<std::string>{"doctor", "--fix"}}) {
    auto run = repo.kavel(args);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, healthy);
  }

  // The ignore rules written by init cover .kavel/, so a plain add would refuse the file; -f
  // forces it in and creates the fault.
  repo.git("add -f .kavel/store.meta");
  repo.git("commit -qm 'track the store by mistake'");
  auto run = repo.kavel({"doctor"});
  EXPECT_EQ(run.code, 1);
  EXPECT_EQ(run.out,
            "doctor: found store durability faults:\n"
            "  legacy in-tree store: 1 .kavel path(s) tracked on main (should be sidecar-only, DEC-51)\n"
            "    - .kavel/store.meta\n"
            "\n"
            "Run `kavel doctor --fix` to untrack legacy paths, reconcile/re-snapshot the store, and publish.\n");
  auto fixed = repo.kavel({"doctor", "--fix"});
  // Untracking removes the path from git's index but keeps the file on disk, which the store still
  // needs. Other healing steps may print more lines, so this part is searched for and the whole
  // output is not compared.
  EXPECT_TRUE(fixed.out.find("doctor --fix: applying bounded heal\xe2\x80\xa6\n"
                             "  untracked 1 legacy .kavel path(s) (working files preserved)\n") != std::string::npos)
      << fixed.out << fixed.err;
  // A fresh run confirms that the repair lasted, with the same text as before the fault.
  EXPECT_EQ(repo.kavel({"doctor"}).out, healthy);
}

TEST(Backup, CreateReportsAndRestoreRefusesAnOccupiedFolder) {
  IssueRepo repo;
  fs::path folder = repo.base / "backups";
  auto run = repo.kavel({"backup", "create", "--to", folder.string()});
  EXPECT_EQ(run.code, 0) << run.err;
  fs::path bundle;
  // The folder did not exist before the backup, so its one entry is the bundle, whose full name is
  // not known in advance.
  for (const auto& entry : fs::directory_iterator(folder)) bundle = entry.path();
  ASSERT_FALSE(bundle.empty());
  EXPECT_TRUE(bundle.filename().string().starts_with("repo-")) << bundle;
  // The size is taken from the finished file, so the report has to agree with what is on disk.
  const std::string size = std::to_string(fs::file_size(bundle));
  EXPECT_EQ(run.out, "Backed up to " + bundle.string() + "\n  size:   " + size +
                         " bytes\n  refs:   3\n  issues: included (the issue store is in this file)\n"
                         "  verify: passed\n\nKeep this file anywhere you like, including a cloud folder \xe2\x80\x94 "
                         "it is inert.\nRestore it with: kavel backup restore \"" +
                         bundle.string() + "\" --into <new folder>\n");

  fs::path into = repo.base / "restored";
  auto restored = repo.kavel({"backup", "restore", bundle.string(), "--into", into.string()});
  EXPECT_TRUE(restored.out.starts_with("Restored " + into.string() + "\n  code:   at ")) << restored.out;
  // The exit code follows the store's state line.
  bool readable = restored.out.ends_with("  issues: restored and readable\n");
  // Either outcome for the issue store is accepted here; the test requires that text and exit code
  // agree, so a script can rely on the code alone.
  EXPECT_EQ(restored.code, readable ? 0 : 1) << restored.out;

  auto again = repo.kavel({"backup", "restore", bundle.string(), "--into", into.string()});
  // The target now holds the first restore. Even the same backup is not written over it, which
  // protects work done there since.
  EXPECT_EQ(again.code, 1);
  EXPECT_EQ(again.err, "Error: " + into.string() + " already has something in it. Restore into a new, empty folder.\n");
  // The target folder is a new one, so the error can only be about the bundle.
  auto missing = repo.kavel({"backup", "restore", (folder / "none.bundle").string(), "--into",
                             (repo.base / "other").string()});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err, "Error: No backup file at " + (folder / "none.bundle").string() + "\n");
}

TEST(IssueCommands, MoveListedIssuesToAnotherDocument) {
  IssueRepo repo;
  auto before = store_commits(repo).size();
  auto run = repo.kavel({"move", "ISS-01", "ISS-02", "--to", "issues-backlog.md"});
  EXPECT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out, "Moved 2 issue(s) to issues-backlog.md\n");
  // Both issues move in a single commit, not one each.
  EXPECT_EQ(store_commits(repo).size(), before + 1);
  // An unknown id is refused with code 1, and the count checked below stays where the first move
  // left it.
  auto unknown = repo.kavel({"move", "ISS-99", "--to", "issues-backlog.md"});
  EXPECT_EQ(unknown.code, 1);
  EXPECT_EQ(unknown.err, "Error: Unknown issue id(s): ISS-99\n");
  EXPECT_EQ(store_commits(repo).size(), before + 1);
}
