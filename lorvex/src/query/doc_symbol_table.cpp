#include "query/doc_symbol_table.hpp"

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <numeric>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "core/bytes.hpp"
#include "core/fnv.hpp"
#include "core/fs.hpp"
#include "core/worker_pool.hpp"
#include "lorvex_index/checked_table.hpp"
#include "lorvex_index/mapped_file.hpp"
#include "query/doc_subjects.hpp"

namespace lorvex::query {
namespace {

namespace fs = std::filesystem;

constexpr char kMagic[8] = {'L', 'V', 'X', 'D', 'S', 'Y', 'M', '2'};
constexpr std::uint64_t kByteOrder = 0x0102030405060708ULL;

// The header, then the sums of the large section's blocks (the small
// section, checked whole when the table opens), then the large section:
// each element's record offset (symbols + 1 of them, 8 bytes each, from the
// start of the records) and the records. A record: the path index (4
// bytes) and the visibility (1 byte); for a public symbol then the kind,
// the flags (1 trait, 2 a signature follows, 4 a comment follows), the
// first and last lines (4 bytes each), its place among the public symbols
// of its path ordered by name and then element (4 bytes), the name, the
// signature and the comment (each a 4-byte length and its bytes).
struct Header {
  char magic[8];
  std::uint64_t byte_order;
  core::FileStamp table;  // the look-up table it was made through
  std::uint64_t symbols, paths, records;
  std::uint64_t total_size;
  std::uint64_t checksum;  // of the block sums
};

constexpr std::uint8_t kTrait = 1, kSignature = 2, kComment = 4;
// Where a public symbol's record holds its name's place, and its name.
constexpr std::size_t kNamePlaceAt = 15, kNameAt = 19;

constexpr std::size_t align8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

struct Layout {
  std::size_t block_sums, blocks, large, offsets, records, total;
};

Layout layout_of(const Header& h) {
  Layout l{};
  const std::size_t large = (h.symbols + 1) * sizeof(std::uint64_t) + h.records;
  l.blocks = (large + kTableBlock - 1) / kTableBlock;
  l.block_sums = sizeof(Header);
  l.large = align8(l.block_sums + l.blocks * sizeof(std::uint64_t));
  l.offsets = l.large;
  l.records = l.offsets + (h.symbols + 1) * sizeof(std::uint64_t);
  l.total = l.large + large;
  return l;
}

void put_record(std::string& out, std::uint32_t path, const SymbolEntry& s) {
  core::put_bytes(out, path);
  core::put_bytes(out, static_cast<std::uint8_t>(s.visibility));
  if (s.visibility != Visibility::Public) return;
  core::put_bytes(out, static_cast<std::uint8_t>(s.kind));
  core::put_bytes(out, static_cast<std::uint8_t>((s.trait_impl ? kTrait : 0) | (s.signature ? kSignature : 0) |
                                                 (s.doc_comment ? kComment : 0)));
  core::put_bytes(out, s.start_line);
  core::put_bytes(out, s.end_line);
  core::put_bytes(out, std::uint32_t{0});  // the name's place, set once every name is read
  core::put_text<std::uint32_t>(out, s.name);
  if (s.signature) core::put_text<std::uint32_t>(out, *s.signature);
  if (s.doc_comment) core::put_text<std::uint32_t>(out, *s.doc_comment);
}

// What one run of elements gives the table: its records and where each
// starts among them.
struct Run {
  std::string records;
  std::vector<std::uint64_t> starts;
};

}  // namespace

struct DocSymbolTable::State {
  Fd fd;
  Mapping mapping;
  const char* data = nullptr;
  Header header{};
  Layout layout{};
  std::shared_ptr<TableChecks> checks;
  mutable std::atomic<bool> damaged{false};

