#include "query/term_index.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <future>
#include <numeric>
#include <span>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "core/bytes.hpp"
#include "core/fnv.hpp"
#include "core/json_read.hpp"
#include "core/fs.hpp"
#include "core/worker_pool.hpp"
#include "lorvex_index/checked_table.hpp"
#include "lorvex_index/mapped_file.hpp"
#include "lorvex_index/store.hpp"
#include "query/doc_health_counts.hpp"
#include "query/doc_subjects.hpp"
#include "query/indexed.hpp"
#include "query/retrieval.hpp"
#include "retrieval/query_terms.hpp"

namespace lorvex::query {

namespace {

namespace fs = std::filesystem;

constexpr char kMagic[8] = {'L', 'V', 'X', 'T', 'E', 'R', 'M', '1'};
constexpr std::uint64_t kByteOrder = 0x0102030405060708ULL;
constexpr std::size_t kBlock = kTableBlock;
constexpr std::uint32_t kSymbolShift = 2, kFileShift = 5;
// What a path's flags say beside its key (terms.keys): a symbol's id names
// another file (its postings may then change with another file's symbols,
// so it is always read again), a subsystem lists it (the documentation
// counts read that).
constexpr std::uint8_t kForeignIds = 1, kInSubsystem = 2;

// The identity of the look-up table a term index was made through, kept in
// the header as five 8-byte fields.
std::optional<core::FileStamp> stamp_of(const fs::path& file) { return regular_file_stamp(file); }
static_assert(sizeof(core::FileStamp) == 40);

struct Header {
  char magic[8];
  std::uint64_t byte_order;
  core::FileStamp table;
  std::uint64_t terms, pool, symbol_postings, file_postings, sentence_postings, sentences, symbols, paths;
  std::uint64_t total_size;
  std::uint64_t checksum;  // of the block sums
};

constexpr std::size_t align8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

struct Layout {
  std::size_t block_sums, blocks, large, term_text, symbol_first, file_first, sentence_first, pool, symbol_postings,
      file_postings, sentence_postings, sentence_paths, start_lines, path_infos, total;
};

Layout layout_of(const Header& h) {
  Layout l{};
  std::size_t large = 0;
  auto place = [&](std::size_t& at, std::size_t bytes) {
    at = large;
    large += align8(bytes);
  };
  place(l.term_text, (h.terms + 1) * sizeof(std::uint64_t));
  place(l.symbol_first, (h.terms + 1) * sizeof(std::uint32_t));
  place(l.file_first, (h.terms + 1) * sizeof(std::uint32_t));
  place(l.sentence_first, (h.terms + 1) * sizeof(std::uint32_t));
  place(l.pool, h.pool);
  place(l.symbol_postings, h.symbol_postings * sizeof(std::uint32_t));
  place(l.file_postings, h.file_postings * sizeof(std::uint32_t));
  place(l.sentence_postings, h.sentence_postings * sizeof(std::uint32_t));
  place(l.sentence_paths, h.sentences * sizeof(std::uint32_t));
  place(l.start_lines, h.symbols * sizeof(std::uint32_t));
  place(l.path_infos, h.paths * sizeof(TermIndex::PathInfo));
  l.blocks = (large + kBlock - 1) / kBlock;
  l.block_sums = sizeof(Header);
  l.large = align8(l.block_sums + l.blocks * sizeof(std::uint64_t));
  for (std::size_t* at : {&l.term_text, &l.symbol_first, &l.file_first, &l.sentence_first, &l.pool, &l.symbol_postings,
                          &l.file_postings, &l.sentence_postings, &l.sentence_paths, &l.start_lines, &l.path_infos})
    *at += l.large;
  l.total = l.large + large;
  return l;
}

// What one run of paths gives: its own words, numbered in the order met,
// and its postings by those numbers.
struct Chunk {
  std::deque<std::string> texts;  // each word's text, where word_of points
  std::vector<const std::string*> word_of;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> symbols, files, sentences;  // (word, packed item)
  std::vector<std::uint32_t> sentence_paths;
  bool ok = true;

  // A word is looked up by its text as the tokeniser gives it, in a reused
  // buffer, in a table open to probing (each slot a word's number + 1, or
  // 0 when free, kept at most half full); a string is made for it only the
  // first time the chunk meets it.
  std::uint32_t word(std::string_view text) {
    const std::size_t hash = std::hash<std::string_view>{}(text);
    if (word_of.size() * 2 >= slots_.size()) grow();
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const std::uint32_t slot = slots_[i];
      if (slot == 0) {
        const auto w = static_cast<std::uint32_t>(word_of.size());
        word_of.push_back(&texts.emplace_back(text));
        hash_of_.push_back(hash);
        slots_[i] = w + 1;
        return w;
      }
      if (hash_of_[slot - 1] == hash && *word_of[slot - 1] == text) return slot - 1;
    }
  }

 private:
  std::vector<std::size_t> hash_of_;  // each word's
  std::vector<std::uint32_t> slots_;

  void grow() {
    slots_.assign(std::max<std::size_t>(64, slots_.size() * 2), 0);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t w = 0; w < word_of.size(); ++w) {
      std::size_t i = hash_of_[w] & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = static_cast<std::uint32_t>(w + 1);
    }
  }
};

// A chunk once its paths are read, as the whole pass keeps it until the
// index is written: its words in byte order, their texts end to end, and
// for each kind (symbols, files, sentences) the items of each word in the
// order met, word after word.
struct PackedChunk {
  std::string pool;
  std::vector<std::uint32_t> word_end;  // where each word's text ends in the pool
  std::array<std::vector<std::uint32_t>, 3> first, items;
  std::vector<std::uint32_t> sentence_paths;
  std::vector<std::uint32_t> term;  // each word's number among the index's terms, once known

  [[nodiscard]] std::size_t size() const { return word_end.size(); }
  [[nodiscard]] std::string_view word(std::size_t k) const {
    const std::uint32_t begin = k == 0 ? 0 : word_end[k - 1];
    return std::string_view(pool).substr(begin, word_end[k] - begin);
  }
  [[nodiscard]] std::uint32_t count(std::size_t kind, std::size_t k) const {
    return first[kind][k + 1] - first[kind][k];
  }
  [[nodiscard]] std::span<const std::uint32_t> items_of(std::size_t kind, std::size_t k) const {
    return std::span<const std::uint32_t>(items[kind]).subspan(first[kind][k], count(kind, k));
  }
};

// `chunk`'s words and postings packed (the chunk is left empty).
PackedChunk pack_chunk(Chunk& chunk) {
  PackedChunk out;
  const std::size_t n = chunk.word_of.size();
  std::vector<std::uint32_t> order(n), rank(n);
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return *chunk.word_of[a] < *chunk.word_of[b]; });
  std::size_t pool = 0;
  for (const auto* w : chunk.word_of) pool += w->size();
  out.pool.reserve(pool);
  out.word_end.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    rank[order[i]] = static_cast<std::uint32_t>(i);
    out.pool += *chunk.word_of[order[i]];
    out.word_end.push_back(static_cast<std::uint32_t>(out.pool.size()));
  }
  const std::array<std::vector<std::pair<std::uint32_t, std::uint32_t>>*, 3> kinds{&chunk.symbols, &chunk.files,
                                                                                   &chunk.sentences};
  for (std::size_t kind = 0; kind < kinds.size(); ++kind) {
    auto& first = out.first[kind];
    first.assign(n + 1, 0);
    for (const auto& [w, item] : *kinds[kind]) ++first[rank[w] + 1];
    for (std::size_t k = 0; k < n; ++k) first[k + 1] += first[k];
    std::vector<std::uint32_t> next(first.begin(), first.end() - 1);
    auto& items = out.items[kind];
    items.resize(kinds[kind]->size());
    for (const auto& [w, item] : *kinds[kind]) items[next[rank[w]]++] = item;
  }
  out.sentence_paths = std::move(chunk.sentence_paths);
  chunk = Chunk{};
  return out;
}

// How many symbols' records the pass holds at once. The files of a tree
// differ in size by thousands of times, and its largest (generated
// register headers of a hundred thousand definitions and more) lie side by
// side: read at once on every worker, their records alone would outweigh
// the whole index. A path takes as many as it has (all of them, at most)
// before its records are read, and waits while others hold them.
class SymbolBudget {
 public:
  explicit SymbolBudget(std::size_t limit) : limit_(limit) {}
  // Holds `n` (at most the limit) until the returned hold goes.
  [[nodiscard]] auto take(std::size_t n) {
    n = std::min(n, limit_);
    {
      std::unique_lock lock(mutex_);
      if (held_ + n > limit_) {
        const core::Waiting waiting;  // the pool starts a worker in its place meanwhile
        freed_.wait(lock, [&] { return held_ + n <= limit_; });
      }
      held_ += n;
    }
    auto give_back = [this, n](SymbolBudget*) {
      {
        std::lock_guard lock(mutex_);
        held_ -= n;
      }
      freed_.notify_all();
    };
    return std::unique_ptr<SymbolBudget, decltype(give_back)>(this, give_back);
  }

 private:
  const std::size_t limit_;
  std::size_t held_ = 0;
  std::mutex mutex_;
  std::condition_variable freed_;
};

// Words with the bits they carry, for one symbol or one file, in the order
// first met. A symbol carries a few words: they are looked up in the list
// itself, and through a map only once there are many (a file's).
struct Marks {
  static constexpr std::size_t kListed = 24;
  std::vector<std::pair<std::uint32_t, std::uint8_t>> marks;
  std::unordered_map<std::uint32_t, std::size_t> at;  // from kListed words on
  void clear() {
    marks.clear();
    if (!at.empty()) at.clear();
  }
  void add(std::uint32_t word, std::uint8_t bits) {
    if (marks.size() < kListed) {
      for (auto& [w, b] : marks)
        if (w == word) {
          b |= bits;
          return;
        }
      marks.emplace_back(word, bits);
      if (marks.size() == kListed)
        for (std::size_t i = 0; i < marks.size(); ++i) at.emplace(marks[i].first, i);
      return;
    }
    auto [it, added] = at.try_emplace(word, marks.size());
    if (added) marks.emplace_back(word, bits);
    else marks[it->second].second |= bits;
  }
};

// Whether a stable id is one of `path`'s ("kind::name@path:line").
bool names_file(std::string_view id, std::string_view path) {
  const auto colon = id.rfind(':');
  if (colon == std::string_view::npos || colon < path.size() + 1) return false;
  return id.substr(colon - path.size(), path.size()) == path && id[colon - path.size() - 1] == '@';
}

// The records of a path's symbols holding the fields the index and the
// documentation counts read (read_documentation_symbol's), a run of them on
// each worker, the call lists not walked; else, when an element is laid out
// otherwise, parsed whole. None when they do not read.
std::optional<std::vector<SymbolEntry>> indexed_symbols(const IndexLookup& lookup,
                                                       std::span<const std::uint32_t> elements) {
  std::vector<SymbolEntry> records(elements.size());
  std::atomic<bool> failed{false};
  core::parallel_for_ranges(elements.size(), 256, [&](std::size_t begin, std::size_t end) {
    std::string buffer;
    auto texts = lookup.elements_text(LookupStore::Symbols, elements.subspan(begin, end - begin), buffer);
    if (!texts) {
      failed = true;
      return;
    }
    for (std::size_t i = begin; i < end && !failed.load(std::memory_order_relaxed); ++i)
      if (!read_documentation_symbol((*texts)[i - begin], records[i])) {
        failed = true;
        return;
      }
  });
  if (!failed && !lookup.damaged()) return records;
  return lookup_symbols(lookup, {elements.begin(), elements.end()});
}

// How many of one path's symbols one worker reads in a whole pass; a path
// with more is read in pieces of as many side by side (see index_path).
std::atomic<std::size_t> symbols_per_piece{4096};

// What a run of a path's symbols gives: its postings and sentences in a
// chunk of its own, and the words it gives the path with their bits.
struct SymbolsRead {
  Chunk chunk;
  Marks of_file;
  std::uint8_t flags = 0;
};

// `d`, a sentence of `path`, numbered after `chunk`'s.
void add_sentence(const DocSentence& d, std::uint32_t path, Chunk& chunk, Marks& of_file) {
  const auto id = static_cast<std::uint32_t>(chunk.sentence_paths.size());
  chunk.sentence_paths.push_back(path);
  for (const auto& t : d.terms) {
    const std::uint32_t w = chunk.word(t);
    chunk.sentences.emplace_back(w, id);
    of_file.add(w, term_bits::kAnySentence);
  }
}

// Each word of `text` (retrieval::for_each_retrieval_token's) as `chunk`
// numbers it, handed to `word`.
template <class F>
void chunk_words(std::string_view text, Chunk& chunk, F&& word) {
  retrieval::for_each_retrieval_token(text, [&](std::string_view t) { word(chunk.word(t)); });
}

// Reads symbols [begin, end) of `path` (`elements`, their records
// `symbols`, `last_of_id` for each the last among them with its id) into
// `chunk`, the words they give the path into `of_file`.
void index_symbols(const IndexLookup& lookup, std::uint32_t path, std::string_view path_text, bool production,
                   std::span<const std::uint32_t> elements, const std::vector<SymbolEntry>& symbols,
                   std::span<const std::uint32_t> last_of_id, std::size_t begin, std::size_t end, Chunk& chunk,
                   Marks& of_file, std::uint8_t& flags, std::vector<std::uint32_t>& start_lines) {
  Marks of_symbol;  // each symbol's, its storage reused
  for (std::size_t k = begin; k < end; ++k) {
    const SymbolEntry& s = symbols[k];
    const std::uint32_t element = elements[k];
    if (s.file != path_text) {
      chunk.ok = false;
      return;
    }
    start_lines[element] = s.start_line;
    of_symbol.clear();
    // A word of the name marks the symbol, and a production file's words
    // (each word's bits are gathered, so the order words are met in does
    // not matter).
    chunk_words(s.name, chunk, [&](std::uint32_t w) {
      of_symbol.add(w, term_bits::kName);
      if (production) of_file.add(w, term_bits::kSymbolNames);
    });
    // An id names its file: the last symbol with it lies among this file's
    // (one naming another file is looked up among all).
    std::optional<std::uint32_t> source;
    if (names_file(s.stable_id, path_text)) source = elements[last_of_id[k]];
    else {
      if (!s.stable_id.empty()) flags |= kForeignIds;
      source = doc_sentence_source(lookup, element, s.stable_id);
    }
    if (!source) {
      chunk.ok = false;
      return;
    }
    const SymbolEntry* doc_of = &s;
    std::optional<std::vector<SymbolEntry>> other;
    if (*source != element) {
      other = lookup_symbols(lookup, {*source});
      if (!other || other->size() != 1) {
        chunk.ok = false;
        return;
      }
      doc_of = &other->front();
    }
    // The symbol's own doc sentence, when it is the one read for it, is
    // made once for both.
    std::optional<DocSentence> own;
    if (doc_of->doc_comment) {
      auto d = retrieval_candidates(doc_of->name, *doc_of->doc_comment);
      if (d)
        for (const auto& t : d->terms) of_symbol.add(chunk.word(t), term_bits::kDocSentence);
      if (doc_of == &s) own = std::move(d);
    }
    for (const auto& [w, bits] : of_symbol.marks) chunk.symbols.emplace_back(w, element << kSymbolShift | bits);
    if (!production) continue;
    const auto meaning = [&](std::uint32_t w) { of_file.add(w, term_bits::kMeaning); };
    if (s.doc_comment) chunk_words(*s.doc_comment, chunk, meaning);
    if (s.signature) chunk_words(*s.signature, chunk, meaning);
    if (s.doc_comment) {
      if (doc_of != &s) own = retrieval_candidates(s.name, *s.doc_comment);
      if (own) add_sentence(*own, path, chunk, of_file);
    }
  }
}

