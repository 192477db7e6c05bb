// The look-up table beside the index ("lookup.bin" in the index folder):
// where each element of symbols.json, files.json and quality.json lies in
// its file, with the elements of each path and the symbols of each name and
// stable id, so that a query reads the few elements it needs instead of
// parsing lists of gigabytes. The JSON files stay as they are and remain
// the truth: the table records the identity of the versions it was made
// from (device, inode, size and times), and one that no longer describes
// the files there is not used, a reader then parses the JSON as before.
// Its arrays are checked block by block where they are read; a damaged
// block marks the whole table damaged.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/fs.hpp"
#include "lorvex_index/symbols.hpp"

namespace lorvex {

inline constexpr std::string_view kLookupFileName = "lookup.bin";

// Writes <dir>/lookup.bin from symbols.json, files.json, quality.json and
// edges.json as
// they are in `dir` now. A file not laid out as the index writer lays it
// out (a list of two-space pretty objects) gets no table: any table there
// is removed, and readers parse the JSON. A cache only: a failure leaves no
// table (or a stale one, which readers do not use) and is not reported.
void write_index_lookup(const std::filesystem::path& dir);

// What the scan behind a table saw of each element of symbols.json,
// files.json and quality.json: the hash of its text from "{" to "}"
// (element_digest), in the table's numbering, and the identity of the table
// written (device, inode, size and times).
struct ElementDigests {
  std::array<std::vector<std::uint64_t>, 3> stores;  // by LookupStore
  std::array<std::uint64_t, 5> table{};
  // How many symbols had their name and id hash records sorted: the others'
  // were the table before's, renumbered.
  std::size_t symbols_sorted = 0;
  // Whether the symbols' sections were the table before's as they stood
  // (symbols.json being the version it described).
  bool symbols_taken = false;
  // How many of the other lists' records were the table before's (each
  // list the version it described); and when files.json's kept elements
  // were taken from it, how many of its elements were read.
  std::size_t lists_taken = 0;
  std::optional<std::size_t> files_read;
};
[[nodiscard]] std::uint64_t element_digest(std::string_view element);

// The same, handing back the digests of the table written (left empty when
// none was).
void write_index_lookup(const std::filesystem::path& dir, ElementDigests& digests);

// The records the table keeps of each element of symbols.json, found in
// the parts of the file as the writer makes them, so that the table need
// not scan the file once it is written. A part is the whole of one file's
// elements, or one piece of them cut anywhere (even inside an element:
// what lies across a cut is read back from the file once it is written).
// Any part not laid out as the writer lays it out leaves the table to scan
// the file as before.
class SymbolsScanned {
 public:
  explicit SymbolsScanned(std::size_t parts);
  SymbolsScanned(const SymbolsScanned&) = delete;
  SymbolsScanned& operator=(const SymbolsScanned&) = delete;
  ~SymbolsScanned();
  // Part `at`'s text, on any thread: `first` when it opens its file's
  // elements, `last` when it ends them.
  void scan(std::size_t at, std::string_view text, bool first, bool last);
  // Where part `at`'s text begins in the file (never told of a part that
  // writes nothing).
  void landed(std::size_t at, std::uint64_t begin);
  // Whether a table was made from these records.
  [[nodiscard]] bool served() const;

 private:
  friend struct SymbolsScannedUse;
  struct State;
  std::unique_ptr<State> state_;
};

// The other lists the table describes (files.json, quality.json and
// edges.json) scanned as the table needs them, once they are written and
// while symbols.json still is: the table made once it is written takes
// each scan whose list in place is still the version scanned, and scans
// the others itself.
struct TableBefore;
class ListsScanned {
 public:
  // Scans the lists in `dir` as they are now.
  explicit ListsScanned(const std::filesystem::path& dir);
  ListsScanned(const ListsScanned&) = delete;
  ListsScanned& operator=(const ListsScanned&) = delete;
  ~ListsScanned();

