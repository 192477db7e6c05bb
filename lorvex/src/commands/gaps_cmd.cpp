// `lorvex gaps`: the places where the map lacks meaning only a person (or an
// agent acting for one) can author, as a ranked work queue: the manifest's
// project description, subsystem declarations, each production file's
// authored meaning, each public symbol's documentation and its freshness.
// With --draft the computed subsystems are written as lorvex.toml blocks to
// .lorvex/subsystems.draft.toml.
#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <future>
#include <map>
#include <memory>
#include <span>
#include <numeric>
#include <unordered_map>

#include "commands/query_cmds.hpp"
#include "core/fs.hpp"
#include "core/parallel_sort.hpp"
#include "core/worker_pool.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "lorvex_index/location.hpp"
#include "pipeline/purpose_sources.hpp"
#include "query/common.hpp"
#include "query/doc_health.hpp"
#include "query/doc_health_counts.hpp"
#include "query/doc_subjects.hpp"
#include "query/indexed.hpp"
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

// A public symbol's missing or weak documentation, as the queue ranks and
// prints it (every such gap has priority 2): the file by its number in the
// report's list of paths, the name in its run's names. Without initializers
// of its members, so that the ranked list is laid out by the threads that
// fill it.
struct SymbolGap {
  enum class What : std::uint8_t { Missing, TooShort, RestatesName };
  std::uint32_t weight, fan_in;
  std::uint32_t path;
  std::uint32_t run, name_at, name_size;
  std::uint32_t words;
  What what;
  std::uint64_t order;  // where the symbol stands in symbols.json
  // Its place among its file's public symbols ordered by name and then
  // order, when the table of the documentation fields gave it.
  std::uint32_t name_place;
};

// The categories of a missing and of a weak symbol documentation.
constexpr std::array<std::string_view, 2> kSymbolCategories{"public-symbol-doc", "public-symbol-weak-doc"};

std::string_view category_of(const SymbolGap& g) { return kSymbolCategories[g.what == SymbolGap::What::Missing ? 0 : 1]; }

// The weight of a gap of a file weighed `w`: every missing documentation of
// one file weighs the same, and so does every weak one.
std::uint32_t gap_weight(const Weighing& w, SymbolGap::What what) {
  return sat_mul(w.k, what != SymbolGap::What::Missing ? 2 : w.authored ? 1 : 3);
}

// The gaps one run of symbols gave, in the symbols' order, and the stretches
// of one path each they fall into.
struct GapRun {
  struct Stretch {
    std::uint32_t path = 0;
    std::uint64_t missing = 0, weak = 0;
  };
  std::vector<SymbolGap> gaps;
  std::vector<Stretch> stretches;

  void add(const SymbolGap& g) {
    if (stretches.empty() || stretches.back().path != g.path) stretches.push_back({g.path});
    ++(g.what == SymbolGap::What::Missing ? stretches.back().missing : stretches.back().weak);
    gaps.push_back(g);
  }
};

// What the queue takes of the public symbols: their gaps, the names those
// point into, and each file's count of missing and weak documentation.
struct SymbolGaps {
  std::vector<GapRun> runs;                                 // as found, until ranked
  std::span<const SymbolGap> ranked;                        // once ranked
  std::vector<std::string> names;                           // one per run
  std::vector<std::pair<std::uint64_t, std::uint64_t>> per_path;  // missing, weak
  std::vector<std::string_view> paths;                      // by number
  std::vector<Weighing> weighing;                           // by number
  bool placed = false;  // every gap has its name's place
  // What `ranked` views.
  std::vector<SymbolGap> sorted;
  std::unique_ptr<SymbolGap[]> grouped;

  // Each file's counts from the runs' stretches.
  void count_per_path() {
    per_path.assign(paths.size(), {0, 0});
    for (const GapRun& run : runs)
      for (const GapRun::Stretch& st : run.stretches) {
        per_path[st.path].first += st.missing;
        per_path[st.path].second += st.weak;
      }
  }
};