  bool fail() const {
    damaged.store(true, std::memory_order_relaxed);
    return false;
  }
  // Whether the bytes [at, at + n) lie in the large section and every
  // block they touch is sound.
  bool sound(std::size_t at, std::size_t n) const {
    return table_bytes_sound({data, layout.total}, layout.large, data + layout.block_sums, *checks, at, n) || fail();
  }
};

DocSymbolTable::DocSymbolTable(std::unique_ptr<State> state, const IndexLookup& lookup)
    : state_(std::move(state)), lookup_(&lookup) {}
DocSymbolTable::DocSymbolTable(DocSymbolTable&&) noexcept = default;
DocSymbolTable& DocSymbolTable::operator=(DocSymbolTable&&) noexcept = default;
DocSymbolTable::~DocSymbolTable() = default;

std::optional<DocSymbolTable> DocSymbolTable::open(const fs::path& dir, const IndexLookup& lookup) {
  auto state = std::make_unique<State>();
  if (!map_table_file(dir / kDocSymbolsFileName, sizeof(Header), state->fd, state->mapping)) return std::nullopt;
  const std::string_view text = state->mapping.text();
  state->data = text.data();
  std::memcpy(&state->header, state->data, sizeof(Header));
  const Header& h = state->header;
  if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 || h.byte_order != kByteOrder || h.total_size != text.size())
    return std::nullopt;
  const std::uint64_t limit = std::uint64_t{1} << 40;
  for (std::uint64_t n : {h.symbols, h.paths, h.records})
    if (n >= limit) return std::nullopt;
  state->layout = layout_of(h);
  if (state->layout.total != text.size()) return std::nullopt;
  if (regular_file_stamp(dir / kLookupFileName) != h.table || lookup.count(LookupStore::Symbols) != h.symbols ||
      lookup.path_count() != h.paths)
    return std::nullopt;
  state->checks = table_checks(state->fd.get(), state->layout.blocks);
  if (!state->checks->small_sound.load(std::memory_order_acquire)) {
    if (core::fnv1a64_words({state->data + state->layout.block_sums, state->layout.large - state->layout.block_sums}) !=
        h.checksum)
      return std::nullopt;
    state->checks->small_sound.store(true, std::memory_order_release);
  }
  return DocSymbolTable(std::move(state), lookup);
}

bool DocSymbolTable::damaged() const { return state_->damaged.load(std::memory_order_relaxed); }

std::optional<std::string_view> DocSymbolTable::record(std::size_t element) const {
  const State& st = *state_;
  if (element >= st.header.symbols) return st.fail(), std::nullopt;
  const std::size_t at = st.layout.offsets + element * sizeof(std::uint64_t);
  if (!st.sound(at, 2 * sizeof(std::uint64_t))) return std::nullopt;
  std::uint64_t begin = 0, end = 0;
  std::memcpy(&begin, st.data + at, sizeof begin);
  std::memcpy(&end, st.data + at + sizeof begin, sizeof end);
  if (begin > end || end > st.header.records || !st.sound(st.layout.records + begin, end - begin))
    return st.fail(), std::nullopt;
  return std::string_view(st.data + st.layout.records + begin, end - begin);
}

