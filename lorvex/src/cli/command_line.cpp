/*
 * Turns the words after the program name into a Cli or a ParseExit, and renders help text from the
 * same CommandSpec tree. parse_command_line handles the root options and the help word itself,
 * picks the command, then hands the rest to Parser, which walks the arguments left to right and
 * recurses once it meets a subcommand word. Failures travel up as ParseExit values; nothing here
 * prints or ends the process. The ParsedCommand accessors read the two maps the parser fills, so
 * defaults are in place only after a parse that succeeded.
 */
#include "cli/command_line.hpp"
#include "core/utf8.hpp"

#include <algorithm>
#include <charconv>

namespace lorvex::cli {
namespace {

// Gives the one long spelling find_long accepts: the id chat_stdout matches --chat-stdout, while
// the same word typed with an underscore is an unexpected argument.
std::string long_name(std::string_view id) {
  std::string s(id);
  std::replace(s.begin(), s.end(), '_', '-');
  return s;
}
std::string value_name(std::string_view id) {
  std::string s(id);
  for (auto& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return s;
}

std::string describe_arg(const ArgSpec& a) {
  switch (a.kind) {
    case ArgKind::Flag: return "--" + long_name(a.id);
    case ArgKind::Option: return "--" + long_name(a.id) + " <" + value_name(a.id) + ">";
    case ArgKind::Positional: return "<" + value_name(a.id) + ">";
    case ArgKind::Repeated: return "<" + value_name(a.id) + ">...";
  }
  return a.id;
}

// path is the chain of command words reached so far, such as 'lorvex architecture check', so the
// usage line names the level at which parsing stopped.
ParseExit usage_error(const std::string& message, std::string_view path) {
  return ParseExit{2, "error: " + message + "\n\nUsage: " + std::string(path) +
                          " [OPTIONS]\n\nFor more information, try '--help'.\n"};
}

// Returns the message for a bad value, or nullopt when it passes. It runs on typed values, not on
// defaults, so a default in the table must be valid by itself.
std::optional<std::string> check_value(const ArgSpec& a, const std::string& v) {
  auto bad = [&](std::string_view what) {
    return "invalid value '" + v + "' for '" + describe_arg(a) + "': " + std::string(what);
  };
  switch (a.type) {
    case ValueType::Path: return std::nullopt;
    case ValueType::String:
      if (!core::is_valid_utf8(v)) return "invalid UTF-8 was detected in the value of '" + describe_arg(a) + "'";
      return std::nullopt;
    case ValueType::Depth:
    case ValueType::Port: {
      unsigned long n = 0;
      auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      unsigned long max = a.type == ValueType::Depth ? 255 : 65535;
      // from_chars takes no sign or leading space here and may stop early, so the end pointer is
      // checked too: '80x' yields 80 but leaves p at 'x' and is refused. A number too large for
      // unsigned long sets ec and gets this message, not the range one.
      if (v.empty() || ec != std::errc{} || p != v.data() + v.size()) return bad("invalid digit found in string");
      if (n > max) return bad(std::to_string(n) + " is not in 0.." + std::to_string(max));
      return std::nullopt;
    }
  }
  return std::nullopt;
}

// args is held by reference, so the vector must outlive the Parser. i is the next unread argument;
// the nested call for a subcommand carries on from it.
struct Parser {
  const std::vector<std::string>& args;
  std::size_t i = 0;

  // Parses one command's arguments from position i; returns an exit when the
  // parse ends the process.
  std::optional<ParseExit> parse_command(const CommandSpec& spec, const std::string& path, ParsedCommand& out,
                                         bool is_sub) {
    std::vector<const ArgSpec*> positionals;
    for (const auto& a : spec.args)
      if (a.kind == ArgKind::Positional || a.kind == ArgKind::Repeated) positionals.push_back(&a);
    std::size_t next_pos = 0;
    // Records what the user typed, apart from out, so that defaults filled in at the end never
    // count as a conflict. It is local to one call, so a subcommand starts with an empty record.
    std::map<std::string, bool> given;
    bool only_positionals = false;
    auto find_long = [&](std::string_view name) -> const ArgSpec* {
      for (const auto& a : spec.args)
        if ((a.kind == ArgKind::Option || a.kind == ArgKind::Flag) && long_name(a.id) == name) return &a;
      return nullptr;
    };
    auto find_short = [&](char c) -> const ArgSpec* {
      for (const auto& a : spec.args)
        if ((a.kind == ArgKind::Option || a.kind == ArgKind::Flag) && a.short_name == c) return &a;
      return nullptr;
    };
    // An inline value may be empty, as in --name=, and still counts as supplied. Without one, the
    // next argument is consumed whatever it starts with.
    auto take_value = [&](const ArgSpec& a, std::optional<std::string> inline_value) -> std::optional<ParseExit> {
      std::string v;
      if (inline_value) {
        v = *inline_value;
      } else {
        if (i >= args.size())
          return usage_error("a value is required for '" + describe_arg(a) + "' but none was supplied", path);
        v = args[i++];
      }
      if (given[a.id]) return usage_error("the argument '" + describe_arg(a) + "' cannot be used multiple times", path);
      if (auto e = check_value(a, v)) return usage_error(*e, path);
      out.values[a.id] = {v};
      given[a.id] = true;
      return std::nullopt;
    };

    while (i < args.size()) {
      const std::string& arg = args[i];
      if (!only_positionals && !spec.subcommands.empty() && out.sub.empty() && !arg.starts_with("-")) {
        if (arg == "help") {
          return ParseExit{0, render_help(spec, path, false)};
        }
        auto it = std::find_if(spec.subcommands.begin(), spec.subcommands.end(),
                               [&](const CommandSpec& c) { return c.name == arg; });
        if (it == spec.subcommands.end())
          return usage_error("unrecognized subcommand '" + arg + "'", path);
        ++i;
        out.sub = it->name;
        // The nested call finishes the parse, so the closing checks and defaults below run for the
        // subcommand's spec and not for this one. In the command table, commands with subcommands
        // have no arguments of their own.
        return parse_command(*it, path + " " + it->name, out, true);
      }
      // Advance before handling the argument, so that take_value finds i at the word after the
      // option.
      ++i;
      if (!only_positionals && arg == "--") {
        only_positionals = true;
        continue;
      }
      // Help wins over missing required arguments, as those are checked after the loop, but an
      // error in an earlier argument still comes first.
      if (!only_positionals && (arg == "-h" || arg == "--help")) {
        return ParseExit{0, render_help(spec, path, arg == "--help")};
      }
      if (!only_positionals && arg.starts_with("--")) {
        std::string name = arg.substr(2);
        std::optional<std::string> inline_value;
        // Splits at the first '=', so the value may hold more of them: --name=a=b gives a=b.
        if (auto eq = name.find('='); eq != std::string::npos) {
          inline_value = name.substr(eq + 1);
          name = name.substr(0, eq);
        }
        const ArgSpec* a = find_long(name);
        if (!a) return usage_error("unexpected argument '" + arg + "' found", path);
        if (a->kind == ArgKind::Flag) {
          if (inline_value) return usage_error("unexpected value for flag '--" + name + "'", path);
          if (given[a->id]) return usage_error("the argument '" + describe_arg(*a) + "' cannot be used multiple times", path);
          out.flags[a->id] = true;
          given[a->id] = true;
        } else if (auto e = take_value(*a, inline_value)) {
          return e;
        }
        continue;
      }
      // Letters are read one by one until one takes a value: for concat, '-so out.txt' sets
      // skeleton, then output takes the next argument. A lone '-' is too short for this branch and
      // is treated as a positional value.
      if (!only_positionals && arg.size() >= 2 && arg[0] == '-' && arg != "-") {
        for (std::size_t k = 1; k < arg.size(); ++k) {
          const ArgSpec* a = find_short(arg[k]);
          if (!a) return usage_error("unexpected argument '-" + std::string(1, arg[k]) + "' found", path);
          if (a->kind == ArgKind::Flag) {
            if (given[a->id]) return usage_error("the argument '" + describe_arg(*a) + "' cannot be used multiple times", path);
            out.flags[a->id] = true;
            given[a->id] = true;
            continue;
          }
          std::optional<std::string> inline_value;
          // The rest of the word is the value, less one '=': -fa.md and -f=a.md both give a.md. A
          // bare -f= gives an empty value, because substr may start at the end of the string.
          if (k + 1 < arg.size()) inline_value = arg.substr(arg[k + 1] == '=' ? k + 2 : k + 1);
          if (auto e = take_value(*a, inline_value)) return e;
          break;
        }
        continue;
      }
      // A positional value.
      if (next_pos >= positionals.size()) return usage_error("unexpected argument '" + arg + "' found", path);
      const ArgSpec& p = *positionals[next_pos];
      if (auto e = check_value(p, arg)) return usage_error(*e, path);
      out.values[p.id].push_back(arg);
      given[p.id] = true;
      // A Repeated argument keeps its slot and so takes each later positional value; a positional
      // declared after it would get none.
      if (p.kind == ArgKind::Positional) ++next_pos;
    }

    // A missing subcommand is answered with the help text, but with the exit code of a usage
    // error.
    if (!spec.subcommands.empty() && out.sub.empty()) {
      return ParseExit{2, render_help(spec, path, false)};
    }
    for (const auto& a : spec.args) {
      if (a.required && !given[a.id])
        return usage_error("the following required arguments were not provided:\n  " + describe_arg(a), path);
      if (!a.conflicts_with.empty() && given[a.id] && given[a.conflicts_with]) {
        // The search finds an entry, since given is true only for ids of this spec that were
        // typed. Both ids are looked up, so declaring the exclusion on one side is enough.
        auto other = std::find_if(spec.args.begin(), spec.args.end(),
                                  [&](const ArgSpec& o) { return o.id == a.conflicts_with; });
        return usage_error("the argument '" + describe_arg(a) + "' cannot be used with '" + describe_arg(*other) + "'",
                           path);
      }
      // A flag that was not given is stored as false, while an option with neither a value nor a
      // default stays out of values, so value() returns nullopt for it.
      if (a.kind == ArgKind::Flag && !given[a.id]) out.flags[a.id] = false;
      if (a.default_value && !given[a.id]) out.values[a.id] = {*a.default_value};
    }
    (void)is_sub;
    return std::nullopt;
  }
};

}  // namespace

bool ParsedCommand::flag(std::string_view id) const {
  auto it = flags.find(std::string(id));
  return it != flags.end() && it->second;
}
std::optional<std::string> ParsedCommand::value(std::string_view id) const {
  auto it = values.find(std::string(id));
  if (it == values.end() || it->second.empty()) return std::nullopt;
  return it->second.front();
}
std::string ParsedCommand::value_or(std::string_view id, std::string_view fallback) const {
  auto v = value(id);
  return v ? *v : std::string(fallback);
}
std::vector<std::string> ParsedCommand::list(std::string_view id) const {
  auto it = values.find(std::string(id));
  return it == values.end() ? std::vector<std::string>{} : it->second;
}
// Root options in the table default to '.', so after a successful parse this tells whether the
// command has such an option, not whether the user typed it.
bool ParsedCommand::has_root_field() const { return values.contains("root"); }

std::string command_root(const ParsedCommand& command) {
  if (command.word == "concat" || command.word == "analyze" || command.word == "install-protocol" ||
      command.word == "override")
    return ".";
  return command.value_or("root", ".");
}

std::string render_help(const CommandSpec& spec, std::string_view path, bool long_form) {
  std::string out;
  out += (long_form && !spec.long_about.empty()) ? spec.long_about : spec.about;
  out += "\n\nUsage: " + std::string(path);
  if (!spec.args.empty()) out += " [OPTIONS]";
  for (const auto& a : spec.args)
    if (a.kind == ArgKind::Positional || a.kind == ArgKind::Repeated)
      out += a.required ? " " + describe_arg(a) : " [" + value_name(a.id) + "]";
  if (!spec.subcommands.empty()) out += " <COMMAND>";
  out += "\n";
  if (!spec.subcommands.empty()) {
    out += "\nCommands:\n";
    for (const auto& c : spec.subcommands)
      if (!c.hidden) {
        std::string name = c.name;
        // Pads to 18 columns but keeps at least two spaces: install-protocol has 16 characters and
        // fills the column exactly, while a longer name pushes its text to the right.
        name.resize(std::max<std::size_t>(name.size() + 2, 18), ' ');
        out += "  " + name + c.about + "\n";
      }
    out += "  help              Print this message or the help of the given subcommand(s)\n";
  }
  std::string args_text;
  std::string opts_text;
  for (const auto& a : spec.args) {
    std::string head;
    if (a.kind == ArgKind::Positional || a.kind == ArgKind::Repeated) {
      head = describe_arg(a);
    } else {
      head = a.short_name ? std::string("-") + a.short_name + ", " : std::string("    ");
      head += describe_arg(a);
    }
    std::string line = "  " + head;
    std::string text = a.help;
    if (a.default_value) text += (text.empty() ? "" : " ") + std::string("[default: ") + *a.default_value + "]";
    if (!text.empty()) {
      // The same padding rule at width 30, which the fixed help and version lines below also
      // follow.
      line.resize(std::max<std::size_t>(line.size() + 2, 30), ' ');
      line += text;
    }
    ((a.kind == ArgKind::Positional || a.kind == ArgKind::Repeated) ? args_text : opts_text) += line + "\n";
  }
  if (!args_text.empty()) out += "\nArguments:\n" + args_text;
  out += "\nOptions:\n" + opts_text + "  -h, --help                  Print help\n";
  if (path == "lorvex") out += "  -V, --version               Print version\n";
  return out;
}

std::variant<Cli, ParseExit> parse_command_line(const CommandSpec& root, const std::vector<std::string>& args) {
  Cli cli;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--json") {
      if (cli.json) return usage_error("the argument '--json' cannot be used multiple times", "lorvex");
      cli.json = true;
      continue;
    }
    if (a == "-h" || a == "--help") return ParseExit{0, render_help(root, "lorvex", a == "--help")};
    if (a == "-V" || a == "--version") return ParseExit{0, "lorvex " + std::string(kVersion) + "\n"};
    if (a.starts_with("-")) return usage_error("unexpected argument '" + a + "' found", "lorvex");
    break;
  }
  if (i >= args.size()) return ParseExit{2, render_help(root, "lorvex", false)};
  const std::string& word = args[i];
  if (word == "help") {
    if (i + 1 >= args.size()) return ParseExit{0, render_help(root, "lorvex", true)};
    for (const auto& c : root.subcommands)
      if (c.name == args[i + 1]) {
        // A second word that names no subcommand is not an error; the help of the command itself
        // is shown.
        if (i + 2 < args.size())
          for (const auto& s : c.subcommands)
            if (s.name == args[i + 2]) return ParseExit{0, render_help(s, "lorvex " + c.name + " " + s.name, true)};
        return ParseExit{0, render_help(c, "lorvex " + c.name, true)};
      }
    return usage_error("unrecognized subcommand '" + args[i + 1] + "'", "lorvex");
  }
  auto it = std::find_if(root.subcommands.begin(), root.subcommands.end(),
                         [&](const CommandSpec& c) { return c.name == word; });
  if (it == root.subcommands.end()) return usage_error("unrecognized subcommand '" + word + "'", "lorvex");
  Parser parser{args, i + 1};
  cli.command.word = word;
  if (auto exit = parser.parse_command(*it, "lorvex " + word, cli.command, false)) return *exit;
  return cli;
}

}  // namespace lorvex::cli