 private:
  friend struct ListsScannedUse;
  // The same, a list the table before describes taken from it, and
  // files.json's kept elements too when its writer kept them beside it.
  ListsScanned(const std::filesystem::path& dir, const TableBefore* before);
  struct State;
  std::unique_ptr<State> state_;
};

// How symbols.json was last written from the version before it: the stamps
// of both versions and, in file order, the stretch [begin, end) of each
// file's entries, with where it lay in the version before when it was
// copied from there as it was (old_end 0 when it was made anew).
// `planned`, when set, is told before symbols.json is written how it will
// be spliced (all but `to`, which only the version in place has) and the
// text of each stretch ("" for one copied): the table can then be made
// while the file is written (write_index_lookup_as_planned).
struct SymbolsSplice {
  core::FileStamp from, to;
  struct Stretch {
    std::string path;
    std::uint64_t begin = 0, end = 0, old_begin = 0, old_end = 0;
    friend bool operator==(const Stretch&, const Stretch&) = default;
  };
  std::vector<Stretch> stretches;
  // Whether the new version is the old one where it stands: every stretch
  // copied to the place it had.
  [[nodiscard]] bool kept_in_place() const {
    return std::all_of(stretches.begin(), stretches.end(), [](const Stretch& s) {
      return s.old_end != 0 && s.begin == s.old_begin && s.end == s.old_end;
    });
  }
  std::function<void(const SymbolsSplice&, std::vector<std::string>)> planned;
  // When the file was made whole, its elements' records as it was written
  // (for the version `to`).
  std::shared_ptr<SymbolsScanned> scanned;
};

// Removes <dir>/lookup.bin (before a list store is rewritten in a way that
// keeps the table from being made again at once).
void remove_index_lookup(const std::filesystem::path& dir);

// The table as it was before symbols.json had the entries of some files
// dropped and their new ones appended, every other entry's bytes copied as
// they were a stretch at a time (replace_symbols_of_files_made_by): taken
// before the file changes, it lets update_index_lookup make the new table
// from the old one and the appended entries alone, rather than from a scan
// of the whole file. None when no sound table describes the lists there
// now.
class IndexLookup;
struct MappedTable;
struct SymbolsPlan;
struct SymbolsMoved;
// What replace_symbols_and_lookup (below) did: whether symbols.json was
// written, and whether its look-up table was made beside it.
struct SymbolsReplaced {
  bool written = false;
  bool lookup_made = false;
};

// The stamps of a look-up table made beside the writing of symbols.json and
// of that version of symbols.json, both as put in place.
struct PlacedTable {
  core::FileStamp table, symbols;
};
// What else is made from the look-up table of a new version of symbols.json
// while that version is written: told the table as made, before either is
// in place (read through as the table there will be; its symbols' texts
// come from the kept entries of the version replaced and the plan's new
// ones), the stamp of the version of symbols.json it replaces, and what
// gives, once both are in place, their stamps (none when they were not put
// in place). It is told on the table's own thread, which waits for the new
// version of symbols.json once it returns.
using PlannedTableUse = std::function<void(std::shared_ptr<const IndexLookup> planned, const core::FileStamp& replaced,
                                           std::shared_future<std::optional<PlacedTable>> placed)>;

// What a generate makes from the look-up table of its new version of
// symbols.json while that version is written: as PlannedTableUse, with the
// digests of the table's elements (ElementDigests, its `table` left unset:
// the table is not in place yet).
using PlannedTableWithDigests =
    std::function<void(std::shared_ptr<const IndexLookup> planned, std::shared_ptr<const ElementDigests> digests,
                       const core::FileStamp& replaced, std::shared_future<std::optional<PlacedTable>> placed)>;

class LookupBase {
 public:
  [[nodiscard]] static std::optional<LookupBase> take(const std::filesystem::path& dir,
                                                      const std::vector<std::string>& paths);
  LookupBase(LookupBase&&) noexcept;
  LookupBase& operator=(LookupBase&&) noexcept;
  ~LookupBase();

