// The stages of `lorvex generate` after source discovery: file entries with
// their syntax facts, the dependency graph, fan-in and card annotations,
// subsystems, and the index records. Every stage is a value in, value out
// computation; ordering uses ordered containers keyed by path text so that
// one tree always gives the same bytes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/bytes.hpp"
#include "core/fs.hpp"
#include "lorvex_index/config.hpp"
#include "lorvex_index/declared_subsystems.hpp"
#include "lorvex_index/imports.hpp"
#include "lorvex_index/lookup.hpp"
#include "lorvex_index/map_document.hpp"
#include "lorvex_index/records.hpp"
#include "lorvex_index/store.hpp"
#include "lorvex_index/symbols.hpp"
#include "pipeline/open_table.hpp"
#include "varn_ast/facts.hpp"

namespace lorvex {
class Fd;
}  // namespace lorvex

namespace lorvex::pipeline {

// Where the bytes a reader of kept analyses goes through lie: the file they
// were read from, and the offset in it of the reader's first byte.
struct KeptBytesAt {
  std::shared_ptr<const Fd> file;
  std::uint64_t offset = 0;
  const char* first = nullptr;  // the reader's first byte, in memory
};

// Reads `n` bytes at `offset` of `fd` into `buffer`, a thread's buffer used
// again by each read (one grown past a megabyte for a large read is let go
// before a smaller one, so it is not held on to past it). False when they
// cannot all be read.
[[nodiscard]] bool read_into_held_buffer(std::string& buffer, int fd, std::uint64_t offset, std::size_t n);
// Makes `buffer` (such a thread's buffer) `n` bytes long, their values
// left unset, for a caller that reads into it itself.
void size_held_buffer(std::string& buffer, std::size_t n);

// A file's text held compressed: a large tree's sources are kept from their
// analysis until the graph and the call links are done with them, and those
// read each text once or not at all.
class PackedText {
 public:
  PackedText() = default;
  explicit PackedText(std::string_view text);
  [[nodiscard]] std::string unpack() const;
  // The text unpacked to `out`, which has room for size() bytes: false when
  // it could not be (never for a text packed here).
  [[nodiscard]] bool unpack_to(char* out) const;
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  // The text is packed a few megabytes at a time; each such piece unpacks
  // on its own, in order they make the text.
  [[nodiscard]] std::size_t piece_count() const;
  [[nodiscard]] std::size_t piece_size(std::size_t piece) const;
  [[nodiscard]] std::string unpack_piece(std::size_t piece) const;
  // A hash of the packed bytes: equal for equal texts packed alike. Taken
  // once, as the text is packed (or read back with it from the kept
  // analyses): the later stages ask it of every file.
  [[nodiscard]] std::uint64_t digest() const;

  // Packs a text given piece by piece, a few megabytes at a time, so that
  // neither the whole text nor a buffer of its size is ever held.
  class Builder {
   public:
    void append(std::string_view piece);
    [[nodiscard]] PackedText finish();

   private:
    void flush();
    void pack(std::string_view chunk);
    std::string bytes_;    // the frames packed so far, or the text itself once whole_
    std::string pending_;  // what the next frame packs
    std::size_t packed_ = 0;  // text bytes held in bytes_
    bool whole_ = false;
    std::vector<std::size_t> frame_ends_;  // in bytes_, of every frame but the last
  };

  // The bytes the analysis kept between runs holds a packed text as
  // (analysis_cache.hpp).
  friend void encode_packed_text(const PackedText& text, std::string& out);
  friend bool decode_packed_text(core::ByteReader& in, PackedText& text, const KeptBytesAt* at);

