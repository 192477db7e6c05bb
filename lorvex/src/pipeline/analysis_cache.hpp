// What generate keeps of each file's analysis for the next generate: the
// card, the slimmed record with its text packed and the packed symbols,
// keyed by the file's path and the hash of the bytes analysed. A file whose text is what the kept
// analysis was made of takes it instead of being parsed again; every later
// stage runs on it as on a fresh analysis, so the index files come out with
// the same bytes. The kept analyses belong to one build of the program and
// one project taxonomy (the fingerprint): under any other, none is taken.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/bytes.hpp"
#include "core/fs.hpp"
#include "lorvex_index/map_document.hpp"
#include "lorvex_index/mapped_file.hpp"
#include "pipeline/pipeline.hpp"

namespace lorvex::pipeline {

// The file under the index folder that holds the kept analyses.
inline constexpr std::string_view kAnalysisCacheName = "analysis.cache";
// The file beside it that names the version of it whose every listed entry
// was found sound (by its sum) or written by the run that wrote it: that
// version's device, inode, size and times. While the kept file is still
// that version, its entries are not summed again.
inline constexpr std::string_view kAnalysisSealName = "analysis.seal";

// What identifies the analysis a build of the program makes of a text: this
// build's identity (its ELF build id, else a hash of the program file) and
// `inputs`, what else the analysis reads (the project taxonomy's bytes).
[[nodiscard]] std::string analysis_fingerprint(std::string_view inputs);
// This build as every cache kept beside the index names the build that
// wrote it (analysis_fingerprint of no inputs), made once: each is taken
// only by the build that wrote it, since another may find things otherwise.
[[nodiscard]] const std::string& kept_build();

// The bytes of the seal that names the kept file of stamp `stamp`.
[[nodiscard]] std::string analysis_seal(const core::FileStamp& stamp);

// One file's kept analysis, as the analysis would have made it.
struct KeptAnalysis {
  FileCard card;
  bool description_authored = false;
  std::uint64_t line_count = 0;  // of the text, as counted_lines counts it
  FileRecord record;  // slimmed, its text packed
};

// An entry of the kept analyses that find() read: its bytes, held in the
// calling thread's buffer until that thread's next find(), where the entry
// lies in its file, and that file (held open for the texts decoded from it).
// Unless `whole`, the bytes of its larger packed texts were not read (they
// hold whatever the buffer did): decode() leaves them in the file anyway.
struct FoundEntry {
  std::string_view bytes;
  std::uint64_t at = 0;
  std::shared_ptr<const Fd> file;
  bool whole = true;
};

// The kept analyses of the last generate. open() reads the table of their
// entries that ends the file, one read of its own; find() reads an entry's
// bytes from the file into the thread's buffer. (A run that takes most
// entries would otherwise hold every page of the file mapped beside what it
// decodes of them.) The packed texts decoded from an entry are not copied
// out of it: each reads its bytes from the file when they are asked for,
// which most never are in a run after a small edit. The writer of the next
// kept analyses never changes the bytes of an entry the table lists (it
// appends past them, or writes a new file), so those reads find what the
// entry held. A file whose table is missing or damaged (a run cut
// short) has its entries' heads walked instead, through a mapping let go
// again. A missing file, one of another fingerprint or one whose head is
// damaged holds none; an entry whose bytes are damaged, or that is not the
// one the table says lies there, is not found. An entry's sum is checked
// only when the seal beside the file does not name it as it is now (it was
// changed since the run that wrote it, or that run was cut short); while it
// does, find() reads none of the larger packed texts' bytes either.
class AnalysisCache {
 public:
  AnalysisCache() = default;
  [[nodiscard]] static std::unique_ptr<AnalysisCache> open(const std::filesystem::path& index_dir,
                                                           std::string_view fingerprint);
  [[nodiscard]] std::size_t size() const { return entries_.size(); }
  // Whether the seal names the file as it was opened: find() then checks
  // no entry's sum.
  [[nodiscard]] bool sealed() const { return sealed_; }
  // The entry for `path` when it was made of a text with `content_hash`
  // and its bytes are sound (safe on any thread).
  [[nodiscard]] std::optional<FoundEntry> find(std::string_view path, std::string_view content_hash) const;
  // The analysis an entry found by find() holds; none when it does not decode.
  // With `heaps`, what it keeps is made in the thread's heaps for it at
  // once, the record's text and calls in the brief one (as a fresh
  // analysis leaves them once moved there), and only what passes is made
  // in the thread's own heap.
  [[nodiscard]] static std::optional<KeptAnalysis> decode(const FoundEntry& entry,
                                                          const KeptHeapHooks* heaps = nullptr);