bool DocSymbolTable::read(std::size_t element, std::size_t& path, SymbolEntry& s, std::uint32_t* name_place) const {
  const State& st = *state_;
  const auto bytes = record(element);
  if (!bytes) return false;
  core::ByteReader in(*bytes);
  path = in.take<std::uint32_t>();
  const auto visibility = in.take<std::uint8_t>();
  if (in.failed() || path >= st.header.paths || visibility > static_cast<std::uint8_t>(Visibility::Protected))
    return st.fail();
  s.visibility = static_cast<Visibility>(visibility);
  s.file = lookup_->path(path);
  s.stable_id.clear();
  s.trait_impl = false;
  // Texts given the room the last element's took, where it had one.
  auto set = [](std::optional<std::string>& field, bool present, std::string_view text) {
    if (!present) field.reset();
    else if (field) field->assign(text);
    else field.emplace(text);
  };
  if (s.visibility != Visibility::Public) {
    s.doc_comment.reset();
    s.signature.reset();
    s.name.clear();
    s.kind = SymbolKind::Function;
    s.start_line = s.end_line = 0;
    return in.sound() || st.fail();
  }
  const auto kind = in.take<std::uint8_t>();
  const auto flags = in.take<std::uint8_t>();
  if (kind > static_cast<std::uint8_t>(SymbolKind::Macro) || flags > (kTrait | kSignature | kComment)) return st.fail();
  s.kind = static_cast<SymbolKind>(kind);
  s.trait_impl = (flags & kTrait) != 0;
  s.start_line = in.take<std::uint32_t>();
  s.end_line = in.take<std::uint32_t>();
  const auto place = in.take<std::uint32_t>();
  if (name_place) *name_place = place;
  s.name = in.take_view<std::uint32_t>();
  set(s.signature, (flags & kSignature) != 0, (flags & kSignature) ? in.take_view<std::uint32_t>() : std::string_view{});
  set(s.doc_comment, (flags & kComment) != 0, (flags & kComment) ? in.take_view<std::uint32_t>() : std::string_view{});
  return in.sound() || st.fail();
}

struct DocSymbolsKept::State {
  IndexLookup lookup;
  std::vector<std::uint64_t> digests;  // of its elements, in its numbering
  std::optional<DocSymbolTable> table;  // made through `lookup`
};

DocSymbolsKept::DocSymbolsKept(std::unique_ptr<State> state) : state_(std::move(state)) {}
DocSymbolsKept::DocSymbolsKept(DocSymbolsKept&&) noexcept = default;
DocSymbolsKept& DocSymbolsKept::operator=(DocSymbolsKept&&) noexcept = default;
DocSymbolsKept::~DocSymbolsKept() = default;

std::optional<DocSymbolsKept> DocSymbolsKept::take(const fs::path& dir) {
  const fs::path table = dir / kLookupFileName;
  const auto before = regular_file_stamp(table);
  if (!before) return std::nullopt;
  auto lookup = IndexLookup::open(dir);
  if (!lookup) return std::nullopt;
  auto digests = lookup->symbol_digests(dir);
  if (!digests) return std::nullopt;
  auto state = std::make_unique<State>(State{std::move(*lookup), std::move(*digests), std::nullopt});
  state->table = DocSymbolTable::open(dir, state->lookup);
  // The look-up table stayed in place throughout: the one held is the one
  // the records were made through.
  if (!state->table || regular_file_stamp(table) != before) return std::nullopt;
  return DocSymbolsKept(std::move(state));
}

void write_doc_symbol_table(const fs::path& dir) { (void)write_doc_symbol_table(dir, std::nullopt, nullptr); }

struct DocSymbolsKept::Made {
  // Refused: no kept table to take from, or more paths to read again than
  // write_through was allowed, `kept` left as it was. KeptUnreadable: a
  // kept record could not be read.
  enum class Outcome { Written, Failed, Refused, KeptUnreadable } outcome = Outcome::Failed;
  bool served = false;  // the kept table's records taken
  std::size_t paths_read = 0;
  bool stood = false;  // the kept table copied as it stood (copy_as_it_stands)
};

