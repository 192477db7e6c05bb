// Parse edge cases of the command line: the global workspace option, hidden
// commands, comma-split lists, conflicts, namespaces without a subcommand,
// value lists, numbers and the exact usage-error reports.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cli/help.hpp"
#include "cli/parse.hpp"
#include "cli/command_table.hpp"

namespace {

// Feeds a word list to the parser with the program name in front, as in a real start. Successful
// lines are read through command_of, which picks out one typed record, while refused lines go
// through expect_usage_errors, which compares the complete report with its exit code and stream.
// The reports are spelled out in full, so a changed word, line break or usage line fails here. At
// the end a random walk over the tree's own vocabulary checks that odd lines still finish in one
// of the allowed ways.
std::expected<cli::Cli, cli::CliExit> parse(std::vector<std::string> words) {
  words.insert(words.begin(), "kavel");
  return cli::parse_cli(std::span<const std::string>(words));
}

// Gives a copy of the record for command T, or a default T once a failure has been recorded.
// Callers can therefore read fields without checks of their own, provided T can be default
// constructed.
template <class T>
T command_of(std::vector<std::string> words) {
  auto r = parse(words);
  EXPECT_TRUE(r) << (r ? "" : r.error().text);
  if (!r || !r->command) return T{};
  // get_if returns null on a mismatch where std::get would throw, so a wrong command is reported
  // as an ordinary failure.
  const T* c = std::get_if<T>(&*r->command);
  EXPECT_NE(c, nullptr) << "wrong command variant";
  // Copies the record out, because the pointer refers into the local result.
  return c ? *c : T{};
}

// A line with no words after the program name is valid: the path falls back to "." and the command
// stays empty for the caller to handle.
TEST(GlobalPath, DefaultsToDotWithoutCommand) {
  auto r = parse({});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, cli::Path("."));
  EXPECT_FALSE(r->command.has_value());
}

TEST(GlobalPath, AcceptedBeforeAndAfterTheCommand) {
  // One line of words with the workspace path it must yield.
  struct Case {
    std::vector<std::string> words;
    std::string path;
  };
  // Covers the separate, the = and the attached spelling, before and after the command and inside
  // a namespace. When the option is given on both levels, the inner one wins: outer, then inner,
  // gives "inner".
  const Case cases[] = {
      {{"-p", "../repo"}, "../repo"},
      {{"--path", "../repo", "list"}, "../repo"},
      {{"list", "-p", "../repo"}, "../repo"},
      {{"list", "--path=../repo"}, "../repo"},
      {{"-p../repo", "list"}, "../repo"},
      {{"plan", "show", "-p", "../repo"}, "../repo"},
      {{"-p", "../repo", "plan", "show"}, "../repo"},
      {{"-p", "outer", "list", "-p", "inner"}, "inner"},
      {{"--path", "x", "mcp-owner"}, "x"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.words);
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->path, cli::Path(c.path)) << c.words.front();
  }
}

// The bytes 0xFF and 0xFE never occur in valid UTF-8. Path arguments have to carry them through
// unchanged, because file names on Unix are plain bytes; the text arguments tested further down
// refuse them.
TEST(GlobalPath, NotValidUnicodeIsStillAcceptedAsAPath) {
  auto r = parse({"-p", std::string("dir\xff"), "relink", "key", std::string("new\xfe")});
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->path.native(), std::string("dir\xff"));
  auto relink = std::get<cli::cmd::Relink>(*r->command);
  EXPECT_EQ(relink.new_path.native(), std::string("new\xfe"));
}