// `piece`'s postings and sentences after `into`'s, as if read on after
// them, and its words for the path in `of_file`.
void append_piece(SymbolsRead& piece, Chunk& into, Marks& of_file) {
  std::vector<std::uint32_t> word(piece.chunk.word_of.size());
  for (std::size_t w = 0; w < word.size(); ++w) word[w] = into.word(*piece.chunk.word_of[w]);
  for (const auto& [w, item] : piece.chunk.symbols) into.symbols.emplace_back(word[w], item);
  const auto base = static_cast<std::uint32_t>(into.sentence_paths.size());
  for (const auto& [w, id] : piece.chunk.sentences) into.sentences.emplace_back(word[w], base + id);
  into.sentence_paths.insert(into.sentence_paths.end(), piece.chunk.sentence_paths.begin(),
                             piece.chunk.sentence_paths.end());
  for (const auto& [w, bits] : piece.of_file.marks) of_file.add(word[w], bits);
  piece = SymbolsRead{};
}

// `flags` gains kForeignIds when a symbol of the path has an id naming
// another file (its doc sentence may then come from another file's
// symbols). With `in_pieces`, a path of more than symbols_per_piece
// symbols is read in pieces on several workers, put together in order: a
// tree's largest files (generated headers of a hundred thousand symbols
// and more) would otherwise hold one worker long after the others are done.
void index_path(const IndexLookup& lookup, std::uint32_t path, Chunk& chunk, std::vector<std::uint32_t>& start_lines,
                TermIndex::PathInfo& info, const DocHealthCountsWriter& health, DocHealthPart& health_part,
                std::uint8_t& flags, bool in_pieces = false) {
  const std::string_view path_text = lookup.path(path);
  std::optional<FileEntry> file;
  if (auto files = lookup.elements_of_path(LookupStore::Files, path); !files.empty()) {
    file = file_entry_at(lookup, files.back());
    if (!file) {
      chunk.ok = false;
      return;
    }
    info.flags |= TermIndex::kInFiles;
    if (file->file_kind == FileKind::Production) info.flags |= TermIndex::kProduction;
  }
  if (auto qualities = lookup.elements_of_path(LookupStore::Quality, path); !qualities.empty()) {
    auto q = lookup_qualities(lookup, {qualities.back()});
    if (!q || q->size() != 1 || q->front().file != path_text) {
      chunk.ok = false;
      return;
    }
    info.flags |= TermIndex::kHasQuality;
    info.quality = q->front().quality_score;
  }
  const bool production = (info.flags & TermIndex::kProduction) != 0;
  const auto elements = lookup.elements_of_path(LookupStore::Symbols, path);
  auto symbols = indexed_symbols(lookup, elements);
  if (!symbols) {
    chunk.ok = false;
    return;
  }
  // For each symbol, the last with its id: met from the end, the first of
  // an id is its last.
  std::vector<std::uint32_t> last_of_id(symbols->size());
  {
    std::unordered_map<std::string_view, std::uint32_t> last;
    last.reserve(symbols->size());
    for (std::size_t k = symbols->size(); k-- > 0;)
      last_of_id[k] = last.try_emplace((*symbols)[k].stable_id, static_cast<std::uint32_t>(k)).first->second;
  }
  const std::size_t piece = symbols_per_piece.load(std::memory_order_relaxed);
  Marks of_file;
  if (!in_pieces || symbols->size() <= piece) {
    index_symbols(lookup, path, path_text, production, elements, *symbols, last_of_id, 0, symbols->size(), chunk,
                  of_file, flags, start_lines);
  } else {
    std::vector<SymbolsRead> pieces((symbols->size() + piece - 1) / piece);
    core::parallel_for(pieces.size(), [&](std::size_t i) {
      SymbolsRead& p = pieces[i];
      index_symbols(lookup, path, path_text, production, elements, *symbols, last_of_id, i * piece,
                    std::min(symbols->size(), (i + 1) * piece), p.chunk, p.of_file, p.flags, start_lines);
    });
    for (auto& p : pieces) {
      chunk.ok = chunk.ok && p.chunk.ok;
      flags |= p.flags;
      if (chunk.ok) append_piece(p, chunk, of_file);
    }
  }
  if (!chunk.ok) return;
  if (file) {
    chunk_words(path_text, chunk, [&](std::uint32_t w) { of_file.add(w, term_bits::kPath); });
    auto d = retrieval_candidates(std::nullopt, file->description);
    if (d)
      for (const auto& t : d->terms) of_file.add(chunk.word(t), term_bits::kFileSentence);
    if (production) {
      if (d) add_sentence(*d, path, chunk, of_file);
      chunk_words(file->description, chunk, [&](std::uint32_t w) { of_file.add(w, term_bits::kMeaning); });
    }
  }
  for (const auto& [w, bits] : of_file.marks) chunk.files.emplace_back(w, path << kFileShift | bits);
  health.add_path(health_part, path_text, file ? &*file : nullptr, *symbols);
}

// The arrays of a term index, as the file lays them out.
struct Tables {
  std::vector<std::uint64_t> term_text;  // where each term's text ends in the pool, after a 0
  std::string pool;
  std::vector<std::uint32_t> symbol_first, symbol_postings, file_first, file_postings, sentence_first,
      sentence_postings, sentence_paths, start_lines;
  std::vector<TermIndex::PathInfo> infos;
  std::size_t symbol_count = 0;
};

// The postings of one kind given as they are laid out rather than held:
// their number, and what puts postings [begin, end) at `out` (any range, on
// any thread).
struct StreamedPostings {
  std::size_t count = 0;
  std::function<void(std::size_t begin, std::size_t end, std::uint32_t* out)> fill;
};

// The head of an index: the header, then the sums of the large section's
// blocks, whose checksum it takes.
std::string table_head(Header& header, const Layout& layout, const std::vector<std::uint64_t>& sums) {
  std::string small(layout.large - layout.block_sums, '\0');
  if (!sums.empty()) std::memcpy(small.data(), sums.data(), sums.size() * sizeof(sums[0]));
  header.checksum = core::fnv1a64_words(small);
  std::string head(reinterpret_cast<const char*>(&header), sizeof header);
  head += small;
  return head;
}

// What, once the rest of an index is written, asks `final_stamp` for the
// stamp it takes and gives its head `head` (of `header`) with it; nothing
// without `final_stamp`.
std::function<std::optional<std::string>(const fs::path&)> restamped_head(
    Header& header, std::string& head, const std::function<std::optional<core::FileStamp>()>& final_stamp) {
  if (!final_stamp) return {};
  return [&](const fs::path&) -> std::optional<std::string> {
    const auto placed = final_stamp();
    if (!placed) return std::nullopt;
    header.table = *placed;
    std::memcpy(head.data(), &header, sizeof header);
    return head;
  };
}

// Writes <dir>/terms.bin holding `tables`, made through the table `stamp`
// names, with the postings of the three kinds (symbols, files, sentences)
// from `streamed` when given (the tables' own then unused); false when it
// could not. With `final_stamp`, the index is asked, once the rest is
// written, for the stamp it takes in place of `stamp`: with the postings
// held, it is written aside, and none replaces nothing; streamed, none
// leaves a file that names no table, and false.
bool write_tables(const fs::path& dir, const core::FileStamp& stamp, const Tables& t,
                  const std::array<StreamedPostings, 3>* streamed = nullptr,
                  const std::function<std::optional<core::FileStamp>()>& final_stamp = {}) {
  Header header{};
  std::memcpy(header.magic, kMagic, sizeof kMagic);
  header.byte_order = kByteOrder;
  header.table = stamp;
  header.terms = t.term_text.empty() ? 0 : t.term_text.size() - 1;
  header.pool = t.pool.size();
  header.symbol_postings = streamed ? (*streamed)[0].count : t.symbol_postings.size();
  header.file_postings = streamed ? (*streamed)[1].count : t.file_postings.size();
  header.sentence_postings = streamed ? (*streamed)[2].count : t.sentence_postings.size();
  header.sentences = t.sentence_paths.size();
  header.symbols = t.symbol_count;
  header.paths = t.infos.size();
  const Layout layout = layout_of(header);
  header.total_size = layout.total;

  // The arrays of the large section in file order, each at its place in
  // the layout (the gaps between them zero), the streamed postings given
  // by their kind.
  struct Segment {
    std::size_t place;
    std::string_view bytes;
    const StreamedPostings* streamed = nullptr;
  };
  auto bytes_of = [](const auto& items) {
    return std::string_view{reinterpret_cast<const char*>(items.data()), items.size() * sizeof(items[0])};
  };
  std::vector<Segment> segments{{layout.term_text, bytes_of(t.term_text)},
                                {layout.symbol_first, bytes_of(t.symbol_first)},
                                {layout.file_first, bytes_of(t.file_first)},
                                {layout.sentence_first, bytes_of(t.sentence_first)},
                                {layout.pool, t.pool}};
  const std::array<std::pair<std::size_t, const std::vector<std::uint32_t>*>, 3> postings{
      {{layout.symbol_postings, &t.symbol_postings},
       {layout.file_postings, &t.file_postings},
       {layout.sentence_postings, &t.sentence_postings}}};
  for (std::size_t kind = 0; kind < postings.size(); ++kind) {
    const auto& [place, held] = postings[kind];
    if (streamed) segments.push_back({place, {}, &(*streamed)[kind]});
    else segments.push_back({place, bytes_of(*held)});
  }
  segments.push_back({layout.sentence_paths, bytes_of(t.sentence_paths)});
  segments.push_back({layout.start_lines, bytes_of(t.start_lines)});
  segments.push_back({layout.path_infos, bytes_of(t.infos)});

  // Held (the postings too), the arrays go to the file as they are: once
  // through the block sums, once to the file.
  auto emit_large = [&](auto&& sink) {
    std::size_t at = layout.large;
    for (const Segment& segment : segments) {
      if (at < segment.place) sink(std::string(segment.place - at, '\0'));
      if (!segment.bytes.empty()) sink(segment.bytes);
      at = segment.place + segment.bytes.size();
    }
    if (at < layout.total) sink(std::string(layout.total - at, '\0'));
  };
  auto head_of = [&](const std::vector<std::uint64_t>& sums) { return table_head(header, layout, sums); };
  if (streamed) {
    // Streamed (the whole pass), the large section is made a run of blocks
    // at a time on the workers, each run summed there, and the runs are
    // written in order as they are made; the head, once every block is
    // summed, takes its place before them.
    constexpr std::size_t kRun = 4 * kBlock;
    const std::size_t size = layout.total - layout.large, runs = (size + kRun - 1) / kRun;
    std::vector<std::uint64_t> sums(layout.blocks);
    std::size_t written = 0;
    bool refused = false;
    forget_kept_table(dir / kTermIndexFileName);
    const auto status = write_file_in_parts(
        dir / kTermIndexFileName, runs,
        [&](std::size_t r) {
          const std::size_t from = r * kRun, to = std::min(size, from + kRun);
          std::string bytes(to - from, '\0');
          for (const Segment& segment : segments) {
            const std::size_t begin = segment.place - layout.large;
            const std::size_t length =
                segment.streamed ? segment.streamed->count * sizeof(std::uint32_t) : segment.bytes.size();
            const std::size_t lo = std::max(begin, from), hi = std::min(begin + length, to);
            if (lo >= hi) continue;
            if (segment.streamed)
              segment.streamed->fill((lo - begin) / sizeof(std::uint32_t), (hi - begin) / sizeof(std::uint32_t),
                                     reinterpret_cast<std::uint32_t*>(bytes.data() + (lo - from)));
            else std::memcpy(bytes.data() + (lo - from), segment.bytes.data() + (lo - begin), hi - lo);
          }
          for (std::size_t b = from; b < to; b += kBlock)
            sums[b / kBlock] = core::fnv1a64_words(std::string_view(bytes).substr(b - from, kBlock));
          return bytes;
        },
        [&](core::AtomicFile& file, std::size_t r, const std::string& bytes) {
          if (r == 0) (void)file.write(std::string(layout.large, '\0'));  // where the head goes
          if (r < runs) {
            if (file.write(bytes)) written += bytes.size();
            return;
          }
          // Made through a table not in place yet, the index takes its stamp
          // once it is; when it was not put in place, the head stays zero
          // (the file names no table, and is removed below).
          if (final_stamp) {
            const auto placed = final_stamp();
            if (!placed) {
              refused = true;
              return;
            }
            header.table = *placed;
          }
          (void)file.write_at(0, head_of(sums));  // a failure sticks, and the file is not put in place
        });
    return status.has_value() && written == size && !refused;
  }
  const TableEmitter emit = [&](const std::function<void(std::string_view)>& sink) { emit_large(sink); };
  const std::vector<std::uint64_t> sums = table_block_sums(emit);
  if (sums.size() != layout.blocks) return false;
  std::string head = head_of(sums);
  return write_table_file(dir / kTermIndexFileName, head, emit, layout.total,
                          restamped_head(header, head, final_stamp));
}

// A new index that is a kept one as it stands but for its head and a few
// of its bytes: the kept file (held open), its header and layout, the sums
// of its blocks with the patches in, and the patches.
struct KeptCopy {
  Fd from;
  Header header{};
  Layout layout{};
  std::vector<std::uint64_t> sums;
  std::vector<TablePatch> patches;
};

// Writes <dir>/terms.bin as `copy` gives it, made through the table `stamp`
// names, as write_tables writes the tables it would hold (`final_stamp`
// the same).
// With `ahead` the kept file's copy begun before it was known to stand,
// that copy is taken.
bool write_copied(const fs::path& dir, const core::FileStamp& stamp, KeptCopy& copy,
                  const std::function<std::optional<core::FileStamp>()>& final_stamp, TableCopyAhead* ahead) {
  Header& header = copy.header;
  header.table = stamp;
  std::string head = table_head(header, copy.layout, copy.sums);
  return copy_table_file(dir / kTermIndexFileName, head, copy.from.get(), copy.layout.total, copy.patches,
                         restamped_head(header, head, final_stamp), ahead);
}

// The tables `made` holds written (write_tables), or copied from the kept
// index they are (write_copied).
template <class Made>
bool write_made_tables(const fs::path& dir, Made& made,
                       const std::function<std::optional<core::FileStamp>()>& final_stamp = {}) {
  if constexpr (requires { made.copy; })
    if (made.copy) return write_copied(dir, made.stamp, *made.copy, final_stamp, made.ahead.get());
  return write_tables(dir, made.stamp, made.tables, nullptr, final_stamp);
}

void remove_term_index(const fs::path& dir) {
  forget_kept_table(dir / kTermIndexFileName);
  std::error_code ec;
  fs::remove(dir / kTermIndexFileName, ec);
  fs::remove(dir / kTermKeysFileName, ec);
}

// The look-up table a whole pass is made through when it is not the one in
// place yet: laid out in memory, read through the lists in place, with the
// digests of its elements, and what gives, once it is in place, its stamp
// (none when it was not put in place).
struct LaidOutLookup {
  const IndexLookup* table = nullptr;
  const ElementDigests* digests = nullptr;
  std::function<std::optional<PlacedTable>()> placed;
};

// Whether the index was written (through the table in place, or the one
// laid out when `laid_out` names one). The documentation counts are made
// with `counts` when given (made once the lists were in place).
bool write_whole_term_index(const fs::path& dir, const ElementDigests* digests,
                            const std::function<void()>& records_read = {}, const LaidOutLookup* laid_out = nullptr,
                            const DocHealthCountsWriter* counts = nullptr);

// ---- the keys of the paths ----------------------------------------------------
//
// "terms.keys" beside the term index: for every path, a hash of the bytes of
// the records the index and the documentation counts take for it, so that
// the next generate finds the paths whose records kept their bytes and
// takes their postings from the index as it is. It names the term index it
// was written with (its identity); with any other, or damaged, it is not
// used.

