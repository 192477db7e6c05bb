// `lorvex analyze <file>`: the internal architecture of one source file: which
// of its functions call which others, the calls that leave the file, each
// function's complexity, role and hotspot score. No index is needed.
#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <unordered_map>

#include "commands/rendering_cmds.hpp"
#include "output/rendered_output.hpp"
#include "query/common.hpp"
#include "query/live_file.hpp"
#include "varn_ast/facts.hpp"

namespace lorvex {
namespace {

using namespace query;

// Indexed by the numeric value of FunctionRole, here and in the role counts of the report, so the
// order must follow the enumerators and a new role needs a name at its place.
constexpr std::array<std::string_view, 5> kRoleNames{"entry", "orchestrator", "boundary", "helper", "leaf"};

}  // namespace

std::string_view function_role_name(FunctionRole role) { return kRoleNames[static_cast<std::size_t>(role)]; }

// Functions are identified by plain name throughout: two methods of the same name on different
// types share one set of links, and each of their rows shows the same callers and callees.
IntraFileAnalysis analyze_file_structure(std::string_view path, std::string_view text) {
  const auto functions = varn_ast::file_function_defs(path, text);
  const auto calls = varn_ast::file_call_sites(path, text);
  const auto types = varn_ast::file_type_defs(path, text);

  // A call site names its caller as the function is displayed (a method as
  // "Type::name"); both spellings lead to the function's own name, so calls
  // made from methods count like any other.
  std::unordered_map<std::string, std::string> local;
  // For a method `bar` of `Foo`, both "bar" and "Foo::bar" lead to "bar". emplace keeps the first
  // entry when a spelling repeats.
  for (const auto& f : functions) {
    local.emplace(f.name, f.name);
    local.emplace(varn_ast::display_name(f), f.name);
  }
  std::set<std::string> local_names;
  for (const auto& f : functions) local_names.insert(f.name);

  // The sets hold each neighbour once, while the edge totals count call sites. If `a` calls `b`
  // three times, `a` has fan-out 1 and the file has 3 internal edges.
  struct Links {
    std::set<std::string> calls, called_by;
    std::uint64_t external = 0;
  };
  std::map<std::string, Links> links;
  IntraFileAnalysis analysis;
  for (const auto& site : calls.sites) {
    auto caller = local.find(site.caller);
    // A call site whose caller is not one of the file's functions is left out of the totals too.
    if (caller == local.end()) continue;
    const std::string& from = caller->second;
    // An unqualified call that names no function of this file, or names the caller itself, adds to
    // neither total.
    if (local_names.contains(site.callee) && site.callee != from) {
      links[from].calls.insert(site.callee);
      links[site.callee].called_by.insert(from);
      ++analysis.internal_edges;
    } else if (site.qualified) {
      ++links[from].external;
      ++analysis.external_edges;
    }
  }

  for (const auto& f : functions) {
    FunctionMetrics m;
    m.name = f.name;
    // A function without any counted call has no entry in `links` and keeps empty lists.
    if (auto it = links.find(f.name); it != links.end()) {
      m.calls.assign(it->second.calls.begin(), it->second.calls.end());
      m.called_by.assign(it->second.called_by.begin(), it->second.called_by.end());
      m.external_calls = it->second.external;
    }
    m.fan_out = m.calls.size();
    m.fan_in = m.called_by.size();
    m.cognitive_complexity = f.cognitive_complexity;
    m.public_ = f.visibility == varn_ast::DefinitionVisibility::Public;
    // Callers weigh twice as much as callees, and complexity a fifth of its value. Complexity 10,
    // fan-out 2, fan-in 3 and 1 external call give 2 + (2 + 6) + 1 = 11.
    m.hotspot = static_cast<float>(m.cognitive_complexity) / 5.0f + static_cast<float>(m.fan_out + 2 * m.fan_in) +
                static_cast<float>(m.external_calls);
    // The first matching test wins, so the order matters. Fan-out 3 without callers is an entry,
    // and the same fan-out with one caller an orchestrator. Fan-out 1 with a caller and two
    // external calls is a boundary, not a helper. A function with no local callee and a single
    // external call still ends as a leaf.
    if (m.fan_out > 0 && m.fan_in == 0) m.role = FunctionRole::Entry;
    else if (m.fan_out >= 2) m.role = FunctionRole::Orchestrator;
    else if (m.external_calls > 1) m.role = FunctionRole::Boundary;
    else if (m.fan_out == 1) m.role = FunctionRole::Helper;
    else m.role = FunctionRole::Leaf;
    analysis.functions.push_back(std::move(m));
  }
  // Highest score first, then by name; functions equal in both keep their order in the file.
  std::stable_sort(analysis.functions.begin(), analysis.functions.end(),
                   [](const FunctionMetrics& a, const FunctionMetrics& b) {
                     if (a.hotspot > b.hotspot) return true;
                     if (a.hotspot < b.hotspot) return false;
                     return a.name < b.name;
                   });
  for (const auto& t : types)
    if (t.kind == varn_ast::TypeKind::Struct || t.kind == varn_ast::TypeKind::Class)
      analysis.classes.push_back({t.name, t.field_count, t.method_count});
  return analysis;
}

std::string render_file_analysis(const IntraFileAnalysis& a, std::string_view display) {
  std::string s = "## Intra-file analysis: " + std::string(display) + "\n\n";
  s += "**Shape:** " + std::to_string(a.functions.size()) + " functions, " + std::to_string(a.internal_edges) +
       " internal edges, " + std::to_string(a.external_edges) + " external edges\n";
  if (!a.classes.empty()) {
    std::vector<std::string> parts;
    for (const auto& c : a.classes)
      parts.push_back(c.name + " (" + std::to_string(c.field_count) + " fields, " + std::to_string(c.method_count) +
                      " methods)");
    s += "**Classes:** " + join(parts, ", ") + "\n";
  }
  s += "\n";
  // Without functions the report ends after the shape and class lines, with no empty role or
  // function sections.
  if (a.functions.empty()) return s;
  std::array<std::size_t, kRoleNames.size()> counts{};
  for (const auto& f : a.functions) ++counts[static_cast<std::size_t>(f.role)];
  std::vector<std::string> roles;
  for (std::size_t r = 0; r < counts.size(); ++r)
    if (counts[r] > 0) roles.push_back(std::to_string(counts[r]) + " " + std::string(kRoleNames[r]));
  // The order is that of the text, which begins with the count: "1 entry" comes before "3 leaf",
  // and "10 leaf" before "2 helper".
  std::sort(roles.begin(), roles.end());
  s += "**Roles:** " + join(roles, ", ") + "\n\n";
  s += "### Functions (by hotspot score)\n\n";
  for (const auto& f : a.functions) {
    s += "- `" + std::string(f.public_ ? "pub " : "") + f.name + "` **[" + std::string(function_role_name(f.role)) +
         "]** \xE2\x80\x94 fan-in:" + std::to_string(f.fan_in) + " fan-out:" + std::to_string(f.fan_out) +
         " cc:" + std::to_string(f.cognitive_complexity);
    if (f.external_calls != 0) s += " ext:" + std::to_string(f.external_calls);
    // Only scores from 5 up are shown, rounded to a whole number: 11.6 prints as 12. The list is
    // ordered by the unrounded score, so neighbours may show the same figure.
    if (f.hotspot >= 5.0f) {
      char score[64];
      std::snprintf(score, sizeof score, "%.0f", static_cast<double>(f.hotspot));
      s += " **hotspot:" + std::string(score) + "**";
    }
    s += "\n";
    if (!f.calls.empty()) s += "  calls: " + join(f.calls, ", ") + "\n";
    if (!f.called_by.empty()) s += "  called by: " + join(f.called_by, ", ") + "\n";
  }
  return s;
}

// Reads the live file, builds the whole report in memory and only then delivers it, so a read
// failure produces no partial output. An empty `base` stands for the current folder.
core::Status run_analyze(Output& out, const Root& base, const std::string& file, const std::optional<std::string>& output, bool no_clipboard,
                         const LiveAccess& access) {
  auto text = read_live_text(base.empty() ? Root(".") : base, file, access);
  if (!text) return core::fail("Failed to read " + file + ": " + text.error().text());
  const std::string report = render_file_analysis(analyze_file_structure(file, *text), display_path(file));
  RenderedOutputOptions options;
  if (output) options.output = fs::path(*output);
  // The report is requested on standard output even when an output file is named as well.
  options.stdout_ = true;
  options.clipboard = no_clipboard ? ClipboardMode::Off : ClipboardMode::BestEffort;
  CORE_TRY_ASSIGN(delivered, emit_rendered_output(out, report, options));
  // An unavailable clipboard is reported as a status line and does not fail the command.
  if (delivered.clipboard_error) rendered_status("! Clipboard unavailable: " + *delivered.clipboard_error);
  if (delivered.written_to) rendered_status("* Wrote analysis to " + display_path(*delivered.written_to));
  if (delivered.copied) rendered_status("* Also copied to clipboard");
  return {};
}

}  // namespace lorvex
