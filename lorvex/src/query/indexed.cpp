/*
 * Turns element numbers from the index's look-up table into parsed records, and answers path, name
 * and edge queries from them. The plural readers go through parse_elements, which gives either a
 * record for each element asked for or nothing. The functions taking a folder try the table first
 * and parse the whole list file when it cannot serve. Damage can show while the table is being
 * read, so damaged() is asked after the reads it has to cover, not before.
 */
#include "query/indexed.hpp"

#include <algorithm>
#include <atomic>
#include <span>
#include <unordered_set>

#include "core/json_read.hpp"
#include "core/worker_pool.hpp"
#include "lorvex_index/location.hpp"
#include "query/common.hpp"

namespace lorvex::query {

std::optional<IndexLookup> open_lookup(const std::filesystem::path& dir) { return IndexLookup::open(dir); }

namespace {

// The elements parsed a run at a time on every core (a run's texts read
// together), each record in its slot.
template <class T>
std::optional<std::vector<T>> parse_elements(const IndexLookup& lookup, LookupStore store,
                                             const std::vector<std::uint32_t>& elements) {
  // Sized up front so that each run writes its own slots without a lock and the result keeps the
  // order of `elements`, whichever run ends first.
  std::vector<T> records(elements.size());
  std::atomic<bool> failed{false};
  core::parallel_for_ranges(elements.size(), 256, [&](std::size_t begin, std::size_t end) {
    std::string buffer;
    auto texts = lookup.elements_text(store, std::span(elements).subspan(begin, end - begin), buffer);
    if (!texts) {
      failed = true;
      return;
    }
    // A stale relaxed read costs just some needless parsing: the flag is looked at again once the
    // runs are done, and that check decides the result.
    for (std::size_t i = begin; i < end && !failed.load(std::memory_order_relaxed); ++i) {
      // The texts count from the start of the run, the records from the start of the whole list:
      // in a run beginning at 256, i = 258 reads text 2 and fills record 258.
      auto parsed = core::json_from_text<T>((*texts)[i - begin]);
      if (!parsed) {
        failed = true;
        return;
      }
      records[i] = std::move(*parsed);
    }
  });
  // One unreadable element gives up the whole list, as a shortened one would look complete to the
  // caller.
  if (failed || lookup.damaged()) return std::nullopt;
  return records;
}

}  // namespace

std::optional<std::vector<SymbolEntry>> lookup_symbols(const IndexLookup& lookup,
                                                       const std::vector<std::uint32_t>& elements) {
  return parse_elements<SymbolEntry>(lookup, LookupStore::Symbols, elements);
}
std::optional<std::vector<FileEntry>> lookup_files(const IndexLookup& lookup, const std::vector<std::uint32_t>& elements) {
  return parse_elements<FileEntry>(lookup, LookupStore::Files, elements);
}
std::optional<std::vector<QualityEntry>> lookup_qualities(const IndexLookup& lookup,
                                                          const std::vector<std::uint32_t>& elements) {
  return parse_elements<QualityEntry>(lookup, LookupStore::Quality, elements);
}

std::vector<std::uint32_t> elements_of_paths(const IndexLookup& lookup, LookupStore store,
                                             const std::vector<std::string_view>& paths) {
  std::vector<std::uint32_t> elements;
  // A path the table does not know adds nothing and is no failure.
  for (auto p : paths)
    if (auto index = lookup.path_index(p)) {
      auto of = lookup.elements_of_path(store, *index);
      elements.insert(elements.end(), of.begin(), of.end());
    }
  // Sorting restores file order, and dropping repeats covers a path given twice: lists {4, 7},
  // {2}, {4, 7} become 2, 4, 7.
  std::sort(elements.begin(), elements.end());
  elements.erase(std::unique(elements.begin(), elements.end()), elements.end());
  return elements;
}

namespace {

// The records of `paths` in one store, each checked to name one of them.
template <class T, class PathOf>
std::optional<std::vector<T>> records_of_paths(const IndexLookup& lookup, LookupStore store,
                                               const std::vector<std::string_view>& paths, PathOf path_of) {
  auto records = parse_elements<T>(lookup, store, elements_of_paths(lookup, store, paths));
  // Holds views into `paths`, which outlives it here. A single record naming some other path means
  // table and list disagree, so the whole answer is refused rather than filtered.
  const std::unordered_set<std::string_view> named(paths.begin(), paths.end());
  if (records)
    for (const auto& r : *records)
      if (!named.contains(path_of(r))) return std::nullopt;
  return records;
}

}  // namespace

std::optional<std::vector<SymbolEntry>> symbols_of_paths(const IndexLookup& lookup,
                                                         const std::vector<std::string_view>& paths) {
  return records_of_paths<SymbolEntry>(lookup, LookupStore::Symbols, paths,
                                       [](const SymbolEntry& s) -> std::string_view { return s.file; });
}
std::optional<std::vector<FileEntry>> files_of_paths(const IndexLookup& lookup, const std::vector<std::string_view>& paths) {
  return records_of_paths<FileEntry>(lookup, LookupStore::Files, paths,
                                     [](const FileEntry& f) -> std::string_view { return f.path; });
}
std::optional<std::vector<QualityEntry>> qualities_of_paths(const IndexLookup& lookup,
                                                            const std::vector<std::string_view>& paths) {
  return records_of_paths<QualityEntry>(lookup, LookupStore::Quality, paths,
                                        [](const QualityEntry& q) -> std::string_view { return q.file; });
}

std::optional<FileEntry> file_entry_at(const IndexLookup& lookup, std::uint32_t element) {
  auto text = lookup.element_text(LookupStore::Files, element);
  if (!text) return std::nullopt;
  auto entry = core::parse_json_as<FileEntry>(*text);
  // damaged() comes last so that it also covers the path look-ups to its left. A mismatch between
  // the record's path and the table's counts as unreadable.
  if (!entry || entry->path != lookup.path(lookup.path_of(LookupStore::Files, element)) || lookup.damaged())
    return std::nullopt;
  return std::move(*entry);
}

std::optional<std::vector<SymbolEntry>> lookup_symbols_named(const IndexLookup& lookup, std::string_view name) {
  auto symbols = lookup_symbols(lookup, lookup.symbols_named(name));
  // The elements the table gives are taken as candidates: a record with another name is dropped
  // and does not fail the query, unlike in records_of_paths. No symbol left is an empty list, not
  // none.
  if (symbols) std::erase_if(*symbols, [&](const SymbolEntry& s) { return s.name != name; });
  return symbols;
}

std::vector<std::string_view> file_paths(const IndexLookup& lookup) {
  std::vector<std::string_view> paths;
  const std::size_t n = lookup.count(LookupStore::Files);
  paths.reserve(n);
  // Position i is element i, which find_file_element relies on when it returns a position as an
  // element. The views come from the table, so `lookup` must outlive them.
  for (std::size_t i = 0; i < n; ++i) paths.push_back(lookup.path(lookup.path_of(LookupStore::Files, i)));
  return paths;
}

std::optional<std::uint32_t> find_file_element(const IndexLookup& lookup, std::string_view query) {
  // The rules of find_file_entry, over the paths alone.
  const auto paths = file_paths(lookup);
  const std::string q = normalize_separators(query);
  // An exact match wins at once, even when other paths end the same way.
  for (std::size_t i = 0; i < paths.size(); ++i)
    if (normalize_separators(paths[i]) == q) return static_cast<std::uint32_t>(i);
  // The leading slash makes the suffix begin at a folder boundary: "a.cpp" finds "src/a.cpp" but
  // not "data.cpp".
  const std::string suffix = q.starts_with('/') ? q : "/" + q;
  std::optional<std::uint32_t> found;
  for (std::size_t i = 0; i < paths.size(); ++i)
    if (normalize_separators(paths[i]).ends_with(suffix)) {
      // A second match makes the query ambiguous, and ambiguous is answered like not found: with
      // "src/a.cpp" and "lib/a.cpp", "a.cpp" picks neither.
      if (found) return std::nullopt;
      found = static_cast<std::uint32_t>(i);
    }
  return found;
}

std::optional<std::optional<FileEntry>> file_entry_named(const IndexLookup& lookup, std::string_view query) {
  auto element = find_file_element(lookup, query);
  // Asked before a missing element is believed, since a damaged table could hide the path. From
  // here on, no element means that no file matches.
  if (lookup.damaged()) return std::nullopt;
  // The outer optional is filled and the inner one empty: a definite "no such file", which spares
  // the caller the fallback.
  if (!element) return std::optional<FileEntry>{};
  auto entry = file_entry_at(lookup, *element);
  if (!entry) return std::nullopt;
  return entry;
}

core::Result<std::optional<FileEntry>> find_file_entry_in(const std::filesystem::path& dir, std::string_view query) {
  if (auto lookup = open_lookup(dir))
    if (auto named = file_entry_named(*lookup, query)) return std::move(*named);
  CORE_TRY_ASSIGN(files, load_list<FileEntry>(dir, "files.json"));
  const FileEntry* e = find_file_entry(query, files);
  // `e` points into `files`, which ends with this function, so the entry is copied out.
  return e ? std::optional<FileEntry>(*e) : std::nullopt;
}

core::Result<std::set<std::string>> indexed_file_paths(const std::filesystem::path& dir) {
  if (auto lookup = open_lookup(dir)) {
    std::set<std::string> paths;
    // Copied into strings because the views depend on the table, which is closed at the end of
    // this block. The set is filled before the damage check, as file_paths reports no damage
    // itself.
    for (auto p : file_paths(*lookup)) paths.emplace(p);
    if (!lookup->damaged()) return paths;
  }
  CORE_TRY_ASSIGN(files, load_list<FileEntry>(dir, "files.json"));
  return indexed_paths(files);
}

// The edges hold views, so their backing is kept beside them: the table in lookup_ or the parsed
// records in records_, one or the other. Moving the result leaves the elements of records_ where
// they are, so views into them stay good.
core::Result<IndexEdges> IndexEdges::read(const std::filesystem::path& dir) {
  IndexEdges read;
  read.lookup_ = open_lookup(dir);
  if (read.lookup_) {
    const IndexLookup& lookup = *read.lookup_;
    const std::size_t n = lookup.count(LookupStore::Edges);
    read.edges_.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      auto e = lookup.edge(i);
      if (!e) break;
      read.edges_.push_back({lookup.path(e->from), lookup.path(e->to), edge_kind_of(e->kind)});
    }
    // Taken from the table whole or not at all: a loop that broke off early leaves fewer than n
    // edges and leads to the fallback.
    if (read.edges_.size() == n && !lookup.damaged()) return read;
    // The views go before the table they point into.
    read.edges_.clear();
    read.lookup_.reset();
  }
  CORE_TRY_ASSIGN(records, load_list<EdgeRecord>(dir, "edges.json"));
  // Stored in the member first, so that the views below refer to the records that are kept.
  // records_ must not change afterwards.
  read.records_ = std::move(records);
  read.edges_.reserve(read.records_.size());
  for (const auto& e : read.records_) read.edges_.push_back({e.from, e.to, e.kind});
  return read;
}

std::optional<std::string> file_of_symbol_id(const IndexLookup& lookup, std::string_view id, bool& failed) {
  auto candidates = lookup.symbols_with_id(id);
  // Walked from the back so that the last match wins: with candidates 3, 9 and 12, where 12 has
  // another id, 9 is answered and 3 is not read.
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    auto head = lookup.symbol_head(*it);
    if (!head) {
      failed = true;
      return std::nullopt;
    }
    if (head->stable_id == id) return std::string(lookup.path(lookup.path_of(LookupStore::Symbols, *it)));
  }
  // `failed` is left as it came in, so the caller must clear it before the call to tell "no such
  // id" from "not readable".
  return std::nullopt;
}

}  // namespace lorvex::query
