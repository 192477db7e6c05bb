// The symbol records of a large run held packed from the analysis until
// symbols.json is written: each file's elements as text (compressed), and a
// small record per symbol for the call links. Most symbols of a large C tree
// are constants no call names; only the functions and the named ones are
// turned back into records for the links, and the lists the links give are
// spliced into the elements as the file is written.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <optional>
#include <tuple>
#include <type_traits>
#include <unordered_set>

#include "core/bytes.hpp"
#include "core/fnv.hpp"
#include "core/fs.hpp"
#include "core/worker_pool.hpp"
#include "lorvex_index/regular_file.hpp"
#include "lorvex_index/store.hpp"
#include "pipeline/pipeline.hpp"

namespace lorvex::pipeline {

static_assert(std::is_trivially_copyable_v<PackedSymbol>);

namespace {
constexpr std::size_t kPartsBetweenCollects = 64;

// "symbols.keys": for the symbols.json beside it (named by the stamp of the
// version in place), the key of the links' layout that version's lists were
// made from (0 when none is known), then each file's key (of its packed
// elements and of what its lists are made from, lists_source_key), the key
// of its packed elements alone, and the stretch [begin, end) its entries
// fill, with a checksum. Keys of version 2, whose file keys were of the
// lists' text, are not read: that run makes every file's entries.
constexpr char kKeysMagic[8] = {'L', 'V', 'X', 'S', 'Y', 'M', 'K', '3'};
constexpr std::string_view kKeysFileName = "symbols.keys";

struct KeptStretch {
  std::uint64_t key = 0, elements = 0, begin = 0, end = 0;
};

// The keys as read: each file's path (a view of the bytes read) and
// stretch in the order they were written, which is card order, and a table
// of them by path.
struct KeptStretches {
  std::uint64_t layout = 0;
  std::unique_ptr<const std::string> bytes;
  std::vector<std::pair<std::string_view, KeptStretch>> files;
  OpenTable by_path{0};
  [[nodiscard]] const KeptStretch* find(std::string_view path) const {
    const std::size_t at =
        by_path.find(name_hash(path), [&](std::size_t entry) { return files[entry].first == path; });
    return at == OpenTable::kNone ? nullptr : &files[at].second;
  }
};

std::array<std::uint64_t, 5> placed_stamp(const struct stat& st) {
  const core::FileStamp s = core::file_stamp_of(st);
  return {s.dev, s.ino, static_cast<std::uint64_t>(s.size), static_cast<std::uint64_t>(s.mtime_ns),
          static_cast<std::uint64_t>(s.ctime_ns)};
}

std::uint64_t mixed(std::uint64_t key, std::uint64_t value) { return (key ^ value) * 0x100000001b3ULL + 0x9e3779b97f4a7c15ULL; }

// The stretches kept beside the symbols.json whose status is `st`; none
// when the keys are missing, damaged or of another version.
KeptStretches read_kept_stretches(const std::filesystem::path& keys, const struct stat& st) {
  KeptStretches out;
  auto read = read_regular_file(keys);
  if (!read.text || read.text->size() < sizeof kKeysMagic + 8) return out;
  auto held = std::make_unique<const std::string>(std::move(*read.text));
  const std::string_view bytes = *held;
  const std::string_view body = bytes.substr(0, bytes.size() - 8);
  core::ByteReader tail(bytes.substr(bytes.size() - 8));
  if (tail.take<std::uint64_t>() != core::fnv1a64_words(body)) return out;
  core::ByteReader in(body);
  if (in.take_span(sizeof kKeysMagic) != std::string_view(kKeysMagic, sizeof kKeysMagic)) return out;
  for (const std::uint64_t field : placed_stamp(st))
    if (in.take<std::uint64_t>() != field) return out;
  const auto layout = in.take<std::uint64_t>();
  const auto count = in.take<std::uint64_t>();
  if (!in.holds(count, 4 + 4 * sizeof(std::uint64_t))) return out;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  std::vector<std::pair<std::string_view, KeptStretch>> found;
  found.reserve(count);
  OpenTable by_path(count);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::string_view path = in.take_view<std::uint32_t>();
    KeptStretch k;
    k.key = in.take<std::uint64_t>();
    k.elements = in.take<std::uint64_t>();
    k.begin = in.take<std::uint64_t>();
    k.end = in.take<std::uint64_t>();
    if (in.failed() || k.begin < 2 || k.end <= k.begin || k.end > size) return out;
    if (by_path.find_or_add(name_hash(path), i, [&](std::size_t entry) { return found[entry].first == path; }) !=
        OpenTable::kNone)
      return out;
    found.emplace_back(path, k);
  }
  if (in.left() != 0) return out;
  out.layout = layout;
  out.bytes = std::move(held);
  out.files = std::move(found);
  out.by_path = std::move(by_path);
  return out;
}

void write_kept_stretches(const std::filesystem::path& keys, const struct stat& st, std::uint64_t layout,
                          const std::vector<std::pair<std::string_view, KeptStretch>>& stretches) {
  std::string out(kKeysMagic, sizeof kKeysMagic);
  for (const std::uint64_t field : placed_stamp(st)) core::put_bytes(out, field);
  core::put_bytes(out, layout);
  core::put_bytes(out, static_cast<std::uint64_t>(stretches.size()));
  for (const auto& [path, k] : stretches) {
    core::put_text<std::uint32_t>(out, path);
    core::put_bytes(out, k.key);
    core::put_bytes(out, k.elements);
    core::put_bytes(out, k.begin);
    core::put_bytes(out, k.end);
  }
  core::put_bytes(out, core::fnv1a64_words(out));
  std::error_code ec;
  if (!core::write_file_atomic(keys, out, {.mode = 0644, .sync = false})) std::filesystem::remove(keys, ec);
}

// The bytes at `at` of an open file are `expected`.
bool holds_at(int fd, std::uint64_t at, std::string_view expected) {
  char got[8];
  return expected.size() <= sizeof got &&
         ::pread(fd, got, expected.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(expected.size()) &&
         std::string_view(got, expected.size()) == expected;
}

// Whether the stretches `copied` gives the files with entries, in order,
// tile the whole of the open version `fd` (whose status is `st`, and which
// `path` still names): "[\n", the stretches joined by ",\n" (`joined` says
// of each stretch whether that comes before it), then "\n]".
bool holds_every_file(int fd, const struct stat& st, const std::filesystem::path& path,
                      const std::vector<PackedSymbolFiles::File>& files,
                      const std::vector<std::optional<std::pair<std::uint64_t, std::uint64_t>>>& copied,
                      const std::vector<std::uint8_t>& joined) {
  struct stat now {};
  if (fd < 0 || ::stat(path.c_str(), &now) != 0 || placed_stamp(now) != placed_stamp(st)) return false;
  std::uint64_t expected = 2;
  bool any = false;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!copied[i]) {
      if (files[i].symbols && !files[i].symbols->elements.empty()) return false;
      continue;
    }
    if (copied[i]->first != expected || (any && !joined[i])) return false;
    expected = copied[i]->second + 2;
    any = true;
  }
  return any && expected == static_cast<std::uint64_t>(st.st_size) && holds_at(fd, 0, "[\n") &&
         holds_at(fd, expected - 2, "\n]");
}