 private:
  // The packed bytes from `from` on (`n` of them, or all): of bytes_, or
  // of those left in a file of kept analyses, read back into the calling
  // thread's buffer (until its next call); none when they cannot be read.
  [[nodiscard]] std::optional<std::string_view> bytes(std::size_t from = 0,
                                                      std::size_t n = std::string_view::npos) const;
  std::string bytes_;  // one or more zstd frames, or the text itself
  // A text read back from the kept analyses leaves its bytes in their file
  // until they are asked for (most never are): where they lie in it.
  std::shared_ptr<const Fd> kept_file_;
  std::uint64_t kept_at_ = 0;
  std::size_t kept_size_ = 0;
  std::size_t size_ = 0;
  bool whole_ = false;  // stored as it is (it could not be packed)
  // Where each frame but the last ends in bytes_ (each holds a full frame
  // of text but the last).
  std::vector<std::size_t> frame_ends_;
  // digest(), once the bytes are final.
  std::uint64_t digest_ = 0;
  bool digest_known_ = false;
  [[nodiscard]] std::uint64_t digest_of_bytes() const;
};

// The calls (sites of kind 0) a record keeps for the graph and the call
// links once it is slimmed: the few things they read of each site, with the
// names in one pool per file (a function's name is the caller of every call
// in it).
struct KeptCall {
  std::uint32_t callee = 0, callee_size = 0;
  std::uint32_t caller = 0, caller_size = 0;
  std::uint32_t receiver = 0, receiver_size = 0;
  bool has_receiver = false;
  std::uint64_t line = 0;
};
struct KeptCalls {
  std::string names;
  std::vector<KeptCall> sites;
};

// A symbol's id as the records give it: its kind's prefix, its name, its
// file and its first line ("fn::main@src/app.c:12"), so namesakes on one line
// of two files stay apart; empty for a kind without a prefix. A second
// symbol of one kind, name and line in one file has "#2" after it, and so on.
[[nodiscard]] std::string symbol_stable_id(SymbolKind kind, std::string_view name, std::string_view file,
                                           std::uint64_t start_line);
// The same id added to the end of `out`, and its size: made where it is
// kept, with no string of its own (the call links make millions).
void append_symbol_stable_id(std::string& out, SymbolKind kind, std::string_view name, std::string_view file,
                             std::uint64_t start_line);
[[nodiscard]] std::size_t symbol_stable_id_size(SymbolKind kind, std::size_t name_size, std::size_t file_size,
                                                std::uint64_t start_line);

// A file's symbol records as a large run keeps them from the analysis until
// symbols.json is written: the text of their elements (packed, every call
// list empty) and, for the call links, the id, name, kind, visibility and
// lines of each, with the names back to back in one string. An id is kept
// only when symbol_stable_id does not give it: most of a large header's are
// its constants' "const::NAME@path:line".
struct PackedSymbol {
  std::uint32_t id_at = 0, id_size = 0;
  std::uint32_t name_at = 0, name_size = 0;
  std::uint32_t start_line = 0, end_line = 0;
  SymbolKind kind = SymbolKind::Function;
  Visibility visibility = Visibility::Public;
  bool id_from_name = false;  // the id is symbol_stable_id's, not kept
};
struct PackedSymbols {
  PackedText elements;
  // The names and ids back to back, then the records' bytes, packed as one
  // text: the symbols of a large header run to millions of long names.
  PackedText table;
  std::uint32_t ids_size = 0;
  // The table unpacked into `room`, whose bytes serve one table after
  // another: the names and ids, and the symbols where they lie in it.
  struct Table {
    std::string_view ids;
    std::span<const PackedSymbol> symbols;
  };
  [[nodiscard]] Table unpack_table(std::string& room) const;
};
[[nodiscard]] PackedSymbols pack_symbols(const std::vector<SymbolEntry>& symbols);

// What the later stages read of one call.
struct CallRef {
  std::string_view callee;
  std::string_view caller;
  std::optional<std::string_view> receiver;
  std::uint64_t line = 0;
};

// The per-file analysis record kept for the later stages.
struct FileRecord {
  // The text as read; once the record is slimmed it is held packed, and
  // text_of gives it either way.
  std::string text;
  PackedText packed;
  bool slimmed = false;
  KeptCalls kept_calls;
  varn_ast::FileFacts facts;
  std::vector<varn_ast::DocLink> links;
  std::size_t undocumented = 0;
  // The file's symbol records, built beside its analysis on the same worker
  // (build_symbol_index) so that the symbol list only has to be joined once
  // every file is analysed. collect_symbol_index takes them out (the field is
  // read by nothing else, so the table stays shared read-only meanwhile) and
  // builds them itself for a record that has none.
  mutable std::optional<std::vector<SymbolEntry>> symbols;
  // The same records packed, when the run asked for them so
  // (build_file_entries' `pack_symbols`); write_packed_symbols writes them.
  std::optional<PackedSymbols> packed_symbols;
  // The public types and statics (quality.json's documentable items besides
  // the functions), counted when the record is slimmed: the lists
  // themselves are then dropped.
  std::optional<std::size_t> public_types_and_statics;
  // What quality.json and style.json read of the functions, counted when the
  // record is slimmed: only the methods (the call links read their owners)
  // are kept of the list then.
  struct FunctionCounts {
    std::size_t count = 0;
    std::uint64_t max_cognitive_complexity = 0;
    std::size_t documentable = 0;  // public, and no trait implementation
  };
  std::optional<FunctionCounts> function_counts;
};

// The record's function counts, whether it is slimmed or not.
[[nodiscard]] FileRecord::FunctionCounts function_counts_of(const FileRecord& record);

// Drops what no stage after the per-file analysis reads of a record whose
// symbols are built: on a large tree the records of every file are held
// until the index files are written. Kept: the text (packed), the methods
// (name, owner and lines), the calls (those that are calls, as KeptCalls),
// the annotations of the context and the counts the later stages need.
void slim_record(FileRecord& record);

// Frees a slimmed record's text and calls once the last stages that read
// them (the graph, the call links and style.json) are done: on a large tree
// they are most of what is held of each file. The record then reads as one
// with an empty text and no calls.
void release_text_and_calls(FileRecord& record);

// The record's text: a view of it, unpacked into `scratch` when the record
// holds it packed.
[[nodiscard]] std::string_view text_of(const FileRecord& record, std::string& scratch);
// A key of the text a record holds, as the tables kept between runs check
// it (without unpacking it).
[[nodiscard]] std::uint64_t record_text_key(const FileRecord& record);

// The record's calls (sites of kind 0) in order, whether it is slimmed or
// not.
[[nodiscard]] std::vector<CallRef> calls_of(const FileRecord& record);
[[nodiscard]] bool has_calls(const FileRecord& record);

// Keyed by the card path (relative, forward slashes).
using FactsTable = std::map<std::string, FileRecord, std::less<>>;

// Every name some call of the given records names (their views, which live
// as long as the records), gathered on the pool into tables split by hash.
// Asked of every symbol of a large tree, most of them names no call makes:
// a name not called costs one look at a flat table of hashes, its text is
// compared only when the hashes agree.
struct KeptCalledNames;
class CalledNames {
 public:
  explicit CalledNames(const std::vector<const FileRecord*>& records);
  // The names some call of a record of `facts` names, with each record
  // whose path and text are the ones kept in called.cache under
  // `kept.folder` (by this build) taken as the names it called then; the
  // others' calls are read again, and this run's names are kept in turn.
  CalledNames(const FactsTable& facts, KeptCalledNames& kept);
  [[nodiscard]] bool contains(std::string_view name) const;
  // The same, with the name's hash (name_hash) known.
  [[nodiscard]] bool contains(std::string_view name, std::uint64_t hash) const;
  [[nodiscard]] std::size_t size() const;
  // The names are split by the high bits of their hash into kShards parts:
  // the part a hash picks, and how many names a part holds.
  static constexpr std::size_t kShards = 64;
  [[nodiscard]] static std::size_t shard_of_hash(std::uint64_t hash);
  [[nodiscard]] std::size_t shard_size(std::size_t shard) const {
    return shards_[shard].kept_size + shards_[shard].names.size();
  }
  // Whether the packed symbols of `path`, whose table's digest is `digest`
  // (PackedText::digest), have none a call can link, known without reading
  // them: the last run found none in the same table, and no name is called
  // now that was not then. Always false for names not read from called.cache.
  [[nodiscard]] bool unlinked_still(std::string_view path, std::uint64_t digest) const;
  // Keeps this run's names in called.cache for the next run (the job in
  // `kept.writing`), with the paths whose packed symbols had none a call
  // links and their tables' digests, in path order. Only for names read
  // with a kept file (the second constructor), once.
  void keep(KeptCalledNames& kept, std::vector<std::pair<std::string_view, std::uint64_t>> unlinked);