// This command defines its own --path, which takes the place of the global option. The global
// short form is then gone as well, so -p is reported as unknown and not taken as the workspace.
TEST(GlobalPath, ReinstallOwnsItsPathAndRefusesTheShortForm) {
  EXPECT_EQ(command_of<cli::cmd::Reinstall>({"reinstall"}).path, cli::Path("."));
  EXPECT_EQ(command_of<cli::cmd::Reinstall>({"reinstall", "--path", "crate"}).path, cli::Path("crate"));
  auto r = parse({"reinstall", "-p", "x"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text,
            "error: unexpected argument '-p' found\n\nUsage: kavel reinstall [OPTIONS]\n\n"
            "For more information, try '--help'.\n");
}

// Being hidden affects only the listing: these words parse like the others. The aliases "Plan" and
// "reclaim" lead to the ordinary plan and takeover records.
TEST(HiddenCommands, ParseAndAnswerHelpAlthoughUnlisted) {
  EXPECT_TRUE(parse({"heatmap"}));
  EXPECT_TRUE(parse({"dash"}));
  EXPECT_TRUE(parse({"mcp-owner"}));
  EXPECT_TRUE(parse({"plan", "rebalance"}));
  // The same bulk filters that move uses are filled here, next to the target document.
  auto split = command_of<cli::cmd::Split>({"split", "--to", "x.md", "--label", "ui"});
  EXPECT_EQ(split.to, "x.md");
  EXPECT_EQ(split.bulk_args.label, (cli::List{"ui"}));
  auto archive = command_of<cli::cmd::Archive>({"archive"});
  // Archive needs no --to because it has a default target, unlike split, where the option is
  // required.
  EXPECT_EQ(archive.to, "archive.md");
  EXPECT_EQ(archive.bulk_args, cli::BulkQueryArgs{});
  // The flag stands before "--" and is read as an option; what follows is kept as plain words,
  // including -rn.
  auto guard = command_of<cli::cmd::AgentGuard>({"agent-guard", "--check-rg", "--", "-rn", "x"});
  EXPECT_TRUE(guard.check_rg);
  EXPECT_EQ(guard.args, (cli::List{"-rn", "x"}));
  auto compat = command_of<cli::cmd::Plan>({"Plan", "show"});
  EXPECT_TRUE(std::holds_alternative<cli::plan::Show>(compat.args.command));
  auto takeover = command_of<cli::cmd::Takeover>({"reclaim", "FIX-01"});
  EXPECT_EQ(takeover.id, "FIX-01");
  auto plan_help = *cli::render_help("plan");
  // The two spaces match a row of the command list, where names are padded. The bare word may
  // still occur elsewhere on the page.
  EXPECT_EQ(plan_help.find("rebalance  "), std::string::npos);
  EXPECT_EQ(cli::render_help("takeover")->find("reclaim"), std::string::npos);
}

// The first plain word starts the trailing list, and from there on even a known flag is just
// another entry. That is why check_rg stays false here although the flag was typed. A guarded
// command line thus keeps its own options.
TEST(HiddenCommands, TrailingArgumentsKeepEveryWordOnceStarted) {
  auto guard = command_of<cli::cmd::AgentGuard>({"agent-guard", "rg", "-rn", "--check-rg"});
  EXPECT_FALSE(guard.check_rg);
  EXPECT_EQ(guard.args, (cli::List{"rg", "-rn", "--check-rg"}));
}

TEST(ListOptions, OnlyDelimitedOptionsSplitAtCommas) {
  // Splitting and repeating combine: "A-1,A-2" followed by "A-3" gives three entries in typed
  // order.
  auto d = command_of<cli::cmd::Decompose>({"decompose", "P-1", "--link", "A-1,A-2", "--link", "A-3"});
  EXPECT_EQ(d.link, (cli::List{"A-1", "A-2", "A-3"}));
  // Files are split at commas but impact facts are not, since a fact is a sentence that may
  // contain one. So "x, y" and "z" stay two facts.
  auto h = command_of<cli::cmd::Hotfix>({"hotfix", "T", "--what-changed", "w", "--why", "y", "--verification",
                                         "v", "--handoff", "h", "--files", "a,b", "--files", "c",
                                         "--impact-fact", "x, y", "--impact-fact", "z"});
  EXPECT_EQ(h.files, (cli::List{"a", "b", "c"}));
  EXPECT_EQ(h.impact_facts, (cli::List{"x, y", "z"}));
  EXPECT_FALSE(h.impact.has_value());
  // Labels on a new issue are a single string, in contrast to the label filter below, which is a
  // list with one entry for each time it is typed.
  auto n = command_of<cli::cmd::New>({"new", "T", "--labels", "refactor,important"});
  EXPECT_EQ(n.labels, "refactor,important");
  auto l = command_of<cli::cmd::List>({"list", "--label", "a,b", "--label", "c"});
  EXPECT_EQ(l.query_args.label, (cli::List{"a,b", "c"}));
  // Here the comma stays too, so the pair of requirements arrives as one entry that later code has
  // to take apart.
  auto v = std::get<cli::verification::Configure>(
      command_of<cli::cmd::Verification>({"verification", "configure", "F-1", "--requirement", "a:required,b:advisory"})
          .args.command);
  EXPECT_EQ(v.requirements, (cli::List{"a:required,b:advisory"}));
}

// A line that must be refused, with the exact report expected for it.
struct ErrorCase {
  std::vector<std::string> words;
  std::string text;
};

// Checks each case for refusal, exit code 2, output on the error stream and the complete text. The
// joined words go into the failure message to show which line was at fault.
void expect_usage_errors(const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) {
    auto r = parse(c.words);
    std::string line;
    for (const auto& w : c.words) line += w + " ";
    // Fatal, because the error is read next. It leaves only this helper, so the cases after an
    // accepted line are not checked, while the calling test continues.
    ASSERT_FALSE(r) << line;
    EXPECT_EQ(r.error().exit_code, 2) << line;
    EXPECT_TRUE(r.error().to_stderr) << line;
    EXPECT_EQ(r.error().text, c.text) << line;
  }
}

