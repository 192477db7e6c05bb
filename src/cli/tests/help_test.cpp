// Golden and structural tests of the help screens and of the program's own
// `help` command.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cli/help.hpp"
#include "cli/parse.hpp"
#include "cli/command_table.hpp"

namespace {

// Reads an expected screen byte for byte, so that rendered help can be compared with stored text.
// Help reaches the tests by two routes: run sends words through the parser, while render_help
// looks up a topic directly, and several tests require both to agree. The command tree supplies
// names, hidden flags and long texts for the structural checks. Paths are relative, so the tests
// must start in the directory that holds tests/golden. A missing file records a failure and yields
// an empty string.
std::string golden(const std::string& name) {
  std::ifstream in("tests/golden/" + name, std::ios::binary);
  EXPECT_TRUE(in) << "missing golden file " << name;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Help and version leave the parser on the error side of the expected value, with exit code 0,
// which is why a successful parse counts as a failure here. In that case a default CliExit is
// returned so that the calling test can go on.
cli::CliExit run(std::vector<std::string> words) {
  words.insert(words.begin(), "kavel");
  auto r = cli::parse_cli(std::span<const std::string>(words));
  EXPECT_FALSE(r.has_value()) << "expected help, version or an error";
  return r ? cli::CliExit{} : r.error();
}

TEST(RootHelp, LongHelpMatchesGoldenAndIsWhatHelpPrints) {
  auto exit = run({"--help"});
  EXPECT_EQ(exit.exit_code, 0);
  EXPECT_FALSE(exit.to_stderr);
  EXPECT_EQ(exit.text, golden("root_help.txt"));
  auto rendered = cli::render_help(std::nullopt);
  // Fatal, because the next line dereferences the rendered text.
  ASSERT_TRUE(rendered);
  EXPECT_EQ(*rendered, exit.text);
}

TEST(RootHelp, LongAboutIsTheFullProductTextAheadOfTheUsage) {
  const auto& root = cli::build_cli();
  // Counts bytes, not characters, so a changed quote or dash of another encoded length is noticed
  // too.
  EXPECT_EQ(root.long_about.size(), 4173u);
  // 72 line breaks make 73 lines, because the text does not end with one.
  EXPECT_EQ(std::count(root.long_about.begin(), root.long_about.end(), '\n'), 72);
  // The renderer adds the blank line ahead of the usage itself; a line break at the end of the
  // text would produce one blank line too many.
  EXPECT_FALSE(root.long_about.ends_with('\n'));
  auto exit = run({"--help"});
  EXPECT_TRUE(exit.text.starts_with(std::string(root.long_about) + "\n\nUsage: kavel [OPTIONS] [COMMAND]\n"));
}

TEST(RootHelp, ShortHelpShowsTheOneLineAbout) {
  auto exit = run({"-h"});
  EXPECT_EQ(exit.exit_code, 0);
  EXPECT_TRUE(exit.text.starts_with("Issue control plane for AI agents and humans.\n\nUsage: kavel [OPTIONS] [COMMAND]\n"));
  // The hint at --help belongs to the short form, where a longer text exists to be seen.
  EXPECT_NE(exit.text.find("  -h, --help         Print help (see more with '--help')\n"), std::string::npos);
}

TEST(RootHelp, ListsTheVisibleCommandsInTreeOrderAndNoHiddenOne) {
  auto text = *cli::render_help(std::nullopt);
  std::vector<std::string> listed;
  auto at = text.find("\nCommands:\n");
  ASSERT_NE(at, std::string::npos);
  // Skips the 11 characters of the heading with its two line breaks, so reading starts at the
  // first command row.
  std::istringstream lines(text.substr(at + 11));
  // The blank line after the list ends the loop, which keeps the options that follow out of the
  // result.
  for (std::string line; std::getline(lines, line) && !line.empty();) {
    // A row starts with two spaces, so the name runs from column 2 to the next space. In a row
    // that starts with "  init ", that space is at 6 and the length is 6 - 2 = 4.
    listed.push_back(line.substr(2, line.find(' ', 2) - 2));
  }
  std::vector<std::string> expected;
  for (const auto& c : cli::build_cli().subcommands) {
    if (!c.hidden) expected.emplace_back(c.name);
  }
  // 62 commands in the tree less the 6 hidden ones named below.
  EXPECT_EQ(listed.size(), 56u);
  EXPECT_EQ(listed, expected);
  // Names the hidden commands outright. The comparison above takes the hidden flag from the tree,
  // so it would still pass if a command lost that flag.
  for (auto hidden : {"agent-guard", "split", "archive", "heatmap", "dash", "mcp-owner"}) {
    EXPECT_EQ(std::find(listed.begin(), listed.end(), hidden), listed.end()) << hidden;
  }
}

TEST(HelpAll, MatchesGoldenWithOneSectionPerVisibleCommand) {
  auto all = cli::render_help_all();
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, golden("help_all.txt"));
  auto root = *cli::render_help(std::nullopt);
  // The root text already ends with a line break, so the two added here leave two blank lines
  // ahead of a section heading.
  EXPECT_TRUE(all->starts_with(root + "\n\n=== init ===\n\n"));
  // Looks for the heading with its line breaks, so a mere mention of the word in some help text
  // does not count.
  for (auto hidden : {"heatmap", "dash", "mcp-owner", "split", "archive", "agent-guard"}) {
    EXPECT_EQ(all->find("\n=== " + std::string(hidden) + " ===\n"), std::string::npos) << hidden;
  }
  EXPECT_NE(all->find("\n\n\n=== setup ===\n\n" + *cli::render_help("setup")), std::string::npos);
}

TEST(HelpTopics, LongHelpOfOneCommandPerFamilyMatchesGolden) {
  for (std::string name : {"enable", "list", "refs", "shelve", "new", "decompose", "edit", "move", "plan", "batch",
                           "link", "help", "done", "hotfix", "restore", "decision", "milestone", "verification",
                           "people", "resolve-store", "serve", "setup"}) {
    // The name serves as topic, as command word and as part of the golden file name.
    auto text = cli::render_help(name);
    ASSERT_TRUE(text) << name;
    EXPECT_EQ(*text, golden("long_" + name + ".txt")) << name;
    // Only commands with a long text of their own are compared by both routes. For the others,
    // such as milestone, the --help flag gives the short form while render_help gives the long
    // layout.
    if (!cli::build_cli().find_subcommand(name)->long_about.empty()) {
      EXPECT_EQ(run({name, "--help"}).text, *text) << name;
    }
  }
}

TEST(HelpTopics, LongFlagFallsBackToTheShortFormWithoutALongHelp) {
  for (std::string name : {"delete", "milestone", "verification", "serve", "status"}) {
    EXPECT_EQ(run({name, "--help"}).text, run({name, "-h"}).text) << name;
    EXPECT_NE(run({name, "--help"}).text, *cli::render_help(name)) << name;
  }
  // The opposite case: refs has more to say in its long form, so its two flags must differ.
  EXPECT_NE(run({"refs", "--help"}).text, run({"refs", "-h"}).text);
}

// Nested pages are requested through the parser with the full command path, since the topic
// lookups in these tests take a single name.
TEST(HelpTopics, NestedCommandsRenderTheirOwnLongHelp) {
  EXPECT_EQ(run({"decision", "draft-issues", "--help"}).text, golden("long_decision_draft-issues.txt"));
  EXPECT_EQ(run({"people", "merge", "--help"}).text, golden("long_people_merge.txt"));
  EXPECT_EQ(run({"charter", "edit", "--help"}).text, golden("charter_edit_help.txt"));
}

TEST(HelpTopics, FixedProductTextsKeepTheirExactSize) {
  const auto& root = cli::build_cli();
  const auto* decision = root.find_subcommand("decision");
  // Fatal, because the pointer is dereferenced right after.
  ASSERT_NE(decision, nullptr);
  EXPECT_EQ(decision->long_about.size(), 4171u);
  EXPECT_EQ(decision->find_subcommand("draft-issues")->long_about.size(), 1247u);
  EXPECT_EQ(decision->find_subcommand("edit")->long_about.size(), 580u);
}

// Topics are matched by exact case: "List" is refused although "list" exists. The refusal carries
// a message and not a finished exit text.
TEST(HelpTopics, UnknownOrMiscasedTopicIsRefused) {
  auto r = cli::render_help("List");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "Unknown help topic: List");
}

