// `lorvex gaps`: the places where the map lacks meaning only a person (or an
// agent acting for one) can author, as a ranked work queue: the manifest's
// project description, subsystem declarations, each production file's
// authored meaning, each public symbol's documentation and its freshness.
// With --draft the computed subsystems are written as lorvex.toml blocks to
// .lorvex/subsystems.draft.toml.
#include <algorithm>
#include <limits>
#include <map>
#include <unordered_map>

#include "commands/query_cmds.hpp"
#include "core/fs.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "lorvex_index/location.hpp"
#include "pipeline/purpose_sources.hpp"
#include "query/common.hpp"
#include "query/doc_health.hpp"
#include "toml/emitter.hpp"

namespace lorvex {
namespace {

using namespace query;

struct MeaningGap {
  std::string target;
  std::string message;
  std::string category;
  std::uint32_t fan_in = 0;
  std::uint32_t weight = 0;
  std::uint8_t priority = 0;
};

struct FileDocStats {
  std::uint32_t fan_in = 0;
  std::uint32_t weighted_fan_in = 0;
  bool description_authored = false;
};

constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

std::uint32_t sat_mul(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t p = std::uint64_t{a} * b;
  return p > kMax ? kMax : static_cast<std::uint32_t>(p);
}
std::uint32_t sat_add(std::uint32_t a, std::uint32_t b) {
  const std::uint64_t s = std::uint64_t{a} + b;
  return s > kMax ? kMax : static_cast<std::uint32_t>(s);
}
std::uint32_t sat_u32(std::uint64_t v) { return v > kMax ? kMax : static_cast<std::uint32_t>(v); }

std::unordered_map<std::string_view, FileDocStats> file_doc_stats(const std::vector<FileEntry>& files) {
  std::unordered_map<std::string_view, FileDocStats> m;
  for (const auto& f : files) m[f.path] = {f.fan_in, f.weighted_fan_in.value_or(f.fan_in), f.description_authored};
  return m;
}

// What a symbol or a file is weighed by: its larger fan-in, at least 1.
struct Weighing {
  std::uint32_t k = 1;
  bool authored = false;
  std::uint32_t fan_in = 0, weighted = 0;
  [[nodiscard]] std::string desc() const { return authored ? "desc=authored" : "desc=synthesized"; }
};

Weighing weighing_of(const std::unordered_map<std::string_view, FileDocStats>& stats, std::string_view file) {
  Weighing w;
  auto it = stats.find(file);
  if (it == stats.end()) return w;
  w.k = std::max<std::uint32_t>({it->second.fan_in, it->second.weighted_fan_in, 1});
  w.authored = it->second.description_authored;
  w.fan_in = it->second.fan_in;
  w.weighted = it->second.weighted_fan_in;
  return w;
}

std::optional<MeaningGap> manifest_gap(const Root& root) {
  auto has = [&](const char* name) {
    std::error_code ec;
    return fs::exists(root / name, ec);
  };
  auto blank = [](const std::optional<std::string>& d) { return !d || core::trim_unicode_whitespace(*d).empty(); };
  MeaningGap g;
  g.category = "manifest-description";
  g.priority = 0;
  if (has("Cargo.toml")) {
    if (!blank(pipeline::manifest_value(root / "Cargo.toml", "description"))) return std::nullopt;
    g.target = "Cargo.toml";
    g.message = "missing [package].description";
  } else if (has("pyproject.toml")) {
    if (!blank(pipeline::manifest_value(root / "pyproject.toml", "description"))) return std::nullopt;
    g.target = "pyproject.toml";
    g.message = "missing [project].description";
  } else if (has("package.json")) {
    if (!blank(pipeline::manifest_value(root / "package.json", "\"description\""))) return std::nullopt;
    g.target = "package.json";
    g.message = "missing top-level description";
  } else if (has("CMakeLists.txt")) {
    if (!blank(pipeline::cmake_description(root))) return std::nullopt;
    g.target = "CMakeLists.txt";
    g.message = "missing project DESCRIPTION";
  } else if (has("go.mod")) {
    g.target = "go.mod";
    g.message = "go.mod has no description field; add README or lorvex purpose";
  } else {
    return std::nullopt;
  }
  return g;
}

// A TOML string: literal in single quotes when the text allows it, else the
// basic form.
std::string toml_text(std::string_view text) {
  bool literal = true;
  for (unsigned char c : text)
    if (c == '\'' || (c < 0x20 && c != '\t') || c == 0x7F) literal = false;
  return literal ? "'" + std::string(text) + "'" : toml::emit_string(text);
}

std::string toml_array(const std::vector<std::string>& items) {
  if (items.empty()) return "[]";
  if (items.size() == 1) return "[" + toml_text(items[0]) + "]";
  std::string s = "[\n";
  for (const auto& i : items) s += "    " + toml_text(i) + ",\n";
  return s + "]";
}

core::Result<std::string> write_draft(const Root& root, const std::vector<SubsystemIndex>& subsystems) {
  if (subsystems.empty()) return std::string("Draft subsystem declarations: no subsystems to write");
  const fs::path dir = root / ".lorvex";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return core::fail("failed to create " + dir.string() + ": " + os_error_text(ec.value()));
  std::map<std::string, const SubsystemIndex*> by_name;
  for (const auto& s : subsystems) by_name[s.name] = &s;
  std::string text =
      "# Draft subsystem declarations from computed LORVEX clusters.\n"
      "# Review, edit, and copy accepted blocks into lorvex.toml.\n\n";
  bool first = true;
  for (const auto& [name, s] : by_name) {
    if (!first) text += "\n";
    first = false;
    text += "[subsystem." + toml::emit_key(name) + "]\n";
    text += "files = " + toml_array(s->files) + "\n";
    text += "interface = " + toml_array(s->interface_symbols) + "\n";
    text += "purpose = " + toml_text(s->purpose) + "\n";
  }
  const fs::path file = dir / "subsystems.draft.toml";
  if (auto written = core::write_file_atomic_errno(file, text); !written)
    return core::fail("failed to write " + file.string() + ": " + os_error_text(written.error()));
  return "Draft subsystem declarations: " + file.string();
}

std::string plural(std::uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace

core::Result<std::string> build_gaps_report(const Root& root, bool draft) {
  const fs::path dir = index_dir(root);
  std::error_code ec;
  const fs::path project_path = dir / "project.json";
  if (!fs::exists(project_path, ec)) return core::fail(std::string(kNoIndexHyphen));
  auto project_text = read_text(project_path);
  if (!project_text) return core::fail("failed to read " + project_path.string() + ": " + project_text.error().message);
  auto project = core::parse_json_as<ProjectIndex>(*project_text);
  if (!project) return core::fail("failed to parse " + project_path.string() + ": " + project.error().message);
  CORE_TRY_ASSIGN(files, load_list<FileEntry>(dir, "files.json"));
  CORE_TRY_ASSIGN(symbols, load_list<SymbolEntry>(dir, "symbols.json"));
  CORE_TRY_ASSIGN(subsystems, load_list<SubsystemIndex>(dir, "subsystems.json"));

  std::optional<std::string> draft_note;
  if (draft) {
    CORE_TRY_ASSIGN(note, write_draft(root, subsystems));
    draft_note = std::move(note);
  }

  std::vector<MeaningGap> gaps;
  if (auto g = manifest_gap(root)) gaps.push_back(std::move(*g));

  if (!project->subsystems.empty() && declared_subsystem_names(root).empty()) {
    std::vector<std::string> names = project->subsystems;
    std::sort(names.begin(), names.end());
    std::size_t with_purpose = 0;
    for (const auto& s : subsystems)
      if (!core::trim_unicode_whitespace(s.purpose).empty()) ++with_purpose;
    std::vector<std::string> first(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(6, names.size())));
    MeaningGap g;
    g.target = "lorvex.toml";
    g.category = "subsystem-declarations";
    g.priority = 1;
    g.message = "0 declared subsystems; " + std::to_string(names.size()) + " auto-detected (" +
                std::to_string(with_purpose) + " with generated purposes): " + join(first, ", ") +
                (names.size() >= 7 ? ", ..." : "");
    gaps.push_back(std::move(g));
  }

  for (const auto& f : files) {
    if (f.file_kind != FileKind::Production || f.description_authored) continue;
    MeaningGap g;
    g.target = f.path;
    g.category = "file-meaning";
    g.priority = 1;
    g.message = std::string(module_doc_advice(f.path));
    g.fan_in = f.fan_in;
    g.weight = f.weighted_fan_in.value_or(f.fan_in);
    gaps.push_back(std::move(g));
  }

  const auto stats = file_doc_stats(files);
  const auto classified = classify_doc_symbols(files, symbols);
  std::map<std::string_view, std::pair<std::uint64_t, std::uint64_t>> per_file;  // missing, weak
  for (const auto& c : classified) {
    if (c.doc_class.kind != SymbolDocClass::Kind::Counted) continue;
    const SymbolEntry& s = *c.symbol;
    const Weighing w = weighing_of(stats, s.file);
    MeaningGap g;
    g.target = s.file + "::" + s.name;
    g.priority = 2;
    std::uint32_t factor = 2;
    if (!s.doc_comment) {
      g.category = "public-symbol-doc";
      g.message = "missing doc comment";
      factor = w.authored ? 1 : 3;
      ++per_file[s.file].first;
    } else {
      const DocStats d = incremental_doc_stats(s);
      if (d.kind == DocStats::Kind::Fine) continue;
      g.category = "public-symbol-weak-doc";
      g.message = d.kind == DocStats::Kind::TooShort
                      ? "weak doc comment: too short (" + std::to_string(d.words) + " words)"
                      : "weak doc comment: restates symbol name";
      ++per_file[s.file].second;
    }
    const std::uint32_t impact = sat_mul(w.k, factor);
    g.message += " (impact=" + std::to_string(impact) + ", fan_in=" + std::to_string(w.fan_in) +
                 ", weighted_fan_in=" + std::to_string(w.weighted) + ", " + w.desc() + ")";
    g.fan_in = w.fan_in;
    g.weight = impact;
    gaps.push_back(std::move(g));
  }

  struct Rollup {
    std::string path, message;
    std::uint64_t gap_count = 0;
  };
  std::vector<Rollup> rollups;
  for (const auto& [file, counts] : per_file) {
    const auto [missing, weak] = counts;
    const Weighing w = weighing_of(stats, file);
    const std::uint32_t per = sat_add(sat_mul(sat_u32(missing), w.authored ? 1 : 3), sat_mul(2, sat_u32(weak)));
    const std::uint32_t impact = sat_mul(w.k, std::max<std::uint32_t>(1, per));
    std::vector<std::string> parts;
    if (missing) parts.push_back(plural(missing, "missing doc", "missing docs"));
    if (weak) parts.push_back(plural(weak, "weak doc", "weak docs"));
    Rollup r;
    r.path = std::string(file);
    r.gap_count = missing + weak;
    r.message = std::to_string(r.gap_count) + " public doc gaps: " + join(parts, ", ");
    if (w.fan_in != 0)
      r.message += " (impact=" + std::to_string(impact) + ", fan_in=" + std::to_string(w.fan_in) +
                   ", weighted_fan_in=" + std::to_string(w.weighted) + ", " + w.desc() + ")";
    else
      r.message += " (impact=" + std::to_string(impact) + ", " + w.desc() + ")";
    rollups.push_back(std::move(r));
  }

  std::vector<FreshnessVerdict> verdicts;
  const bool repository = fs::exists(fs::symlink_status(root / ".git", ec));
  if (repository) {
    verdicts = doc_freshness_verdicts(root, classified);
    for (const auto& v : verdicts) {
      if (v.kind == FreshnessVerdict::Kind::Fresh) continue;
      MeaningGap g;
      g.target = v.symbol->file + "::" + v.symbol->name;
      g.priority = 3;
      if (v.kind == FreshnessVerdict::Kind::Stale) {
        g.category = "doc-staleness";
        g.message = "symbol source changed after its exact attached documentation span";
      } else {
        g.category = "doc-staleness-unavailable";
        g.message = "staleness unavailable: " + v.reason;
      }
      gaps.push_back(std::move(g));
    }
  }
  const DocumentationHealth health =
      document_health_report(root, files, symbols, subsystems, repository ? &verdicts : nullptr);

  std::stable_sort(gaps.begin(), gaps.end(), [](const MeaningGap& a, const MeaningGap& b) {
    if (a.priority != b.priority) return a.priority < b.priority;
    if (a.weight != b.weight) return a.weight > b.weight;
    if (a.fan_in != b.fan_in) return a.fan_in > b.fan_in;
    if (a.category != b.category) return a.category < b.category;
    return a.target < b.target;
  });

  std::string s(core::trim_end(format_doc_status(health), " \t\n\v\f\r"));
  s += "\n";
  if (draft_note) s += *draft_note + "\n";
  if (gaps.empty()) {
    s += "No meaning gaps found.\n";
    return s;
  }
  std::map<std::string, std::size_t> categories;
  for (const auto& g : gaps) ++categories[g.category];
  std::vector<std::string> counts;
  for (const auto& [category, n] : categories) counts.push_back(category + "=" + std::to_string(n));
  s += "Meaning gaps (" + std::to_string(gaps.size()) + " actionable targets):\n";
  s += "Category counts: " + join(counts, ", ") + "\n";
  for (const auto& g : gaps)
    s += "P" + std::to_string(g.priority) + " [" + g.category + "] " + g.target + " - " + g.message + "\n";
  if (!rollups.empty()) {
    std::uint64_t total = 0;
    for (const auto& r : rollups) total += r.gap_count;
    s += "\nFile rollups (" + plural(rollups.size(), "file", "files") + ", " + std::to_string(total) +
         " underlying public-symbol gaps):\n";
    for (const auto& r : rollups) s += "[file-docs] " + r.path + " - " + r.message + "\n";
  }
  return s;
}

core::Status run_gaps(Output& out, const Root& root, bool draft) {
  CORE_TRY_ASSIGN(report, build_gaps_report(root, draft));
  out.raw(report);
  return {};
}

}  // namespace lorvex