// The closing lines shared by the reports, beginning with the line breaks that separate them from
// the text before. Cases without a usage line attach it straight after the message.
constexpr const char* kTry = "\n\nFor more information, try '--help'.\n";

// The option typed first is named first, and the usage line shows that one alone, so swapping the
// two words changes the report. A second use of --out under its other spelling counts as a
// repetition and not as a conflict.
TEST(Conflicts, BothSidesOfAConflictAreRefused) {
  // Held as a std::string because two character pointers cannot be joined with +.
  std::string t = kTry;
  expect_usage_errors({
      {{"enable", "--git-auth", "--remove"},
       "error: the argument '--git-auth' cannot be used with '--remove'\n\nUsage: kavel enable --git-auth" + t},
      {{"enable", "--remove", "--git-auth"},
       "error: the argument '--remove' cannot be used with '--git-auth'\n\nUsage: kavel enable --remove" + t},
      {{"serve", "--install-service", "--uninstall-service"},
       "error: the argument '--install-service' cannot be used with '--uninstall-service'\n\n"
       "Usage: kavel serve --install-service" + t},
      {{"serve", "--check", "--install-service"},
       "error: the argument '--check' cannot be used with '--install-service'\n\nUsage: kavel serve --check" + t},
      {{"plan", "add", "F-1", "--after", "F-2", "--before", "F-3"},
       "error: the argument '--after <AFTER>' cannot be used with '--before <BEFORE>'\n\n"
       "Usage: kavel plan add --after <AFTER> <ID>" + t},
      {{"help", "--all", "list"},
       "error: the argument '--all' cannot be used with '[COMMAND]'\n\nUsage: kavel help --all [COMMAND]" + t},
      {{"export-architecture", "--lorvex-bundle", "b", "--out", "x", "--out-dir", "y"},
       "error: the argument '--out <OUT_DIR>' cannot be used multiple times\n\n"
       "Usage: kavel export-architecture [OPTIONS] --lorvex-bundle <LORVEX_BUNDLE>" + t},
  });
  // Pairs that look alike but may be combined; they guard against conflicts that reach too far.
  EXPECT_TRUE(parse({"enable", "--shell-guard", "--remove"}));
  EXPECT_TRUE(parse({"serve", "--install-service", "--port", "8000"}));
  EXPECT_TRUE(parse({"link", "--list", "../x"}));
}

// A bare namespace prints the same text as its -h form, yet it exits with 2 on the error stream
// because no work was named. Scripts can thus tell it from requested help, which exits with 0.
TEST(Namespaces, WithoutArgumentsTheyPrintTheirHelpAsAUsageError) {
  for (std::string ns : {"plan", "decision", "milestone", "version", "verification", "backup", "charter", "epic",
                         "roadmap", "people", "comment"}) {
    auto r = parse({ns});
    ASSERT_FALSE(r) << ns;
    EXPECT_EQ(r.error().exit_code, 2);
    EXPECT_TRUE(r.error().to_stderr);
    auto help = parse({ns, "-h"});
    ASSERT_FALSE(help);
    EXPECT_EQ(r.error().text, help.error().text) << ns;
    EXPECT_EQ(help.error().exit_code, 0);
  }
}