std::optional<std::size_t> write_doc_symbol_table(const fs::path& dir, std::optional<DocSymbolsKept> kept,
                                                  const ElementDigests* digests) {
  const fs::path file = dir / kDocSymbolsFileName;
  auto drop = [&] {
    std::error_code ec;
    fs::remove(file, ec);
    return std::nullopt;
  };
  const fs::path table = dir / kLookupFileName;
  const auto before = regular_file_stamp(table);
  auto lookup = IndexLookup::open(dir);
  if (!before || !lookup || regular_file_stamp(table) != before) return drop();
  if (DocSymbolTable::open(dir, *lookup)) return kept ? std::optional<std::size_t>(0) : std::nullopt;
  const std::array<std::uint64_t, 5> identity{before->dev, before->ino, static_cast<std::uint64_t>(before->size),
                                              static_cast<std::uint64_t>(before->mtime_ns),
                                              static_cast<std::uint64_t>(before->ctime_ns)};
  const bool digests_now = digests && digests->table == identity;
  // Made through the table there still: else none is left.
  const auto made = DocSymbolsKept::write_through(
      file, kept, *lookup, digests_now ? &digests->stores[0] : nullptr, std::nullopt,
      [&]() -> std::optional<core::FileStamp> {
        if (regular_file_stamp(table) != before) return std::nullopt;
        return before;
      });
  using Outcome = DocSymbolsKept::Made::Outcome;
  if (made.outcome == Outcome::KeptUnreadable) {
    // A kept record that could not be read: every element is read instead.
    lookup.reset();
    kept.reset();
    write_doc_symbol_table(dir);
    return std::nullopt;
  }
  if (made.outcome != Outcome::Written || regular_file_stamp(table) != before) return drop();
  return made.served ? std::optional<std::size_t>(made.paths_read) : std::nullopt;
}

namespace {

// The stamp a table made beside the look-up table names: that table's once
// `placed` says it is in place, none when it was not put there.
std::function<std::optional<core::FileStamp>()> table_stamp_once_placed(
    const std::function<std::optional<PlacedTable>()>& placed) {
  return [&placed]() -> std::optional<core::FileStamp> {
    const auto in_place = placed();
    if (!in_place) return std::nullopt;
    return in_place->table;
  };
}

// `head` naming, in `header` (its first bytes), the look-up table `stamp`
// gives once that is in place; none when it was not put there.
std::optional<std::string> head_naming_table(Header& header, std::string& head,
                                             const std::function<std::optional<core::FileStamp>()>& stamp) {
  const auto named = stamp();
  if (!named) return std::nullopt;
  header.table = *named;
  std::memcpy(head.data(), &header, sizeof header);
  return head;
}

}  // namespace

bool write_doc_symbol_table_laid_out(const fs::path& dir, std::optional<DocSymbolsKept>& kept,
                                     const IndexLookup& laid_out, const ElementDigests& digests,
                                     const std::function<std::optional<PlacedTable>()>& placed,
                                     std::optional<std::size_t>& read) {
  const auto made = DocSymbolsKept::write_through(dir / kDocSymbolsFileName, kept, laid_out, &digests.stores[0],
                                                  std::nullopt, table_stamp_once_placed(placed));
  if (made.outcome != DocSymbolsKept::Made::Outcome::Written) return false;
  if (made.served) read = made.paths_read;
  return true;
}

std::optional<std::size_t> write_doc_symbol_table_as_planned(const fs::path& dir, std::optional<DocSymbolsKept>& kept,
                                                             const IndexLookup& planned, const ElementDigests& digests,
                                                             const std::function<std::optional<PlacedTable>()>& placed,
                                                             bool* stood) {
  if (!kept) return std::nullopt;
  // Reading few paths again, it holds little beside the term index made
  // meanwhile: a twentieth of them at most (or a few dozen on a small
  // tree). Written aside, it takes the stamp of the look-up table once
  // that is in place.
  const std::size_t most_read = std::max<std::size_t>(planned.path_count() / 20, 64);
  const auto made = DocSymbolsKept::write_through(dir / kDocSymbolsFileName, kept, planned, &digests.stores[0],
                                                  most_read, table_stamp_once_placed(placed));
  if (made.outcome != DocSymbolsKept::Made::Outcome::Written || !made.served) return std::nullopt;
  if (stood) *stood = made.stood;
  return made.paths_read;
}