// The gap of one symbol of file number `path`, its name added to `names`
// (run `run`'s); none when it is not counted or its documentation is fine.
std::optional<SymbolGap> gap_of(const SymbolEntry& s, SymbolDocClass doc_class, const Weighing& w, std::uint32_t path,
                                std::uint32_t run, std::string& names, std::uint64_t order) {
  if (doc_class.kind != SymbolDocClass::Kind::Counted) return std::nullopt;
  SymbolGap g{};
  g.what = SymbolGap::What::Missing;
  if (s.doc_comment) {
    const DocStats d = incremental_doc_stats(s);
    if (d.kind == DocStats::Kind::Fine) return std::nullopt;
    g.what = d.kind == DocStats::Kind::TooShort ? SymbolGap::What::TooShort : SymbolGap::What::RestatesName;
    g.words = static_cast<std::uint32_t>(d.words);
  }
  g.weight = gap_weight(w, g.what);
  g.fan_in = w.fan_in;
  g.path = path;
  g.run = run;
  g.name_at = static_cast<std::uint32_t>(names.size());
  g.name_size = static_cast<std::uint32_t>(s.name.size());
  g.order = order;
  g.name_place = kNoNamePlace;
  names += s.name;
  return g;
}

// Whether gap `a` goes before gap `b` in the queue: higher weight, then
// higher fan-in, then category and target ("<file>::<name>") in byte order,
// then the order of symbols.json.
bool ranks_before(const SymbolGaps& sg, const SymbolGap& a, const SymbolGap& b) {
  auto name = [&](const SymbolGap& g) { return std::string_view(sg.names[g.run]).substr(g.name_at, g.name_size); };
  if (a.weight != b.weight) return a.weight > b.weight;
  if (a.fan_in != b.fan_in) return a.fan_in > b.fan_in;
  if (a.what == SymbolGap::What::Missing) {
    if (b.what != SymbolGap::What::Missing) return true;
  } else if (b.what == SymbolGap::What::Missing) {
    return false;
  }
  if (a.path != b.path) {
    // The targets compared as whole texts: "<path>::<name>".
    const std::string_view pa = sg.paths[a.path], pb = sg.paths[b.path];
    const std::string_view na = name(a), nb = name(b);
    const std::array<std::string_view, 3> ta{pa, "::", na}, tb{pb, "::", nb};
    std::size_t ia = 0, ib = 0, oa = 0, ob = 0;
    while (ia < 3 && ib < 3) {
      const std::size_t n = std::min(ta[ia].size() - oa, tb[ib].size() - ob);
      if (const int c = ta[ia].substr(oa, n).compare(tb[ib].substr(ob, n)); c != 0) return c < 0;
      oa += n, ob += n;
      if (oa == ta[ia].size()) ++ia, oa = 0;
      if (ob == tb[ib].size()) ++ib, ob = 0;
    }
    if ((ia < 3) != (ib < 3)) return ib < 3;
  } else if (const int c = name(a).compare(name(b)); c != 0) {
    return c < 0;
  }
  return a.order < b.order;
}

