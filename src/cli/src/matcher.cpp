// Matches command-line words against the command tree, one command level at
// a time. Every refusal becomes a usage-error report (exit code 2); help and
// version requests become their texts (exit code 0).
#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

#include "core/utf8.hpp"
#include "engine.hpp"

namespace cli::engine {

// Linear scan by id. Null means the argument has no entry at this level; an entry with
// explicit_value false holds a default that finish() added.
const MatchedArg* MatchNode::find(std::string_view id) const {
  for (const auto& a : args) {
    if (a.spec->id == id) return &a;
  }
  return nullptr;
}

// The mutable twin lets the parser write into an existing entry. Treat the pointer as short-lived,
// since occurrence() and finish() append to args.
MatchedArg* MatchNode::find(std::string_view id) {
  for (auto& a : args) {
    if (a.spec->id == id) return &a;
  }
  return nullptr;
}

namespace {

using Failure = std::unexpected<CliExit>;

Failure usage_error(std::string text) { return Failure(CliExit{std::move(text), 2, true}); }

// Decimal integer parse with an optional leading sign, reporting failures the
// way the standard integer parsers word them.
std::optional<std::string> parse_integer_error(std::string_view text, bool allow_minus, std::int64_t lo,
                                               std::uint64_t hi) {
  // Must come first, because front() below is undefined on an empty view.
  if (text.empty()) return "cannot parse integer from empty string";
  bool negative = false;
  std::string_view digits = text;
  // When minus is not allowed, a leading '-' stays in digits and the digit check refuses it, so
  // "-5" is reported as an invalid digit and not as out of range.
  if (digits.front() == '+' || (allow_minus && digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
    if (digits.empty()) return "invalid digit found in string";
  }
  // from_chars stops at the first non-digit and would read "12x" as 12, so the whole text is
  // checked beforehand. This also refuses a second sign, as in "+-5".
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return "invalid digit found in string";
  }
  std::uint64_t value = 0;
  // With digits already verified, overflow is the one failure left. from_chars leaves value
  // unchanged in that case, so ec has to be tested as well as value.
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The limit mimics the target type: signed 64-bit when a minus is allowed, with one more on the
  // negative side (9223372036854775808 against 9223372036854775807), otherwise the full unsigned
  // range.
  std::uint64_t limit = allow_minus ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) +
                                          (negative ? 1 : 0)
                                    : std::numeric_limits<std::uint64_t>::max();
  if (ec == std::errc::result_out_of_range || value > limit) {
    return negative ? "number too small to fit in target type" : "number too large to fit in target type";
  }
  (void)ptr;
  // value holds a magnitude, so negatives are compared separately. With lo at 0 just "-0" passes;
  // with lo at -5 the bound is -(-5 + 1) + 1 = 5, a form that avoids overflow when lo is the
  // smallest int64. For a port, "70000" yields "70000 is not in 0..=65535".
  if (negative ? (lo >= 0 ? value != 0 : value > static_cast<std::uint64_t>(-(lo + 1)) + 1) : value > hi) {
    return std::string(text) + " is not in " + std::to_string(lo) + "..=" + std::to_string(hi);
  }
  return std::nullopt;
}

// Parses one command level and hands over to a child parser when a subcommand name appears. The
// parser keeps references to the node, the command and the cursor, so these must outlive it. Help
// and version requests travel through the error side of the result too, which is why they stop
// parsing at once.
class LevelParser {
 public:
  // node.cmd must be set before construction, because it is dereferenced here.
  LevelParser(MatchNode& node, std::span<const std::string> words, std::size_t& cursor)
      : node_(node), cmd_(*node.cmd), words_(words), i_(cursor) {}

