// Help screens, usage lines and error reports. The layout follows the
// conventions of common command-line parsers: usage line, "Commands:",
// "Arguments:" and "Options:" sections, short help on one line per argument,
// long help with each argument's text on the following lines.
#include <algorithm>
#include <optional>

#include "engine.hpp"

namespace cli::engine {

namespace {

// Used only to decide whether help text moves to its own line; nothing here wraps text at this
// width.
constexpr std::size_t kTermWidth = 100;
constexpr std::string_view kTab = "  ";
constexpr std::string_view kNextLineIndent = "        ";

// Width in characters: every UTF-8 lead byte counts once.
std::size_t width(std::string_view s) {
  // A byte of the form 10xxxxxx continues a character, so a three-byte em dash counts 1. Padding
  // taken from size() would come out two spaces short.
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string spaces(std::size_t n) { return std::string(n, ' '); }

// Pads after each line break but not before the first line, because the caller has already moved
// to the right column.
std::string indent(std::string_view text, std::string_view trailing) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '\n') out += trailing;
  }
  return out;
}

std::string render_value(const ArgSpec& a, bool required) {
  std::string name(a.value_name);
  std::string out = (a.is_positional() && !required) ? "[" + name + "]" : "<" + name + ">";
  if (a.is_positional() && a.action == ArgAction::Append) out += "...";
  return out;
}

// An empty `required` means the argument's own setting; usage lines pass true or false to force
// the brackets.
std::string suffix(const ArgSpec& a, std::optional<bool> required) {
  std::string out;
  if (a.takes_value() && !a.is_positional()) out += " ";
  if (a.takes_value() || a.is_positional()) out += render_value(a, required.value_or(a.required));
  return out;
}

// The long name wins over the short one, and a positional has neither, so only its value shows.
// write_args measures columns with this text.
std::string stylized(const ArgSpec& a, std::optional<bool> required) {
  std::string out;
  if (!a.long_name.empty()) {
    out = "--" + a.long_name;
  } else if (a.short_name != 0) {
    out = std::string("-") + a.short_name;
  }
  return out + suffix(a, required);
}

bool has_whitespace(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n'; });
}

std::string quoted_if_spaced(std::string_view s) {
  if (!has_whitespace(s)) return std::string(s);
  return "\"" + std::string(s) + "\"";
}

// One value with its own help is enough. spec_vals and help share this test, so in long help the
// values appear either inline or as a list, not twice.
bool pv_has_help(const ArgSpec& a) {
  return std::any_of(a.possible_values.begin(), a.possible_values.end(),
                     [](const PossibleValue& v) { return !v.help.empty(); });
}

// Arguments and groups that the usage line names explicitly.
std::vector<std::string> usage_args(const CommandSpec& cmd, const std::vector<std::string_view>& incls) {
  // Required arguments come first, then the ones the caller adds. An id in both lists shows once:
  // options are compared by text, positionals share a slot.
  std::vector<std::string_view> ids;
  for (const auto& a : cmd.args) {
    if (a.required) ids.push_back(a.id);
  }
  for (auto id : incls) ids.push_back(id);

  std::vector<std::string> opts;
  std::vector<std::optional<std::string>> positionals;
  for (auto id : ids) {
    const ArgSpec* a = cmd.find_arg(id);
    if (a == nullptr) continue;
    std::string s = stylized(*a, true);
    if (a->is_positional()) {
      // Ids can arrive in any order, so each positional goes into the slot of its index. If index
      // 1 comes first, the vector grows to 2 and slot 0 waits.
      if (positionals.size() < static_cast<std::size_t>(a->index) + 1) positionals.resize(a->index + 1);
      positionals[a->index] = s;
    } else if (std::find(opts.begin(), opts.end(), s) == opts.end()) {
      opts.push_back(s);
    }
  }
  // Visible positionals not yet placed are filled in as optional, such as "[ID]". A slot left
  // empty by a hidden one is skipped below.
  for (const ArgSpec* p : cmd.positionals()) {
    if (p->hidden) continue;
    if (positionals.size() < static_cast<std::size_t>(p->index) + 1) positionals.resize(p->index + 1);
    if (!positionals[p->index]) positionals[p->index] = stylized(*p, false);
  }
  for (auto& p : positionals) {
    if (p) opts.push_back(*p);
  }
  return opts;
}