// Orders the symbol gaps as ranks_before does. The gaps of one file and
// category share their weight and fan-in, and the targets of two files
// compare as their paths followed by "::" do unless one of those begins
// the other: then each such group is placed whole by its weight, fan-in,
// category and path, and only its own gaps are sorted, by name and order.
// A path whose "<path>::" begins another's has its targets interleave with
// that file's, and the gaps are sorted one by one instead.
void rank_symbol_gaps(SymbolGaps& sg) {
  std::vector<std::string> heads(sg.paths.size());
  for (std::size_t p = 0; p < sg.paths.size(); ++p) heads[p] = std::string(sg.paths[p]) + "::";
  std::vector<std::uint32_t> by_text(sg.paths.size());
  std::iota(by_text.begin(), by_text.end(), std::uint32_t{0});
  core::parallel_sort(by_text, [&](std::uint32_t a, std::uint32_t b) { return heads[a] < heads[b] || (heads[a] == heads[b] && a < b); });
  std::vector<std::uint32_t> rank(sg.paths.size());
  bool interleave = false;
  for (std::size_t i = 0; i < by_text.size(); ++i) {
    rank[by_text[i]] = static_cast<std::uint32_t>(i);
    if (i + 1 < by_text.size() && heads[by_text[i + 1]].starts_with(heads[by_text[i]])) interleave = true;
  }
  if (interleave) {
    for (GapRun& run : sg.runs) {
      sg.sorted.insert(sg.sorted.end(), run.gaps.begin(), run.gaps.end());
      GapRun().gaps.swap(run.gaps);
    }
    core::parallel_sort(sg.sorted, [&](const SymbolGap& a, const SymbolGap& b) { return ranks_before(sg, a, b); });
    sg.ranked = sg.sorted;
    return;
  }
  // Group 2p + 0 holds file p's missing documentation, 2p + 1 its weak;
  // each file's counts give their sizes.
  std::vector<std::size_t> groups;
  for (std::size_t p = 0; p < sg.paths.size(); ++p) {
    if (sg.per_path[p].first > 0) groups.push_back(2 * p);
    if (sg.per_path[p].second > 0) groups.push_back(2 * p + 1);
  }
  auto size_of = [&](std::size_t k) { return k % 2 == 0 ? sg.per_path[k / 2].first : sg.per_path[k / 2].second; };
  auto weight_of = [&](std::size_t k) {
    return gap_weight(sg.weighing[k / 2], k % 2 == 0 ? SymbolGap::What::Missing : SymbolGap::What::TooShort);
  };
  std::sort(groups.begin(), groups.end(), [&](std::size_t x, std::size_t y) {
    const std::uint32_t wx = weight_of(x), wy = weight_of(y);
    if (wx != wy) return wx > wy;
    const Weighing &a = sg.weighing[x / 2], &b = sg.weighing[y / 2];
    if (a.fan_in != b.fan_in) return a.fan_in > b.fan_in;
    if (x % 2 != y % 2) return x % 2 < y % 2;
    return rank[x / 2] < rank[y / 2];
  });
  std::vector<std::size_t> at(sg.paths.size() * 2, 0), begins;
  std::size_t total = 0;
  for (const std::size_t k : groups) {
    begins.push_back(total);
    at[k] = total;
    total += size_of(k);
  }
  // Where each stretch of each run puts its missing and its weak gaps, so
  // that the runs are laid out side by side.
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> cursors(sg.runs.size());
  for (std::size_t r = 0; r < sg.runs.size(); ++r)
    for (const GapRun::Stretch& st : sg.runs[r].stretches) {
      cursors[r].emplace_back(at[2 * std::size_t{st.path}], at[2 * std::size_t{st.path} + 1]);
      at[2 * std::size_t{st.path}] += st.missing;
      at[2 * std::size_t{st.path} + 1] += st.weak;
    }
  sg.grouped = std::make_unique_for_overwrite<SymbolGap[]>(total);
  SymbolGap* const ranked = sg.grouped.get();
  core::parallel_for(sg.runs.size(), [&](std::size_t r) {
    GapRun& run = sg.runs[r];
    std::size_t i = 0;
    for (std::size_t t = 0; t < run.stretches.size(); ++t) {
      auto [missing, weak] = cursors[r][t];
      for (std::uint64_t n = run.stretches[t].missing + run.stretches[t].weak; n > 0; --n, ++i) {
        const SymbolGap& g = run.gaps[i];
        ranked[g.what == SymbolGap::What::Missing ? missing++ : weak++] = g;
      }
    }
    GapRun().gaps.swap(run.gaps);
  });
  // Within a group the gaps rank by name and then order: by the places of
  // their names among the file's, when every gap has one.
  core::parallel_for(groups.size(), [&](std::size_t i) {
    SymbolGap* const begin = ranked + begins[i];
    SymbolGap* const end = begin + size_of(groups[i]);
    if (sg.placed)
      std::sort(begin, end, [](const SymbolGap& a, const SymbolGap& b) { return a.name_place < b.name_place; });
    else
      std::sort(begin, end, [&](const SymbolGap& a, const SymbolGap& b) { return ranks_before(sg, a, b); });
  });
  sg.ranked = {ranked, total};
}

// The end of every symbol gap's line of one file, after its impact.
std::string symbol_gap_tail(const Weighing& w) {
  return ", fan_in=" + std::to_string(w.fan_in) + ", weighted_fan_in=" + std::to_string(w.weighted) + ", " + w.desc() +
         ")\n";
}

