// Reading the few records a query needs through the index's look-up table.
// Each reader gives none when there is no usable table, an element cannot
// be read or parsed or the table turns out damaged; the command then parses
// the whole list files as it always did, so an answer never depends on
// whether the table is there. Readers that give plain values (file_paths)
// leave the check of IndexLookup::damaged() to their caller.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "lorvex_index/lookup.hpp"
#include "lorvex_index/records.hpp"
#include "lorvex_index/symbols.hpp"

namespace lorvex::query {

// The table of an index folder, when it describes the lists there now.
[[nodiscard]] std::optional<IndexLookup> open_lookup(const std::filesystem::path& dir);

// Elements of a store parsed as records, in the order given.
[[nodiscard]] std::optional<std::vector<SymbolEntry>> lookup_symbols(const IndexLookup& lookup,
                                                                     const std::vector<std::uint32_t>& elements);
[[nodiscard]] std::optional<std::vector<FileEntry>> lookup_files(const IndexLookup& lookup,
                                                                 const std::vector<std::uint32_t>& elements);
[[nodiscard]] std::optional<std::vector<QualityEntry>> lookup_qualities(const IndexLookup& lookup,
                                                                        const std::vector<std::uint32_t>& elements);

// The elements of a store naming any of `paths`, ascending.
[[nodiscard]] std::vector<std::uint32_t> elements_of_paths(const IndexLookup& lookup, LookupStore store,
                                                           const std::vector<std::string_view>& paths);

// The records of a store naming any of `paths`, in file order, each checked
// to name one of them.
[[nodiscard]] std::optional<std::vector<SymbolEntry>> symbols_of_paths(const IndexLookup& lookup,
                                                                       const std::vector<std::string_view>& paths);
[[nodiscard]] std::optional<std::vector<FileEntry>> files_of_paths(const IndexLookup& lookup,
                                                                   const std::vector<std::string_view>& paths);
[[nodiscard]] std::optional<std::vector<QualityEntry>> qualities_of_paths(const IndexLookup& lookup,
                                                                          const std::vector<std::string_view>& paths);
// The file entry of one element of files.json, checked to have the path
// the table gives it.
[[nodiscard]] std::optional<FileEntry> file_entry_at(const IndexLookup& lookup, std::uint32_t element);

// The symbols named `name` (or with the stable id `id`), as records, in
// file order.
[[nodiscard]] std::optional<std::vector<SymbolEntry>> lookup_symbols_named(const IndexLookup& lookup,
                                                                           std::string_view name);

// The file element find_file_entry would pick for `query` among the entries
// of files.json; none when it picks none.
[[nodiscard]] std::optional<std::uint32_t> find_file_element(const IndexLookup& lookup, std::string_view query);

// The entry find_file_entry would pick for `query`, read through the table:
// none when the table cannot serve it, an empty entry when none matches.
[[nodiscard]] std::optional<std::optional<FileEntry>> file_entry_named(const IndexLookup& lookup,
                                                                       std::string_view query);
// The same through the table of `dir` when it can serve it, else from
// files.json parsed whole (missing is no entry, damaged an error).
[[nodiscard]] core::Result<std::optional<FileEntry>> find_file_entry_in(const std::filesystem::path& dir,
                                                                       std::string_view query);

// The paths of files.json, in file order (repeats kept).
[[nodiscard]] std::vector<std::string_view> file_paths(const IndexLookup& lookup);

// The path of every entry of files.json, from the table when it is there
// (else parsed whole: missing is none, damaged an error).
[[nodiscard]] core::Result<std::set<std::string>> indexed_file_paths(const std::filesystem::path& dir);

// The kind of an edge as the table numbers it (0 import, 1 call, else trait).
[[nodiscard]] constexpr EdgeKind edge_kind_of(std::uint8_t kind) {
  return kind == 0 ? EdgeKind::Import : kind == 1 ? EdgeKind::Call : EdgeKind::Trait;
}

// The edges of edges.json in file order, from the table when it is there
// (else parsed whole: missing is none, damaged an error).
class IndexEdges {
 public:
  struct Edge {
    std::string_view from, to;
    EdgeKind kind;
  };
  [[nodiscard]] static core::Result<IndexEdges> read(const std::filesystem::path& dir);
  [[nodiscard]] const std::vector<Edge>& edges() const { return edges_; }

 private:
  IndexEdges() = default;
  std::optional<IndexLookup> lookup_;
  std::vector<EdgeRecord> records_;
  std::vector<Edge> edges_;
};

// The file of the last symbol whose stable id is `id`, as a file-of-id table
// over every symbol gives it; none when no symbol has that id, and an
// error-free none with `failed` set when an element cannot be read.
[[nodiscard]] std::optional<std::string> file_of_symbol_id(const IndexLookup& lookup, std::string_view id, bool& failed);

}  // namespace lorvex::query
