/*
 * Pins down the rules applied around command dispatch: which commands count as changing the store,
 * what each is called, and how small argument checks decide. The store tests send typed words
 * through the real command-line parser, so a row also fails when its line stops being accepted.
 * The remaining tests call the keyword, ripgrep and launch workspace functions directly. The
 * launch workspace is state held between calls, unlike the table-driven checks.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cli/parse.hpp"
#include "main_dispatch/agent_guard.hpp"
#include "main_dispatch/dispatch.hpp"

namespace {

// Puts the program name in front, as in a real argument list, and returns the parsed command.
// Callers must pass words that parse to a command: the expectations report a failure but do not
// stop the function before it reads the result.
cli::CliCommand parse(std::vector<std::string> words) {
  words.insert(words.begin(), "kavel");
  auto parsed = cli::parse_cli(words);
  EXPECT_TRUE(parsed.has_value()) << (parsed ? "" : parsed.error().text);
  EXPECT_TRUE(parsed && parsed->command.has_value());
  return *parsed->command;
}

// The answer can turn on a subcommand or flag: "comment add" is true and "comment list" false, and
// "--dry-run" turns "apply" and "version bump" to false. The command word alone is no guide, as
// "doctor --fix", "hotfix" and "people merge" with "--prefer" are expected to be false.
TEST(CommandMutatesStore, FollowsTheCommandAndItsSubcommand) {
  struct Case {
    std::vector<std::string> words;
    bool mutates;
  };
  const Case cases[] = {
      {{"set", "ISS-01", "active"}, true},
      {{"new", "t"}, true},
      {{"edit", "ISS-01", "--title", "x"}, true},
      {{"delete", "ISS-01"}, true},
      {{"rename-id", "ISS-01", "ISS-02"}, true},
      {{"comment", "add", "ISS-01", "hi"}, true},
      {{"comment", "list", "ISS-01"}, false},
      {{"people", "add", "alice", "Alice"}, true},
      {{"people", "use", "alice"}, true},
      {{"people", "list"}, false},
      {{"people", "merge", "a", "b", "--prefer", "source"}, false},
      {{"apply", "plan.toml"}, true},
      {{"apply", "plan.toml", "--dry-run"}, false},
      {{"version", "bump", "1.2.0"}, true},
      {{"version", "bump", "1.2.0", "--dry-run"}, false},
      {{"version", "get"}, false},
      {{"plan", "add", "ISS-01"}, true},
      {{"plan", "show"}, false},
      {{"plan", "rebalance"}, false},
      {{"decision", "accept", "DEC-01"}, true},
      {{"decision", "show", "DEC-01"}, false},
      {{"charter", "show"}, false},
      {{"list"}, false},
      {{"show", "ISS-01"}, false},
      {{"lint"}, false},
      {{"doctor", "--fix"}, false},
      {{"hotfix", "t", "--what-changed", "a", "--why", "b", "--verification", "c", "--handoff", "d", "--files", "x"}, false},
      {{"gc"}, false},
      {{"migrate-stores"}, false},
      {{"status"}, false},
  };
  for (const auto& c : cases) {
    // The words are joined only to name the failing row in the message.
    std::string line;
    for (const auto& w : c.words) line += w + " ";
    EXPECT_EQ(main_dispatch::command_mutates_store(parse(c.words)), c.mutates) << line;
  }
}

// Every command of the command line, each on a line it accepts, with what a
// successful run of that line does to the store.
TEST(CommandMutatesStore, EveryCommandHasItsOwnAnswer) {
  // One row per command, using whichever subcommand the row names; the test above covers how
  // answers differ within a command.
  struct Case {
    std::vector<std::string> words;
    bool mutates;
  };
  const Case cases[] = {
      {{"init"}, false},
      {{"reinstall"}, false},
      {{"agent-guard"}, false},
      {{"enable"}, false},
      {{"list"}, false},
      {{"labels"}, false},
      {{"files"}, false},
      {{"refs"}, false},
      {{"show", "F-1"}, false},
      {{"decline", "F-1", "--reason", "r"}, true},
      {{"supersede", "F-1", "--by", "F-2", "--reason", "r"}, true},
      {{"shelve", "F-1", "--reason", "r"}, true},
      {{"new", "T"}, true},
      {{"decompose", "P-1"}, true},
      {{"edit", "F-1"}, true},
      {{"move", "--to", "a.md"}, true},
      {{"plan", "add", "F-1"}, true},
      {{"apply", "p.toml"}, true},
      {{"batch"}, true},
      {{"lint"}, false},
      {{"link"}, true},
      {{"relink", "k", "../p"}, true},
      {{"set", "F-1", "active"}, true},
      {{"rename-id", "202", "ISS-202"}, true},
      {{"help"}, false},
      {{"delete", "F-1"}, true},
      {{"split", "-t", "a.md"}, true},
      {{"archive"}, true},
      {{"start", "F-1"}, true},
      {{"finish", "F-1"}, true},
      {{"handoff", "F-1", "--to", "bob"}, true},
      {{"done", "F-1"}, true},
      {{"hotfix", "T", "--what-changed", "w", "--why", "y", "--verification", "v", "--handoff", "h", "--files", "a"},
       false},
      {{"land", "F-1"}, true},
      {{"restore", "abc"}, true},
      {{"takeover", "F-1"}, true},
      {{"gc"}, false},
      {{"migrate-stores"}, false},
      {{"heatmap"}, false},
      {{"dash"}, false},
      {{"decision", "new", "T"}, true},
      {{"milestone", "new", "M"}, true},
      {{"version", "set-source", "Cargo.toml"}, true},
      {{"verification", "configure", "F-1", "--requirement", "build:required"}, true},
      {{"backup", "create", "--to", "/tmp/bk"}, false},
      {{"charter", "set", "--purpose", "p"}, true},
      {{"epic", "new", "E", "Epic"}, true},
      {{"roadmap", "set", "E", "F"}, true},
      {{"people", "use", "alice"}, true},
      {{"comment", "add", "F-1", "hi"}, true},
      {{"status"}, false},
      {{"preflight", "F-1"}, false},
      {{"export-architecture", "--lorvex-bundle", "docs/architecture"}, false},
      {{"search-issues", "q"}, false},
      {{"candidates", "lens"}, false},
      {{"doctor"}, false},
      {{"resolve-store"}, false},
      {{"brief"}, false},
      {{"mcp"}, false},
      {{"serve"}, false},
      {{"setup"}, false},
      {{"mcp-owner"}, false},
  };
  // The set keeps views after the parsed command of each pass is gone, so command_word must refer
  // to text that outlives the command.
  std::set<std::string_view> words;
  for (const auto& c : cases) {
    std::string line;
    for (const auto& w : c.words) line += w + " ";
    const cli::CliCommand command = parse(c.words);
    EXPECT_EQ(main_dispatch::command_mutates_store(command), c.mutates) << line;
    // The reported word must equal the first word typed, which ties each row to the command it was
    // meant to exercise.
    EXPECT_EQ(main_dispatch::command_word(command), c.words.front()) << line;
    words.insert(main_dispatch::command_word(command));
  }
  // Compares the distinct words with the number of alternatives in the command variant. A new
  // command without a row leaves the set one short, and a repeated row cannot make up for it
  // because duplicates collapse.
  EXPECT_EQ(words.size(), std::variant_size_v<cli::CliCommand>);
}

// These hyphenated words must come back with their hyphens, not in the spelling of a C++ type.
TEST(CommandWord, NamesEveryCommandAsTyped) {
  EXPECT_EQ(main_dispatch::command_word(parse({"rename-id", "A-1", "B-2"})), "rename-id");
  EXPECT_EQ(main_dispatch::command_word(parse({"migrate-stores"})), "migrate-stores");
  EXPECT_EQ(main_dispatch::command_word(parse({"mcp-owner"})), "mcp-owner");
  EXPECT_EQ(main_dispatch::command_word(parse({"search-issues", "q"})), "search-issues");
}

// Surrounding white space and letter case are ignored, but the rest must match in full: the plural
// "documents" and an empty string are refused.
TEST(DocumentKeyword, AnyCaseAroundWhiteSpace) {
  EXPECT_TRUE(main_dispatch::is_document_keyword("document"));
  EXPECT_TRUE(main_dispatch::is_document_keyword(" Document\t"));
  EXPECT_TRUE(main_dispatch::is_document_keyword("DOCUMENT"));
  EXPECT_FALSE(main_dispatch::is_document_keyword("documents"));
  EXPECT_FALSE(main_dispatch::is_document_keyword("status"));
  EXPECT_FALSE(main_dispatch::is_document_keyword(""));
}

// In ripgrep, -r means replace and takes a value, unlike grep's recursive flag. Code 86 blocks and
// 0 lets the call pass. In "-er" and "-A3r" the r belongs to the value of -e or -A, so they pass.
// White space inside the argument, including a Unicode space, also lets it pass, as does anything
// after "--". Scanning continues past plain words, so "foo -n -rn" is blocked.
TEST(RipgrepShimCheck, BlocksOnlyAShortRInAnOptionCluster) {
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  const Case cases[] = {
      {{"-rn", "foo"}, 86}, {{"-nr"}, 86},          {{"-lr"}, 86},       {{"-r"}, 86},
      {{"-n"}, 0},          {{"-e"}, 0},            {{"-er"}, 0},        {{"-A3r"}, 0},
      {{"--replace=x"}, 0}, {{"-r x"}, 0},          {{"--", "-rn"}, 0},  {{}, 0},
      {{"-r\xe2\x80\x83x"}, 0}, {{"foo", "-n", "-rn"}, 86}, {{"-"}, 0},
  };
  for (const auto& c : cases) {
    std::string line;
    // Brackets keep argument borders visible, so "-r x" as one argument cannot be mistaken for
    // two.
    for (const auto& a : c.args) line += "[" + a + "]";
    EXPECT_EQ(main_dispatch::handle_agent_guard_check_rg(c.args), c.code) << line;
  }
}

// The value lasts for the life of the process, so this test needs to be the first to set it; an
// earlier call elsewhere in the same run would make the first expectation fail.
TEST(LaunchWorkspace, KeepsTheFirstValue) {
  EXPECT_TRUE(main_dispatch::set_launch_workspace("/first"));
  EXPECT_FALSE(main_dispatch::set_launch_workspace("/second"));
  EXPECT_EQ(main_dispatch::launch_workspace(), std::filesystem::path("/first"));
}

}  // namespace
