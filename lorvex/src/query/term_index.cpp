#include "query/term_index.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <unordered_map>

#include "core/fnv.hpp"
#include "core/fs.hpp"
#include "core/worker_pool.hpp"
#include "lorvex_index/checked_table.hpp"
#include "lorvex_index/mapped_file.hpp"
#include "query/doc_health_counts.hpp"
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

// The identity of the look-up table a term index was made through, kept in
// the header as five 8-byte fields.
std::optional<core::FileStamp> stamp_of(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return core::file_stamp_of(st);
}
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
  std::unordered_map<std::string, std::uint32_t> words;
  std::vector<const std::string*> word_of;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> symbols, files, sentences;  // (word, packed item)
  std::vector<std::uint32_t> sentence_paths;
  bool ok = true;

  std::uint32_t word(std::string text) {
    auto [it, added] = words.try_emplace(std::move(text), static_cast<std::uint32_t>(word_of.size()));
    if (added) word_of.push_back(&it->first);
    return it->second;
  }
};

// Words with the bits they carry, for one symbol or one file.
struct Marks {
  std::vector<std::pair<std::uint32_t, std::uint8_t>> marks;
  std::unordered_map<std::uint32_t, std::size_t> at;
  void add(std::uint32_t word, std::uint8_t bits) {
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

void index_path(const IndexLookup& lookup, std::uint32_t path, Chunk& chunk, std::vector<std::uint32_t>& start_lines,
                TermIndex::PathInfo& info, const DocHealthCountsWriter& health, DocHealthPart& health_part) {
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
  auto symbols = lookup_symbols(lookup, {elements.begin(), elements.end()});
  if (!symbols) {
    chunk.ok = false;
    return;
  }
  Marks of_file;
  auto sentence = [&](const DocSentence& d) {
    const auto id = static_cast<std::uint32_t>(chunk.sentence_paths.size());
    chunk.sentence_paths.push_back(path);
    for (const auto& t : d.terms) {
      const std::uint32_t w = chunk.word(t);
      chunk.sentences.emplace_back(w, id);
      of_file.add(w, term_bits::kAnySentence);
    }
  };
  std::unordered_map<std::string_view, std::size_t> last_of_id;
  for (std::size_t k = 0; k < symbols->size(); ++k) last_of_id[(*symbols)[k].stable_id] = k;
  for (std::size_t k = 0; k < symbols->size(); ++k) {
    const SymbolEntry& s = (*symbols)[k];
    const std::uint32_t element = elements[k];
    if (s.file != path_text) {
      chunk.ok = false;
      return;
    }
    start_lines[element] = s.start_line;
    Marks of_symbol;
    for (const auto& t : token_set(s.name)) of_symbol.add(chunk.word(t), term_bits::kName);
    // An id names its file: the last symbol with it lies among this file's
    // (one naming another file is looked up among all).
    std::optional<std::uint32_t> source;
    if (names_file(s.stable_id, path_text)) source = elements[last_of_id.at(s.stable_id)];
    else source = doc_sentence_source(lookup, element, s.stable_id);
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
    if (doc_of->doc_comment)
      if (auto d = retrieval_candidates(doc_of->name, *doc_of->doc_comment))
        for (const auto& t : d->terms) of_symbol.add(chunk.word(t), term_bits::kDocSentence);
    for (const auto& [w, bits] : of_symbol.marks) chunk.symbols.emplace_back(w, element << kSymbolShift | bits);
    if (!production) continue;
    for (auto& t : retrieval::retrieval_tokens(s.name)) of_file.add(chunk.word(std::move(t)), term_bits::kSymbolNames);
    if (s.doc_comment)
      for (auto& t : retrieval::retrieval_tokens(*s.doc_comment)) of_file.add(chunk.word(std::move(t)), term_bits::kMeaning);
    if (s.signature)
      for (auto& t : retrieval::retrieval_tokens(*s.signature)) of_file.add(chunk.word(std::move(t)), term_bits::kMeaning);
    if (s.doc_comment)
      if (auto d = retrieval_candidates(s.name, *s.doc_comment)) sentence(*d);
  }
  if (file) {
    for (const auto& t : token_set(path_text)) of_file.add(chunk.word(t), term_bits::kPath);
    auto d = retrieval_candidates(std::nullopt, file->description);
    if (d)
      for (const auto& t : d->terms) of_file.add(chunk.word(t), term_bits::kFileSentence);
    if (production) {
      if (d) sentence(*d);
      for (auto& t : retrieval::retrieval_tokens(file->description))
        of_file.add(chunk.word(std::move(t)), term_bits::kMeaning);
    }
  }
  for (const auto& [w, bits] : of_file.marks) chunk.files.emplace_back(w, path << kFileShift | bits);
  health.add_path(health_part, path_text, file ? &*file : nullptr, *symbols);
}

void remove_term_index(const fs::path& dir) {
  std::error_code ec;
  fs::remove(dir / kTermIndexFileName, ec);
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

void write_term_index(const fs::path& dir) {
  // The documentation counts are made in the same pass, from the records
  // it reads.
  const DocHealthCountsWriter health(dir);
  std::vector<DocHealthPart> health_parts;
  auto give_up = [&] {
    health.finish(health_parts, false);
    remove_term_index(dir);
  };
  const fs::path table = dir / kLookupFileName;
  const auto before = stamp_of(table);
  auto lookup = IndexLookup::open(dir);
  if (!before || !lookup || stamp_of(table) != before) return give_up();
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
  std::vector<Chunk> chunks(chunk_first.size() - 1);
  std::vector<std::uint32_t> start_lines(symbol_count, 0);
  std::vector<TermIndex::PathInfo> infos(path_count);
  health_parts.resize(chunks.size());
  core::parallel_for(chunks.size(), [&](std::size_t c) {
    for (std::size_t p = chunk_first[c]; p < chunk_first[c + 1] && chunks[c].ok; ++p)
      index_path(*lookup, static_cast<std::uint32_t>(p), chunks[c], start_lines, infos[p], health, health_parts[c]);
  });
  if (lookup->damaged()) return give_up();
  for (const auto& c : chunks)
    if (!c.ok) return give_up();
  health.finish(health_parts, true);

  // Every word once, in byte order, and each chunk's numbers mapped to it.
  std::unordered_map<std::string_view, std::uint32_t> global;
  std::vector<std::string_view> words;
  for (const auto& c : chunks)
    for (const auto* w : c.word_of)
      if (global.try_emplace(*w, static_cast<std::uint32_t>(words.size())).second) words.push_back(*w);
  std::vector<std::uint32_t> order(words.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return words[a] < words[b]; });
  std::vector<std::uint32_t> rank(words.size());
  for (std::size_t i = 0; i < order.size(); ++i) rank[order[i]] = static_cast<std::uint32_t>(i);
  std::vector<std::vector<std::uint32_t>> local_to_sorted(chunks.size());
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    local_to_sorted[c].reserve(chunks[c].word_of.size());
    for (const auto* w : chunks[c].word_of) local_to_sorted[c].push_back(rank[global.at(*w)]);
  }
  const std::size_t term_count = words.size();

  Header header{};
  std::memcpy(header.magic, kMagic, sizeof kMagic);
  header.byte_order = kByteOrder;
  header.table = *before;
  header.terms = term_count;
  header.symbols = symbol_count;
  header.paths = path_count;

  // Postings by term, each kind through counting; a chunk's sentences are
  // numbered after the chunks before it.
  std::vector<std::uint32_t> sentence_base(chunks.size() + 1, 0);
  for (std::size_t c = 0; c < chunks.size(); ++c)
    sentence_base[c + 1] = sentence_base[c] + static_cast<std::uint32_t>(chunks[c].sentence_paths.size());
  auto group = [&](auto member, std::uint64_t& total, bool sentences) {
    std::vector<std::uint32_t> first(term_count + 1, 0);
    std::size_t all = 0;
    for (std::size_t c = 0; c < chunks.size(); ++c)
      for (const auto& [w, item] : chunks[c].*member) {
        ++first[local_to_sorted[c][w] + 1];
        ++all;
      }
    for (std::size_t t = 0; t < term_count; ++t) first[t + 1] += first[t];
    std::vector<std::uint32_t> postings(all);
    std::vector<std::uint32_t> next(first.begin(), first.end() - 1);
    for (std::size_t c = 0; c < chunks.size(); ++c) {
      for (const auto& [w, item] : chunks[c].*member)
        postings[next[local_to_sorted[c][w]]++] = sentences ? item + sentence_base[c] : item;
      std::vector<std::pair<std::uint32_t, std::uint32_t>>().swap(chunks[c].*member);
    }
    total = all;
    return std::pair{std::move(first), std::move(postings)};
  };
  std::size_t pool_size = 0;
  for (auto w : words) pool_size += w.size();
  const std::size_t posting_total = [&] {
    std::size_t n = 0;
    for (const auto& c : chunks) n += c.symbols.size() + c.files.size() + c.sentences.size();
    return n;
  }();
  if (posting_total >= UINT32_MAX || sentence_base.back() >= UINT32_MAX) return remove_term_index(dir);
  auto [symbol_first, symbol_postings] = group(&Chunk::symbols, header.symbol_postings, false);
  auto [file_first, file_postings] = group(&Chunk::files, header.file_postings, false);
  auto [sentence_first, sentence_postings] = group(&Chunk::sentences, header.sentence_postings, true);
  std::vector<std::uint32_t> sentence_paths;
  sentence_paths.reserve(sentence_base.back());
  for (const auto& c : chunks) sentence_paths.insert(sentence_paths.end(), c.sentence_paths.begin(), c.sentence_paths.end());
  header.sentences = sentence_paths.size();
  std::vector<std::uint64_t> term_text(term_count + 1, 0);
  std::string pool;
  pool.reserve(pool_size);
  for (std::size_t t = 0; t < term_count; ++t) {
    pool += words[order[t]];
    term_text[t + 1] = pool.size();
  }
  header.pool = pool.size();
  {
    std::vector<std::uint32_t> by_text(path_count);
    std::iota(by_text.begin(), by_text.end(), 0);
    std::sort(by_text.begin(), by_text.end(),
              [&](std::uint32_t a, std::uint32_t b) { return lookup->path(a) < lookup->path(b); });
    for (std::size_t i = 0; i < by_text.size(); ++i) infos[by_text[i]].rank = static_cast<std::uint32_t>(i);
  }
  const Layout layout = layout_of(header);
  header.total_size = layout.total;

  auto emit_large = [&](auto&& sink) {
    std::size_t at = layout.large;
    auto put = [&](std::size_t place, std::string_view bytes) {
      if (at < place) sink(std::string(place - at, '\0'));
      sink(bytes);
      at = place + bytes.size();
    };
    auto bytes_of = [](const auto& items) {
      return std::string_view{reinterpret_cast<const char*>(items.data()), items.size() * sizeof(items[0])};
    };
    put(layout.term_text, bytes_of(term_text));
    put(layout.symbol_first, bytes_of(symbol_first));
    put(layout.file_first, bytes_of(file_first));
    put(layout.sentence_first, bytes_of(sentence_first));
    put(layout.pool, pool);
    put(layout.symbol_postings, bytes_of(symbol_postings));
    put(layout.file_postings, bytes_of(file_postings));
    put(layout.sentence_postings, bytes_of(sentence_postings));
    put(layout.sentence_paths, bytes_of(sentence_paths));
    put(layout.start_lines, bytes_of(start_lines));
    put(layout.path_infos, bytes_of(infos));
    if (at < layout.total) sink(std::string(layout.total - at, '\0'));
  };
  const TableEmitter emit = [&](const std::function<void(std::string_view)>& sink) { emit_large(sink); };
  const std::vector<std::uint64_t> sums = table_block_sums(emit);
  if (sums.size() != layout.blocks) return remove_term_index(dir);
  std::string small(layout.large - layout.block_sums, '\0');
  if (!sums.empty()) std::memcpy(small.data(), sums.data(), sums.size() * sizeof(sums[0]));
  header.checksum = core::fnv1a64_words(small);
  std::string head(reinterpret_cast<const char*>(&header), sizeof header);
  head += small;
  if (!write_table_file(dir / kTermIndexFileName, head, emit, layout.total)) remove_term_index(dir);
}

// ---- the reader -------------------------------------------------------------

struct TermIndex::State {
  Fd fd;
  Mapping mapping;
  const char* data = nullptr;
  std::size_t size = 0;
  Header header{};
  Layout layout{};
  std::vector<std::uint8_t> blocks;  // 0 not checked yet, 1 sound, 2 damaged
  mutable bool damaged = false;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() = default;