// The line of one symbol gap, `tails` each file's symbol_gap_tail.
void append_symbol_gap(std::string& s, const SymbolGaps& sg, const std::vector<std::string>& tails, const SymbolGap& g) {
  s += "P2 [";
  s += category_of(g);
  s += "] ";
  s += sg.paths[g.path];
  s += "::";
  s += std::string_view(sg.names[g.run]).substr(g.name_at, g.name_size);
  switch (g.what) {
    case SymbolGap::What::Missing: s += " - missing doc comment"; break;
    case SymbolGap::What::TooShort:
      s += " - weak doc comment: too short (";
      core::append_decimal(s, g.words);
      s += " words)";
      break;
    case SymbolGap::What::RestatesName: s += " - weak doc comment: restates symbol name"; break;
  }
  s += " (impact=";
  core::append_decimal(s, g.weight);
  s += tails[g.path];
}

// The symbol gaps of the lists read whole, every symbol in one run.
SymbolGaps symbol_gaps_of_lists(const std::vector<ClassifiedSymbol>& classified,
                                const std::unordered_map<std::string_view, FileDocStats>& stats) {
  SymbolGaps sg;
  std::unordered_map<std::string_view, std::uint32_t> number;
  for (const auto& c : classified)
    if (number.try_emplace(c.symbol->file, static_cast<std::uint32_t>(sg.paths.size())).second) {
      sg.paths.push_back(c.symbol->file);
      sg.weighing.push_back(weighing_of(stats, c.symbol->file));
    }
  sg.names.emplace_back();
  GapRun& run = sg.runs.emplace_back();
  for (std::size_t i = 0; i < classified.size(); ++i) {
    const std::uint32_t path = number.at(classified[i].symbol->file);
    if (auto g = gap_of(*classified[i].symbol, classified[i].doc_class, sg.weighing[path], path, 0, sg.names[0], i))
      run.add(*g);
  }
  sg.count_per_path();
  return sg;
}

// The same through the look-up table, a run of elements per thread, the
// files numbered as the table numbers its paths; none when the table cannot
// serve it.
std::optional<SymbolGaps> symbol_gaps_by_lookup(const fs::path& dir, const IndexLookup& lookup,
                                                const std::vector<const FileEntry*>& file_of,
                                                const std::unordered_map<std::string_view, FileDocStats>& stats) {
  SymbolGaps sg;
  sg.paths.resize(lookup.path_count());
  sg.weighing.resize(lookup.path_count());
  for (std::size_t p = 0; p < lookup.path_count(); ++p) {
    sg.paths[p] = lookup.path(p);
    sg.weighing[p] = weighing_of(stats, sg.paths[p]);
  }
  const std::vector<std::uint32_t> elements = symbol_elements_in_order(lookup);
  const std::vector<std::size_t> ends = even_runs(elements.size(), 4096);
  // What each run's thread writes, a cache line of its own.
  struct alignas(64) Run {
    GapRun gaps;
    std::string names;
    std::uint64_t next = 0;  // the element the run reads next
  };
  std::vector<Run> runs(ends.size());
  for (std::size_t r = 1; r < runs.size(); ++r) runs[r].next = ends[r - 1];
  std::atomic<bool> placed{true};
  const bool read = visit_documentation_symbols(
      dir, lookup, elements, ends,
      [&](std::size_t r, std::size_t path, const SymbolEntry& s, std::uint32_t name_place) {
        Run& run = runs[r];
        const std::uint64_t order = run.next++;
        const FileEntry* f = file_of[path];
        const SymbolDocClass c = doc_class_of(s, f ? std::optional<FileKind>(f->file_kind) : std::nullopt);
        const auto p = static_cast<std::uint32_t>(path);
        auto g = gap_of(s, c, sg.weighing[p], p, static_cast<std::uint32_t>(r), run.names, order);
        if (!g) return;
        g->name_place = name_place;
        if (name_place == kNoNamePlace) placed.store(false, std::memory_order_relaxed);
        run.gaps.add(*g);
      });
  if (!read) return std::nullopt;
  sg.runs.reserve(runs.size());
  sg.names.reserve(runs.size());
  for (Run& run : runs) {
    sg.runs.push_back(std::move(run.gaps));
    sg.names.push_back(std::move(run.names));
  }
  sg.placed = placed;
  sg.count_per_path();
  return sg;
}

}  // namespace