// Required options are named one by one in the usage line, and help and version alone do not
// justify the tag.
bool needs_options_tag(const CommandSpec& cmd) {
  return std::any_of(cmd.args.begin(), cmd.args.end(), [](const ArgSpec& a) {
    return !a.is_positional() && a.id != kHelpId && a.id != kVersionId && !a.hidden && !a.required;
  });
}

// Collects one help screen in `out`. Items are written without a closing line break; the code that
// loops over them adds the separators.
struct Renderer {
  bool use_long;
  std::string out;

  std::string spec_vals(const ArgSpec& a) const {
    std::vector<std::string> vals;
    if (a.has_default && a.takes_value()) vals.push_back("[default: " + quoted_if_spaced(a.default_value) + "]");
    if (!a.possible_values.empty() && !(use_long && pv_has_help(a))) {
      std::string list;
      for (const auto& v : a.possible_values) {
        if (!list.empty()) list += ", ";
        list += quoted_if_spaced(v.name);
      }
      vals.push_back("[possible values: " + list + "]");
    }
    std::string joined;
    for (const auto& v : vals) {
      if (!joined.empty()) joined += use_long ? "\n" : " ";
      joined += v;
    }
    return joined;
  }

  // With `longest` 38 an option has 38 + 4 + 4 = 46 columns taken, which is over 40 percent, so
  // help wider than 54 moves down. The first comparison must stay first: the subtraction is
  // unsigned and would wrap.
  bool arg_next_line(const ArgSpec& a, std::size_t longest) const {
    if (use_long) return true;
    std::size_t help_width = width(a.help) + width(spec_vals(a));
    std::size_t taken = longest + kTab.size() * 2 + (a.is_positional() ? 0 : 4);
    return kTermWidth >= taken && static_cast<double>(taken) / kTermWidth > 0.40 && help_width > kTermWidth - taken;
  }

  void help(const ArgSpec* arg, std::string_view about, const std::string& vals, bool next_line,
            std::size_t longest) {
    if (next_line) {
      out += "\n";
      out += kTab;
      out += kNextLineIndent;
    }
    // This is the column where continuation lines start. For "--path <PATH>" as the longest
    // option, 13 + 4 + 4 = 21, matching two spaces, "-p, ", the 13 characters and two more spaces.
    // A null `arg` stands for a subcommand.
    std::size_t pad = next_line ? kTab.size() + kNextLineIndent.size()
                      : (arg == nullptr || arg->is_positional()) ? longest + kTab.size() * 2
                                                                  : longest + kTab.size() * 2 + 4;
    std::string text(about);
    if (!vals.empty()) {
      if (!text.empty()) text += (use_long && arg != nullptr) ? "\n\n" : " ";
      text += vals;
    }
    bool text_empty = text.empty();
    out += indent(text, spaces(pad));
    if (arg == nullptr || !(use_long && pv_has_help(*arg))) return;
    std::size_t longest_pv = 0;
    for (const auto& v : arg->possible_values) longest_pv = std::max(longest_pv, width(v.name));
    std::size_t lead = pad;  // tab width minus the "- " marker
    std::string trailing = spaces(lead + 2);
    // With no text before it, the heading is written at the current position, which is already the
    // right column.
    if (!text_empty) out += "\n\n" + spaces(lead);
    out += "Possible values:";
    for (const auto& v : arg->possible_values) {
      std::string descr(v.name);
      // Pads after the colon so that descriptions line up: beside a name of four characters, a
      // name of one gets three extra spaces.
      if (!v.help.empty()) descr += ": " + spaces(longest_pv - width(v.name)) + std::string(v.help);
      out += "\n" + spaces(lead) + "- " + indent(descr, trailing);
    }
  }