// The key of the links' layout a run's lists are made from: each file's path
// and which of its symbols a call can link (their places among its
// symbols), in card order, and every pair between those symbols. The pairs
// are keyed in runs of a fixed length over the pool, so the key does not
// depend on how many workers there are.
std::uint64_t links_layout_key(const std::vector<PackedSymbolFiles::File>& files,
                               const std::vector<std::vector<std::uint32_t>>& positions,
                               const std::vector<std::pair<std::size_t, std::size_t>>& pairs) {
  std::vector<std::uint64_t> of_file(files.size());
  core::parallel_for_ranges(files.size(), 256, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
      std::uint64_t key = kept_key_mix(core::fnv1a64(*files[i].path), positions[i].size());
      for (const std::uint32_t place : positions[i]) key = kept_key_mix(key, place);
      of_file[i] = key;
    }
  });
  constexpr std::size_t kRun = std::size_t{1} << 16;
  std::vector<std::uint64_t> of_run((pairs.size() + kRun - 1) / kRun);
  core::parallel_for(of_run.size(), [&](std::size_t r) {
    std::uint64_t key = r;
    for (std::size_t q = r * kRun, end = std::min(pairs.size(), q + kRun); q < end; ++q)
      key = kept_key_mix(key, static_cast<std::uint64_t>(pairs[q].first) << 32 | pairs[q].second);
    of_run[r] = key;
  });
  std::uint64_t key = kept_key_mix(files.size(), pairs.size());
  for (const std::uint64_t k : of_file) key = kept_key_mix(key, k);
  for (const std::uint64_t k : of_run) key = kept_key_mix(key, k);
  return key == 0 ? 1 : key;  // 0 names no layout
}

// The key of what a file's lists are made from: for each of its symbols
// (the run `first` to `last` of the linkable ones) with any list, its place
// among the file's symbols, then its callers and its callees, each list as
// its length and the hash of each identifier in it (`id_hash`), in list
// order. The lists' text is made from those identifiers in that order and
// spliced at those places alone, so two files with equal packed elements
// and equal keys are written with the same bytes. 0 for a file with no
// list.
std::uint64_t lists_source_key(const CallLinks& links, std::uint32_t first, std::uint32_t last,
                               const std::vector<std::uint32_t>& places, const std::vector<std::uint64_t>& id_hash) {
  std::uint64_t key = 0;
  std::size_t lists = 0;
  auto with_list = [&](const CallLinks::Positions list) {
    std::size_t length = 0;
    for (auto c = list.begin(); c != list.end(); ++c) ++length;
    key = mixed(key, length);
    for (const std::uint32_t c : list) key = mixed(key, id_hash[c]);
  };
  for (std::uint32_t g = first; g < last; ++g) {
    const auto callers = links.callers_of(g), callees = links.callees_of(g);
    if (callers.empty() && callees.empty()) continue;
    ++lists;
    key = mixed(key, places[g - first]);
    with_list(callers);
    with_list(callees);
  }
  return lists == 0 ? 0 : mixed(key, lists);
}

}  // namespace