constexpr char kKeysMagic[8] = {'L', 'V', 'X', 'T', 'K', 'E', 'Y', '1'};

// The files a subsystem of subsystems.json lists (the documentation counts
// read whether a file is one of them).
std::unordered_set<std::string> subsystem_files(const fs::path& dir) {
  std::unordered_set<std::string> out;
  auto text = core::read_file_errno(dir / "subsystems.json");
  if (!text) return out;
  auto parsed = core::parse_json_as<std::vector<SubsystemIndex>>(*text);
  if (!parsed) return out;
  for (auto& s : *parsed)
    for (auto& f : s.files) out.insert(std::move(f));
  return out;
}

// Each path's key: its symbols' elements and its last entries of files.json
// and quality.json, byte for byte. None when an element cannot be read.
std::optional<std::uint64_t> path_key(const IndexLookup& lookup, std::size_t p, std::string& buffer) {
  std::uint64_t key = core::fnv1a64(lookup.path(p));
  auto mix = [&key](std::uint64_t v) { key = (key ^ v) * 0x100000001b3ULL + 0x9e3779b97f4a7c15ULL; };
  for (const LookupStore store : {LookupStore::Symbols, LookupStore::Files, LookupStore::Quality}) {
    auto elements = lookup.elements_of_path(store, p);
    if (store != LookupStore::Symbols && !elements.empty()) elements = elements.last(1);
    mix(elements.size());
    auto texts = lookup.elements_text(store, elements, buffer);
    if (!texts) return std::nullopt;
    for (const auto text : *texts) mix(element_digest(text));
  }
  return key;
}

// `digests` when they are those of the table `table` names, else none.
const ElementDigests* digests_of_table(const ElementDigests* digests, const core::FileStamp& table) {
  const std::array<std::uint64_t, 5> identity{table.dev, table.ino, static_cast<std::uint64_t>(table.size),
                                              static_cast<std::uint64_t>(table.mtime_ns),
                                              static_cast<std::uint64_t>(table.ctime_ns)};
  return digests && digests->table == identity ? digests : nullptr;
}

// With `digests` of the elements of `lookup`, from them rather than the
// lists' bytes.
std::optional<std::vector<std::uint64_t>> path_keys(const IndexLookup& lookup, const ElementDigests* digests) {
  const std::size_t path_count = lookup.path_count();
  std::vector<std::uint64_t> keys(path_count, 0);
  std::atomic<bool> ok{true};
  bool from_digests = digests != nullptr;
  for (std::size_t s = 0; from_digests && s < digests->stores.size(); ++s)
    from_digests = digests->stores[s].size() == lookup.count(static_cast<LookupStore>(s));
  if (from_digests) {
    core::parallel_for_ranges(path_count, 1024, [&](std::size_t first, std::size_t last) {
      for (std::size_t p = first; p < last; ++p) {
        std::uint64_t key = core::fnv1a64(lookup.path(p));
        auto mix = [&key](std::uint64_t v) { key = (key ^ v) * 0x100000001b3ULL + 0x9e3779b97f4a7c15ULL; };
        for (const LookupStore store : {LookupStore::Symbols, LookupStore::Files, LookupStore::Quality}) {
          auto elements = lookup.elements_of_path(store, p);
          if (store != LookupStore::Symbols && !elements.empty()) elements = elements.last(1);
          mix(elements.size());
          const auto& of = digests->stores[static_cast<std::size_t>(store)];
          for (const std::uint32_t e : elements) {
            if (e >= of.size()) {
              ok = false;
              return;
            }
            mix(of[e]);
          }
        }
        keys[p] = key;
      }
    });
    if (!ok || lookup.damaged()) return std::nullopt;
    return keys;
  }
  core::parallel_for_ranges(path_count, 256, [&](std::size_t first, std::size_t last) {
    std::string buffer;
    for (std::size_t p = first; p < last && ok.load(std::memory_order_relaxed); ++p) {
      auto key = path_key(lookup, p, buffer);
      if (!key) {
        ok = false;
        return;
      }
      keys[p] = *key;
    }
  });
  if (!ok || lookup.damaged()) return std::nullopt;
  return keys;
}

void write_keys(const fs::path& dir, const IndexLookup& lookup, const std::vector<std::uint64_t>& keys,
                const std::vector<std::uint8_t>& foreign) {
  const auto index = stamp_of(dir / kTermIndexFileName);
  std::error_code ec;
  if (!index || keys.size() != lookup.path_count() || foreign.size() != keys.size())
    return (void)fs::remove(dir / kTermKeysFileName, ec);
  std::string out(kKeysMagic, sizeof kKeysMagic);
  core::put_bytes(out, *index);
  core::put_bytes(out, static_cast<std::uint64_t>(keys.size()));
  for (std::size_t p = 0; p < keys.size(); ++p) {
    core::put_text<std::uint32_t>(out, lookup.path(p));
    core::put_bytes(out, keys[p]);
    core::put_bytes(out, foreign[p]);
  }
  core::put_bytes(out, core::fnv1a64_words(out));
  if (!core::write_file_atomic(dir / kTermKeysFileName, out, index_write_options())) fs::remove(dir / kTermKeysFileName, ec);
}

// The flags of every path with `foreign` (kForeignIds or 0 for each) and
// the files the subsystems list (`assigned`, as subsystem_files reads them).
std::vector<std::uint8_t> path_flags(const std::unordered_set<std::string>& assigned, const IndexLookup& lookup,
                                     std::vector<std::uint8_t> foreign) {
  for (std::size_t p = 0; p < foreign.size(); ++p)
    if (assigned.contains(std::string(lookup.path(p)))) foreign[p] |= kInSubsystem;
  return foreign;
}

// The same with the subsystems there now.
std::vector<std::uint8_t> path_flags(const fs::path& dir, const IndexLookup& lookup, std::vector<std::uint8_t> foreign) {
  return path_flags(subsystem_files(dir), lookup, std::move(foreign));
}

// Every path's key and flags (path_keys, path_flags), made before the
// index is written: they read the lists and the subsystems, never the index.
struct PathKeys {
  std::optional<std::vector<std::uint64_t>> keys;
  std::vector<std::uint8_t> flags;
};

PathKeys path_keys_and_flags(const fs::path& dir, const IndexLookup& lookup, const std::vector<std::uint8_t>& foreign,
                             const ElementDigests* digests) {
  PathKeys out;
  out.keys = path_keys(lookup, digests);
  if (out.keys && foreign.size() == out.keys->size()) out.flags = path_flags(dir, lookup, foreign);
  return out;
}

void write_path_keys(const fs::path& dir, const IndexLookup& lookup, const PathKeys& made) {
  std::error_code ec;
  if (!made.keys || made.flags.size() != made.keys->size()) return (void)fs::remove(dir / kTermKeysFileName, ec);
  write_keys(dir, lookup, *made.keys, made.flags);
}

struct PathKey {
  std::uint64_t key;
  std::uint8_t flags;
};

// The keys kept with the term index `index` names, by path; none when
// missing, damaged or written with another index.
std::optional<std::unordered_map<std::string, PathKey>> read_keys(const fs::path& dir, const core::FileStamp& index) {
  auto text = core::read_file_errno(dir / kTermKeysFileName);
  if (!text || text->size() < sizeof kKeysMagic + sizeof(std::uint64_t)) return std::nullopt;
  const std::string_view body(text->data(), text->size() - sizeof(std::uint64_t));
  std::uint64_t sum = 0;
  std::memcpy(&sum, text->data() + body.size(), sizeof sum);
  if (core::fnv1a64_words(body) != sum || std::memcmp(body.data(), kKeysMagic, sizeof kKeysMagic) != 0)
    return std::nullopt;
  core::ByteReader in(body.substr(sizeof kKeysMagic));
  if (in.take<core::FileStamp>() != index) return std::nullopt;
  const auto count = in.take<std::uint64_t>();
  if (!in.holds(count, sizeof(std::uint32_t) + sizeof(std::uint64_t) + 1)) return std::nullopt;
  std::unordered_map<std::string, PathKey> out;
  out.reserve(count);
  for (std::uint64_t i = 0; i < count && !in.failed(); ++i) {
    std::string path = in.take_text<std::uint32_t>();
    PathKey key{};
    key.key = in.take<std::uint64_t>();
    key.flags = in.take<std::uint8_t>();
    if (!out.emplace(std::move(path), key).second) return std::nullopt;
  }
  if (!in.sound()) return std::nullopt;
  return out;
}


}  // namespace

std::optional<std::uint32_t> doc_sentence_source(const IndexLookup& lookup, std::uint32_t element, const std::string& id) {
  if (id.empty()) return element;
  auto candidates = lookup.symbols_with_id(id);
  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    if (*it == element) return element;
    auto head = lookup.symbol_head(*it);
    if (!head) return std::nullopt;
    if (head->stable_id == id) return *it;
  }
  return element;
}

void write_term_index(const fs::path& dir) { (void)write_whole_term_index(dir, nullptr); }

std::size_t set_symbols_per_piece(std::size_t symbols) {
  return symbols_per_piece.exchange(std::max<std::size_t>(1, symbols), std::memory_order_relaxed);
}

namespace {

bool write_whole_term_index(const fs::path& dir, const ElementDigests* digests,
                            const std::function<void()>& records_read, const LaidOutLookup* laid_out,
                            const DocHealthCountsWriter* counts) {
  // The documentation counts are made in the same pass, from the records
  // it reads.
  std::optional<DocHealthCountsWriter> own_counts;
  const DocHealthCountsWriter& health = counts ? *counts : own_counts.emplace(dir);
  std::vector<DocHealthPart> health_parts;
  auto give_up = [&] {
    health.finish(health_parts, false);
    remove_term_index(dir);
    return false;
  };
  // Through the table in place, the index names its stamp; through one laid
  // out, the stamp it is given once in place.
  const fs::path table = dir / kLookupFileName;
  std::optional<core::FileStamp> before;
  std::optional<IndexLookup> opened;
  if (!laid_out) {
    before = stamp_of(table);
    opened = IndexLookup::open(dir);
    if (!before || !opened || stamp_of(table) != before) return give_up();
  }
  const IndexLookup* const lookup = laid_out ? laid_out->table : &*opened;
  const ElementDigests* const table_digests = laid_out ? laid_out->digests : digests_of_table(digests, *before);
  const std::size_t path_count = lookup->path_count(), symbol_count = lookup->count(LookupStore::Symbols);
  if (symbol_count >= (std::size_t{1} << (32 - kSymbolShift)) || path_count >= (std::size_t{1} << (32 - kFileShift)))
    return give_up();

  // Runs of paths of a few thousand symbols each: the files of a tree
  // differ in size by thousands of times.
  constexpr std::size_t kSymbolsPerChunk = 4096, kPathsPerChunk = 64;
  std::vector<std::size_t> chunk_first{0};
  for (std::size_t p = 0, symbols = 0; p < path_count; ++p) {
    symbols += lookup->elements_of_path(LookupStore::Symbols, p).size() + 1;
    if (symbols >= kSymbolsPerChunk || p + 1 - chunk_first.back() == kPathsPerChunk) {
      chunk_first.push_back(p + 1);
      symbols = 0;
    }
  }
  if (chunk_first.back() != path_count) chunk_first.push_back(path_count);
  std::vector<PackedChunk> chunks(chunk_first.size() - 1);
  std::vector<std::uint32_t> start_lines(symbol_count, 0);
  std::vector<TermIndex::PathInfo> infos(path_count);
  std::vector<std::uint8_t> foreign(path_count, 0);
  std::vector<std::uint8_t> chunk_ok(chunks.size(), 1);
  health_parts.resize(chunks.size());
  // Each run is packed as soon as it is read: only the runs being read
  // hold their postings as pairs, and no word is held as a key of a map.
  SymbolBudget budget(std::size_t{1} << 20);
  core::parallel_for(chunks.size(), [&](std::size_t c) {
    Chunk chunk;
    for (std::size_t p = chunk_first[c]; p < chunk_first[c + 1] && chunk.ok; ++p) {
      const auto hold = budget.take(lookup->elements_of_path(LookupStore::Symbols, p).size());
      index_path(*lookup, static_cast<std::uint32_t>(p), chunk, start_lines, infos[p], health, health_parts[c],
                 foreign[p], true);
    }
    chunk_ok[c] = chunk.ok;
    if (chunk.ok) chunks[c] = pack_chunk(chunk);
  });
  if (lookup->damaged()) return give_up();
  for (const std::uint8_t ok : chunk_ok)
    if (!ok) return give_up();
  // Every path's records are read: what is left lays out and writes this
  // pass's own tables.
  if (records_read) records_read();
  // The documentation counts are laid out and written beside the rest,
  // which reads nothing they hold, and so are the paths' keys made.
  core::Beside counts_written([&] {
    if (laid_out) health.write(health.lay_out(health_parts, true, lookup));
    else health.finish(health_parts, true);
  });
  PathKeys keys;
  core::Beside keyed([&] { keys = path_keys_and_flags(dir, *lookup, foreign, table_digests); });

  // Every word once, in byte order: the words are parted into ranges of
  // about as many words each, cut at words sampled from every chunk, a run
  // of each chunk's in each (its words are in byte order, so the run is
  // found by a search); the parts are gathered and sorted side by side,
  // then each chunk's words are numbered among them. (Parted by their first
  // byte, a few letters would hold most of the words.)
  std::size_t word_total = 0;
  for (const auto& chunk : chunks) word_total += chunk.size();
  constexpr std::size_t kParts = 256, kSamplesPerPart = 32;
  std::vector<std::string_view> cuts;
  {
    const std::size_t every = std::max<std::size_t>(1, word_total / (kParts * kSamplesPerPart));
    std::vector<std::string_view> sample;
    std::size_t seen = 0;
    for (const auto& chunk : chunks) {
      for (std::size_t k = (every - seen % every) % every; k < chunk.size(); k += every) sample.push_back(chunk.word(k));
      seen += chunk.size();
    }
    std::sort(sample.begin(), sample.end());
    sample.erase(std::unique(sample.begin(), sample.end()), sample.end());
    for (std::size_t b = 1; b < kParts; ++b) cuts.push_back(sample.empty() ? std::string_view() : sample[b * sample.size() / kParts]);
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    if (!cuts.empty() && cuts.front().empty()) cuts.erase(cuts.begin());  // no word lies before the empty one
  }
  const std::size_t part_count = cuts.size() + 1;
  std::vector<std::vector<std::uint32_t>> part_first(chunks.size());
  core::parallel_for(chunks.size(), [&](std::size_t c) {
    const PackedChunk& chunk = chunks[c];
    auto& first = part_first[c];
    first.assign(part_count + 1, static_cast<std::uint32_t>(chunk.size()));
    first[0] = 0;
    std::uint32_t at = 0;
    for (std::size_t b = 0; b < cuts.size(); ++b) {
      std::uint32_t end = static_cast<std::uint32_t>(chunk.size());
      while (at < end) {  // the first word at or after the cut
        const std::uint32_t mid = at + (end - at) / 2;
        if (chunk.word(mid) < cuts[b]) at = mid + 1;
        else end = mid;
      }
      first[b + 1] = at;
    }
  });
  std::vector<std::vector<std::string_view>> parts(part_count);
  core::parallel_for(part_count, [&](std::size_t b) {
    auto& words = parts[b];
    std::size_t size = 0;
    for (std::size_t c = 0; c < chunks.size(); ++c) size += part_first[c][b + 1] - part_first[c][b];
    words.reserve(size);
    for (std::size_t c = 0; c < chunks.size(); ++c)
      for (std::uint32_t k = part_first[c][b]; k < part_first[c][b + 1]; ++k) words.push_back(chunks[c].word(k));
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
  });
  std::vector<std::uint32_t> part_base(part_count + 1, 0);
  for (std::size_t b = 0; b < part_count; ++b)
    part_base[b + 1] = part_base[b] + static_cast<std::uint32_t>(parts[b].size());
  const std::size_t term_count = part_base.back();
  core::parallel_for(chunks.size(), [&](std::size_t c) {
    PackedChunk& chunk = chunks[c];
    chunk.term.resize(chunk.size());
    for (std::size_t b = 0; b < part_count; ++b) {
      // The chunk's words are in order: each is found after the one before.
      const auto& words = parts[b];
      auto from = words.begin();
      for (std::uint32_t k = part_first[c][b]; k < part_first[c][b + 1]; ++k) {
        from = std::lower_bound(from, words.end(), chunk.word(k));
        chunk.term[k] = part_base[b] + static_cast<std::uint32_t>(from - words.begin());
      }
    }
    std::vector<std::uint32_t>().swap(part_first[c]);
  });

  Tables tables;
  tables.start_lines = std::move(start_lines);
  tables.infos = std::move(infos);
  tables.symbol_count = symbol_count;
  // Each path's rank among the paths in byte order, beside what follows.
  core::Beside ranked([&] {
    std::vector<std::uint32_t> by_text(path_count);
    std::iota(by_text.begin(), by_text.end(), 0);
    std::sort(by_text.begin(), by_text.end(),
              [&](std::uint32_t a, std::uint32_t b) { return lookup->path(a) < lookup->path(b); });
    for (std::size_t i = 0; i < by_text.size(); ++i) tables.infos[by_text[i]].rank = static_cast<std::uint32_t>(i);
  });
  tables.term_text.assign(term_count + 1, 0);
  {
    std::size_t pool_size = 0;
    for (const auto& words : parts)
      for (const auto w : words) pool_size += w.size();
    tables.pool.reserve(pool_size);
    std::size_t t = 0;
    for (const auto& words : parts)
      for (const auto w : words) {
        tables.pool += w;
        tables.term_text[++t] = tables.pool.size();
      }
  }
  std::vector<std::vector<std::string_view>>().swap(parts);

  // Where each term is met: its chunks in order, with its number in each.
  // A term's postings of each kind are those of its chunks in turn, each
  // chunk's in the order its pass met them; a chunk's sentences are
  // numbered after the chunks before it.
  std::vector<std::uint32_t> met_first(term_count + 1, 0);
  for (const auto& chunk : chunks)
    for (const std::uint32_t t : chunk.term) ++met_first[t + 1];
  for (std::size_t t = 0; t < term_count; ++t) met_first[t + 1] += met_first[t];
  std::vector<std::pair<std::uint32_t, std::uint32_t>> met(met_first.back());  // (chunk, word)
  {
    std::vector<std::uint32_t> next(met_first.begin(), met_first.end() - 1);
    for (std::size_t c = 0; c < chunks.size(); ++c)
      for (std::uint32_t k = 0; k < chunks[c].term.size(); ++k)
        met[next[chunks[c].term[k]]++] = {static_cast<std::uint32_t>(c), k};
  }
  std::vector<std::uint32_t> sentence_base(chunks.size() + 1, 0);
  for (std::size_t c = 0; c < chunks.size(); ++c)
    sentence_base[c + 1] = sentence_base[c] + static_cast<std::uint32_t>(chunks[c].sentence_paths.size());
  std::size_t posting_total = 0;
  for (const auto& chunk : chunks)
    for (const auto& items : chunk.items) posting_total += items.size();
  if (posting_total >= UINT32_MAX || sentence_base.back() >= UINT32_MAX) {
    remove_term_index(dir);
    return false;
  }
  std::array<StreamedPostings, 3> streamed;
  std::array<std::vector<std::uint32_t>*, 3> firsts{&tables.symbol_first, &tables.file_first, &tables.sentence_first};
  core::parallel_for(firsts.size(), [&](std::size_t kind) {
    auto& first = *firsts[kind];
    first.assign(term_count + 1, 0);
    for (std::size_t t = 0; t < term_count; ++t) {
      std::uint32_t n = 0;
      for (std::uint32_t m = met_first[t]; m < met_first[t + 1]; ++m) n += chunks[met[m].first].count(kind, met[m].second);
      first[t + 1] = first[t] + n;
    }
  });
  for (std::size_t kind = 0; kind < 3; ++kind) {
    streamed[kind].count = firsts[kind]->back();
    // Any run of the kind's postings, from the term that holds its first:
    // the laying out fills runs side by side.
    streamed[kind].fill = [&, kind](std::size_t begin, std::size_t end, std::uint32_t* out) {
      const std::vector<std::uint32_t>& of_term = *firsts[kind];
      const auto t = static_cast<std::size_t>(std::upper_bound(of_term.begin(), of_term.end(), begin) - of_term.begin()) - 1;
      std::size_t skip = begin - of_term[t];
      for (std::uint32_t m = met_first[t]; begin < end; ++m) {
        const auto [c, k] = met[m];
        auto items = chunks[c].items_of(kind, k);
        if (skip >= items.size()) {
          skip -= items.size();
          continue;
        }
        items = items.subspan(skip, std::min(items.size() - skip, end - begin));
        skip = 0;
        const std::uint32_t base = kind == 2 ? sentence_base[c] : 0;
        for (const std::uint32_t item : items) *out++ = item + base;
        begin += items.size();
      }
    };
  }
  tables.sentence_paths.reserve(sentence_base.back());
  for (auto& c : chunks) {
    tables.sentence_paths.insert(tables.sentence_paths.end(), c.sentence_paths.begin(), c.sentence_paths.end());
    std::vector<std::uint32_t>().swap(c.sentence_paths);
  }
  ranked.wait();
  std::function<std::optional<core::FileStamp>()> placed_table;
  if (laid_out)
    placed_table = [laid_out]() -> std::optional<core::FileStamp> {
      const auto placed = laid_out->placed();
      return placed ? std::optional(placed->table) : std::nullopt;
    };
  if (!write_tables(dir, before.value_or(core::FileStamp{}), tables, &streamed, placed_table)) {
    remove_term_index(dir);
    return false;
  }
  keyed.wait();
  write_path_keys(dir, *lookup, keys);
  return true;
}

}  // namespace