  void write_args(std::vector<const ArgSpec*> args) {
    std::size_t longest = 2;
    for (const ArgSpec* a : args) {
      // Options with only a short name are left out of the width, since their name sits in the
      // four columns kept for "-p, ".
      if (a->is_positional() || !a->long_name.empty() || a->short_name == 0) {
        longest = std::max(longest, width(stylized(*a, std::nullopt)));
      }
    }
    // One argument that needs the next line moves them all, so the section keeps a single layout.
    bool next_line = std::any_of(args.begin(), args.end(), [&](const ArgSpec* a) { return arg_next_line(*a, longest); });
    for (std::size_t i = 0; i < args.size(); ++i) {
      const ArgSpec& a = *args[i];
      if (i != 0) {
        out += "\n";
        if (next_line && use_long) out += "\n";
      }
      out += kTab;
      if (a.short_name != 0) {
        out += '-';
        out += a.short_name;
        if (!a.long_name.empty()) out += ", ";
      } else if (!a.long_name.empty()) {
        out += "    ";
      }
      if (!a.long_name.empty()) out += "--" + a.long_name;
      out += suffix(a, std::nullopt);
      if (!next_line) {
        std::size_t self = width(stylized(a, std::nullopt));
        // Both cases end in the same option column. A short-only option lacks the four-column
        // prefix, so it gets four more spaces of padding.
        std::size_t pad = a.is_positional() || !a.long_name.empty() ? longest + 2 - self : longest + 6 - self;
        out += spaces(pad);
      }
      std::string_view about = use_long && !a.long_help.empty() ? a.long_help : a.help;
      help(&a, about, spec_vals(a), next_line, longest);
    }
  }

  void write_subcommands(const CommandSpec& cmd) {
    std::size_t longest = 2;
    std::vector<const CommandSpec*> subs;
    for (const auto& s : cmd.subcommands) {
      if (s.hidden) continue;
      subs.push_back(&s);
      longest = std::max(longest, width(s.name));
    }
    // Applies the same 40 percent rule as arg_next_line, without the four columns for short names.
    bool next_line = std::any_of(subs.begin(), subs.end(), [&](const CommandSpec* s) {
      std::size_t taken = longest + kTab.size() * 2;
      return kTermWidth >= taken && static_cast<double>(taken) / kTermWidth > 0.40 &&
             width(s->about) > kTermWidth - taken;
    });
    for (std::size_t i = 0; i < subs.size(); ++i) {
      if (i != 0) out += "\n";
      out += kTab;
      out += subs[i]->name;
      if (!next_line) out += spaces(longest + 2 - width(subs[i]->name));
      std::string_view about = subs[i]->about.empty() ? subs[i]->long_about : subs[i]->about;
      help(nullptr, about, {}, next_line, longest);
    }
  }
};

// 'v' gives "v0" and 'V' gives "v1", so lower case comes first. '{' follows 'z' in ASCII, which
// puts options without a name last.
std::string option_sort_key(const ArgSpec& a) {
  if (a.short_name != 0) {
    char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(a.short_name)));
    return std::string(1, lower) + (std::islower(static_cast<unsigned char>(a.short_name)) ? '0' : '1');
  }
  if (!a.long_name.empty()) return a.long_name;
  return "{" + std::string(a.id);
}

}  // namespace

std::string display(const ArgSpec& arg) { return stylized(arg, std::nullopt); }

// command_table.cpp has its own copy of this test to choose the wording of the help switch. Change
// both together, or "see more with '--help'" may promise text that does not exist.
bool long_help_exists(const CommandSpec& cmd) {
  if (!cmd.long_about.empty()) return true;
  return std::any_of(cmd.args.begin(), cmd.args.end(),
                     [](const ArgSpec& a) { return !a.hidden && pv_has_help(a); });
}

std::string help_usage(const CommandSpec& cmd, std::string_view bin_name) {
  std::string out(bin_name);
  if (needs_options_tag(cmd)) out += " [OPTIONS]";
  for (const auto& a : usage_args(cmd, {})) out += " " + a;
  if (cmd.has_visible_subcommands()) out += cmd.subcommand_required ? " <COMMAND>" : " [COMMAND]";
  return out;
}

// Unlike help_usage, a report with used arguments prints no "[OPTIONS]" and leaves out an optional
// subcommand.
std::string error_usage(const CommandSpec& cmd, std::string_view bin_name,
                        const std::vector<std::string_view>& used) {
  if (used.empty()) return help_usage(cmd, bin_name);
  std::string out(bin_name);
  for (const auto& a : usage_args(cmd, used)) out += " " + a;
  if (cmd.subcommand_required) out += " <COMMAND>";
  return out;
}