 private:
  friend bool update_index_lookup(const std::filesystem::path& dir, std::optional<LookupBase> base);
  friend core::Result<SymbolsReplaced> replace_symbols_and_lookup(
      const std::filesystem::path& dir, const std::vector<std::string>& files,
      const std::function<std::vector<SymbolEntry>()>& make_added, std::optional<LookupBase>& base, SymbolsMoved& moved,
      const PlannedTableUse& use);
  friend bool update_index_lookup_as_planned(const std::filesystem::path& dir, LookupBase base, const SymbolsPlan& plan,
                                             const std::function<std::optional<struct stat>()>& written,
                                             const PlannedTableUse& use);
  struct State;
  explicit LookupBase(std::unique_ptr<State> state);
  // The scan of symbols.json as it is now, from the base and the entries
  // appended after the kept ones (the writer's own types); false when the
  // file is not laid out so.
  struct Scan;
  struct Stretches;
  static bool kept_symbols(const State& base, const Stretches& stretches, Scan& out);
  static bool scan_symbols(const std::filesystem::path& dir, const State& base, Scan& out);
  // The same scan from the plan of the new version, before it is written.
  static bool plan_symbols(const State& base, const SymbolsPlan& plan, Scan& out);
  // The scan of another list, from the base's table when the list is the
  // version it describes.
  static bool other_list(const std::filesystem::path& dir, const State& base, std::size_t store, Scan& out);
  // The descriptor of the version of symbols.json the base's table describes.
  static int symbols_fd(const State& base);
  // The table as laid out in memory (`laid_out`), before it is written,
  // read through as the one the plan's version will have, that version's
  // bytes taken from the one replaced (open on `old`) and the plan; none
  // when it cannot be read so.
  static std::shared_ptr<const IndexLookup> planned_table(const std::filesystem::path& dir,
                                                          std::shared_ptr<const MappedTable> laid_out,
                                                          const SymbolsPlan& plan, int old);
  std::unique_ptr<State> state_;
};

// Writes <dir>/lookup.bin with the bytes write_index_lookup gives the lists
// there now: from `base` when symbols.json differs from the version it was
// taken from as it says, else (no base, or a file that is not so) as
// write_index_lookup does. Whether it was made from the base.
bool update_index_lookup(const std::filesystem::path& dir, std::optional<LookupBase> base);

// The same table made while symbols.json is written as `plan` says (told by
// replace_changed_symbols_of_files through SymbolsMoved::planned), from
// `base` taken before and the planned new entries: the table is made and
// written aside at once, then `written` waits for the status of the version
// in place (none when it was not written) and the table, its header given
// that stamp, takes the place of the old one. False, with nothing replaced,
// when the plan or the file in place is not what the base describes: the
// caller then makes the table as write_index_lookup does. `use`, when set,
// is told the table once it is written aside, before `written` is waited
// for (PlannedTableUse).
bool update_index_lookup_as_planned(const std::filesystem::path& dir, LookupBase base, const SymbolsPlan& plan,
                                    const std::function<std::optional<struct stat>()>& written,
                                    const PlannedTableUse& use = {});

// replace_changed_symbols_of_files of <dir>/symbols.json with its look-up
// table made beside the copying of the kept entries: when the file is
// written as the writer lays it out, `base` is taken (emptied) and the
// table made from it as update_index_lookup_as_planned makes it. Whether
// the file was written, and whether its table was made so (when not, and
// the file was written, the caller makes it); the same failures. `use`, as
// update_index_lookup_as_planned tells it, when the table is made so.
[[nodiscard]] core::Result<SymbolsReplaced> replace_symbols_and_lookup(
    const std::filesystem::path& dir, const std::vector<std::string>& files,
    const std::function<std::vector<SymbolEntry>()>& make_added, std::optional<LookupBase>& base, SymbolsMoved& moved,
    const PlannedTableUse& use = {});

enum class LookupStore : std::uint8_t { Symbols = 0, Files = 1, Quality = 2, Edges = 3 };

class IndexLookup {
 public:
  // The table of `dir` when it describes the list files there now;
  // none when it is missing, damaged, of another version or stale.
  [[nodiscard]] static std::optional<IndexLookup> open(const std::filesystem::path& dir);

