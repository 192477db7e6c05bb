// The whole index as the documentation listings read it (docs and gaps over
// the whole project): every element of symbols.json and files.json parsed
// through the look-up table for the few fields those listings use, on every
// core, a run of elements at a time, so that nothing holds the lists whole.
// Every reader gives false or none when the table cannot serve it (an
// element that does not read, does not parse or names another path than the
// table gives it, or a damaged table); the command then reads the lists
// whole as before.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "lorvex_index/lookup.hpp"
#include "lorvex_index/records.hpp"
#include "lorvex_index/symbols.hpp"

namespace lorvex::query {

// Every entry of files.json in file order, with its path, kind, description,
// authored flag, subsystem and fan-ins (the other members left empty).
[[nodiscard]] std::optional<std::vector<FileEntry>> documentation_files(const IndexLookup& lookup);
// The same, `kept` (the entries as the documentation table beside the index
// keeps them) when they are the table's: as many, each with the path the
// table gives its element; else read as above.
[[nodiscard]] std::optional<std::vector<FileEntry>> documentation_files(const IndexLookup& lookup,
                                                                        std::optional<std::vector<FileEntry>> kept);

// The last of `files` naming each path of the table, by path index (none
// for a path no entry names), as the listings' maps by path keep it.
[[nodiscard]] std::vector<const FileEntry*> last_file_of_paths(const IndexLookup& lookup,
                                                              const std::vector<FileEntry>& files);

// The stable id, name, kind, file, lines, visibility, comment, signature
// and trait flag of one element of symbols.json into `s` (its other members
// left as they are), read without walking the element's call lists where
// the index writer's layout allows; false when the element does not read.
[[nodiscard]] bool read_documentation_symbol(std::string_view element, SymbolEntry& s);

// Calls visit(run, path, symbol) for each of `elements` (of symbols.json)
// in the order given, cut into runs where `run_ends` says (each the end of
// one run, ascending, the last the number of elements), each run on one
// thread in its own order; `symbol` holds the name, kind, file, lines,
// visibility, comment, signature and trait flag of a public symbol (the
// file and visibility alone of another) and lives for the call only,
// `path` is its path index. They are read from the table of the
// documentation fields beside the index in `dir` when it was made through
// `lookup`, else from the elements; `name_place` is then a public symbol's
// place among its path's public symbols ordered by name and then element
// (kNoNamePlace when read from the elements). False when an element cannot
// serve (the runs then stop early).
inline constexpr std::uint32_t kNoNamePlace = UINT32_MAX;
[[nodiscard]] bool visit_documentation_symbols(
    const std::filesystem::path& dir, const IndexLookup& lookup, std::span<const std::uint32_t> elements,
    std::span<const std::size_t> run_ends,
    const std::function<void(std::size_t run, std::size_t path, const SymbolEntry& symbol, std::uint32_t name_place)>&
        visit);

// The symbols of symbols.json naming one of `paths`, in file order, with
// the fields a chapter's file cards and its choice of subjects read (name,
// kind, file, lines, visibility, comment, signature, callers, callees and
// trait flag; the others may be left empty); an element laid out otherwise
// is parsed whole. None when one does not parse or names another path.
[[nodiscard]] std::optional<std::vector<SymbolEntry>> chapter_symbols_of_paths(
    const IndexLookup& lookup, const std::vector<std::string_view>& paths);

// Run ends cutting `count` elements into runs of `length`.
[[nodiscard]] std::vector<std::size_t> even_runs(std::size_t count, std::size_t length);

// The elements of symbols.json in file order (0 .. count - 1).
[[nodiscard]] std::vector<std::uint32_t> symbol_elements_in_order(const IndexLookup& lookup);

// The elements of symbols.json grouped by the path they name, the paths in
// the order of their text and each one's elements in file order, with run
// ends that keep each path's elements in one run of about `length`.
struct SymbolsByPath {
  std::vector<std::uint32_t> elements;
  std::vector<std::size_t> run_ends;
};
[[nodiscard]] SymbolsByPath symbol_elements_by_path(const IndexLookup& lookup, std::size_t length);

}  // namespace lorvex::query