  bool sound(std::size_t at, std::size_t n) {
    if (n == 0) return true;
    if (at < layout.large || at + n > layout.total) return fail();
    const std::size_t first = (at - layout.large) / kBlock, last = (at + n - 1 - layout.large) / kBlock;
    for (std::size_t b = first; b <= last; ++b) {
      if (blocks[b] == 1) continue;
      if (blocks[b] == 2) return fail();
      const std::size_t begin = layout.large + b * kBlock;
      std::uint64_t sum = 0;
      std::memcpy(&sum, data + layout.block_sums + b * sizeof(std::uint64_t), sizeof sum);
      const bool ok = core::fnv1a64_words({data + begin, std::min(kBlock, layout.total - begin)}) == sum;
      blocks[b] = ok ? 1 : 2;
      if (!ok) return fail();
    }
    return true;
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
  if (!map_table_file(dir / kTermIndexFileName, sizeof(Header), state->fd, state->mapping)) return std::nullopt;
  state->size = state->mapping.text().size();
  state->data = state->mapping.text().data();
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
  if (core::fnv1a64_words({state->data + state->layout.block_sums, state->layout.large - state->layout.block_sums}) !=
      h.checksum)
    return std::nullopt;
  state->blocks.assign(state->layout.blocks, 0);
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

}  // namespace lorvex::query