 private:
  // The table at the file's end, or the walk over the entries' heads when
  // it is not sound; `head_end` is where the first entry starts.
  [[nodiscard]] bool read_table(std::uint64_t head_end);
  void walk_heads(std::uint64_t head_end);
  friend class AnalysisCacheWriter;
  std::shared_ptr<const Fd> fd_;  // held on to by the packed texts decoded from it
  struct stat st_ {};
  // Where the last whole entry ends: what lies past it was cut short.
  std::uint64_t sound_end_ = 0;
  bool sealed_ = false;
  struct Entry {
    std::uint64_t at = 0, size = 0;  // the whole entry, its sum checked on find() unless sealed
    std::string_view hash;
  };
  std::string keys_;  // the table's bytes, or every entry's path and hash end to end
  std::unordered_map<std::string_view, Entry> entries_;
};

// Writes the kept analyses of this generate. Entries are added from any
// thread, in any order; a later entry of a path stands for it.
//
// With no kept analyses of this fingerprint (`previous` empty or absent),
// they go to a new file that replaces the old one on commit(). Otherwise the
// new entries are appended to the file `previous` read, after its last
// whole entry (a cut-short tail is dropped first), and the entries taken
// from it stay where they are: a run that analyses a few files writes only
// theirs (the table that ended the file is cut off first, and a new one
// of the entries taken and added ends it on commit()). Entries no run took
// any more are dropped on commit() when they fill more of the file than
// those still taken, by writing the file anew from the live entries (a
// rename, as above). A run cut short leaves at most an entry cut short at
// the end and no table, which the next open walks its way past.
class AnalysisCacheWriter {
 public:
  [[nodiscard]] static std::unique_ptr<AnalysisCacheWriter> create(const std::filesystem::path& index_dir,
                                                                   std::string_view fingerprint,
                                                                   const AnalysisCache* previous = nullptr);
  // A fresh analysis of `path` (record slimmed, symbols packed).
  void add(std::string_view path, std::string_view content_hash, std::uint64_t line_count, const FileCard& card,
           bool description_authored, const FileRecord& record);
  // An entry found in `previous` (while it is open), kept for the next run.
  void add_entry(const FoundEntry& entry);
  // False when any write failed: the old file then stays as it was, or
  // with an entry cut short at its end. Once the file is whole, the seal
  // beside it names it (a seal not written leaves the next run to sum the
  // entries it takes).
  [[nodiscard]] bool commit();

 private:
  AnalysisCacheWriter() = default;
  struct Placed;
  // Appends an entry's bytes, noting where it lands for the table.
  void append_entry(std::string_view bytes);
  void append(std::string_view bytes);
  // Notes an entry (its whole bytes) lying at `at` for the table, in
  // `placed` with its path and hash in `keys`.
  static void place(std::vector<Placed>& placed, std::string& keys, std::uint64_t at, std::string_view bytes);
  // Adds the entries noted in taken_ to placed_.
  void gather_taken();
  [[nodiscard]] std::string table(std::uint64_t table_at) const;
  [[nodiscard]] bool compact();
  // Writes the seal of the kept file as it now is; `fd` is open on it.
  void seal(int fd) const;
  // The same of the file a commit put at the path.
  void seal_new_file() const;
  std::mutex mutex_;
  std::filesystem::path path_;
  std::optional<core::AtomicFile> file_;  // writing a new file
  // Appending to the kept file: it open for appending and for reading.
  Fd append_fd_, read_fd_;
  std::uint64_t head_size_ = 0, sound_end_ = 0;
  // Where the next appended byte lands in the file.
  std::uint64_t end_ = 0;
  // Every entry the table lists: where it lies, its size, and its path and
  // hash in `keys_`.
  struct Placed {
    std::uint64_t at = 0, size = 0;
    std::size_t key = 0;
    std::uint32_t path_size = 0, hash_size = 0;
  };
  std::vector<Placed> placed_;
  std::string keys_;
  // The entries kept where they lie, noted by each thread in a part of its
  // own (each part's keys apart), and gathered into placed_ on commit(): a
  // run after a small edit keeps tens of thousands of entries, and the
  // workers taking them held each other up on one lock.
  static constexpr std::size_t kTakenParts = 32;
  struct alignas(64) TakenPart {
    std::mutex mutex;
    std::vector<Placed> placed;
    std::string keys;
  };
  std::array<TakenPart, kTakenParts> taken_;
  std::string pending_;
  bool failed_ = false;
};

// The bytes of a packed text as an entry keeps them, and back; false when
// `in` does not start with such bytes. With `at`, where the bytes `in`
// reads lie in their file, the text's bytes are left there (read when they
// are asked for); otherwise they are copied.
void encode_packed_text(const PackedText& text, std::string& out);
[[nodiscard]] bool decode_packed_text(core::ByteReader& in, PackedText& text, const KeptBytesAt* at = nullptr);

}  // namespace lorvex::pipeline
