// The lorvex command line: a small declarative parser, the table of all
// thirty commands, and the parsed command handed to start-up and dispatch.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lorvex::cli {

enum class ValueType : std::uint8_t { Path, String, Depth, Port };
enum class ArgKind : std::uint8_t { Option, Flag, Positional, Repeated };

struct ArgSpec {
  std::string id;            // field name; long name is id with '-' for '_'
  ArgKind kind = ArgKind::Option;
  char short_name = 0;
  ValueType type = ValueType::String;
  std::optional<std::string> default_value;
  bool required = false;
  std::string help;
  std::string conflicts_with;  // id of the argument this one excludes
};

struct CommandSpec {
  std::string name;
  std::string about;
  std::string long_about;
  std::vector<ArgSpec> args;
  std::vector<CommandSpec> subcommands;
  bool hidden = false;
};

// One parsed command: its top-level word, the subcommand word (architecture,
// override), option and positional values by field name (defaults filled in),
// and the flags that were given.
struct ParsedCommand {
  std::string word;
  std::string sub;
  std::map<std::string, std::vector<std::string>> values;
  std::map<std::string, bool> flags;

  [[nodiscard]] bool flag(std::string_view id) const;
  [[nodiscard]] std::optional<std::string> value(std::string_view id) const;
  [[nodiscard]] std::string value_or(std::string_view id, std::string_view fallback) const;
  [[nodiscard]] std::vector<std::string> list(std::string_view id) const;
  [[nodiscard]] bool has_root_field() const;
};

struct Cli {
  bool json = false;
  ParsedCommand command;
};

// The parser's own outcomes that end the process: help or version text
// (exit 0, standard output) or a usage error (exit 2, standard error).
struct ParseExit {
  int code = 2;
  std::string text;
};

inline constexpr std::string_view kVersion = "0.6.0";

// The root command with the whole table added, in table order.
[[nodiscard]] CommandSpec build_lorvex_cli();
// Every command name but mcp and serve, in table order.
[[nodiscard]] std::vector<std::string> gated_subcommand_names(const CommandSpec& root);
void hide_commands(CommandSpec& root, const std::vector<std::string>& names);

// Parses the arguments after the program name.
[[nodiscard]] std::variant<Cli, ParseExit> parse_command_line(const CommandSpec& root,
                                                               const std::vector<std::string>& args);

// The directory the borrowed-index note checks and the capture works in.
[[nodiscard]] std::string command_root(const ParsedCommand& command);

[[nodiscard]] std::string render_help(const CommandSpec& spec, std::string_view path, bool long_form);

}  // namespace lorvex::cli