  // The order of the tests decides what a word means: a value owed to an earlier option, then
  // "--", long option, short options, subcommand name, and last a positional.
  std::expected<void, CliExit> run() {
    while (i_ < words_.size()) {
      // The cursor moves before the word is handled, so a child parser starts at the word after
      // the subcommand name.
      const std::string& word = words_[i_++];
      if (pending_ != nullptr) {
        // After an option that still needs its value, a word such as "-x" or even "--" is reported
        // as a missing value. A value starting with a dash has to be attached, as in "--name=-x";
        // a lone "-" is accepted.
        if (!trailing_ && looks_like_flag(word)) {
          return usage_error(empty_value_message(*pending_));
        }
        const ArgSpec* arg = pending_;
        // Cleared so that the next word is not taken as a second value and finish() does not
        // report it as missing.
        pending_ = nullptr;
        if (auto r = add_value(*arg, word); !r) return r;
        continue;
      }
      // The first "--" is dropped and turns off option and subcommand recognition. A second one is
      // then an ordinary positional value.
      if (!trailing_ && word == "--") {
        trailing_ = true;
        continue;
      }
      if (!trailing_ && word.size() > 2 && word.starts_with("--")) {
        auto r = long_arg(word);
        if (!r) return r;
        continue;
      }
      // A lone "-" fails the size test and falls through to the subcommand and positional steps.
      if (!trailing_ && word.size() > 1 && word[0] == '-' && word != "--") {
        auto r = short_arg(word);
        if (!r) return r;
        continue;
      }
      // Subcommand names win over positionals, so a positional value equal to a subcommand name
      // has to follow "--".
      if (!trailing_ && !cmd_.subcommands.empty()) {
        if (const CommandSpec* sub = cmd_.find_subcommand(word)) {
          node_.sub = std::make_unique<MatchNode>();
          node_.sub->cmd = sub;
          // Built from the name in the spec, not from the typed word, so usage texts show the
          // canonical name.
          node_.sub->bin_name = node_.bin_name + " " + std::string(sub->name);
          LevelParser child(*node_.sub, words_, i_);
          if (auto r = child.run(); !r) return r;
          // The child shares the cursor and returns success once the words are used up, so nothing
          // is left for this loop. The parent's finish() still runs, after the child's, so an
          // error in the child is the one reported.
          break;
        }
      }
      if (auto r = positional(word); !r) return r;
    }
    return finish();
  }

 private:
  static bool looks_like_flag(std::string_view w) { return w.size() > 1 && w[0] == '-'; }

  // Ids in the order they were matched, without hidden arguments and defaults. Error reports pass
  // them to error_usage.
  std::vector<std::string_view> used_ids() const {
    std::vector<std::string_view> used;
    for (const auto& a : node_.args) {
      if (a.explicit_value && !a.spec->hidden) used.push_back(a.spec->id);
    }
    return used;
  }

  std::string full_usage() const { return help_usage(cmd_, node_.bin_name); }

  // Returns the finished report, so callers wrap it in usage_error and must not pass it through
  // error_report again.
  std::string empty_value_message(const ArgSpec& arg) const {
    std::string msg = "a value is required for '" + display(arg) + "' but none was supplied";
    return error_report(msg + possible_values_list(arg), {}, {});
  }

  // Empty when the argument has no fixed values, so callers can append the result without a test.
  // For values a and b it gives "[possible values: a, b]" on a new indented line.
  static std::string possible_values_list(const ArgSpec& arg) {
    if (arg.possible_values.empty()) return {};
    std::string list = "\n  [possible values: ";
    for (std::size_t k = 0; k < arg.possible_values.size(); ++k) {
      if (k != 0) list += ", ";
      list += arg.possible_values[k].name;
    }
    return list + "]";
  }

  // Tells whether the next free positional slot is a trailing one. In that case an unknown option
  // becomes its first value and is not refused.
  const ArgSpec* trailing_positional() const {
    auto pos = cmd_.positionals();
    if (pos_counter_ < pos.size() && pos[pos_counter_]->trailing) return pos[pos_counter_];
    return nullptr;
  }

  // Finds or creates the entry, so repeated values of one argument gather in a single MatchedArg.
  // A new entry starts with no values and counts as explicit.
  MatchedArg& occurrence(const ArgSpec& arg) {
    if (MatchedArg* m = node_.find(arg.id)) return *m;
    node_.args.push_back(MatchedArg{&arg, {}, true});
    return node_.args.back();
  }