void carry_symbol_keys(const std::filesystem::path& symbols, const SymbolsMoved& moved) {
  const std::filesystem::path keys_path = symbols.parent_path() / kKeysFileName;
  if (!moved.placed) return;  // the keys' stamp names no version in place: they serve no run
  const KeptStretches read = read_kept_stretches(keys_path, moved.before);
  const auto& kept = read.files;
  if (kept.empty()) return;
  // The copied stretches, by where they began in the version replaced.
  std::vector<SymbolsMoved::Move> moves = moved.moves;
  std::sort(moves.begin(), moves.end(), [](const auto& a, const auto& b) { return a.old_begin < b.old_begin; });
  // A file's entries lie where the copied stretch that held them went; a
  // file none held (one refreshed) has no key, and the next run makes it.
  std::vector<std::pair<std::string_view, KeptStretch>> stretches;
  stretches.reserve(kept.size());
  for (const auto& [path, k] : kept) {
    auto after = std::upper_bound(moves.begin(), moves.end(), k.begin,
                                  [](std::uint64_t at, const SymbolsMoved::Move& m) { return at < m.old_begin; });
    if (after == moves.begin()) continue;
    const SymbolsMoved::Move& m = *std::prev(after);
    if (k.end > m.old_end) continue;
    KeptStretch placed = k;
    placed.begin = k.begin - m.old_begin + m.new_begin;
    placed.end = k.end - m.old_begin + m.new_begin;
    stretches.emplace_back(path, placed);
  }
  std::sort(stretches.begin(), stretches.end(),
            [](const auto& a, const auto& b) { return a.second.begin < b.second.begin; });
  // The refreshed files' lists were made from other links than the ones
  // the kept layout key names: the carried keys name none.
  write_kept_stretches(keys_path, moved.after, 0, stretches);
}

PackedSymbols::Table PackedSymbols::unpack_table(std::string& room) const {
  Table out;
  if (table.empty()) return out;
  // The symbols follow the ids: the ids are put where the symbols then
  // fall aligned.
  constexpr std::size_t kAlign = alignof(PackedSymbol);
  const std::size_t pad = (kAlign - ids_size % kAlign) % kAlign;
  // The operation hands back the length asked for, not the size it is given:
  // growing the room may hand it the whole new capacity, which can be more.
  if (const std::size_t wanted = pad + table.size(); room.size() < wanted)
    room.resize_and_overwrite(wanted, [wanted](char*, std::size_t) { return wanted; });
  char* at = room.data() + pad;
  if (!table.unpack_to(at)) return out;  // never happens to a table packed here
  out.ids = std::string_view(at, ids_size);
  out.symbols = std::span<const PackedSymbol>(reinterpret_cast<const PackedSymbol*>(at + ids_size),
                                              (table.size() - ids_size) / sizeof(PackedSymbol));
  return out;
}

PackedSymbols pack_symbols(const std::vector<SymbolEntry>& symbols) {
  struct {
    std::string ids;
    std::vector<PackedSymbol> symbols;
  } out;
  std::vector<bool> derived(symbols.size());
  std::size_t size = 0;
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    const SymbolEntry& s = symbols[i];
    derived[i] = !s.stable_id.empty() && symbol_stable_id(s.kind, s.name, s.file, s.start_line) == s.stable_id;
    size += derived[i] ? s.name.size() : s.stable_id.size() + s.name.size();
  }
  out.ids.reserve(size);
  out.symbols.reserve(symbols.size());
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    const SymbolEntry& s = symbols[i];
    PackedSymbol& p = out.symbols.emplace_back();
    p.id_from_name = derived[i];
    if (!derived[i]) {
      // The id as it is, with the name after it unless the id holds it.
      p.id_at = static_cast<std::uint32_t>(out.ids.size());
      p.id_size = static_cast<std::uint32_t>(s.stable_id.size());
      out.ids += s.stable_id;
    }
    const auto in_id = derived[i] || s.name.empty() ? std::string::npos : s.stable_id.find(s.name);
    if (in_id != std::string::npos) {
      p.name_at = p.id_at + static_cast<std::uint32_t>(in_id);
    } else {
      p.name_at = static_cast<std::uint32_t>(out.ids.size());
      out.ids += s.name;
    }
    p.name_size = static_cast<std::uint32_t>(s.name.size());
    p.start_line = s.start_line;
    p.end_line = s.end_line;
    p.kind = s.kind;
    p.visibility = s.visibility;
  }
  PackedSymbols packed;
  if (!out.symbols.empty()) {
    PackedText::Builder table;
    table.append(out.ids);
    table.append(std::string_view(reinterpret_cast<const char*>(out.symbols.data()),
                                  out.symbols.size() * sizeof(PackedSymbol)));
    packed.table = table.finish();
    packed.ids_size = static_cast<std::uint32_t>(out.ids.size());
  }
  PackedText::Builder elements;
  symbol_elements_pieces(symbols, [&elements](std::string_view piece) { elements.append(piece); });
  packed.elements = elements.finish();
  return packed;
}

PackedSymbolFiles take_packed_symbols(FactsTable& facts, const MapDocument& document) {
  // Each card's record is found on the pool; the symbols go in card order,
  // and a path two cards hold gives its symbols to the first.
  std::vector<const FileCard*> cards;
  for (const auto& layer : document.layers)
    for (const auto& card : layer.entries) cards.push_back(&card);
  std::vector<FileRecord*> records(cards.size(), nullptr);
  core::parallel_for_ranges(cards.size(), 512, [&](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c)
      if (auto it = facts.find(cards[c]->path); it != facts.end()) records[c] = &it->second;
  });
  // Each card with a record has its place in the list, and whether it is
  // its record's first card, found on this thread (one look at a set per
  // card); the paths and symbols are then moved to their places on the
  // pool.
  std::vector<std::uint32_t> place(cards.size(), 0);
  std::vector<std::uint8_t> first(cards.size(), 0);
  std::unordered_set<const FileRecord*> seen(cards.size());
  std::size_t count = 0;
  for (std::size_t c = 0; c < cards.size(); ++c)
    if (records[c]) {
      place[c] = static_cast<std::uint32_t>(count++);
      first[c] = seen.insert(records[c]).second;
    }
  PackedSymbolFiles out;
  out.files.resize(count);
  core::parallel_for_ranges(cards.size(), 512, [&](std::size_t begin, std::size_t end) {
    for (std::size_t c = begin; c < end; ++c) {
      if (!records[c]) continue;
      PackedSymbolFiles::File& file = out.files[place[c]];
      file.path = &cards[c]->path;
      if (!first[c]) continue;
      file.symbols = std::move(records[c]->packed_symbols);
      records[c]->packed_symbols.reset();
    }
  });
  return out;
}