// The global -p counts as an argument, so the help page gives way to a short report that lists the
// subcommands. An unknown subcommand gets its own message, without a tip when no name is close.
TEST(Namespaces, WithArgumentsButNoSubcommandTheyReportTheMissingSubcommand) {
  expect_usage_errors({
      {{"backup", "-p", "x"},
       "error: 'kavel backup' requires a subcommand but one was not provided\n  [subcommands: create, restore]\n\n"
       "Usage: kavel backup [OPTIONS] <COMMAND>" + std::string(kTry)},
      {{"verification", "show", "F-1"},
       "error: unrecognized subcommand 'show'\n\nUsage: kavel verification [OPTIONS] <COMMAND>" + std::string(kTry)},
      {{"comment", "delete", "F-1", "0"},
       "error: unrecognized subcommand 'delete'\n\nUsage: kavel comment [OPTIONS] <COMMAND>" + std::string(kTry)},
  });
}

// Values are compared by exact case. "Source" is refused, but it is close enough to "source" to
// earn a tip, whereas "newest" resembles neither choice.
TEST(ValueLists, WordsOutsideTheListAreRefusedWithThePossibleValues) {
  std::string t = kTry;
  expect_usage_errors({
      {{"refs", "--kind", "everything"},
       "error: invalid value 'everything' for '--kind <KIND>'\n  [possible values: all, links, depends-on]" + t},
      {{"people", "merge", "a", "b", "--prefer", "newest"},
       "error: invalid value 'newest' for '--prefer <PREFER>'\n  [possible values: source, survivor]" + t},
      {{"people", "merge", "a", "b", "--prefer", "Source"},
       "error: invalid value 'Source' for '--prefer <PREFER>'\n  [possible values: source, survivor]\n\n"
       "  tip: a similar value exists: 'source'" + t},
      {{"resolve-store", "theirs"},
       "error: invalid value 'theirs' for '[SIDE]'\n  [possible values: keep-mine, take-remote, newest]" + t},
      {{"hotfix", "T", "--what-changed", "w", "--why", "y", "--verification", "v", "--handoff", "h", "--files", "a",
        "--impact", "huge"},
       "error: invalid value 'huge' for '--impact <IMPACT>'\n  [possible values: none, patch, minor, major]" + t},
  });
  // Words of the list turn into enumerators, and leaving the option out gives All.
  EXPECT_EQ(command_of<cli::cmd::Refs>({"refs"}).kind, cli::RefKind::All);
  EXPECT_EQ(command_of<cli::cmd::Refs>({"refs", "--kind", "depends-on"}).kind, cli::RefKind::DependsOn);
  // The side, in contrast, stays text, and it is empty when not typed, so the reader must handle
  // both states.
  EXPECT_EQ(command_of<cli::cmd::ResolveStore>({"resolve-store", "newest"}).side, "newest");
  EXPECT_FALSE(command_of<cli::cmd::ResolveStore>({"resolve-store"}).side.has_value());
}

// 65536 is one above the highest port and 18446744073709551616 is 2 to the 64th, one above the
// largest 64-bit value. The spelling matters for -1: attached with = it reaches the range check,
// but as a separate word it looks like an option, so --port is reported as having no value.
TEST(Numbers, OutOfRangeOrMalformedValuesAreRefused) {
  std::string t = kTry;
  expect_usage_errors({
      {{"serve", "--port", "65536"}, "error: invalid value '65536' for '--port <PORT>': 65536 is not in 0..=65535" + t},
      {{"serve", "--port=-1"}, "error: invalid value '-1' for '--port <PORT>': -1 is not in 0..=65535" + t},
      {{"serve", "--port", "-1"}, "error: a value is required for '--port <PORT>' but none was supplied" + t},
      {{"search-issues", "q", "--top", "x"}, "error: invalid value 'x' for '--top <TOP>': invalid digit found in string" + t},
      {{"comment", "edit", "F-1", ""},
       "error: invalid value '' for '<INDEX>': cannot parse integer from empty string" + t},
      {{"comment", "edit", "F-1", "18446744073709551616"},
       "error: invalid value '18446744073709551616' for '<INDEX>': number too large to fit in target type" + t},
  });
  EXPECT_EQ(command_of<cli::cmd::Serve>({"serve"}).port, 7977);
  // Zero is the lower bound of the range and is accepted; it must not be mistaken for a port left
  // out, which gives 7977.
  EXPECT_EQ(command_of<cli::cmd::Serve>({"serve", "--port", "0"}).port, 0);
  EXPECT_EQ(command_of<cli::cmd::SearchIssues>({"search-issues", "flaky login"}).top, 10u);
  EXPECT_EQ(command_of<cli::cmd::Candidates>({"candidates", "auth"}).top, 12u);
  // A leading plus is allowed, so "+2" is read as 2.
  auto edit = std::get<cli::comment::Edit>(
      command_of<cli::cmd::Comment>({"comment", "edit", "F-1", "+2", "fixed"}).args.command);
  EXPECT_EQ(edit.index, 2u);
  EXPECT_EQ(edit.text, "fixed");
}