  IndexLookup(IndexLookup&&) noexcept;
  IndexLookup& operator=(IndexLookup&&) noexcept;
  ~IndexLookup();

  // Whether a block of the table's arrays failed its check since it was
  // opened: the readers below then gave nothing or less than the table
  // holds, so an answer built through them must not be trusted (the
  // caller parses the lists instead).
  [[nodiscard]] bool damaged() const;

  // The digests (element_digest) of the elements of symbols.json kept
  // beside this table in `dir`, in its numbering; none when they are
  // missing, damaged or were written with another table.
  [[nodiscard]] std::optional<std::vector<std::uint64_t>> symbol_digests(const std::filesystem::path& dir) const;

  // The stamp of the version of symbols.json the table describes.
  [[nodiscard]] core::FileStamp symbols_stamp() const;

  // Elements of a store, in file order.
  [[nodiscard]] std::size_t count(LookupStore store) const;
  // The raw JSON text of one element (an object), read from the version of
  // the file the table describes; none when it cannot be read.
  [[nodiscard]] std::optional<std::string> element_text(LookupStore store, std::size_t element) const;
  // The raw JSON texts of `elements` of a store in the order given, as views
  // into `buffer` (which they live with), read a stretch of the file at a
  // time where they lie close together; none when one cannot be read.
  [[nodiscard]] std::optional<std::vector<std::string_view>> elements_text(LookupStore store,
                                                                          std::span<const std::uint32_t> elements,
                                                                          std::string& buffer) const;

  // Every path named by an element (a file's path, a symbol's or a quality
  // entry's file), each once.
  [[nodiscard]] std::size_t path_count() const;
  [[nodiscard]] std::string_view path(std::size_t index) const;
  [[nodiscard]] std::optional<std::size_t> path_index(std::string_view path) const;
  // The path of an element.
  [[nodiscard]] std::size_t path_of(LookupStore store, std::size_t element) const;
  // The elements of a store naming a path, ascending.
  [[nodiscard]] std::span<const std::uint32_t> elements_of_path(LookupStore store, std::size_t path) const;

  // The symbols whose name (or stable id) may be `key`, ascending: every
  // one that is, and rarely one that only shares its hash (callers compare
  // the element they read).
  [[nodiscard]] std::vector<std::uint32_t> symbols_named(std::string_view name) const;
  [[nodiscard]] std::vector<std::uint32_t> symbols_with_id(std::string_view id) const;
  // The stable id and name of a symbol, read from its element's first
  // lines; none when they cannot be read.
  struct SymbolHead {
    std::string stable_id, name;
  };
  [[nodiscard]] std::optional<SymbolHead> symbol_head(std::size_t element) const;

  // An element of edges.json: the paths it joins (as path indexes) and its
  // kind (0 import, 1 call, 2 trait); none out of range.
  struct Edge {
    std::size_t from, to;
    std::uint8_t kind;
  };
  [[nodiscard]] std::optional<Edge> edge(std::size_t element) const;