namespace {

// How much of the version being replaced is read ahead while the calls are
// linked: about what the disk reads meanwhile on a tree as large as the
// kernel's, and little beside the gigabytes a page cache holds.
constexpr std::size_t kReadEarly = std::size_t{1} << 30;

// Whether a file with entries has none kept, or elements other than those
// kept for it (the entries kept are those of files with entries, in card
// order).
bool elements_changed(const std::vector<PackedSymbolFiles::File>& files,
                      const std::vector<std::uint64_t>& elements_keys, const KeptStretches& kept) {
  std::size_t with_entries = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (!files[i].symbols || files[i].symbols->elements.empty()) continue;
    ++with_entries;
    const KeptStretch* const was = kept.find(*files[i].path);
    if (!was || was->elements != elements_keys[i]) return true;
  }
  return with_entries != kept.files.size();
}

}  // namespace

core::Status write_packed_symbols(const std::filesystem::path& path, PackedSymbolFiles symbols,
                                  const FactsTable& facts, const MapDocument& document, const DependencyGraph* graph,
                                  const std::function<void()>& linked) {
  return write_packed_symbols(path, std::move(symbols), facts, document, [graph] { return graph; }, linked);
}

void start_called_names(const FactsTable& facts, KeptLinks& kept) {
  kept.called.folder = kept.folder;
  kept.names_gathered = core::run_beside([&facts, &kept] { kept.names.emplace(facts, kept.called); }).share();
}