 private:
  struct Shard {
    // The table of the names kept from the last run, as called.cache lays
    // it out (mapped): its entries are those names' numbers there.
    std::span<const OpenTable::Slot> kept;
    std::size_t kept_size = 0;
    // The names no such table holds, every one called.
    std::vector<std::string_view> names;
    OpenTable table{0};
  };
  [[nodiscard]] std::string_view kept_name(std::size_t n) const {
    const std::uint32_t begin = n == 0 ? 0 : kept_ends_[n - 1];
    return kept_chars_.substr(begin, kept_ends_[n] - begin);
  }
  // Two bits of each name's hash set in a table of bits small enough to
  // stay in the cache: most names asked of are called by no record, and
  // one with either bit unset is known not to be one without a look at
  // the shards' tables. Sized for a number of names before any is added;
  // names may be added from several threads at once.
  void size_filter(std::size_t names);
  void filter_add(std::uint64_t hash);
  // The same from one thread only, while no other reads or adds.
  void filter_add_alone(std::uint64_t hash);
  [[nodiscard]] bool may_hold(std::uint64_t hash) const;
  std::vector<Shard> shards_;
  // The kept names' bytes, back to back, and where each ends in them.
  const std::uint32_t* kept_ends_ = nullptr;
  std::string_view kept_chars_;
  std::size_t kept_count_ = 0;
  // Per kept name, whether a record calls it still: a kept name no record
  // calls any more stays in its table, unmarked. Empty: every one is.
  std::vector<std::uint8_t> kept_called_;
  std::vector<std::uint64_t> filter_;
  std::uint64_t filter_mask_ = 0;
  // The paths whose packed symbols the last run linked none of, and their
  // tables' digests, in path order; empty when a name is called now that
  // was not then.
  std::vector<std::pair<std::string_view, std::uint64_t>> unlinked_before_;
  // What keep() writes, from the second constructor.
  std::function<void(KeptCalledNames&, std::vector<std::pair<std::string_view, std::uint64_t>>)> keep_;
  // What the kept names are views of.
  std::shared_ptr<const void> kept_;
  std::shared_ptr<const std::string> added_;
};

// The called names a generate kept for the next ("called.cache"), beside
// the kept links: `read_again` is how many records' calls were read (none
// when the kept file could not serve), `writing` the job that keeps this
// run's.
inline constexpr std::string_view kKeptCalledNamesFileName = "called.cache";
struct KeptCalledNames {
  std::filesystem::path folder;
  std::optional<std::size_t> read_again;
  std::future<void> writing;
};


// What the generator knows about a card beyond its serialised fields.
struct CardExtras {
  bool hotspot = false;
  float risk_score = 0.0f;
  std::optional<std::string> legend_tag;
  bool description_authored = false;  // written by the author, not a stock text
  // The line count and content hash of the bytes the analysis read, taken
  // by the worker that read them (project.json's counts and hashes).
  std::uint64_t line_count = 0;
  std::optional<std::string> content_hash;
};
using CardExtrasTable = std::map<std::string, CardExtras, std::less<>>;

// What one source file may cost the analysis: past these the file is left
// out of the map with a warning naming it. Tree-sitter takes tens of bytes
// of memory per byte of dense code, so a file is bounded as a whole; and a
// line of a mebibyte is minified or generated code (a bundle, a data dump),
// whose symbols and excerpts would only flood the map and style.json.
inline constexpr std::uint64_t kMaxSourceFileBytes = std::uint64_t{64} << 20;
inline constexpr std::size_t kMaxSourceLineBytes = std::size_t{1} << 20;
// The most of one line a style excerpt keeps.
inline constexpr std::size_t kMaxExcerptLineBytes = 1024;
// The length of the longest line of `text`, its line feed not counted.
[[nodiscard]] std::size_t longest_line_bytes(std::string_view text);

// The stamps the walk of this run took of the files it found, in path
// order (ascending, as the walk lists them); none for a file the walk
// could not stamp.
struct WalkStamps {
  std::vector<std::string> paths;
  std::vector<std::optional<core::FileStamp>> stamps;  // one per path
  // The walk's stamp of `path`; null when it was not walked or not stamped.
  [[nodiscard]] const core::FileStamp* find(std::string_view path) const;
};

struct FileEntriesResult {
  MapDocument document;
  FactsTable facts;
  CardExtrasTable extras;
  std::size_t reused = 0;    // files whose kept analysis was taken
  std::size_t unread = 0;    // of those, the files taken by their stamps, never read
  std::size_t analysed = 0;  // files parsed
  WalkStamps walked;         // the stamps the walk took, which later stages may take as the files' now
};

// The analyses the last generate kept and the writer of this run's
// (analysis_cache.hpp); either may be absent.
class AnalysisCache;
class AnalysisCacheWriter;
struct KeptAnalyses {
  const AnalysisCache* previous = nullptr;
  AnalysisCacheWriter* next = nullptr;
  // When valid, the two above are filled in on another thread (the last
  // run's analyses are opened while the tree is walked): neither is read
  // before it is ready.
  std::shared_future<void> ready;
};

// Where what is kept of each file's analysis is allocated. Most of what
// analysing a file allocates (its tree, lists, texts) is gone when the file
// is done, while what is kept of it (card, record) lives to the end of the
// run: from one heap, the kept pieces would pin the pages of the passing
// ones. With hooks installed, a worker copies what it keeps into a heap
// that holds nothing else, and the pages of the passing allocations are
// wholly free again for the next file; without them (the default) the kept
// values stay where the analysis made them.
struct KeptHeapHooks {
  void (*enter)() = nullptr;  // makes the thread's kept heap its default
  void (*leave)() = nullptr;  // makes the thread's own heap its default again
  // Makes the thread's heap for what is kept only until the call links are
  // found (each record's text and calls) its default: released long before
  // the rest, they leave their pages wholly free rather than scattered among
  // those of the rest.
  void (*enter_brief)() = nullptr;
  // Hands back to the system what the thread's heaps hold free, the kept
  // pieces other threads freed included: only the thread can.
  void (*collect)() = nullptr;
  // Has pages that fall free go back to the system at once (true), or after
  // the short delay the analysis of the files wants (false); for every
  // thread.
  void (*hand_back_at_once)(bool) = nullptr;
};
void set_kept_heap_hooks(const KeptHeapHooks& hooks);
// Has the calling thread and every worker of the pool hand back the memory
// their heaps hold free (the workers each as soon as they are between jobs),
// after a stage freed much of what the workers' heaps held: a worker that
// stays idle would otherwise keep it to the end of the run.
void collect_freed_memory();
// The same for the calling thread alone: a worker inside a long job, which
// takes no chore until it leaves the job, hands back what other threads
// freed into its heaps meanwhile.
void collect_own_freed_memory();
// While one is held, pages that fall free go back to the system at once.
// The analysis of the files frees a tree a file and wants the pages again
// for the next one, but the stages after it free each large table once;
// there a page held back for the short delay stays resident until its
// segment next frees something, which may be never, and so sits beside
// what those stages build.
class PagesHandedBackAtOnce {
 public:
  PagesHandedBackAtOnce();
  ~PagesHandedBackAtOnce();
  PagesHandedBackAtOnce(const PagesHandedBackAtOnce&) = delete;
  PagesHandedBackAtOnce& operator=(const PagesHandedBackAtOnce&) = delete;
};

// Progress callback: files done, files total.
using Progress = std::function<void(std::size_t, std::size_t)>;

// Runs body(0) .. body(count - 1) on the hardware's threads; each index once.
// The bodies must write only to their own slots.
void for_each_index(std::size_t count, const std::function<void(std::size_t)>& body);

[[nodiscard]] std::string layer_name(std::uint8_t number);
[[nodiscard]] std::uint8_t layer_for_path(std::string_view rel_path);

// Discovers and analyses the source files on `threads` workers.
// With `pack_symbols`, each record keeps its symbols packed rather than as
// records (for write_packed_symbols). With kept analyses (packed symbols
// only), a file whose text is the one a kept analysis was made of takes it
// rather than being parsed, and every file's analysis is kept for the next
// run; a file still as the index's stamps found it (stamped_hashes) is taken
// by the hash they give, without being read.
[[nodiscard]] FileEntriesResult build_file_entries(const std::filesystem::path& root, const Config& config,
                                                   unsigned threads, const Progress& progress = {},
                                                   bool pack_symbols = false, const KeptAnalyses& kept = {});

// Dependency graph.
[[nodiscard]] std::vector<std::string> workspace_module_roots(const std::filesystem::path& root);
[[nodiscard]] std::vector<RawImport> script_imports(std::string_view text, std::string_view path, const KnownFiles& known);
// Known files by file name, so that an include is matched against the files
// of its own name rather than the whole tree: every known path with the hash
// of its file name, in one list ordered by those hashes (no path is copied;
// the index reads the set it was made of, which must outlive it).
class NameIndex {
 public:
  struct Entry {
    std::uint64_t hash;  // of the path's file name
    const std::string* path;
  };
  NameIndex() = default;
  explicit NameIndex(const KnownFiles& known);
  // Calls `each` with every known path whose file name is `name`.
  template <class Each>
  void each_named(std::string_view name, Each&& each) const {
    const std::uint64_t hash = name_hash(name);
    auto at = std::lower_bound(entries_.begin(), entries_.end(), hash,
                               [](const Entry& e, std::uint64_t h) { return e.hash < h; });
    for (; at != entries_.end() && at->hash == hash; ++at)
      if (file_name_of(*at->path) == name) each(*at->path);
  }
  // The file name of a path: what follows its last slash.
  [[nodiscard]] static std::string_view file_name_of(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
  }