TEST(UsageErrors, BadOptionReportMatchesGolden) {
  auto r = parse({"list", "--bogus"});
  ASSERT_FALSE(r);
  // Opened as binary so that line breaks are compared as stored. If the file cannot be read, the
  // text is empty and the comparison below fails.
  std::ifstream in("tests/golden/error_bad_option.txt", std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  EXPECT_EQ(r.error().text, s.str());
  EXPECT_EQ(r.error().exit_code, 2);
  EXPECT_TRUE(r.error().to_stderr);
}

// The usage line adapts to what was typed. With ids present, move shows <IDS>... as given, and
// without them it shows [IDS]... as optional. A misspelled option puts its closest match into the
// usage line, and a word near two commands, such as "lisst", lists both.
TEST(UsageErrors, ExactReportsForCommonMistakes) {
  std::string t = kTry;
  expect_usage_errors({
      {{"show"}, "error: the following required arguments were not provided:\n  <ID>\n\nUsage: kavel show <ID>" + t},
      {{"move", "a", "b"},
       "error: the following required arguments were not provided:\n  --to <TO>\n\nUsage: kavel move --to <TO> <IDS>..." + t},
      {{"split"},
       "error: the following required arguments were not provided:\n  --to <TO>\n\nUsage: kavel split --to <TO>" + t},
      {{"hotfix", "T", "--what-changed", "w", "--why", "y", "--verification", "v", "--files", "a"},
       "error: the following required arguments were not provided:\n  --handoff <HANDOFF>\n\n"
       "Usage: kavel hotfix --what-changed <WHAT_CHANGED> --why <WHY> --verification <VERIFICATION> "
       "--handoff <HANDOFF> --files <FILES> <TITLE>" + t},
      {{"gc", "now"}, "error: unexpected argument 'now' found\n\nUsage: kavel gc [OPTIONS]" + t},
      {{"search-issues", "flaky", "login"},
       "error: unexpected argument 'login' found\n\nUsage: kavel search-issues [OPTIONS] <QUERY>" + t},
      {{"show", "F-1", "--bogus"},
       "error: unexpected argument '--bogus' found\n\n  tip: to pass '--bogus' as a value, use '-- --bogus'\n\n"
       "Usage: kavel show <ID>" + t},
      {{"list", "--filtr", "x"},
       "error: unexpected argument '--filtr' found\n\n  tip: a similar argument exists: '--filter'\n\n"
       "Usage: kavel list --filter <FILTER>" + t},
      {{"lisst"},
       "error: unrecognized subcommand 'lisst'\n\n  tip: some similar subcommands exist: 'lint', 'list'\n\n"
       "Usage: kavel [OPTIONS] [COMMAND]" + t},
      {{"List"}, "error: unrecognized subcommand 'List'\n\n  tip: a similar subcommand exists: 'list'\n\n"
                 "Usage: kavel [OPTIONS] [COMMAND]" + t},
      {{"edit", "F-1", "--title", "a", "--title", "b"},
       "error: the argument '--title <TITLE>' cannot be used multiple times\n\nUsage: kavel edit [OPTIONS] <ID>" + t},
      {{"apply", "plan.toml", "--dry-run=yes"},
       "error: unexpected value 'yes' for '--dry-run' found; no more were expected\n\n"
       "Usage: kavel apply --dry-run <PLAN>" + t},
      {{"handoff", "F-1", "--to"}, "error: a value is required for '--to <TO>' but none was supplied" + t},
      {{"decision", "new", "T", "-d", "x"},
       "error: unexpected argument '-d' found\n\n  tip: to pass '-d' as a value, use '-- -d'\n\n"
       "Usage: kavel decision new [OPTIONS] <TITLE>" + t},
      {{"comment", "edit", "F-1", "-1"},
       "error: unexpected argument '-1' found\n\n  tip: to pass '-1' as a value, use '-- -1'\n\n"
       "Usage: kavel comment edit [OPTIONS] <ID> <INDEX> [TEXT]" + t},
      {{"move", "--to", "a.md", "--category", "FIX"},
       "error: unexpected argument '--category' found\n\n  tip: to pass '--category' as a value, use '-- --category'"
       "\n\nUsage: kavel move --to <TO> [IDS]..." + t},
  });
}

// The id is a text field, so a stray byte is refused here, unlike in the path fields tested
// earlier.
TEST(UsageErrors, TextFieldsRefuseInvalidUtf8) {
  auto r = parse({"show", std::string("F\xff")});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().text.starts_with("error: invalid UTF-8 was detected in one or more arguments\n"));
}