TEST(HelpTopics, HiddenCommandsAndAliasesAreFound) {
  auto heatmap = cli::render_help("heatmap");
  ASSERT_TRUE(heatmap);
  EXPECT_TRUE(heatmap->starts_with("Usage: kavel heatmap [OPTIONS]\n"));
  auto reclaim = cli::render_help("reclaim");
  ASSERT_TRUE(reclaim);
  // The alias gives the same page as the real name, so the usage line shows takeover whichever
  // word was asked for.
  EXPECT_EQ(*reclaim, *cli::render_help("takeover"));
  EXPECT_EQ(run({"split", "--help"}).text.substr(0, 60),
            "Restricts batch mutations to text, label, status, and docume");
}

// Every command and subcommand of the tree answers both help forms.
void check_help_everywhere(const cli::CommandSpec& cmd, std::vector<std::string> path) {
  // Both flags are tried at this level before going deeper. The usage line must contain the full
  // path, for example "Usage: kavel plan add", and the text must end in exactly one line break.
  for (const char* flag : {"-h", "--help"}) {
    auto words = path;
    words.push_back(flag);
    auto exit = run(words);
    EXPECT_EQ(exit.exit_code, 0) << flag;
    std::string bin = "kavel";
    for (const auto& p : path) bin += " " + p;
    EXPECT_NE(exit.text.find("Usage: " + bin), std::string::npos) << bin;
    EXPECT_TRUE(exit.text.ends_with("\n") && !exit.text.ends_with("\n\n")) << bin;
  }
  // Namespaces are checked as well as leaves, and hidden commands are not left out.
  for (const auto& sub : cmd.subcommands) {
    auto next = path;
    next.emplace_back(sub.name);
    check_help_everywhere(sub, next);
  }
}

