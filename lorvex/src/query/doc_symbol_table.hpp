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
#include <memory>
#include <optional>
#include <string_view>

#include "lorvex_index/lookup.hpp"
#include "lorvex_index/symbols.hpp"

namespace lorvex::query {

inline constexpr std::string_view kDocSymbolsFileName = "doc_symbols.bin";

// Writes the table for the lists in `dir` through the look-up table there,
// or leaves the one there when it was made through that same table. A cache
// only: a failure leaves none, and is not reported.
void write_doc_symbol_table(const std::filesystem::path& dir);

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
  struct State;
  explicit DocSymbolTable(std::unique_ptr<State> state, const IndexLookup& lookup);
  std::unique_ptr<State> state_;
  const IndexLookup* lookup_;
};

}  // namespace lorvex::query