core::Status write_packed_symbols(const std::filesystem::path& path, PackedSymbolFiles symbols,
                                  const FactsTable& facts, const MapDocument& document,
                                  const std::function<const DependencyGraph*()>& graph,
                                  const std::function<void()>& linked, std::size_t* made_count,
                                  SymbolsSplice* splice, KeptLinks* kept_links) {
  // The links this run keeps are written beside the symbols; the job ends
  // once they are.
  struct KeptLinksWritten {
    KeptLinks* kept;
    ~KeptLinksWritten() {
      if (kept && kept->writing.valid()) kept->writing.wait();
      if (kept && kept->called.writing.valid()) kept->called.writing.wait();
    }
  } kept_links_written{kept_links};
  // The version being replaced, held open until the new one is written:
  // the stretches of the files whose key it kept are copied from it.
  const std::filesystem::path keys_path = path.parent_path() / kKeysFileName;
  struct OldFile {
    int fd = -1;
    ~OldFile() {
      if (fd >= 0) ::close(fd);
    }
  } old;
  // The keys kept beside it are read beside the links, which need none.
  std::future<KeptStretches> kept_read;
  struct stat old_st {};
  old.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (old.fd >= 0 && ::fstat(old.fd, &old_st) == 0 && S_ISREG(old_st.st_mode))
    kept_read = core::run_beside([keys_path, old_st] { return read_kept_stretches(keys_path, old_st); });
  // The files in card order, as collect_symbol_lists lists them. Each
  // file's symbols are read and freed by one worker at a time, but for a
  // file written in pieces: several workers read its elements at once, and
  // the one that makes the last piece frees them.
  std::vector<PackedSymbolFiles::File>& files = symbols.files;

  // Every name a call names: with kept links, those kept beside them for
  // each record whose text is the same.
  std::optional<CalledNames> called;
  if (kept_links && kept_links->names_gathered.valid()) {
    kept_links->names_gathered.wait();
    called.emplace(std::move(*kept_links->names));
    kept_links->names.reset();
  } else if (kept_links) {
    kept_links->called.folder = kept_links->folder;
    called.emplace(facts, kept_links->called);
  } else {
    std::vector<const FileRecord*> records;
    records.reserve(facts.size());
    for (const auto& [_, record] : facts) records.push_back(&record);
    called.emplace(records);
  }

  // The symbols a call can link, in list order, with their ids and names
  // back to back in one text per file: a symbol left out is no function,
  // no class whose bases a call follows and has no name a call names, so
  // the links neither start nor end at it, and those kept keep their order.
  // Nothing reads a file's table after this.
  struct Linkable {
    std::string texts;
    std::vector<LinkableSymbol> symbols;
  };
  std::vector<Linkable> linkable(files.size());
  std::vector<std::vector<std::uint32_t>> positions(files.size());
  // Per file, the digest of its table when none of its symbols is linked
  // (else 0): a table the last run linked none of is not unpacked when the
  // called names say it links none again.
  std::vector<std::uint64_t> unlinked(files.size(), 0);
  auto unpack = [&](std::size_t i, std::string& room) {
    auto& packed = files[i].symbols;
    if (!packed || packed->table.empty()) return;
    const std::uint64_t digest = packed->table.digest();
    const bool known_unlinked = called->unlinked_still(*files[i].path, digest);
    const PackedSymbols::Table table = known_unlinked ? PackedSymbols::Table() : packed->unpack_table(room);
    { PackedText gone = std::move(packed->table); }
    packed->table = PackedText();
    if (known_unlinked) {
      unlinked[i] = digest;
      return;
    }
    const std::string_view ids = table.ids;
    const LanguageFamily family = language_family(*files[i].path);
    const bool with_classes = follows_class_bases(family);
    // Each name is hashed once, for the called names here and for every
    // table the links find it in.
    std::vector<std::uint64_t> hashes;
    for (std::size_t k = 0; k < table.symbols.size(); ++k) {
      const PackedSymbol& p = table.symbols[k];
      const std::string_view name = ids.substr(p.name_at, p.name_size);
      const std::uint64_t hash = name_hash(name);
      // Classes and (TypeScript) interfaces stay for the fields and bases
      // the call links read through them, and script constants for the
      // object literals whose functions `holder.f()` reaches.
      if (p.kind != SymbolKind::Function && !called->contains(name, hash) &&
          !(with_classes && (p.kind == SymbolKind::Type || p.kind == SymbolKind::Interface)) &&
          !(family == LanguageFamily::Script && (p.kind == SymbolKind::Constant || p.kind == SymbolKind::Static)))
        continue;
      positions[i].push_back(static_cast<std::uint32_t>(k));
      hashes.push_back(hash);
    }
    if (positions[i].empty()) unlinked[i] = digest;
    // Each id and name go into the text as they are made (each id once),
    // the text sized for them first; the views are set once it is whole
    // and trimmed.
    Linkable& out = linkable[i];
    const std::string_view path = *files[i].path;
    std::size_t size = 0;
    for (const std::uint32_t k : positions[i]) {
      const PackedSymbol& p = table.symbols[k];
      size += p.name_size +
              (p.id_from_name ? symbol_stable_id_size(p.kind, p.name_size, path.size(), p.start_line) : p.id_size);
    }
    out.texts.reserve(size);
    out.symbols.resize(positions[i].size());
    std::vector<std::uint32_t> id_ends(positions[i].size());
    for (std::size_t at = 0; at < positions[i].size(); ++at) {
      const std::uint32_t k = positions[i][at];
      const PackedSymbol& p = table.symbols[k];
      const std::string_view name = ids.substr(p.name_at, p.name_size);
      if (p.id_from_name) append_symbol_stable_id(out.texts, p.kind, name, path, p.start_line);
      else out.texts += ids.substr(p.id_at, p.id_size);
      id_ends[at] = static_cast<std::uint32_t>(out.texts.size());
      out.texts += name;
      LinkableSymbol& s = out.symbols[at];
      s.file = *files[i].path;
      s.kind = p.kind;
      s.start_line = p.start_line;
      s.end_line = p.end_line;
      s.visibility = p.visibility;
      s.place = k;
      s.name_hash = hashes[at];
    }
    out.texts.shrink_to_fit();
    const std::string_view texts = out.texts;
    for (std::size_t at = 0, begin = 0; at < out.symbols.size(); ++at) {
      LinkableSymbol& s = out.symbols[at];
      const std::size_t name_size = table.symbols[positions[i][at]].name_size;
      s.stable_id = texts.substr(begin, id_ends[at] - begin);
      s.name = texts.substr(id_ends[at], name_size);
      begin = id_ends[at] + name_size;
    }
  };
  core::parallel_for_ranges(files.size(), 16, [&](std::size_t begin, std::size_t end) {
    std::string room;  // each table's bytes in turn
    for (std::size_t i = begin; i < end; ++i) unpack(i, room);
  });
  if (kept_links) {
    std::vector<std::pair<std::string_view, std::uint64_t>> none_linked;
    for (std::size_t i = 0; i < files.size(); ++i)
      if (unlinked[i] != 0) none_linked.emplace_back(*files[i].path, unlinked[i]);
    std::sort(none_linked.begin(), none_linked.end());
    called->keep(kept_links->called, std::move(none_linked));
  }
  std::vector<LinkableSymbol*> all;
  std::vector<std::uint32_t> first(files.size() + 1, 0);  // of each file's symbols in `all`
  for (std::size_t i = 0; i < files.size(); ++i) {
    for (auto& s : linkable[i].symbols) all.push_back(&s);
    first[i + 1] = static_cast<std::uint32_t>(all.size());
  }
  // Each file's key starts from its path and packed elements. The keys
  // kept beside the version being replaced name the links' layout its
  // lists were made from.
  std::vector<std::uint64_t> elements_keys(files.size(), 0);
  core::parallel_for_ranges(files.size(), 256, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
      if (files[i].symbols)
        elements_keys[i] = mixed(core::fnv1a64(*files[i].path), files[i].symbols->elements.digest());
  });
  KeptStretches kept;
  if (kept_read.valid()) kept = kept_read.get();
  // A file whose elements are not the ones kept has entries made anew, so
  // the version in place is replaced and most of it copied into the new
  // one: its first part is read from the disk while the calls are linked,
  // rather than once the copy reaches it (the copy reads the rest ahead of
  // itself). Whether any list changes is known only once they are linked.
  std::optional<core::FileReadAhead> read_early;
  if (!kept.files.empty() && elements_changed(files, elements_keys, kept))
    read_early.emplace(old.fd, 0, static_cast<std::size_t>(old_st.st_size), kReadEarly);
  // The records are let go as soon as the calls are resolved; the tables
  // the pairs were found through, and the called names, are freed after.
  const std::vector<std::pair<std::size_t, std::size_t>> pairs =
      call_link_pairs(all, facts, document, graph, &*called, kept_links, [&linked] {
        if (linked) linked();
      });
  called.reset();
  const std::uint64_t layout = links_layout_key(files, positions, pairs);
  if (splice && !kept.files.empty()) splice->from = core::file_stamp_of(old_st);
  const bool kept_empty = kept.files.empty();
  const std::uint64_t kept_layout = kept.layout;
  std::vector<std::optional<std::pair<std::uint64_t, std::uint64_t>>> copied(files.size());
  // Of each stretch copied, whether ",\n" comes before it in the version in
  // place (as it does before every stretch but the first).
  std::vector<std::uint8_t> joined(files.size(), 0);
  // A kept stretch taken as it is, when it still opens and closes as
  // entries do (the two bytes before it, read with its opening, say
  // whether an entry comes before it).
  auto take_stretch = [&](std::size_t i, const KeptStretch& k) {
    char opening[5];
    if (::pread(old.fd, opening, sizeof opening, static_cast<off_t>(k.begin - 2)) != sizeof opening ||
        std::string_view(opening + 2, 3) != "  {" || !holds_at(old.fd, k.end - 1, "}"))
      return false;
    copied[i] = std::pair{k.begin, k.end};
    joined[i] = std::string_view(opening, 2) == ",\n";
    return true;
  };
  // Every file's entries copied from where they lay, together tiling the
  // version in place: the new version would be that one byte for byte, so
  // it stays as it is, with the keys and spans that describe it.
  // Its look-up table is then made at once, beside the later stages, when
  // the other lists changed.
  auto kept_in_place = [&] {
    std::size_t made_files = 0;
    for (std::size_t i = 0; i < files.size(); ++i)
      made_files += files[i].symbols && !files[i].symbols->elements.empty() && !copied[i];
    if (made_count) *made_count = made_files;
    if (made_files != 0 || kept_empty || !holds_every_file(old.fd, old_st, path, files, copied, joined)) return false;
    if (splice) {
      // Each copied file's stretch at its place, filled over the pool.
      std::vector<std::size_t> at(files.size(), 0);
      std::size_t count = splice->stretches.size();
      for (std::size_t i = 0; i < files.size(); ++i)
        if (copied[i]) at[i] = count++;
      splice->stretches.resize(count);
      core::parallel_for_ranges(files.size(), 256, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i)
          if (copied[i]) {
            SymbolsSplice::Stretch& s = splice->stretches[at[i]];
            s.path = *files[i].path;
            std::tie(s.begin, s.end) = *copied[i];
            std::tie(s.old_begin, s.old_end) = *copied[i];
          }
      });
      if (splice->planned) splice->planned(*splice, std::vector<std::string>(splice->stretches.size()));
      splice->to = splice->from;
    }
    return true;
  };
  // With the layout the version in place was made from, and every file's
  // packed elements as they were (so every symbol's identifier is too),
  // every list would be made again as it is there: each file's stretch is
  // taken without its lists being grouped or made.
  // The keys are in card order, as this run's files with entries must be.
  std::vector<std::uint32_t> nth(files.size(), 0);
  std::size_t with_entries = 0;
  for (std::size_t i = 0; i < files.size(); ++i)
    if (files[i].symbols && !files[i].symbols->elements.empty()) nth[i] = static_cast<std::uint32_t>(with_entries++);
  if (!kept_empty && kept.layout == layout && with_entries == kept.files.size()) {
    std::atomic<bool> missed{false};
    core::parallel_for_ranges(files.size(), 256, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end && !missed.load(std::memory_order_relaxed); ++i) {
        if (!files[i].symbols || files[i].symbols->elements.empty()) continue;
        const auto& [kept_path, k] = kept.files[nth[i]];
        if (kept_path != *files[i].path || k.elements != elements_keys[i] || !take_stretch(i, k))
          missed.store(true, std::memory_order_relaxed);
      }
    });
    if (!missed.load() && kept_in_place()) {
      core::parallel_for(files.size(), [&](std::size_t i) {
        Linkable gone = std::move(linkable[i]);
        std::vector<std::uint32_t> unread = std::move(positions[i]);
        std::optional<PackedSymbols> freed = std::move(files[i].symbols);
      });
      return {};
    }
    std::fill(copied.begin(), copied.end(), std::nullopt);
    std::fill(joined.begin(), joined.end(), std::uint8_t{0});
  }

  // The links are kept as positions, with the identifiers back to back,
  // until each file is written: as the lists' text (or as records) the
  // links of a large tree would be held at several times the size. The
  // identifiers, millions on such a tree, are copied to their places file
  // by file over the pool, each hashed for the files' keys as it is.
  NameList ids;
  std::vector<std::uint64_t> id_hash;
  {
    std::vector<std::size_t> at(files.size() + 1, 0);  // where each file's identifiers begin
    core::parallel_for(files.size(), [&](std::size_t i) {
      for (std::uint32_t g = first[i]; g < first[i + 1]; ++g) at[i + 1] += all[g]->stable_id.size();
    });
    for (std::size_t i = 0; i < files.size(); ++i) at[i + 1] += at[i];
    std::vector<std::uint32_t> ends(all.size());
    id_hash.resize(all.size());
    std::string chars;
    chars.resize_and_overwrite(at.back(), [&](char* out, std::size_t) {
      core::parallel_for(files.size(), [&](std::size_t i) {
        std::size_t end = at[i];
        for (std::uint32_t g = first[i]; g < first[i + 1]; ++g) {
          const std::string_view id = all[g]->stable_id;
          if (!id.empty()) std::memcpy(out + end, id.data(), id.size());
          end += id.size();
          ends[g] = static_cast<std::uint32_t>(end);
          id_hash[g] = core::fnv1a64(id);
        }
      });
      return at.back();  // the length asked for: the size handed in can be larger
    });
    ids = NameList(std::move(chars), std::move(ends));
  }
  const CallLinks links = group_call_links(all.size(), pairs, [&](std::size_t i) { return ids[i]; });
  std::vector<std::uint8_t> has_lists(files.size(), 0);
  core::parallel_for(files.size(), [&](std::size_t i) {
    for (std::uint32_t g = first[i]; g < first[i + 1] && !has_lists[i]; ++g)
      has_lists[i] = !links.callers_of(g).empty() || !links.callees_of(g).empty();
    Linkable gone = std::move(linkable[i]);
    if (!has_lists[i]) std::vector<std::uint32_t> unread = std::move(positions[i]);
  });
  all = {};
  linkable = {};
  // A file's linked lists as the text spliced into its elements.
  auto lists_of = [&](std::size_t i) {
    std::vector<std::pair<std::size_t, std::string>> lists;
    std::vector<std::string> callers, callees;
    for (std::uint32_t g = first[i]; g < first[i + 1]; ++g) {
      callers.clear();
      callees.clear();
      for (std::uint32_t c : links.callers_of(g)) callers.emplace_back(ids[c]);
      for (std::uint32_t c : links.callees_of(g)) callees.emplace_back(ids[c]);
      if (!callers.empty() || !callees.empty())
        lists.emplace_back(positions[i][g - first[i]], symbol_call_lists_text(callers, callees));
    }
    return lists;
  };
  // Each file's key, of all its text is made from: its packed elements and
  // what the lists spliced into them are made from, so that only the files
  // written anew have their lists made. A file whose key the version being
  // replaced kept, with a stretch that still opens and closes as entries
  // do, takes that stretch as it is.
  std::vector<std::uint64_t> keys(files.size(), 0);
  // With no version kept (a fresh run), nothing is copied, and every part
  // is written at its place as soon as it is made: a file with lists then
  // needs the size of its elements with them spliced in, found from the
  // lists' texts (made again when the file is), as each replaces the empty
  // lists its element was packed with.
  std::vector<std::size_t> spliced_size(kept_empty ? files.size() : 0, 0);
  const std::size_t empty_lists = symbol_call_lists_text({}, {}).size();
  core::parallel_for(files.size(), [&](std::size_t i) {
    const auto& packed = files[i].symbols;
    if (!packed) return;
    const std::uint64_t key =
        has_lists[i] ? mixed(elements_keys[i], lists_source_key(links, first[i], first[i + 1], positions[i], id_hash))
                     : elements_keys[i];
    keys[i] = key;
    if (has_lists[i] && kept_empty) {
      std::size_t size = packed->elements.size();
      for (const auto& [_, text] : lists_of(i)) size += text.size() - empty_lists;
      spliced_size[i] = size;
      return;
    }
    const KeptStretch* const was = kept.find(*files[i].path);
    if (!was || was->key != key) return;
    take_stretch(i, *was);
  });
  kept = {};
  id_hash = {};
  if (kept_in_place()) {
    // The lists are the ones in place, though the links' layout is not the
    // one the keys name (a call made twice, say): they name this run's.
    if (kept_layout != layout) {
      std::vector<std::pair<std::string_view, KeptStretch>> stretches;
      for (std::size_t i = 0; i < files.size(); ++i)
        if (copied[i])
          stretches.emplace_back(*files[i].path,
                                 KeptStretch{keys[i], elements_keys[i], copied[i]->first, copied[i]->second});
      write_kept_stretches(keys_path, old_st, layout, stretches);
    }
    return {};
  }
  // Where each file's entries land in the new version.
  std::vector<KeptStretch> landed(files.size());
  // The parts of the file: each file's elements with its lists spliced in,
  // or, for a file with no lists, each packed piece of its elements alone,
  // so that a header of tens of megabytes of constants is unpacked by
  // several workers at once, a few megabytes each. The sizes are taken
  // now: the file is written after its symbols are freed.
  struct Part {
    std::uint32_t file = 0, piece = 0;
    bool whole = true;
    std::size_t size = 0;
  };
  std::vector<Part> parts;
  parts.reserve(files.size());
  // Of each file, the pieces not made yet: whichever worker makes the last
  // one frees the file's symbols, once every other piece's worker is done
  // reading them.
  std::vector<std::atomic<std::uint32_t>> unmade(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& packed = files[i].symbols;
    const std::size_t pieces = packed && !has_lists[i] && !copied[i] ? packed->elements.piece_count() : 1;
    unmade[i].store(static_cast<std::uint32_t>(pieces), std::memory_order_relaxed);
    for (std::size_t k = 0; k < pieces; ++k) {
      const std::size_t size = !packed || copied[i]        ? 0
                               : pieces > 1                 ? packed->elements.piece_size(k)
                               : has_lists[i] && kept_empty ? spliced_size[i]
                                                            : packed->elements.size();
      parts.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(k), pieces == 1, size});
    }
  }
  auto make = [&](const Part& part) {
    const auto& packed = files[part.file].symbols;
    if (!packed || copied[part.file]) return std::string();
    if (!part.whole) return packed->elements.unpack_piece(part.piece);
    if (!has_lists[part.file]) return packed->elements.unpack();
    return splice_symbol_call_lists(packed->elements.unpack(), lists_of(part.file));
  };
  // A file made whole (nothing copied from the version replaced) has its
  // elements' records for the look-up table found in each part as it is
  // made, beside the writing, rather than by a scan of the file once
  // written.
  std::shared_ptr<SymbolsScanned> scanned;
  if (splice && kept_empty) scanned = std::make_shared<SymbolsScanned>(parts.size());
  spliced_size = {};
  SymbolPartsReuse reuse;
  reuse.from = old.fd;
  reuse.exact_sizes = kept_empty;
  reuse.copied = [&](std::size_t at) { return copied[parts[at].file]; };
  reuse.landed = [&](std::size_t at, std::uint64_t begin, std::uint64_t end) {
    if (scanned) scanned->landed(at, begin);
    KeptStretch& l = landed[parts[at].file];
    if (l.end == 0) l.begin = begin;
    l.end = end;
  };
  // The stretch of each file with entries, as `landed` places them.
  auto splice_stretches = [&](const std::vector<KeptStretch>& lands) {
    std::vector<SymbolsSplice::Stretch> out;
    for (std::size_t i = 0; i < files.size(); ++i)
      if (lands[i].end > lands[i].begin) {
        SymbolsSplice::Stretch& s = out.emplace_back();
        s.path = *files[i].path;
        s.begin = lands[i].begin;
        s.end = lands[i].end;
        if (copied[i]) std::tie(s.old_begin, s.old_end) = *copied[i];
      }
    return out;
  };
  reuse.placed = [&](const struct stat& written) {
    // The stamp of the version in place (its rename changed its times);
    // none when another has taken its place since.
    struct stat st {};
    std::error_code ec;
    if (::stat(path.c_str(), &st) != 0 || st.st_ino != written.st_ino || st.st_dev != written.st_dev ||
        st.st_size != written.st_size)
      return (void)std::filesystem::remove(keys_path, ec);
    std::vector<std::pair<std::string_view, KeptStretch>> stretches;
    stretches.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i)
      if (landed[i].end > landed[i].begin) {
        landed[i].key = keys[i];
        landed[i].elements = elements_keys[i];
        stretches.emplace_back(*files[i].path, landed[i]);
      }
    write_kept_stretches(keys_path, st, layout, stretches);
    if (!splice) return;
    splice->to = core::file_stamp_of(st);
    splice->stretches = splice_stretches(landed);
    splice->scanned = std::move(scanned);
  };
  // When most of the version replaced is copied, the few files made anew
  // are made first and the new version told before it is written (its
  // look-up table is then made while the kept entries are copied).
  constexpr std::size_t kPlannedBytes = std::size_t{256} << 20;
  std::size_t made_bytes = 0;
  for (const Part& part : parts) made_bytes += part.size;
  if (splice && splice->planned && !kept_empty && made_bytes <= kPlannedBytes)
    reuse.planned = [&](const std::vector<std::pair<std::uint64_t, std::uint64_t>>& lands,
                        const std::vector<std::string>& texts) {
      std::vector<KeptStretch> planned(files.size());
      std::vector<std::string> made(files.size());
      for (std::size_t at = 0; at < parts.size(); ++at) {
        if (lands[at].second == lands[at].first) continue;
        KeptStretch& l = planned[parts[at].file];
        if (l.end == 0) l.begin = lands[at].first;
        l.end = lands[at].second;
        made[parts[at].file] += texts[at];
      }
      SymbolsSplice plan;
      plan.from = splice->from;
      plan.stretches = splice_stretches(planned);
      std::vector<std::string> stretch_texts;
      stretch_texts.reserve(plan.stretches.size());
      for (std::size_t i = 0; i < files.size(); ++i)
        if (planned[i].end > planned[i].begin) stretch_texts.push_back(std::move(made[i]));
      splice->planned(plan, std::move(stretch_texts));
    };
  return write_symbol_parts_file(
      path, parts.size(),
      [&](std::size_t at) {
        const Part& part = parts[at];
        std::string text = make(part);
        if (scanned) scanned->scan(at, text, part.piece == 0, at + 1 == parts.size() || parts[at + 1].file != part.file);
        if (unmade[part.file].fetch_sub(1, std::memory_order_acq_rel) == 1) {
          { std::optional<PackedSymbols> gone = std::move(files[part.file].symbols); }
          files[part.file].symbols.reset();
          std::vector<std::uint32_t> read = std::move(positions[part.file]);
        }
        // The symbols were packed on the workers that analysed their files
        // and are freed by whichever makes the part: each worker takes back
        // now and then what the others freed into its heaps.
        thread_local std::size_t made = 0;
        if (++made % kPartsBetweenCollects == 0) collect_own_freed_memory();
        return text;
      },
      [&](std::size_t at) { return parts[at].size; },
      [&](std::size_t at) { return parts[at].piece > 0; },
      [&](std::size_t at) -> std::string_view { return *files[parts[at].file].path; }, &reuse);
}

}  // namespace lorvex::pipeline
