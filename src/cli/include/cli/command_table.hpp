// The command tree of `kavel` as plain data: every command, argument, value
// name, default, possible value, alias, conflict and help text lives in one
// table built by build_cli(). The parser (parse.hpp) and the help renderer
// (help.hpp) both read this table, so a help screen can never describe an
// option the parser does not accept.
//
// The tree is immutable once built; build_cli() returns the same instance on
// every call and is safe to call from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace cli {

enum class ArgAction {
  Flag,    // a switch without a value; true when present
  Set,     // one value, at most one occurrence
  Append,  // every occurrence appends (options); one or more values (positionals)
};

enum class ValueType {
  Text,   // must be valid UTF-8
  Path,   // kept as the bytes the OS delivered
  Count,  // unsigned 64-bit decimal
  Port,   // 0..=65535
};

struct PossibleValue {
  std::string_view name;
  std::string_view help;  // empty: listed inline as "[possible values: ...]"
};

struct ArgSpec {
  std::string_view id;
  std::string long_name;  // empty with short_name 0: positional
  char short_name = 0;
  std::string_view value_name;
  ArgAction action = ArgAction::Set;
  ValueType type = ValueType::Text;
  bool required = false;
  bool has_default = false;
  std::string_view default_value;
  std::vector<PossibleValue> possible_values;
  char delimiter = 0;  // each value is also split at this character
  std::vector<std::string_view> hidden_aliases;
  std::vector<std::string_view> conflicts_with;
  bool hidden = false;
  // Trailing catch-all positional: words that look like options become
  // values, and once it holds a value every remaining word belongs to it.
  bool trailing = false;
  bool global = false;
  std::string_view help;
  std::string_view long_help;  // only the built-in help switch has one

  // Filled when the tree is finished.
  int index = -1;          // positional number from 0
  int display_order = 999;

  [[nodiscard]] bool is_positional() const { return long_name.empty() && short_name == 0; }
  [[nodiscard]] bool takes_value() const { return action != ArgAction::Flag; }

  // Chainable modifiers used by the table.
  ArgSpec&& req() && { required = true; return std::move(*this); }
  ArgSpec&& about(std::string_view text) && { help = text; return std::move(*this); }
  ArgSpec&& def(std::string_view value) && { has_default = true; default_value = value; return std::move(*this); }
  ArgSpec&& named(std::string_view long_flag) && { long_name = std::string(long_flag); return std::move(*this); }
  ArgSpec&& shrt(char c) && { short_name = c; return std::move(*this); }
  ArgSpec&& alias(std::string_view a) && { hidden_aliases.push_back(a); return std::move(*this); }
  ArgSpec&& conflicts(std::string_view other) && { conflicts_with.push_back(other); return std::move(*this); }
  ArgSpec&& hide() && { hidden = true; return std::move(*this); }
  ArgSpec&& append() && { action = ArgAction::Append; return std::move(*this); }
  ArgSpec&& split(char c) && { delimiter = c; return std::move(*this); }
  ArgSpec&& path() && { type = ValueType::Path; return std::move(*this); }
  ArgSpec&& count() && { type = ValueType::Count; return std::move(*this); }
  ArgSpec&& port() && { type = ValueType::Port; return std::move(*this); }
  ArgSpec&& values(std::vector<PossibleValue> v) && { possible_values = std::move(v); return std::move(*this); }
  ArgSpec&& rest() && { trailing = true; action = ArgAction::Append; return std::move(*this); }
};

// A positional argument; its value name is given explicitly.
[[nodiscard]] ArgSpec pos(std::string_view id, std::string_view value_name);
// An option taking a value; its long name is the id with '_' turned into '-'.
[[nodiscard]] ArgSpec opt(std::string_view id, std::string_view value_name);
// A switch; its long name is the id with '_' turned into '-'.
[[nodiscard]] ArgSpec flag(std::string_view id);

struct CommandSpec {
  std::string_view name{};
  std::string_view about{};       // one-line help; empty when the command has none
  std::string_view long_about{};  // shown by --help in place of the about
  std::string_view version{};     // root only
  bool hidden = false;
  bool subcommand_required = false;  // also shows help when called bare
  std::vector<std::string_view> hidden_aliases{};
  std::vector<ArgSpec> args{};  // in declaration order, help and version last
  std::vector<CommandSpec> subcommands{};

  [[nodiscard]] const ArgSpec* find_arg(std::string_view id) const;
  [[nodiscard]] const CommandSpec* find_subcommand(std::string_view word) const;
  [[nodiscard]] bool has_visible_subcommands() const;
  [[nodiscard]] std::vector<const ArgSpec*> positionals() const;
};

// The finished root command `kavel`: global options propagated, positional
// indexes and display order assigned, -h/--help (and -V/--version on the
// root) appended.
[[nodiscard]] const CommandSpec& build_cli();

// The ids the parser uses for its built-in switches.
inline constexpr std::string_view kHelpId = "help";
inline constexpr std::string_view kVersionId = "version";

}  // namespace cli
