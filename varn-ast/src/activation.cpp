// How a file's code is reached besides direct calls: registrations,
// callbacks, decorators, lifecycle hooks, exported components, string
// dispatch and foreign entry points.
#include <algorithm>
#include <numeric>
#include <optional>
#include <set>
#include <tuple>

#include "core/text.hpp"
#include "rare_byte_search.hpp"
#include "regex.hpp"
#include "varn_ast/stages.hpp"
#include "varn_ast/text.hpp"

namespace varn_ast {

namespace {

// Builds one list of activation sites in a fixed run of passes: calls, function metadata and
// names, exported tsx and jsx components, string dispatches, foreign entries. Call sites take
// their function from the caller recorded with the call, while the line-based passes ask for the
// shortest function range covering a line. The passes share the site list and one lazily made
// split of the source into lines. A last step drops repeated sites and derives the sorted list of
// kinds from those that remain.
std::optional<std::string> activation_owner_name(const std::string& caller) {
  // This caller is a marker rather than a function's name, so the site is left without a function.
  if (caller == "<module>") return std::nullopt;
  return caller;
}

ActivationSite function_activation_site(std::string kind, const FunctionDef& function) {
  return ActivationSite{std::move(kind), display_name(function), function.location.start_line,
                        function.location.end_line};
}

// `which` must be 0, 1 or 2; it is not checked. Each pattern has exactly one capture group, which
// FindAndConsume writes into its single output string. The list is built on first use and never
// freed, so the references stay valid until the process ends.
const RE2& export_pattern(int which) {
  static const auto* patterns = [] {
    auto* list = new std::vector<std::unique_ptr<RE2>>;
    for (const char* text : {R"(export\s+default\s+function\s+([A-Za-z_][A-Za-z0-9_]*))",
                             R"(export\s+function\s+([A-Za-z_][A-Za-z0-9_]*))",
                             R"(export\s+const\s+([A-Za-z_][A-Za-z0-9_]*))"})
      list->push_back(compile_unicode_pattern(text));
    return list;
  }();
  return *(*patterns)[which];
}

// (?m) lets ^ match at every line of a multi-line window, not just at its start. The quoted text
// must be non-empty: `case "stop"` and `'stop' =>` match, `case 3` does not.
const RE2& case_pattern() {
  static const auto* pattern =
      compile_unicode_pattern(R"re((?m)^\s*(case\s+["'][^"']+["']|["'][^"']+["']\s*=>))re").release();
  return *pattern;
}

// The needles are lower case, so the text must be lowered beforehand. Both parts are required, in
// either order: a callee `registerPlugin`, lowered to "registerplugin", qualifies, while "plugin"
// alone does not.
bool contains_plugin_action(std::string_view text) {
  return holds_from_byte(text, "plugin", 3) &&
         (holds_from_byte(text, "register", 2) || holds_from_byte(text, "activate", 4));
}

// ascii_lower(ascii_alphanumeric_only(text)), written into `out`, whose
// storage is reused from call to call.
void lower_alphanumerics_into(std::string_view text, std::string& out) {
  out.clear();
  // Dropping separators makes spellings meet: `add_route`, `addRoute` and `AddRoute` all become
  // "addroute".
  for (char c : text)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) out.push_back(core::ascii_lower(c));
}

// ascii_lower(text), written into `out` likewise.
void lower_into(std::string_view text, std::string& out) {
  out.assign(text);
  for (char& c : out) c = core::ascii_lower(c);
}

}  // namespace

std::optional<std::string> innermost_function_name(const std::vector<FunctionDef>& functions, std::uint64_t line) {
  const FunctionDef* best = nullptr;
  for (const auto& function : functions) {
    // Both end lines are inclusive.
    if (function.location.start_line > line || line > function.location.end_line) continue;
    if (!best || function.location.end_line - function.location.start_line <
                     best->location.end_line - best->location.start_line)
      best = &function;
  }
  if (!best) return std::nullopt;
  return display_name(*best);
}

