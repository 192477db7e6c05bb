// `lorvex docs`: the public API surface of a mapped project with its
// signatures and documentation comments, as Markdown, as a typed JSON
// document (--json), or as a quality gate that fails on missing, too short
// or name-restating documentation (--check).
#include <map>
#include <unordered_map>

#include "commands/query_cmds.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "lorvex_index/classify.hpp"
#include "lorvex_index/location.hpp"
#include "query/common.hpp"
#include "query/doc_health.hpp"
#include "query/doc_health_counts.hpp"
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

}  // namespace

core::Status run_docs(Output& out, const Root& root, const DocsOptions& o) {
  const fs::path dir = index_dir(root);
  std::error_code ec;
  if (!fs::exists(dir / "symbols.json", ec)) return core::fail(std::string(kNoIndexDash));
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
    for (const auto* s : listed) {
      const std::string target = s->file + "::" + s->name + " " + std::string(kEmDash) + " ";
      if (!s->doc_comment) {
        violations.push_back(target + "missing doc comment");
        continue;
      }
      auto stats = incremental_doc_stats(*s);
      const std::string sentence(first_sentence(*s->doc_comment));
      if (stats.kind == DocStats::Kind::TooShort)
        violations.push_back(target + "comment too short (" + std::to_string(stats.words) + " words): " + sentence);
      else if (stats.kind == DocStats::Kind::RestatesName)
        violations.push_back(target + "comment restates name: " + sentence);
    }
    std::string report = health_block(health) + "\n";
    for (const auto& v : violations) report += "VIOLATION: " + v + "\n";
    if (violations.empty())
      report += "docs --check: OK (" + std::to_string(counted) + " public symbols counted; " +
                std::to_string(trait_impls) + " trait-impl and " + std::to_string(non_production) +
                " non-production excluded)\n";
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
    if (d != descriptions.end() && !d->second.empty())
      text += "## " + std::string(path) + " " + std::string(kEmDash) + " " + std::string(d->second) + "\n\n";
    else
      text += "## " + std::string(path) + "\n\n";
    for (const auto* s : entries) {
      text += "### " + s->name + " (" + std::string(kind_label(s->kind)) + ")\n";
      if (s->signature) text += "`" + *s->signature + "`\n";
      text += (s->doc_comment ? *s->doc_comment : std::string("[undocumented]")) + "\n\n";
    }
  }
  text += std::to_string(counted) + " public symbols counted; " + std::to_string(trait_impls + non_production) +
          " excluded (" + std::to_string(trait_impls) + " trait-impl, " + std::to_string(non_production) +
          " non-production)\n";
  text += "\n" + health_block(health) + "\n";
  out.raw(text);
  return {};
}

}  // namespace lorvex
