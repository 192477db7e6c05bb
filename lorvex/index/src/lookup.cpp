#include "lorvex_index/lookup.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <numeric>
#include <optional>
#include <tuple>
#include <unordered_map>

#include "core/bytes.hpp"
#include "core/descriptor.hpp"
#include "core/fnv.hpp"
#include "core/fs.hpp"
#include "core/json_read.hpp"
#include "core/parallel_sort.hpp"
#include "core/worker_pool.hpp"
#include "lorvex_index/checked_table.hpp"
#include "lorvex_index/mapped_file.hpp"
#include "lorvex_index/store.hpp"

namespace lorvex {

namespace {

namespace fs = std::filesystem;

constexpr std::array<std::string_view, 4> kStoreFiles = {"symbols.json", "files.json", "quality.json", "edges.json"};
constexpr std::size_t kStores = kStoreFiles.size();
constexpr char kMagic[8] = {'L', 'V', 'X', 'L', 'K', 'U', 'P', '3'};
constexpr std::uint64_t kByteOrder = 0x0102030405060708ULL;

// What identifies one version of a list file: whether there was one, then
// its stamp, six 8-byte fields in the header.
struct Stamp {
  std::uint64_t present = 0;
  core::FileStamp file;
  friend bool operator==(const Stamp&, const Stamp&) = default;
};
static_assert(sizeof(Stamp) == 48);

Stamp stamp_of(const struct stat& st) { return {1, core::file_stamp_of(st)}; }
Stamp stamp_of_file(const core::FileStamp& file) { return {1, file}; }

struct Header {
  char magic[8];
  std::uint64_t byte_order;
  Stamp stamps[kStores];
  std::uint64_t counts[kStores];
  std::uint64_t path_count;
  std::uint64_t pool_size;
  std::uint64_t total_size;
  std::uint64_t checksum;  // of the small sections, the block sums among them
};

// The large arrays are checked a block at a time, when a reader first
// touches the block, against a sum kept among the small sections: a point
// query reads a few blocks of arrays of a hundred megabytes.
constexpr std::size_t kBlock = kTableBlock;

struct ElementRecord {
  std::uint64_t offset;
  std::uint32_t length;
  std::uint32_t path;
};

struct PathRecord {
  std::uint32_t text_offset, text_length;
  std::uint32_t first[kStores];
  std::uint32_t number[kStores];
};

// What an edge points at: its target's path and its kind (0 import, 1 call,
// 2 trait).
struct EdgeTarget {
  std::uint32_t path, kind;
};

struct HashRecord {
  std::uint32_t hash, index;
  friend bool operator<(const HashRecord& a, const HashRecord& b) {
    return a.hash != b.hash ? a.hash < b.hash : a.index < b.index;
  }
};

std::uint32_t hash32(std::string_view text) {
  const std::uint64_t h = core::fnv1a64(text);
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

constexpr std::size_t align8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

// Where each section lies, from the counts alone.
struct Layout {
  std::size_t paths, path_hashes, pool, block_sums, blocks, small_end, elements[kStores], by_path[kStores], name_hashes,
      id_hashes, edge_targets, total;
};

// The small sections (the paths and the sums of the blocks) come first,
// checked whole when the table is opened; the per-element arrays after
// them are checked block by block where they are read.
Layout layout_of(const std::uint64_t counts[kStores], std::uint64_t path_count, std::uint64_t pool_size) {
  Layout l{};
  std::size_t large = 0;
  for (std::size_t s = 0; s < kStores; ++s) large += align8(counts[s] * sizeof(ElementRecord));
  for (std::size_t s = 0; s < kStores; ++s) large += align8(counts[s] * sizeof(std::uint32_t));
  large += 2 * align8(counts[0] * sizeof(HashRecord)) + align8(counts[3] * sizeof(EdgeTarget));
  l.blocks = (large + kBlock - 1) / kBlock;
  std::size_t at = sizeof(Header);
  l.paths = at;
  at += align8(path_count * sizeof(PathRecord));
  l.path_hashes = at;
  at += align8(path_count * sizeof(HashRecord));
  l.pool = at;
  at += align8(pool_size);
  l.block_sums = at;
  at += l.blocks * sizeof(std::uint64_t);
  l.small_end = at;
  for (std::size_t s = 0; s < kStores; ++s) {
    l.elements[s] = at;
    at += align8(counts[s] * sizeof(ElementRecord));
  }
  for (std::size_t s = 0; s < kStores; ++s) {
    l.by_path[s] = at;
    at += align8(counts[s] * sizeof(std::uint32_t));
  }
  l.name_hashes = at;
  at += align8(counts[0] * sizeof(HashRecord));
  l.id_hashes = at;
  at += align8(counts[0] * sizeof(HashRecord));
  l.edge_targets = at;
  at += align8(counts[3] * sizeof(EdgeTarget));
  l.total = at;
  return l;
}


// ---- reading the list files -------------------------------------------------

// A JSON string starting at `at` (its opening quote); the view points into
// the text when it has no escapes, else into `owned`. Past its closing
// quote, or npos.
std::size_t read_string_at(std::string_view text, std::size_t at, std::string_view& out, std::string& owned) {
  if (at >= text.size() || text[at] != '"') return std::string_view::npos;
  std::size_t i = at + 1;
  while (i < text.size() && text[i] != '"' && text[i] != '\\' && static_cast<unsigned char>(text[i]) >= 0x20) ++i;
  if (i < text.size() && text[i] == '"') {
    out = text.substr(at + 1, i - at - 1);
    return i + 1;
  }
  // Escapes (or a malformed string): the reader of the format decodes it,
  // and its end is found by the same rules (an escaped quote never ends it).
  core::JsonReader reader(text.substr(at));
  auto decoded = reader.read_string("a string");
  if (!decoded) return std::string_view::npos;
  std::size_t j = at + 1;
  while (j < text.size() && text[j] != '"') j += text[j] == '\\' ? 2 : 1;
  if (j >= text.size()) return std::string_view::npos;
  owned = std::move(*decoded);
  out = owned;
  return j + 1;
}

// Expects `"key": ` after the element's line break and indent at `at`, then
// a string; npos when the element is not laid out so.
std::size_t read_member(std::string_view text, std::size_t at, std::string_view key, std::string_view& out,
                        std::string& owned) {
  constexpr std::string_view kIndent = "\n    \"";
  if (text.substr(at, kIndent.size()) != kIndent) return std::string_view::npos;
  at += kIndent.size();
  if (text.substr(at, key.size()) != key || text.substr(at + key.size(), 3) != "\": ") return std::string_view::npos;
  return read_string_at(text, at + key.size() + 3, out, owned);
}
std::size_t read_next_member(std::string_view text, std::size_t at, std::string_view key, std::string_view& out,
                             std::string& owned) {
  if (at == std::string_view::npos || at >= text.size() || text[at] != ',') return std::string_view::npos;
  return read_member(text, at + 1, key, out, owned);
}

// What the table keeps of one list file, as its scan found it.
struct ScannedStore {
  std::vector<ElementRecord> records;  // `path` counts the runs below until they are numbered
  std::vector<std::uint32_t> name_hashes, id_hashes;  // symbols only
  // Symbols only, when taken from a table before: the name and id hash
  // records of the elements kept from it, each ordered by hash then
  // element; name_hashes and id_hashes then hold those of the others alone,
  // the elements after the kept ones, or when `hashed_elements` is given,
  // the elements it names (ascending).
  std::vector<HashRecord> kept_names, kept_ids;
  std::vector<std::uint32_t> hashed_elements;
  // Symbols only, when a table before describes the very version of
  // symbols.json the table is made for: its sections of them taken as they
  // stand (the element records, the elements of each path, the name and id
  // hash records, as bytes of that table), and the paths they name, which
  // keep their numbers (0 on: no other list names a path before them), with
  // the number of elements of each. `records` and the hashes above are then
  // empty.
  struct Taken {
    std::size_t count = 0;
    std::string_view records, by_path, name_hashes, id_hashes;
    std::vector<std::string_view> paths;
    std::vector<std::uint32_t> numbers;
  };
  std::optional<Taken> taken;
  std::vector<std::string> targets;                    // edges only, until numbered
  std::vector<std::string_view> target_views;          // the same, in a table that outlives the scan
  std::vector<EdgeTarget> edge_targets;                // edges only
  // Where the named path changes: the element and the path it names from
  // there on.
  std::vector<std::pair<std::uint32_t, std::string>> path_runs;
  std::vector<std::uint64_t> digests;  // when asked for
  bool want_digests = false;
  bool ok = false;
  // Not symbols.json: taken from the table before as it stood; files.json:
  // how many of its elements were read when the others were taken from it.
  bool from_table = false;
  std::optional<std::size_t> read_of_kept;
};

// The keys of one element (the text from its "{" to its "}"); false when it
// is not laid out as the index writer lays it out.
bool element_keys(std::string_view element, LookupStore store, std::string_view& path, std::uint32_t& name_hash,
                  std::uint32_t& id_hash, std::string& owned_path, std::string* target, std::uint32_t* kind) {
  std::string owned_id, owned_name, owned_kind;
  if (store == LookupStore::Symbols) {
    std::string_view id, name, kind;
    std::size_t at = read_member(element, 1, "stable_id", id, owned_id);
    at = read_next_member(element, at, "name", name, owned_name);
    at = read_next_member(element, at, "kind", kind, owned_kind);
    at = read_next_member(element, at, "file", path, owned_path);
    if (at == std::string_view::npos) return false;
    name_hash = hash32(name);
    id_hash = hash32(id);
    return true;
  }
  if (store == LookupStore::Edges) {
    std::string_view to, kind_text;
    std::string owned_to;
    std::size_t at = read_member(element, 1, "from", path, owned_path);
    at = read_next_member(element, at, "to", to, owned_to);
    at = read_next_member(element, at, "kind", kind_text, owned_kind);
    if (at == std::string_view::npos) return false;
    if (kind_text == "import") *kind = 0;
    else if (kind_text == "call") *kind = 1;
    else if (kind_text == "trait") *kind = 2;
    else return false;
    *target = std::string(to);
    return true;
  }
  return read_member(element, 1, store == LookupStore::Files ? "path" : "file", path, owned_path) !=
         std::string_view::npos;
}

// Scans one window of a list file: `text` starts at an element's "{" (or
// the file's "[") and holds whole elements up to the file's end when
// `last`; else its final element may be cut off and is left for the next
// window. Gives where the next window begins, relative to `text`, or npos
// on a layout that is not the writer's; 0 when no element ended here.
// When `last`, the text ends with `closing` after its final element's "}".
std::size_t scan_window(std::string_view text, std::uint64_t base, bool last, LookupStore store, ScannedStore& out,
                        std::string_view closing = "\n]") {
  constexpr std::size_t kChunk = std::size_t{8} << 20;
  const std::size_t chunks = (text.size() + kChunk - 1) / kChunk;
  std::vector<std::vector<std::uint32_t>> found(chunks);
  core::parallel_for(chunks, [&](std::size_t c) {
    const std::size_t begin = c * kChunk, end = std::min(text.size(), begin + kChunk);
    // "{" is rare in the text, so the braces are found first and the line
    // break and indent before each checked.
    std::size_t at = std::max<std::size_t>(begin, 3);
    while (at < end) {
      const void* hit = std::memchr(text.data() + at, '{', end - at);
      if (!hit) break;
      const std::size_t pos = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
      if (text[pos - 1] == ' ' && text[pos - 2] == ' ' && text[pos - 3] == '\n')
        found[c].push_back(static_cast<std::uint32_t>(pos));
      at = pos + 1;
    }
  });
  std::vector<std::uint32_t> starts;
  if (text[0] == '{') starts.push_back(0);
  for (auto& f : found) starts.insert(starts.end(), f.begin(), f.end());
  found.clear();
  // Whole elements: each but the last ends where the next begins; the last
  // ends the file, or goes on into the next window.
  const std::size_t whole = last ? starts.size() : (starts.empty() ? 0 : starts.size() - 1);
  if (whole == 0) return last ? std::string_view::npos : 0;
  const std::size_t first = out.records.size();
  out.records.resize(first + whole);
  if (store == LookupStore::Symbols) {
    out.name_hashes.resize(first + whole);
    out.id_hashes.resize(first + whole);
  }
  if (store == LookupStore::Edges) {
    out.targets.resize(first + whole);
    out.edge_targets.resize(first + whole);
  }
  if (out.want_digests) out.digests.resize(first + whole);
  // Ranges of about a mebibyte of text (4096 elements at most), so that a
  // list of large elements (files.json's) spreads over the workers too.
  const std::size_t range_size = std::clamp<std::size_t>(
      static_cast<std::size_t>(whole * (std::uint64_t{1} << 20) / std::max<std::size_t>(text.size(), 1)), 16, 4096);
  const std::size_t ranges = (whole + range_size - 1) / range_size;
  std::vector<std::vector<std::pair<std::uint32_t, std::string>>> runs(ranges);
  std::vector<char> good(ranges, 1);
  core::parallel_for(ranges, [&](std::size_t r) {
    std::string_view previous;
    std::string owned;
    for (std::size_t i = r * range_size; i < std::min(whole, (r + 1) * range_size); ++i) {
      const std::size_t begin = starts[i];
      const std::size_t end = i + 1 < starts.size() ? starts[i + 1] - 4 : text.size() - closing.size();
      if (end <= begin + 4 || end - begin > UINT32_MAX || text.substr(end - 4, 4) != "\n  }" ||
          text.substr(end, i + 1 < starts.size() ? 4 : closing.size()) != (i + 1 < starts.size() ? ",\n  " : closing)) {
        good[r] = 0;
        return;
      }
      std::string_view path;
      std::uint32_t name_hash = 0, id_hash = 0;
      const std::size_t at = first + i;
      const bool edge = store == LookupStore::Edges;
      if (!element_keys(text.substr(begin, end - begin), store, path, name_hash, id_hash, owned,
                        edge ? &out.targets[at] : nullptr, edge ? &out.edge_targets[at].kind : nullptr)) {
        good[r] = 0;
        return;
      }
      out.records[at] = {base + begin, static_cast<std::uint32_t>(end - begin), 0};
      if (out.want_digests) out.digests[at] = element_digest(text.substr(begin, end - begin));
      if (store == LookupStore::Symbols) {
        out.name_hashes[at] = name_hash;
        out.id_hashes[at] = id_hash;
      }
      if (i == r * range_size || path != previous) {
        runs[r].emplace_back(static_cast<std::uint32_t>(at), std::string(path));
        previous = runs[r].back().second;
      }
    }
  });
  if (std::find(good.begin(), good.end(), 0) != good.end()) return std::string_view::npos;
  for (auto& range : runs)
    for (auto& run : range)
      if (out.path_runs.empty() || out.path_runs.back().second != run.second) out.path_runs.push_back(std::move(run));
  return last ? text.size() : starts[whole] - 3;
}

// The elements of a pretty list one level deep: "[", then "\n  {" ... "\n  }"
// joined by ",", then "\n]" ending the text; or "[]". The byte sequences
// "\n  {" and "\n  }" occur nowhere else in such a text (deeper levels are
// indented further, and line breaks in strings are escaped). The file is
// mapped a window at a time, so that a list of gigabytes never sits in the
// process's memory whole. Not ok when the file is not laid out so.
ScannedStore scan_list(int fd, std::uint64_t size, LookupStore store, bool want_digests) {
  ScannedStore scan;
  scan.want_digests = want_digests;
  constexpr std::uint64_t kPage = 4096;
  std::uint64_t window = std::uint64_t{64} << 20;
  std::uint64_t at = 0;  // where the next window's text begins
  while (true) {
    const std::uint64_t map_from = at & ~(kPage - 1);
    const std::uint64_t end = std::min(size, at + window);
    Mapping map;
    if (!map.map_range(fd, map_from, end - map_from, true)) return scan;
    const std::string_view text = map.text().substr(at - map_from);
    const bool last = end == size;
    if (at == 0) {
      if (size == 2 && text == "[]") break;
      if (!text.starts_with("[\n  {")) return scan;
    }
    if (last && !text.ends_with("\n  }\n]")) return scan;
    // The first window starts at the "[": its first element follows.
    const std::string_view from = at == 0 ? text.substr(4) : text;
    const std::uint64_t base = at == 0 ? 4 : at;
    const std::size_t next = scan_window(from, base, last, store, scan);
    if (next == std::string_view::npos) return scan;
    if (last) break;
    if (next == 0) {
      window *= 2;  // an element longer than the window
      continue;
    }
    at = base + next;
  }
  scan.ok = true;
  return scan;
}

// Orders (hash, index) records by hash, keeping index order among equal
// hashes (a whole list's millions of records over the workers).
void sort_hashes(std::vector<HashRecord>& records) {
  core::parallel_radix_sort(records, [](const HashRecord& r) { return r.hash; });
}


}  // namespace

void remove_index_lookup(const fs::path& dir) {
  forget_kept_table(dir / kLookupFileName);
  std::error_code ec;
  fs::remove(dir / kLookupFileName, ec);
}

namespace {

// Scans list file `s` of `dir` into `scan`, its stamp into the header;
// false when it cannot be read or is not laid out as the writer lays it
// out. An absent file has no elements (and must stay absent).
bool scan_store(const fs::path& dir, std::size_t s, Header& header, ScannedStore& scan) {
  Fd fd(::open((dir / kStoreFiles[s]).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return errno == ENOENT;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  header.stamps[s] = stamp_of(st);
  scan = scan_list(fd.get(), static_cast<std::uint64_t>(st.st_size), static_cast<LookupStore>(s), scan.want_digests);
  return scan.ok && scan.records.size() <= UINT32_MAX;
}

// Writes the table of the scanned lists, the header holding their stamps;
// false when it could not.
// `ready`, when given, is told the header once everything else is written
// (and where the new table lies until it is in place): it may complete the
// header, which then takes the place of the one written, or refuse (false)
// to have nothing replaced.
// `laid_out`, when given, is told the whole table laid out in memory (a
// mapping of no file) before any of it is written, so that what reads it
// need not wait for the file; the scans' arrays are then let go as soon as
// they are laid out (their digests stay), and once the file is written
// the memory is mapped from it instead.
using TableLaidOut = std::function<void(std::shared_ptr<const MappedTable>)>;
bool write_scanned(const fs::path& dir, Header& header, std::array<ScannedStore, kStores>& scans,
                   const std::function<bool(Header&, const fs::path& temporary)>& ready = {},
                   const TableLaidOut& laid_out = {}) {
  std::memcpy(header.magic, kMagic, sizeof kMagic);
  header.byte_order = kByteOrder;
  const std::optional<ScannedStore::Taken>& taken = scans[0].taken;
  if (taken && (!scans[0].records.empty() || !scans[0].path_runs.empty())) return false;
  for (std::size_t s = 0; s < kStores; ++s) {
    const std::size_t count = s == 0 && taken ? taken->count : scans[s].records.size();
    if (count > UINT32_MAX) return false;
    header.counts[s] = count;
  }

  // Every path once, in the order first named.
  std::vector<std::string_view> paths;
  std::unordered_map<std::string_view, std::uint32_t> path_ids;
  {
    std::size_t runs = taken ? taken->paths.size() : 0;
    for (const ScannedStore& scan : scans) runs += scan.path_runs.size();
    path_ids.reserve(runs);
  }
  if (taken)
    for (const std::string_view path : taken->paths) {
      if (!path_ids.try_emplace(path, static_cast<std::uint32_t>(paths.size())).second) return false;
      paths.push_back(path);
    }
  for (std::size_t s = 0; s < kStores; ++s) {
    auto& scan = scans[s];
    for (std::size_t r = 0; r < scan.path_runs.size(); ++r) {
      const auto& [from, text] = scan.path_runs[r];
      auto [it, added] = path_ids.try_emplace(text, static_cast<std::uint32_t>(paths.size()));
      if (added) paths.push_back(text);
      const std::size_t to = r + 1 < scan.path_runs.size() ? scan.path_runs[r + 1].first : scan.records.size();
      for (std::size_t i = from; i < to; ++i) scan.records[i].path = it->second;
    }
  }
  auto& edges = scans[static_cast<int>(LookupStore::Edges)];
  const bool viewed = !edges.target_views.empty();
  if (viewed && !edges.targets.empty()) return false;
  const std::size_t target_count = viewed ? edges.target_views.size() : edges.targets.size();
  const auto target = [&edges, viewed](std::size_t i) -> std::string_view {
    return viewed ? edges.target_views[i] : std::string_view(edges.targets[i]);
  };
  // Most targets are paths named already: those are found over the
  // workers, and only the others numbered, in order, after them.
  std::vector<char> unnamed(target_count, 0);
  core::parallel_for_ranges(target_count, 4096, [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
      const auto it = path_ids.find(target(i));
      if (it == path_ids.end()) unnamed[i] = 1;
      else edges.edge_targets[i].path = it->second;
    }
  });
  for (std::size_t i = 0; i < target_count; ++i) {
    if (!unnamed[i]) continue;
    auto [it, added] = path_ids.try_emplace(target(i), static_cast<std::uint32_t>(paths.size()));
    if (added) paths.push_back(target(i));
    edges.edge_targets[i].path = it->second;
  }
  std::size_t pool_size = 0;
  for (auto p : paths) pool_size += p.size();
  if (pool_size > UINT32_MAX || paths.size() > UINT32_MAX) return false;
  header.path_count = paths.size();
  header.pool_size = pool_size;
  const Layout layout = layout_of(header.counts, header.path_count, header.pool_size);
  header.total_size = layout.total;

  // The elements of each path, by counting.
  std::vector<PathRecord> path_records(paths.size());
  std::array<std::vector<std::uint32_t>, kStores> by_path;
  std::uint32_t text_at = 0;
  for (std::size_t p = 0; p < paths.size(); ++p) {
    path_records[p].text_offset = text_at;
    path_records[p].text_length = static_cast<std::uint32_t>(paths[p].size());
    text_at += static_cast<std::uint32_t>(paths[p].size());
  }
  // Each list's numbers and first elements (its own members of the path
  // records) and each hash table are made side by side.
  core::parallel_for(kStores, [&](std::size_t s) {
    const auto& records = scans[s].records;
    if (s == 0 && taken)
      for (std::size_t p = 0; p < taken->numbers.size(); ++p) path_records[p].number[0] = taken->numbers[p];
    else
      for (const auto& r : records) ++path_records[r.path].number[s];
    std::uint32_t at = 0;
    for (auto& p : path_records) {
      p.first[s] = at;
      at += p.number[s];
    }
    if (s == 0 && taken) return;  // its elements of each path are taken too
    std::vector<std::uint32_t> next(paths.size());
    for (std::size_t p = 0; p < paths.size(); ++p) next[p] = path_records[p].first[s];
    by_path[s].resize(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) by_path[s][next[records[i].path]++] = static_cast<std::uint32_t>(i);
  });
  const auto& symbols = scans[0];
  const std::size_t kept = symbols.kept_names.size(), hashed = symbols.name_hashes.size();
  const bool numbered = !symbols.hashed_elements.empty();
  if (kept + hashed != symbols.records.size() || symbols.kept_ids.size() != kept || symbols.id_hashes.size() != hashed ||
      (numbered && symbols.hashed_elements.size() != hashed))
    return false;
  // The elements named are each below the count, once, in order: a sort
  // that keeps their order among equal hashes orders them by element.
  if (numbered && (symbols.hashed_elements.back() >= symbols.records.size() ||
                   std::adjacent_find(symbols.hashed_elements.begin(), symbols.hashed_elements.end(),
                                      std::greater_equal<>()) != symbols.hashed_elements.end()))
    return false;
  // Each sized by the job that fills it: the symbols' two are large.
  std::vector<HashRecord> path_hashes, name_hashes, id_hashes;
  core::parallel_for(3, [&](std::size_t k) {
    if (k == 0) {
      path_hashes.resize(paths.size());
      for (std::size_t p = 0; p < paths.size(); ++p) path_hashes[p] = {hash32(paths[p]), static_cast<std::uint32_t>(p)};
      sort_hashes(path_hashes);
    } else if (!taken) {
      std::vector<HashRecord>& hashes = k == 1 ? name_hashes : id_hashes;
      hashes.resize(symbols.records.size());
      const std::vector<std::uint32_t>& of = k == 1 ? symbols.name_hashes : symbols.id_hashes;
      if (kept == 0 && !numbered) {
        for (std::size_t i = 0; i < hashed; ++i) hashes[i] = {of[i], static_cast<std::uint32_t>(i)};
        sort_hashes(hashes);
        return;
      }
      // The records taken in order from a table before, and those of the
      // other elements sorted alone, merged: the order of one sort.
      std::vector<HashRecord> fresh(hashed);
      for (std::size_t i = 0; i < hashed; ++i)
        fresh[i] = {of[i], numbered ? symbols.hashed_elements[i] : static_cast<std::uint32_t>(kept + i)};
      sort_hashes(fresh);
      const std::vector<HashRecord>& kept = k == 1 ? symbols.kept_names : symbols.kept_ids;
      std::merge(kept.begin(), kept.end(), fresh.begin(), fresh.end(), hashes.begin());
    }
  });

  // The arrays go to the file as they are, each from its place in the
  // layout, the gaps between them zero: once through the block sums, once
  // to the file.
  auto emit_large = [&](auto&& sink) {
    std::size_t at = layout.small_end;
    auto put = [&](std::size_t place, const auto& items) {
      if (at < place) sink(std::string(place - at, '\0'));
      const std::string_view bytes{reinterpret_cast<const char*>(items.data()), items.size() * sizeof(items[0])};
      sink(bytes);
      at = place + bytes.size();
    };
    for (std::size_t s = 0; s < kStores; ++s) {
      if (s == 0 && taken) put(layout.elements[0], taken->records);
      else put(layout.elements[s], scans[s].records);
    }
    for (std::size_t s = 0; s < kStores; ++s) {
      if (s == 0 && taken) put(layout.by_path[0], taken->by_path);
      else put(layout.by_path[s], by_path[s]);
    }
    if (taken) {
      put(layout.name_hashes, taken->name_hashes);
      put(layout.id_hashes, taken->id_hashes);
    } else {
      put(layout.name_hashes, name_hashes);
      put(layout.id_hashes, id_hashes);
    }
    put(layout.edge_targets, edges.edge_targets);
    if (at < layout.total) sink(std::string(layout.total - at, '\0'));
  };
  TableEmitter emit = [&](const std::function<void(std::string_view)>& sink) { emit_large(sink); };
  // Laid out in memory, the arrays are copied there and summed over the
  // workers, and the file is written from there.
  const auto memory = laid_out ? std::make_shared<MappedTable>() : nullptr;
  char* const bytes = memory ? memory->mapping.map_memory(layout.total) : nullptr;
  if (laid_out && !bytes) return false;
  if (bytes) {
    struct Piece {
      std::size_t to;
      std::string_view from;
    };
    std::vector<Piece> pieces;
    constexpr std::size_t kPiece = std::size_t{4} << 20;
    std::size_t end = layout.small_end;
    emit_large([&](std::string_view part) {
      // The gaps are zero already.
      if (std::all_of(part.begin(), part.end(), [](char c) { return c == '\0'; })) {
        end += part.size();
        return;
      }
      for (std::size_t k = 0; k < part.size(); k += kPiece) pieces.push_back({end + k, part.substr(k, kPiece)});
      end += part.size();
    });
    if (end != layout.total) return false;
    core::parallel_for(pieces.size(), [&](std::size_t k) {
      std::memcpy(bytes + pieces[k].to, pieces[k].from.data(), pieces[k].from.size());
    });
  }
  const std::string_view large = bytes ? memory->mapping.text().substr(layout.small_end) : std::string_view{};
  const std::vector<std::uint64_t> block_sums =
      bytes ? table_block_sums(std::span<const std::string_view>(&large, 1)) : table_block_sums(emit);
  if (block_sums.size() != layout.blocks) return false;

  // The small sections are laid out in memory and checked whole.
  std::string small(layout.small_end - sizeof(Header), '\0');
  auto put_small = [&](std::size_t at, const auto& items) {
    if (!items.empty()) std::memcpy(small.data() + (at - sizeof(Header)), items.data(), items.size() * sizeof(items[0]));
  };
  put_small(layout.paths, path_records);
  put_small(layout.path_hashes, path_hashes);
  put_small(layout.block_sums, block_sums);
  std::size_t at = layout.pool - sizeof(Header);
  for (auto p : paths) {
    std::memcpy(small.data() + at, p.data(), p.size());
    at += p.size();
  }
  header.checksum = core::fnv1a64_words(small);
  std::string head(reinterpret_cast<const char*>(&header), sizeof header);
  head += small;
  if (bytes) {
    std::memcpy(bytes, head.data(), head.size());
    emit = [large](const std::function<void(std::string_view)>& sink) { sink(large); };
    laid_out(memory);
    paths = {};
    path_ids = {};
    by_path = {};
    name_hashes = id_hashes = path_hashes = {};
    for (ScannedStore& scan : scans) {
      std::vector<std::uint64_t> digests = std::move(scan.digests);
      scan = {};
      scan.digests = std::move(digests);
    }
  }
  if (!ready) return write_table_file(dir / kLookupFileName, head, emit, layout.total);
  return write_table_file(dir / kLookupFileName, head, emit, layout.total,
                          [&](const fs::path& temporary) -> std::optional<std::string> {
    // All but the header is written: what the table was made from (the
    // digests aside) goes before `ready`, which may wait as long as the
    // version of symbols.json it describes takes to be written.
    {
      auto gone = std::tuple{std::move(paths),       std::move(path_ids),    std::move(path_records), std::move(by_path),
                             std::move(path_hashes), std::move(name_hashes), std::move(id_hashes)};
    }
    for (ScannedStore& scan : scans) {
      auto gone = std::tuple{std::move(scan.records),      std::move(scan.name_hashes),  std::move(scan.id_hashes),
                             std::move(scan.kept_names),   std::move(scan.kept_ids),     std::move(scan.hashed_elements),
                             std::move(scan.targets),      std::move(scan.edge_targets), std::move(scan.path_runs),
                             std::move(scan.target_views)};
    }
    // The table laid out in memory is in the file now, its header aside:
    // what still reads it reads the file's pages from here on, and the
    // memory goes back.
    if (bytes) {
      Fd written(::open(temporary.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
      if (written.get() >= 0) (void)memory->mapping.back_by_file(written.get(), sizeof(Header));
    }
    if (!ready(header, temporary)) return std::nullopt;
    std::memcpy(head.data(), &header, sizeof header);
    return head;
  });
}

}  // namespace

std::uint64_t element_digest(std::string_view element) { return core::fnv1a64_words(element); }

void write_index_lookup(const fs::path& dir) {
  Header header{};
  std::array<ScannedStore, kStores> scans;
  for (std::size_t s = 0; s < kStores; ++s)
    if (!scan_store(dir, s, header, scans[s])) return remove_index_lookup(dir);
  if (!write_scanned(dir, header, scans)) remove_index_lookup(dir);
}

namespace {

// A file beside the table whose identity is `table`: its magic, that
// identity, `fields`, then `bodies` end to end, sealed with the words
// checksum of all of it. The bodies (tens of megabytes on a large tree) go
// to the file from where they are, not copied into one text first.
void write_beside_table(const fs::path& path, const char (&magic)[8], const std::array<std::uint64_t, 5>& table,
                        std::span<const std::uint64_t> fields, std::span<const std::string_view> bodies) {
  std::string head(magic, sizeof magic);
  for (const std::uint64_t field : table) core::put_bytes(head, field);
  for (const std::uint64_t field : fields) core::put_bytes(head, field);
  std::vector<std::string_view> all{head};
  all.insert(all.end(), bodies.begin(), bodies.end());
  std::string sum;
  core::put_bytes(sum, core::fnv1a64_words_joined(all));
  std::size_t size = head.size() + sum.size();
  for (const std::string_view body : bodies) size += body.size();
  const auto emit = [&bodies, &sum](const std::function<void(std::string_view)>& sink) {
    for (const std::string_view body : bodies) sink(body);
    sink(sum);
  };
  std::error_code ec;
  if (!write_table_file(path, head, emit, size)) fs::remove(path, ec);
}

template <class T>
std::string_view bytes_of(const std::vector<T>& items) {
  return {reinterpret_cast<const char*>(items.data()), items.size() * sizeof(T)};
}

// A file written so, mapped whole, when it is `size` bytes, sound, and
// kept beside the table whose identity is `table`: what follows that
// identity (before the sum) is left to read in `rest`. Mapped rather than
// read: proving a table's digests sound reads tens of megabytes on a large
// tree, which then need no copy.
struct MappedBeside {
  Mapping mapping;
  std::string_view rest;
};
std::unique_ptr<MappedBeside> mapped_beside_table(const fs::path& path, const char (&magic)[8],
                                                  const core::FileStamp& table, std::size_t size) {
  auto mapped = std::make_unique<MappedBeside>();
  {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    if (static_cast<std::size_t>(st.st_size) != size || size < sizeof magic + 8 * (5 + 1)) return nullptr;
    if (!mapped->mapping.map_range(fd.get(), 0, size, true)) return nullptr;
  }
  const std::string_view bytes = mapped->mapping.text();
  const std::string_view body = bytes.substr(0, bytes.size() - 8);
  core::ByteReader tail(bytes.substr(bytes.size() - 8));
  if (tail.take<std::uint64_t>() != core::fnv1a64_words(body)) return nullptr;
  core::ByteReader in(body);
  if (in.take_span(sizeof magic) != std::string_view(magic, sizeof magic)) return nullptr;
  for (const std::uint64_t field : {table.dev, table.ino, static_cast<std::uint64_t>(table.size),
                                    static_cast<std::uint64_t>(table.mtime_ns), static_cast<std::uint64_t>(table.ctime_ns)})
    if (in.take<std::uint64_t>() != field) return nullptr;
  if (in.failed()) return nullptr;
  mapped->rest = body.substr(sizeof magic + 8 * 5);
  return mapped;
}

// "lookup.digests": the digests of the elements of symbols.json in the
// numbering of the table whose identity it names, with a checksum.
constexpr char kDigestsMagic[8] = {'L', 'V', 'X', 'L', 'D', 'I', 'G', '1'};
constexpr std::string_view kDigestsFileName = "lookup.digests";

void write_symbol_digests(const fs::path& dir, const std::array<std::uint64_t, 5>& table,
                          const std::vector<std::uint64_t>& digests) {
  const std::array<std::uint64_t, 1> count{digests.size()};
  const std::array<std::string_view, 1> body{bytes_of(digests)};
  write_beside_table(dir / kDigestsFileName, kDigestsMagic, table, count, body);
}

// The digests file beside the table, mapped whole, with its bytes when
// they are sound and kept beside the table whose identity is `table`,
// `count` digests (their values, end to end); none when missing, damaged
// or of another table.
struct MappedDigests {
  std::unique_ptr<MappedBeside> file;
  std::string_view values;
};
std::unique_ptr<MappedDigests> mapped_symbol_digests(const fs::path& dir, const core::FileStamp& table,
                                                     std::size_t count) {
  auto mapped = std::make_unique<MappedDigests>();
  mapped->file = mapped_beside_table(dir / kDigestsFileName, kDigestsMagic, table,
                                     sizeof kDigestsMagic + 8 * (5 + 1 + count + 1));
  if (!mapped->file) return nullptr;
  core::ByteReader in(mapped->file->rest);
  if (in.take<std::uint64_t>() != count) return nullptr;
  mapped->values = in.take_span(count * sizeof(std::uint64_t));
  if (in.failed() || in.left() != 0) return nullptr;
  return mapped;
}

// The digests kept beside the table whose identity is `table`, `count` of
// them; none when missing, damaged or of another table.
std::optional<std::vector<std::uint64_t>> read_symbol_digests(const fs::path& dir, const core::FileStamp& table,
                                                              std::size_t count) {
  const auto mapped = mapped_symbol_digests(dir, table, count);
  if (!mapped) return std::nullopt;
  std::vector<std::uint64_t> out(count);
  std::memcpy(out.data(), mapped->values.data(), mapped->values.size());
  return out;
}

// "lookup.lists": what the table whose identity it names keeps of
// files.json and quality.json, in its numbering: the build that wrote its
// version of files.json and each element's two keys as that writer kept
// them beside it ("files.keys"), then the digests of both lists' elements.
// With it, a table made after files.json had a few elements made anew
// reads those alone: an element of the same keys and build has the same
// bytes.
constexpr char kListsMagic[8] = {'L', 'V', 'X', 'L', 'L', 'S', 'T', '1'};
constexpr std::string_view kListsFileName = "lookup.lists";

void write_list_digests(const fs::path& dir, const std::array<std::uint64_t, 5>& table, const Stamp& files,
                        const std::vector<std::uint64_t>& file_digests, const std::vector<std::uint64_t>& quality_digests) {
  const fs::path list = dir / kStoreFiles[1];
  struct stat st {};
  std::optional<KeptFileKeys> keys;
  if (files.present != 0 && ::lstat(list.c_str(), &st) == 0 && stamp_of(st) == files) keys = read_kept_file_keys(list, st);
  if (!keys || keys->entries.size() != file_digests.size()) {
    std::error_code ec;
    fs::remove(dir / kListsFileName, ec);
    return;
  }
  std::vector<std::uint64_t> words;
  words.reserve(2 * keys->entries.size());
  for (const KeptFileEntry& e : keys->entries) {
    words.push_back(e.key);
    words.push_back(e.name);
  }
  const std::array<std::uint64_t, 3> fields{keys->build, file_digests.size(), quality_digests.size()};
  const std::array<std::string_view, 3> bodies{bytes_of(words), bytes_of(file_digests), bytes_of(quality_digests)};
  write_beside_table(dir / kListsFileName, kListsMagic, table, fields, bodies);
}

// That file, mapped, when it is sound and kept beside the table whose
// identity is `table`, of `files` and `quality` elements; none otherwise.
struct MappedLists {
  std::unique_ptr<MappedBeside> file;
  std::uint64_t build = 0;
  std::span<const std::uint64_t> keys;            // two per element of files.json
  std::span<const std::uint64_t> files, quality;  // the digests
};
std::unique_ptr<MappedLists> mapped_list_digests(const fs::path& dir, const core::FileStamp& table, std::size_t files,
                                                 std::size_t quality) {
  auto mapped = std::make_unique<MappedLists>();
  mapped->file = mapped_beside_table(dir / kListsFileName, kListsMagic, table,
                                     sizeof kListsMagic + 8 * (5 + 3 + 3 * files + quality + 1));
  if (!mapped->file) return nullptr;
  core::ByteReader in(mapped->file->rest);
  mapped->build = in.take<std::uint64_t>();
  if (in.take<std::uint64_t>() != files || in.take<std::uint64_t>() != quality) return nullptr;
  const auto words = [&in](std::size_t n) {
    const std::string_view bytes = in.take_span(n * sizeof(std::uint64_t));
    return std::span<const std::uint64_t>(reinterpret_cast<const std::uint64_t*>(bytes.data()), n);
  };
  mapped->keys = words(2 * files);
  mapped->files = words(files);
  mapped->quality = words(quality);
  if (in.failed() || in.left() != 0) return nullptr;
  return mapped;
}

// The records of a hash section of the table before (`section`, ordered by
// hash then element) whose elements are kept, each given the number
// `renumbered` gives its element (none for one dropped), in the section's
// order: still ordered by hash then element when the new numbering keeps
// the kept elements' order. False when a record names no element of the
// section, or the kept are not `kept_count`.
template <class Renumbered>
bool renumbered_hashes(std::span<const HashRecord> section, std::size_t kept_count, const Renumbered& renumbered,
                       std::vector<HashRecord>& into) {
  const std::size_t old_count = section.size();
  constexpr std::size_t kRange = std::size_t{1} << 16;
  const std::size_t ranges = (old_count + kRange - 1) / kRange;
  std::vector<std::size_t> count(ranges, 0);
  std::vector<char> fine(ranges, 1);
  core::parallel_for(ranges, [&](std::size_t g) {
    for (std::size_t i = g * kRange; i < std::min(old_count, (g + 1) * kRange); ++i) {
      if (section[i].index >= old_count) fine[g] = 0;
      else if (renumbered(section[i].index)) ++count[g];
    }
  });
  std::size_t total = 0;
  for (std::size_t g = 0; g < ranges; ++g) {
    const std::size_t n = count[g];
    count[g] = total;
    total += n;
  }
  if (std::find(fine.begin(), fine.end(), 0) != fine.end() || total != kept_count) return false;
  into.resize(kept_count);
  core::parallel_for(ranges, [&](std::size_t g) {
    std::size_t to = count[g];
    for (std::size_t i = g * kRange; i < std::min(old_count, (g + 1) * kRange); ++i)
      if (auto now = renumbered(section[i].index)) into[to++] = {section[i].hash, *now};
  });
  return true;
}

// The scan of symbols.json as `splice` wrote it, from the table `old` of
// the version it copied from for the copied stretches and from the file
// for the others; false when the file or the table is not as it says.
// The copied elements' name and id hash records are the old table's,
// renumbered, and only the made ones' are sorted: the copied stretches
// must keep their old order (the list's order of paths gives them that),
// else the numbering would not keep the records ordered, and it is false.
// With `texts` (the text of each stretch, as planned before the file is
// written), the stretches made anew are read from those instead, and the
// file's stamp is left for the caller to give once it is in place.
bool shifted_symbols(const fs::path& dir, const SymbolsSplice& splice, const std::vector<std::string>* texts,
                     const IndexLookup& before,
                     const Header& old_header, const std::function<bool()>& old_sound,
                     std::span<const ElementRecord> records, std::span<const HashRecord> name_hashes,
                     std::span<const HashRecord> id_hashes, const std::vector<std::uint64_t>& old_digests,
                     Header& header, ScannedStore& scan) {
  if (splice.from == core::FileStamp{} || !(old_header.stamps[0] == stamp_of_file(splice.from))) return false;
  if (splice.stretches.empty() || (texts && texts->size() != splice.stretches.size())) return false;
  Fd fd;
  std::uint64_t size = UINT64_MAX;  // of a planned file: where its last stretch says
  if (!texts) {
    fd = Fd(::open((dir / kStoreFiles[0]).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (!(core::file_stamp_of(st) == splice.to)) return false;
    size = static_cast<std::uint64_t>(st.st_size);
    header.stamps[0] = stamp_of(st);
  }
  const std::size_t old_count = old_header.counts[0];
  if (records.size() != old_count || old_digests.size() != old_count || !old_sound()) return false;
  if (name_hashes.size() != old_count || id_hashes.size() != old_count || !scan.records.empty()) return false;
  std::atomic<bool> sound{true};
  scan.want_digests = true;
  // Each stretch's elements, where they go among the new version's: the
  // old ones of a copied stretch, the ones scanned of a stretch made anew
  // (their hashes the `hashed`-th of the made ones on).
  struct Placed {
    std::size_t first = 0;                  // in the new numbering
    std::span<const std::uint32_t> copied;  // the path's elements in the old version
    ScannedStore made;
    std::size_t hashed = 0;
  };
  std::vector<Placed> placed(splice.stretches.size());
  std::size_t count = 0, copied = 0, hashed = 0;
  std::optional<std::uint32_t> last_copied;  // the old version's, in order
  // Whether every element keeps its number: each stretch copied, its
  // elements first numbered where they now begin (those of a stretch lie
  // one after another, checked below), and all of them kept.
  bool same_numbers = true;
  // The stretches tile the list: "[\n", each joined to the next by ",\n",
  // then "\n]".
  std::uint64_t expected = 2;
  for (std::size_t k = 0; k < splice.stretches.size(); ++k) {
    const SymbolsSplice::Stretch& stretch = splice.stretches[k];
    const bool last = k + 1 == splice.stretches.size();
    if (stretch.begin != expected || stretch.end <= stretch.begin + 4 || stretch.end + 2 > size) return false;
    expected = stretch.end + 2;
    Placed& at = placed[k];
    at.first = count;
    if (stretch.old_end != 0) {
      // Copied: the path's elements in the old version fill the stretch
      // there, one after another (checked below).
      const auto p = before.path_index(stretch.path);
      if (!p) return false;
      at.copied = before.elements_of_path(LookupStore::Symbols, *p);
      if (at.copied.empty() || before.damaged()) return false;
      if (stretch.old_end - stretch.old_begin != stretch.end - stretch.begin) return false;
      if (last_copied && at.copied.front() <= *last_copied) return false;
      last_copied = at.copied.back();
      same_numbers = same_numbers && at.copied.front() == at.first;
      count += at.copied.size();
      copied += at.copied.size();
      if (scan.path_runs.empty() || scan.path_runs.back().second != stretch.path)
        scan.path_runs.emplace_back(static_cast<std::uint32_t>(at.first), stretch.path);
      continue;
    }
    // Made anew: read from the file (or the planned text), "{" to the two
    // bytes after its last "}".
    constexpr std::uint64_t kPage = 4096;
    const std::uint64_t from = stretch.begin + 2;
    Mapping map;
    std::string planned;
    std::string_view text;
    if (texts) {
      const std::string& made = (*texts)[k];
      if (made.size() != stretch.end - stretch.begin || !made.starts_with("  {")) return false;
      planned = made.substr(2);
      planned += last ? "\n]" : ",\n";
      text = planned;
    } else {
      const std::uint64_t map_from = from & ~(kPage - 1);
      if (!map.map_range(fd.get(), map_from, stretch.end + 2 - map_from, true)) return false;
      text = map.text().substr(from - map_from);
    }
    if (text.empty() || text[0] != '{') return false;
    same_numbers = false;
    at.made.want_digests = true;
    if (scan_window(text, from, true, LookupStore::Symbols, at.made, last ? "\n]" : ",\n") != text.size()) return false;
    at.hashed = hashed;
    hashed += at.made.records.size();
    count += at.made.records.size();
    for (auto& [from_element, path] : at.made.path_runs)
      if (scan.path_runs.empty() || scan.path_runs.back().second != path)
        scan.path_runs.emplace_back(static_cast<std::uint32_t>(at.first + from_element), std::move(path));
  }
  if (!texts && expected != size) return false;
  if (count > UINT32_MAX) return false;
  // The records, each stretch's on the workers: a copied one's shifted to
  // where the stretch now lies, once checked to lie one after another
  // there in the old version, its elements' new numbers noted.
  constexpr std::uint32_t kDropped = UINT32_MAX;
  same_numbers = same_numbers && count == old_count;
  std::vector<std::uint32_t> renumber(same_numbers ? 0 : old_count, kDropped);
  scan.records.resize(count);
  scan.name_hashes.resize(hashed);
  scan.id_hashes.resize(hashed);
  scan.hashed_elements.resize(hashed);
  scan.digests.resize(count);
  core::parallel_for_ranges(placed.size(), 64, [&](std::size_t first_stretch, std::size_t last_stretch) {
    for (std::size_t k = first_stretch; k < last_stretch && sound.load(std::memory_order_relaxed); ++k) {
      const SymbolsSplice::Stretch& stretch = splice.stretches[k];
      const Placed& at = placed[k];
      if (stretch.old_end == 0) {
        const ScannedStore& made = at.made;
        std::copy(made.records.begin(), made.records.end(), scan.records.begin() + static_cast<std::ptrdiff_t>(at.first));
        std::copy(made.name_hashes.begin(), made.name_hashes.end(),
                  scan.name_hashes.begin() + static_cast<std::ptrdiff_t>(at.hashed));
        std::copy(made.id_hashes.begin(), made.id_hashes.end(), scan.id_hashes.begin() + static_cast<std::ptrdiff_t>(at.hashed));
        std::iota(scan.hashed_elements.begin() + static_cast<std::ptrdiff_t>(at.hashed),
                  scan.hashed_elements.begin() + static_cast<std::ptrdiff_t>(at.hashed + made.records.size()),
                  static_cast<std::uint32_t>(at.first));
        std::copy(made.digests.begin(), made.digests.end(), scan.digests.begin() + static_cast<std::ptrdiff_t>(at.first));
        continue;
      }
      const auto elements = at.copied;
      for (std::size_t j = 0; j < elements.size(); ++j) {
        const std::uint32_t e = elements[j];
        if (e >= old_count || (j > 0 && e != elements[j - 1] + 1)) return (void)(sound = false);
        const ElementRecord& rec = records[e];
        const std::uint64_t want = j == 0 ? stretch.old_begin + 2 : records[e - 1].offset + records[e - 1].length + 4;
        if (rec.offset != want) return (void)(sound = false);
        const std::size_t to = at.first + j;
        scan.records[to] = {rec.offset - stretch.old_begin + stretch.begin, rec.length, 0};
        if (!same_numbers) renumber[e] = static_cast<std::uint32_t>(to);
        scan.digests[to] = old_digests[e];
      }
      const ElementRecord& final_record = records[elements.back()];
      if (final_record.offset + final_record.length != stretch.old_end) return (void)(sound = false);
    }
  });
  if (!sound) return false;
  const auto renumbered = [&renumber](std::uint32_t e) -> std::optional<std::uint32_t> {
    if (renumber[e] == kDropped) return std::nullopt;
    return renumber[e];
  };
  // With every number kept, the hash sections are the old ones as they
  // stand: what renumbering them would give, without the lookups.
  const auto taken_whole = [old_count](std::span<const HashRecord> section, std::vector<HashRecord>& into) {
    if (std::any_of(section.begin(), section.end(), [old_count](const HashRecord& r) { return r.index >= old_count; }))
      return false;
    into.assign(section.begin(), section.end());
    return true;
  };
  if (same_numbers ? !taken_whole(name_hashes, scan.kept_names) || !taken_whole(id_hashes, scan.kept_ids)
                   : !renumbered_hashes(name_hashes, copied, renumbered, scan.kept_names) ||
                         !renumbered_hashes(id_hashes, copied, renumbered, scan.kept_ids))
    return false;
  scan.ok = true;
  return scan.ok;
}

// The sections of symbols.json's elements in `table` (the whole of a table
// before, with its header and layout) taken as they stand, with `digests`
// (moved only once taken), for a table of the very version of symbols.json
// it describes, the other lists' sections made anew. False when they cannot
// be: the paths of the symbols not numbered first, in order, or a section
// not sound (`sound` checks a range of the large arrays).
bool taken_symbols(std::string_view table, const Header& header, const Layout& layout,
                   const std::function<bool(std::size_t, std::size_t)>& sound, std::vector<std::uint64_t>& digests,
                   ScannedStore& scan) {
  const std::size_t count = header.counts[0];
  if (digests.size() != count || table.size() < layout.total ||
      layout.paths + header.path_count * sizeof(PathRecord) > table.size())
    return false;
  ScannedStore::Taken taken;
  taken.count = count;
  const std::string_view pool = table.substr(layout.pool, header.pool_size);
  const auto* const paths = reinterpret_cast<const PathRecord*>(table.data() + layout.paths);
  std::uint64_t total = 0;
  for (std::size_t p = 0; p < header.path_count; ++p) {
    const PathRecord& path = paths[p];
    if (path.number[0] == 0) continue;
    if (taken.paths.size() != p || path.first[0] != total || path.text_offset > pool.size() ||
        path.text_length > pool.size() - path.text_offset)
      return false;
    taken.paths.push_back(pool.substr(path.text_offset, path.text_length));
    taken.numbers.push_back(path.number[0]);
    total += path.number[0];
  }
  if (total != count) return false;
  const auto section = [&](std::size_t at, std::size_t size, std::string_view& into) {
    if (!sound(at, size)) return false;
    into = table.substr(at, size);
    return true;
  };
  if (!section(layout.elements[0], count * sizeof(ElementRecord), taken.records) ||
      !section(layout.by_path[0], count * sizeof(std::uint32_t), taken.by_path) ||
      !section(layout.name_hashes, count * sizeof(HashRecord), taken.name_hashes) ||
      !section(layout.id_hashes, count * sizeof(HashRecord), taken.id_hashes))
    return false;
  scan = {};
  scan.taken = std::move(taken);
  scan.want_digests = true;
  scan.digests = std::move(digests);
  scan.ok = true;
  return true;
}

// `ready`, when given, is told the header once the table is written aside,
// as write_scanned tells it; a table it refuses replaces nothing, and the
// one in place stays. `laid_out`, when given, is told the table laid out in
// memory, as write_scanned tells it; `in_place`, once the table is in place,
// before its digests are written beside it.
}  // namespace

struct ListsScanned::State {
  std::array<ScannedStore, kStores> scans;
  std::array<Stamp, kStores> stamps{};
  std::array<std::uint8_t, kStores> scanned{};
};

// What the scans of the other lists take of the table before: its header,
// layout and bytes, a check of a range of its large arrays, and what it
// keeps beside it of files.json and quality.json (none when that is
// missing or not its own).
struct TableBefore {
  const Header& header;
  const Layout& layout;
  std::string_view table;
  std::function<bool(std::size_t, std::size_t)> sound;
  const MappedLists* lists = nullptr;
};

namespace {

// The text of path `path` of the table before; none when the table does
// not hold it soundly.
std::optional<std::string_view> path_before(const TableBefore& before, std::uint32_t path) {
  if (path >= before.header.path_count) return std::nullopt;
  const auto* const paths = reinterpret_cast<const PathRecord*>(before.table.data() + before.layout.paths);
  const PathRecord& p = paths[path];
  if (p.text_offset > before.header.pool_size || p.text_length > before.header.pool_size - p.text_offset)
    return std::nullopt;
  return before.table.substr(before.layout.pool + p.text_offset, p.text_length);
}

// The path runs a scan gives of elements whose paths are `path_of(i)`:
// where the path changes.
template <class PathOf>
void path_runs_of(std::size_t count, const PathOf& path_of, ScannedStore& scan) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view path = path_of(i);
    if (scan.path_runs.empty() || scan.path_runs.back().second != path)
      scan.path_runs.emplace_back(static_cast<std::uint32_t>(i), std::string(path));
  }
}

// The records a scan of list `s` (not symbols.json) gives, taken from the
// table before for the version of the list it describes (its arrays found
// sound by the caller): edges.json's targets as views of that table's
// paths when `viewed` (the table then outlives the scan), else as copies.
// False when the table names a path it does not hold.
bool records_from_table(const TableBefore& before, std::size_t s, ScannedStore& scan, bool viewed) {
  const std::size_t n = before.header.counts[s];
  const auto* const records = reinterpret_cast<const ElementRecord*>(before.table.data() + before.layout.elements[s]);
  const auto* const targets = reinterpret_cast<const EdgeTarget*>(before.table.data() + before.layout.edge_targets);
  const bool edges = s == static_cast<std::size_t>(LookupStore::Edges);
  scan.records.resize(n);
  if (edges) {
    (viewed ? scan.target_views.resize(n) : scan.targets.resize(n));
    scan.edge_targets.resize(n);
  }
  std::atomic<bool> fine{true};
  core::parallel_for_ranges(n, 4096, [&](std::size_t first, std::size_t last) {
    for (std::size_t i = first; i < last; ++i) {
      scan.records[i] = {records[i].offset, records[i].length, 0};
      if (!path_before(before, records[i].path)) return (void)(fine = false);
      if (!edges) continue;
      const auto target = path_before(before, targets[i].path);
      if (!target || targets[i].kind > 2) return (void)(fine = false);
      if (viewed) scan.target_views[i] = *target;
      else scan.targets[i] = std::string(*target);
      scan.edge_targets[i] = {0, targets[i].kind};
    }
  });
  if (!fine) return false;
  path_runs_of(n, [&](std::size_t i) { return *path_before(before, records[i].path); }, scan);
  return true;
}

// The scan of list `s` (not symbols.json) when the list in place is the
// version the table before describes, from that table: what a scan of the
// list would give, its stamp into the header. False when it is not that
// version, or the table (or what it keeps beside it, for the digests) does
// not hold it soundly.
bool list_from_table(const fs::path& dir, const TableBefore& before, std::size_t s, Header& header, ScannedStore& scan) {
  const Header& old = before.header;
  struct stat st {};
  if (old.stamps[s].present == 0 || ::lstat((dir / kStoreFiles[s]).c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      !(stamp_of(st) == old.stamps[s]))
    return false;
  const std::size_t n = old.counts[s];
  std::span<const std::uint64_t> digests;
  if (scan.want_digests) {
    if (!before.lists) return false;
    digests = s == 1 ? before.lists->files : before.lists->quality;
    if (digests.size() != n) return false;
  }
  const bool edges = s == static_cast<std::size_t>(LookupStore::Edges);
  if (!before.sound(before.layout.elements[s], n * sizeof(ElementRecord)) ||
      (edges && !before.sound(before.layout.edge_targets, n * sizeof(EdgeTarget))) ||
      !records_from_table(before, s, scan, true))
    return false;
  scan.digests.assign(digests.begin(), digests.end());
  header.stamps[s] = old.stamps[s];
  scan.ok = true;
  scan.from_table = true;
  return true;
}

// The scan of files.json when its writer kept its elements' keys beside
// it: an element whose keys (and the build) are those of one of the
// version the table before describes has its bytes, and takes its path,
// length and digest; only the others are read from the file. False when
// the keys or the table do not serve.
bool shifted_files(const fs::path& dir, const TableBefore& before, Header& header, ScannedStore& scan) {
  constexpr std::size_t s = static_cast<std::size_t>(LookupStore::Files);
  const fs::path list = dir / kStoreFiles[s];
  Fd fd(::open(list.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat st {};
  if (!before.lists || fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto keys = read_kept_file_keys(list, st);
  if (!keys || keys->build != before.lists->build || keys->entries.size() > UINT32_MAX) return false;
  const std::size_t n = before.header.counts[s];
  const std::span<const std::uint64_t> old_keys = before.lists->keys;
  if (old_keys.size() != 2 * n || before.lists->files.size() != n ||
      !before.sound(before.layout.elements[s], n * sizeof(ElementRecord)))
    return false;
  const auto* const records = reinterpret_cast<const ElementRecord*>(before.table.data() + before.layout.elements[s]);
  const std::vector<KeptFileEntry>& entries = keys->entries;
  const std::size_t count = entries.size();
  // Most elements stand where they stood; the others are looked up.
  constexpr std::uint32_t kMade = UINT32_MAX;
  std::vector<std::uint32_t> from(count, kMade);
  std::unordered_map<std::uint64_t, std::uint32_t> by_key;
  const auto same = [&](std::size_t i, std::size_t j) {
    return old_keys[2 * j] == entries[i].key && old_keys[2 * j + 1] == entries[i].name &&
           std::uint64_t{records[j].length} + 2 == entries[i].end - entries[i].begin;
  };
  for (std::size_t i = 0; i < count; ++i) {
    if (i < n && same(i, i)) {
      from[i] = static_cast<std::uint32_t>(i);
      continue;
    }
    // (Keyed by both keys mixed: one that only shares the mix is no match.)
    const auto mixed = [](std::uint64_t key, std::uint64_t name) { return key ^ (name * 0x9e3779b97f4a7c15ULL); };
    if (by_key.empty()) {
      by_key.reserve(n);
      for (std::size_t j = n; j-- > 0;) by_key[mixed(old_keys[2 * j], old_keys[2 * j + 1])] = static_cast<std::uint32_t>(j);
    }
    if (auto it = by_key.find(mixed(entries[i].key, entries[i].name)); it != by_key.end() && same(i, it->second))
      from[i] = it->second;
  }
  // The others, each read from the file: "{" to the two bytes after its
  // "}" (",\n", or "\n]" after the last).
  std::vector<std::uint32_t> read;
  for (std::size_t i = 0; i < count; ++i)
    if (from[i] == kMade) read.push_back(static_cast<std::uint32_t>(i));
  // Read one at a time, many would take longer than the whole file's scan.
  if (read.size() > count / 8) return false;
  std::vector<ScannedStore> made(read.size());
  std::atomic<bool> fine{true};
  core::parallel_for(read.size(), [&](std::size_t m) {
    const std::size_t i = read[m];
    const KeptFileEntry& e = entries[i];
    std::string text(e.end - e.begin, '\0');
    made[m].want_digests = true;
    if (!core::read_fully_at(fd.get(), e.begin + 2, text.data(), text.size()) ||
        scan_window(text, e.begin + 2, true, LookupStore::Files, made[m], i + 1 == count ? "\n]" : ",\n") !=
            text.size() ||
        made[m].records.size() != 1)
      fine = false;
  });
  if (!fine) return false;
  scan.records.resize(count);
  scan.digests.resize(count);
  std::vector<std::string_view> path_of(count);
  for (std::size_t i = 0, m = 0; i < count; ++i) {
    if (from[i] == kMade) {
      scan.records[i] = made[m].records[0];
      scan.digests[i] = made[m].digests[0];
      path_of[i] = made[m++].path_runs[0].second;
      continue;
    }
    const auto path = path_before(before, records[from[i]].path);
    if (!path) return false;
    scan.records[i] = {entries[i].begin + 2, records[from[i]].length, 0};
    scan.digests[i] = before.lists->files[from[i]];
    path_of[i] = *path;
  }
  path_runs_of(count, [&path_of](std::size_t i) { return path_of[i]; }, scan);
  scan.read_of_kept = read.size();
  header.stamps[s] = stamp_of(st);
  scan.ok = true;
  return true;
}

}  // namespace

ListsScanned::ListsScanned(const fs::path& dir) : ListsScanned(dir, nullptr) {}
ListsScanned::ListsScanned(const fs::path& dir, const TableBefore* before) : state_(std::make_unique<State>()) {
  State& state = *state_;
  core::parallel_for(kStores - 1, [&](std::size_t k) {
    const std::size_t s = k + 1;
    Header header{};
    ScannedStore& scan = state.scans[s];
    const bool digested = s < ElementDigests{}.stores.size();
    scan.want_digests = digested;
    const bool files = s == static_cast<std::size_t>(LookupStore::Files);
    bool scanned = before && (list_from_table(dir, *before, s, header, scan) ||
                              (files && shifted_files(dir, *before, header, scan)));
    if (!scanned) {
      header = {};
      scan = {};
      scan.want_digests = digested;
      scanned = scan_store(dir, s, header, scan);
    }
    state.scanned[s] = scanned ? 1 : 0;
    state.stamps[s] = header.stamps[s];
  });
}
ListsScanned::~ListsScanned() = default;

// The scan of list `s` taken from `lists`, its stamp into the header, when
// the list in place is still the version scanned (still absent, for one
// that was); false when it is not.
struct ListsScannedUse {
  static bool take(const fs::path& dir, ListsScanned& lists, std::size_t s, Header& header, ScannedStore& scan) {
    ListsScanned::State& state = *lists.state_;
    if (!state.scanned[s]) return false;
    struct stat st {};
    const bool there = ::lstat((dir / kStoreFiles[s]).c_str(), &st) == 0;
    if (state.stamps[s].present == 0 ? there || errno != ENOENT : !there || !(stamp_of(st) == state.stamps[s]))
      return false;
    header.stamps[s] = state.stamps[s];
    scan = std::move(state.scans[s]);
    state.scanned[s] = 0;
    return true;
  }
  // The lists in `dir` scanned, those the table `before` describes taken from it.
  static std::unique_ptr<ListsScanned> scanned(const fs::path& dir, const TableBefore& before) {
    return std::unique_ptr<ListsScanned>(new ListsScanned(dir, &before));
  }
};

namespace {

void write_lookup_with_digests(const fs::path& dir, ElementDigests& digests, Header& header,
                               std::array<ScannedStore, kStores>& scans, bool symbols_scanned,
                               const std::function<bool(Header&, const fs::path& temporary)>& ready = {},
                               const TableLaidOut& laid_out = {}, const std::function<void()>& in_place = {},
                               ListsScanned* lists = nullptr) {
  digests = {};
  // The lists are scanned side by side: each scan spreads over the workers
  // only as far as its list's size goes, and joins what they found on one
  // thread, so one after another the smaller lists would leave most of
  // the workers idle.
  const std::size_t first = symbols_scanned ? 1 : 0;
  std::array<std::uint8_t, kStores> scanned{};
  for (std::size_t s = first; s < kStores; ++s) scans[s].want_digests = s < digests.stores.size();
  for (std::size_t s = 1; lists && s < kStores; ++s) scanned[s] = ListsScannedUse::take(dir, *lists, s, header, scans[s]);
  core::parallel_for(kStores - first, [&](std::size_t k) {
    if (!scanned[first + k]) scanned[first + k] = scan_store(dir, first + k, header, scans[first + k]) ? 1 : 0;
  });
  for (std::size_t s = first; s < kStores; ++s)
    if (!scanned[s]) return ready ? void() : remove_index_lookup(dir);
  bool refused = false;
  const std::size_t sorted = scans[0].name_hashes.size();
  const std::size_t lists_taken = static_cast<std::size_t>(
      std::count_if(scans.begin() + 1, scans.end(), [](const ScannedStore& scan) { return scan.from_table; }));
  const std::optional<std::size_t> files_read = scans[1].read_of_kept;
  const bool taken = scans[0].taken.has_value();
  const bool placed = ready ? write_scanned(
                                  dir, header, scans,
                                  [&](Header& h, const fs::path& temporary) { return !(refused = !ready(h, temporary)); },
                                  laid_out)
                            : write_scanned(dir, header, scans, {}, laid_out);
  if (!placed) return refused || ready ? void() : remove_index_lookup(dir);
  struct stat st {};
  if (::stat((dir / kLookupFileName).c_str(), &st) != 0) return;
  const core::FileStamp table = core::file_stamp_of(st);
  digests.table = {table.dev, table.ino, static_cast<std::uint64_t>(table.size), static_cast<std::uint64_t>(table.mtime_ns),
                   static_cast<std::uint64_t>(table.ctime_ns)};
  if (in_place) in_place();
  for (std::size_t s = 0; s < digests.stores.size(); ++s) digests.stores[s] = std::move(scans[s].digests);
  digests.symbols_sorted = sorted;
  digests.symbols_taken = taken;
  digests.lists_taken = lists_taken;
  digests.files_read = files_read;
  write_symbol_digests(dir, digests.table, digests.stores[0]);
  write_list_digests(dir, digests.table, header.stamps[1], digests.stores[1], digests.stores[2]);
}

}  // namespace

void write_index_lookup(const fs::path& dir, ElementDigests& digests) {
  Header header{};
  std::array<ScannedStore, kStores> scans;
  write_lookup_with_digests(dir, digests, header, scans, false);
}

// ---- symbols.json scanned as it is written ----------------------------------

struct SymbolsScanned::State {
  struct Part {
    ScannedStore scan;  // the elements whole in the part, at offsets within it
    // Within the part: the "{" of its first element, and that of an element
    // it leaves open for the parts after it (npos for none).
    std::size_t first = std::string_view::npos, open = std::string_view::npos;
    std::uint64_t begin = 0;
    bool empty = true, opens = false, ends = false, scanned = false, landed = false;
  };
  std::vector<Part> parts;
  std::atomic<bool> failed{false};
  bool served = false;
};

SymbolsScanned::SymbolsScanned(std::size_t parts) : state_(std::make_unique<State>()) { state_->parts.resize(parts); }
SymbolsScanned::~SymbolsScanned() = default;

void SymbolsScanned::scan(std::size_t at, std::string_view text, bool first, bool last) {
  State::Part& part = state_->parts[at];
  part.scanned = true;
  part.opens = first;
  part.ends = last;
  part.empty = text.empty();
  if (text.empty() || state_->failed.load(std::memory_order_relaxed)) return;
  part.scan.want_digests = true;
  // A part that opens its file's elements starts at the first one's
  // indent; a later piece is cut anywhere, and its first element starts at
  // the first "{" after a line break and indent.
  std::size_t start = std::string_view::npos;
  if (first) {
    if (text.starts_with("  {")) start = 2;
  } else {
    for (std::size_t from = 3; from < text.size();) {
      const void* hit = std::memchr(text.data() + from, '{', text.size() - from);
      if (!hit) break;
      const std::size_t pos = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
      if (text.substr(pos - 3, 3) == "\n  ") {
        start = pos;
        break;
      }
      from = pos + 1;
    }
    // A piece wholly inside one element.
    if (start == std::string_view::npos && !last) return;
  }
  if (start == std::string_view::npos) return state_->failed.store(true);
  part.first = start;
  const std::string_view from = text.substr(start);
  const std::size_t next = scan_window(from, start, last, LookupStore::Symbols, part.scan, "");
  if (next == std::string_view::npos || (last && next != from.size())) return state_->failed.store(true);
  if (!last) part.open = next == 0 ? start : start + next + 3;
}

bool SymbolsScanned::served() const { return state_->served; }

void SymbolsScanned::landed(std::size_t at, std::uint64_t begin) {
  State::Part& part = state_->parts[at];
  part.begin = begin;
  part.landed = true;
}

// The records of the symbols.json in `dir` from what its writer scanned,
// its stamp into the header; false (leaving the file to be scanned) when
// the version there is not the one scanned, `placed`, or a part was not
// laid out as the writer lays it out. The parts' scans are let go of.
struct SymbolsScannedUse {
  static void served(SymbolsScanned& scanned, bool served) { scanned.state_->served = served; }
  static bool take(const fs::path& dir, SymbolsScanned& scanned, const core::FileStamp& placed, Header& header,
                   ScannedStore& out) {
    std::vector<SymbolsScanned::State::Part> parts = std::move(scanned.state_->parts);
    if (scanned.state_->failed) return false;
    Fd fd(::open((dir / kStoreFiles[0]).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !(core::file_stamp_of(st) == placed))
      return false;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    out = {};
    out.want_digests = true;
    // The parts in order, reading none of their records: where an element
    // left open by the parts before ends (whole elements up to the first of
    // the part that closes it, then the ",\n" before it), read back below
    // before that part's own records.
    constexpr std::uint64_t kNone = UINT64_MAX;
    std::uint64_t open = kNone;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> across(parts.size(), {0, 0});
    for (std::size_t at = 0; at < parts.size(); ++at) {
      const auto& part = parts[at];
      if (!part.scanned) return false;
      if (part.empty) continue;
      if (!part.landed || (part.opens && open != kNone)) return false;
      if (part.first != std::string_view::npos && open != kNone) {
        const std::uint64_t end = part.begin + part.first - 2;
        if (end < open + 6 || end > size) return false;
        across[at] = {open, end};
        open = kNone;
      }
      if (part.open != std::string_view::npos) open = part.begin + part.open;
      if (part.ends && open != kNone) return false;
    }
    // The list's brackets around its elements: "[\n" before the first,
    // "\n]" after the last.
    if (open != kNone) return false;
    // What lies across the cuts, read back and scanned side by side.
    std::vector<ScannedStore> across_scans(parts.size());
    std::atomic<bool> unread{false};
    core::parallel_for(parts.size(), [&](std::size_t at) {
      const auto [from, to] = across[at];
      if (to == 0) return;
      std::string text(to - from, '\0');
      ScannedStore& scan = across_scans[at];
      scan.want_digests = true;
      if (!core::read_fully_at(fd.get(), from, text.data(), text.size()) ||
          scan_window(text, from, true, LookupStore::Symbols, scan, ",\n") != text.size())
        unread.store(true, std::memory_order_relaxed);
    });
    if (unread) return false;
    // Where each part's records go, then the records copied there side by
    // side, each part's let go of once copied.
    auto own = [](const SymbolsScanned::State::Part& part) { return part.first != std::string_view::npos; };
    std::vector<std::size_t> base(parts.size() + 1, 0);
    for (std::size_t at = 0; at < parts.size(); ++at)
      base[at + 1] = base[at] + across_scans[at].records.size() + (own(parts[at]) ? parts[at].scan.records.size() : 0);
    const std::size_t count = base.back();
    // On a large tree the arrays hold some hundreds of megabytes whose
    // pages are first touched here: over the pool.
    core::resize_on_pool(out.records, count);
    core::resize_on_pool(out.name_hashes, count);
    core::resize_on_pool(out.id_hashes, count);
    core::resize_on_pool(out.digests, count);
    for (std::size_t at = 0; at < parts.size(); ++at) {
      auto take_runs = [&](std::vector<std::pair<std::uint32_t, std::string>>& runs, std::size_t from) {
        for (auto& [first, path] : runs)
          if (out.path_runs.empty() || out.path_runs.back().second != path)
            out.path_runs.emplace_back(static_cast<std::uint32_t>(from + first), std::move(path));
      };
      take_runs(across_scans[at].path_runs, base[at]);
      if (own(parts[at])) take_runs(parts[at].scan.path_runs, base[at] + across_scans[at].records.size());
    }
    core::parallel_for(parts.size(), [&](std::size_t at) {
      std::size_t to = base[at];
      auto copy = [&](const ScannedStore& scan, std::uint64_t shift) {
        for (std::size_t i = 0; i < scan.records.size(); ++i) {
          ElementRecord r = scan.records[i];
          r.offset += shift;
          out.records[to + i] = r;
        }
        std::copy(scan.name_hashes.begin(), scan.name_hashes.end(), out.name_hashes.begin() + static_cast<std::ptrdiff_t>(to));
        std::copy(scan.id_hashes.begin(), scan.id_hashes.end(), out.id_hashes.begin() + static_cast<std::ptrdiff_t>(to));
        std::copy(scan.digests.begin(), scan.digests.end(), out.digests.begin() + static_cast<std::ptrdiff_t>(to));
        to += scan.records.size();
      };
      copy(across_scans[at], 0);
      if (own(parts[at])) copy(parts[at].scan, parts[at].begin);
      { ScannedStore gone = std::move(across_scans[at]); }
      { SymbolsScanned::State::Part gone = std::move(parts[at]); }
    });
    if (out.records.empty() ? size != 2
                            : out.records.front().offset != 4 ||
                                  out.records.back().offset + out.records.back().length + 2 != size)
      return false;
    if (out.records.size() > UINT32_MAX) return false;
    header.stamps[0] = stamp_of(st);
    out.ok = true;
    return true;
  }
};

// ---- the reader -------------------------------------------------------------

struct IndexLookup::State {
  std::shared_ptr<const MappedTable> file;  // the table's, kept between opens
  Header header{};
  Layout layout{};
  std::array<Fd, kStores> fds;
  // A table made while its version of symbols.json is written reads that
  // version's bytes from where they come from: its kept stretches from the
  // version replaced, the rest from memory.
  struct PlannedSymbols {
    struct Piece {
      std::uint64_t begin = 0, length = 0;
      std::uint64_t old_offset = 0;  // in the version replaced, for a kept stretch
      std::string_view text;         // else its bytes
    };
    Fd old;
    std::deque<std::string> texts;  // of the pieces not kept (a deque: the pieces' views stay put)
    std::vector<Piece> pieces;      // by where they lie, end to end from 0
  };
  std::unique_ptr<PlannedSymbols> planned;
  // Per block of the large arrays: 0 not checked yet, 1 sound, 2 damaged.
  // Readers may run on several threads at once.
  std::shared_ptr<TableChecks> checks;
  mutable std::atomic<bool> damaged{false};
  // Set once the digests beside the table were found sound and of this
  // table: a run that asks again whether the table still describes the
  // lists does not read them twice.
  mutable std::atomic<bool> digests_proven{false};

  // Whether the bytes [at, at + n) of the large arrays are as written;
  // false (and the table marked damaged) when a block they lie in fails.
  bool sound(std::size_t at, std::size_t n) const {
    return table_bytes_sound(file->mapping.text().substr(0, layout.total), layout.small_end,
                             file->mapping.text().data() + layout.block_sums, *checks, at, n) ||
           fail();
  }
  bool fail() const {
    damaged.store(true, std::memory_order_release);
    return false;
  }
  // Reads `n` bytes of a store's file from `offset` into `out`.
  bool read(LookupStore store, std::uint64_t offset, char* out, std::uint64_t n) const {
    if (store != LookupStore::Symbols || !planned) return core::read_fully_at(fds[static_cast<int>(store)].get(), offset, out, n);
    const auto& pieces = planned->pieces;
    auto piece = std::upper_bound(pieces.begin(), pieces.end(), offset,
                                  [](std::uint64_t at, const PlannedSymbols::Piece& p) { return at < p.begin; });
    if (piece == pieces.begin()) return n == 0;
    --piece;
    while (n > 0) {
      if (piece == pieces.end() || offset < piece->begin || offset >= piece->begin + piece->length) return false;
      const std::uint64_t within = offset - piece->begin, take = std::min(n, piece->length - within);
      if (piece->text.data() != nullptr) std::memcpy(out, piece->text.data() + within, take);
      else if (!core::read_fully_at(planned->old.get(), piece->old_offset + within, out, take)) return false;
      out += take;
      offset += take;
      n -= take;
      ++piece;
    }
    return true;
  }

  template <class T>
  std::span<const T> section(std::size_t at, std::size_t count) const {
    return {reinterpret_cast<const T*>(file->mapping.text().data() + at), count};
  }
  // A checked span of a large array; empty when it is damaged.
  template <class T>
  std::span<const T> checked(std::size_t at, std::size_t count, std::size_t first, std::size_t n) const {
    if (first > count || n > count - first) return {};
    if (!sound(at + first * sizeof(T), n * sizeof(T))) return {};
    return section<T>(at, count).subspan(first, n);
  }
  // One checked element of a large array.
  template <class T>
  std::optional<T> item(std::size_t at, std::size_t count, std::size_t i) const {
    auto one = checked<T>(at, count, i, 1);
    if (one.empty()) return std::nullopt;
    return one.front();
  }
  std::optional<ElementRecord> element(LookupStore s, std::size_t i) const {
    return item<ElementRecord>(layout.elements[static_cast<int>(s)], header.counts[static_cast<int>(s)], i);
  }
  std::span<const PathRecord> paths() const { return section<PathRecord>(layout.paths, header.path_count); }
  std::string_view pool() const { return file->mapping.text().substr(layout.pool, header.pool_size); }
  // The indexes of the records of hash(key) in a sorted hash section, each
  // probe checked.
  std::vector<std::uint32_t> find(std::size_t at, std::size_t count, std::string_view key, bool small) const {
    const std::uint32_t h = hash32(key);
    auto record = [&](std::size_t i) -> std::optional<HashRecord> {
      if (small) return section<HashRecord>(at, count)[i];
      return item<HashRecord>(at, count, i);
    };
    std::size_t low = 0, high = count;
    while (low < high) {
      const std::size_t mid = low + (high - low) / 2;
      auto r = record(mid);
      if (!r) return {};
      if (r->hash < h) low = mid + 1;
      else high = mid;
    }
    std::vector<std::uint32_t> found;
    for (std::size_t i = low; i < count; ++i) {
      auto r = record(i);
      if (!r) return {};
      if (r->hash != h) break;
      found.push_back(r->index);
    }
    return found;
  }
};

IndexLookup::IndexLookup(std::unique_ptr<State> state) : state_(std::move(state)) {}
IndexLookup::IndexLookup(IndexLookup&&) noexcept = default;
IndexLookup& IndexLookup::operator=(IndexLookup&&) noexcept = default;
IndexLookup::~IndexLookup() = default;

std::optional<IndexLookup> IndexLookup::open(const fs::path& dir) {
  auto state = std::make_unique<State>();
  state->file = map_kept_table(dir / kLookupFileName, sizeof(Header));
  if (!state->file) return std::nullopt;
  std::memcpy(&state->header, state->file->mapping.text().data(), sizeof(Header));
  return opened(dir, std::move(state));
}

// The table of `state` (its file mapped, its header read) when it is sound
// and describes the list files in `dir` (symbols.json aside for a table
// whose version of it is planned).
std::optional<IndexLookup> IndexLookup::opened(const fs::path& dir, std::unique_ptr<State> state) {
  const std::string_view text = state->file->mapping.text();
  const Header& h = state->header;
  if (std::memcmp(h.magic, kMagic, sizeof kMagic) != 0 || h.byte_order != kByteOrder || h.total_size != text.size())
    return std::nullopt;
  for (std::size_t s = 0; s < kStores; ++s)
    if (h.counts[s] > UINT32_MAX) return std::nullopt;
  if (h.path_count > UINT32_MAX || h.pool_size > UINT32_MAX) return std::nullopt;
  state->layout = layout_of(h.counts, h.path_count, h.pool_size);
  if (state->layout.total != text.size()) return std::nullopt;
  // The list files must be the very versions the table was made from.
  for (std::size_t s = state->planned ? 1 : 0; s < kStores; ++s) {
    Fd fd(::open((dir / kStoreFiles[s]).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
      if (errno != ENOENT || h.stamps[s].present) return std::nullopt;
      continue;
    }
    struct stat fst {};
    if (::fstat(fd.get(), &fst) != 0 || !(stamp_of(fst) == h.stamps[s])) return std::nullopt;
    state->fds[s] = std::move(fd);
  }
  state->checks = table_checks(state->file->fd.get(), state->layout.blocks);
  if (!state->checks->small_sound.load(std::memory_order_acquire)) {
    if (core::fnv1a64_words(text.substr(sizeof(Header), state->layout.small_end - sizeof(Header))) != h.checksum)
      return std::nullopt;
    state->checks->small_sound.store(true, std::memory_order_release);
  }
  // Every record points inside the table and the files it describes.
  const auto paths = state->paths();
  for (const auto& p : paths) {
    if (std::uint64_t{p.text_offset} + p.text_length > h.pool_size) return std::nullopt;
    for (std::size_t s = 0; s < kStores; ++s)
      if (std::uint64_t{p.first[s]} + p.number[s] > h.counts[s]) return std::nullopt;
  }
  return IndexLookup(std::move(state));
}

bool IndexLookup::damaged() const { return state_->damaged.load(std::memory_order_acquire); }

std::optional<std::vector<std::uint64_t>> IndexLookup::symbol_digests(const fs::path& dir) const {
  struct stat st {};
  if (::fstat(state_->file->fd.get(), &st) != 0) return std::nullopt;
  return read_symbol_digests(dir, core::file_stamp_of(st), state_->header.counts[0]);
}

core::FileStamp IndexLookup::symbols_stamp() const { return state_->header.stamps[0].file; }

std::size_t IndexLookup::count(LookupStore store) const { return state_->header.counts[static_cast<int>(store)]; }

std::optional<std::string> IndexLookup::element_text(LookupStore store, std::size_t element) const {
  const auto e = state_->element(store, element);
  if (!e) return std::nullopt;
  const auto stored_size = static_cast<std::uint64_t>(state_->header.stamps[static_cast<int>(store)].file.size);
  if (e->offset + e->length > stored_size) return std::nullopt;
  std::string text(e->length, '\0');
  if (!state_->read(store, e->offset, text.data(), text.size())) return std::nullopt;
  return text;
}

std::optional<std::vector<std::string_view>> IndexLookup::elements_text(LookupStore store,
                                                                       std::span<const std::uint32_t> elements,
                                                                       std::string& buffer) const {
  // Elements no further apart than this are read with the bytes between
  // them, in stretches of at most kStretch bytes.
  constexpr std::uint64_t kGap = 256, kStretch = std::uint64_t{8} << 20;
  const auto stored_size = static_cast<std::uint64_t>(state_->header.stamps[static_cast<int>(store)].file.size);
  struct Stretch {
    std::uint64_t offset, end, at;  // in the file, and where it starts in the buffer
  };
  std::vector<ElementRecord> records;
  records.reserve(elements.size());
  std::vector<Stretch> stretches;
  std::vector<std::size_t> stretch_of;
  stretch_of.reserve(elements.size());
  std::uint64_t total = 0;
  for (const std::uint32_t i : elements) {
    const auto e = state_->element(store, i);
    if (!e || e->offset + e->length > stored_size) return std::nullopt;
    const std::uint64_t end = e->offset + e->length;
    if (!stretches.empty()) {
      Stretch& last = stretches.back();
      if (e->offset >= last.end && e->offset - last.end <= kGap && end - last.offset <= kStretch) {
        total += end - last.end;
        last.end = end;
        records.push_back(*e);
        stretch_of.push_back(stretches.size() - 1);
        continue;
      }
    }
    stretches.push_back({e->offset, end, total});
    total += e->length;
    records.push_back(*e);
    stretch_of.push_back(stretches.size() - 1);
  }
  buffer.resize(total);
  for (const Stretch& s : stretches)
    if (!state_->read(store, s.offset, buffer.data() + s.at, s.end - s.offset)) return std::nullopt;
  std::vector<std::string_view> texts;
  texts.reserve(records.size());
  for (std::size_t k = 0; k < records.size(); ++k) {
    const Stretch& s = stretches[stretch_of[k]];
    texts.push_back(std::string_view(buffer).substr(s.at + (records[k].offset - s.offset), records[k].length));
  }
  return texts;
}

std::size_t IndexLookup::path_count() const { return state_->header.path_count; }

std::string_view IndexLookup::path(std::size_t index) const {
  const auto paths = state_->paths();
  if (index >= paths.size()) return {};
  return state_->pool().substr(paths[index].text_offset, paths[index].text_length);
}

std::optional<std::size_t> IndexLookup::path_index(std::string_view text) const {
  for (auto p : state_->find(state_->layout.path_hashes, state_->header.path_count, text, true))
    if (path(p) == text) return p;
  return std::nullopt;
}

std::size_t IndexLookup::path_of(LookupStore store, std::size_t element) const {
  const auto e = state_->element(store, element);
  return e && e->path < state_->header.path_count ? e->path : state_->header.path_count;
}

std::span<const std::uint32_t> IndexLookup::elements_of_path(LookupStore store, std::size_t path) const {
  const auto paths = state_->paths();
  if (path >= paths.size()) return {};
  const int s = static_cast<int>(store);
  return state_->checked<std::uint32_t>(state_->layout.by_path[s], state_->header.counts[s], paths[path].first[s],
                                        paths[path].number[s]);
}

std::vector<std::uint32_t> IndexLookup::symbols_named(std::string_view name) const {
  return state_->find(state_->layout.name_hashes, state_->header.counts[0], name, false);
}

std::vector<std::uint32_t> IndexLookup::symbols_with_id(std::string_view id) const {
  return state_->find(state_->layout.id_hashes, state_->header.counts[0], id, false);
}

std::optional<IndexLookup::Edge> IndexLookup::edge(std::size_t element) const {
  const std::size_t n = state_->header.counts[static_cast<int>(LookupStore::Edges)];
  const auto t = state_->item<EdgeTarget>(state_->layout.edge_targets, n, element);
  if (!t) return std::nullopt;
  const std::size_t from = path_of(LookupStore::Edges, element);
  if (from >= path_count() || t->path >= path_count() || t->kind > 2) return std::nullopt;
  return Edge{from, t->path, static_cast<std::uint8_t>(t->kind)};
}

std::optional<IndexLookup::SymbolHead> IndexLookup::symbol_head(std::size_t element) const {
  auto text = element_text(LookupStore::Symbols, element);
  if (!text) return std::nullopt;
  std::string owned_id, owned_name;
  std::string_view id, name;
  std::size_t at = read_member(*text, 1, "stable_id", id, owned_id);
  if (read_next_member(*text, at, "name", name, owned_name) == std::string_view::npos) return std::nullopt;
  return SymbolHead{std::string(id), std::string(name)};
}

// ---- the update after a refresh ---------------------------------------------

struct LookupBase::State {
  IndexLookup table;
  std::vector<std::uint32_t> removed;  // the symbol elements of the refreshed files, ascending
};

LookupBase::LookupBase(std::unique_ptr<State> state) : state_(std::move(state)) {}
LookupBase::LookupBase(LookupBase&&) noexcept = default;
LookupBase& LookupBase::operator=(LookupBase&&) noexcept = default;
LookupBase::~LookupBase() = default;

std::optional<LookupBase> LookupBase::take(const fs::path& dir, const std::vector<std::string>& paths) {
  auto table = IndexLookup::open(dir);
  if (!table) return std::nullopt;
  std::vector<std::uint32_t> removed;
  for (const auto& path : paths)
    if (auto p = table->path_index(path)) {
      auto elements = table->elements_of_path(LookupStore::Symbols, *p);
      removed.insert(removed.end(), elements.begin(), elements.end());
    }
  std::sort(removed.begin(), removed.end());
  removed.erase(std::unique(removed.begin(), removed.end()), removed.end());
  if (table->damaged()) return std::nullopt;
  return LookupBase(std::make_unique<State>(State{std::move(*table), std::move(removed)}));
}

namespace {

bool read_exactly(int fd, std::uint64_t at, std::string_view expected) {
  std::string bytes(expected.size(), '\0');
  return core::read_fully_at(fd, at, bytes.data(), bytes.size()) && bytes == expected;
}

}  // namespace

struct LookupBase::Scan {
  Header header{};
  std::array<ScannedStore, kStores> scans;
};

// Where the kept elements of the version before lie in the new one, a
// stretch at a time: `begin(offset)` is told the old offset of a stretch's
// first element (its "{") and gives how far the stretch moved, or none;
// `end(offset)` is told the old offset just past its last element's "}"
// and says whether the stretch may end there.
struct LookupBase::Stretches {
  std::function<std::optional<std::uint64_t>(std::uint64_t)> begin;
  std::function<bool(std::uint64_t)> end;
};

// The kept elements of the version before (`old`, whose elements `removed`
// were dropped, the rest copied a stretch at a time) as `stretches` place
// them; false when they do not.
bool LookupBase::kept_symbols(const State& base, const Stretches& stretches, Scan& out) {
  ScannedStore& scan = out.scans[0];
  const IndexLookup::State& old = *base.table.state_;
  const std::vector<std::uint32_t>& removed = base.removed;
  const std::size_t old_count = old.header.counts[0];
  if (removed.size() >= old_count) return false;  // nothing kept: scanned whole
  if (!removed.empty() && removed.back() >= old_count) return false;
  if (!old.sound(old.layout.small_end, old.layout.total - old.layout.small_end)) return false;
  const auto records = old.section<ElementRecord>(old.layout.elements[0], old_count);
  const auto paths = old.paths();
  const std::string_view pool = old.pool();
  const std::size_t kept_count = old_count - removed.size();
  // Each stretch of kept elements between removed ones, where it lands in
  // the new numbering and how far its bytes moved: told one after another
  // as the file (or the plan) places them.
  struct Kept {
    std::size_t first, end, at;  // old elements [first, end), the new number of the first
    std::uint64_t shift;
  };
  std::vector<Kept> kept;
  for (std::size_t e = 0, r = 0, at = 0; e < old_count;) {
    if (r < removed.size() && removed[r] == e) {
      ++r;
      ++e;
      continue;
    }
    const std::size_t end = r < removed.size() ? removed[r] : old_count;
    kept.push_back({e, end, at, 0});
    at += end - e;
    e = end;
  }
  constexpr std::size_t kRange = std::size_t{1} << 16;
  const std::size_t ranges = (kept_count + kRange - 1) / kRange;
  std::vector<char> good(ranges, 1);
  // Every kept record names a path of the table and lies past the list's
  // "[\n".
  core::parallel_for(ranges, [&](std::size_t g) {
    auto k = std::upper_bound(kept.begin(), kept.end(), g * kRange, [](std::size_t i, const Kept& s) { return i < s.at; }) - 1;
    for (std::size_t i = g * kRange; i < std::min(kept_count, (g + 1) * kRange); ++i) {
      while (i >= k->at + (k->end - k->first)) ++k;
      const ElementRecord& rec = records[k->first + (i - k->at)];
      if (rec.path >= paths.size() || rec.offset < 2 ||
          std::uint64_t{paths[rec.path].text_offset} + paths[rec.path].text_length > pool.size()) {
        good[g] = 0;
        return;
      }
    }
  });
  if (std::find(good.begin(), good.end(), 0) != good.end()) return false;
  for (Kept& k : kept) {
    const auto moved = stretches.begin(records[k.first].offset);
    if (!moved) return false;
    k.shift = *moved;
    const ElementRecord& last = records[k.end - 1];
    if (!stretches.end(last.offset + last.length)) return false;
  }
  // The records moved with their stretches, and where the named path
  // changes, a range of elements at a time.
  scan.records.resize(kept_count);
  std::vector<std::vector<std::pair<std::uint32_t, std::string_view>>> runs(ranges);
  auto path_text = [&](std::uint32_t p) { return pool.substr(paths[p].text_offset, paths[p].text_length); };
  core::parallel_for(ranges, [&](std::size_t g) {
    auto k = std::upper_bound(kept.begin(), kept.end(), g * kRange, [](std::size_t i, const Kept& s) { return i < s.at; }) - 1;
    std::uint32_t previous = UINT32_MAX;
    for (std::size_t i = g * kRange; i < std::min(kept_count, (g + 1) * kRange); ++i) {
      while (i >= k->at + (k->end - k->first)) ++k;
      const ElementRecord& rec = records[k->first + (i - k->at)];
      scan.records[i] = {rec.offset + k->shift, rec.length, 0};
      if (rec.path != previous && (previous == UINT32_MAX || path_text(rec.path) != path_text(previous)))
        runs[g].emplace_back(static_cast<std::uint32_t>(i), path_text(rec.path));
      previous = rec.path;
    }
  });
  for (const auto& range : runs)
    for (const auto& [first, path] : range)
      if (scan.path_runs.empty() || scan.path_runs.back().second != path) scan.path_runs.emplace_back(first, std::string(path));
  // The name and id hash records of the kept elements, renumbered: the
  // numbering keeps their order, so each list stays ordered by hash then
  // element.
  auto renumbered = [&](std::uint32_t index) -> std::optional<std::uint32_t> {
    const auto it = std::lower_bound(removed.begin(), removed.end(), index);
    if (it != removed.end() && *it == index) return std::nullopt;
    return static_cast<std::uint32_t>(index - (it - removed.begin()));
  };
  return renumbered_hashes(old.section<HashRecord>(old.layout.name_hashes, old_count), kept_count, renumbered,
                           scan.kept_names) &&
         renumbered_hashes(old.section<HashRecord>(old.layout.id_hashes, old_count), kept_count, renumbered,
                           scan.kept_ids);
}

namespace {

// Appends to `scan` the elements appended after the kept ones: `text` runs
// from the first one's "{" (at `from` in the file) to the list's end.
bool scan_appended(std::string_view text, std::uint64_t from, ScannedStore& scan) {
  ScannedStore tail;
  if (!text.ends_with("\n  }\n]")) return false;
  if (scan_window(text, from, true, LookupStore::Symbols, tail) != text.size()) return false;
  const auto kept = static_cast<std::uint32_t>(scan.records.size());
  scan.records.insert(scan.records.end(), tail.records.begin(), tail.records.end());
  scan.name_hashes.insert(scan.name_hashes.end(), tail.name_hashes.begin(), tail.name_hashes.end());
  scan.id_hashes.insert(scan.id_hashes.end(), tail.id_hashes.begin(), tail.id_hashes.end());
  for (auto& [first, path] : tail.path_runs)
    if (scan.path_runs.empty() || scan.path_runs.back().second != path)
      scan.path_runs.emplace_back(kept + first, std::move(path));
  return true;
}

}  // namespace

// The table of the version before gives the kept elements; the file, where
// each stretch of them begins and ends, and the appended entries.
bool LookupBase::scan_symbols(const fs::path& dir, const State& base, Scan& out) {
  ScannedStore& scan = out.scans[0];
  Fd fd(::open((dir / kStoreFiles[0]).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  out.header.stamps[0] = stamp_of(st);
  const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
  // The file starts "[\n", and the stretches are joined by ",\n". Each
  // element is "  {" ... "}"; its record starts at its "{".
  std::uint64_t written = 2;  // where the next stretch begins
  std::uint64_t shift = 0;
  const Stretches in_file{
      [&](std::uint64_t offset) -> std::optional<std::uint64_t> {
        // Its "  {" lands where the stretch begins.
        if (!read_exactly(fd.get(), written, "  {")) return std::nullopt;
        shift = written + 2 - offset;
        return shift;
      },
      [&](std::uint64_t end_old) {
        // The stretch ran to its last element's "}".
        const std::uint64_t end = end_old + shift;
        if (end > size || !read_exactly(fd.get(), end - 1, "}")) return false;
        written = end + 2;  // past the ",\n" or "\n]" after it
        return true;
      }};
  if (!kept_symbols(base, in_file, out)) return false;
  // After the kept stretches, the appended entries, else the list's end.
  if (written == size) {
    scan.ok = read_exactly(fd.get(), size - 2, "\n]");
    return scan.ok;
  }
  if (written + 3 > size || !read_exactly(fd.get(), written - 2, ",\n  {")) return false;
  constexpr std::uint64_t kPage = 4096;
  const std::uint64_t from = written + 2;  // the first appended "{"
  const std::uint64_t map_from = from & ~(kPage - 1);
  Mapping map;
  if (!map.map_range(fd.get(), map_from, size - map_from, true)) return false;
  scan.ok = scan_appended(map.text().substr(from - map_from), from, scan);
  return scan.ok;
}

// List `s` (not symbols.json) as the base's table describes it, when the
// file there is still the version the table was made from: its records are
// those a scan of it would give, taken from the table instead of the file's
// bytes. Else it is scanned (scan_store).
bool LookupBase::other_list(const fs::path& dir, const State& base, std::size_t s, Scan& out) {
  const IndexLookup::State& old = *base.table.state_;
  ScannedStore& scan = out.scans[s];
  Stamp now{};
  {
    Fd fd(::open((dir / kStoreFiles[s]).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat st {};
    if (fd.get() >= 0 && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) now = stamp_of(st);
    else if (fd.get() >= 0 || errno != ENOENT) now.present = 2;  // neither a file nor none: scanned, and refused
  }
  if (!(now == old.header.stamps[s]) || now.present == 0 ||
      !old.sound(old.layout.small_end, old.layout.total - old.layout.small_end))
    return scan_store(dir, s, out.header, scan);
  out.header.stamps[s] = now;
  const TableBefore table{old.header, old.layout, old.file->mapping.text(), {}, nullptr};
  scan.ok = records_from_table(table, s, scan, false);
  return scan.ok;
}

// The same from the plan of the new version, before it is written: each
// stretch lands where the plan says, and the appended entries are its text.
bool LookupBase::plan_symbols(const State& base, const SymbolsPlan& plan, Scan& out) {
  ScannedStore& scan = out.scans[0];
  // The table describes the very version the plan replaces.
  if (!(base.table.state_->header.stamps[0] == stamp_of(plan.before))) return false;
  std::size_t next = 0;  // the plan's next stretch
  const Stretches planned{
      [&](std::uint64_t offset) -> std::optional<std::uint64_t> {
        if (next >= plan.moves.size() || offset != plan.moves[next].old_begin + 2) return std::nullopt;
        return plan.moves[next].new_begin - plan.moves[next].old_begin;
      },
      [&](std::uint64_t end_old) { return end_old == plan.moves[next++].old_end; }};
  if (!kept_symbols(base, planned, out) || next != plan.moves.size()) return false;
  if (!plan.appended.starts_with("  {")) return false;
  const std::string text = std::string(plan.appended.substr(2)) + "\n]";
  scan.ok = scan_appended(text, plan.appended_at + 2, scan);
  return scan.ok;
}

bool update_index_lookup(const fs::path& dir, std::optional<LookupBase> base) {
  if (base) {
    LookupBase::Scan scan;
    // The other lists, which the refresh leaves as they are, are scanned
    // beside the symbols' records taken from the old table.
    bool others = true;
    bool scanned = false;
    {
      core::Beside other_lists([&] {
        for (std::size_t s = 1; s < kStores && others; ++s) others = LookupBase::other_list(dir, *base->state_, s, scan);
      });
      scanned = LookupBase::scan_symbols(dir, *base->state_, scan);
    }
    scanned = scanned && others;
    base.reset();
    if (scanned && write_scanned(dir, scan.header, scan.scans)) return true;
  }
  write_index_lookup(dir);
  return false;
}

int LookupBase::symbols_fd(const State& base) { return base.table.state_->fds[0].get(); }

std::shared_ptr<const IndexLookup> IndexLookup::planned_table(const fs::path& dir,
                                                              std::shared_ptr<const MappedTable> file, int old,
                                                              std::vector<PlannedPiece> pieces) {
  using Planned = State::PlannedSymbols;
  auto state = std::make_unique<State>();
  if (!file || file->mapping.text().size() < sizeof(Header)) return nullptr;
  std::memcpy(&state->header, file->mapping.text().data(), sizeof(Header));
  state->file = std::move(file);
  auto planned = std::make_unique<Planned>();
  planned->old = Fd(::fcntl(old, F_DUPFD_CLOEXEC, 0));
  if (planned->old.get() < 0 || pieces.empty()) return nullptr;
  std::uint64_t at = 0;
  for (PlannedPiece& p : pieces) {
    std::string_view text;
    if (p.text) {
      if (p.text->size() != p.length) return nullptr;
      text = planned->texts.emplace_back(std::move(*p.text));
    }
    planned->pieces.push_back({at, p.length, p.old_offset, text});
    at += p.length;
  }
  state->header.stamps[0] = {1, core::FileStamp{.size = static_cast<std::int64_t>(at)}};
  state->planned = std::move(planned);
  auto table = IndexLookup::opened(dir, std::move(state));
  if (!table) return nullptr;
  return std::make_shared<const IndexLookup>(std::move(*table));
}

std::shared_ptr<const IndexLookup> LookupBase::planned_table(const fs::path& dir,
                                                             std::shared_ptr<const MappedTable> laid_out,
                                                             const SymbolsPlan& plan, int old) {
  // The new version is "[\n", the kept stretches joined by ",\n", ",\n",
  // the appended entries and "\n]".
  static constexpr std::string_view kOpen = "[\n", kBetween = ",\n", kClose = "\n]";
  std::vector<IndexLookup::PlannedPiece> pieces;
  auto text = [&pieces](std::string_view t) { pieces.push_back({t.size(), 0, std::string(t)}); };
  if (plan.moves.empty()) return nullptr;
  text(kOpen);
  std::uint64_t at = kOpen.size();
  for (const SymbolsMoved::Move& m : plan.moves) {
    if (at != m.new_begin && !(at + kBetween.size() == m.new_begin && pieces.size() > 1)) return nullptr;
    if (at != m.new_begin) text(kBetween);
    pieces.push_back({m.old_end - m.old_begin, m.old_begin, std::nullopt});
    at = m.new_begin + (m.old_end - m.old_begin);
  }
  if (at + kBetween.size() != plan.appended_at) return nullptr;
  text(kBetween);
  text(plan.appended);
  text(kClose);
  return IndexLookup::laid_out_table(dir, std::move(laid_out), old, std::move(pieces));
}

namespace {

// A table laid out in memory a moment ago has its blocks as summed: none is
// checked again as it is read.
void mark_blocks_sound(TableChecks& checks) {
  for (std::size_t b = 0; b < checks.block_count; ++b) checks.blocks[b].store(1, std::memory_order_relaxed);
}

}  // namespace

std::shared_ptr<const IndexLookup> IndexLookup::laid_out_table(const fs::path& dir,
                                                               std::shared_ptr<const MappedTable> memory, int old,
                                                               std::vector<PlannedPiece> pieces) {
  auto table = planned_table(dir, std::move(memory), old, std::move(pieces));
  if (!table) return nullptr;
  mark_blocks_sound(*table->state_->checks);
  return table;
}

std::shared_ptr<const IndexLookup> IndexLookup::laid_out_in_place(const fs::path& dir,
                                                                  std::shared_ptr<const MappedTable> memory) {
  if (!memory || memory->mapping.text().size() < sizeof(Header)) return nullptr;
  auto state = std::make_unique<State>();
  std::memcpy(&state->header, memory->mapping.text().data(), sizeof(Header));
  state->file = std::move(memory);
  auto table = opened(dir, std::move(state));
  if (!table) return nullptr;
  mark_blocks_sound(*table->state_->checks);
  return std::make_shared<const IndexLookup>(std::move(*table));
}

namespace {

// The digests of the scans' elements, lent to what is made through a table
// laid out from them: moved rather than copied (tens of megabytes on a
// large tree), as that waits for them. Nothing reads the scans' digests
// until the table is in place, when take_back_digests gives them back for
// the table's own digests file, while what they were lent to still runs.
std::shared_ptr<const ElementDigests> lend_digests(std::array<ScannedStore, kStores>& scans) {
  auto made = std::make_shared<ElementDigests>();
  for (std::size_t s = 0; s < made->stores.size(); ++s) made->stores[s] = std::move(scans[s].digests);
  return made;
}
void take_back_digests(std::array<ScannedStore, kStores>& scans, const std::shared_ptr<const ElementDigests>& lent) {
  if (!lent) return;
  for (std::size_t s = 0; s < lent->stores.size(); ++s) scans[s].digests = lent->stores[s];
}

// What is told of a table made beside the writing of symbols.json once it
// is written aside: where the table and that version ended up, told
// whatever becomes of them (none when either was not put in place).
class PlacedTeller {
 public:
  PlacedTeller() = default;
  PlacedTeller(const PlacedTeller&) = delete;
  PlacedTeller& operator=(const PlacedTeller&) = delete;
  ~PlacedTeller() { tell(); }
  // Tells what became of them (once; else as it goes).
  void tell() {
    if (!told_) placed_.set_value(in_place_);
    told_ = true;
  }
  // The table's file as written aside at `temporary`; false when it cannot
  // be stated (nothing is to be told of it then).
  bool aside(const fs::path& temporary) { return ::stat(temporary.c_str(), &aside_) == 0; }
  [[nodiscard]] std::shared_future<std::optional<PlacedTable>> future() { return placed_.get_future().share(); }
  // The new version of symbols.json, stamped `symbols`, is in place.
  void symbols_placed(const core::FileStamp& symbols) { in_place_ = PlacedTable{{}, symbols}; }
  // Once the table was put in place (`made`): whether it is the one told
  // of (its file, held open by what was told of it, cannot have given its
  // inode to another).
  void table_placed(const fs::path& dir, bool made) {
    struct stat there {};
    if (!made || !in_place_ || ::stat((dir / kLookupFileName).c_str(), &there) != 0 || there.st_dev != aside_.st_dev ||
        there.st_ino != aside_.st_ino)
      in_place_.reset();
    else in_place_->table = core::file_stamp_of(there);
  }

 private:
  std::promise<std::optional<PlacedTable>> placed_;
  std::optional<PlacedTable> in_place_;
  struct stat aside_ {};
  bool told_ = false;
};

}  // namespace

bool update_index_lookup_as_planned(const fs::path& dir, LookupBase base, const SymbolsPlan& plan,
                                    const std::function<std::optional<struct stat>()>& written,
                                    const PlannedTableUse& use) {
  LookupBase::Scan scan;
  bool others = true;
  bool planned = false;
  {
    core::Beside other_lists([&] {
      for (std::size_t s = 1; s < kStores && others; ++s) others = LookupBase::other_list(dir, *base.state_, s, scan);
    });
    planned = LookupBase::plan_symbols(*base.state_, plan, scan);
  }
  // The version replaced stays open for what reads the table made beside.
  Fd old;
  if (use) old = Fd(::fcntl(LookupBase::symbols_fd(*base.state_), F_DUPFD_CLOEXEC, 0));
  base.state_.reset();  // the old table's mapping goes before the new file is written
  const std::uint64_t size = plan.appended_at + plan.appended.size() + 2;
  PlacedTeller teller;
  std::shared_ptr<const IndexLookup> told;
  const TableLaidOut laid_out = [&](std::shared_ptr<const MappedTable> memory) {
    if ((told = LookupBase::planned_table(dir, std::move(memory), plan, old.get())))
      use(told, core::file_stamp_of(plan.before), teller.future());
  };
  const bool made = planned && others && write_scanned(dir, scan.header, scan.scans, [&](Header& header, const fs::path& temporary) {
           if (told) (void)teller.aside(temporary);
           const auto st = written();
           if (!st || static_cast<std::uint64_t>(st->st_size) != size) return false;
           header.stamps[0] = stamp_of(*st);
           if (told) teller.symbols_placed(core::file_stamp_of(*st));
           return true;
         }, use && old.get() >= 0 ? laid_out : TableLaidOut{});
  teller.table_placed(dir, made);
  return made;
}

core::Result<SymbolsReplaced> replace_symbols_and_lookup(const fs::path& dir, const std::vector<std::string>& files,
                                                         const std::function<std::vector<SymbolEntry>()>& make_added,
                                                         std::optional<LookupBase>& base, SymbolsMoved& moved,
                                                         const PlannedTableUse& use) {
  // The status of the new version once in place, which the table made
  // beside waits for before it is put in place too.
  std::promise<std::optional<struct stat>> placed;
  std::shared_future<std::optional<struct stat>> placed_status = placed.get_future().share();
  std::future<bool> made;
  if (base)
    moved.planned = [&](const SymbolsPlan& plan) {
      auto held = std::make_shared<std::pair<SymbolsPlan, std::string>>(plan, std::string(plan.appended));
      held->first.appended = held->second;
      made = core::run_beside([&dir, table = std::move(*base), held, placed_status, &use]() mutable {
        return update_index_lookup_as_planned(dir, std::move(table), held->first,
                                              [&placed_status] { return placed_status.get(); }, use);
      });
      base.reset();
    };
  auto written = replace_changed_symbols_of_files(dir / kStoreFiles[0], files, make_added, &moved);
  moved.planned = nullptr;
  placed.set_value(written && *written && moved.placed ? std::optional<struct stat>(moved.after) : std::nullopt);
  const bool lookup_made = made.valid() && made.get();
  if (!written) return std::unexpected(written.error());
  return SymbolsReplaced{*written, lookup_made};
}

// ---- the table after a generate that copied entries ------------------------

namespace {

// Whether the table `old` (held open) is the one in place and still
// describes every list there now, its arrays sound and its digests beside
// it: a run that left every list as it was then leaves the table too.
// `digests_proven` is set once its digests are found so, and spares the
// next question reading them again.
bool describes_lists_now(const fs::path& dir, int table_fd, const Header& header, const std::function<bool()>& sound,
                         std::atomic<bool>& digests_proven) {
  struct stat held {}, placed {};
  if (::fstat(table_fd, &held) != 0 || ::stat((dir / kLookupFileName).c_str(), &placed) != 0 ||
      !(core::file_stamp_of(held) == core::file_stamp_of(placed)))
    return false;
  for (std::size_t s = 0; s < kStores; ++s) {
    Stamp now{};
    Fd fd(::open((dir / kStoreFiles[s]).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() >= 0) {
      struct stat st {};
      if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
      now = stamp_of(st);
    } else if (errno != ENOENT) {
      return false;
    }
    if (!(now == header.stamps[s])) return false;
  }
  if (!sound()) return false;
  if (digests_proven.load(std::memory_order_acquire)) return true;
  if (!mapped_symbol_digests(dir, core::file_stamp_of(held), header.counts[0])) return false;
  digests_proven.store(true, std::memory_order_release);
  return true;
}

}  // namespace

bool write_index_lookup(const fs::path& dir, ElementDigests& digests, const SymbolsSplice& splice,
                        std::optional<IndexLookup> before, const PlannedTableWithDigests& use, ListsScanned* lists) {
  Header header{};
  std::array<ScannedStore, kStores> scans;
  bool shifted = false;
  // Every list as the table describes it: it stays, its records shifted by
  // nothing. Its digests are not read back: what the term index would need
  // them for, it reads from the lists.
  if (before && describes_lists_now(
                    dir, before->state_->file->fd.get(), before->state_->header,
                    [&before] {
                      const IndexLookup::State& old = *before->state_;
                      return old.sound(old.layout.small_end, old.layout.total - old.layout.small_end);
                    },
                    before->state_->digests_proven)) {
    digests = {};
    return true;
  }
  if (before) {
    const IndexLookup::State& old = *before->state_;
    const std::size_t n = old.header.counts[0];
    struct stat st {};
    if (::fstat(old.file->fd.get(), &st) == 0) {
      if (auto old_digests = read_symbol_digests(dir, core::file_stamp_of(st), n)) {
        shifted = shifted_symbols(
            dir, splice, nullptr, *before, old.header,
            [&old] { return old.sound(old.layout.small_end, old.layout.total - old.layout.small_end); },
            old.section<ElementRecord>(old.layout.elements[0], n), old.section<HashRecord>(old.layout.name_hashes, n),
            old.section<HashRecord>(old.layout.id_hashes, n), *old_digests, header, scans[0]);
      }
    }
    before.reset();
  }
  if (!shifted) {
    header = {};
    scans[0] = {};
  }
  // symbols.json made whole: its records as its writer scanned them.
  bool scanned = false;
  if (!shifted && splice.scanned) {
    scanned = SymbolsScannedUse::take(dir, *splice.scanned, splice.to, header, scans[0]);
    if (!scanned) {
      header = {};
      scans[0] = {};
    }
  }
  if (scanned && use) {
    // What is made through the table is told it laid out in memory, read
    // through the lists in place, before it is written, and told where it
    // ended up once it is in place, before its digests are written beside
    // it.
    PlacedTeller teller;
    bool placed = false;
    std::shared_ptr<const IndexLookup> told;
    std::shared_ptr<const ElementDigests> lent;
    const TableLaidOut laid_out = [&](std::shared_ptr<const MappedTable> memory) {
      if ((told = IndexLookup::laid_out_in_place(dir, std::move(memory)))) {
        teller.symbols_placed(splice.to);
        use(told, lent = lend_digests(scans), splice.to, teller.future());
      }
    };
    write_lookup_with_digests(
        dir, digests, header, scans, true,
        [&](Header&, const fs::path& temporary) {
          if (told) (void)teller.aside(temporary);
          return placed = true;
        },
        laid_out,
        [&] {
          teller.table_placed(dir, placed);
          teller.tell();
          take_back_digests(scans, lent);
        },
        lists);
    teller.table_placed(dir, placed);
    if (!placed) remove_index_lookup(dir);
  } else {
    write_lookup_with_digests(dir, digests, header, scans, shifted || scanned, {}, {}, {}, lists);
  }
  if (scanned) SymbolsScannedUse::served(*splice.scanned, digests.table != std::array<std::uint64_t, 5>{});
  return shifted && digests.table != std::array<std::uint64_t, 5>{};
}

bool write_index_lookup_as_planned(const fs::path& dir, ElementDigests& digests, const SymbolsSplice& planned,
                                   const std::vector<std::string>& texts, const std::optional<IndexLookup>& before,
                                   const std::function<void()>& lists_written,
                                   const std::function<const SymbolsSplice*()>& written,
                                   const PlannedTableWithDigests& use) {
  digests = {};
  if (!before || planned.stretches.empty()) return false;
  Header header{};
  std::array<ScannedStore, kStores> scans;
  const IndexLookup::State& old = *before->state_;
  const auto sound = [&old] { return old.sound(old.layout.small_end, old.layout.total - old.layout.small_end); };
  // symbols.json kept in place, and every other list as the table describes
  // it: the table stays, as write_index_lookup leaves it. (A new version,
  // not in place yet, leaves the old one there: the lists as they are now
  // say nothing of it.) Whether they are is known once they are written.
  const bool kept_in_place = planned.kept_in_place();
  const std::size_t n = old.header.counts[0];
  struct stat st {};
  if (::fstat(old.file->fd.get(), &st) != 0) return false;
  // The other lists, once written: a list the old table describes, and the
  // elements of files.json its writer kept, are taken from that table.
  const auto scanned_lists = [&] {
    const auto kept = mapped_list_digests(dir, core::file_stamp_of(st), old.header.counts[1], old.header.counts[2]);
    const TableBefore table{old.header, old.layout, old.file->mapping.text(),
                            [&old](std::size_t at, std::size_t size) { return old.sound(at, size); }, kept.get()};
    return ListsScannedUse::scanned(dir, table);
  };
  // With symbols.json kept, they are scanned beside the taking of its
  // sections, which reads nothing of them (and is done for nothing when
  // every list stands: then none is given).
  std::future<std::unique_ptr<ListsScanned>> lists_scanned;
  if (kept_in_place)
    lists_scanned = core::run_beside([&]() -> std::unique_ptr<ListsScanned> {
      lists_written();
      if (describes_lists_now(dir, old.file->fd.get(), old.header, sound, old.digests_proven)) return nullptr;
      return scanned_lists();
    });
  // The records of symbols.json read nothing of the other lists: they are
  // shifted while those are still being written, and only their scans wait.
  // With symbols.json kept as the old table describes it, its sections of
  // the symbols are taken as they stand: they would be made again byte for
  // byte, and only the other lists' sections change.
  bool taken = false;
  {
    auto old_digests = read_symbol_digests(dir, core::file_stamp_of(st), n);
    if (!old_digests) return false;
    taken = kept_in_place && old.header.stamps[0] == stamp_of_file(planned.from) &&
            taken_symbols(
                old.file->mapping.text(), old.header, old.layout,
                [&old](std::size_t at, std::size_t size) { return old.sound(at, size); }, *old_digests, scans[0]);
    if (!taken &&
        !shifted_symbols(
            dir, planned, &texts, *before, old.header, sound,
            old.section<ElementRecord>(old.layout.elements[0], n), old.section<HashRecord>(old.layout.name_hashes, n),
            old.section<HashRecord>(old.layout.id_hashes, n), *old_digests, header, scans[0]))
      return false;
  }
  // The old table's arrays were read whole, to check them and to shift
  // the records: the pages go until something reads them again (those
  // taken, once they are laid out in the new table).
  if (!taken) old.file->mapping.let_pages_go(old.layout.small_end, old.layout.total - old.layout.small_end);
  std::unique_ptr<ListsScanned> lists;
  if (kept_in_place) {
    lists = lists_scanned.get();
    if (!lists) return false;  // every list stands, and so does the table
  } else {
    lists_written();
    lists = scanned_lists();
  }
  const std::uint64_t size = planned.stretches.back().end + 2;
  bool placed = false;
  PlacedTeller teller;
  // The new version as the stretches tile it: "[\n", each joined to the
  // next by ",\n", then "\n]".
  const auto pieces = [&planned, &texts] {
    std::vector<IndexLookup::PlannedPiece> out;
    out.push_back({2, 0, std::string("[\n")});
    for (std::size_t k = 0; k < planned.stretches.size(); ++k) {
      const SymbolsSplice::Stretch& stretch = planned.stretches[k];
      if (k > 0) out.push_back({2, 0, std::string(",\n")});
      const std::uint64_t length = stretch.end - stretch.begin;
      if (stretch.old_end != 0) out.push_back({length, stretch.old_begin, std::nullopt});
      else out.push_back({length, 0, texts[k]});
    }
    out.push_back({2, 0, std::string("\n]")});
    return out;
  };
  // What is made through the table is told it laid out in memory, before
  // it is written, and told where it ended up once it is in place, before
  // its digests are written beside it.
  std::shared_ptr<const IndexLookup> told;
  std::shared_ptr<const ElementDigests> lent;
  const TableLaidOut laid_out = [&](std::shared_ptr<const MappedTable> memory) {
    // The sections taken are in the new table now.
    if (taken) old.file->mapping.let_pages_go(old.layout.small_end, old.layout.total - old.layout.small_end);
    if ((told = IndexLookup::laid_out_table(dir, std::move(memory), old.fds[0].get(), pieces())))
      use(told, lent = lend_digests(scans), planned.from, teller.future());
  };
  write_lookup_with_digests(
      dir, digests, header, scans, true,
      [&](Header& h, const fs::path& temporary) {
        if (told) (void)teller.aside(temporary);
        const SymbolsSplice* done = written();
        if (!done || !(done->from == planned.from) || done->stretches != planned.stretches ||
            static_cast<std::uint64_t>(done->to.size) != size)
          return false;
        h.stamps[0] = stamp_of_file(done->to);
        if (told) teller.symbols_placed(done->to);
        return placed = true;
      },
      use ? laid_out : TableLaidOut{},
      [&] {
        teller.table_placed(dir, placed);
        teller.tell();
        take_back_digests(scans, lent);
      },
      lists.get());
  teller.table_placed(dir, placed);
  if (!placed) digests = {};
  return placed && digests.table != std::array<std::uint64_t, 5>{};
}

}  // namespace lorvex
