// Every example command that a help text shows, run as written by a shell
// through the built program on a fresh store: a reader who copies one must
// never meet a usage error, and the ids it names have the form the store
// gives out (DEC-01, never DEC-1 or DEC-001).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_table.hpp"
#include "kavel_fixture.hpp"
#include "platform/command.hpp"

namespace fs = std::filesystem;

namespace {

struct Example {
  std::string command;
  std::string where;  // the help text that shows it
};

std::vector<std::string> words_of(std::string_view text) {
  std::vector<std::string> words;
  std::istringstream in{std::string(text)};
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

bool has_placeholder(std::string_view command) {
  if (command.find_first_of("<[") != std::string_view::npos) return true;
  for (const auto& word : words_of(command))
    if (word == "..." || word == "\u2026") return true;
  return false;
}

// "`kavel done`" in a sentence names a command rather than showing a run
// of it: every word after `kavel` is a command name.
bool names_a_command(std::string_view command) {
  const auto words = words_of(command);
  if (words.empty() || words[0] != "kavel") return false;
  const cli::CommandSpec* at = &cli::build_cli();
  for (std::size_t i = 1; i < words.size(); ++i) {
    at = at->find_subcommand(words[i]);
    if (!at) return false;
  }
  return true;
}

// Lines that start with a run of the program (an example or usage line,
// with any description column cut off), and runs quoted in backticks.
void collect(std::string_view text, const std::string& where, std::vector<Example>& out) {
  static const std::regex quoted(R"(`((?:[^`|]*\|\s*)?kavel\s[^`]*)`)");
  static const std::regex piped(R"(^[a-z]+ \S+ \| kavel )");
  static const std::regex column(R"(\s{2,})");
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    const auto start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    const std::string trimmed = line.substr(start);
    if (trimmed.starts_with("kavel ") || std::regex_search(trimmed, piped)) {
      std::smatch gap;
      std::string command = std::regex_search(trimmed, gap, column) ? trimmed.substr(0, gap.position(0)) : trimmed;
      if (!has_placeholder(command)) out.push_back({command, where});
      continue;
    }
    for (auto it = std::sregex_iterator(line.begin(), line.end(), quoted); it != std::sregex_iterator(); ++it) {
      const std::string command = (*it)[1];
      if (!has_placeholder(command) && !names_a_command(command)) out.push_back({command, where});
    }
  }
}

std::vector<Example> every_example() {
  std::vector<Example> out;
  std::function<void(const cli::CommandSpec&, const std::string&)> walk = [&](const cli::CommandSpec& command,
                                                                             const std::string& path) {
    collect(command.long_about, path, out);
    collect(command.about, path, out);
    for (const auto& arg : command.args) {
      collect(arg.help, path, out);
      collect(arg.long_help, path, out);
    }
    for (const auto& sub : command.subcommands) walk(sub, path + " " + std::string(sub.name));
  };
  walk(cli::build_cli(), "kavel");
  return out;
}

// Programs that serve or rebuild until stopped: their examples are only
// parsed, with --help, which reaches the same argument checks first.
bool runs_until_stopped(std::string_view command) {
  for (std::string_view long_running : {"kavel serve", "kavel mcp", "kavel reinstall", "kavel desktop"})
    if (command == long_running || command.starts_with(std::string(long_running) + " ")) return true;
  return false;
}

TEST(HelpExamples, EveryExampleOfEveryHelpTextRunsAsWrittenOnAFreshStore) {
  KavelRepo repo;
  ASSERT_EQ(repo.kavel({"init"}).code, 0);
  const fs::path bin = repo.base / "bin";
  fs::create_directories(bin);
  fs::create_symlink(KAVEL_BINARY, bin / "kavel");
  auto env = repo.environment();
  env.emplace_back("PATH", bin.string() + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin"));

  const auto examples = every_example();
  ASSERT_GT(examples.size(), 50u);
  static const std::regex badly_numbered(R"(\b[A-Z]{2,}-(?:[0-9]|0[0-9]{2,})\b)");
  std::set<std::string> seen;
  for (const auto& example : examples) {
    if (!seen.insert(example.command).second) continue;
    EXPECT_FALSE(std::regex_search(example.command, badly_numbered))
        << "`" << example.command << "` (" << example.where << ") names an id in a form the store never gives";
    std::string command = example.command;
    if (runs_until_stopped(command)) command += " --help";
    platform::CommandSpec spec;
    spec.program = "bash";
    spec.args = {"-c", "set -o pipefail; " + command};
    spec.cwd = repo.root;
    spec.env = env;
    spec.input = std::string();
    spec.timeout = std::chrono::seconds(60);
    const auto run = platform::run_command(spec);
    ASSERT_TRUE(run.completed()) << command << ": " << run.spawn_error;
    const bool usage_error = run.exit_code == 2 || run.err.find("For more information, try '--help'.") !=
                                                       std::string::npos;
    EXPECT_FALSE(usage_error) << "`" << example.command << "` (" << example.where << ") is a usage error:\n"
                              << run.err;
  }
}

// The new command of `kavel help batch`'s FORMAT, as shown, passes the
// batch's checks on a fresh store; only the lines naming other records (an
// issue, a decision, a person) are left out, since a fresh store has none.
TEST(HelpExamples, TheBatchFormatsNewCommandIsAccepted) {
  const std::string help(cli::build_cli().find_subcommand("batch")->long_about);
  const auto start = help.find("FORMAT\n");
  ASSERT_NE(start, std::string::npos);
  const auto end = help.find("\n\n  [[command]]\n  op = \"edit\"", start);
  ASSERT_NE(end, std::string::npos);
  std::istringstream lines(help.substr(start + 7, end - start - 7));
  std::string format;
  for (std::string line; std::getline(lines, line);) {
    line = line.substr(std::min<std::size_t>(2, line.size()));
    if (line.starts_with("links ") || line.starts_with("decisions ") || line.starts_with("owner ")) continue;
    format += line + "\n";
  }
  ASSERT_NE(format.find("\ndescription = "), std::string::npos) << format;
  KavelRepo repo;
  ASSERT_EQ(repo.kavel({"init"}).code, 0);
  auto run = repo.kavel({"batch", "-", "--dry-run"}, format);
  EXPECT_EQ(run.code, 0) << format << run.err;
  EXPECT_NE(run.out.find("op=new \u2192 CLI-01 title=\"Issue title\""), std::string::npos) << run.out;
  EXPECT_EQ(run.err.find("unknown label"), std::string::npos) << run.err;
}

}  // namespace
