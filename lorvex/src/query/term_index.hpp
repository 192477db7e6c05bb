// The term index beside the look-up table ("terms.bin" in the index
// folder): for every retrieval term, the symbols and files whose words hold
// it, so that find and context weigh and score only the symbols and files a
// query's terms reach instead of building term sets for every symbol of the
// lists. Made from the lists through the look-up table it names by its
// identity (device, inode, size and times): one made from another table is
// not used, and a query then reads the lists whole as before. Its sections
// are checked block by block where they are read; a damaged block marks the
// index damaged, and the answer built through it is dropped.
#pragma once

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

#include "lorvex_index/lookup.hpp"

namespace lorvex::query {

class DocHealthCountsWriter;

inline constexpr std::string_view kTermIndexFileName = "terms.bin";
// Beside it, each path's key: a hash of the bytes of the records the index
// took for it (see TermIndexKept).
inline constexpr std::string_view kTermKeysFileName = "terms.keys";

// Writes <dir>/terms.bin from the lists through the look-up table there,
// and in the same pass the documentation counts (doc_health_counts.hpp);
// without a usable table, or on any failure, leaves no term index (a cache
// only: nothing is reported).
void write_term_index(const std::filesystem::path& dir);

// How many of one path's symbols one worker reads when the index is made
// whole; a path with more is read in pieces of as many side by side, the
// index keeping its bytes. Sets it (at least 1) and returns the number
// before: for tests, to read small files in pieces.
std::size_t set_symbols_per_piece(std::size_t symbols);

// The term index as generate left it, taken before the next generate
// replaces the lists: the index, the look-up table and the lists it was
// made through (the versions there when taken, held open), and each path's
// key. It lets the next term index take the postings of every path whose
// records kept their bytes from this one, and read the other paths alone.
// None when there is no sound term index made through the table there now,
// or no keys written with it.
class TermIndexKept {
 public:
  [[nodiscard]] static std::optional<TermIndexKept> take(const std::filesystem::path& dir);
  TermIndexKept(TermIndexKept&&) noexcept;
  TermIndexKept& operator=(TermIndexKept&&) noexcept;
  ~TermIndexKept();
  // Has the files the subsystems list read from <dir>/subsystems.json on a
  // thread of its own once `written` is ready (that file written, or given
  // up), for the index made from this one, which then need not read them
  // itself. `written` must become ready before this goes.
  void read_subsystems_once(const std::filesystem::path& dir, std::shared_future<void> written);