  // Must run before add_value for an option, since add_value creates the entry itself and a repeat
  // could no longer be noticed. It also leaves an entry behind, which the flag code relies on when
  // it dereferences find().
  std::expected<void, CliExit> start(const ArgSpec& arg) {
    const MatchedArg* seen = node_.find(arg.id);
    if (seen != nullptr && arg.action != ArgAction::Append) {
      return usage_error(
          error_report("the argument '" + display(arg) + "' cannot be used multiple times", {}, full_usage()));
    }
    occurrence(arg);
    return {};
  }

  // Splits, checks and stores one raw word. The first bad item ends the whole match, so items
  // stored before it are of no consequence.
  std::expected<void, CliExit> add_value(const ArgSpec& arg, std::string_view raw) {
    std::vector<std::string_view> items;
    if (arg.delimiter != 0) {
      std::size_t from = 0;
      while (true) {
        // Empty pieces are kept: with ',' as delimiter, "a,,b" gives "a", "" and "b", and an empty
        // word gives one empty item.
        std::size_t at = raw.find(arg.delimiter, from);
        items.push_back(raw.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
        if (at == std::string_view::npos) break;
        from = at + 1;
      }
    } else {
      items.push_back(raw);
    }
    MatchedArg& m = occurrence(arg);
    for (auto item : items) {
      // Path values skip this check because file names may be arbitrary bytes on some platforms.
      if (arg.type != ValueType::Path && !core::is_valid_utf8(item)) {
        return usage_error(
            error_report("invalid UTF-8 was detected in one or more arguments", {}, full_usage()));
      }
      if (!arg.possible_values.empty()) {
        // The comparison is exact and case-sensitive; a near miss leads to a tip, not to a match.
        bool ok = std::any_of(arg.possible_values.begin(), arg.possible_values.end(),
                              [&](const PossibleValue& v) { return v.name == item; });
        if (!ok) {
          std::vector<std::string> names;
          for (const auto& v : arg.possible_values) names.emplace_back(v.name);
          auto close = similar(item, names);
          std::vector<std::string> tips;
          if (!close.empty()) tips.push_back("a similar value exists: '" + close.back() + "'");
          return usage_error(error_report("invalid value '" + std::string(item) + "' for '" + display(arg) + "'" +
                                              possible_values_list(arg),
                                          tips, {}));
        }
      }
      std::optional<std::string> bad;
      // The numeric checks validate without converting; the value is stored as the original text.
      // A Count of "-1" fails as an invalid digit, while a Port of "-1" is parsed as a number and
      // fails on the range 0..=65535.
      if (arg.type == ValueType::Count) {
        bad = parse_integer_error(item, false, 0, std::numeric_limits<std::uint64_t>::max());
      } else if (arg.type == ValueType::Port) {
        bad = parse_integer_error(item, true, 0, 65535);
      }
      if (bad) {
        return usage_error(
            error_report("invalid value '" + std::string(item) + "' for '" + display(arg) + "': " + *bad, {}, {}));
      }
      m.values.emplace_back(item);
    }
    m.explicit_value = true;
    return {};
  }

  // The "--help" form asks for the long text and "-h" for the short one. The long text is used
  // just when long_help_exists agrees.
  std::expected<void, CliExit> help_exit(bool use_long) {
    return Failure(CliExit{render_help(cmd_, node_.bin_name, use_long && long_help_exists(cmd_)), 0, false});
  }

  std::expected<void, CliExit> long_arg(std::string_view word) {
    std::string_view body = word.substr(2);
    std::optional<std::string_view> attached;
    // Splits at the first '=', so "--filter=a=b" gives the value "a=b". "--filter=" gives an empty
    // value, which differs from no attached value: the latter waits for the next word.
    if (auto eq = body.find('='); eq != std::string_view::npos) {
      attached = body.substr(eq + 1);
      body = body.substr(0, eq);
    }
    const ArgSpec* arg = nullptr;
    for (const auto& a : cmd_.args) {
      if (!a.long_name.empty() && a.long_name == body) arg = &a;
      if (std::find(a.hidden_aliases.begin(), a.hidden_aliases.end(), body) != a.hidden_aliases.end()) arg = &a;
      if (arg != nullptr) break;
    }
    if (arg == nullptr) {
      // The whole word is passed on, including any "=value" part that was cut from body.
      if (trailing_positional() != nullptr) return positional(word);
      return unknown_long(body);
    }
    // Tested before start(), so these two act as soon as they are reached: mistakes earlier on the
    // line are still reported, later ones are not.
    if (arg->id == kHelpId) return help_exit(true);
    if (arg->id == kVersionId) return version_exit();
    if (arg->action == ArgAction::Flag) {
      if (attached) {
        auto used = used_ids();
        // The flag has not been recorded yet, so its id is added by hand to appear in the usage
        // line.
        used.push_back(arg->id);
        return usage_error(error_report("unexpected value '" + std::string(*attached) + "' for '" + display(*arg) +
                                            "' found; no more were expected",
                                        {}, error_usage(cmd_, node_.bin_name, used)));
      }
      if (auto r = start(*arg); !r) return r;
      node_.find(arg->id)->values = {"true"};
      return {};
    }
    if (auto r = start(*arg); !r) return r;
    if (attached) return add_value(*arg, *attached);
    // The value is the next word. run() consumes it, and finish() reports it as missing if the
    // words end here.
    pending_ = arg;
    return {};
  }

  std::expected<void, CliExit> version_exit() {
    return Failure(CliExit{std::string(cmd_.name) + " " + std::string(cmd_.version) + "\n", 0, false});
  }

  std::expected<void, CliExit> unknown_long(std::string_view body) {
    std::vector<std::string> longs;
    for (const auto& a : cmd_.args) {
      if (!a.long_name.empty()) longs.push_back(a.long_name);
      // Hidden aliases take part in the similarity search. The loop below compares long_name
      // alone, so a suggested alias gives a tip but adds nothing to the usage line.
      for (auto alias : a.hidden_aliases) longs.emplace_back(alias);
    }
    auto close = similar(body, longs);
    std::vector<std::string> tips;
    auto used = used_ids();
    if (!close.empty()) {
      tips.push_back("a similar argument exists: '--" + close.back() + "'");
      for (const auto& a : cmd_.args) {
        if (a.long_name == close.back() && !a.hidden) used.push_back(a.id);
      }
    }
    bool any_trailing = std::any_of(cmd_.args.begin(), cmd_.args.end(), [](const ArgSpec& a) { return a.trailing; });
    bool has_positionals = !cmd_.positionals().empty();
    std::string arg = "--" + std::string(body);
    // The "--" tip is offered when no similar option was found, or when the command has a trailing
    // argument, and makes sense just for commands that take positionals.
    if ((close.empty() || any_trailing) && !trailing_ && has_positionals) {
      tips.push_back("to pass '" + arg + "' as a value, use '-- " + arg + "'");
    }
    return usage_error(
        error_report("unexpected argument '" + arg + "' found", tips, error_usage(cmd_, node_.bin_name, used)));
  }

  // Handles a cluster of letters. Flags may be chained, and the first option that takes a value
  // claims the rest: with v a flag and p taking a value, "-vp80" sets v and gives p "80".
  std::expected<void, CliExit> short_arg(std::string_view word) {
    std::string_view cluster = word.substr(1);
    auto find_short = [&](char c) -> const ArgSpec* {
      for (const auto& a : cmd_.args) {
        if (a.short_name == c) return &a;
      }
      return nullptr;
    };
    // One unknown letter is enough to hand the entire word to the trailing positional. Checking
    // before the loop keeps the known letters from being recorded first.
    if (trailing_positional() != nullptr &&
        std::any_of(cluster.begin(), cluster.end(), [&](char c) { return find_short(c) == nullptr; })) {
      return positional(word);
    }
    for (std::size_t k = 0; k < cluster.size(); ++k) {
      const ArgSpec* arg = find_short(cluster[k]);
      if (arg == nullptr) {
        std::string flag = std::string("-") + cluster[k];
        std::vector<std::string> tips;
        if (!trailing_ && !cmd_.positionals().empty()) {
          tips.push_back("to pass '" + flag + "' as a value, use '-- " + flag + "'");
        }
        return usage_error(error_report("unexpected argument '" + flag + "' found", tips, full_usage()));
      }
      if (arg->id == kHelpId) return help_exit(false);
      if (arg->id == kVersionId) return version_exit();
      if (auto r = start(*arg); !r) return r;
      if (arg->action == ArgAction::Flag) {
        node_.find(arg->id)->values = {"true"};
        continue;
      }
      std::string_view rest = cluster.substr(k + 1);
      // "-p=80" and "-p80" both give "80", while "-p=" gives an empty value and does not wait for
      // the next word.
      bool had_equals = rest.starts_with('=');
      if (had_equals) rest.remove_prefix(1);
      if (!rest.empty() || had_equals) return add_value(*arg, rest);
      pending_ = arg;
      return {};
    }
    return {};
  }

  std::expected<void, CliExit> positional(std::string_view word) {
    auto pos = cmd_.positionals();
    if (pos_counter_ >= pos.size()) return unexpected_word(word);
    const ArgSpec& arg = *pos[pos_counter_];
    if (auto r = add_value(arg, word); !r) return r;
    // An Append positional keeps its slot and absorbs the words that follow; other positionals
    // give way to the next slot.
    if (arg.action != ArgAction::Append) ++pos_counter_;
    // From the first value on, later words are values too, even if they look like options or equal
    // "--".
    if (arg.trailing) trailing_ = true;
    return {};
  }

  // A word close to a subcommand name is reported as an unrecognized subcommand even if the
  // command takes positionals; without a close name, that wording is kept for commands that have
  // subcommands and no positionals.
  std::expected<void, CliExit> unexpected_word(std::string_view word) {
    std::vector<std::string> names;
    for (const auto& s : cmd_.subcommands) {
      names.emplace_back(s.name);
      for (auto alias : s.hidden_aliases) names.emplace_back(alias);
    }
    auto close = similar(word, names);
    if (!close.empty()) {
      std::string tip = close.size() == 1 ? "a similar subcommand exists: " : "some similar subcommands exist: ";
      for (std::size_t k = 0; k < close.size(); ++k) tip += (k ? ", '" : "'") + close[k] + "'";
      return usage_error(error_report("unrecognized subcommand '" + std::string(word) + "'", {tip}, full_usage()));
    }
    if (!cmd_.subcommands.empty() && cmd_.positionals().empty()) {
      return usage_error(error_report("unrecognized subcommand '" + std::string(word) + "'", {}, full_usage()));
    }
    std::vector<std::string> tips;
    if (!trailing_ && !cmd_.positionals().empty() && looks_like_flag(word)) {
      tips.push_back("to pass '" + std::string(word) + "' as a value, use '-- " + std::string(word) + "'");
    }
    return usage_error(error_report("unexpected argument '" + std::string(word) + "' found", tips, full_usage()));
  }

  // The order matters. Defaults are added last, so a default neither satisfies a required argument
  // nor takes part in a conflict.
  std::expected<void, CliExit> finish() {
    if (pending_ != nullptr) return usage_error(empty_value_message(*pending_));
    if (cmd_.subcommand_required && node_.sub == nullptr) {
      // With nothing given at this level the full help is shown in place of an error line, still
      // with exit code 2. The second test covers hidden arguments, which used_ids() leaves out.
      if (used_ids().empty() && std::none_of(node_.args.begin(), node_.args.end(),
                                              [](const MatchedArg& a) { return a.explicit_value; })) {
        return usage_error(render_help(cmd_, node_.bin_name, false));
      }
      std::string list;
      for (const auto& s : cmd_.subcommands) {
        if (s.hidden) continue;
        list += (list.empty() ? "" : ", ") + std::string(s.name);
      }
      return usage_error(error_report("'" + node_.bin_name + "' requires a subcommand but one was not provided" +
                                          "\n  [subcommands: " + list + "]",
                                      {}, full_usage()));
    }
    if (auto r = check_conflicts(); !r) return r;
    if (auto r = check_required(); !r) return r;
    for (const auto& a : cmd_.args) {
      if (a.has_default && node_.find(a.id) == nullptr) {
        // Marked as not explicit, which lets resolve_path prefer a typed path over a default one.
        // The default is stored as one value, without splitting or checking.
        node_.args.push_back(MatchedArg{&a, {std::string(a.default_value)}, false});
      }
    }
    return {};
  }

  // A conflict counts when either side declares it, so one declaration is enough. The first
  // conflicting argument in match order is named, along with all those it clashes with.
  std::expected<void, CliExit> check_conflicts() {
    for (const auto& m : node_.args) {
      if (!m.explicit_value) continue;
      std::vector<const ArgSpec*> conflicts;
      for (const auto& other : node_.args) {
        if (!other.explicit_value || other.spec == m.spec) continue;
        const auto& mine = m.spec->conflicts_with;
        const auto& theirs = other.spec->conflicts_with;
        if (std::find(mine.begin(), mine.end(), other.spec->id) != mine.end() ||
            std::find(theirs.begin(), theirs.end(), m.spec->id) != theirs.end()) {
          conflicts.push_back(other.spec);
        }
      }
      if (conflicts.empty()) continue;
      std::string msg = "the argument '" + display(*m.spec) + "' cannot be used with";
      if (conflicts.size() == 1) {
        msg += " '" + display(*conflicts.front()) + "'";
      } else {
        msg += ":";
        for (const ArgSpec* c : conflicts) msg += "\n  " + display(*c);
      }
      std::vector<std::string_view> used;
      for (auto id : used_ids()) {
        // The usage line keeps the named argument and leaves out the ones it conflicts with.
        if (std::none_of(conflicts.begin(), conflicts.end(), [&](const ArgSpec* c) { return c->id == id; })) {
          used.push_back(id);
        }
      }
      return usage_error(error_report(msg, {}, error_usage(cmd_, node_.bin_name, used)));
    }
    return {};
  }

  std::expected<void, CliExit> check_required() {
    std::vector<const ArgSpec*> missing;
    for (const auto& a : cmd_.args) {
      if (a.required && node_.find(a.id) == nullptr) missing.push_back(&a);
    }
    if (missing.empty()) return {};
    std::string msg = "the following required arguments were not provided:";
    std::vector<const ArgSpec*> ordered;
    for (const ArgSpec* a : missing) {
      if (!a->is_positional()) ordered.push_back(a);
    }
    for (const ArgSpec* a : missing) {
      if (a->is_positional()) ordered.push_back(a);
    }
    // Options come first in declaration order, then positionals by index. The count of options is
    // the offset where positionals begin: missing id (index 2), --to and file (index 1) are listed
    // as --to, file, id.
    std::stable_sort(ordered.begin() + static_cast<std::ptrdiff_t>(std::count_if(ordered.begin(), ordered.end(),
                                                                                 [](const ArgSpec* a) {
                                                                                   return !a->is_positional();
                                                                                 })),
                     ordered.end(), [](const ArgSpec* x, const ArgSpec* y) { return x->index < y->index; });
    for (const ArgSpec* a : ordered) {
      std::string shown = a->is_positional() ? "<" + std::string(a->value_name) + ">" : display(*a);
      if (a->is_positional() && a->action == ArgAction::Append) shown += "...";
      msg += "\n  " + shown;
    }
    auto used = used_ids();
    // Added in declaration order, not in the order of the message, so the usage line shows the
    // missing arguments beside the given ones.
    for (const ArgSpec* a : missing) used.push_back(a->id);
    return usage_error(error_report(msg, {}, error_usage(cmd_, node_.bin_name, used)));
  }

  MatchNode& node_;
  const CommandSpec& cmd_;
  std::span<const std::string> words_;
  // Shared with the parent parser, so a child's progress is visible there.
  std::size_t& i_;
  // Option seen without its value; null when no value is owed.
  const ArgSpec* pending_ = nullptr;
  // Index of the positional slot that receives the next value at this level.
  std::size_t pos_counter_ = 0;
  // Set by "--" or by the first value of a trailing positional, and not reset within the level.
  bool trailing_ = false;
};

}  // namespace

// The nodes keep pointers into the command tree, so root must outlive the returned result.
std::expected<std::unique_ptr<MatchNode>, CliExit> match(const CommandSpec& root, std::span<const std::string> words) {
  auto node = std::make_unique<MatchNode>();
  node->cmd = &root;
  node->bin_name = std::string(root.name);
  std::size_t cursor = 0;
  LevelParser parser(*node, words, cursor);
  if (auto r = parser.run(); !r) return std::unexpected(std::move(r).error());
  return node;
}

}  // namespace cli::engine