// ---- the reader -------------------------------------------------------------

struct TermIndex::State {
  std::shared_ptr<const MappedTable> file;  // kept between opens
  const char* data = nullptr;
  std::size_t size = 0;
  Header header{};
  Layout layout{};
  std::shared_ptr<TableChecks> checks;
  mutable bool damaged = false;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() = default;

  bool sound(std::size_t at, std::size_t n) {
    return table_bytes_sound({data, layout.total}, layout.large, data + layout.block_sums, *checks, at, n) || fail();
  }
  bool fail() {
    damaged = true;
    return false;
  }
  template <class T>
  std::span<const T> checked(std::size_t at, std::size_t count, std::size_t first, std::size_t n) {
    if (first > count || n > count - first) {
      fail();
      return {};
    }
    if (!sound(at + first * sizeof(T), n * sizeof(T))) return {};
    return {reinterpret_cast<const T*>(data + at) + first, n};
  }
  template <class T>
  std::optional<T> item(std::size_t at, std::size_t count, std::size_t i) {
    auto one = checked<T>(at, count, i, 1);
    if (one.empty()) return std::nullopt;
    return one.front();
  }
  std::optional<std::string_view> term(std::size_t t) {
    auto ends = checked<std::uint64_t>(layout.term_text, header.terms + 1, t, 2);
    if (ends.size() != 2 || ends[0] > ends[1] || ends[1] > header.pool) {
      fail();
      return std::nullopt;
    }
    auto text = checked<char>(layout.pool, header.pool, ends[0], ends[1] - ends[0]);
    if (text.size() != ends[1] - ends[0]) return std::nullopt;
    return std::string_view(text.data(), text.size());
  }
  // The number of a term, when the index holds it.
  std::optional<std::size_t> find(std::string_view key) {
    std::size_t low = 0, high = header.terms;
    while (low < high) {
      const std::size_t mid = low + (high - low) / 2;
      auto t = term(mid);
      if (!t) return std::nullopt;
      if (*t < key) low = mid + 1;
      else high = mid;
    }
    if (low == header.terms) return std::nullopt;
    auto t = term(low);
    if (!t || *t != key) return std::nullopt;
    return low;
  }
  std::span<const std::uint32_t> postings(std::string_view key, std::size_t first_at, std::size_t postings_at,
                                          std::size_t count) {
    auto t = find(key);
    if (!t) return {};
    auto ends = checked<std::uint32_t>(first_at, header.terms + 1, *t, 2);
    if (ends.size() != 2 || ends[0] > ends[1]) {
      fail();
      return {};
    }
    return checked<std::uint32_t>(postings_at, count, ends[0], ends[1] - ends[0]);
  }
};

TermIndex::TermIndex(std::unique_ptr<State> state) : state_(std::move(state)) {}
TermIndex::TermIndex(TermIndex&&) noexcept = default;
TermIndex& TermIndex::operator=(TermIndex&&) noexcept = default;
TermIndex::~TermIndex() = default;

std::optional<TermIndex> TermIndex::open(const fs::path& dir) {
  auto state = std::make_unique<State>();
  state->file = map_kept_table(dir / kTermIndexFileName, sizeof(Header));
  if (!state->file) return std::nullopt;
  state->size = state->file->mapping.text().size();
  state->data = state->file->mapping.text().data();
  std::memcpy(&state->header, state->data, sizeof(Header));
  const Header& h = state->header;
  if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 || h.byte_order != kByteOrder || h.total_size != state->size)
    return std::nullopt;
  const std::uint64_t limit = std::uint64_t{1} << 40;
  for (std::uint64_t n : {h.terms, h.pool, h.symbol_postings, h.file_postings, h.sentence_postings, h.sentences,
                          h.symbols, h.paths})
    if (n >= limit) return std::nullopt;
  state->layout = layout_of(h);
  if (state->layout.total != state->size) return std::nullopt;
  // Made through the table there now, which describes the lists there now.
  if (stamp_of(dir / kLookupFileName) != h.table) return std::nullopt;
  auto lookup = IndexLookup::open(dir);
  if (!lookup || lookup->count(LookupStore::Symbols) != h.symbols || lookup->path_count() != h.paths)
    return std::nullopt;
  state->checks = table_checks(state->file->fd.get(), state->layout.blocks);
  if (!state->checks->small_sound.load(std::memory_order_acquire)) {
    if (core::fnv1a64_words({state->data + state->layout.block_sums, state->layout.large - state->layout.block_sums}) !=
        h.checksum)
      return std::nullopt;
    state->checks->small_sound.store(true, std::memory_order_release);
  }
  return TermIndex(std::move(state));
}

bool TermIndex::damaged() const { return state_->damaged; }

std::vector<TermIndex::Posting> TermIndex::symbols_of(std::string_view term) const {
  std::vector<Posting> out;
  for (auto v : state_->postings(term, state_->layout.symbol_first, state_->layout.symbol_postings,
                                 state_->header.symbol_postings))
    out.push_back({v >> kSymbolShift, static_cast<std::uint8_t>(v & ((1u << kSymbolShift) - 1))});
  return out;
}

std::vector<TermIndex::Posting> TermIndex::files_of(std::string_view term) const {
  std::vector<Posting> out;
  for (auto v :
       state_->postings(term, state_->layout.file_first, state_->layout.file_postings, state_->header.file_postings))
    out.push_back({v >> kFileShift, static_cast<std::uint8_t>(v & ((1u << kFileShift) - 1))});
  return out;
}

std::vector<std::uint32_t> TermIndex::sentences_of(std::string_view term) const {
  auto s = state_->postings(term, state_->layout.sentence_first, state_->layout.sentence_postings,
                            state_->header.sentence_postings);
  return {s.begin(), s.end()};
}

std::size_t TermIndex::sentence_count() const { return state_->header.sentences; }

std::optional<std::uint32_t> TermIndex::sentence_path(std::uint32_t sentence) const {
  return state_->item<std::uint32_t>(state_->layout.sentence_paths, state_->header.sentences, sentence);
}

std::optional<std::uint32_t> TermIndex::start_line(std::uint32_t symbol) const {
  return state_->item<std::uint32_t>(state_->layout.start_lines, state_->header.symbols, symbol);
}

std::optional<TermIndex::PathInfo> TermIndex::path_info(std::uint32_t path) const {
  return state_->item<PathInfo>(state_->layout.path_infos, state_->header.paths, path);
}

// ---- the update after a refresh ---------------------------------------------

struct TermIndexBase::State {
  TermIndex index;
  IndexLookup lookup;
  std::vector<std::uint32_t> paths;    // the refreshed files' paths in the table, ascending, each once
  std::vector<std::uint32_t> removed;  // their symbol elements, ascending
  // The documentation counts made beside the index, and what the refreshed
  // files gave them: each one's entry of files.json (the last naming it)
  // and its symbols in list order.
  std::optional<DocHealthSource> health;
  struct OldFile {
    std::string path;
    std::optional<FileEntry> entry;
    std::vector<SymbolEntry> symbols;
  };
  std::vector<OldFile> files;
  // The keys written with the index, by path (none without).
  std::optional<std::unordered_map<std::string, PathKey>> keys;
  // The counts and the keys are read beside what follows the taking (the
  // copying of symbols.json, during which the counts still name the lists
  // there, or else are not taken), and waited for by the merge.
  std::future<std::pair<std::optional<DocHealthSource>, std::optional<std::unordered_map<std::string, PathKey>>>>
      reading;
  void read() {
    if (!reading.valid()) return;
    std::tie(health, keys) = reading.get();
  }
};