// The word help yields an ordinary command record, while the --help flag ends parsing with a
// finished text. A topic such as "plan" is stored as a word and does not start the namespace of
// that name.
TEST(Help, TheWordHelpIsTheProgramsOwnCommand) {
  auto h = command_of<cli::cmd::Help>({"help"});
  EXPECT_FALSE(h.args.all);
  EXPECT_FALSE(h.args.command.has_value());
  EXPECT_EQ(command_of<cli::cmd::Help>({"help", "list"}).args.command, "list");
  EXPECT_TRUE(command_of<cli::cmd::Help>({"help", "--all"}).args.all);
  EXPECT_EQ(command_of<cli::cmd::Help>({"help", "plan"}).args.command, "plan");
}

}  // namespace

namespace {

// Gathers command names, option spellings and listed values from the whole tree, so new commands
// join the random test by themselves. Duplicates are kept, which makes words used by many commands
// come up more often.
void collect_vocabulary(const cli::CommandSpec& cmd, std::vector<std::string>& words) {
  words.emplace_back(cmd.name);
  for (const auto& a : cmd.args) {
    // Positionals have no long name, and a short name of 0 means there is none, so neither adds a
    // bare dash here.
    if (!a.long_name.empty()) words.push_back("--" + a.long_name);
    if (a.short_name != 0) words.push_back(std::string("-") + a.short_name);
    for (const auto& v : a.possible_values) words.emplace_back(v.name);
  }
  for (const auto& s : cmd.subcommands) collect_vocabulary(s, words);
}

// Arbitrary word sequences never crash the parser and always end in a typed
// result, a help or version text (exit 0), or a usage-error report (exit 2).
TEST(Robustness, ArbitraryWordSequencesEndInAResultHelpOrUsageError) {
  // Adds words the tree does not contain: lone and tripled dashes, an empty word, signed numbers,
  // a byte that is not UTF-8, and attached values such as "-px" and "--to=y".
  std::vector<std::string> vocabulary = {"x", "-", "--", "1", "-1", "+2", "", "a,b", "--path=", "-px", "--to=y",
                                         std::string("\xff"), "-hx", "--=", "---"};
  collect_vocabulary(cli::build_cli(), vocabulary);
  // The fixed seed makes each run try the same lines, so a failure can be repeated. It must not be
  // zero, because shifting and xoring zero yields zero forever.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  // A xorshift generator that updates the captured state, so each call moves the sequence on by
  // one step.
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int line = 0; line < 4000; ++line) {
    std::vector<std::string> words;
    // The remainder is 0 to 6, so a line has 1 to 7 words.
    std::size_t length = 1 + next() % 7;
    for (std::size_t k = 0; k < length; ++k) words.push_back(vocabulary[next() % vocabulary.size()]);
    auto r = parse(words);
    // A line that happens to be valid needs no further check; reaching a typed result is one of
    // the allowed outcomes.
    if (r) continue;
    const auto& exit = r.error();
    ASSERT_TRUE(exit.exit_code == 0 || exit.exit_code == 2);
    // The two facts must agree in both directions: usage errors go to the error stream, help and
    // version do not.
    ASSERT_EQ(exit.to_stderr, exit.exit_code == 2);
    ASSERT_TRUE(exit.text.ends_with("\n"));
    if (exit.exit_code == 2) {
      // A report normally starts with "error: ". The other two forms cover a bare namespace, whose
      // help page may open with a description or directly with the usage line.
      ASSERT_TRUE(exit.text.starts_with("error: ") || exit.text.find("\nUsage: kavel ") != std::string::npos ||
                  exit.text.starts_with("Usage: kavel "))
          << exit.text;
    }
  }
}

}  // namespace