 private:
  friend std::optional<std::size_t> write_term_index(const std::filesystem::path& dir, std::optional<TermIndexKept> kept,
                                                     const ElementDigests* digests,
                                                     const std::function<void()>& records_read);
  friend std::optional<std::size_t> write_term_index_as_planned(
      const std::filesystem::path& dir, TermIndexKept kept, const IndexLookup& planned, const ElementDigests& digests,
      const core::FileStamp& replaced, const std::function<std::optional<PlacedTable>()>& placed,
      bool symbols_kept_in_place, bool* stood);
  struct State;
  explicit TermIndexKept(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Writes <dir>/terms.bin (and the documentation counts) with the bytes
// write_term_index gives the lists there now, taking from `kept` the
// postings of the paths whose records are byte for byte those it was made
// from; without a kept index, or one that cannot serve, as
// write_term_index does. `digests`, of the look-up table there now, spare
// reading the lists' bytes to find the paths whose records changed. When
// the kept index served, the number of paths read again. `records_read`,
// when given, is called once a whole pass has read every path's records
// and has only its own tables left to lay out and write (never when the
// kept index served, nor when the pass gave up).
std::optional<std::size_t> write_term_index(const std::filesystem::path& dir, std::optional<TermIndexKept> kept,
                                            const ElementDigests* digests = nullptr,
                                            const std::function<void()>& records_read = {});

// The same index made while symbols.json is written, through `planned`, the
// look-up table of the new version as made beside the copying, before
// either is in place, of the version stamped `replaced` (`digests` those
// of its elements; PlannedTableWithDigests): the index is made and written
// aside at once, then `placed` waits for the stamps of that table and of
// symbols.json once in place, and the index, given the table's stamp,
// takes the place of the old one, its keys and the documentation counts
// written after it. The number of paths read again; none, with nothing
// replaced, when the kept index was not made through the table of the
// version replaced, cannot serve, or the table was not put in place: the
// caller then makes the index as write_term_index does. Unless
// `symbols_kept_in_place` (symbols.json stays as it stands), the index is
// merged in memory even when the kept one would stand: its copy file to
// file would slow the copy of symbols.json's kept entries beside it.
// `stood`, when given, tells whether the new index is the kept one as it
// stood, copied and restamped.
std::optional<std::size_t> write_term_index_as_planned(const std::filesystem::path& dir, TermIndexKept kept,
                                                       const IndexLookup& planned, const ElementDigests& digests,
                                                       const core::FileStamp& replaced,
                                                       const std::function<std::optional<PlacedTable>()>& placed,
                                                       bool symbols_kept_in_place, bool* stood = nullptr);

// The same index made from scratch through `laid_out`, the look-up table of
// the lists in place laid out in memory before it is written (`digests`
// those of its elements; PlannedTableWithDigests): once the rest is written,
// `placed` waits for the table's stamp once in place, which the index
// takes. Whether it was made so; when not (the table was not put in place,
// or the pass gave up), no term index is left, and the caller makes it as
// write_term_index does. `records_read` as write_term_index calls it.
// `counts`, when given, is the writer of the documentation counts made
// once the lists were in place (it reads subsystems.json, which takes a
// while on a large tree); else the pass makes its own.
bool write_term_index_laid_out(const std::filesystem::path& dir, const IndexLookup& laid_out,
                               const ElementDigests& digests,
                               const std::function<std::optional<PlacedTable>()>& placed,
                               const std::function<void()>& records_read = {},
                               const DocHealthCountsWriter* counts = nullptr);

// The term index and the look-up table as they were before the refresh
// replaced the symbols of some files (dropping their entries from
// symbols.json and appending their new ones, every other entry kept as it
// was): taken before the lists change, it lets update_term_index make the
// new index from the old one and those files' new entries alone. None when
// there is no sound term index made through the table there now, or when
// the files' symbols may reach others' (an id naming another file, or one
// another file's symbols share).
class TermIndexBase {
 public:
  [[nodiscard]] static std::optional<TermIndexBase> take(const std::filesystem::path& dir,
                                                         const std::vector<std::string>& paths);
  TermIndexBase(TermIndexBase&&) noexcept;
  TermIndexBase& operator=(TermIndexBase&&) noexcept;
  ~TermIndexBase();
  // The documentation counts and the keys are read beside whatever follows
  // the taking, and taken only while they still name the lists as they
  // were. A caller that replaces them before the merge (another update
  // made in between) waits for that reading first.
  void finish_reading();

 private:
  friend bool update_term_index(const std::filesystem::path& dir, std::optional<TermIndexBase> base);
  friend bool update_term_index_as_planned(const std::filesystem::path& dir, TermIndexBase base,
                                           const IndexLookup& planned, const core::FileStamp& replaced,
                                           const std::function<std::optional<PlacedTable>()>& placed);
  struct State;
  explicit TermIndexBase(std::unique_ptr<State> state);
  // The new index's tables (the writer's own types) from `base`; false
  // when the lists there now differ from the base's in more than its
  // files' symbols, or cannot be read.
  struct Output;
  static bool merge(const std::filesystem::path& dir, State& base, Output& out);
  // The same through `lookup`, the table of the lists the new index is for.
  static bool merge_through(const std::filesystem::path& dir, State& base, const IndexLookup& lookup, Output& out);
  // Writes the index, its keys and the documentation counts `out` holds
  // (merged from a base that had counts when `counted`); with `placed`, as
  // update_term_index_as_planned does through `planned`. Whether the index
  // was written.
  static bool write_made(const std::filesystem::path& dir, Output& out, bool counted, const IndexLookup* planned,
                         const std::function<std::optional<PlacedTable>()>& placed);
  std::unique_ptr<State> state_;
};

// Writes <dir>/terms.bin for the lists there now with the same bytes as
// write_term_index: from `base` when the lists differ from those it was
// taken from by its files' symbols alone, else (no base, or a change it
// cannot account for) as write_term_index does. Whether it was made from
// the base.
bool update_term_index(const std::filesystem::path& dir, std::optional<TermIndexBase> base);

// The same index made while symbols.json is written, through `planned`, the
// look-up table of the new version as made beside the copying, before
// either is in place, of the version stamped `replaced` (PlannedTableUse):
// the index is made and written aside
// at once, then `placed` waits for the stamps of that table and of
// symbols.json once in place, and the index, given the table's stamp, takes
// the place of the old one, its keys and the documentation counts written
// after it as update_term_index writes them. False, with nothing replaced,
// when the base was not taken from the version replaced, the planned lists
// differ from the base's in more than its files' symbols, or the table was
// not put in place: the caller then makes the index as write_term_index
// does.
bool update_term_index_as_planned(const std::filesystem::path& dir, TermIndexBase base, const IndexLookup& planned,
                                  const core::FileStamp& replaced,
                                  const std::function<std::optional<PlacedTable>()>& placed);

// What a term reaches among the symbols (the words of its name, the first
// sentence of the doc comment find reads for it) and among the files (their
// path, the first sentence of their description, and for production files
// the words context reads: their symbols' names, the meaning of their doc
// comments, signatures and description, and their doc sentences).
namespace term_bits {
inline constexpr std::uint8_t kName = 1, kDocSentence = 2;  // of a symbol
inline constexpr std::uint8_t kPath = 1, kFileSentence = 2, kSymbolNames = 4, kMeaning = 8, kAnySentence = 16;  // of a file
}  // namespace term_bits

// The symbol element whose doc sentence find reads for `element`: the last
// symbol with its stable id `id`, or the symbol itself when it has none;
// none when an element cannot be read.
[[nodiscard]] std::optional<std::uint32_t> doc_sentence_source(const IndexLookup& lookup, std::uint32_t element,
                                                               const std::string& id);

class TermIndex {
 public:
  // The term index of `dir` when it was made through the look-up table
  // there now (which describes the lists there now); none when it is
  // missing, damaged or stale.
  [[nodiscard]] static std::optional<TermIndex> open(const std::filesystem::path& dir);

  TermIndex(TermIndex&&) noexcept;
  TermIndex& operator=(TermIndex&&) noexcept;
  ~TermIndex();

  // Whether a block read since it was opened failed its check.
  [[nodiscard]] bool damaged() const;

  struct Posting {
    std::uint32_t item;  // a symbol element, a path of the table or a sentence
    std::uint8_t bits;
  };
  // The postings of a term: symbols, files, and the doc sentences of
  // production files (context's candidates for a file's best sentence).
  // Empty for a term no list holds (or on damage).
  [[nodiscard]] std::vector<Posting> symbols_of(std::string_view term) const;
  [[nodiscard]] std::vector<Posting> files_of(std::string_view term) const;
  [[nodiscard]] std::vector<std::uint32_t> sentences_of(std::string_view term) const;

  [[nodiscard]] std::size_t sentence_count() const;
  // The path (of the table) a sentence belongs to.
  [[nodiscard]] std::optional<std::uint32_t> sentence_path(std::uint32_t sentence) const;
  // A symbol element's first line.
  [[nodiscard]] std::optional<std::uint32_t> start_line(std::uint32_t symbol) const;

  struct PathInfo {
    float quality = 0.0f;  // of the last entry of quality.json naming it
    std::uint32_t flags = 0;
    std::uint32_t rank = 0;  // its place among every path in byte order
  };
  static constexpr std::uint32_t kHasQuality = 1, kInFiles = 2, kProduction = 4;
  [[nodiscard]] std::optional<PathInfo> path_info(std::uint32_t path) const;

 private:
  friend class TermIndexBase;
  friend class TermIndexKept;
  friend std::optional<std::size_t> write_term_index(const std::filesystem::path& dir, std::optional<TermIndexKept> kept,
                                                     const ElementDigests* digests,
                                                     const std::function<void()>& records_read);
  friend std::optional<std::size_t> write_term_index_as_planned(
      const std::filesystem::path& dir, TermIndexKept kept, const IndexLookup& planned, const ElementDigests& digests,
      const core::FileStamp& replaced, const std::function<std::optional<PlacedTable>()>& placed,
      bool symbols_kept_in_place, bool* stood);
  struct State;
  explicit TermIndex(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace lorvex::query
