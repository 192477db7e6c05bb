// The model builder: the index records and the declarations of one
// repository turned into the architecture model or the chapters document.
// Both modes share every step up to the final assembly.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <future>
#include <memory>
#include <set>
#include <unordered_map>

#include "architecture/architecture.hpp"
#include "cli/command_line.hpp"
#include "core/fs.hpp"
#include "core/worker_pool.hpp"
#include "lorvex_index/classify.hpp"
#include "lorvex_index/describe.hpp"
#include "lorvex_index/freshness.hpp"
#include "lorvex_index/location.hpp"
#include "lorvex_index/map_document.hpp"
#include "platform/process.hpp"
#include "query/common.hpp"
#include "query/doc_health.hpp"
#include "query/doc_health_counts.hpp"
#include "query/doc_subjects.hpp"
#include "query/indexed.hpp"

namespace lorvex::architecture {
namespace {

// The records both modes work from, filled by load_index or chapter_index. `edges` may be empty
// because edges.json could not be read, and after chapter_index the symbols and edges cover the
// chapters' own files alone.
struct Index {
  ProjectIndex project;
  std::vector<SubsystemIndex> subsystems;
  std::vector<FileEntry> files;
  std::vector<SymbolEntry> symbols;
  std::vector<EdgeRecord> edges;
};

// The two messages keep a file that cannot be read apart from one that is read but not understood,
// and both name the path.
template <class T>
core::Result<T> load_index_file(const fs::path& path) {
  auto bytes = core::read_file_errno(path);
  if (!bytes) return core::fail("failed to read " + path.string() + ": " + platform::os_error_message(bytes.error()));
  auto parsed = core::json_from_text<T>(*bytes);
  if (!parsed) return core::fail("failed to parse " + path.string() + ": " + parsed.error().text());
  return std::move(*parsed);
}

core::Result<Index> load_index(const fs::path& root) {
  const fs::path dir = index_dir(root);
  std::error_code ec;
  // project.json stands for the whole index. symlink_status does not follow links, so a dangling
  // link counts as present and ends in the read error below rather than in the advice that there
  // is no index.
  if (!fs::exists(fs::symlink_status(dir / "project.json", ec)))
    return core::fail(std::string(query::kNoIndexDash));
  Index index;
  // These four files are required, and the first that fails ends the load with its own message.
  CORE_TRY_ASSIGN(project, load_index_file<ProjectIndex>(dir / "project.json"));
  CORE_TRY_ASSIGN(subsystems, load_index_file<std::vector<SubsystemIndex>>(dir / "subsystems.json"));
  CORE_TRY_ASSIGN(files, load_index_file<std::vector<FileEntry>>(dir / "files.json"));
  CORE_TRY_ASSIGN(symbols, load_index_file<std::vector<SymbolEntry>>(dir / "symbols.json"));
  index.project = std::move(project);
  index.subsystems = std::move(subsystems);
  index.files = std::move(files);
  index.symbols = std::move(symbols);
  // Edges are optional: a failure to read or parse them is swallowed and leaves the list empty, so
  // the model is still built, with no dependencies drawn from edges.
  if (auto edges = load_index_file<std::vector<EdgeRecord>>(dir / "edges.json")) index.edges = std::move(*edges);
  return index;
}

// The index the chapters (of one subsystem, or of every one) are made
// from, through the look-up table and the counts beside the index:
// project.json and subsystems.json whole; of edges.json the edges from the
// chapters' own files; of files.json every entry's listed fields (path,
// kind and whether its meaning is authored among them) and the whole
// entries of the chapters' own files; of symbols.json their symbols alone,
// with the fields the file cards show; the health report from the
// counts, made beside the caller until it asks for it. None when the table
// or the counts cannot serve it, or a list does not read (the whole read
// then says why).
struct ChapterIndex {
  Index index;
  // Holds a result only when chapter_index made it. After a whole read it is default-made, and
  // calling get() on it would be undefined, which is why the builder fills `judged` on that path.
  std::future<query::DocumentationHealth> health;
};
// Any doubt ends in nullopt rather than an error: build_architecture_data then falls back to
// load_index, which reads the files whole and can report what is wrong.
std::optional<ChapterIndex> chapter_index(const fs::path& root, const std::optional<std::string>& subsystem) {
  const fs::path dir = index_dir(root);
  auto lookup = query::open_lookup(dir);
  if (!lookup) return std::nullopt;
  auto project = load_index_file<ProjectIndex>(dir / "project.json");
  auto subsystems = load_index_file<std::vector<SubsystemIndex>>(dir / "subsystems.json");
  if (!project || !subsystems) return std::nullopt;
  // The set holds views into the strings of `subsystems` and gives each path once, in sorted
  // order. An unknown subsystem name leaves it empty; the builder reports that later. The views
  // are still used after the vector is moved into the index, which works because moving a vector
  // hands over its buffer and leaves the strings in place.
  std::set<std::string_view> own;
  for (const SubsystemIndex& s : *subsystems)
    if (!subsystem || s.name == *subsystem) own.insert(s.files.begin(), s.files.end());
  const std::vector<std::string_view> own_paths(own.begin(), own.end());
  // The counts beside the index: the health report, and every entry's
  // listed fields (the ledger's path, kind and authored flag among them)
  // when the binary table keeps them.
  auto side = query::read_doc_health_counts(dir);
  if (!side) return std::nullopt;
  // The file list must be taken out before the rest of `side` is moved into the shared source on
  // the next line.
  std::optional<std::vector<FileEntry>> kept_files = std::move(side->files);
  auto source = std::make_shared<const query::DocHealthSource>(std::move(*side));
  // The job holds the source through a shared pointer and its own copy of `root`, so it does not
  // depend on locals that end when this function returns, early or not.
  std::future<query::DocumentationHealth> health =
      core::run_beside([source, root] { return query::doc_health_of(root, *source); });
  auto symbols = query::chapter_symbols_of_paths(*lookup, own_paths);
  // Every entry's listed fields, as the documentation commands read them;
  // the chapters' own files whole.
  auto files = query::documentation_files(*lookup, std::move(kept_files));
  if (!symbols || !files) return std::nullopt;
  std::vector<std::size_t> own_elements;
  // A position in `files` doubles as the element number in the Files store, so the list must keep
  // the store's order until the whole entries have been read.
  for (std::size_t i = 0; i < files->size(); ++i)
    if (own.contains((*files)[i].path)) own_elements.push_back(i);
  // Atomic because several workers may set it at once. It is never set back, and it is read after
  // the loop has joined.
  std::atomic<bool> failed{false};
  core::parallel_for(own_elements.size(), [&](std::size_t k) {
    FileEntry& entry = (*files)[own_elements[k]];
    auto text = lookup->element_text(LookupStore::Files, own_elements[k]);
    if (!text) {
      failed = true;
      return;
    }
    auto whole = core::parse_json_as<FileEntry>(*text);
    // The path check guards the pairing of positions and elements: if element 7 held another
    // file's record, its text would otherwise land on the wrong card.
    if (!whole || whole->path != entry.path) {
      failed = true;
      return;
    }
    entry = std::move(*whole);
  });
  if (failed || lookup->damaged()) return std::nullopt;

  Index index;
  index.project = std::move(*project);
  index.subsystems = std::move(*subsystems);
  index.files = std::move(*files);
  index.symbols = std::move(*symbols);
  // Of edges.json the edges from the chapters' own files, all a chapter's
  // dependencies count.
  for (const std::string_view path : own_paths) {
    // A path the table does not know adds no edges and is not a failure, whereas an edge that
    // cannot be read below gives up the narrowed read, since the dependency counts would come out
    // too low.
    const auto at = lookup->path_index(path);
    if (!at) continue;
    for (const std::uint32_t element : lookup->elements_of_path(LookupStore::Edges, *at)) {
      const auto edge = lookup->edge(element);
      if (!edge) return std::nullopt;
      // Both paths are copied into strings because the look-up table is local and ends with this
      // function.
      index.edges.push_back({std::string(lookup->path(edge->from)), std::string(lookup->path(edge->to)),
                             query::edge_kind_of(edge->kind), std::nullopt});
    }
  }
  // Asked a second time because the edge reads came after the first check.
  if (lookup->damaged()) return std::nullopt;
  return ChapterIndex{std::move(index), std::move(health)};
}

// Maps a path to the sorted names of the subsystems listing it; a null `only` admits every
// subsystem. A file in core and api gives api, core. Duplicates are removed because callers take a
// list of size one to mean a single owner, and a path listed twice by the same subsystem must
// still pass that test.
Membership membership_of(const std::vector<SubsystemIndex>& subsystems, const std::set<std::string>* only) {
  Membership m;
  for (const SubsystemIndex& s : subsystems) {
    if (only && !only->contains(s.name)) continue;
    for (const std::string& path : s.files) m[path].push_back(s.name);
  }
  for (auto& [path, names] : m) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
  }
  return m;
}

// The wording is for the authored-documentation status of the model; the chapters document writes
// its statuses through serialize_coverage_status instead.
std::string_view status_word(CoverageStatus s) {
  switch (s) {
    case CoverageStatus::Complete: return "complete";
    case CoverageStatus::Incomplete: return "incomplete";
    case CoverageStatus::Unavailable: return "unavailable";
    case CoverageStatus::NotApplicable: break;
  }
  return "not applicable";
}

// The documentation-health record as the chapters document embeds it, every
// member in writer order.
void write_documentation_health(core::JsonWriter& w, const query::DocumentationHealth& h) {
  // The writer appends as it goes, so the order of calls in this function is the order of members
  // in the document. Moving a line changes the output.
  auto count = [&](std::string_view key, std::uint64_t v) {
    w.key(key);
    w.unsigned_integer(v);
  };
  // Adds its four members to whichever object is open and opens none itself, so it must be called
  // between begin_object and end_object.
  auto measure = [&](const query::HealthMeasure& m) {
    count("numerator", m.numerator);
    count("denominator", m.denominator);
    count("remaining", m.remaining);
    serialize_coverage_status(w, "status", m.status);
  };
  // Writes a key and its array, one object per language with the language first and the measure's
  // members beside it, not nested under a key.
  auto ratios = [&](std::string_view key, const std::vector<query::LanguageRatio>& list) {
    w.key(key);
    w.begin_array();
    for (const query::LanguageRatio& r : list) {
      w.begin_object();
      w.key("language");
      w.string(r.language);
      measure(r.measure);
      w.end_object();
    }
    w.end_array();
  };
  auto name_counts = [&](std::string_view key, const std::vector<query::NameCount>& list) {
    w.key(key);
    w.begin_array();
    for (const query::NameCount& n : list) {
      w.begin_object();
      w.key("name");
      w.string(n.name);
      count("count", n.count);
      w.end_object();
    }
    w.end_array();
  };
  w.begin_object();
  w.key("schema");
  w.string(h.schema);
  w.key("complete");
  w.boolean(h.complete);
  w.key("public_symbol_presence");
  w.begin_object();
  measure(h.presence);
  count("missing", h.missing);
  ratios("by_language", h.presence_by_language);
  w.end_object();
  w.key("public_symbol_quality");
  w.begin_object();
  measure(h.quality);
  count("too_short", h.too_short);
  count("restates_name", h.restates_name);
  ratios("by_language", h.quality_by_language);
  w.end_object();
  w.key("authored_file_meaning");
  w.begin_object();
  measure(h.meaning);
  count("proposed", h.proposed);
  ratios("by_language", h.meaning_by_language);
  w.end_object();
  w.key("verified_doc_freshness");
  w.begin_object();
  measure(h.freshness);
  count("candidates", h.candidates);
  count("verified", h.verified);
  count("stale", h.stale);
  count("unavailable", h.unavailable);
  count("unsupported", h.unsupported);
  // Written out by hand because these rows carry freshness counts in place of the numerator and
  // denominator that `ratios` puts out.
  w.key("by_language");
  w.begin_array();
  for (const query::LanguageFreshness& l : h.freshness_by_language) {
    w.begin_object();
    w.key("language");
    w.string(l.language);
    count("fresh", l.fresh);
    count("verified", l.verified);
    count("stale", l.stale);
    count("unavailable", l.unavailable);
    count("unsupported", l.unsupported);
    serialize_coverage_status(w, "status", l.status);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  w.key("production_file_accounting");
  w.begin_object();
  measure(h.accounting);
  count("unassigned", h.unassigned);
  count("excluded_non_production", h.excluded_non_production);
  ratios("by_language", h.accounting_by_language);
  name_counts("excluded_by_context", h.excluded_by_context);
  name_counts("excluded_by_language", h.excluded_by_language);
  w.end_object();
  w.key("exclusions");
  w.begin_object();
  count("total", h.exclusions);
  name_counts("by_reason", h.exclusions_by_reason);
  name_counts("by_language", h.exclusions_by_language);
  w.end_object();
  w.end_object();
}

// `head`, a JSON writer's text of the document's top object up to the key
// of its last member, completed with `chapters` as that member's value
// and the object's end, the bytes the writer would give: each chapter
// written on a core of its own, as the writer lays out an item of an
// array inside the top object.
std::string write_last_member(std::string head, const std::vector<Chapter>& chapters) {
  // With no chapters the array stays on one line, and the closing brace ends the top object that
  // `head` opened.
  if (chapters.empty()) return head + "[]\n}";
  std::vector<std::string> items(chapters.size());
  // The outer object and array are scaffolding that puts the writer at the right depth. Cutting
  // the text at `before` drops them and keeps the item with the whitespace the writer set in front
  // of it. Since each item is written as the first of its array, it has no comma, and the join
  // adds one.
  core::parallel_for(chapters.size(), [&](std::size_t i) {
    core::JsonWriter w;
    w.begin_object();
    w.key("chapters");
    w.begin_array();
    const std::size_t before = w.text().size();
    core::json_write_value(w, chapters[i]);
    items[i] = w.take().substr(before);
  });
  // Exact apart from the items' own text: for three chapters 1 + 3 + 5 = 9 covers the opening
  // bracket, two commas and the six closing characters.
  std::size_t size = head.size() + 1 + items.size() + 5;
  for (const std::string& item : items) size += item.size();
  std::string text = std::move(head);
  text.reserve(size);
  text += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) text += ',';
    text += items[i];
    // Swapping with an empty string gives the item's memory back at once, which clear() need not
    // do, so the pieces shrink as the document grows.
    std::string().swap(items[i]);
  }
  text += "\n  ]\n}";
  return text;
}

}  // namespace