std::string render_help(const CommandSpec& cmd, std::string_view bin_name, bool use_long) {
  Renderer r{use_long, {}};
  std::string_view about = use_long && !cmd.long_about.empty() ? cmd.long_about : cmd.about;
  if (!about.empty()) {
    r.out += about;
    r.out += "\n";
  }
  r.out += "\nUsage: " + help_usage(cmd, bin_name) + "\n\n";

  std::vector<const ArgSpec*> positionals;
  std::vector<const ArgSpec*> options;
  for (const auto& a : cmd.args) {
    if (a.hidden) continue;
    (a.is_positional() ? positionals : options).push_back(&a);
  }
  // `--path` keeps order 0 in every command that inherits it and so ties with that command's first
  // own option. The key then decides: "label" goes before "p0", "title" after it.
  std::stable_sort(options.begin(), options.end(), [](const ArgSpec* x, const ArgSpec* y) {
    if (x->display_order != y->display_order) return x->display_order < y->display_order;
    return option_sort_key(*x) < option_sort_key(*y);
  });
  bool first = true;
  if (cmd.has_visible_subcommands()) {
    first = false;
    r.out += "Commands:\n";
    r.write_subcommands(cmd);
  }
  if (!positionals.empty()) {
    if (!first) r.out += "\n\n";
    first = false;
    r.out += "Arguments:\n";
    r.write_args(positionals);
  }
  if (!options.empty()) {
    if (!first) r.out += "\n\n";
    r.out += "Options:\n";
    r.write_args(options);
  }

  std::string& out = r.out;
  // Without an about text the output starts with the line break before "Usage:"; this removes that
  // blank first line.
  if (auto nl = out.find('\n'); nl != std::string::npos &&
                                out.find_first_not_of(" \t\r", 0) >= nl) {
    out.erase(0, nl + 1);
  }
  while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
  // The trimming above also removes the blank line after the usage when no section follows, so the
  // text ends in exactly one line break.
  out += "\n";
  return out;
}

std::string error_report(std::string_view message, const std::vector<std::string>& tips, std::string_view usage) {
  std::string out = "error: " + std::string(message);
  for (std::size_t i = 0; i < tips.size(); ++i) {
    out += i == 0 ? "\n\n" : "\n";
    out += "  tip: " + tips[i];
  }
  if (!usage.empty()) out += "\n\nUsage: " + std::string(usage);
  out += "\n\nFor more information, try '--help'.\n";
  return out;
}

namespace {

double jaro(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  if (a.empty() || b.empty()) return 0.0;
  // Equal bytes count as a match only within this distance: for lengths 6 and 6 it is 6 / 2 - 1 =
  // 2.
  std::size_t range = std::max(a.size(), b.size()) / 2;
  range = range > 0 ? range - 1 : 0;
  std::vector<bool> a_flags(a.size()), b_flags(b.size());
  std::size_t matches = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::size_t lo = i > range ? i - range : 0;
    std::size_t hi = std::min(b.size(), i + range + 1);
    // Takes the first free match and flags it, so a repeated letter cannot be counted twice.
    for (std::size_t j = lo; j < hi; ++j) {
      if (a[i] == b[j] && !b_flags[j]) {
        a_flags[i] = b_flags[j] = true;
        ++matches;
        break;
      }
    }
  }
  if (matches == 0) return 0.0;
  std::size_t transpositions = 0;
  std::size_t j = 0;
  // Walks the matched letters of both words in step. Both sides have the same number of flags, so
  // the inner search for `j` finds one before the end of `b`.
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!a_flags[i]) continue;
    while (!b_flags[j]) ++j;
    if (a[i] != b[j]) ++transpositions;
    ++j;
  }
  transpositions /= 2;
  double m = static_cast<double>(matches);
  // "lsit" against "list" has 4 matches and 2 letters out of order, hence 1 transposition: (1 + 1
  // + 3/4) / 3 is about 0.92.
  return (m / a.size() + m / b.size() + (m - transpositions) / m) / 3.0;
}

}  // namespace

std::vector<std::string> similar(std::string_view word, const std::vector<std::string>& candidates) {
  std::vector<std::pair<double, std::string>> scored;
  for (const auto& c : candidates) {
    double score = jaro(word, c);
    if (score > 0.7) scored.emplace_back(score, c);
  }
  // Ascending order puts the best match at the back, and equal scores keep the order of the
  // candidates.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<std::string> out;
  for (auto& s : scored) out.push_back(std::move(s.second));
  return out;
}

// An empty path gives the root. Hidden aliases are accepted at each step, and the result points
// into the caller's tree.
const CommandSpec* command_at(const CommandSpec& root, std::span<const std::string_view> path) {
  const CommandSpec* cmd = &root;
  for (auto name : path) {
    cmd = cmd->find_subcommand(name);
    if (cmd == nullptr) return nullptr;
  }
  return cmd;
}

}  // namespace cli::engine
