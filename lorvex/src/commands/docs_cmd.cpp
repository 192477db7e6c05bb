// `lorvex docs`: the public API surface of a mapped project with its
// signatures and documentation comments, as Markdown, as a typed JSON
// document (--json), or as a quality gate that fails on missing, too short
// or name-restating documentation (--check).
#include <limits>
#include <map>
#include <optional>
#include <unordered_map>

#include "commands/query_cmds.hpp"
#include "core/json.hpp"
#include "core/json_append.hpp"
#include "core/worker_pool.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "lorvex_index/classify.hpp"
#include "lorvex_index/location.hpp"
#include "query/common.hpp"
#include "query/doc_health.hpp"
#include "query/doc_health_counts.hpp"
#include "query/doc_subjects.hpp"
#include "query/indexed.hpp"

namespace lorvex {
namespace {

using namespace query;

std::string_view kind_label(SymbolKind kind) {
  switch (kind) {
    case SymbolKind::Function: return "fn";
    case SymbolKind::Type: return "type";
    case SymbolKind::Static: return "static";
    case SymbolKind::Constant: return "const";
    case SymbolKind::Trait: return "trait";
    case SymbolKind::Interface: return "interface";
    case SymbolKind::Module: return "mod";
    case SymbolKind::Macro: return "macro";
  }
  return "fn";
}

// The comment up to its first "." or line feed, without surrounding white space.
std::string_view first_sentence(std::string_view doc) {
  return core::trim_unicode_whitespace(doc.substr(0, doc.find_first_of(".\n")));
}

std::string health_block(const DocumentationHealth& h) {
  return std::string(core::trim_end(format_doc_status(h), " \t\n\v\f\r"));
}

// Whether docs lists the symbols of `path` (a filter it was not given lets
// every path through).
bool listed_path(std::string_view path, const DocsOptions& o) {
  if (o.file && !path.ends_with(*o.file)) return false;
  return !o.lang || language_name_for_path(path) == *o.lang;
}

// What docs reads of the index: the entries of the files whose symbols it
// may list and those symbols, each in list order, and the health block.
struct DocsRead {
  std::vector<FileEntry> files;
  std::vector<SymbolEntry> symbols;
  DocumentationHealth health;
};

core::Result<DocsRead> docs_from_lists(const Root& root, const fs::path& dir) {
  CORE_TRY_ASSIGN(symbols, load_strict<std::vector<SymbolEntry>>(dir, "symbols.json"));
  CORE_TRY_ASSIGN(files, load_list<FileEntry>(dir, "files.json"));
  CORE_TRY_ASSIGN(subsystems, load_list<SubsystemIndex>(dir, "subsystems.json"));
  DocumentationHealth health = document_health_report(root, files, symbols, subsystems);
  return DocsRead{std::move(files), std::move(symbols), std::move(health)};
}

// The same for a listing narrowed to some files or a language, through the
// look-up table and the counts beside the index: only the entries and
// symbols of the paths it lists are read. None when they cannot serve it.
std::optional<DocsRead> docs_by_lookup(const Root& root, const fs::path& dir, const DocsOptions& o) {
  if (!o.file && !o.lang) return std::nullopt;
  auto lookup = open_lookup(dir);
  if (!lookup) return std::nullopt;
  std::vector<std::string_view> paths;
  for (std::size_t i = 0; i < lookup->path_count(); ++i)
    if (listed_path(lookup->path(i), o)) paths.push_back(lookup->path(i));
  auto symbols = symbols_of_paths(*lookup, paths);
  auto files = files_of_paths(*lookup, paths);
  if (!symbols || !files || lookup->damaged()) return std::nullopt;
  auto health = doc_health_beside_index(root, dir);
  if (!health) return std::nullopt;
  return DocsRead{std::move(*files), std::move(*symbols), std::move(*health)};
}

// One symbol's record of the JSON document, as the document's writer lays
// it out inside its "symbols" array: its members in byte order, each text
// quoted as the writer quotes it.
void append_symbol_record(std::string& text, const SymbolEntry& s) {
  auto text_or_null = [&](const std::optional<std::string>& value) {
    if (value) core::append_json_quoted(text, *value);
    else text += "null";
  };
  text += "    {\n      \"doc_comment\": ";
  text_or_null(s.doc_comment);
  text += ",\n      \"file\": ";
  core::append_json_quoted(text, s.file);
  text += ",\n      \"kind\": \"";
  text += kind_label(s.kind);
  text += "\",\n      \"name\": ";
  core::append_json_quoted(text, s.name);
  text += ",\n      \"signature\": ";
  text_or_null(s.signature);
  text += "\n    }";
}

// One symbol's section of the listing.
void append_symbol_section(std::string& text, const SymbolEntry& s) {
  text += "### " + s.name + " (" + std::string(kind_label(s.kind)) + ")\n";
  if (s.signature) text += "`" + *s.signature + "`\n";
  text += (s.doc_comment ? *s.doc_comment : std::string("[undocumented]")) + "\n\n";
}

// The heading of a file's part of the listing.
std::string file_heading(std::string_view path, std::string_view description) {
  if (!description.empty()) return "## " + std::string(path) + " " + std::string(kEmDash) + " " + std::string(description) + "\n\n";
  return "## " + std::string(path) + "\n\n";
}

// The quality gate's finding on one counted symbol, if any.
std::optional<std::string> violation_of(const SymbolEntry& s) {
  const std::string target = s.file + "::" + s.name + " " + std::string(kEmDash) + " ";
  if (!s.doc_comment) return target + "missing doc comment";
  auto stats = incremental_doc_stats(s);
  const std::string sentence(first_sentence(*s.doc_comment));
  if (stats.kind == DocStats::Kind::TooShort)
    return target + "comment too short (" + std::to_string(stats.words) + " words): " + sentence;
  if (stats.kind == DocStats::Kind::RestatesName) return target + "comment restates name: " + sentence;
  return std::nullopt;
}

std::string check_passed(std::size_t counted, std::size_t trait_impls, std::size_t non_production) {
  return "docs --check: OK (" + std::to_string(counted) + " public symbols counted; " + std::to_string(trait_impls) +
         " trait-impl and " + std::to_string(non_production) + " non-production excluded)\n";
}

std::string listing_footer(std::size_t counted, std::size_t trait_impls, std::size_t non_production) {
  return std::to_string(counted) + " public symbols counted; " + std::to_string(trait_impls + non_production) +
         " excluded (" + std::to_string(trait_impls) + " trait-impl, " + std::to_string(non_production) +
         " non-production)\n";
}

// docs over the whole project through the look-up table and the counts
// beside the index: every symbol element is read for the fields the answer
// shows alone, a run of elements per thread (the listing's runs follow the
// paths in order, the JSON document's and the gate's the list), and the runs'
// texts are handed on in order once every run has read. None, with nothing
// written, when the table or the counts cannot serve it.
std::optional<core::Status> whole_docs_by_lookup(Output& out, const Root& root, const fs::path& dir,
                                                 const DocsOptions& o) {
  if (o.file || o.lang) return std::nullopt;
  auto lookup = open_lookup(dir);
  if (!lookup) return std::nullopt;
  // The health block (the counts and the freshness of what they name) is
  // made beside the read of the lists.
  auto side = read_doc_health_counts(dir);
  if (!side) return std::nullopt;
  std::optional<DocumentationHealth> health;
  core::Beside judged([&] { health = doc_health_of(root, *side); });
  auto files = documentation_files(*lookup, std::move(side->files));
  if (!files) return std::nullopt;
  const std::vector<const FileEntry*> file_of = last_file_of_paths(*lookup, *files);

  constexpr std::size_t kRun = 4096;
  const bool listing = !o.check && !o.json;
  SymbolsByPath order;
  if (listing) {
    order = symbol_elements_by_path(*lookup, kRun);
  } else {
    order.elements = symbol_elements_in_order(*lookup);
    order.run_ends = even_runs(order.elements.size(), kRun);
  }
  struct Run {
    std::string text;
    std::size_t counted = 0, trait_impls = 0, non_production = 0, violations = 0;
    std::size_t last_path = std::numeric_limits<std::size_t>::max();
  };
  std::vector<Run> runs(order.run_ends.size());
  const bool read = visit_documentation_symbols(
      dir, *lookup, order.elements, order.run_ends,
      [&](std::size_t r, std::size_t path, const SymbolEntry& s, std::uint32_t) {
        Run& run = runs[r];
        const FileEntry* f = file_of[path];
        switch (doc_class_of(s, f ? std::optional<FileKind>(f->file_kind) : std::nullopt).kind) {
          case SymbolDocClass::Kind::NonPublic: return;
          case SymbolDocClass::Kind::TraitImplementation: ++run.trait_impls; return;
          case SymbolDocClass::Kind::ExcludedFileKind: ++run.non_production; return;
          case SymbolDocClass::Kind::Counted: ++run.counted; break;
        }
        if (o.check) {
          if (auto v = violation_of(s)) {
            run.text += "VIOLATION: " + *v + "\n";
            ++run.violations;
          }
          return;
        }
        if (o.undocumented && s.doc_comment) return;
        if (o.json) {
          if (!run.text.empty()) run.text += ",\n";
          append_symbol_record(run.text, s);
          return;
        }
        if (run.last_path != path) {
          run.text += file_heading(s.file, f ? std::string_view(f->description) : std::string_view{});
          run.last_path = path;
        }
        append_symbol_section(run.text, s);
      });
  judged.wait();
  if (!read || !health) return std::nullopt;

  Run all;
  for (const Run& r : runs) {
    all.counted += r.counted;
    all.trait_impls += r.trait_impls;
    all.non_production += r.non_production;
    all.violations += r.violations;
  }
  if (o.check) {
    out.raw(health_block(*health) + "\n");
    for (const Run& r : runs) out.raw(r.text);
    if (all.violations == 0) out.raw(check_passed(all.counted, all.trait_impls, all.non_production));
    if (all.violations != 0)
      return core::fail(std::to_string(all.violations) + " quality violation(s) " + std::string(kEmDash) +
                        " see docs/comment-conventions.md");
    return core::Status{};
  }
  if (o.json) {
    core::Json doc = core::Json::object();
    doc["documentation_health"] = documentation_health_json(*health);
    doc["schema"] = "lorvex-docs/1";
    doc["symbols"] = core::Json::array();
    std::string head = core::to_pretty_json(doc);
    bool any = false;
    for (const Run& r : runs) any = any || !r.text.empty();
    if (!any) {
      out(head);
      return core::Status{};
    }
    // The document ends with its empty "symbols" array: the records go
    // between its brackets.
    constexpr std::string_view kEmpty = "[]\n}";
    head.resize(head.size() - kEmpty.size());
    out.raw(head + "[\n");
    bool first = true;
    for (const Run& r : runs) {
      if (r.text.empty()) continue;
      if (!first) out.raw(",\n");
      out.raw(r.text);
      first = false;
    }
    out("\n  ]\n}");
    return core::Status{};
  }
  for (const Run& r : runs) out.raw(r.text);
  out.raw(listing_footer(all.counted, all.trait_impls, all.non_production) + "\n" + health_block(*health) + "\n");
  return core::Status{};
}

}  // namespace

core::Status run_docs(Output& out, const Root& root, const DocsOptions& o) {
  const fs::path dir = index_dir(root);
  std::error_code ec;
  if (!fs::exists(dir / "symbols.json", ec)) return core::fail(std::string(kNoIndexDash));
  if (auto whole = whole_docs_by_lookup(out, root, dir, o)) return *whole;
  auto narrowed = docs_by_lookup(root, dir, o);
  if (!narrowed) {
    CORE_TRY_ASSIGN(whole, docs_from_lists(root, dir));
    narrowed = std::move(whole);
  }
  const auto& [files, symbols, health] = *narrowed;

  std::unordered_map<std::string_view, std::string_view> descriptions;
  for (const auto& f : files) descriptions[f.path] = f.description;
  const auto classified = classify_doc_symbols(files, symbols);

  std::vector<const SymbolEntry*> listed;
  std::size_t trait_impls = 0, non_production = 0;
  for (const auto& c : classified) {
    const SymbolEntry& s = *c.symbol;
    if (!listed_path(s.file, o)) continue;
    switch (c.doc_class.kind) {
      case SymbolDocClass::Kind::NonPublic: continue;
      case SymbolDocClass::Kind::TraitImplementation: ++trait_impls; continue;
      case SymbolDocClass::Kind::ExcludedFileKind: ++non_production; continue;
      case SymbolDocClass::Kind::Counted: listed.push_back(&s); break;
    }
  }
  const std::size_t counted = listed.size();

  if (o.check) {
    std::vector<std::string> violations;
    for (const auto* s : listed)
      if (auto v = violation_of(*s)) violations.push_back(std::move(*v));
    std::string report = health_block(health) + "\n";
    for (const auto& v : violations) report += "VIOLATION: " + v + "\n";
    if (violations.empty()) report += check_passed(counted, trait_impls, non_production);
    out.raw(report);
    if (!violations.empty())
      return core::fail(std::to_string(violations.size()) + " quality violation(s) " + std::string(kEmDash) +
                        " see docs/comment-conventions.md");
    return {};
  }

  if (o.undocumented) std::erase_if(listed, [](const SymbolEntry* s) { return s->doc_comment.has_value(); });

  if (o.json) {
    core::Json records = core::Json::array();
    for (const auto* s : listed) {
      core::Json r = core::Json::object();
      r["doc_comment"] = s->doc_comment ? core::Json(*s->doc_comment) : core::Json(nullptr);
      r["file"] = s->file;
      r["kind"] = std::string(kind_label(s->kind));
      r["name"] = s->name;
      r["signature"] = s->signature ? core::Json(*s->signature) : core::Json(nullptr);
      records.push_back(std::move(r));
    }
    core::Json doc = core::Json::object();
    doc["documentation_health"] = documentation_health_json(health);
    doc["schema"] = "lorvex-docs/1";
    doc["symbols"] = std::move(records);
    out(core::to_pretty_json(doc));
    return {};
  }

  std::map<std::string_view, std::vector<const SymbolEntry*>> groups;
  for (const auto* s : listed) groups[s->file].push_back(s);
  std::string text;
  for (const auto& [path, entries] : groups) {
    auto d = descriptions.find(path);
    text += file_heading(path, d != descriptions.end() ? d->second : std::string_view{});
    for (const auto* s : entries) append_symbol_section(text, *s);
  }
  text += listing_footer(counted, trait_impls, non_production);
  text += "\n" + health_block(health) + "\n";
  out.raw(text);
  return {};
}

}  // namespace lorvex
