// The documentation counts beside the index ("doc_health.json" in the index
// folder): what summary's health block takes from symbols.json, files.json
// and subsystems.json (every measure but freshness) and the documented
// counted symbols whose freshness it judges, so that summary reads a small
// file instead of lists of gigabytes. Made in the pass that makes the term
// index, from the records it reads. It names the versions of the three
// lists it was made from (device, inode, size and times); one that no
// longer describes the lists there is not used, and the lists are read
// whole as before.
//
// Beside it the same counts and symbols are kept in a binary table
// ("doc_table.bin"), with every entry of files.json in file order for the
// fields the documentation listings and the chapters' coverage ledger read
// of it, so that those commands neither parse a large JSON file nor read
// every entry of files.json. It holds the same stamps of the lists, and a
// checksum; missing, damaged, of another version or stale, the JSON counts
// (and the entries through the look-up table) are read instead.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/fs.hpp"
#include "lorvex_index/lookup.hpp"
#include "query/doc_health.hpp"

namespace lorvex::query {

inline constexpr std::string_view kDocHealthCountsFileName = "doc_health.json";
inline constexpr std::string_view kDocTableFileName = "doc_table.bin";

// The fields of a files.json entry the documentation listings read (path,
// kind, subsystem, description, whether it is authored, fan-ins), the
// other members left empty.
[[nodiscard]] FileEntry listing_fields(const FileEntry& file);

// One path the counts were given, with the listing fields of its entry of
// files.json (none when the list names it in no entry).
struct DocHealthPath {
  std::string path;
  std::optional<FileEntry> entry;
};

// What the counts take from a run of paths.
struct DocHealthPart {
  DocHealthCounts counts;
  std::vector<SymbolEntry> documented;  // each file's in list order
  std::vector<DocHealthPath> paths;     // a later one of a path stands for it
};

// Made before the lists are read (it takes their stamps and the subsystems),
// fed path by path on any thread, each thread its own part, then finished.
class DocHealthCountsWriter {
 public:
  explicit DocHealthCountsWriter(std::filesystem::path dir);

  // One path: the last entry of files.json naming it (when one does) and
  // its symbols in list order.
  void add_path(DocHealthPart& part, std::string_view path, const FileEntry* file,
                const std::vector<SymbolEntry>& symbols) const;
  // Writes the counts of the parts when the lists are still those stamped;
  // with `complete` false (a path could not be read), or on any failure,
  // leaves none (a cache only: nothing is reported).
  void finish(std::vector<DocHealthPart>& parts, bool complete) const;
  // The same in two steps: the counts laid out, the entries of files.json
  // listed through `lookup` (the table of the lists the counts are of),
  // then written once the lists are those stamped (take_symbols_stamp may
  // come between).
  struct LaidOut {
    bool complete = false;
    std::vector<core::FileStamp> lists;  // the stamps of the lists it was laid out with
    std::string json, table_rest;        // the JSON counts, and the binary table after its stamps
  };
  [[nodiscard]] LaidOut lay_out(std::vector<DocHealthPart>& parts, bool complete, const IndexLookup* lookup) const;
  void write(const LaidOut& laid_out) const;
  // The counts in place laid out as they are, for parts that would give
  // those very counts: the binary table, while it is the one stamped
  // `table`, and the JSON counts, both naming the lists they were made
  // from (which write() then restamps). Not complete when either cannot
  // be read or they name different lists.
  [[nodiscard]] LaidOut laid_out_in_place(const core::FileStamp& table) const;
  // Whether it took the lists' stamps and the subsystems (else finish
  // leaves no counts).
  [[nodiscard]] bool ready() const { return ready_; }
  // The writer of counts made before a new version of symbols.json, the
  // one stamped `symbols`, took the place of the one stamped when it was
  // made: finish then writes them only when that version is there (and
  // the other lists are as they were).
  void take_symbols_stamp(const core::FileStamp& symbols);

 private:
  std::filesystem::path dir_;
  bool ready_ = false;
  std::vector<core::FileStamp> lists_;  // each list's stamp, as stamps_ gives them
  std::string stamps_;
  std::vector<SubsystemIndex> subsystems_;
  std::unordered_set<std::string_view> assigned_;
};

struct DocHealthSource {
  DocHealthCounts counts;
  std::vector<SymbolEntry> documented;  // each file's in list order
  // Every entry of files.json in file order with its listing fields, when
  // the binary table held them.
  std::optional<std::vector<FileEntry>> files;
};

// The counts of `dir` when they describe the lists there now; none when
// missing, damaged or stale.
[[nodiscard]] std::optional<DocHealthSource> read_doc_health_counts(const std::filesystem::path& dir);
// The same, setting `sealed` to the stamp of the binary table of the counts
// when it was read and its seal is sound (the stamp of the very bytes
// checked); none when it is missing, damaged or was not read.
[[nodiscard]] std::optional<DocHealthSource> read_doc_health_counts(const std::filesystem::path& dir,
                                                                    std::optional<core::FileStamp>& sealed);
// The same for the version of symbols.json stamped `symbols` (one held
// open, which another may have replaced since), the other lists as they
// are there now.
[[nodiscard]] std::optional<DocHealthSource> read_doc_health_counts(const std::filesystem::path& dir,
                                                                    const core::FileStamp& symbols);

// Whether the binary table of the counts (the one readers take first) is
// sound and describes the lists there now.
[[nodiscard]] bool doc_table_describes_lists(const std::filesystem::path& dir);


// doc_table_describes_lists, given the stamp `sealed` of a table whose
// seal was found sound: while that table stands, only the lists' stamps it
// starts with are read.
[[nodiscard]] bool doc_table_describes_lists(const std::filesystem::path& dir, const core::FileStamp& sealed);

// The health report from counts read, freshness judged as for the lists.
[[nodiscard]] DocumentationHealth doc_health_of(const std::filesystem::path& root, const DocHealthSource& source);

// The health report of the index folder `dir` of `root` from its counts,
// freshness judged as for the lists; none when the counts cannot serve it.
[[nodiscard]] std::optional<DocumentationHealth> doc_health_beside_index(const std::filesystem::path& root,
                                                                        const std::filesystem::path& dir);

}  // namespace lorvex::query
