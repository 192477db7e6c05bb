/*
 * Turns raw arguments into a typed Cli record, or into the exit report that stopped them. Words
 * are matched against the command tree, the workspace path is settled across the levels, and the
 * chosen subcommand is read into a command variant. Matching must succeed first, since both later
 * steps walk its nodes.
 */
#include "cli/parse.hpp"

#include "cli/command_table.hpp"
#include "engine.hpp"
#include "records_reader.hpp"

namespace cli {

namespace {

// The workspace path is global: a value given at a deeper level wins over one
// given closer to the root, and every level ends up with the same value.
Path resolve_path(const engine::MatchNode& root) {
  const engine::MatchedArg* chosen = root.find("path");
  for (const engine::MatchNode* n = root.sub.get(); n != nullptr; n = n->sub.get()) {
    const engine::MatchedArg* here = n->find("path");
    if (here != nullptr && here->explicit_value) chosen = here;
  }
  if (chosen == nullptr || chosen->values.empty()) return Path(".");
  return Path(chosen->values.front());
}

}  // namespace

std::expected<Cli, CliExit> parse_cli(std::span<const std::string> args) {
  const CommandSpec& root = build_cli();
  // The first element is the program name. An empty list is passed unchanged, because subspan(1)
  // would be undefined on it.
  std::span<const std::string> words = args.empty() ? args : args.subspan(1);
  auto matched = engine::match(root, words);
  if (!matched) return std::unexpected(std::move(matched).error());

  Cli cli;
  cli.path = resolve_path(**matched);
  if ((*matched)->sub != nullptr) {
    engine::Reader reader(**matched);
    CliCommand command = engine::read_command(reader);
    if (reader.error()) {
      std::string usage = engine::help_usage(root, root.name);
      return std::unexpected(CliExit{engine::error_report(*reader.error(), {}, usage), 2, true});
    }
    // Reinstall read its path from its own level, so the resolved one replaces it.
    if (auto* reinstall = std::get_if<cmd::Reinstall>(&command)) reinstall->path = cli.path;
    cli.command = std::move(command);
  }
  return cli;
}

std::expected<Cli, CliExit> parse_cli(int argc, const char* const* argv) {
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  return parse_cli(std::span<const std::string>(args));
}

}  // namespace cli