namespace {

// Whether the symbols `elements` of the files `paths` reach no other file's:
// each id names its own file, and no symbol outside `elements` has it (the
// table finds ids by their hash: a symbol outside that only shares the
// hash has another id when read).
bool symbols_kept_to_their_files(const IndexLookup& lookup, const std::vector<std::uint32_t>& elements) {
  auto symbols = lookup_symbols(lookup, elements);
  if (!symbols || symbols->size() != elements.size()) return false;
  for (const SymbolEntry& s : *symbols) {
    if (s.stable_id.empty()) continue;
    if (!names_file(s.stable_id, s.file)) return false;
    for (const std::uint32_t other : lookup.symbols_with_id(s.stable_id)) {
      if (std::binary_search(elements.begin(), elements.end(), other)) continue;
      auto head = lookup.symbol_head(other);
      if (!head || head->stable_id == s.stable_id) return false;
    }
  }
  return !lookup.damaged();
}


constexpr std::uint32_t kNoItem = UINT32_MAX;

// The arrays of an index at `data` (its header `h`, laid out as `layout`),
// as a merge reads them.
struct KeptArrays {
  std::string_view pool;
  std::span<const std::uint64_t> term_text;
  std::span<const std::uint32_t> symbol_first, file_first, sentence_first, symbols, files, sentences, sentence_paths,
      start_lines;
  std::span<const TermIndex::PathInfo> infos;
};

KeptArrays arrays_at(const char* data, const Header& h, const Layout& layout) {
  auto array = [&](std::size_t at, std::size_t n) {
    return std::span<const std::uint32_t>(reinterpret_cast<const std::uint32_t*>(data + at), n);
  };
  return {std::string_view(data + layout.pool, h.pool),
          std::span<const std::uint64_t>(reinterpret_cast<const std::uint64_t*>(data + layout.term_text), h.terms + 1),
          array(layout.symbol_first, h.terms + 1),
          array(layout.file_first, h.terms + 1),
          array(layout.sentence_first, h.terms + 1),
          array(layout.symbol_postings, h.symbol_postings),
          array(layout.file_postings, h.file_postings),
          array(layout.sentence_postings, h.sentence_postings),
          array(layout.sentence_paths, h.sentences),
          array(layout.start_lines, h.symbols),
          std::span<const TermIndex::PathInfo>(reinterpret_cast<const TermIndex::PathInfo*>(data + layout.path_infos),
                                               h.paths)};
}

// A stretch of merged terms: their texts and postings, ends counted from
// the stretch's start.
struct TermRun {
  std::string pool;
  std::vector<std::uint64_t> text_end;
  std::vector<std::uint32_t> symbol_end, file_end, sentence_end, symbols, files, sentences;
  bool ok = true;
};

// The old index's terms and postings a merge keeps, with what each old
// symbol element, path and sentence is numbered now (kNoItem when it goes).
struct KeptPostings {
  std::string_view pool;
  std::span<const std::uint64_t> term_text;
  std::span<const std::uint32_t> symbol_first, file_first, sentence_first, symbols, files, sentences;
  const std::vector<std::uint32_t>& symbol_now;
  const std::vector<std::uint32_t>& path_now;
  const std::vector<std::uint32_t>& sentence_now;
};

// The words read again, in byte order, with each one's postings in the
// whole pass's order.
struct FreshPostings {
  const std::vector<std::string_view>& words;
  const std::vector<std::vector<std::uint32_t>>& symbols;
  const std::vector<std::vector<std::uint32_t>>& files;
  const std::vector<std::vector<std::uint32_t>>& sentences;
};

// Old terms [t, t_end) and fresh words [n, n_end) merged into `run` in byte
// order, each term's postings in the whole pass's order (a symbol by its
// path now, `path_of`, then its element); a term left with no postings
// goes. `run.ok` is cleared by an item out of range.
void merge_term_stretch(const KeptPostings& old, std::size_t t, std::size_t t_end, const FreshPostings& fresh,
                        std::size_t n, std::size_t n_end, const std::vector<std::uint32_t>& path_of, TermRun& run) {
  const auto symbol_key = [&](std::uint32_t item) {
    return std::uint64_t{path_of[item >> kSymbolShift]} << 32 | (item >> kSymbolShift);
  };
  const auto file_key = [](std::uint32_t item) { return std::uint64_t{item >> kFileShift}; };
  const auto sentence_key = [](std::uint32_t item) { return std::uint64_t{item}; };
  std::vector<std::uint32_t> kept;
  auto merge_into = [&](std::vector<std::uint32_t>& to, const std::vector<std::uint32_t>& added_run, const auto& key) {
    if (!std::is_sorted(kept.begin(), kept.end(), [&](auto a, auto b) { return key(a) < key(b); }))
      std::stable_sort(kept.begin(), kept.end(), [&](auto a, auto b) { return key(a) < key(b); });
    std::size_t a = 0, b = 0;
    while (a < kept.size() && b < added_run.size()) to.push_back(key(kept[a]) < key(added_run[b]) ? kept[a++] : added_run[b++]);
    to.insert(to.end(), kept.begin() + static_cast<std::ptrdiff_t>(a), kept.end());
    to.insert(to.end(), added_run.begin() + static_cast<std::ptrdiff_t>(b), added_run.end());
  };
  static const std::vector<std::uint32_t> none;
  while (t < t_end || n < n_end) {
    const bool has_old = t < t_end, has_new = n < n_end;
    const std::string_view old_text =
        has_old ? old.pool.substr(old.term_text[t], old.term_text[t + 1] - old.term_text[t]) : std::string_view();
    const std::string_view new_text = has_new ? fresh.words[n] : std::string_view();
    const bool take_old = has_old && (!has_new || old_text <= new_text);
    const bool take_new = has_new && (!has_old || new_text <= old_text);
    const std::size_t sizes = run.symbols.size() + run.files.size() + run.sentences.size();
    kept.clear();
    if (take_old)
      for (std::size_t i = old.symbol_first[t]; i < old.symbol_first[t + 1]; ++i) {
        const std::uint32_t e = old.symbols[i] >> kSymbolShift;
        if (e >= old.symbol_now.size()) {
          run.ok = false;
          return;
        }
        if (old.symbol_now[e] != kNoItem)
          kept.push_back(old.symbol_now[e] << kSymbolShift | (old.symbols[i] & ((1u << kSymbolShift) - 1)));
      }
    merge_into(run.symbols, take_new ? fresh.symbols[n] : none, symbol_key);
    kept.clear();
    if (take_old)
      for (std::size_t i = old.file_first[t]; i < old.file_first[t + 1]; ++i) {
        const std::uint32_t p = old.files[i] >> kFileShift;
        if (p >= old.path_now.size()) {
          run.ok = false;
          return;
        }
        if (old.path_now[p] != kNoItem) kept.push_back(old.path_now[p] << kFileShift | (old.files[i] & ((1u << kFileShift) - 1)));
      }
    merge_into(run.files, take_new ? fresh.files[n] : none, file_key);
    kept.clear();
    if (take_old)
      for (std::size_t i = old.sentence_first[t]; i < old.sentence_first[t + 1]; ++i) {
        if (old.sentences[i] >= old.sentence_now.size()) {
          run.ok = false;
          return;
        }
        if (old.sentence_now[old.sentences[i]] != kNoItem) kept.push_back(old.sentence_now[old.sentences[i]]);
      }
    merge_into(run.sentences, take_new ? fresh.sentences[n] : none, sentence_key);
    if (run.symbols.size() + run.files.size() + run.sentences.size() != sizes) {
      run.pool += take_old ? old_text : new_text;
      run.text_end.push_back(run.pool.size());
      run.symbol_end.push_back(static_cast<std::uint32_t>(run.symbols.size()));
      run.file_end.push_back(static_cast<std::uint32_t>(run.files.size()));
      run.sentence_end.push_back(static_cast<std::uint32_t>(run.sentences.size()));
    }
    if (take_old) ++t;
    if (take_new) ++n;
  }
}

// Every term of the old index and of the fresh words merged, in byte order,
// in stretches side by side over the worker pool.
std::vector<TermRun> merge_terms(const KeptPostings& old, const FreshPostings& fresh,
                                 const std::vector<std::uint32_t>& path_of) {
  constexpr std::size_t kRuns = 256;
  const std::size_t terms = old.term_text.size() - 1;
  const std::size_t runs = std::max<std::size_t>(1, std::min<std::size_t>(kRuns, terms / 1024));
  std::vector<std::size_t> old_first(runs + 1), new_first(runs + 1);
  for (std::size_t r = 0; r <= runs; ++r) {
    old_first[r] = r == runs ? terms : terms * r / runs;
    if (r == 0) new_first[r] = 0;
    else if (r == runs) new_first[r] = fresh.words.size();
    else {
      const std::string_view bound = old.pool.substr(old.term_text[old_first[r]],
                                                     old.term_text[old_first[r] + 1] - old.term_text[old_first[r]]);
      new_first[r] = static_cast<std::size_t>(std::lower_bound(fresh.words.begin(), fresh.words.end(), bound) -
                                              fresh.words.begin());
    }
  }
  std::vector<TermRun> term_runs(runs);
  core::parallel_for(runs, [&](std::size_t r) {
    merge_term_stretch(old, old_first[r], old_first[r + 1], fresh, new_first[r], new_first[r + 1], path_of,
                       term_runs[r]);
  });
  return term_runs;
}

// The stretches joined, in order, into the tables' terms and postings, a
// stretch on each worker; false when one of them failed or the postings
// outgrow their numbers.
bool join_term_runs(std::vector<TermRun>& term_runs, Tables& out) {
  struct Place {
    std::size_t terms = 0, pool = 0, symbols = 0, files = 0, sentences = 0;
  };
  std::vector<Place> at(term_runs.size() + 1);  // where each stretch lands
  for (std::size_t r = 0; r < term_runs.size(); ++r) {
    const TermRun& run = term_runs[r];
    if (!run.ok) return false;
    at[r + 1] = {at[r].terms + run.text_end.size(), at[r].pool + run.pool.size(), at[r].symbols + run.symbols.size(),
                 at[r].files + run.files.size(), at[r].sentences + run.sentences.size()};
  }
  const Place& total = at.back();
  if (total.symbols + total.files + total.sentences >= UINT32_MAX) return false;
  out.term_text.assign(total.terms + 1, 0);
  out.symbol_first.assign(total.terms + 1, 0);
  out.file_first.assign(total.terms + 1, 0);
  out.sentence_first.assign(total.terms + 1, 0);
  out.pool.resize(total.pool);
  out.symbol_postings.resize(total.symbols);
  out.file_postings.resize(total.files);
  out.sentence_postings.resize(total.sentences);
  core::parallel_for(term_runs.size(), [&](std::size_t r) {
    TermRun& run = term_runs[r];
    const Place& from = at[r];
    const auto symbols_at = static_cast<std::uint32_t>(from.symbols), files_at = static_cast<std::uint32_t>(from.files),
               sentences_at = static_cast<std::uint32_t>(from.sentences);
    std::copy(run.pool.begin(), run.pool.end(), out.pool.begin() + static_cast<std::ptrdiff_t>(from.pool));
    for (std::size_t i = 0; i < run.text_end.size(); ++i) {
      out.term_text[from.terms + i + 1] = from.pool + run.text_end[i];
      out.symbol_first[from.terms + i + 1] = symbols_at + run.symbol_end[i];
      out.file_first[from.terms + i + 1] = files_at + run.file_end[i];
      out.sentence_first[from.terms + i + 1] = sentences_at + run.sentence_end[i];
    }
    std::copy(run.symbols.begin(), run.symbols.end(), out.symbol_postings.begin() + static_cast<std::ptrdiff_t>(from.symbols));
    std::copy(run.files.begin(), run.files.end(), out.file_postings.begin() + static_cast<std::ptrdiff_t>(from.files));
    std::copy(run.sentences.begin(), run.sentences.end(),
              out.sentence_postings.begin() + static_cast<std::ptrdiff_t>(from.sentences));
    run = TermRun{};
  });
  return true;
}

}  // namespace

TermIndexBase::TermIndexBase(std::unique_ptr<State> state) : state_(std::move(state)) {}
TermIndexBase::TermIndexBase(TermIndexBase&&) noexcept = default;
TermIndexBase& TermIndexBase::operator=(TermIndexBase&&) noexcept = default;
TermIndexBase::~TermIndexBase() = default;

void TermIndexBase::finish_reading() { state_->read(); }

std::optional<TermIndexBase> TermIndexBase::take(const fs::path& dir, const std::vector<std::string>& paths) {
  auto index = TermIndex::open(dir);
  auto lookup = IndexLookup::open(dir);
  if (!index || !lookup) return std::nullopt;
  std::vector<std::uint32_t> numbers, removed;
  for (const auto& path : paths) {
    auto p = lookup->path_index(path);
    if (!p) return std::nullopt;
    numbers.push_back(static_cast<std::uint32_t>(*p));
  }
  std::sort(numbers.begin(), numbers.end());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  for (const std::uint32_t p : numbers) {
    auto elements = lookup->elements_of_path(LookupStore::Symbols, p);
    removed.insert(removed.end(), elements.begin(), elements.end());
  }
  std::sort(removed.begin(), removed.end());
  if (std::adjacent_find(removed.begin(), removed.end()) != removed.end()) return std::nullopt;
  if (!symbols_kept_to_their_files(*lookup, removed)) return std::nullopt;
  std::vector<State::OldFile> files;
  for (const std::uint32_t p : numbers) {
    State::OldFile& file = files.emplace_back();
    file.path = std::string(lookup->path(p));
    if (auto entries = lookup->elements_of_path(LookupStore::Files, p); !entries.empty()) {
      file.entry = file_entry_at(*lookup, entries.back());
      if (!file.entry) return std::nullopt;
    }
    const auto elements = lookup->elements_of_path(LookupStore::Symbols, p);
    auto symbols = lookup_symbols(*lookup, {elements.begin(), elements.end()});
    if (!symbols) return std::nullopt;
    file.symbols = std::move(*symbols);
  }
  if (lookup->damaged()) return std::nullopt;
  auto state = std::make_unique<State>(State{std::move(*index), std::move(*lookup), std::move(numbers), std::move(removed),
                                             std::nullopt, std::move(files), std::nullopt, {}});
  // The old index's arrays are checked here too, as the merge will read
  // them whole: it then finds every block's state known (a block that
  // fails is marked so, and the merge refuses).
  const TermIndex::State& old = *state->index.state_;
  state->reading = core::run_beside([dir, symbols = state->lookup.symbols_stamp(),
                                     index_stamp = stamp_of(dir / kTermIndexFileName), file = old.file,
                                     bytes = std::string_view(old.data, old.layout.total), large = old.layout.large,
                                     sums = old.data + old.layout.block_sums, checks = old.checks] {
    (void)table_bytes_sound(bytes, large, sums, *checks, large, bytes.size() - large);
    auto health = read_doc_health_counts(dir, symbols);
    std::optional<std::unordered_map<std::string, PathKey>> keys;
    if (index_stamp) keys = read_keys(dir, *index_stamp);
    return std::pair(std::move(health), std::move(keys));
  });
  return TermIndexBase(std::move(state));
}

// The tables of the term index of the lists in `dir` now, from `base` and
// the refreshed files' new entries; false when the lists differ from the
// base's in more than those files' symbols, or cannot be read.
struct TermIndexBase::Output {
  core::FileStamp stamp;
  Tables tables;
  std::optional<DocHealthCountsWriter> health;
  std::vector<DocHealthPart> health_parts;  // what the writer finishes with
  // Each path's key, when the base had them.
  std::vector<std::uint64_t> keys;
  std::vector<std::uint8_t> foreign;
};

bool TermIndexBase::merge(const fs::path& dir, State& base, Output& made) {
  const fs::path table = dir / kLookupFileName;
  const auto before = stamp_of(table);
  auto lookup = IndexLookup::open(dir);
  if (!before || !lookup || stamp_of(table) != before) return false;
  made.stamp = *before;
  return merge_through(dir, base, *lookup, made);
}

