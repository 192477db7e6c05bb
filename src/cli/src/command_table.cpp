// Builds the finished command tree once: the root command, the 62 top-level
// commands, and the settings every command inherits from the root.
#include "cli/command_table.hpp"

#include <algorithm>

#include "long_helps.hpp"
#include "tree_builders.hpp"

namespace cli {

namespace {

std::string kebab(std::string_view id) {
  std::string out(id);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

bool long_help_exists(const CommandSpec& cmd) {
  if (!cmd.long_about.empty()) return true;
  return std::any_of(cmd.args.begin(), cmd.args.end(), [](const ArgSpec& a) {
    return !a.hidden && std::any_of(a.possible_values.begin(), a.possible_values.end(),
                                    [](const PossibleValue& v) { return !v.help.empty(); });
  });
}

ArgSpec help_switch(bool long_exists) {
  ArgSpec help = flag("help").shrt('h');
  help.id = kHelpId;
  if (long_exists) {
    help.help = "Print help (see more with '--help')";
    help.long_help = "Print help (see a summary with '-h')";
  } else {
    help.help = "Print help";
  }
  return help;
}

// Settings every command receives once the tree is complete: the global
// options of the root (unless the command defines an argument with the same
// id), positional numbers, help display order, and the help switch.
void finish(CommandSpec& cmd, const std::vector<ArgSpec>& globals) {
  for (const auto& g : globals) {
    if (cmd.find_arg(g.id) == nullptr) cmd.args.push_back(g);
  }
  int next_position = 0;
  int next_order = 0;
  for (auto& a : cmd.args) {
    if (a.is_positional()) {
      a.index = next_position++;
    } else if (!a.global) {
      a.display_order = next_order++;
    }
  }
  cmd.args.push_back(help_switch(long_help_exists(cmd)));
  for (auto& sub : cmd.subcommands) finish(sub, globals);
}

}  // namespace

ArgSpec pos(std::string_view id, std::string_view value_name) {
  ArgSpec a;
  a.id = id;
  a.value_name = value_name;
  return a;
}

ArgSpec opt(std::string_view id, std::string_view value_name) {
  ArgSpec a;
  a.id = id;
  a.long_name = kebab(id);
  a.value_name = value_name;
  return a;
}

ArgSpec flag(std::string_view id) {
  ArgSpec a;
  a.id = id;
  a.long_name = kebab(id);
  a.action = ArgAction::Flag;
  return a;
}

const ArgSpec* CommandSpec::find_arg(std::string_view id) const {
  for (const auto& a : args) {
    if (a.id == id) return &a;
  }
  return nullptr;
}

const CommandSpec* CommandSpec::find_subcommand(std::string_view word) const {
  for (const auto& s : subcommands) {
    if (s.name == word) return &s;
    if (std::find(s.hidden_aliases.begin(), s.hidden_aliases.end(), word) != s.hidden_aliases.end()) return &s;
  }
  return nullptr;
}

bool CommandSpec::has_visible_subcommands() const {
  return std::any_of(subcommands.begin(), subcommands.end(), [](const CommandSpec& s) { return !s.hidden; });
}

std::vector<const ArgSpec*> CommandSpec::positionals() const {
  std::vector<const ArgSpec*> out;
  for (const auto& a : args) {
    if (a.is_positional()) out.push_back(&a);
  }
  return out;
}

const CommandSpec& build_cli() {
  static const CommandSpec root = [] {
    CommandSpec kavel{.name = "kavel"};
    ArgSpec path = opt("path", "PATH").shrt('p').path().def(".").about(
        "Workspace root whose code branch and `.kavel` sidecar store are addressed");
    path.global = true;
    path.display_order = 0;
    kavel.args.push_back(path);
    kavel.subcommands = tree::top_level_commands();
    kavel.version = "0.8.0";
    kavel.about = "Issue control plane for AI agents and humans.";
    kavel.long_about = text::kRootLong;

    // The root keeps its own copy of the global option; only descendants
    // receive propagated copies.
    std::vector<ArgSpec> globals{path};
    kavel.args.push_back(help_switch(long_help_exists(kavel)));
    ArgSpec version = flag("version").shrt('V').about("Print version");
    version.id = kVersionId;
    kavel.args.push_back(version);
    for (auto& sub : kavel.subcommands) finish(sub, globals);
    return kavel;
  }();
  return root;
}

}  // namespace cli
