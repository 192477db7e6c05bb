// The generic matcher over the command tree, and the usage and help
// renderers it shares with the `help` command.
#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/parse.hpp"
#include "cli/command_table.hpp"

namespace cli::engine {

struct MatchedArg {
  const ArgSpec* spec = nullptr;
  std::vector<std::string> values;
  bool explicit_value = false;  // false when only the default applied
};

// What one command level matched. Arguments keep the order in which they were
// first seen on the command line; defaults follow.
struct MatchNode {
  const CommandSpec* cmd = nullptr;
  std::string bin_name;  // "kavel plan add"
  std::vector<MatchedArg> args;
  std::unique_ptr<MatchNode> sub;

  [[nodiscard]] const MatchedArg* find(std::string_view id) const;
  MatchedArg* find(std::string_view id);
};

// Matches `words` (program name excluded) against the tree.
[[nodiscard]] std::expected<std::unique_ptr<MatchNode>, CliExit> match(const CommandSpec& root,
                                                                      std::span<const std::string> words);

// "kavel show [OPTIONS] <ID>" (no "Usage: " title).
[[nodiscard]] std::string help_usage(const CommandSpec& cmd, std::string_view bin_name);
// The usage of an error report: the help usage when `used` is empty, else
// the binary, the required arguments and those in `used`.
[[nodiscard]] std::string error_usage(const CommandSpec& cmd, std::string_view bin_name,
                                      const std::vector<std::string_view>& used);
// How an argument is named in help and errors: "--to <TO>", "<ID>", "[IDS]...".
[[nodiscard]] std::string display(const ArgSpec& arg);

[[nodiscard]] std::string render_help(const CommandSpec& cmd, std::string_view bin_name, bool use_long);

// Whether the long form differs from the short one: a long about, or a value
// list whose values carry their own help. Without it `--help` prints the
// short form.
[[nodiscard]] bool long_help_exists(const CommandSpec& cmd);

// "error: <message>" report with optional tips and usage, as printed on
// standard error.
[[nodiscard]] std::string error_report(std::string_view message, const std::vector<std::string>& tips,
                                       std::string_view usage);

// Jaro similarity above 0.7, best match last.
[[nodiscard]] std::vector<std::string> similar(std::string_view word, const std::vector<std::string>& candidates);

// Finds the command reached by walking `path` from the root; nullptr when a
// name is unknown.
[[nodiscard]] const CommandSpec* command_at(const CommandSpec& root, std::span<const std::string_view> path);

}  // namespace cli::engine