 private:
  std::vector<Entry> entries_;
};
[[nodiscard]] NameIndex index_by_file_name(const KnownFiles& known);
[[nodiscard]] std::vector<RawImport> c_include_imports(std::string_view text, std::string_view path,
                                                       const KnownFiles& known, const NameIndex* names = nullptr);
[[nodiscard]] std::vector<RawImport> rust_imports(std::string_view text, std::string_view path,
                                                  const std::vector<std::string>& module_roots);
[[nodiscard]] std::vector<RawImport> go_imports(std::string_view text, std::string_view path,
                                                const std::optional<std::string>& module_path, const KnownFiles& known);
[[nodiscard]] bool contains_word(std::string_view text, std::string_view word);
[[nodiscard]] bool is_precompiled_header(std::string_view path);
// Lines for the user ("warning: skipping <file>: ...", or no edges found in
// a tree of several files) go to `warnings` when given; the command prints
// them.
// What each node's text gives the graph, kept beside the index
// ("imports.bin") so that `deps` need not read every source file again:
// the node list, the module roots the imports were resolved against, and
// each node's edges found in its text (its imports, and for Go and Swift
// the exports it uses), as numbers into the node list, in the graph's order.
struct KeptEdge {
  std::uint32_t to = 0;
  GraphEdgeKind kind = GraphEdgeKind::Import;
  bool intra_package = false;
  friend bool operator==(const KeptEdge&, const KeptEdge&) = default;
};
// The call edges each node's calls gave a generate, and what they were
// found from: the node list, the exports of every card that exports a
// name, and each node's text.
struct KeptCallEdges {
  std::uint64_t nodes_key = 0, exports_key = 0;
  std::vector<std::uint64_t> text_keys;  // per node; 0 for a node without a record
  // Per node, the key of its card's exports that exports_key folds in; 0
  // when it has none (no exports, no record, or more than one card). While
  // the nodes and the node's text are the same, the next run takes it
  // rather than reading the names again.
  std::vector<std::uint64_t> export_keys;
  std::vector<std::uint32_t> begin;      // node i's are targets[begin[i], begin[i + 1])
  std::vector<std::uint32_t> targets;    // node numbers, in the order its calls found them
};
// The first card to export each name, per language family, as the table
// of every exported name found them: each first export's name hash and
// number among its family's exports (counted across the exporting node
// cards' lists in card order), in the order of the hashes (of which
// exporters.cache keeps the high halves). Kept beside the
// index ("exporters.cache") for the exports `exports_key` names, so that a
// run whose exports are the ones kept finds the exporters of the few names
// it looks up again without a pass over every export.
struct KeptExporters {
  struct First {
    std::uint64_t hash = 0;
    std::uint32_t export_number = 0;
  };
  struct Family {
    std::uint8_t family = 0;
    std::vector<First> firsts;
  };
  // What the writer does with exporters.cache: leaves it as it is (it still
  // stands, or no table was made) or writes `families`.
  enum class Write : std::uint8_t { Leave, Families };
  Write write = Write::Leave;
  std::uint64_t exports_key = 0;
  std::vector<Family> families;
};
struct KeptImports {
  std::vector<std::string> nodes;
  std::vector<std::string> module_roots;
  std::optional<std::string> go_module;
  std::vector<std::uint32_t> begin;  // node i's edges are edges[begin[i], begin[i + 1])
  std::vector<KeptEdge> edges;
  std::vector<char> read;  // whether node i's text could be read
  KeptCallEdges calls;     // filled by a graph built with facts
  KeptExporters exporters;  // likewise
  // Node i's file stamp when `stamped[i]` is set: the graph found it still
  // the one imports.bin recorded (and current then), so the stamp is kept
  // as it is rather than taken from the file again. Empty when imports.bin
  // did not serve.
  std::vector<core::FileStamp> stamps;
  std::vector<char> stamped;
};
inline constexpr std::string_view kKeptImportsFileName = "imports.bin";
inline constexpr std::string_view kKeptCallEdgesFileName = "calls.cache";
inline constexpr std::string_view kKeptExportersFileName = "exporters.cache";

// With `read_again`, a node whose edges imports.bin keeps (written by this
// build, for the same nodes and module roots) and whose file's stamp is
// still the one recorded there takes those edges instead of reading its
// text; `read_again` is set to the number of nodes read, or to none when
// imports.bin could not serve and every node was read. Likewise with
// `calls_again`, while the nodes and every card's exports are the ones
// calls.cache (of this build) kept, a node whose text is the one kept there
// takes its kept call edges instead of looking up its calls;
// `calls_again` is set to the number of nodes whose calls were looked up,
// or to none when calls.cache could not serve; `exporters_kept` is set to
// whether those calls' callees were found through the first exporters
// exporters.cache kept for the same exports.
[[nodiscard]] DependencyGraph build_dependency_graph(const std::filesystem::path& root, const MapDocument& document,
                                                     const FactsTable* facts = nullptr,
                                                     std::vector<std::string>* warnings = nullptr,
                                                     KeptImports* kept = nullptr,
                                                     std::optional<std::size_t>* read_again = nullptr,
                                                     std::optional<std::size_t>* calls_again = nullptr,
                                                     const WalkStamps* walked = nullptr,
                                                     bool* exporters_kept = nullptr);
// Writes <root>/.lorvex/imports.bin from what build_dependency_graph kept,
// with each node's stamp (device, inode, size and times) as it is now, or
// as `kept` holds it for a node it marks stamped. A
// node changed less than kStampGranularityNs before `reads_began` (when the
// reads its edges came from began) is recorded as not current, so that an
// edit in the same tick as the read is never missed. With the call edges
// `kept` holds, writes calls.cache beside it too (unless its bytes would
// not change), and exporters.cache as `kept.exporters` says. A cache only:
// a failure to write any of them is ignored.
void write_kept_imports(const std::filesystem::path& root, const KeptImports& kept, std::int64_t reads_began);
// A key of the graph build_dependency_graph filled `kept` beside (with
// facts): its nodes, each node's import edges and calls' targets, which
// give every edge of the graph in its order, and the exports of the cards
// the calls were looked up in (every card that is a node); none when `kept`
// holds no call edges. Two graphs with one key have the same nodes and
// edges, and their node cards the same export lists.
[[nodiscard]] std::optional<std::uint64_t> kept_graph_key(const KeptImports& kept);
// The graph build_dependency_graph(root, document) gives, without facts:
// each node whose stamp is still the one imports.bin records takes its
// edges from there, every other node is read as before (all the Go and
// Swift files once one of them is, as their exports wire them to each
// other). The whole tree is read when imports.bin is missing, damaged or
// was made for another node list or other module roots.
[[nodiscard]] DependencyGraph kept_dependency_graph(const std::filesystem::path& root, const MapDocument& document);
// Brings <root>/.lorvex/imports.bin up to date after a refresh of `paths`:
// those nodes (and any whose stamp was not current) are read again and
// their edges and stamps recorded; every other node keeps its own unread.
// Nothing when there is no sound imports.bin for the module roots now.
void refresh_kept_imports(const std::filesystem::path& root, const std::vector<std::string>& paths,
                          std::int64_t reads_began);

// Fan-in and card annotation.
using FanIn = std::map<std::string, std::uint64_t, std::less<>>;
[[nodiscard]] FanIn count_fan_in(const DependencyGraph& graph);
[[nodiscard]] FanIn count_weighted_fan_in(const DependencyGraph& graph);
[[nodiscard]] std::map<std::string, TopologyTag, std::less<>> classify_topology(const DependencyGraph& graph);
void annotate_file_cards(MapDocument& document, CardExtrasTable& extras, const DependencyGraph& graph);
// annotate_file_cards, and count_fan_in and count_weighted_fan_in of the same
// graph, from one numbering of its paths.
struct FanInTables {
  FanIn fan_in, weighted;
};
[[nodiscard]] FanInTables annotate_and_count_fan_in(MapDocument& document, CardExtrasTable& extras,
                                                    const DependencyGraph& graph);
void describe_shared_cards(MapDocument& document);
[[nodiscard]] std::string render_dependency_graph(const DependencyGraph& graph, const MapDocument& document,
                                                  std::uint64_t threshold);

// Subsystems.
struct DetectedSubsystems {
  std::vector<SubsystemIndex> subsystems;
  std::optional<std::string> flat_repo_note;
};
// The dense clusters of a tree's files need only the card paths and the
// graph: they can be found while the file entries are still being built,
// and handed to the functions below, which take them when they were found
// for the same clusterable files (and find them again otherwise).
struct DenseCluster {
  std::vector<std::uint32_t> members;  // positions in ClusterDraft::paths, in order
  double density = 0.0;
  std::uint32_t external_callers = 0;
};
struct ClusterDraft {
  std::vector<std::string> paths;  // the clusterable files, in path order, each once
  std::vector<DenseCluster> clusters;
};
// The file beside the index that keeps the dense clusters a generate found.
inline constexpr std::string_view kKeptClustersFileName = "clusters.cache";
// With `kept_folder`, the clusters kept there (by this build) stand when the
// clusterable files are as many and the edges among them the same as they
// were found from, and the clusters found are kept there in turn; `kept`,
// when given, is set to whether the kept ones stood.
[[nodiscard]] ClusterDraft draft_density_clusters(const MapDocument& document, const DependencyGraph& graph,
                                                  const std::filesystem::path* kept_folder = nullptr,
                                                  bool* kept = nullptr);
[[nodiscard]] DetectedSubsystems density_cluster_subsystems(const std::vector<FileEntry>& entries,
                                                            const DependencyGraph& graph,
                                                            const ClusterDraft* draft = nullptr);
[[nodiscard]] std::vector<SubsystemIndex> cargo_workspace_subsystems(const std::filesystem::path& root,
                                                                     const std::vector<FileEntry>& entries);
[[nodiscard]] std::vector<SubsystemIndex> go_work_subsystems(const std::filesystem::path& root,
                                                             const std::vector<FileEntry>& entries);
// Subsystems declared in <root>/lorvex.toml: resolve_declared_subsystems and
// subsystem_name_match in lorvex_index/declared_subsystems.hpp.
// Interface symbols (kept when declared) and external callers of each subsystem.
void assign_files_to_subsystems(std::vector<SubsystemIndex>& subsystems, const std::vector<FileEntry>& entries,
                                const DependencyGraph& graph);
[[nodiscard]] DetectedSubsystems detect_subsystems(const std::filesystem::path& root,
                                                   const std::vector<FileEntry>& entries, const DependencyGraph& graph,
                                                   const ClusterDraft* draft = nullptr);
// The file beside the index that keeps the subsystems a generate detected,
// and what it holds: the key they were found from and the subsystems.
inline constexpr std::string_view kKeptSubsystemsFileName = "subsystems.cache";
struct KeptSubsystems {
  std::uint64_t key = 0;
  DetectedSubsystems detected;
};
// What the file in `kept_folder` holds when this build wrote it; none when
// it is missing or damaged. It can be read before the key is known.
[[nodiscard]] std::optional<KeptSubsystems> read_kept_subsystems(const std::filesystem::path& kept_folder);
// detect_subsystems, keeping what it found in `kept_folder` for the next
// run. When no workspace declares the subsystems, those `kept_before`
// gives (read_kept_subsystems) stand while every entry's path, kind and
// hotspot flag and the graph (by `graph_key`, kept_graph_key: its nodes,
// edges and node cards' exports) are the ones they were found from; only
// when they do not are the clusters asked of `draft`. `kept`, when given,
// is set to whether the kept ones stood.
[[nodiscard]] DetectedSubsystems detect_subsystems_keeping(
    const std::filesystem::path& root, const std::vector<FileEntry>& entries, const DependencyGraph& graph,
    std::uint64_t graph_key, const std::function<const ClusterDraft*()>& draft,
    const std::function<std::optional<KeptSubsystems>()>& kept_before, const std::filesystem::path& kept_folder,
    bool* kept = nullptr);

// Index records.
[[nodiscard]] std::vector<FileEntry> build_file_index(const MapDocument& document, const CardExtrasTable& extras,
                                                      const FanIn& fan_in, const FanIn& weighted);
// The same, moving each card's export list into its entry (a large tree's
// headers export millions of names) and leaving the card's empty; nothing
// else of the document changes.
[[nodiscard]] std::vector<FileEntry> take_file_index(MapDocument& document, const CardExtrasTable& extras,
                                                     const FanIn& fan_in, const FanIn& weighted);
// Each entry's key, of every field its files.json element is made from
// (draft_file_entries keeps files.json's elements by them): equal keys for
// equal entries, made over the pool.
// With them, in the same pass, the key of each entry's fields the Markdown
// map shows: every field but the analysis, evidence and summary, which
// only files.json carries (a call added in a body changes an entry's
// analysis alone).
struct FileEntryKeys {
  std::vector<std::uint64_t> entries, shown;
};
[[nodiscard]] FileEntryKeys file_entry_keys(const std::vector<FileEntry>& entries);
// The key of everything the Markdown map of `document` is rendered from:
// its name, purpose, legend and layers with each card's path and topology,
// the shown keys of its entries (file_entry_keys of the entries made from
// its cards, in card order) and the subsystems; the dependency section is
// keyed apart (dependency_section_key).
[[nodiscard]] std::uint64_t map_inputs_key(const MapDocument& document, const std::vector<std::uint64_t>& entry_keys,
                                           const std::vector<SubsystemIndex>& subsystems);
// The key of what render_dependency_graph reads: the graph's node paths and
// edges, and the cards' paths and subprojects under their layers.
[[nodiscard]] std::uint64_t dependency_section_key(const DependencyGraph& graph, const MapDocument& document);
[[nodiscard]] std::vector<SymbolEntry> build_symbol_index(std::string_view rel_path, const FileRecord& record);
// The symbol records of a run, file by file in card order. The per-file
// lists stay as the analysis built them: joining tens of thousands of records
// into one array would move every one of them. `all` points at each record,
// in list order.
struct SymbolLists {
  std::vector<std::vector<SymbolEntry>> files;
  std::vector<SymbolEntry*> all;
};
[[nodiscard]] SymbolLists collect_symbol_lists(const FactsTable& facts, const MapDocument& document);
// The packed symbols of the files that have a card, in card order, taken
// out of their records for write_packed_symbols: from then on they are the
// writer's alone, and the records hold none. `path` points at the card's
// path in the document they were taken by, which must outlive them.
struct PackedSymbolFiles {
  struct File {
    const std::string* path = nullptr;
    std::optional<PackedSymbols> symbols;
  };
  std::vector<File> files;
};
[[nodiscard]] PackedSymbolFiles take_packed_symbols(FactsTable& facts, const MapDocument& document);
// The file beside the index that keeps the call links a generate resolved,
// by file, for the next run.
inline constexpr std::string_view kKeptLinksFileName = "links.cache";
// Where the links of the last run are kept and what they served: whether
// the kept file could (it was there, whole and of this build), and how many
// files of the families it keeps had their calls resolved again or took
// the kept pairs.
// The run's own links are written to the folder beside the rest of its
// work, by `writing`, which the caller waits for.
struct KeptLinks {
  std::filesystem::path folder;
  bool served = false;
  std::size_t resolved = 0, taken = 0;
  std::future<void> writing;
  // The called names the links are asked of, kept beside them.
  KeptCalledNames called;
  // Those names when start_called_names began gathering them ahead of the
  // links, which then take them from here once `names_gathered` is set.
  std::optional<CalledNames> names;
  std::shared_future<void> names_gathered;
};
// Begins gathering, on a thread of its own, the names the calls of `facts`
// name (with what called.cache under `kept.folder` kept, as the links would
// gather them): they read only the records' texts and calls, so they are
// gathered while the packed symbols are taken out of the records and
// unpacked. `facts` keeps its records, and `kept` stays, until
// `kept.names_gathered` is set (whether or not the links take the names).
void start_called_names(const FactsTable& facts, KeptLinks& kept);
// Links the calls of packed symbols (as link_symbol_calls links the
// records of `facts`) and writes symbols.json with the same bytes
// write_symbols_file gives the linked records. Only the symbols a call can
// link are unpacked: every function, and each other symbol whose name some
// call names. Each file's symbols are freed as soon as they are done with:
// the table of names and lines once its linkable symbols are taken, the
// elements once the file's part of the text is made. `linked`, when given,
// is called once the links are found: from then on nothing of the records
// is read.
[[nodiscard]] core::Status write_packed_symbols(const std::filesystem::path& path, PackedSymbolFiles symbols,
                                                const FactsTable& facts, const MapDocument& document,
                                                const DependencyGraph* graph, const std::function<void()>& linked = {});
// The same with the graph given once it is built: the symbols are unpacked
// and the called names gathered while it is, and `graph()` is asked for it
// (nullptr for none) only when the calls are linked.
// Beside the file it keeps, in "symbols.keys", the stretch of every file's
// entries and a key of what made them (its packed elements and linked
// lists). A file whose key is the one kept beside the version being
// replaced has its stretch copied from that version rather than made again
// (the bytes are the same). The keys also name the links' layout (every
// pair, and which symbols of each file a call can link): with the layout
// and every file's packed elements as they were, every file's lists are
// too, and the stretches are taken without the lists being made;
// `made`, when given, is set to the number of
// files whose entries were made, and `splice`, when given, to how the new
// version was made from the one before (for the look-up table).
[[nodiscard]] core::Status write_packed_symbols(const std::filesystem::path& path, PackedSymbolFiles symbols,
                                                const FactsTable& facts, const MapDocument& document,
                                                const std::function<const DependencyGraph*()>& graph,
                                                const std::function<void()>& linked = {}, std::size_t* made = nullptr,
                                                SymbolsSplice* splice = nullptr, KeptLinks* kept_links = nullptr);
// After a refresh replaced symbols.json as `moved` tells: the keys kept
// beside the version it replaced, moved with the entries it copied over, so
// that the next run still copies those; the refreshed files' are dropped.
// Keys that did not describe the version replaced are left as they are
// (they describe none).
void carry_symbol_keys(const std::filesystem::path& symbols, const SymbolsMoved& moved);
// The same records joined into one list.
[[nodiscard]] std::vector<SymbolEntry> collect_symbol_index(const FactsTable& facts, const MapDocument& document);
// `graph` gives the headers each C and C++ file includes, which bound the
// calls between their files; without it those calls are bound by name alone.
// `called`, when given, holds at least the names the calls of the facts name
// (else they are gathered here).
void link_symbol_calls(const std::vector<SymbolEntry*>& symbols, const FactsTable& facts, const MapDocument& document,
                       const DependencyGraph* graph = nullptr, const CalledNames* called = nullptr);
// The calls link_symbol_calls links, as (caller, callee) positions in
// `symbols`, in the order it applies them.
[[nodiscard]] std::vector<std::pair<std::size_t, std::size_t>> call_link_pairs(
    const std::vector<SymbolEntry*>& symbols, const FactsTable& facts, const MapDocument& document,
    const DependencyGraph* graph = nullptr, const CalledNames* called = nullptr);
// What the links read of a symbol, its texts held elsewhere.
struct LinkableSymbol {
  std::string_view stable_id, name, file;
  SymbolKind kind = SymbolKind::Function;
  Visibility visibility = Visibility::Public;
  std::uint32_t start_line = 0, end_line = 0;
  // Its place among all of its file's symbols: while the file's text is the
  // same (and so are all of its symbols), the places of those a call can
  // link say which they are.
  std::uint32_t place = 0;
  // The name's hash (name_hash), taken once where the symbol is made and
  // read by every table of names the links look it up in.
  std::uint64_t name_hash = 0;
};
[[nodiscard]] std::vector<std::pair<std::size_t, std::size_t>> call_link_pairs(
    const std::vector<LinkableSymbol*>& symbols, const FactsTable& facts, const MapDocument& document,
    const DependencyGraph* graph = nullptr, const CalledNames* called = nullptr);
// The same with the graph asked of `graph()` only once the tables that need
// no graph are built (so that they are built while it is). With `kept`,
// the pairs of a file whose text, includes and linkable symbols (by their
// places) and the symbols its calls name are as the last run kept them are
// taken from there (the same pairs), and this run's are kept in turn.
// `found`, when given, is called as soon as the calls are resolved: from
// then on nothing of the records is read (the tables the pairs were found
// through are freed after it).
[[nodiscard]] std::vector<std::pair<std::size_t, std::size_t>> call_link_pairs(
    const std::vector<LinkableSymbol*>& symbols, const FactsTable& facts, const MapDocument& document,
    const std::function<const DependencyGraph*()>& graph, const CalledNames* called, KeptLinks* kept = nullptr,
    const std::function<void()>& found = {});
// Each symbol's call lists as positions rather than identifiers: its
// callees and its callers in call order, each identifier once (at its first
// occurrence; the later ones are marked as repeats).
struct CallLinks {
  static constexpr std::uint32_t kRepeat = 0xffffffffU;
  std::vector<std::uint32_t> callee_starts, callees;  // symbol s: [starts[s], starts[s + 1])
  std::vector<std::uint32_t> caller_starts, callers;
  class Positions {
   public:
    Positions(const std::uint32_t* begin, const std::uint32_t* end) : begin_(begin), end_(end) { skip(); }
    Positions begin() const { return *this; }
    Positions end() const { return {end_, end_}; }
    std::uint32_t operator*() const { return *begin_; }
    Positions& operator++() {
      ++begin_;
      skip();
      return *this;
    }
    bool operator==(const Positions& other) const { return begin_ == other.begin_; }
    [[nodiscard]] bool empty() const { return begin_ == end_; }