std::optional<DocSymbolsKept::Made> DocSymbolsKept::copy_as_it_stands(
    const fs::path& file, std::optional<DocSymbolsKept>& kept, std::size_t count, std::size_t path_count,
    const std::function<std::optional<core::FileStamp>()>& stamp) {
  using Outcome = Made::Outcome;
  const DocSymbolTable::State& was = *kept->state_->table->state_;
  if (was.header.symbols != count || was.header.paths != path_count) return std::nullopt;
  const std::size_t total = was.layout.total;
  // Copied beside the check of the kept table's blocks, which the records
  // taken one by one would have read as well.
  TableCopyAhead ahead(file, was.fd.get(), total);
  if (!was.sound(was.layout.large, total - was.layout.large)) return std::nullopt;
  std::string head(was.data, was.layout.large);
  Header header{};
  std::memcpy(&header, head.data(), sizeof header);
  Fd from(::fcntl(was.fd.get(), F_DUPFD_CLOEXEC, 0));
  if (from.get() < 0) return std::nullopt;
  // The kept tables and the lists they hold open go beside the copy.
  auto gone = std::make_shared<std::optional<DocSymbolsKept>>(std::move(kept));
  kept.reset();
  core::Beside released([gone] { gone->reset(); });
  const bool written = copy_table_file(
      file, head, from.get(), total, {},
      [&](const fs::path&) { return head_naming_table(header, head, stamp); }, &ahead);
  if (!written) return Made{Outcome::Failed};
  return Made{Outcome::Written, true, 0, true};
}

