// What the documentation listings over the whole project (docs, gaps) read
// of every symbol, beside the index ("doc_symbols.bin" in the index
// folder): for each element of symbols.json, in file order, its path as the
// look-up table numbers it and its visibility, and for a public one its
// name, kind, lines, signature, comment, trait flag and the place of its
// name among its path's public symbols, so that those listings read a
// table of a few bytes a symbol instead of every element of symbols.json
// and rank a file's gaps without comparing names. It is made through the
// look-up table and names the version of it (device, inode, size and
// times); missing, made through another table or damaged, the listings
// read the elements as before. Its large arrays are checked a block at a
// time, where they are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "lorvex_index/lookup.hpp"
#include "lorvex_index/symbols.hpp"

namespace lorvex::query {

inline constexpr std::string_view kDocSymbolsFileName = "doc_symbols.bin";

// Writes the table for the lists in `dir` through the look-up table there,
// or leaves the one there when it was made through that same table. A cache
// only: a failure leaves none, and is not reported.
void write_doc_symbol_table(const std::filesystem::path& dir);

// The table as the last generate left it, with the look-up table it was
// made through and that table's digests of the elements (all held open or
// read), taken before the next generate replaces the lists: the next table
// takes from it the records of every path whose elements kept their bytes,
// and reads the other paths' elements alone. None when there is no sound
// table made through the look-up table there now, or no digests beside it.
class DocSymbolsKept {
 public:
  [[nodiscard]] static std::optional<DocSymbolsKept> take(const std::filesystem::path& dir);
  DocSymbolsKept(DocSymbolsKept&&) noexcept;
  DocSymbolsKept& operator=(DocSymbolsKept&&) noexcept;
  ~DocSymbolsKept();