   private:
    void skip() {
      while (begin_ != end_ && *begin_ == kRepeat) ++begin_;
    }
    const std::uint32_t* begin_;
    const std::uint32_t* end_;
  };
  [[nodiscard]] Positions callees_of(std::size_t s) const {
    return {callees.data() + callee_starts[s], callees.data() + callee_starts[s + 1]};
  }
  [[nodiscard]] Positions callers_of(std::size_t s) const {
    return {callers.data() + caller_starts[s], callers.data() + caller_starts[s + 1]};
  }
};
// The pairs (caller, callee) of `count` symbols grouped into their lists;
// `id_of` gives a symbol's identifier.
[[nodiscard]] CallLinks group_call_links(std::size_t count, const std::vector<std::pair<std::size_t, std::size_t>>& pairs,
                                         const std::function<std::string_view(std::size_t)>& id_of);
// The family of languages a file's calls stay within: C and C++;
// TypeScript and JavaScript; each other language alone. A call never links
// a file or a symbol to one of another family.
enum class LanguageFamily : std::uint8_t { None, CLike, Script, Rust, Go, Python, Swift };
[[nodiscard]] LanguageFamily language_family(std::string_view path);
// Whether a family's calls reach another file only through the calling
// file's includes or imports (C and C++, Python, TypeScript and JavaScript).
[[nodiscard]] bool import_scoped_family(LanguageFamily family);
// Whether a family's calls on `self`, `this` and `super` follow the bases a
// class header names (Python, TypeScript and JavaScript): their classes
// take part in the links even when no call names them.
[[nodiscard]] bool follows_class_bases(LanguageFamily family);
void link_symbol_calls(std::vector<SymbolEntry>& symbols, const FactsTable& facts, const MapDocument& document,
                       const DependencyGraph* graph = nullptr);
[[nodiscard]] EdgeRecord edge_record(const GraphEdge& edge);
[[nodiscard]] std::vector<EdgeRecord> edge_records(const DependencyGraph& graph);
[[nodiscard]] std::vector<QualityEntry> build_quality(const MapDocument& document, const FactsTable& facts,
                                                      const DependencyGraph& graph);
// A file a stage keeps beside the index for the next run, and whether the
// one the last run kept served this one (it was there, whole and of this
// build). `next` is this run's kept file, empty when the one there already
// has its bytes; write() puts it in `folder` as `name` (a failure leaves
// no kept file).
struct KeptBeside {
  std::filesystem::path folder;
  bool served = false;
  std::string next;
  void write(std::string_view name) const;
};
// The file beside the index that keeps the lines of each style excerpt, by
// the key of the text they were cut from, for the next run.
inline constexpr std::string_view kKeptStyleFileName = "style.cache";
// Where the excerpts' lines of the last run are kept, and how many
// excerpts were cut from their texts or took their kept lines.
struct KeptStyle : KeptBeside {
  std::size_t cut = 0, taken = 0;
  void write() const { KeptBeside::write(kKeptStyleFileName); }
};
// With `kept`, an excerpt of a text whose lines the last run kept takes
// them (the same lines) rather than unpacking the text, and this run's
// lines are made ready to be kept in turn.
[[nodiscard]] StyleIndex build_style(const MapDocument& document, const FactsTable& facts, std::string generated_at,
                                     KeptStyle* kept = nullptr);
// The file beside the index that keeps each document's concept entry, by
// its path and bytes, for the next run.
inline constexpr std::string_view kKeptDocConceptsFileName = "doc_concepts.cache";
// Where the concept entries of the last run are kept, and how many
// documents were counted again or took their kept entry.
struct KeptDocConcepts : KeptBeside {
  std::size_t counted = 0, taken = 0;
  void write() const { KeptBeside::write(kKeptDocConceptsFileName); }
};
// With `kept`, a document whose bytes are the ones the last run kept takes
// its kept entry (the same entry) instead of being counted again, and this
// run's entries are made ready to be kept in turn.
[[nodiscard]] DocConceptIndex build_doc_concepts(const std::filesystem::path& root, std::string generated_at,
                                                 KeptDocConcepts* kept = nullptr);
[[nodiscard]] std::optional<DocConceptEntry> doc_concept_entry(std::string_view rel_path, std::string_view text);

// Embeddings.
[[nodiscard]] std::string embedding_text(const FileEntry& entry, const std::vector<const SymbolEntry*>& symbols);
struct EmbeddingRecord {
  std::string path;
  std::vector<float> vector;
};
[[nodiscard]] std::string embedding_store_bytes(const std::vector<EmbeddingRecord>& records);
[[nodiscard]] core::Status write_embedding_store(const std::vector<EmbeddingRecord>& records,
                                                 const std::filesystem::path& index_dir);

// The helper program that turns texts into vectors (LORVEX_EMBED_HELPER, else
// lorvex-embed on the search path); none when it is not installed.
[[nodiscard]] std::optional<std::string> embedding_helper();
// Embeds the (path, text) inputs and writes the store: the number embedded
// (0 when there is nothing to embed or no helper) and what the helper said on
// its standard error, for the caller to show. A failed helper's standard
// error ends the error text.
struct SavedEmbeddings {
  std::size_t count = 0;
  std::string helper_messages;
};
[[nodiscard]] core::Result<SavedEmbeddings> save_embeddings(
    const std::filesystem::path& index_dir, const std::vector<std::pair<std::string, std::string>>& inputs);

// The file beside the index that keeps what the Markdown map in place was
// rendered from: the key of its inputs (map_inputs_key with the section's
// key), the key of its dependency section's (dependency_section_key) and
// that section's size.
inline constexpr std::string_view kKeptMapFileName = "map.key";
struct KeptMap {
  std::uint64_t inputs = 0, section = 0, section_size = 0;
  core::FileStamp stamp;  // the map's
};
// What is kept, when this build kept it for the version of the map at
// `output` in place; none when the map is missing or not a regular file,
// or it is another version (edited, cut short, written anew), or the kept
// file is missing, damaged or another build's.
[[nodiscard]] std::optional<KeptMap> read_kept_map(const std::filesystem::path& index,
                                                   const std::filesystem::path& output);
// The dependency section the map at `output` ends with, when it is still
// the version `kept` describes; none when it is not, or cannot be read.
[[nodiscard]] std::optional<std::string> kept_map_section(const std::filesystem::path& output, const KeptMap& kept);
// Keeps `kept` (its keys and section size) beside the index for the map of
// `size` bytes just written at `output`, with that map's stamp; when what
// stands there is not a regular file of that size, or the file cannot be
// written, nothing is left kept.
void keep_map(const std::filesystem::path& index, const std::filesystem::path& output, KeptMap kept,
              std::size_t size);

// The Markdown map without its dependency section; `layer_names` maps a
// layer number to the name its heading shows. The subsystems, when given,
// are listed after the overview.
[[nodiscard]] std::string render_map_markdown(const std::vector<FileEntry>& entries, const MapDocument& document,
                                              const std::map<std::uint8_t, std::string>& layer_names,
                                              const std::vector<SubsystemIndex>& subsystems = {});

// project.json.
[[nodiscard]] std::string utc_timestamp(long long seconds_since_epoch);
[[nodiscard]] std::string utc_timestamp_now();
// The commit HEAD names in the repository holding `root` (git rev-parse
// HEAD), or "" outside a repository.
[[nodiscard]] std::string git_head(const std::filesystem::path& root);
// What project.json says of the tree as a whole, found from the root
// alone: the languages its marker files name and the commit HEAD names.
struct ProjectProbe {
  std::string language_primary;
  std::vector<std::string> languages;
  std::string head_commit;
};
[[nodiscard]] ProjectProbe probe_project(const std::filesystem::path& root);
// What project.json says of the cards' files: their total lines, the entry
// points, each file's hash, and each card's line count in card order.
struct ProjectFiles {
  std::uint64_t total_lines = 0;
  std::vector<std::string> entry_points;
  std::map<std::string, std::string> file_hashes;
  std::vector<std::uint64_t> card_lines;
};
// A card's line count and hash come from its extras when the analysis took
// them, else from its record's text, else from the file. Reads only the
// cards' paths (and the extras), so it may run beside stages that set the
// cards' other fields.
[[nodiscard]] ProjectFiles project_files(const std::filesystem::path& root, const MapDocument& document,
                                         const CardExtrasTable& extras, const FactsTable* facts = nullptr);
// The same index from the cards' files found beforehand by project_files.
[[nodiscard]] ProjectIndex build_project_index(const std::filesystem::path& root, const MapDocument& document,
                                               ProjectFiles files, std::uint32_t total_files,
                                               const std::vector<SubsystemIndex>& subsystems,
                                               std::optional<std::string> flat_repo_note,
                                               std::optional<ProjectProbe> probe = std::nullopt);
// `probe`, when given, is what probe_project(root) said; else it is asked.
// A card's line count and hash come from its extras when the analysis took
// them, else from its record's text, else from the file.
[[nodiscard]] ProjectIndex build_project_index(const std::filesystem::path& root, const MapDocument& document,
                                               const CardExtrasTable& extras, std::uint32_t total_files,
                                               const std::vector<SubsystemIndex>& subsystems,
                                               std::optional<std::string> flat_repo_note,
                                               const FactsTable* facts = nullptr,
                                               std::optional<ProjectProbe> probe = std::nullopt);
// The line count project.json gives a text: its newlines, plus one for a
// last line without one.
[[nodiscard]] std::uint64_t text_line_count(std::string_view text);
// What a file's text adds to project.json's line total: its line count, or
// 0 when the text is not valid UTF-8 (no source text the index describes).
[[nodiscard]] std::uint64_t counted_lines(std::string_view text);

}  // namespace lorvex::pipeline