DocSymbolsKept::Made DocSymbolsKept::write_through(const fs::path& file, std::optional<DocSymbolsKept>& kept,
                                                   const IndexLookup& lookup,
                                                   const std::vector<std::uint64_t>* digests_now,
                                                   std::optional<std::size_t> most_read,
                                                   const std::function<std::optional<core::FileStamp>()>& stamp) {
  using Outcome = Made::Outcome;
  const std::size_t count = lookup.count(LookupStore::Symbols), path_count = lookup.path_count();
  // Of each element, the kept table's element whose record it takes: its
  // path's elements there have, one for one, the digests its path's have
  // here, so each record (all but its path's number) and each name's place
  // among its path's are what reading the element would give. The others
  // are read.
  constexpr std::uint32_t kRead = UINT32_MAX;
  std::vector<std::uint32_t> source;
  std::vector<std::uint8_t> read_again(path_count, 1);
  // Set when a path or one of its elements is numbered otherwise than in
  // the kept table.
  std::atomic<bool> renumbered{false};
  if (kept && digests_now && digests_now->size() == count) {
    const IndexLookup& was = kept->state_->lookup;
    const std::vector<std::uint64_t>& then = kept->state_->digests;
    const std::vector<std::uint64_t>& now = *digests_now;
    source.assign(count, kRead);
    core::parallel_for_ranges(path_count, 256, [&](std::size_t first, std::size_t last) {
      for (std::size_t p = first; p < last; ++p) {
        const auto q = was.path_index(lookup.path(p));
        if (!q) continue;
        const auto mine = lookup.elements_of_path(LookupStore::Symbols, p);
        const auto theirs = was.elements_of_path(LookupStore::Symbols, *q);
        if (mine.size() != theirs.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < mine.size() && same; ++i)
          same = mine[i] < count && theirs[i] < then.size() && now[mine[i]] == then[theirs[i]];
        if (!same) continue;
        for (std::size_t i = 0; i < mine.size(); ++i) source[mine[i]] = theirs[i];
        read_again[p] = 0;
        if (!mine.empty() && (*q != p || !std::ranges::equal(mine, theirs)))
          renumbered.store(true, std::memory_order_relaxed);
      }
    });
    if (was.damaged() || lookup.damaged()) source.clear();
  }
  std::size_t paths_read = 0;
  for (std::size_t p = 0; p < path_count; ++p)
    paths_read += read_again[p] && !lookup.elements_of_path(LookupStore::Symbols, p).empty();
  if (most_read && (source.empty() || paths_read > *most_read)) return {Outcome::Refused};
  if (source.empty()) {
    kept.reset();
    std::fill(read_again.begin(), read_again.end(), 1);
  }
  if (!source.empty() && paths_read == 0 && !renumbered.load(std::memory_order_relaxed)) {
    if (auto made = copy_as_it_stands(file, kept, count, path_count, stamp)) return *made;
  }
  const DocSymbolTable* from = kept ? &*kept->state_->table : nullptr;

  // Each run of elements read on its own thread, as the listings read them.
  constexpr std::size_t kRun = 4096;
  const std::vector<std::uint32_t> elements = symbol_elements_in_order(lookup);
  const std::vector<std::size_t> ends = even_runs(elements.size(), kRun);
  std::vector<Run> runs(ends.size());
  std::atomic<bool> failed{false};
  core::parallel_for(ends.size(), [&](std::size_t r) {
    const std::size_t begin = r == 0 ? 0 : ends[r - 1];
    const auto mine = std::span(elements).subspan(begin, ends[r] - begin);
    std::vector<std::uint32_t> read;
    for (const std::uint32_t e : mine)
      if (!from || source[e] == kRead) read.push_back(e);
    std::string buffer;
    std::optional<std::vector<std::string_view>> texts(std::in_place);
    if (!read.empty()) texts = lookup.elements_text(LookupStore::Symbols, read, buffer);
    if (!texts) {
      failed = true;
      return;
    }
    Run& run = runs[r];
    run.starts.reserve(mine.size());
    SymbolEntry s;
    std::size_t next = 0;  // of `read`
    // The kept records this run copied lie end to end in the kept table
    // when their paths kept their order: once copied, the run's mapping of
    // them is let go (they are never read again), so that the table's pages
    // and the copies are not both held while the other runs are made.
    const char* taken_first = nullptr;
    const char* taken_end = nullptr;
    std::size_t taken = 0;
    for (std::size_t i = 0; i < mine.size() && !failed.load(std::memory_order_relaxed); ++i) {
      const auto path = static_cast<std::uint32_t>(lookup.path_of(LookupStore::Symbols, mine[i]));
      run.starts.push_back(run.records.size());
      if (from && source[mine[i]] != kRead) {
        const auto record = from->record(source[mine[i]]);
        if (!record || record->size() < sizeof path + 1) {
          failed = true;
          return;
        }
        const std::size_t at = run.records.size();
        run.records += *record;
        std::memcpy(run.records.data() + at, &path, sizeof path);
        if (!taken_first || record->data() < taken_first) taken_first = record->data();
        taken_end = std::max(taken_end, record->data() + record->size());
        taken += record->size();
        continue;
      }
      if (!read_documentation_symbol((*texts)[next++], s) || s.file != lookup.path(path) ||
          s.name.size() > UINT32_MAX || (s.signature && s.signature->size() > UINT32_MAX) ||
          (s.doc_comment && s.doc_comment->size() > UINT32_MAX)) {
        failed = true;
        return;
      }
      put_record(run.records, path, s);
    }
    if (taken > 0 && static_cast<std::size_t>(taken_end - taken_first) <= 2 * taken) {
      const DocSymbolTable::State& kept_state = *from->state_;
      kept_state.mapping.let_pages_go(static_cast<std::size_t>(taken_first - kept_state.data),
                                      static_cast<std::size_t>(taken_end - taken_first));
    }
  });
  if (failed && from && !lookup.damaged()) return {Outcome::KeptUnreadable};
  if (failed || lookup.damaged()) return {Outcome::Failed};
  const bool served = from != nullptr;
  // The kept tables, and the lists they hold open (replaced by this run:
  // the last descriptor of each frees its pages and blocks), are let go
  // beside the rest of the write.
  auto gone = std::make_shared<std::optional<DocSymbolsKept>>(std::move(kept));
  kept.reset();
  core::Beside released([gone] { gone->reset(); });
  // Each public symbol's place among its path's ordered by name, then
  // element (a path whose records were taken kept their places).
  core::parallel_for_ranges(path_count, 64, [&](std::size_t first, std::size_t last) {
    std::vector<std::pair<std::string_view, std::uint32_t>> named;
    for (std::size_t p = first; p < last; ++p) {
      if (!read_again[p]) continue;
      named.clear();
      for (const std::uint32_t e : lookup.elements_of_path(LookupStore::Symbols, p)) {
        const Run& run = runs[e / kRun];
        const char* record = run.records.data() + run.starts[e % kRun];
        if (static_cast<Visibility>(record[4]) != Visibility::Public) continue;
        std::uint32_t size = 0;
        std::memcpy(&size, record + kNameAt, sizeof size);
        named.emplace_back(std::string_view(record + kNameAt + sizeof size, size), e);
      }
      std::sort(named.begin(), named.end());
      for (std::uint32_t place = 0; place < named.size(); ++place) {
        const std::uint32_t e = named[place].second;
        Run& run = runs[e / kRun];
        std::memcpy(run.records.data() + run.starts[e % kRun] + kNamePlaceAt, &place, sizeof place);
      }
    }
  });

  Header header{};
  std::memcpy(header.magic, kMagic, sizeof kMagic);
  header.byte_order = kByteOrder;
  header.symbols = elements.size();
  header.paths = lookup.path_count();
  std::vector<std::size_t> run_at(runs.size() + 1, 0);
  for (std::size_t r = 0; r < runs.size(); ++r) run_at[r + 1] = run_at[r] + runs[r].records.size();
  header.records = run_at.back();
  const Layout layout = layout_of(header);
  header.total_size = layout.total;

  // The large section: the offsets, then each run's records as they are,
  // its blocks summed each on its own thread.
  std::string offsets(layout.records - layout.offsets, '\0');
  core::parallel_for(runs.size(), [&](std::size_t r) {
    const std::size_t first = r == 0 ? 0 : ends[r - 1];
    for (std::size_t i = 0; i < runs[r].starts.size(); ++i) {
      const std::uint64_t offset = run_at[r] + runs[r].starts[i];
      std::memcpy(offsets.data() + (first + i) * sizeof offset, &offset, sizeof offset);
    }
    std::vector<std::uint64_t>().swap(runs[r].starts);
  });
  const std::uint64_t records_end = header.records;
  std::memcpy(offsets.data() + offsets.size() - sizeof records_end, &records_end, sizeof records_end);
  std::vector<std::string_view> pieces{offsets};
  for (const Run& run : runs)
    if (!run.records.empty()) pieces.push_back(run.records);
  const std::vector<std::uint64_t> sums = table_block_sums(pieces);
  if (sums.size() != layout.blocks) return {Outcome::Failed};
  std::string small(layout.large - layout.block_sums, '\0');
  if (!sums.empty()) std::memcpy(small.data(), sums.data(), sums.size() * sizeof(sums[0]));
  header.checksum = core::fnv1a64_words(small);
  std::string head(reinterpret_cast<const char*>(&header), sizeof header);
  head += small;
  const TableEmitter emit = [&](const std::function<void(std::string_view)>& sink) {
    for (const std::string_view piece : pieces) sink(piece);
  };
  // The look-up table it names is asked for once the rest is written: a
  // planned one is put in place meanwhile.
  const bool written = write_table_file(file, head, emit, layout.total,
                                        [&](const fs::path&) -> std::optional<std::string> {
                                          // All but the head is written: the records go before
                                          // the wait, which may last as long as symbols.json takes.
                                          {
                                            auto gone = std::tuple{std::move(runs), std::move(offsets),
                                                                   std::move(pieces)};
                                          }
                                          return head_naming_table(header, head, stamp);
                                        });
  if (!written) return {Outcome::Failed};
  return {Outcome::Written, served, paths_read};
}

}  // namespace lorvex::query
