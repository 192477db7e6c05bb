// `lorvex where <symbol>`: every definition of a name, production first.
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "commands/query_cmds.hpp"
#include "core/text.hpp"
#include "lorvex_index/freshness.hpp"
#include "lorvex_index/location.hpp"
#include "query/common.hpp"
#include "query/indexed.hpp"

namespace lorvex {
namespace {

using namespace query;

// Finds the definitions of an exact symbol name and prints one in full or several as a numbered,
// ranked list. The records come from the look-up table if it can serve the whole request,
// otherwise from the index lists read whole, and the command treats both alike. An optional file
// argument is first resolved to an indexed path, then used as a filter. The rank here, lower
// first, outweighs quality in the ordering.
struct Category {
  std::string_view name;
  int rank;
};

// A file without an entry ranks with the unknown kinds, behind tests, so callers may pass the null
// that a failed look-up gives.
Category category_of(const FileEntry* e) {
  if (!e) return {"unknown", 3};
  switch (e->file_kind) {
    case FileKind::Production: return {"production", 0};
    case FileKind::Benchmark: return {"benchmark", 1};
    case FileKind::Test: return {"test", 2};
    default: return {"unknown", 3};
  }
}

// The records a where answer reads: every symbol of the name, the entries
// and quality records of their files, and the entry --file names. Through
// the look-up table when it is there; none when an element cannot be read.
struct WhereRecords {
  std::vector<SymbolEntry> symbols;
  std::vector<FileEntry> files;
  std::vector<QualityEntry> qualities;
  std::optional<FileEntry> file_entry;
};

// Works all or nothing: the first step that fails drops what was read so far, and where_records
// then starts over from the lists, so an answer never mixes the two sources.
std::optional<WhereRecords> where_records_by_lookup(const fs::path& dir, const std::string& symbol,
                                                    const std::optional<std::string>& file) {
  auto lookup = open_lookup(dir);
  if (!lookup) return std::nullopt;
  WhereRecords r;
  if (file) {
    auto named = file_entry_named(*lookup, *file);
    if (!named) return std::nullopt;
    r.file_entry = std::move(*named);
  }
  auto symbols = lookup_symbols_named(*lookup, symbol);
  if (!symbols) return std::nullopt;
  r.symbols = std::move(*symbols);
  std::vector<std::string_view> paths;
  // The paths are views into r.symbols, so that vector must stay untouched until both look-ups
  // below are done.
  for (const auto& s : r.symbols) paths.push_back(s.file);
  auto files = files_of_paths(*lookup, paths);
  auto qualities = qualities_of_paths(*lookup, paths);
  if (!files || !qualities) return std::nullopt;
  r.files = std::move(*files);
  r.qualities = std::move(*qualities);
  return r;
}

// The fallback returns every symbol, file and quality record of the index, not just those of the
// name, which is why run_where filters by name itself.
core::Result<WhereRecords> where_records(const fs::path& dir, const std::string& symbol,
                                         const std::optional<std::string>& file) {
  if (auto r = where_records_by_lookup(dir, symbol, file)) return std::move(*r);
  WhereRecords r;
  CORE_TRY_ASSIGN(symbols, load_list<SymbolEntry>(dir, "symbols.json"));
  CORE_TRY_ASSIGN(files, load_list<FileEntry>(dir, "files.json"));
  CORE_TRY_ASSIGN(qualities, load_list<QualityEntry>(dir, "quality.json"));
  r.symbols = std::move(symbols);
  r.files = std::move(files);
  r.qualities = std::move(qualities);
  if (file)
    if (const FileEntry* e = find_file_entry(*file, r.files)) r.file_entry = *e;
  return r;
}

}  // namespace

core::Status run_where(Output& out, const Root& root, const std::string& symbol, const std::optional<std::string>& file) {
  CORE_TRY_ASSIGN(dir, require_index(root, kNoIndexHyphen));
  CORE_TRY_ASSIGN(records, where_records(dir, symbol, file));
  // These names refer to the members of records without copying them. The maps and match pointers
  // below lead into the same data, so records has to live until the output is done.
  auto& [symbols, files, qualities, file_entry] = records;
  auto quality = quality_scores(qualities);
  auto by_path = index_files_by_path(files);
  std::optional<std::string> filter;
  if (file) {
    if (const FileEntry* e = file_entry ? &*file_entry : nullptr) {
      CORE_TRY_ASSIGN(project, load_project_index(dir));
      print_banner(out, file_staleness(root, e->path, project));
      // The filter takes the path as the index stores it, because symbols are compared with it
      // exactly. Without an entry the argument is used as typed, so it matches only if it equals a
      // stored path.
      filter = e->path;
    } else {
      filter = *file;
    }
  }
  std::vector<const SymbolEntry*> matches;
  for (const auto& s : symbols)
    if (s.name == symbol && (!filter || s.file == *filter)) matches.push_back(&s);
  if (matches.empty())
    return core::fail("symbol '" + symbol + "' not found in " + (filter ? *filter : std::string("index")));
  auto entry_of = [&](const SymbolEntry* s) -> const FileEntry* {
    auto it = by_path.find(s->file);
    return it == by_path.end() ? nullptr : it->second;
  };
  // Builds the one-line form shared by the single answer and the list, for example
  // src/a.cpp:10-24, then the kind in lower case, the category, and a hotspot mark if the file has
  // one.
  auto definition = [&](const SymbolEntry* s) {
    const FileEntry* e = entry_of(s);
    return s->file + ":" + std::to_string(s->start_line) + "-" + std::to_string(s->end_line) + " [" +
           core::ascii_lower(core::json_enum_text(s->kind)) + "] [" + std::string(category_of(e).name) + "]" +
           (e && e->hotspot ? " [HOTSPOT]" : "");
  };
  auto description = [&](const SymbolEntry* s) -> std::string {
    const FileEntry* e = entry_of(s);
    return e ? e->description : std::string{};
  };
  // A single match is printed without heading or number, with the description on a line of its
  // own, and needs no ranking.
  if (matches.size() == 1) {
    out(definition(matches[0]));
    if (auto d = description(matches[0]); !d.empty()) out(d);
    return {};
  }
  auto score = [&](const SymbolEntry* s) {
    auto it = quality.find(s->file);
    // A file without a quality record scores 0, so it comes after files of its category with a
    // positive score.
    return it == quality.end() ? 0.0f : it->second;
  };
  // Category decides first, so a production file with score 0.2 comes before a test file with 0.9.
  // Then come the higher score, the file path and, within one file, the earlier line.
  std::stable_sort(matches.begin(), matches.end(), [&](const SymbolEntry* a, const SymbolEntry* b) {
    int ra = category_of(entry_of(a)).rank, rb = category_of(entry_of(b)).rank;
    if (ra != rb) return ra < rb;
    float qa = score(a), qb = score(b);
    if (qa != qb && !(std::isnan(qa) || std::isnan(qb))) return qa > qb;
    if (a->file != b->file) return a->file < b->file;
    return a->start_line < b->start_line;
  });
  out(std::to_string(matches.size()) + " matches for '" + symbol + "':");
  out("(use --file to select one)");
  out("");
  for (std::size_t i = 0; i < matches.size(); ++i) {
    auto d = description(matches[i]);
    // Numbers start at 1 and follow the ranking. They are for reading only; a definition is picked
    // by running the command again with a file.
    out("  " + std::to_string(i + 1) + ". " + definition(matches[i]) + (d.empty() ? "" : "   " + d));
  }
  return {};
}

}  // namespace lorvex