bool TermIndexBase::merge_through(const fs::path& dir, State& base, const IndexLookup& new_table, Output& made) {
  base.read();
  const IndexLookup* const lookup = &new_table;
  Tables& out = made.tables;
  TermIndex::State& old = *base.index.state_;
  const Header& h = old.header;
  const IndexLookup& was = base.lookup;
  // The same paths: the refresh changes no file's entry, so the paths'
  // ranks and infos stay. A path is numbered where the lists first name
  // it, so the refreshed files' paths may move (their symbols now come
  // last); every other path keeps its place among the rest.
  const std::size_t path_count = lookup->path_count();
  if (path_count != h.paths || was.path_count() != h.paths) return false;
  constexpr std::uint32_t kNone = UINT32_MAX;
  std::vector<std::uint32_t> path_now(path_count, kNone), refreshed_now;
  std::vector<bool> taken(path_count, false);
  for (std::size_t p = 0; p < path_count; ++p) {
    auto now = lookup->path_index(was.path(p));
    if (!now || *now >= path_count || taken[*now]) return false;
    taken[*now] = true;
    path_now[p] = static_cast<std::uint32_t>(*now);
  }
  for (const std::uint32_t p : base.paths) refreshed_now.push_back(path_now[p]);
  std::sort(refreshed_now.begin(), refreshed_now.end());
  auto refreshed = [&](std::uint32_t p) { return std::binary_search(base.paths.begin(), base.paths.end(), p); };
  for (std::size_t p = 0, last = 0; p < path_count; ++p) {
    if (refreshed(static_cast<std::uint32_t>(p))) continue;
    if (last != 0 && path_now[p] < last) return false;
    last = path_now[p] + 1;
  }
  // The other symbols kept in order, the refreshed files' appended.
  const std::size_t old_count = h.symbols, new_count = lookup->count(LookupStore::Symbols);
  const std::size_t kept_count = old_count - base.removed.size();
  if (base.removed.size() > old_count || new_count < kept_count) return false;
  std::vector<std::uint32_t> added;
  for (const std::uint32_t p : refreshed_now) {
    auto elements = lookup->elements_of_path(LookupStore::Symbols, p);
    added.insert(added.end(), elements.begin(), elements.end());
  }
  std::sort(added.begin(), added.end());
  if (added.size() != new_count - kept_count) return false;
  for (std::size_t i = 0; i < added.size(); ++i)
    if (added[i] != kept_count + i) return false;
  if (!symbols_kept_to_their_files(*lookup, added)) return false;
  if (new_count >= (std::size_t{1} << (32 - kSymbolShift))) return false;

  // The old index's arrays, every block checked once.
  if (!old.sound(old.layout.large, old.layout.total - old.layout.large)) return false;
  const KeptArrays kept_arrays = arrays_at(old.data, h, old.layout);
  const auto& [old_pool, old_term_text, old_symbol_first, old_file_first, old_sentence_first, old_symbols, old_files,
               old_sentences, old_sentence_paths, old_start_lines, old_infos] = kept_arrays;
  for (std::size_t t = 0; t < h.terms; ++t)
    if (old_term_text[t] > old_term_text[t + 1] || old_symbol_first[t] > old_symbol_first[t + 1] ||
        old_file_first[t] > old_file_first[t + 1] || old_sentence_first[t] > old_sentence_first[t + 1])
      return false;
  if (old_term_text[h.terms] != h.pool || old_symbol_first[h.terms] != h.symbol_postings ||
      old_file_first[h.terms] != h.file_postings || old_sentence_first[h.terms] != h.sentence_postings ||
      !std::is_sorted(old_sentence_paths.begin(), old_sentence_paths.end()))
    return false;

  // The refreshed files' new postings, as the whole index gives them.
  Chunk chunk;
  out.start_lines.assign(new_count, 0);
  out.infos.resize(path_count);
  for (std::size_t p = 0; p < path_count; ++p) out.infos[path_now[p]] = old_infos[p];
  // The documentation counts, made in the same pass as by the whole index:
  // what the refreshed files gave them before goes, what they give now
  // comes in their place.
  made.health.emplace(dir);
  const DocHealthCountsWriter& health = *made.health;
  DocHealthPart gone, added_health;
  for (const auto& file : base.files) health.add_path(gone, file.path, file.entry ? &*file.entry : nullptr, file.symbols);
  std::vector<std::uint8_t> foreign(path_count, 0);
  for (const std::uint32_t p : refreshed_now) {
    TermIndex::PathInfo info;
    index_path(*lookup, p, chunk, out.start_lines, info, health, added_health, foreign[p]);
    if (!chunk.ok) return false;
    info.rank = out.infos[p].rank;
    out.infos[p] = info;
  }
  if (lookup->damaged()) return false;
  // The keys: the refreshed paths' made again, every other path's kept.
  // (The refresh changes no subsystem: a path's stays as kept.)
  if (base.keys) {
    std::string buffer;
    made.keys.assign(path_count, 0);
    for (std::size_t p = 0; p < path_count; ++p) {
      auto it = base.keys->find(std::string(lookup->path(p)));
      if (it == base.keys->end()) {
        made.keys.clear();
        break;
      }
      if (std::binary_search(refreshed_now.begin(), refreshed_now.end(), static_cast<std::uint32_t>(p))) {
        auto key = path_key(*lookup, p, buffer);
        if (!key) return false;
        made.keys[p] = *key;
        foreign[p] |= it->second.flags & kInSubsystem;
        continue;
      }
      made.keys[p] = it->second.key;
      foreign[p] = it->second.flags;
    }
    if (!made.keys.empty()) made.foreign = std::move(foreign);
  }

  // Old symbol elements as they are numbered now (removed ones as none),
  // and every element's path now.
  std::vector<std::uint32_t> renumbered(old_count, kNone);
  for (std::size_t e = 0, r = 0, next = 0; e < old_count; ++e) {
    if (r < base.removed.size() && base.removed[r] == e) {
      ++r;
      continue;
    }
    renumbered[e] = static_cast<std::uint32_t>(next);
    out.start_lines[next++] = old_start_lines[e];
  }
  std::vector<std::uint32_t> path_of(new_count, kNone);
  for (std::size_t p = 0; p < path_count; ++p)
    for (const std::uint32_t e : lookup->elements_of_path(LookupStore::Symbols, p))
      if (e < new_count) path_of[e] = static_cast<std::uint32_t>(p);

  // The sentences: the refreshed files' old ones give way to their new ones
  // in path order, and each keeps its place among the rest.
  std::vector<std::uint32_t> sentence_renumbered(h.sentences, kNone), chunk_sentence(chunk.sentence_paths.size());
  {
    std::size_t o = 0, c = 0;
    auto take_old = [&](std::uint32_t until_path) {
      for (; o < old_sentence_paths.size(); ++o) {
        const std::uint32_t path = old_sentence_paths[o];
        if (path >= path_count) return false;
        if (refreshed(path)) continue;
        if (path_now[path] >= until_path) break;
        sentence_renumbered[o] = static_cast<std::uint32_t>(out.sentence_paths.size());
        out.sentence_paths.push_back(path_now[path]);
      }
      return true;
    };
    for (const std::uint32_t p : refreshed_now) {
      if (!take_old(p)) return false;
      for (; c < chunk.sentence_paths.size() && chunk.sentence_paths[c] == p; ++c) {
        chunk_sentence[c] = static_cast<std::uint32_t>(out.sentence_paths.size());
        out.sentence_paths.push_back(p);
      }
    }
    if (c != chunk.sentence_paths.size() || !take_old(kNone)) return false;
  }

  // The new postings by their words in byte order.
  std::vector<std::uint32_t> by_text(chunk.word_of.size());
  std::iota(by_text.begin(), by_text.end(), 0);
  std::sort(by_text.begin(), by_text.end(),
            [&](std::uint32_t a, std::uint32_t b) { return *chunk.word_of[a] < *chunk.word_of[b]; });
  std::vector<std::string_view> words;
  std::vector<std::uint32_t> rank(by_text.size());
  words.reserve(by_text.size());
  for (std::size_t i = 0; i < by_text.size(); ++i) {
    words.push_back(*chunk.word_of[by_text[i]]);
    rank[by_text[i]] = static_cast<std::uint32_t>(i);
  }
  std::vector<std::vector<std::uint32_t>> new_symbols(words.size()), new_files(words.size()), new_sentences(words.size());
  for (const auto& [w, item] : chunk.symbols) new_symbols[rank[w]].push_back(item);
  for (const auto& [w, item] : chunk.files) new_files[rank[w]].push_back(item);
  for (const auto& [w, item] : chunk.sentences) new_sentences[rank[w]].push_back(chunk_sentence[item]);
  // The old paths as numbered now; the refreshed ones' old postings go.
  std::vector<std::uint32_t> kept_path_now(path_count, kNone);
  for (std::size_t p = 0; p < path_count; ++p)
    if (!refreshed(static_cast<std::uint32_t>(p))) kept_path_now[p] = path_now[p];

  // Every term of either, in byte order; one left with no postings goes.
  out.symbol_count = new_count;
  auto merged = merge_terms({old_pool, old_term_text, old_symbol_first, old_file_first, old_sentence_first, old_symbols,
                             old_files, old_sentences, renumbered, kept_path_now, sentence_renumbered},
                            {words, new_symbols, new_files, new_sentences}, path_of);
  if (!join_term_runs(merged, out) || out.sentence_paths.size() >= UINT32_MAX || old.damaged) return false;

  // The documented symbols are listed file by file in path order: the
  // refreshed files' new ones take the places of their paths now.
  if (base.health) {
    DocHealthPart& part = made.health_parts.emplace_back();
    part.counts = std::move(base.health->counts);
    part.counts.remove(gone.counts);
    part.counts.add(added_health.counts);
    // The entries of files.json as the table held them, the refreshed
    // files' as read now.
    if (base.health->files)
      for (auto& f : *base.health->files) part.paths.push_back({f.path, std::move(f)});
    std::move(added_health.paths.begin(), added_health.paths.end(), std::back_inserter(part.paths));
    std::vector<SymbolEntry>& documented = part.documented;
    documented.reserve(base.health->documented.size() + added_health.documented.size());
    std::size_t next = 0;  // of added_health.documented
    std::string last_file;
    std::optional<std::uint32_t> last_path;
    auto path_of_file = [&](const std::string& file) -> std::optional<std::uint32_t> {
      if (last_path && file == last_file) return last_path;
      auto p = lookup->path_index(file);
      if (!p) return std::nullopt;
      last_file = file;
      last_path = static_cast<std::uint32_t>(*p);
      return last_path;
    };
    std::vector<std::uint32_t> added_paths;
    for (const auto& s : added_health.documented) {
      auto p = lookup->path_index(s.file);
      if (!p) return false;
      added_paths.push_back(static_cast<std::uint32_t>(*p));
    }
    for (auto& s : base.health->documented) {
      auto p = path_of_file(s.file);
      if (!p) return false;
      if (std::binary_search(refreshed_now.begin(), refreshed_now.end(), *p)) continue;
      for (; next < added_paths.size() && added_paths[next] < *p; ++next)
        documented.push_back(std::move(added_health.documented[next]));
      documented.push_back(std::move(s));
    }
    for (; next < added_paths.size(); ++next) documented.push_back(std::move(added_health.documented[next]));
  }
  return true;
}

namespace {

// The documentation counts `made` holds laid out (lay_out), or those in
// place as read (laid_out_in_place).
template <class Made>
DocHealthCountsWriter::LaidOut lay_out_counts(Made& made, bool counted, const IndexLookup* lookup) {
  if constexpr (requires { made.counts_in_place; })
    if (made.counts_in_place) return std::move(*made.counts_in_place);
  return made.health->lay_out(made.health_parts, counted, lookup);
}

// The same written (finish).
template <class Made>
void finish_counts(Made& made, bool counted) {
  if constexpr (requires { made.counts_in_place; })
    if (made.counts_in_place) return made.health->write(*made.counts_in_place);
  made.health->finish(made.health_parts, counted);
}

// Writes the index, its keys and the documentation counts `made` holds
// (merged from a base that had counts when `counted`); with `placed`, the
// index is written aside and takes the stamp of the table `planned` once
// that is in place, and the counts, laid out before, name the version of
// symbols.json put in place with it. Whether the index was written.
template <class Made>
bool write_merged(const fs::path& dir, Made& made, bool counted, const IndexLookup* planned,
                  const std::function<std::optional<PlacedTable>()>& placed) {
  // Counts there were none of (or that no longer described the lists)
  // are made by the whole pass.
  if (!made.health || !(counted || !made.health->ready())) return false;
  if (!placed) finish_counts(made, counted);
  else {
    // Written aside, the index takes the stamp of the table once that is
    // in place; the counts, laid out before, then name the new symbols.json
    // in place.
    DocHealthCountsWriter::LaidOut counts;
    std::optional<PlacedTable> in_place;
    bool written = false;
    // Set once the tables are written: they are freed on it, beside the
    // rest (on the whole kernel, tens of milliseconds the caller waits for
    // when the table is in place already).
    std::optional<core::Beside> tables_gone;
    {
      core::Beside laying_out([&] { counts = lay_out_counts(made, counted, planned); });
      written = write_made_tables(dir, made, [&]() -> std::optional<core::FileStamp> {
        // All but the head is written, and nothing reads the tables again:
        // they go before the wait, which lasts as long as symbols.json takes.
        tables_gone.emplace([gone = std::make_shared<Tables>(std::move(made.tables))]() mutable { gone.reset(); });
        if ((in_place = placed())) made.stamp = in_place->table;
        return in_place ? std::optional(in_place->table) : std::nullopt;
      });
    }
    if (!written) return false;
    made.health->take_symbols_stamp(in_place->symbols);
    // The keys name the paths as the table made beside numbers them: they
    // are written from it while the counts are.
    core::Beside keys([&] {
      std::error_code ec;
      if (!made.keys.empty() && planned && stamp_of(dir / kLookupFileName) == made.stamp)
        write_keys(dir, *planned, made.keys, made.foreign);
      else fs::remove(dir / kTermKeysFileName, ec);
    });
    made.health->write(counts);
    return true;
  }
  if (!write_made_tables(dir, made)) return false;
  auto lookup = IndexLookup::open(dir);
  std::error_code ec;
  if (!made.keys.empty() && lookup && stamp_of(dir / kLookupFileName) == made.stamp)
    write_keys(dir, *lookup, made.keys, made.foreign);
  else fs::remove(dir / kTermKeysFileName, ec);
  return true;
}

}  // namespace

bool TermIndexBase::write_made(const fs::path& dir, Output& made, bool counted, const IndexLookup* planned,
                               const std::function<std::optional<PlacedTable>()>& placed) {
  return write_merged(dir, made, counted, planned, placed);
}

bool update_term_index(const fs::path& dir, std::optional<TermIndexBase> base) {
  if (base) {
    TermIndexBase::Output made;
    const bool merged = TermIndexBase::merge(dir, *base->state_, made);
    const bool counted = base->state_->health.has_value();
    base.reset();  // the old index's mapping goes before the new file is written
    if (merged && TermIndexBase::write_made(dir, made, counted, nullptr, {})) return true;
  }
  write_term_index(dir);
  return false;
}

bool update_term_index_as_planned(const fs::path& dir, TermIndexBase base, const IndexLookup& planned,
                                  const core::FileStamp& replaced,
                                  const std::function<std::optional<PlacedTable>()>& placed) {
  if (base.state_->lookup.symbols_stamp() != replaced) return false;
  TermIndexBase::Output made;
  const bool merged = TermIndexBase::merge_through(dir, *base.state_, planned, made);
  const bool counted = base.state_->health.has_value();
  base.state_.reset();  // the old index's mapping goes before the new file is written
  return merged && TermIndexBase::write_made(dir, made, counted, &planned, placed);
}

}  // namespace lorvex::query

// ---- the next generate --------------------------------------------------------