 private:
  friend std::optional<std::size_t> write_doc_symbol_table(const std::filesystem::path& dir,
                                                           std::optional<DocSymbolsKept> kept,
                                                           const ElementDigests* digests);
  friend std::optional<std::size_t> write_doc_symbol_table_as_planned(
      const std::filesystem::path& dir, std::optional<DocSymbolsKept>& kept, const IndexLookup& planned,
      const ElementDigests& digests, const std::function<std::optional<PlacedTable>()>& placed, bool* stood);
  friend bool write_doc_symbol_table_laid_out(const std::filesystem::path& dir, std::optional<DocSymbolsKept>& kept,
                                              const IndexLookup& laid_out, const ElementDigests& digests,
                                              const std::function<std::optional<PlacedTable>()>& placed,
                                              std::optional<std::size_t>& read);
  struct State;
  explicit DocSymbolsKept(std::unique_ptr<State> state);
  // What write_through made.
  struct Made;
  // The table through `lookup` into `file`, taking from `kept` (emptied once
  // used) what write_doc_symbol_table takes; `now` the digests of
  // `lookup`'s elements, none to read every element. With `most_read`, a
  // table that would read more paths again is not made (and `kept` is left
  // as it was). `stamp`, once the table is written aside, gives the stamp of
  // the look-up table it names, or none to replace nothing.
  static Made write_through(const std::filesystem::path& file, std::optional<DocSymbolsKept>& kept,
                            const IndexLookup& lookup, const std::vector<std::uint64_t>* now,
                            std::optional<std::size_t> most_read,
                            const std::function<std::optional<core::FileStamp>()>& stamp);
  // The table write_through would make when no path is read again and
  // every path and element keeps the number it had in `kept`'s (`count`
  // elements, `path_count` paths): `kept`'s own bytes but for the look-up
  // table its head names, copied file to file (`kept` then gone). None,
  // with `kept` left as it was, when its counts differ or a block of it
  // fails its check.
  static std::optional<Made> copy_as_it_stands(const std::filesystem::path& file, std::optional<DocSymbolsKept>& kept,
                                               std::size_t count, std::size_t path_count,
                                               const std::function<std::optional<core::FileStamp>()>& stamp);
  std::unique_ptr<State> state_;
};

// write_doc_symbol_table(dir), with the bytes it gives, taking from `kept`
// the records of the paths whose elements have the digests the kept table's
// had (`digests` are those of the look-up table there now). When the kept
// table served, the number of paths whose elements were read again.
std::optional<std::size_t> write_doc_symbol_table(const std::filesystem::path& dir, std::optional<DocSymbolsKept> kept,
                                                  const ElementDigests* digests);

// The same table made while symbols.json is written, through `planned`, the
// look-up table of the new version as made beside the copying, before
// either is in place (`digests` those of its elements;
// PlannedTableWithDigests): when `kept` serves and few paths are to be read
// again (a twentieth at most, or a few dozen), the table is made and written aside, then
// `placed` waits for the stamps of that table and of symbols.json once in
// place, and the table, naming the look-up table's stamp, takes the place
// of the old one. The number of paths read again; none when it was not
// made so (`kept` then left as it was when it could not serve, else gone):
// the caller then makes the table as write_doc_symbol_table does. With
// `stood`, set to whether the table made is the kept one as it stood
// (every record, and every path's and element's number, as there), copied
// file to file with only its head restamped.
std::optional<std::size_t> write_doc_symbol_table_as_planned(const std::filesystem::path& dir,
                                                             std::optional<DocSymbolsKept>& kept,
                                                             const IndexLookup& planned, const ElementDigests& digests,
                                                             const std::function<std::optional<PlacedTable>()>& placed,
                                                             bool* stood = nullptr);

// The same table made through `laid_out`, the look-up table of the lists in
// place laid out in memory before it is written (`digests` those of its
// elements; PlannedTableWithDigests), taking from `kept` what
// write_doc_symbol_table takes: the table is written aside, then `placed`
// waits for the look-up table's stamp once in place, and the table, naming
// it, takes the place of any there. Whether it was made so (`read` then
// the number of paths read again when the kept table served); when not,
// the caller makes it as write_doc_symbol_table does, with what is left of
// `kept`.
bool write_doc_symbol_table_laid_out(const std::filesystem::path& dir, std::optional<DocSymbolsKept>& kept,
                                     const IndexLookup& laid_out, const ElementDigests& digests,
                                     const std::function<std::optional<PlacedTable>()>& placed,
                                     std::optional<std::size_t>& read);

class DocSymbolTable {
 public:
  // The table of `dir` when it was made through the look-up table there
  // now, which `lookup` is; none when missing, of another version, or its
  // small sections are damaged.
  [[nodiscard]] static std::optional<DocSymbolTable> open(const std::filesystem::path& dir, const IndexLookup& lookup);

  DocSymbolTable(DocSymbolTable&&) noexcept;
  DocSymbolTable& operator=(DocSymbolTable&&) noexcept;
  ~DocSymbolTable();

  // One element's fields into `s`: the name, kind, file, lines,
  // visibility, comment, signature and trait flag of a public symbol, the
  // file and visibility alone of another (its other fields emptied); its
  // path index into `path`; for a public symbol, its place among the
  // public symbols of its path ordered by name and then element into
  // `name_place` when given. False when the element cannot be read (a
  // damaged block or record, which also marks the table damaged).
  [[nodiscard]] bool read(std::size_t element, std::size_t& path, SymbolEntry& s,
                          std::uint32_t* name_place = nullptr) const;

  // Whether a block failed its check since the table was opened.
  [[nodiscard]] bool damaged() const;

 private:
  friend class DocSymbolsKept;
  // The bytes of one element's record; none when they cannot be read
  // (which marks the table damaged).
  [[nodiscard]] std::optional<std::string_view> record(std::size_t element) const;
  struct State;
  explicit DocSymbolTable(std::unique_ptr<State> state, const IndexLookup& lookup);
  std::unique_ptr<State> state_;
  const IndexLookup* lookup_;
};

}  // namespace lorvex::query