ActivationFacts activation_facts(std::string_view source, std::string_view extension,
                                 const std::vector<FunctionDef>& functions, const CallFacts& calls) {
  // The lines are split only when something below reads them.
  std::optional<std::vector<std::string_view>> split;
  // The views point into `source`, and the vector is filled once, so references to it stay good
  // for the rest of the call.
  auto lines = [&]() -> const std::vector<std::string_view>& {
    if (!split) split = split_lines(source);
    return *split;
  };
  std::vector<ActivationSite> sites;

  // What a call's line says, read once per line: a line usually holds
  // several calls, and they come in line order.
  struct LineVerdict {
    std::uint64_t line = 0;  // 0: none read yet
    bool plugin_action = false;
    bool registration = false;
  } verdict;
  std::string lowered_line;  // its storage reused from line to line
  auto line_verdict = [&](std::uint64_t number) -> const LineVerdict& {
    // Zero marks the empty cache, so a call numbered 0 must not be answered from it.
    if (verdict.line == number && number != 0) return verdict;
    lowered_line.clear();
    // A number outside the file leaves the lowered line empty, and both verdicts come out false.
    if (number >= 1 && number <= lines().size()) lower_into(lines()[number - 1], lowered_line);
    verdict.line = number;
    verdict.plugin_action = contains_plugin_action(lowered_line);
    verdict.registration = holds_from_byte(lowered_line, ".register(", 3) ||
                           holds_from_byte(lowered_line, "addeventlistener(", 4) ||
                           holds_from_byte(lowered_line, ".subscribe(", 3) || holds_from_byte(lowered_line, "#[route(", 0);
    return verdict;
  };
  std::string callee;  // the lowered callee, its storage reused
  for (const auto& call : calls.sites) {
    std::optional<std::string_view> kind;
    // Kind 2 is settled without reading any text and kind 0 goes through the name and line tests.
    // Any other value leaves `kind` empty and adds no site.
    if (call.kind == 2) {
      kind = "callback-surface";
    } else if (call.kind == 0) {
      lower_alphanumerics_into(call.callee, callee);
      const LineVerdict& line = line_verdict(call.span.start_line);
      // The plugin test comes first because a line such as `plugins.register(x)` also satisfies
      // the registration test, and a call gets one kind at most.
      if (contains_plugin_action(callee) || line.plugin_action) {
        kind = "plugin-registration";
      } else if (callee == "route" || callee == "command" || callee == "register" || callee == "addroute" ||
                 callee == "subscribe" || callee == "registerroute" || callee == "registerhandler" ||
                 callee == "addeventlistener") {
        // The names above are compared with the whole callee. One written `app.register` lowers to
        // "appregister" and misses them, but its line can still qualify through ".register("
        // below.
        kind = "registration-site";
      } else if (line.registration) {
        kind = "registration-site";
      }
    }
    if (kind)
      sites.push_back(ActivationSite{std::string(*kind), activation_owner_name(call.caller), call.span.start_line,
                                     call.span.end_line});
  }

  std::string lowered_name;  // its storage reused from function to function
  for (const auto& function : functions) {
    // A function can yield both a decorator site and a lifecycle site; a blank decorators entry
    // yields none.
    if (auto it = function.metadata.find("decorators"); it != function.metadata.end() && !trim(it->second).empty())
      sites.push_back(function_activation_site("decorator-activation", function));
    lower_into(function.name, lowered_name);
    for (std::string_view hook : {"onstop", "mounted", "onmount", "onstart", "ngoninit", "onunmount", "beforemount",
                                  "ngondestroy", "beforeunmount", "componentdidmount", "componentdidupdate",
                                  "componentwillunmount"})
      if (lowered_name == hook) {
        sites.push_back(function_activation_site("lifecycle-hook", function));
        break;
      }
  }

  if (extension == "tsx" || extension == "jsx") {
    std::set<std::string> exported;
    for (int which = 0; which < 3; ++which) {
      // Each pattern starts again from the top of the source, since FindAndConsume moves `input`
      // past every match.
      re2::StringPiece input(source.data(), source.size());
      std::string name;
      while (RE2::FindAndConsume(&input, export_pattern(which), &name)) exported.insert(name);
    }
    if (!exported.empty()) {
      std::set<std::string> rendering;
      for (const auto& macro : calls.macro_sites)
        if (macro.text.starts_with("jsx_"))
          if (auto name = innermost_function_name(functions, macro.span.start_line)) rendering.insert(*name);
      // A component must be both exported by name and the innermost function around some "jsx_"
      // site. JSX that sits only inside a nested helper counts for the helper.
      for (const auto& function : functions)
        if (exported.contains(function.name) && rendering.contains(display_name(function)))
          sites.push_back(function_activation_site("component-export", function));
    }
  }

  // Which of the line scans below can find anything: a dispatch needs a line
  // starting (after blanks) with "match " or "switch", a foreign entry such a
  // line with "//export " or the text "extern \"C\"" somewhere.
  bool dispatch_lines = false, foreign_lines = false;
  for (std::size_t start = 0; start < source.size();) {
    const std::size_t newline = source.find('\n', start);
    const std::size_t stop = newline == std::string_view::npos ? source.size() : newline;
    const auto stripped = trim_start(source.substr(start, stop - start));
    // Most lines start with none of the three first letters.
    if (!stripped.empty()) {
      const char first = stripped.front();
      // These tests may be looser than the scans they switch on, never stricter: "switchboard"
      // sets the flag and is rejected later, but a line missed here would lose its site.
      if (first == 'm' && stripped.starts_with("match ")) dispatch_lines = true;
      else if (first == 's' && stripped.starts_with("switch")) dispatch_lines = true;
      else if (first == '/' && stripped.starts_with("//export ")) foreign_lines = true;
    }
    start = stop + 1;
  }
  // "extern \"C\"" found from its rarer quoted part.
  for (std::size_t at = source.find("\"C\""); !foreign_lines && at != std::string_view::npos;
       at = source.find("\"C\"", at + 1))
    foreign_lines = at >= 7 && source.substr(at - 7, 7) == "extern ";

  if (dispatch_lines) {
    const auto& all = lines();
    for (std::size_t i = 0; i < all.size(); ++i) {
      auto stripped = trim_start(all[i]);
      bool candidate = stripped.starts_with("match ") ||
                       (stripped.size() >= 7 && (stripped.starts_with("switch ") || stripped.starts_with("switch(")));
      if (!candidate) continue;
      std::string window;
      for (std::size_t j = i; j < all.size() && j <= i + 7; ++j) {
        // Splitting removed the line feeds, and the pattern's ^ needs them back to match at later
        // lines.
        if (j > i) window.push_back('\n');
        window.append(all[j]);
      }
      if (RE2::PartialMatch(window, case_pattern()))
        sites.push_back(ActivationSite{"string-dispatch", innermost_function_name(functions, i + 1), i + 1, i + 1});
    }
  }

  if (foreign_lines) {
    const auto& all = lines();
    for (std::size_t i = 0; i < all.size(); ++i) {
      auto line = trim(all[i]);
      std::uint64_t number = i + 1;
      if (contains(line, "extern \"C\"")) {
        auto function = innermost_function_name(functions, number);
        // The linkage text may stand on a line of its own above the function, so the next line is
        // tried too.
        if (!function) function = innermost_function_name(functions, number + 1);
        sites.push_back(ActivationSite{"ffi-entry", function, number, number});
      } else if (line.size() >= 9 && line.starts_with("//export ")) {
        // The site covers the comment and the line after it, held to the last line when the
        // comment ends the file.
        sites.push_back(ActivationSite{"ffi-entry", innermost_function_name(functions, number + 1), number,
                                       std::min<std::uint64_t>(number + 1, all.size())});
      }
    }
  }

  // A site repeats when kind, lines and function (none reads as empty) are
  // all the same; the first of each is kept, in order. The kinds are fixed
  // words, so this is the same as comparing "kind:start:end:function" texts.
  using SiteKey = std::tuple<std::string_view, std::uint64_t, std::uint64_t, std::string_view>;
  auto key_of = [&](std::size_t i) {
    const ActivationSite& site = sites[i];
    return SiteKey{site.kind, site.start_line, site.end_line,
                   site.function ? std::string_view(*site.function) : std::string_view{}};
  };
  std::vector<std::size_t> order(sites.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Indices are sorted, not sites, so the original order survives. Stability puts the earliest of
  // equal sites first in its run: if sites 0 and 4 are equal, 4 is dropped.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key_of(a) < key_of(b); });
  std::vector<bool> kept(sites.size(), true);
  for (std::size_t k = 1; k < order.size(); ++k)
    if (key_of(order[k]) == key_of(order[k - 1])) kept[order[k]] = false;
  std::vector<std::string_view> kinds;
  for (std::size_t i = 0; i < sites.size(); ++i)
    if (kept[i]) kinds.push_back(sites[i].kind);
  std::sort(kinds.begin(), kinds.end());
  kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
  ActivationFacts facts;
  // The views in `kinds` point into the sites' own strings, so they must be copied before the
  // sites are moved out below.
  facts.kinds.assign(kinds.begin(), kinds.end());
  for (std::size_t i = 0; i < sites.size(); ++i)
    if (kept[i]) facts.sites.push_back(std::move(sites[i]));
  return facts;
}

}  // namespace varn_ast
