/*
 * Turns a topic word into long help text by searching the top-level commands of the tree that
 * build_cli shares. The full listing calls the single-topic lookup for the root and then for each
 * command that is not hidden, so both print identical text.
 */
#include "cli/help.hpp"

#include "cli/command_table.hpp"
#include "engine.hpp"

namespace cli {

core::Result<std::string> render_help(std::optional<std::string_view> command) {
  const CommandSpec& root = build_cli();
  if (!command) return engine::render_help(root, root.name, true);
  for (const auto& sub : root.subcommands) {
    bool named = sub.name == *command;
    // An alias finds the command, but the usage line still shows the command's own name.
    for (auto alias : sub.hidden_aliases) named = named || alias == *command;
    if (!named) continue;
    return engine::render_help(sub, std::string(root.name) + " " + std::string(sub.name), true);
  }
  return core::fail("Unknown help topic: " + std::string(*command));
}

core::Result<std::string> render_help_all() {
  const CommandSpec& root = build_cli();
  auto text = render_help(std::nullopt);
  if (!text) return text;
  std::string out = *text;
  for (const auto& sub : root.subcommands) {
    if (sub.hidden) continue;
    auto section = render_help(sub.name);
    if (!section) return section;
    out += "\n";
    out += "\n=== " + std::string(sub.name) + " ===\n\n" + *section;
  }
  return out;
}

}  // namespace cli