namespace lorvex::query {

namespace {

// What a kept index was made from, beside the index itself.
struct KeptBase {
  IndexLookup lookup;
  std::unordered_map<std::string, PathKey> keys;
  std::optional<DocHealthSource> health;
  // Made with the subsystems of then: what a path gave the counts.
  std::unique_ptr<DocHealthCountsWriter> health_writer;
  // The stamp of the counts' table `health` was read from, when it was.
  std::optional<core::FileStamp> health_table;
  // The files the subsystems of this run list, when read ahead
  // (TermIndexKept::read_subsystems_once).
  std::shared_future<std::unordered_set<std::string>> subsystem_files;
};

struct KeptOutput {
  core::FileStamp stamp;
  Tables tables;
  std::optional<DocHealthCountsWriter> health;
  std::vector<DocHealthPart> health_parts;
  std::vector<std::uint64_t> keys;
  std::vector<std::uint8_t> foreign;  // each path's flags
  std::size_t read = 0;  // paths read again
  // Set when the new index is the kept one as it stands (kept_as_it_stands):
  // `tables` then holds only its start lines and infos.
  std::optional<KeptCopy> copy;
  // Cleared while symbols.json is written anew: beside the copy of its
  // kept entries, copying the kept index file to file slows that copy down
  // by more than merging the index in memory costs, so the index is merged.
  bool may_stand = true;
  // Set when the counts are those in place (counts_stand), as they are
  // laid out there, to be restamped when written.
  std::optional<DocHealthCountsWriter::LaidOut> counts_in_place;
  // The kept index's copy, begun while it may stand (see
  // write_term_index_as_planned); dropped once it is known not to.
  std::unique_ptr<TableCopyAhead> ahead;
};

// Whether the paths read again, numbered as then, give the counts
// (`added`, each chunk's part, in the order of the paths) what they gave
// them then (`gone`), and
// the entries of files.json lie in the order of those the counts hold
// (`files`, every entry in file order), those of the paths read again
// giving the listing fields held: the counts made would then be those
// held, byte for byte.
bool counts_stand(const IndexLookup& lookup, const std::vector<FileEntry>& files, const DocHealthPart& gone,
                  const std::vector<DocHealthPart>& added) {
  const std::size_t n = lookup.count(LookupStore::Files);
  if (files.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t path = lookup.path_of(LookupStore::Files, i);
    if (lookup.elements_of_path(LookupStore::Files, path).size() != 1 || lookup.path(path) != files[i].path)
      return false;
  }
  DocHealthCounts counts;
  std::size_t documented = 0, path = 0;
  for (const DocHealthPart& a : added) {
    counts.add(a.counts);
    for (const SymbolEntry& s : a.documented)
      if (documented >= gone.documented.size() || !(s == gone.documented[documented++])) return false;
    for (const DocHealthPath& p : a.paths) {
      if (path >= gone.paths.size() || p.path != gone.paths[path].path ||
          p.entry.has_value() != gone.paths[path].entry.has_value())
        return false;
      ++path;
      if (!p.entry) continue;
      const auto q = lookup.path_index(p.path);
      if (!q) return false;
      const auto entry = lookup.elements_of_path(LookupStore::Files, *q);
      if (entry.size() != 1 || !(*p.entry == files[entry.front()])) return false;
    }
  }
  return !lookup.damaged() && counts == gone.counts && documented == gone.documented.size() && path == gone.paths.size();
}

// Whether the index a merge would make of the kept one (its header `h`,
// laid out as `layout`, at `data`, open on `fd`; `kept` its arrays) is that
// one as it stands but for its head and a few start lines and path infos:
// every path and symbol is numbered now as then (`old_of` each kept path's
// number then), and the paths read again (`fresh`, read into `chunks`,
// their start lines and infos in `out`) give the very postings and
// sentences it holds for them. Then each kind's postings of every term are
// those it holds, in its order, and `made.copy` is what the new file is
// copied with.
bool kept_as_it_stands(const IndexLookup& lookup, const IndexLookup& was, const char* data, int fd, const Header& h,
                       const Layout& layout, const KeptArrays& kept, const std::vector<std::uint32_t>& old_of,
                       const std::vector<std::uint32_t>& fresh, const std::vector<Chunk>& chunks, const Tables& out,
                       KeptOutput& made) {
  const std::size_t path_count = lookup.path_count(), symbol_count = lookup.count(LookupStore::Symbols);
  if (path_count != h.paths || symbol_count != h.symbols) return false;
  std::atomic<bool> same{true};
  core::parallel_for_ranges(path_count, 1024, [&](std::size_t first, std::size_t last) {
    for (std::size_t q = first; q < last && same.load(std::memory_order_relaxed); ++q) {
      const bool numbered = old_of[q] == kNoItem ? lookup.path(q) == was.path(q) : old_of[q] == q;
      if (!numbered || !std::ranges::equal(lookup.elements_of_path(LookupStore::Symbols, q),
                                           was.elements_of_path(LookupStore::Symbols, q)))
        same = false;
    }
  });
  if (!same || lookup.damaged() || was.damaged()) return false;

  // The items of the paths read again, and each one's sentences then.
  std::vector<std::uint8_t> path_fresh(path_count, 0), symbol_fresh(symbol_count, 0);
  std::vector<std::uint32_t> sentence_first(path_count, 0), sentence_count(path_count, 0);
  for (const std::uint32_t q : fresh) {
    path_fresh[q] = 1;
    for (const std::uint32_t e : lookup.elements_of_path(LookupStore::Symbols, q)) {
      if (e >= symbol_count) return false;
      symbol_fresh[e] = 1;
    }
    const auto [begin, end] = std::equal_range(kept.sentence_paths.begin(), kept.sentence_paths.end(), q);
    sentence_first[q] = static_cast<std::uint32_t>(begin - kept.sentence_paths.begin());
    sentence_count[q] = static_cast<std::uint32_t>(end - begin);
  }

  // Each kind's postings of those items, (term, item), as the kept index
  // holds them and as read now, sorted to be compared.
  using Postings = std::array<std::vector<std::pair<std::string_view, std::uint32_t>>, 3>;
  constexpr std::size_t kTermsPerRun = 16384;
  std::vector<Postings> then_found((h.terms + kTermsPerRun - 1) / kTermsPerRun);
  std::atomic<bool> sound{true};
  core::parallel_for(then_found.size(), [&](std::size_t r) {
    Postings& found = then_found[r];
    for (std::size_t t = r * kTermsPerRun; t < std::min<std::size_t>(h.terms, (r + 1) * kTermsPerRun); ++t) {
      const std::string_view text = kept.pool.substr(kept.term_text[t], kept.term_text[t + 1] - kept.term_text[t]);
      for (std::size_t i = kept.symbol_first[t]; i < kept.symbol_first[t + 1]; ++i) {
        const std::uint32_t e = kept.symbols[i] >> kSymbolShift;
        if (e >= symbol_count) return (void)(sound = false);
        if (symbol_fresh[e]) found[0].emplace_back(text, kept.symbols[i]);
      }
      for (std::size_t i = kept.file_first[t]; i < kept.file_first[t + 1]; ++i) {
        const std::uint32_t p = kept.files[i] >> kFileShift;
        if (p >= path_count) return (void)(sound = false);
        if (path_fresh[p]) found[1].emplace_back(text, kept.files[i]);
      }
      for (std::size_t i = kept.sentence_first[t]; i < kept.sentence_first[t + 1]; ++i) {
        if (kept.sentences[i] >= h.sentences) return (void)(sound = false);
        if (path_fresh[kept.sentence_paths[kept.sentences[i]]]) found[2].emplace_back(text, kept.sentences[i]);
      }
    }
  });
  if (!sound) return false;
  Postings then, now;
  for (std::size_t kind = 0; kind < then.size(); ++kind)
    for (auto& found : then_found) then[kind].insert(then[kind].end(), found[kind].begin(), found[kind].end());
  std::vector<std::uint32_t> sentences_now(path_count, 0);
  for (const Chunk& chunk : chunks) {
    // A chunk's sentences, numbered as the kept index numbers its paths'.
    std::vector<std::uint32_t> number(chunk.sentence_paths.size());
    for (std::size_t k = 0; k < number.size(); ++k) {
      const std::uint32_t q = chunk.sentence_paths[k];
      number[k] = sentence_first[q] + sentences_now[q]++;
    }
    for (const auto& [w, item] : chunk.symbols) now[0].emplace_back(*chunk.word_of[w], item);
    for (const auto& [w, item] : chunk.files) now[1].emplace_back(*chunk.word_of[w], item);
    for (const auto& [w, item] : chunk.sentences) now[2].emplace_back(*chunk.word_of[w], number[item]);
  }
  for (const std::uint32_t q : fresh)
    if (sentences_now[q] != sentence_count[q]) return false;
  for (std::size_t kind = 0; kind < then.size(); ++kind) {
    std::sort(then[kind].begin(), then[kind].end());
    std::sort(now[kind].begin(), now[kind].end());
    if (then[kind] != now[kind]) return false;
  }

  // What differs: the start lines and infos of the paths read again that
  // moved, and the sums of the blocks they lie in.
  KeptCopy copy;
  auto patch = [&](std::size_t at, const void* bytes) {
    copy.patches.push_back({at, std::string(static_cast<const char*>(bytes), sizeof(std::uint32_t))});
  };
  for (const std::uint32_t q : fresh) {
    for (const std::uint32_t e : lookup.elements_of_path(LookupStore::Symbols, q))
      if (out.start_lines[e] != kept.start_lines[e])
        patch(layout.start_lines + e * sizeof(std::uint32_t), &out.start_lines[e]);
    const TermIndex::PathInfo& info = out.infos[q];
    const std::size_t at = layout.path_infos + q * sizeof info;
    if (std::memcmp(&info.quality, &kept.infos[q].quality, sizeof info.quality) != 0)
      patch(at + offsetof(TermIndex::PathInfo, quality), &info.quality);
    if (info.flags != kept.infos[q].flags) patch(at + offsetof(TermIndex::PathInfo, flags), &info.flags);
  }
  std::sort(copy.patches.begin(), copy.patches.end(), [](const TablePatch& a, const TablePatch& b) { return a.at < b.at; });
  copy.sums.resize(layout.blocks);
  std::memcpy(copy.sums.data(), data + layout.block_sums, layout.blocks * sizeof(std::uint64_t));
  for (std::size_t i = 0; i < copy.patches.size();) {
    const std::size_t b = (copy.patches[i].at - layout.large) / kBlock, begin = layout.large + b * kBlock;
    std::string block(data + begin, std::min(kBlock, layout.total - begin));
    for (; i < copy.patches.size() && copy.patches[i].at < begin + block.size(); ++i) {
      const TablePatch& p = copy.patches[i];
      if (p.at + p.bytes.size() > begin + block.size()) return false;  // never: each lies within one block
      block.replace(p.at - begin, p.bytes.size(), p.bytes);
    }
    copy.sums[b] = core::fnv1a64_words(block);
  }
  copy.from = Fd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (copy.from.get() < 0) return false;
  copy.header = h;
  copy.layout = layout;
  made.copy = std::move(copy);
  return true;
}

// The tables of the new index of the lists of `dir` through `new_table`,
// their look-up table (`digests`, when given, the digests of its
// elements), from the kept index (its header `h`, laid out as `layout`, at
// `data`) and the paths whose records changed; false when it cannot serve.
bool merge_kept_through(const fs::path& dir, const char* data, int fd, const Header& h, const Layout& layout,
                        KeptBase& base, const ElementDigests* digests, const IndexLookup& new_table, KeptOutput& made) {
  const IndexLookup* const lookup = &new_table;
  const std::size_t path_count = lookup->path_count(), symbol_count = lookup->count(LookupStore::Symbols);
  if (symbol_count >= (std::size_t{1} << (32 - kSymbolShift)) || path_count >= (std::size_t{1} << (32 - kFileShift)))
    return false;
  const IndexLookup& was = base.lookup;
  if (was.path_count() != h.paths || was.count(LookupStore::Symbols) != h.symbols || base.keys.size() != h.paths)
    return false;
  made.health.emplace(dir);
  // The counts in place, read beside the rest: they serve when the kept
  // index stands and the paths read again give the counts what they gave
  // them then (never when it may not stand).
  std::future<DocHealthCountsWriter::LaidOut> counts_read;
  if (made.may_stand && base.health && base.health_table && made.health->ready())
    counts_read = core::run_beside(
        [&health = *made.health, table = *base.health_table] { return health.laid_out_in_place(table); });
  // Each path's flags now, with whether a subsystem lists it (a path read
  // again adds whether its ids name other files), found while the keys
  // are: reading the subsystems takes as long as keying every path.
  std::optional<std::vector<std::uint64_t>> keys;
  {
    core::Beside flagged([&] {
      std::vector<std::uint8_t> none(path_count, 0);
      made.foreign = base.subsystem_files.valid() ? path_flags(base.subsystem_files.get(), *lookup, std::move(none))
                                                  : path_flags(dir, *lookup, std::move(none));
    });
    keys = path_keys(*lookup, digests);
  }
  if (!keys) return false;

  // The paths whose records kept their bytes, with their numbers then and
  // now; every other path is read again. Each path's number then is found
  // over the workers, and claimed in order, so that of two paths naming
  // one number then (a damaged table) the first keeps it.
  std::vector<std::uint32_t> old_of(path_count, kNoItem), new_of(h.paths, kNoItem), fresh;
  core::parallel_for_ranges(path_count, 1024, [&](std::size_t first, std::size_t last) {
    for (std::size_t q = first; q < last; ++q) {
      const std::string path(lookup->path(q));
      auto it = base.keys.find(path);
      if (it != base.keys.end() && it->second.key == (*keys)[q] && it->second.flags == made.foreign[q])
        if (auto p = was.path_index(path);
            p && *p < h.paths &&
            was.elements_of_path(LookupStore::Symbols, *p).size() == lookup->elements_of_path(LookupStore::Symbols, q).size())
          old_of[q] = static_cast<std::uint32_t>(*p);
    }
  });
  for (std::size_t q = 0; q < path_count; ++q) {
    if (old_of[q] != kNoItem && new_of[old_of[q]] == kNoItem) {
      new_of[old_of[q]] = static_cast<std::uint32_t>(q);
      continue;
    }
    old_of[q] = kNoItem;
    fresh.push_back(static_cast<std::uint32_t>(q));
  }
  // With most of the tree to read again, the whole pass costs no more.
  if (fresh.size() * 2 > path_count) return false;

  // The kept index's arrays, every block checked.
  {
    std::atomic<bool> sound{true};
    core::parallel_for_ranges(layout.blocks, 64, [&](std::size_t first, std::size_t last) {
      for (std::size_t b = first; b < last; ++b) {
        const std::size_t begin = layout.large + b * kBlock;
        std::uint64_t sum = 0;
        std::memcpy(&sum, data + layout.block_sums + b * sizeof(std::uint64_t), sizeof sum);
        if (core::fnv1a64_words({data + begin, std::min(kBlock, layout.total - begin)}) != sum) sound = false;
      }
    });
    if (!sound) return false;
  }
  const KeptArrays kept_arrays = arrays_at(data, h, layout);
  const auto& [old_pool, old_term_text, old_symbol_first, old_file_first, old_sentence_first, old_symbols, old_files,
               old_sentences, old_sentence_paths, old_start_lines, old_infos] = kept_arrays;
  for (std::size_t t = 0; t < h.terms; ++t)
    if (old_term_text[t] > old_term_text[t + 1] || old_symbol_first[t] > old_symbol_first[t + 1] ||
        old_file_first[t] > old_file_first[t + 1] || old_sentence_first[t] > old_sentence_first[t + 1])
      return false;
  if (old_term_text[h.terms] != h.pool || old_symbol_first[h.terms] != h.symbol_postings ||
      old_file_first[h.terms] != h.file_postings || old_sentence_first[h.terms] != h.sentence_postings ||
      !std::is_sorted(old_sentence_paths.begin(), old_sentence_paths.end()) ||
      (h.sentences > 0 && old_sentence_paths.back() >= h.paths))
    return false;

  // The paths read again, in runs as the whole pass reads them.
  const DocHealthCountsWriter& health = *made.health;
  Tables& out = made.tables;
  out.symbol_count = symbol_count;
  out.start_lines.assign(symbol_count, 0);
  out.infos.assign(path_count, TermIndex::PathInfo{});
  constexpr std::size_t kSymbolsPerChunk = 4096, kPathsPerChunk = 64;
  std::vector<std::size_t> chunk_first{0};  // into `fresh`
  for (std::size_t i = 0, symbols = 0; i < fresh.size(); ++i) {
    symbols += lookup->elements_of_path(LookupStore::Symbols, fresh[i]).size() + 1;
    if (symbols >= kSymbolsPerChunk || i + 1 - chunk_first.back() == kPathsPerChunk) {
      chunk_first.push_back(i + 1);
      symbols = 0;
    }
  }
  if (chunk_first.back() != fresh.size()) chunk_first.push_back(fresh.size());
  std::vector<Chunk> chunks(chunk_first.size() - 1);
  std::vector<DocHealthPart> added(chunks.size());
  core::parallel_for(chunks.size(), [&](std::size_t c) {
    for (std::size_t i = chunk_first[c]; i < chunk_first[c + 1] && chunks[c].ok; ++i)
      index_path(*lookup, fresh[i], chunks[c], out.start_lines, out.infos[fresh[i]], health, added[c],
                 made.foreign[fresh[i]]);
  });
  if (lookup->damaged()) return false;
  for (const auto& c : chunks)
    if (!c.ok) return false;

  // With every path and symbol numbered as then and the paths read again
  // giving back what the kept index holds for them, it stands as it is
  // (kept_as_it_stands); else its postings are renumbered and merged with
  // the fresh ones.
  if (!made.may_stand ||
      !kept_as_it_stands(*lookup, was, data, fd, h, layout, kept_arrays, old_of, fresh, chunks, out, made)) {
    made.ahead.reset();
    // The kept paths' symbols, infos and sentences as numbered now.
    std::vector<std::uint32_t> renumbered(h.symbols, kNoItem), path_of(symbol_count, kNoItem);
    for (std::size_t q = 0; q < path_count; ++q) {
      const auto now = lookup->elements_of_path(LookupStore::Symbols, q);
      for (const std::uint32_t e : now)
        if (e < symbol_count) path_of[e] = static_cast<std::uint32_t>(q);
      if (old_of[q] == kNoItem) continue;
      const auto then = was.elements_of_path(LookupStore::Symbols, old_of[q]);
      for (std::size_t i = 0; i < now.size(); ++i) {
        if (then[i] >= h.symbols || now[i] >= symbol_count) return false;
        renumbered[then[i]] = now[i];
        out.start_lines[now[i]] = old_start_lines[then[i]];
      }
      out.infos[q] = old_infos[old_of[q]];
    }
    std::vector<std::uint32_t> old_sentence_begin(h.paths + 1, 0);
    for (const std::uint32_t p : old_sentence_paths) ++old_sentence_begin[p + 1];
    for (std::size_t p = 0; p < h.paths; ++p) old_sentence_begin[p + 1] += old_sentence_begin[p];
    std::vector<std::uint32_t> sentence_renumbered(h.sentences, kNoItem);
    std::vector<std::vector<std::uint32_t>> chunk_sentence(chunks.size());
    for (std::size_t c = 0; c < chunks.size(); ++c) chunk_sentence[c].resize(chunks[c].sentence_paths.size());
    {
      std::size_t i = 0, c = 0, k = 0;  // the next fresh path, its chunk, the chunk's next sentence
      for (std::size_t q = 0; q < path_count; ++q) {
        if (old_of[q] != kNoItem) {
          for (std::uint32_t o = old_sentence_begin[old_of[q]]; o < old_sentence_begin[old_of[q] + 1]; ++o) {
            sentence_renumbered[o] = static_cast<std::uint32_t>(out.sentence_paths.size());
            out.sentence_paths.push_back(static_cast<std::uint32_t>(q));
          }
          continue;
        }
        if (i == chunk_first[c + 1]) ++c, k = 0;
        for (; k < chunks[c].sentence_paths.size() && chunks[c].sentence_paths[k] == q; ++k) {
          chunk_sentence[c][k] = static_cast<std::uint32_t>(out.sentence_paths.size());
          out.sentence_paths.push_back(static_cast<std::uint32_t>(q));
        }
        ++i;
      }
      if (out.sentence_paths.size() >= UINT32_MAX) return false;
    }

    // The fresh words in byte order, with their postings in the order the
    // whole pass gives them (path by path).
    std::vector<std::string_view> fresh_words;
    std::vector<std::vector<std::uint32_t>> fresh_number(chunks.size());
    {
      std::unordered_map<std::string_view, std::uint32_t> rank;
      for (const auto& chunk : chunks)
        for (const auto* w : chunk.word_of)
          if (rank.try_emplace(*w, 0).second) fresh_words.push_back(*w);
      std::sort(fresh_words.begin(), fresh_words.end());
      for (std::size_t i = 0; i < fresh_words.size(); ++i) rank[fresh_words[i]] = static_cast<std::uint32_t>(i);
      for (std::size_t c = 0; c < chunks.size(); ++c)
        for (const auto* w : chunks[c].word_of) fresh_number[c].push_back(rank.at(*w));
    }
    std::vector<std::vector<std::uint32_t>> fresh_symbols(fresh_words.size()), fresh_files(fresh_words.size()),
        fresh_sentences(fresh_words.size());
    for (std::size_t c = 0; c < chunks.size(); ++c) {
      for (const auto& [w, item] : chunks[c].symbols) fresh_symbols[fresh_number[c][w]].push_back(item);
      for (const auto& [w, item] : chunks[c].files) fresh_files[fresh_number[c][w]].push_back(item);
      for (const auto& [w, item] : chunks[c].sentences) fresh_sentences[fresh_number[c][w]].push_back(chunk_sentence[c][item]);
    }

    // Every term of either in byte order, in runs side by side; one left
    // with no postings goes.
    auto term_runs = merge_terms({old_pool, old_term_text, old_symbol_first, old_file_first, old_sentence_first,
                                  old_symbols, old_files, old_sentences, renumbered, new_of, sentence_renumbered},
                                 {fresh_words, fresh_symbols, fresh_files, fresh_sentences}, path_of);
    std::vector<std::vector<std::uint32_t>>().swap(fresh_symbols);
    std::vector<std::vector<std::uint32_t>>().swap(fresh_files);
    std::vector<std::vector<std::uint32_t>>().swap(fresh_sentences);
    if (!join_term_runs(term_runs, out)) return false;
    {
      std::vector<std::uint32_t> by_text(path_count);
      std::iota(by_text.begin(), by_text.end(), 0);
      std::sort(by_text.begin(), by_text.end(),
                [&](std::uint32_t a, std::uint32_t b) { return lookup->path(a) < lookup->path(b); });
      for (std::size_t i = 0; i < by_text.size(); ++i) out.infos[by_text[i]].rank = static_cast<std::uint32_t>(i);
    }
  }

  // The documentation counts: what the paths read again gave them then
  // goes, what they give now comes; the documented symbols are listed
  // path by path in the order of the lists now.
  if (base.health && health.ready()) {
    // The entries of files.json as the kept table held them, those of the
    // paths read again as read now (a later one of a path stands for it).
    if (!base.health->files) return false;
    DocHealthPart gone;
    for (std::size_t p = 0; p < h.paths; ++p) {
      if (new_of[p] != kNoItem) continue;
      std::optional<FileEntry> entry;
      if (auto entries = was.elements_of_path(LookupStore::Files, p); !entries.empty()) {
        entry = file_entry_at(was, entries.back());
        if (!entry) return false;
      }
      const auto elements = was.elements_of_path(LookupStore::Symbols, p);
      auto symbols = lookup_symbols(was, {elements.begin(), elements.end()});
      if (!symbols) return false;
      base.health_writer->add_path(gone, was.path(p), entry ? &*entry : nullptr, *symbols);
    }
    if (was.damaged()) return false;
    // With the kept index standing and the paths read again giving the
    // counts what they gave them then, the counts are those in place,
    // restamped when written.
    if (made.copy && counts_read.valid() && counts_stand(*lookup, *base.health->files, gone, added))
      if (auto in_place = counts_read.get(); in_place.complete) made.counts_in_place = std::move(in_place);
    if (!made.counts_in_place) {
      DocHealthPart& part = made.health_parts.emplace_back();
      part.counts = std::move(base.health->counts);
      part.counts.remove(gone.counts);
      for (const auto& a : added) part.counts.add(a.counts);
      for (auto& f : *base.health->files) part.paths.push_back({f.path, std::move(f)});
      for (auto& a : added) std::move(a.paths.begin(), a.paths.end(), std::back_inserter(part.paths));
      // Each kept path's documented symbols, a run of the list then.
      std::vector<std::vector<SymbolEntry>> documented_of(h.paths);
      std::vector<SymbolEntry>& documented = base.health->documented;
      for (std::size_t i = 0; i < documented.size();) {
        std::size_t j = i + 1;
        while (j < documented.size() && documented[j].file == documented[i].file) ++j;
        auto p = was.path_index(documented[i].file);
        if (!p || *p >= h.paths || !documented_of[*p].empty()) return false;
        documented_of[*p].assign(std::make_move_iterator(documented.begin() + static_cast<std::ptrdiff_t>(i)),
                                 std::make_move_iterator(documented.begin() + static_cast<std::ptrdiff_t>(j)));
        i = j;
      }
      std::vector<SymbolEntry>().swap(documented);
      std::size_t c = 0, k = 0, i = 0;
      for (std::size_t q = 0; q < path_count; ++q) {
        if (old_of[q] != kNoItem) {
          auto& run = documented_of[old_of[q]];
          std::move(run.begin(), run.end(), std::back_inserter(part.documented));
          std::vector<SymbolEntry>().swap(run);
          continue;
        }
        if (i == chunk_first[c + 1]) ++c, k = 0;
        const std::string_view path = lookup->path(q);
        for (; k < added[c].documented.size() && added[c].documented[k].file == path; ++k)
          part.documented.push_back(std::move(added[c].documented[k]));
        ++i;
      }
    }
  }
  made.keys = std::move(*keys);
  made.read = fresh.size();
  return true;
}

// The same through the table there now.
bool merge_kept(const fs::path& dir, const char* data, int fd, const Header& h, const Layout& layout, KeptBase& base,
                const ElementDigests* digests, KeptOutput& made) {
  const fs::path table = dir / kLookupFileName;
  const auto before = stamp_of(table);
  auto lookup = IndexLookup::open(dir);
  if (!before || !lookup || stamp_of(table) != before) return false;
  made.stamp = *before;
  return merge_kept_through(dir, data, fd, h, layout, base, digests_of_table(digests, *before), *lookup, made);
}

}  // namespace

struct TermIndexKept::State {
  TermIndex index;
  KeptBase base;
  // The index's stamp when taken, which the keys read into `base` name.
  core::FileStamp taken;
  // The stamps of the keys file read into `base` and of the table of the
  // counts when its seal was found sound, as they were when taken: while
  // each stands, what was read of it still holds.
  std::optional<core::FileStamp> keys, doc_table;
};

TermIndexKept::TermIndexKept(std::unique_ptr<State> state) : state_(std::move(state)) {}
TermIndexKept::TermIndexKept(TermIndexKept&&) noexcept = default;
TermIndexKept& TermIndexKept::operator=(TermIndexKept&&) noexcept = default;
TermIndexKept::~TermIndexKept() = default;

void TermIndexKept::read_subsystems_once(const fs::path& dir, std::shared_future<void> written) {
  state_->base.subsystem_files = core::run_beside([dir, written = std::move(written)] {
                                   written.wait();
                                   return subsystem_files(dir);
                                 }).share();
}

std::optional<TermIndexKept> TermIndexKept::take(const fs::path& dir) {
  const auto stamp = stamp_of(dir / kTermIndexFileName);
  if (!stamp) return std::nullopt;
  auto index = TermIndex::open(dir);
  auto lookup = IndexLookup::open(dir);
  if (!index || !lookup || stamp_of(dir / kTermIndexFileName) != stamp) return std::nullopt;
  auto keys_stamp = stamp_of(dir / kTermKeysFileName);
  auto keys = read_keys(dir, *stamp);
  if (!keys || keys->size() != lookup->path_count()) return std::nullopt;
  if (stamp_of(dir / kTermKeysFileName) != keys_stamp) keys_stamp.reset();
  std::optional<core::FileStamp> doc_table_sealed;
  auto health = read_doc_health_counts(dir, doc_table_sealed);
  auto health_writer = std::make_unique<DocHealthCountsWriter>(dir);
  if (!health_writer->ready()) health.reset();  // what a path gave them is not known
  auto state = std::make_unique<State>(State{
      std::move(*index),
      KeptBase{std::move(*lookup), std::move(*keys), std::move(health), std::move(health_writer), doc_table_sealed, {}},
      *stamp, keys_stamp, doc_table_sealed});
  return TermIndexKept(std::move(state));
}

std::optional<std::size_t> write_term_index_as_planned(const fs::path& dir, TermIndexKept kept, const IndexLookup& planned,
                                                       const ElementDigests& digests, const core::FileStamp& replaced,
                                                       const std::function<std::optional<PlacedTable>()>& placed,
                                                       bool symbols_kept_in_place, bool* stood) {
  KeptBase& base = kept.state_->base;
  if (base.lookup.symbols_stamp() != replaced) return std::nullopt;
  KeptOutput made;
  made.may_stand = symbols_kept_in_place;
  const TermIndex::State& old = *kept.state_->index.state_;
  // While the index may stand as it is, which is the common case after an
  // edit that keeps symbols.json, the kept file is copied beside the
  // merge that finds whether it does: on a large tree the copy takes as
  // long as a good part of that merge.
  if (made.may_stand)
    made.ahead = std::make_unique<TableCopyAhead>(dir / kTermIndexFileName, old.file->fd.get(), old.layout.total);
  const bool merged =
      merge_kept_through(dir, old.data, old.file->fd.get(), old.header, old.layout, base, &digests, planned, made);
  const bool counted = base.health.has_value();
  // The kept index's mapping, and the old table and lists it holds open,
  // go as the new file is written: the last descriptor of each frees its
  // pages, tens of milliseconds on a large tree.
  core::Beside let_go(
      [state = std::shared_ptr<TermIndexKept::State>(std::move(kept.state_))]() mutable { state.reset(); });
  if (!merged || !write_merged(dir, made, counted, &planned, placed)) return std::nullopt;
  if (stood) *stood = made.copy.has_value();
  return made.read;
}

bool write_term_index_laid_out(const fs::path& dir, const IndexLookup& laid_out, const ElementDigests& digests,
                               const std::function<std::optional<PlacedTable>()>& placed,
                               const std::function<void()>& records_read, const DocHealthCountsWriter* counts) {
  const LaidOutLookup through{&laid_out, &digests, placed};
  return write_whole_term_index(dir, nullptr, records_read, &through, counts);
}

std::optional<std::size_t> write_term_index(const fs::path& dir, std::optional<TermIndexKept> kept,
                                            const ElementDigests* digests, const std::function<void()>& records_read) {
  // The kept index is the one in place, made through the table there now,
  // which describes the lists there now, with its keys and the counts made
  // in its pass: a new one would have its bytes, so it stays.
  if (kept) {
    struct stat held {};
    const auto placed = stamp_of(dir / kTermIndexFileName);
    if (::fstat(kept->state_->index.state_->file->fd.get(), &held) == 0 && placed &&
        *placed == core::file_stamp_of(held)) {
      // The keys and the table of the counts found sound when the index
      // was taken (the keys naming it) are not read again while they stand.
      const TermIndexKept::State& held_state = *kept->state_;
      auto lookup = IndexLookup::open(dir);
      auto index = TermIndex::open(dir);
      const bool keys_stand =
          held_state.taken == *placed && held_state.keys && stamp_of(dir / kTermKeysFileName) == held_state.keys;
      std::optional<std::size_t> key_count;
      if (keys_stand) key_count = held_state.base.keys.size();
      else if (auto keys = read_keys(dir, *placed)) key_count = keys->size();
      const bool counts_stand = held_state.doc_table ? doc_table_describes_lists(dir, *held_state.doc_table)
                                                     : doc_table_describes_lists(dir);
      if (lookup && index && index->state_->header.table == held_state.index.state_->header.table && key_count &&
          *key_count == lookup->path_count() && counts_stand)
        return 0;
    }
  }
  if (kept) {
    KeptOutput made;
    const TermIndex::State& old = *kept->state_->index.state_;
    const bool merged =
        merge_kept(dir, old.data, old.file->fd.get(), old.header, old.layout, kept->state_->base, digests, made);
    const bool counted = kept->state_->base.health.has_value();
    kept.reset();  // the kept index's mapping goes before the new file is written
    // Counts there were none of are made by the whole pass.
    if (merged && made.health && (counted || !made.health->ready())) {
      finish_counts(made, counted);
      if (write_made_tables(dir, made)) {
        auto lookup = IndexLookup::open(dir);
        std::error_code ec;
        if (lookup && stamp_of(dir / kLookupFileName) == made.stamp) write_keys(dir, *lookup, made.keys, made.foreign);
        else fs::remove(dir / kTermKeysFileName, ec);
        return made.read;
      }
    }
  }
  (void)write_whole_term_index(dir, digests, records_read);
  return std::nullopt;
}

}  // namespace lorvex::query