TEST(HelpTopics, EveryCommandAnswersShortAndLongHelp) { check_help_everywhere(cli::build_cli(), {}); }

TEST(HelpLayout, ShortHelpShowsDefaultsAndPossibleValuesInline) {
  // The short form puts the default and the possible values on the option's own row, so the whole
  // row is compared, with its spacing.
  auto text = run({"refs", "-h"}).text;
  EXPECT_NE(text.find("      --kind <KIND>  [default: all] [possible values: all, links, depends-on]\n"),
            std::string::npos)
      << text;
  auto serve = run({"resolve-store", "-h"}).text;
  EXPECT_NE(serve.find("[possible values: keep-mine, take-remote, newest]"), std::string::npos);
}

TEST(HelpLayout, HiddenOptionsAndAliasesAreNeverShown) {
  auto full = *cli::render_help("list");
  // Cuts the page down to its options, so a mention in the text above cannot affect the searches.
  auto list = full.substr(full.find("\nOptions:\n"));
  EXPECT_EQ(list.find("--group-by"), std::string::npos);
  // The space after the name keeps longer options that begin with --file from matching.
  EXPECT_EQ(list.find("--file "), std::string::npos);
  EXPECT_NE(list.find("--document <FILE>"), std::string::npos);
  auto exp = *cli::render_help("export-architecture");
  // The alias must be absent from the whole page, while the placeholder OUT_DIR may still appear
  // next to --out.
  EXPECT_EQ(exp.find("--out-dir"), std::string::npos);
  EXPECT_NE(exp.find("--out <OUT_DIR>"), std::string::npos);
}

// Checks one text that must appear and one that must not, since an empty page alone would satisfy
// the second.
TEST(HelpLayout, CharterEditShowsHelpOnlyForFileOptions) {
  auto text = run({"charter", "edit", "-h"}).text;
  EXPECT_NE(text.find("Read purpose text from a file"), std::string::npos);
  EXPECT_EQ(text.find("What this project is"), std::string::npos);
}

TEST(Version, PrintsNameAndVersionOnStdout) {
  for (const char* flag : {"-V", "--version"}) {
    auto exit = run({flag});
    EXPECT_EQ(exit.text, "kavel 0.8.0\n");
    EXPECT_EQ(exit.exit_code, 0);
    EXPECT_FALSE(exit.to_stderr);
  }
}

}  // namespace