core::Status run_gaps(Output& out, const Root& root, bool draft) {
  const fs::path dir = index_dir(root);
  std::error_code ec;
  const fs::path project_path = dir / "project.json";
  if (!fs::exists(project_path, ec)) return core::fail(std::string(kNoIndexHyphen));
  auto project_text = read_text(project_path);
  if (!project_text) return core::fail("failed to read " + project_path.string() + ": " + project_text.error().message);
  auto project = core::parse_json_as<ProjectIndex>(*project_text);
  if (!project) return core::fail("failed to parse " + project_path.string() + ": " + project.error().message);

  // The lists through the look-up table and the counts beside the index
  // when both serve (only the fields the queue shows are read), else whole.
  const bool repository = fs::exists(fs::symlink_status(root / ".git", ec));
  std::vector<FileEntry> files;
  std::vector<SymbolEntry> symbols;
  std::optional<IndexLookup> lookup = open_lookup(dir);
  std::optional<DocHealthSource> counts;
  std::optional<SymbolGaps> symbol_gaps;
  std::vector<SubsystemIndex> subsystems;
  if (lookup) counts = read_doc_health_counts(dir);
  if (counts) {
    auto some = documentation_files(*lookup, std::move(counts->files));
    auto listed = load_list<SubsystemIndex>(dir, "subsystems.json");
    if (some && listed) {
      files = std::move(*some);
      subsystems = std::move(*listed);
      symbol_gaps = symbol_gaps_by_lookup(dir, *lookup, last_file_of_paths(*lookup, files), file_doc_stats(files));
    }
  }
  if (!symbol_gaps) {
    counts.reset();
    CORE_TRY_ASSIGN(whole_files, load_list<FileEntry>(dir, "files.json"));
    CORE_TRY_ASSIGN(whole_symbols, load_list<SymbolEntry>(dir, "symbols.json"));
    CORE_TRY_ASSIGN(whole_subsystems, load_list<SubsystemIndex>(dir, "subsystems.json"));
    files = std::move(whole_files);
    symbols = std::move(whole_symbols);
    subsystems = std::move(whole_subsystems);
  }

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

  std::vector<ClassifiedSymbol> classified;
  if (!symbol_gaps) {
    classified = classify_doc_symbols(files, symbols);
    symbol_gaps = symbol_gaps_of_lists(classified, file_doc_stats(files));
  }
  SymbolGaps& sg = *symbol_gaps;
  rank_symbol_gaps(sg);

  struct Rollup {
    std::string path, message;
    std::uint64_t gap_count = 0;
  };
  std::vector<std::uint32_t> with_gaps;
  for (std::uint32_t p = 0; p < sg.per_path.size(); ++p)
    if (sg.per_path[p].first + sg.per_path[p].second > 0) with_gaps.push_back(p);
  std::sort(with_gaps.begin(), with_gaps.end(),
            [&](std::uint32_t a, std::uint32_t b) { return sg.paths[a] < sg.paths[b]; });
  std::vector<Rollup> rollups;
  for (const std::uint32_t p : with_gaps) {
    const auto [missing, weak] = sg.per_path[p];
    const Weighing& w = sg.weighing[p];
    const std::uint32_t per = sat_add(sat_mul(sat_u32(missing), w.authored ? 1 : 3), sat_mul(2, sat_u32(weak)));
    const std::uint32_t impact = sat_mul(w.k, std::max<std::uint32_t>(1, per));
    std::vector<std::string> parts;
    if (missing) parts.push_back(plural(missing, "missing doc", "missing docs"));
    if (weak) parts.push_back(plural(weak, "weak doc", "weak docs"));
    Rollup r;
    r.path = std::string(sg.paths[p]);
    r.gap_count = missing + weak;
    r.message = std::to_string(r.gap_count) + " public doc gaps: " + join(parts, ", ");
    if (w.fan_in != 0)
      r.message += " (impact=" + std::to_string(impact) + ", fan_in=" + std::to_string(w.fan_in) +
                   ", weighted_fan_in=" + std::to_string(w.weighted) + ", " + w.desc() + ")";
    else
      r.message += " (impact=" + std::to_string(impact) + ", " + w.desc() + ")";
    rollups.push_back(std::move(r));
  }

  // Freshness: of the documented symbols the counts name, or of those of
  // the lists read whole.
  std::vector<FreshnessVerdict> verdicts;
  std::vector<const SymbolEntry*> documented;
  if (counts)
    for (const auto& s : counts->documented) documented.push_back(&s);
  if (counts || repository)
    verdicts = counts ? doc_freshness_verdicts(root, documented) : doc_freshness_verdicts(root, classified);
  if (repository) {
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
      counts ? doc_health_report(counts->counts, verdicts)
             : document_health_report(root, files, symbols, subsystems, repository ? &verdicts : nullptr);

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
  if (gaps.empty() && sg.ranked.empty()) {
    s += "No meaning gaps found.\n";
    out.raw(s);
    return {};
  }
  std::map<std::string, std::size_t> categories;
  for (const auto& g : gaps) ++categories[g.category];
  // Every symbol gap is counted in its file's missing or weak count.
  std::array<std::size_t, 2> symbol_categories{};
  for (const auto& [missing, weak] : sg.per_path) symbol_categories[0] += missing, symbol_categories[1] += weak;
  for (std::size_t c = 0; c < kSymbolCategories.size(); ++c)
    if (symbol_categories[c] > 0) categories[std::string(kSymbolCategories[c])] += symbol_categories[c];
  std::vector<std::string> category_counts;
  for (const auto& [category, n] : categories) category_counts.push_back(category + "=" + std::to_string(n));
  s += "Meaning gaps (" + std::to_string(gaps.size() + sg.ranked.size()) + " actionable targets):\n";
  s += "Category counts: " + join(category_counts, ", ") + "\n";
  auto line = [](std::string& text, const MeaningGap& g) {
    text += "P" + std::to_string(g.priority) + " [" + g.category + "] " + g.target + " - " + g.message + "\n";
  };
  const auto ranked_symbols = std::find_if(gaps.begin(), gaps.end(), [](const MeaningGap& g) { return g.priority > 2; });
  for (auto g = gaps.begin(); g != ranked_symbols; ++g) line(s, *g);
  out.raw(s);
  // The symbols' lines, made a batch of runs at a time on every core, the
  // next batch made while the last one is written.
  constexpr std::size_t kRun = 8192, kBatch = 64;
  std::vector<std::string> tails(sg.paths.size());
  core::parallel_for_ranges(tails.size(), 1024, [&](std::size_t begin, std::size_t end) {
    for (std::size_t p = begin; p < end; ++p)
      if (sg.per_path[p].first + sg.per_path[p].second > 0) tails[p] = symbol_gap_tail(sg.weighing[p]);
  });
  auto batch = [&](std::size_t from) {
    const std::size_t count = std::min(sg.ranked.size() - from, kRun * kBatch);
    std::vector<std::string> texts((count + kRun - 1) / kRun);
    core::parallel_for(texts.size(), [&](std::size_t t) {
      const std::size_t begin = from + t * kRun, end = std::min(from + count, begin + kRun);
      for (std::size_t i = begin; i < end; ++i) append_symbol_gap(texts[t], sg, tails, sg.ranked[i]);
    });
    return texts;
  };
  std::vector<std::string> texts = sg.ranked.empty() ? std::vector<std::string>{} : batch(0);
  for (std::size_t from = 0; from < sg.ranked.size(); from += kRun * kBatch) {
    std::future<std::vector<std::string>> next;
    if (from + kRun * kBatch < sg.ranked.size()) next = core::run_beside([&, from] { return batch(from + kRun * kBatch); });
    for (const auto& text : texts) out.raw(text);
    texts = next.valid() ? next.get() : std::vector<std::string>{};
  }
  s.clear();
  for (auto g = ranked_symbols; g != gaps.end(); ++g) line(s, *g);
  if (!rollups.empty()) {
    std::uint64_t total = 0;
    for (const auto& r : rollups) total += r.gap_count;
    s += "\nFile rollups (" + plural(rollups.size(), "file", "files") + ", " + std::to_string(total) +
         " underlying public-symbol gaps):\n";
    for (const auto& r : rollups) s += "[file-docs] " + r.path + " - " + r.message + "\n";
  }
  out.raw(s);
  return {};
}

}  // namespace lorvex