 private:
  friend class LookupBase;
  friend bool update_index_lookup(const std::filesystem::path& dir, std::optional<LookupBase> base);
  friend bool write_index_lookup(const std::filesystem::path& dir, ElementDigests& digests,
                                 const SymbolsSplice& splice, std::optional<IndexLookup> before,
                                 const PlannedTableWithDigests& use, ListsScanned* lists);
  friend bool write_index_lookup_as_planned(const std::filesystem::path& dir, ElementDigests& digests,
                                            const SymbolsSplice& planned, const std::vector<std::string>& texts,
                                            const std::optional<IndexLookup>& before,
                                            const std::function<void()>& lists_written,
                                            const std::function<const SymbolsSplice*()>& written,
                                            const PlannedTableWithDigests& use);
  struct State;
  explicit IndexLookup(std::unique_ptr<State> state);
  static std::optional<IndexLookup> opened(const std::filesystem::path& dir, std::unique_ptr<State> state);
  // A stretch of a version of symbols.json not in place yet: its text, or
  // (none) the bytes of the version it replaces from `old_offset` on.
  struct PlannedPiece {
    std::uint64_t length = 0, old_offset = 0;
    std::optional<std::string> text;
  };
  // The table of such a version, mapped (`file`), read through as the one
  // it will be: the version's bytes are `pieces` end to end, the kept ones
  // read from the version replaced (open on `old`); none when it cannot be
  // read so.
  static std::shared_ptr<const IndexLookup> planned_table(const std::filesystem::path& dir,
                                                          std::shared_ptr<const MappedTable> file, int old,
                                                          std::vector<PlannedPiece> pieces);
  // The same of one laid out in memory a moment ago: its blocks are not
  // checked again as they are read.
  static std::shared_ptr<const IndexLookup> laid_out_table(const std::filesystem::path& dir,
                                                           std::shared_ptr<const MappedTable> memory, int old,
                                                           std::vector<PlannedPiece> pieces);
  // The same of the lists in place, the table alone laid out in memory and
  // not written yet: none unless every list there is the version it was
  // made from.
  static std::shared_ptr<const IndexLookup> laid_out_in_place(const std::filesystem::path& dir,
                                                              std::shared_ptr<const MappedTable> memory);
  std::unique_ptr<State> state_;
};

// write_index_lookup(dir, digests) with the table the last run left, taken
// before the lists were replaced: when it describes the version `splice`
// copied from, the records of the copied entries are its own shifted to
// their new places (with the hashes of their texts, which the table keeps
// beside it in "lookup.digests"), and only the entries made anew are read.
// The bytes are those of a scan of the whole file. Whether the records were
// taken so. When symbols.json was made whole and its records were found as
// it was written (SymbolsSplice::scanned), `use`, when set, is told the
// table laid out in memory, read through the lists in place, before it is
// written (PlannedTableWithDigests, the version replaced being the one in
// place), and what became of it as soon as it is in place, before its
// digests are written beside it. The table then takes the scans of `lists`,
// when given, for the lists still in place as they were scanned.
bool write_index_lookup(const std::filesystem::path& dir, ElementDigests& digests, const SymbolsSplice& splice,
                        std::optional<IndexLookup> before, const PlannedTableWithDigests& use = {},
                        ListsScanned* lists = nullptr);

// The same table made while symbols.json is written as `planned` says
// (SymbolsSplice::planned, `texts` the text of each stretch): the records
// of symbols.json are taken from `before` and the texts at once (they read
// nothing of the other lists; a version kept in place waits for them
// first, since the table may then stay), and the pages of `before`'s
// arrays let go of; once `lists_written` returns (the other lists written, and whatever
// else the caller holds the table back for), the other lists are scanned,
// and the table written aside; then `written`
// waits for the splice the writer made (none when symbols.json was not put
// in place), and only when that is the one planned does the table, its
// header given the new version's stamp, take the place of the old one.
// False, with nothing replaced and `before` left as it was, when it was
// not made so: the caller then makes it as write_index_lookup does.
// `use`, when set, is told the table once it is laid out in memory, before
// it is written (PlannedTableWithDigests), and what became of it as soon as
// it is in place, before its digests are written beside it.
bool write_index_lookup_as_planned(const std::filesystem::path& dir, ElementDigests& digests,
                                   const SymbolsSplice& planned, const std::vector<std::string>& texts,
                                   const std::optional<IndexLookup>& before, const std::function<void()>& lists_written,
                                   const std::function<const SymbolsSplice*()>& written,
                                   const PlannedTableWithDigests& use = {});

}  // namespace lorvex