// Runs in one order for both modes: load, ledger, dependencies, subjects, chapters. Chapters mode
// then writes its document and returns, while the other mode goes on to freshness, flows and
// intent and turns the same chapters into model subsystems.
core::Result<std::string> build_architecture_data(const fs::path& root, const std::optional<std::string>& subsystem,
                                                  OutputMode mode) {
  // The chapters read only what they show of the lists when the tables
  // beside the index can tell it; anything else reads them whole.
  // The health report of the narrowed read is judged meanwhile, and waited
  // for where the document shows it.
  std::optional<ChapterIndex> narrowed;
  // Filled at once after a whole read, and otherwise from the future where the report is needed.
  std::optional<query::DocumentationHealth> judged;
  if (mode == OutputMode::Chapters) narrowed = chapter_index(root, subsystem);
  if (!narrowed) {
    CORE_TRY_ASSIGN(whole, load_index(root));
    narrowed.emplace(std::move(whole));
    // Judged before the chapters are built, because building them may move names and comments out
    // of the symbols this report reads.
    judged = query::document_health_report(root, narrowed->index.files, narrowed->index.symbols,
                                           narrowed->index.subsystems);
  }
  // Not const, since the card loop may move text out of the symbols.
  Index& index = narrowed->index;
  const FileHashes& hashes = index.project.file_hashes;

  // A sorted copy: it sets the order of the chapters, of the model's subsystems and of the names
  // in the unknown-subsystem message, and leaves the index's own list as it was read.
  std::vector<SubsystemIndex> subsystems = index.subsystems;
  std::stable_sort(subsystems.begin(), subsystems.end(),
                   [](const SubsystemIndex& a, const SubsystemIndex& b) { return a.name < b.name; });
  const std::set<std::string> declared_names = query::declared_subsystem_names(root);
  const Membership membership = membership_of(subsystems, nullptr);
  std::set<std::string> declared_present;
  for (const SubsystemIndex& s : subsystems)
    if (declared_names.contains(s.name)) declared_present.insert(s.name);
  // Two views of ownership are kept. `membership` counts every indexed subsystem and serves
  // dependencies and flows; this one counts declared subsystems alone and decides what the ledger
  // calls assigned.
  const Membership declared_membership = membership_of(subsystems, &declared_present);

  std::map<std::string, const FileEntry*> file_map;
  // The map points into index.files, so that vector must not grow or be reordered from here on.
  // Should a path occur twice, the later entry wins.
  for (const FileEntry& f : index.files) file_map[f.path] = &f;
  std::vector<const FileEntry*> by_path;
  for (const FileEntry& f : index.files) by_path.push_back(&f);
  std::stable_sort(by_path.begin(), by_path.end(), [](const FileEntry* a, const FileEntry* b) { return a->path < b->path; });

  // File meaning, for the chapters document.
  ContextTotals ledger;
  FileMeaningCounts meaning;
  {
    // A sorted map, so the context counts come out by name and not in file order.
    std::map<std::string, std::uint64_t> contexts;
    std::uint64_t production = 0, assigned = 0;
    for (const FileEntry* f : by_path) {
      const std::string& path = f->path;
      const std::string context(core::json_enum_text(f->file_kind));
      ++contexts[context];
      FileMeaningEntry e;
      e.path = path;
      if (auto it = hashes.find(path); it != hashes.end()) e.source_sha = it->second;
      e.context = context;
      // A file gets one of three dispositions: excluded when it is not production, assigned with
      // exactly one declared owner, unassigned with none or several. Owners core and api give a
      // reason that ends in "api, core".
      if (f->file_kind != FileKind::Production) {
        e.disposition = "excluded";
        e.reason = "classified as " + context + "; excluded from production chapters";
      } else {
        ++production;
        ++meaning.total;
        if (f->description_authored) ++meaning.authored;
        auto it = declared_membership.find(path);
        if (it != declared_membership.end() && it->second.size() == 1) {
          e.disposition = "assigned";
          e.subsystem = it->second.front();
          ++assigned;
        } else {
          e.disposition = "unassigned";
          e.reason = it == declared_membership.end() ? "not matched by any declared subsystem"
                                                     : "matched multiple declared subsystems: " + query::join(it->second, ", ");
        }
      }
      // An assigned file has no reason, and so no provenance for one.
      if (e.reason) e.reason_provenance = std::string(kComputed);
      ledger.files.push_back(std::move(e));
    }
    meaning.proposed = meaning.total - meaning.authored;
    // Five totals in positional order: files, production, assigned, unassigned, non-production.
    // Ten files with seven in production and five assigned give 10, 7, 5, 2, 3.
    ledger.totals = {by_path.size(), production, assigned, production - assigned, by_path.size() - production};
    for (const auto& [context, n] : contexts) ledger.contexts.push_back({context, n});
  }

  // The chapters document shows the dependencies of its subsystems alone.
  DependencyAnalysis deps;
  if (mode == OutputMode::Chapters)
    deps.by_subsystem = subsystem_dependencies(index.edges, membership, subsystem ? &*subsystem : nullptr);
  else deps = analyze_dependencies(root, index.edges, membership, hashes);

  // An unknown name is refused here, before any chapter is made; without this the chapter loop
  // would skip every subsystem and give an empty document.
  if (subsystem && std::none_of(subsystems.begin(), subsystems.end(),
                                [&](const SubsystemIndex& s) { return s.name == *subsystem; })) {
    std::vector<std::string> names;
    for (const SubsystemIndex& s : subsystems) names.push_back(s.name);
    return core::fail("unknown subsystem '" + *subsystem + "' \xE2\x80\x94 available: " + query::join(names, ", "));
  }

  // Documentation subjects: public, not a trait implementation, not in a
  // non-production file.
  // The symbols come a file at a time: its entry is looked up once a run.
  std::map<std::string, std::vector<SymbolEntry*>> subjects;
  const std::string* run_file = nullptr;
  std::vector<SymbolEntry*>* run_subjects = nullptr;
  for (SymbolEntry& s : index.symbols) {
    if (s.visibility != Visibility::Public || s.trait_impl) continue;
    // The remembered file is just a shortcut: if a file's symbols came in two runs, the second
    // would find the same list again through the map. Pointers to map values stay valid while
    // other files are inserted.
    if (!run_file || *run_file != s.file) {
      run_file = &s.file;
      auto it = file_map.find(s.file);
      // Null marks a file known to be non-production, whose symbols are skipped. A file with no
      // entry in the list is kept.
      run_subjects = it != file_map.end() && it->second->file_kind != FileKind::Production ? nullptr : &subjects[s.file];
    }
    if (run_subjects) run_subjects->push_back(&s);
  }
  for (auto& [file, list] : subjects)
    std::stable_sort(list.begin(), list.end(), [](const SymbolEntry* a, const SymbolEntry* b) {
      return std::tie(a->start_line, a->name) < std::tie(b->start_line, b->name);
    });
  // The chapters document is the symbols' last use: the texts of a symbol
  // whose file has one card alone are moved onto it rather than copied.
  std::unordered_map<std::string_view, std::size_t> cards_of_path;
  // Filled in chapters mode alone. In the other mode it stays empty, so the symbols are copied, as
  // they must be: intent_gaps and the flow functions look them up by name later. A path counted
  // twice is copied too.
  if (mode == OutputMode::Chapters)
    for (const SubsystemIndex& s : subsystems)
      if (!subsystem || s.name == *subsystem)
        for (const std::string& path : s.files) ++cards_of_path[path];

  std::vector<Chapter> chapters;
  // Runs parallel to `chapters`, index for index, and points into `deps.by_subsystem` or at the
  // shared empty list, so that map must stay unchanged until the model has copied the lists.
  std::vector<const std::vector<ArchitectureDependency>*> chapter_deps;
  static const std::vector<ArchitectureDependency> kNoDependencies;
  for (const SubsystemIndex& s : subsystems) {
    if (subsystem && s.name != *subsystem) continue;
    Chapter c;
    c.subsystem = s.name;
    c.declared = declared_names.contains(s.name);
    c.purpose = s.purpose;
    c.purpose_provenance = c.declared ? kAuthored : kProposed;
    c.interface_symbols = s.interface_symbols;
    std::vector<std::string> paths = s.files;
    std::sort(paths.begin(), paths.end());
    for (const std::string& path : paths) {
      auto it = file_map.find(path);
      // A path the subsystem lists but the file list lacks is passed over without being counted; a
      // non-production file gets no card either, but is counted.
      if (it == file_map.end()) continue;
      const FileEntry& f = *it->second;
      if (f.file_kind != FileKind::Production) {
        ++c.excluded_non_production_files;
        continue;
      }
      ChapterFileCard card;
      card.path = f.path;
      card.language = language_name_for_path(f.path).value_or("");
      if (auto h = hashes.find(f.path); h != hashes.end()) card.source_sha = h->second;
      card.description = f.description;
      if (f.description_authored) {
        card.description_provenance = kAuthored;
      } else {
        // A description nobody authored is marked as proposed and comes with advice on where to
        // write the real one.
        card.description_provenance = kProposed;
        card.authored_meaning_input = std::string(module_doc_advice(f.path));
        card.authored_meaning_input_provenance = std::string(kComputed);
      }
      card.hotspot = f.hotspot;
      card.layer = f.layer;
      card.role = f.role;
      card.exports = f.exports.strings();
      const auto cards = cards_of_path.find(f.path);
      const bool last_use = cards != cards_of_path.end() && cards->second == 1;
      if (auto subj = subjects.find(f.path); subj != subjects.end())
        for (SymbolEntry* sym : subj->second) {
          // After the move the symbol's texts are spent. That is sound here because this path has
          // one card and nothing reads the symbols again in this mode.
          if (last_use)
            card.symbols.push_back({std::move(sym->name), sym->kind, sym->start_line, sym->end_line,
                                    std::move(sym->signature), std::move(sym->doc_comment), std::move(sym->callers),
                                    std::move(sym->callees)});
          else
            card.symbols.push_back({sym->name, sym->kind, sym->start_line, sym->end_line, sym->signature,
                                    sym->doc_comment, sym->callers, sym->callees});
        }
      c.files.push_back(std::move(card));
    }
    auto d = deps.by_subsystem.find(s.name);
    chapter_deps.push_back(d == deps.by_subsystem.end() ? &kNoDependencies : &d->second);
    for (const ArchitectureDependency& dep : *chapter_deps.back())
      c.outgoing_dependencies.push_back({dep.to_subsystem, dep.kind, dep.edge_count, dep.provenance});
    chapters.push_back(std::move(c));
  }


  const std::string purpose_provenance(query::purpose_provenance(root, index.project.one_liner) ==
                                               query::Provenance::Authored
                                           ? kAuthored
                                           : kProposed);

  // Waits for the job started in chapter_index. A future gives its value once, so later code reads
  // `health`.
  if (!judged) judged = narrowed->health.get();
  const query::DocumentationHealth& health = *judged;

  if (mode == OutputMode::Chapters) {
    ChapterProject project{index.project.name,          index.project.one_liner, purpose_provenance,
                           index.project.language_primary, index.project.languages, index.project.generated_at,
                           index.project.generated_at_commit};
    core::JsonWriter w;
    w.begin_object();
    w.key("schema");
    w.string("lorvex-chapters/1");
    w.key("project");
    core::json_write_value(w, project);
    w.key("file_meaning");
    core::json_write_value(w, meaning);
    w.key("documentation_health");
    write_documentation_health(w, health);
    w.key("coverage_ledger");
    core::json_write_value(w, ledger);
    // Must stay the last member: write_last_member takes the text up to this key and adds the
    // array and the final brace. A new member belongs above this line.
    w.key("chapters");
    return write_last_member(w.take(), chapters);
  }

  // Projection freshness over the production files (the chapters document
  // does not show it).
  ArchitectureProjectionFreshness projection{"fresh", std::string(kComputed), 0, {}};
  {
    std::vector<const FileEntry*> production;
    for (const FileEntry* f : by_path)
      if (f->file_kind == FileKind::Production) production.push_back(f);
    std::vector<std::string_view> paths;
    paths.reserve(production.size());
    for (const FileEntry* f : production) paths.push_back(f->path);
    // Answers by position, so stale[i] belongs to production[i]; both come from the same pass over
    // `by_path`, which also puts the stale files in path order.
    const std::vector<char> stale = files_not_fresh(root, paths, index.project);
    projection.checked_files = production.size();
    for (std::size_t i = 0; i < production.size(); ++i)
      if (stale[i]) projection.stale_files.push_back(production[i]->path);
  }
  if (!projection.stale_files.empty()) projection.status = "stale";

  const std::vector<ArchitectureFlow> reference =
      build_architecture_flows(root, index.files, hashes, index.edges, membership);

  ArchitectureData data;
  data.schema = kArchitectureSchema;
  data.project = {index.project.name,
                  {index.project.one_liner, purpose_provenance},
                  index.project.language_primary,
                  index.project.languages,
                  index.project.generated_at,
                  index.project.generated_at_commit,
                  std::string(cli::kVersion),
                  index.project.varn_ast_version};
  data.intent = intent_gaps(deps.declared.system, index.symbols, hashes);
  // The index is needed to pair a chapter with its entry in `chapter_deps`.
  for (std::size_t i = 0; i < chapters.size(); ++i) {
    const Chapter& c = chapters[i];
    ArchitectureSubsystem s;
    s.name = c.subsystem;
    s.declared = c.declared;
    s.purpose = {c.purpose, c.purpose_provenance};
    if (auto nr = deps.declared.subsystem_non_responsibilities.find(c.subsystem);
        nr != deps.declared.subsystem_non_responsibilities.end())
      s.non_responsibilities = resolve_fact_list(nr->second, index.symbols, hashes);
    s.interface_symbols = c.interface_symbols;
    s.dependencies = *chapter_deps[i];
    s.excluded_non_production_files = c.excluded_non_production_files;
    for (const ChapterFileCard& card : c.files) {
      ArchitectureFile f;
      f.path = card.path;
      f.language = card.language;
      f.source_hash = card.source_sha;
      f.description = {card.description, card.description_provenance};
      f.hotspot = card.hotspot;
      f.layer = card.layer;
      f.role = card.role;
      f.exports = card.exports;
      for (const ChapterSymbol& sym : card.symbols) {
        ArchitectureSymbol as;
        as.name = sym.name;
        as.kind = sym.kind;
        // A symbol's anchor carries the hash of the whole file, the same one as its card.
        as.source = {card.path, sym.start_line, sym.end_line, card.source_sha};
        if (sym.signature) as.signature = ArchitectureClaim{*sym.signature, std::string(kComputed)};
        if (sym.doc_comment)
          as.documentation = ArchitectureDocumentation{*sym.doc_comment, first_paragraph(*sym.doc_comment),
                                                       std::string(kAuthored)};
        as.callers = sym.callers;
        as.callees = sym.callees;
        f.symbols.push_back(std::move(as));
      }
      s.files.push_back(std::move(f));
    }
    data.subsystems.push_back(std::move(s));
  }
  // Gets the full reference list, while the document shows at most kMaxReferenceFlows of it. An
  // authored flow can thus take its nodes from a reference flow beyond that limit.
  data.flows = authored_flows(declared_flows_sorted(root), reference, index.symbols, hashes);
  data.reference_flows.assign(reference.begin(),
                              reference.begin() + static_cast<std::ptrdiff_t>(std::min(reference.size(), kMaxReferenceFlows)));
  data.freshness.projection = std::move(projection);
  data.freshness.authored_documentation = {std::string(status_word(health.freshness.status)),
                                           std::string(kComputed),
                                           health.freshness.numerator,
                                           health.verified,
                                           health.stale,
                                           health.unavailable,
                                           health.unsupported};
  // The last use of `deps`; the dependency lists were copied in the loop above.
  data.dependency_analysis = std::move(deps.analysis);
  // Filled by position, as pairs of numerator and denominator for presence, quality and meaning,
  // then the accounted files and the exclusions. Keep the order in step with the struct.
  data.coverage = {health.presence.numerator, health.presence.denominator, health.quality.numerator,
                   health.quality.denominator, health.meaning.numerator,  health.meaning.denominator,
                   health.accounting.numerator, health.exclusions};
  return architecture_data_to_pretty_json(data);
}

}  // namespace lorvex::architecture
