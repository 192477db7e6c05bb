// `lorvex inspect <file>`: the whole persisted analysis of one indexed file.
#include <cmath>
#include <unordered_map>

#include "commands/query_cmds.hpp"
#include "lorvex_index/freshness.hpp"
#include "lorvex_index/location.hpp"
#include "query/common.hpp"
#include "query/indexed.hpp"
#include "varn_ast/capability.hpp"
#include "varn_ast/language.hpp"

namespace lorvex {
namespace {

using namespace query;

// Reads and parses one store in full. A failure at either step becomes an error that carries the
// store's full path, the cause and the kRunGenerate text, so callers can pass it straight up.
template <class T>
core::Result<T> load_reported(const fs::path& path) {
  auto text = read_text(path);
  if (!text) return core::fail("Could not read " + path.string() + ": " + text.error().message + std::string(kRunGenerate));
  auto parsed = core::parse_json_as<T>(*text);
  if (!parsed)
    return core::fail("Could not parse " + path.string() + ": " + parsed.error().message + std::string(kRunGenerate));
  return std::move(*parsed);
}

// Pads on the right and never truncates: text already at or over the width comes back unchanged.
// Width is counted in bytes.
std::string pad(std::string s, std::size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

// Takes a fraction, not a percentage, and returns whole digits without the sign, which callers
// append. An exact half goes to the even digit, so 0.125 becomes 12.5 and prints as "12".
std::string percent(float fraction) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.0f", static_cast<double>(fraction * 100.0f));
  return buf;
}

// Subtraction that stops at zero. The counts come from stored records, and a part larger than its
// total would otherwise wrap to a huge unsigned number: minus(3, 5) is 0.
std::uint64_t minus(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// The entry a file query names, with the symbols and quality records of
// its path (every one of them when parsed from the whole lists).
struct InspectRecords {
  std::optional<FileEntry> entry;
  std::vector<SymbolEntry> symbols;
  std::vector<QualityEntry> qualities;
};

// Two kinds of "nothing" must stay apart here. An empty result means the lookup could not answer
// and the caller should parse the whole lists; a result with an empty entry means the lookup did
// answer and the file is not indexed.
std::optional<InspectRecords> inspect_records_by_lookup(const fs::path& dir, const std::string& file) {
  auto lookup = open_lookup(dir);
  if (!lookup) return std::nullopt;
  InspectRecords r;
  auto named = file_entry_named(*lookup, file);
  if (!named) return std::nullopt;
  r.entry = std::move(*named);
  if (!r.entry) return r;
  // Queried by the path the entry holds rather than by the caller's spelling, since later
  // comparisons use that path.
  auto symbols = symbols_of_paths(*lookup, {r.entry->path});
  auto qualities = qualities_of_paths(*lookup, {r.entry->path});
  // One failed query discards the entry as well, so records from the lookup and from the lists are
  // never mixed.
  if (!symbols || !qualities) return std::nullopt;
  r.symbols = std::move(*symbols);
  r.qualities = std::move(*qualities);
  return r;
}

// Tries the lookup first and falls back to parsing three complete lists. After the fallback,
// symbols and qualities cover the whole index, so users of the result must still filter by path.
core::Result<InspectRecords> inspect_records(const fs::path& dir, const std::string& file) {
  if (auto r = inspect_records_by_lookup(dir, file)) return std::move(*r);
  InspectRecords r;
  CORE_TRY_ASSIGN(files, load_reported<std::vector<FileEntry>>(dir / "files.json"));
  CORE_TRY_ASSIGN(symbols, load_list<SymbolEntry>(dir, "symbols.json"));
  r.symbols = std::move(symbols);
  CORE_TRY_ASSIGN(qualities, load_reported<std::vector<QualityEntry>>(dir / "quality.json"));
  r.qualities = std::move(qualities);
  // Copied out because the parsed list ends with this function. When nothing matches, the entry
  // stays empty and the caller reports it.
  if (const FileEntry* e = find_file_entry(file, files)) r.entry = *e;
  return r;
}

}  // namespace

// Everything that can fail is loaded before the first line is printed, so an error never follows a
// partial report.
core::Status run_inspect(Output& out, const Root& root, const std::string& file) {
  CORE_TRY_ASSIGN(dir, require_index(root, kNoIndexDash));
  CORE_TRY_ASSIGN(records, inspect_records(dir, file));
  const auto& [entry, symbols, qualities] = records;
  // The keys are views into the records' own strings and the values point at their elements, so
  // records must outlive this map. If a path occurs twice, the later record wins.
  std::unordered_map<std::string_view, const QualityEntry*> quality;
  for (const auto& q : qualities) quality[q.file] = &q;
  const FileEntry* e = entry ? &*entry : nullptr;
  if (!e) return core::fail("'" + file + "' not found in index " + std::string(kEmDash) + " run lorvex generate first");
  CORE_TRY_ASSIGN(project, load_reported<ProjectIndex>(dir / "project.json"));
  print_banner(out, file_staleness(root, e->path, project));

  auto name = file_name(e->path);
  auto dot = name.rfind('.');
  // Only the text after the last dot counts: "a.tar.gz" gives "gz", and a name without a dot gives
  // an empty extension.
  auto language = varn_ast::language_from_extension(dot == std::string_view::npos ? "" : name.substr(dot + 1));
  std::string language_name = language ? std::string(varn_ast::language_display_name(*language)) : "unknown";
  float score = language ? varn_ast::language_support_score(*language) : 1.0f;
  out("File:        " + e->path);
  out("Language:    " + language_name + " (capability: " + fixed2(score) + ")");
  out("Subsystem:   " + e->subsystem.value_or("none"));
  out("Kind:        " + std::string(core::json_enum_text(e->file_kind)));
  out("Summary:     " + e->description);

  // Absent analysis sections are replaced by default-constructed ones, so each row below prints
  // without its own check.
  const FileAnalysis a = e->analysis.value_or(FileAnalysis{});
  const auto fn = a.functions.value_or(FunctionSummary{});
  const auto ty = a.types.value_or(TypeSummary{});
  const auto ca = a.calls.value_or(CallSummary{});
  const auto er = a.error_handling.value_or(ErrorSummary{});
  const auto co = a.concurrency.value_or(ConcurrencySummary{});
  const auto ac = a.activation.value_or(ActivationSummary{});
  const auto gu = a.guards.value_or(GuardSummary{});
  auto n = [](std::uint64_t v) { return std::to_string(v); };
  out("");
  out("Primitive counts:");
  out("  Functions:       " + n(fn.total) + " (" + n(fn.public_count) + " public, " + n(minus(fn.total, fn.public_count)) +
      " private)");
  out("  Types:           " + n(ty.total) + " (" + n(ty.public_count) + " public)");
  out("  Call sites:      " + n(ca.total_calls) + " (" + n(ca.resolved_calls) + " resolved, " +
      percent(ca.resolution_rate) + "%)");
  // "other" is what the three named kinds leave: 10 sites with 2 panics, 3 swallowed and 4
  // propagated give 1.
  out("  Error sites:     " + n(er.total_sites) + " (" + n(er.panics) + " panic, " + n(er.propagated) + " propagated, " +
      n(er.swallowed) + " swallowed, " + n(minus(er.total_sites, er.panics + er.swallowed + er.propagated)) + " other)");
  out("  Concurrency:     " + n(co.total_sites));
  out("  Activation sites:" + n(ac.total_sites) + (ac.kinds.empty() ? "" : " (" + join(ac.kinds, ", ") + ")"));
  out("  Guard sites:     " + n(gu.total_sites) + " / " + n(er.panics) + " panics guarded");

  out("");
  out("Quality signals:");
  auto q = quality.find(e->path);
  const QualityEntry* qe = q == quality.end() ? nullptr : q->second;
  // Tags come from the file entry and metrics from the quality record, and either may exist
  // without the other. A tag without a record shows "present" where its detail would need a
  // metric.
  if (qe || !e->quality_tags.empty()) {
    for (auto tag : e->quality_tags) {
      std::string detail;
      switch (tag) {
        case QualityTag::Undocumented: detail = qe ? "doc coverage=" + percent(qe->doc_coverage) + "%" : "present"; break;
        case QualityTag::ComplexFlow: detail = qe ? "max CC=" + n(qe->cognitive_complexity_max) : "present"; break;
        case QualityTag::ErrorBoundary:
          detail = qe ? "quality=" + fixed2(qe->quality_score) + ", import fan-in=" + n(qe->import_fan_in) : "present";
          break;
        case QualityTag::ConcurrencyHeavy: detail = "multiple concurrency primitive categories"; break;
        case QualityTag::SyntaxDegraded: detail = "syntax errors detected"; break;
      }
      out("  [" + pad("QUALITY:" + std::string(core::json_enum_text(tag)), 25) + "] " + detail);
    }
    // The plain metrics row appears only when no tag was printed.
    if (qe && e->quality_tags.empty())
      out("  [metrics]" + std::string(18, ' ') + "quality=" + fixed2(qe->quality_score) + ", import fan-in=" +
          n(qe->import_fan_in) + ", max CC=" + n(qe->cognitive_complexity_max) + ", doc coverage=" +
          percent(qe->doc_coverage) + "%");
  } else {
    out("  none");
  }

  std::vector<std::string> undocumented;
  // The path test matters after the fallback, when symbols holds those of every indexed file.
  for (const auto& s : symbols)
    if (s.file == e->path && s.visibility == Visibility::Public && !s.doc_comment) undocumented.push_back(s.name);
  if (!undocumented.empty()) {
    out("");
    out("Undocumented public (" + n(undocumented.size()) + "):");
    for (const auto& u : undocumented) out("  " + u);
  }
  if (!e->evidence_lines.empty() || !e->surface_tags.empty()) {
    out("");
    out("Semantic evidence:");
    if (!e->surface_tags.empty()) {
      std::vector<std::string> names;
      for (auto t : e->surface_tags) names.emplace_back(core::json_enum_text(t));
      out("  Surface:  " + join(names, ", "));
    }
    for (const auto& l : e->evidence_lines) out("  - " + l);
  }
  if (!e->exports.empty()) {
    out("");
    out("Exports (" + n(e->exports.size()) + "):");
    // At most eight names are listed and the rest counted: 11 exports print 8 names and "... (3
    // more)".
    for (std::size_t i = 0; i < e->exports.size() && i < 8; ++i) out("  " + std::string(e->exports[i]));
    if (e->exports.size() > 8) out("  ... (" + n(e->exports.size() - 8) + " more)");
  }
  if (e->risk_score > 0.0f) {
    // The level is derived from the converted score, the same value that is printed, not from the
    // stored one. A score of zero omits the section.
    float shown = display_risk(e->risk_score);
    out("");
    out("Risk score: " + fixed2(shown) + " (" + std::string(risk_level(shown)) + ")");
  }
  return {};
}

}  // namespace lorvex
