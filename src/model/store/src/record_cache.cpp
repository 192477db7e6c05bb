/*
 * Encodes toml value trees as compact tagged bytes and keeps them, one per shard name, in a set of
 * bucket files chosen by a hash of the name. RecordCache owns its entries and can change them:
 * put, drop and keep_only mark buckets dirty, and save rewrites those. KeptEntries reads the same
 * files without copying entries out, from one mapped block or by later reads through descriptors
 * it keeps open. Both go through the same header and index parsers, which refuse a file of another
 * executable or layout, or one whose checksum or sizes disagree, so that damage shows as missing
 * entries. KeptListing stores a folder's sorted names beside the buckets, valid for one file
 * stamp.
 */
#include "record_cache.hpp"

#include "model/store/cache_hold.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <type_traits>
#include <unordered_set>

#include "core/bytes.hpp"
#include "core/descriptor.hpp"
#include "core/fnv.hpp"
#include "core/fs.hpp"
#include "core/worker_pool.hpp"

namespace fs = std::filesystem;

namespace model::store {

namespace {
// Per thread, so a hold taken here does not stop a save made on another thread, pool workers
// included.
thread_local bool t_cache_writes_held = false;
}  // namespace

// Remembers the state it found, so holds nest: an inner hold made while the flag is set puts back
// true when it ends, and the outermost one puts back false. It must end on the thread that made
// it, in reverse order of making.
CacheWritesHeld::CacheWritesHeld() : outer_(t_cache_writes_held) { t_cache_writes_held = true; }
CacheWritesHeld::~CacheWritesHeld() { t_cache_writes_held = outer_; }
bool CacheWritesHeld::on_this_thread() { return t_cache_writes_held; }

}  // namespace model::store

namespace model::store::detail {

namespace {

// Opens the header line of a bucket file, followed by the version and the executable. A change of
// hash, bucket count or byte layout needs a new kVersion wherever the executable string could stay
// the same.
constexpr std::string_view kMagic = "kavel-record-cache";
constexpr std::string_view kVersion = "2";
constexpr std::string_view kListingVersion = "1";
constexpr std::int64_t kStampGrain = 2'000'000'000;  // two seconds, as the stat cache
// Bounds the recursion over damaged bytes, which could otherwise nest until the stack runs out.
// The root is at depth 0, so depth 64 is still read and 65 is refused.
constexpr int kMaxDepth = 64;

// Texts carry a 32-bit length.
void put_text(std::string& out, std::string_view text) { core::put_text<std::uint32_t>(out, text); }

// The inverse of append_value_tree. On false `out` may be half filled, so the caller has to
// discard it.
bool read_value(core::ByteReader& in, toml::Value& out, int depth) {
  if (depth > kMaxDepth) return false;
  const auto tag = in.take<std::uint8_t>();
  if (in.failed()) return false;
  // One byte carries two things: the kind in the low seven bits and the sorted flag in the high
  // bit. A number that is no known kind ends in the default case.
  const auto kind = static_cast<toml::Kind>(tag & 0x7f);
  out.kind = kind;
  out.sorted = (tag & 0x80) != 0;
  switch (kind) {
    case toml::Kind::String:
    case toml::Kind::Datetime:
      out.text = std::string(in.take_view<std::uint32_t>());
      break;
    case toml::Kind::Integer:
      out.integer = in.take<std::int64_t>();
      break;
    case toml::Kind::Float:
      out.floating = in.take<double>();
      break;
    case toml::Kind::Boolean: {
      const auto b = in.take<std::uint8_t>();
      // The writer puts 0 or 1 here, so another number means damage.
      if (b > 1) return false;
      out.boolean = b == 1;
      break;
    }
    case toml::Kind::Array: {
      const auto count = in.take<std::uint32_t>();
      // An item takes at least its tag byte, so a count larger than the bytes left is damage.
      // Checked before the resize, or a few bad bytes could ask for billions of items.
      if (!in.holds(count, 1)) return false;
      out.items.resize(count);
      for (auto& item : out.items)
        if (!read_value(in, item, depth + 1)) return false;
      break;
    }
    case toml::Kind::Table: {
      const auto count = in.take<std::uint32_t>();
      // The same bound for entries; loose, as an entry takes at least five bytes: four of key
      // length and one tag.
      if (!in.holds(count, 1)) return false;
      out.entries.resize(count);
      for (auto& entry : out.entries) {
        entry.key = std::string(in.take_view<std::uint32_t>());
        if (in.failed() || !read_value(in, entry.value, depth + 1)) return false;
      }
      break;
    }
    default:
      return false;
  }
  return !in.failed();
}

// Steps over one value as read_value reads it.
bool skip_value(core::ByteReader& in, int depth) {
  // Keeps read_value's depth limit but builds nothing, and does not look at the value of a Boolean
  // byte. A kind added to the format must be added here too, or top_entry and value_tree_skim fail
  // on trees that hold it.
  if (depth > kMaxDepth) return false;
  const auto kind = static_cast<toml::Kind>(in.take<std::uint8_t>() & 0x7f);
  if (in.failed()) return false;
  switch (kind) {
    case toml::Kind::String:
    case toml::Kind::Datetime: (void)in.take_view<std::uint32_t>(); break;
    case toml::Kind::Integer: (void)in.take<std::int64_t>(); break;
    case toml::Kind::Float: (void)in.take<double>(); break;
    case toml::Kind::Boolean: (void)in.take<std::uint8_t>(); break;
    case toml::Kind::Array: {
      const auto count = in.take<std::uint32_t>();
      // Nothing is allocated by the count, so it needs no check beforehand: a damaged one ends the
      // loop at the first read past the end.
      for (std::uint32_t i = 0; !in.failed() && i < count; ++i)
        if (!skip_value(in, depth + 1)) return false;
      break;
    }
    case toml::Kind::Table: {
      const auto count = in.take<std::uint32_t>();
      for (std::uint32_t i = 0; !in.failed() && i < count; ++i) {
        (void)in.take_view<std::uint32_t>();
        if (!skip_value(in, depth + 1)) return false;
      }
      break;
    }
    default: return false;
  }
  return !in.failed();
}

// A static inside the function, so it exists before its first use whatever the start-up order;
// atomic because threads may read the clock while another moves it.
std::atomic<std::int64_t>& clock_offset() {
  static std::atomic<std::int64_t> offset{0};
  return offset;
}

// Two digits, so 7 gives "07.cache" and 42 gives "42.cache". Names are distinct for up to 100
// buckets: 107 would give "07.cache" again.
std::string bucket_file_name(std::size_t bucket) {
  const char digits[] = {static_cast<char>('0' + bucket / 10 % 10), static_cast<char>('0' + bucket % 10)};
  return std::string(digits, 2) + ".cache";
}

}  // namespace

// Writes a tag byte, then the payload: a text has a 32-bit length before it, arrays and tables a
// 32-bit count. An unsorted table with the one entry a = 5 takes 19 bytes: 1 tag, 4 count, 4 key
// length, 1 key, 1 tag, 8 integer. read_value, skip_value and value_tree_skim depend on this exact
// layout.
void append_value_tree(std::string& out, const toml::Value& value) {
  core::put_bytes(out, static_cast<std::uint8_t>(static_cast<std::uint8_t>(value.kind) | (value.sorted ? 0x80 : 0)));
  switch (value.kind) {
    case toml::Kind::String:
    case toml::Kind::Datetime:
      put_text(out, value.text);
      break;
    case toml::Kind::Integer:
      core::put_bytes(out, value.integer);
      break;
    case toml::Kind::Float:
      core::put_bytes(out, value.floating);
      break;
    case toml::Kind::Boolean:
      core::put_bytes(out, static_cast<std::uint8_t>(value.boolean ? 1 : 0));
      break;
    case toml::Kind::Array:
      core::put_bytes(out, static_cast<std::uint32_t>(value.items.size()));
      for (const auto& item : value.items) append_value_tree(out, item);
      break;
    case toml::Kind::Table:
      core::put_bytes(out, static_cast<std::uint32_t>(value.entries.size()));
      for (const auto& entry : value.entries) {
        put_text(out, entry.key);
        append_value_tree(out, entry.value);
      }
      break;
  }
}

// A tree that fails part way is dropped whole; no caller sees a partial value.
std::optional<toml::Value> read_value_tree(std::string_view bytes) {
  core::ByteReader in(bytes);
  toml::Value value;
  if (!read_value(in, value, 0) || !in.sound()) return std::nullopt;
  return value;
}

namespace {

// The reader standing at the value of the top table's entry `key`, with
// its kind; none when the bytes are damaged, the tree is no table, or the
// entry is missing.
std::optional<std::pair<core::ByteReader, toml::Kind>> top_entry(std::string_view bytes, std::string_view key) {
  // Works on the raw bytes, stepping over entries before the wanted one without building them. The
  // reader is returned by value and has already passed the tag, so the caller takes the payload
  // next. If a key occurs twice, the first one counts.
  core::ByteReader in(bytes);
  if (static_cast<toml::Kind>(in.take<std::uint8_t>() & 0x7f) != toml::Kind::Table) return std::nullopt;
  const auto count = in.take<std::uint32_t>();
  for (std::uint32_t i = 0; !in.failed() && i < count; ++i) {
    const std::string_view name = in.take_view<std::uint32_t>();
    if (!in.failed() && name == key) {
      const auto kind = static_cast<toml::Kind>(in.take<std::uint8_t>() & 0x7f);
      if (in.failed()) return std::nullopt;
      return std::pair{in, kind};
    }
    if (!skip_value(in, 1)) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

// The view points into `bytes` and is good only as long as they are. A Datetime under the key
// gives none, although it is stored the same way.
std::optional<std::string_view> value_tree_text(std::string_view bytes, std::string_view key) {
  auto entry = top_entry(bytes, key);
  if (!entry || entry->second != toml::Kind::String) return std::nullopt;
  const std::string_view text = entry->first.take_view<std::uint32_t>();
  if (entry->first.failed()) return std::nullopt;
  return text;
}

std::optional<std::int64_t> value_tree_integer(std::string_view bytes, std::string_view key) {
  auto entry = top_entry(bytes, key);
  if (!entry || entry->second != toml::Kind::Integer) return std::nullopt;
  const auto value = entry->first.take<std::int64_t>();
  if (entry->first.failed()) return std::nullopt;
  return value;
}

// Builds a small tree of the few keys listed here, in the order the full tree has them, which
// value_tree_text and value_tree_integer can read like any other. Damaged bytes or a root that is
// no table give an empty string; a table with none of the keys gives a table of count 0.
std::string value_tree_skim(std::string_view bytes) {
  static constexpr std::string_view kKeys[] = {"issue_id", "status", "sort_order"};
  core::ByteReader in(bytes);
  if (static_cast<toml::Kind>(in.take<std::uint8_t>() & 0x7f) != toml::Kind::Table) return {};
  const auto count = in.take<std::uint32_t>();
  std::string entries;
  std::uint32_t kept = 0;
  for (std::uint32_t i = 0; !in.failed() && i < count; ++i) {
    const std::string_view name = in.take_view<std::uint32_t>();
    const std::string_view value = in.rest();
    if (in.failed() || !skip_value(in, 1)) return {};
    if (std::ranges::find(kKeys, name) == std::end(kKeys)) continue;
    put_text(entries, name);
    // `value` began at the entry's tag and skip_value has moved past its end, so the difference is
    // the entry's encoded length. With 50 bytes left before and 41 after, 9 are copied: an integer
    // with its tag.
    entries.append(value.substr(0, value.size() - in.left()));
    ++kept;
  }
  if (in.failed()) return {};
  std::string out;
  // The count comes before the entries but is known only after the loop, hence the separate
  // `entries` string. The sorted flag is not carried over.
  core::put_bytes(out, static_cast<std::uint8_t>(toml::Kind::Table));
  core::put_bytes(out, kept);
  return out.append(entries);
}

fs::path RecordCache::folder_for(const fs::path& store_dir, std::string_view kind) {
  return store_dir / "cache" / "records" / std::string(kind);
}

// Part of the format on disk: a name is looked for only in the bucket this gives, so writers and
// readers must share the hash and the count.
std::size_t RecordCache::bucket_of(std::string_view name) { return core::fnv1a64(name) % kRecordCacheBuckets; }

std::int64_t RecordCache::scan_clock_ns() { return git::StoreStatCache::scan_clock_ns() + clock_offset().load(); }

void RecordCache::move_clock_for_test(std::int64_t by_ns) { clock_offset() += by_ns; }

// Tells whether a stamp is old enough that a later change to the file would show in it. The scan's
// start is rounded down to a two-second step and both times must lie strictly before that: for a
// scan at 7.5 s the limit is 6 s, so 5.9 s is settled and 6.0 s is not.
bool RecordCache::settled(const core::FileStamp& stamp, std::int64_t scan_start_ns) {
  std::int64_t limit = scan_start_ns - scan_start_ns % kStampGrain;
  // The remainder rounds toward zero, so a negative time would be rounded up: -3 s gives -2 s. One
  // more step down makes it -4 s.
  if (scan_start_ns < 0 && scan_start_ns % kStampGrain != 0) limit -= kStampGrain;
  return stamp.mtime_ns < limit && stamp.ctime_ns < limit;
}

// Lays a file out as header line, index, then the trees in index order. Keeping the trees out of
// the index lets a reader learn the stamps and skims without reading them.
std::string RecordCache::encode_bucket(const std::unordered_map<std::string, Entry>& entries,
                                       std::string_view executable) {
  std::vector<const std::pair<const std::string, Entry>*> sorted;
  sorted.reserve(entries.size());
  for (const auto& item : entries) sorted.push_back(&item);
  // parse_bucket_index refuses names that do not rise, and an unordered_map has no order of its
  // own.
  std::ranges::sort(sorted, {}, [](const auto* item) -> const std::string& { return item->first; });
  std::string index;
  std::size_t trees = 0;
  for (const auto* item : sorted) {
    const auto& [name, entry] = *item;
    put_text(index, name);
    core::put_bytes(index, entry.stamp.dev);
    core::put_bytes(index, entry.stamp.ino);
    core::put_bytes(index, entry.stamp.size);
    core::put_bytes(index, entry.stamp.mtime_ns);
    core::put_bytes(index, entry.stamp.ctime_ns);
    index.append(reinterpret_cast<const char*>(entry.blob.data()), entry.blob.size());
    put_text(index, value_tree_skim(entry.tree));
    // No offset is stored: the reader adds up these sizes, so the trees must be appended in this
    // same order with nothing between them.
    core::put_bytes(index, static_cast<std::uint32_t>(entry.tree.size()));
    core::put_bytes(index, core::fnv1a64_words(entry.tree));
    trees += entry.tree.size();
  }
  std::string out;
  out.reserve(index.size() + trees + 128);
  out.append(kMagic).append(" ").append(kVersion).append(" ").append(executable).append(" ");
  out.append(std::to_string(entries.size())).append(" ").append(std::to_string(index.size())).append(" ");
  out.append(core::fnv1a64_words_hex(index)).append("\n");
  out.append(index);
  for (const auto* item : sorted) out.append(item->second.tree);
  return out;
}

namespace {

// Where a bucket file's index lies, as its header line says.
struct BucketHeader {
  std::size_t count = 0;
  // Offset in the file of the first byte after the header's newline.
  std::size_t index_at = 0;
  std::size_t index_size = 0;
  std::uint64_t check = 0;  // of the index
};

// Testing `out` against the limit before the next digit keeps the product from overflowing for
// limits the size of a file. With limit 500, "5001" is refused by the last test and "50012" at its
// fifth digit. On false `out` holds no usable number.
bool read_decimal(std::string_view text, std::size_t limit, std::size_t& out) {
  out = 0;
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9' || out > limit) return false;
    out = out * 10 + static_cast<std::size_t>(c - '0');
  }
  return out <= limit;
}

// The header of a bucket file of `file_size` bytes whose first bytes are
// `bytes`; none when it is not this executable's of this layout.
std::optional<BucketHeader> parse_bucket_header(std::string_view bytes, std::string_view executable,
                                                std::size_t file_size) {
  // `bytes` may be just the start of the file, but the whole header line has to be in it.
  const auto line_end = bytes.find('\n');
  if (line_end == std::string_view::npos || executable.empty()) return std::nullopt;
  std::string expected;
  // The space after the executable matters: without it "abc" would also match a file written by
  // "abcd".
  expected.append(kMagic).append(" ").append(kVersion).append(" ").append(executable).append(" ");
  const std::string_view header = bytes.substr(0, line_end);
  if (!header.starts_with(expected)) return std::nullopt;
  std::string_view rest = header.substr(expected.size());
  BucketHeader out;
  out.index_at = line_end + 1;
  const auto first = rest.find(' ');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = rest.find(' ', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  // The index size is held to what follows the header, so index_at + index_size cannot pass the
  // file's end, and callers add the two without checking again.
  if (!read_decimal(rest.substr(0, first), file_size, out.count) ||
      !read_decimal(rest.substr(first + 1, second - first - 1), file_size - out.index_at, out.index_size))
    return std::nullopt;
  const std::string_view check = rest.substr(second + 1);
  if (check.size() != 16) return std::nullopt;
  for (char c : check) {
    // Exactly 16 lowercase hex digits are taken, four bits each, which fill the 64-bit check.
    const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    if (digit < 0) return std::nullopt;
    out.check = out.check << 4 | static_cast<std::uint64_t>(digit);
  }
  return out;
}

// The entries of a bucket file's index, in place: `take(name, view)` for
// each, the views pointing into `index` and their trees placed after it in
// a file of `file_size` bytes. False, with perhaps some taken, when the
// index is not whole or does not fit the file.
template <class Take>
bool parse_bucket_index(std::string_view index, const BucketHeader& header, std::size_t file_size, Take take) {
  // Covers the index but not the header's count or the trees; the tests below catch a wrong count,
  // and the trees have their own checksums.
  if (core::fnv1a64_words(index) != header.check) return false;
  core::ByteReader in(index);
  // The first tree starts where the index ends. With index_at 60, an index of 300 bytes and trees
  // of 50 and 70, they lie at 360 and 410 and the file must be 480 bytes long.
  std::uint64_t tree_at = header.index_at + header.index_size;
  std::string_view last;
  for (std::size_t i = 0; i < header.count; ++i) {
    const std::string_view name = in.take_view<std::uint32_t>();
    KeptEntries::View view;
    view.stamp.dev = in.take<std::uint64_t>();
    view.stamp.ino = in.take<std::uint64_t>();
    view.stamp.size = in.take<std::int64_t>();
    view.stamp.mtime_ns = in.take<std::int64_t>();
    view.stamp.ctime_ns = in.take<std::int64_t>();
    for (auto& byte : view.blob) byte = in.take<unsigned char>();
    view.skim = in.take_view<std::uint32_t>();
    view.tree_size = in.take<std::uint32_t>();
    view.tree_check = in.take<std::uint64_t>();
    // Names in strictly rising order: none twice.
    if (in.failed() || (i > 0 && !(last < name))) return false;
    last = name;
    view.tree_at = tree_at;
    tree_at += view.tree_size;
    // Tested before `take`, so a view handed out does not reach past the file's end.
    if (tree_at > file_size) return false;
    take(name, view);
  }
  // A file cut short or with bytes added is refused here, even when the caller has read no more
  // than its index.
  return in.sound() && tree_at == file_size;
}

}  // namespace

// All or nothing: one tree with a wrong checksum gives up the bucket. Entries own copies of their
// trees, so `bytes` may go afterwards.
std::optional<std::unordered_map<std::string, RecordCache::Entry>> RecordCache::decode_bucket(
    std::string_view bytes, std::string_view executable) {
  const auto header = parse_bucket_header(bytes, executable, bytes.size());
  if (!header) return std::nullopt;
  std::unordered_map<std::string, Entry> entries;
  entries.reserve(header->count);
  bool trees_whole = true;
  const bool whole = parse_bucket_index(
      bytes.substr(header->index_at, header->index_size), *header, bytes.size(),
      [&](std::string_view name, const KeptEntries::View& view) {
        const std::string_view tree = bytes.substr(view.tree_at, view.tree_size);
        if (core::fnv1a64_words(tree) != view.tree_check) trees_whole = false;
        entries.emplace(std::string(name), Entry{view.stamp, view.blob, std::string(tree)});
      });
  if (!whole || !trees_whole) return std::nullopt;
  return entries;
}

namespace {

constexpr std::string_view kListingMagic = "kavel-record-listing";
constexpr std::string_view kListingFile = "listing";

// The kind and layout of the listing file, and the build that wrote it.
std::string listing_tag(std::string_view executable) {
  std::string out;
  out.append(kListingMagic).append(" ").append(kListingVersion).append(" ").append(executable);
  return out;
}

}  // namespace

// Gives the names only if the file was saved under a stamp equal to `stamp`, and a single bad line
// refuses them all.
std::optional<std::vector<std::string>> KeptListing::load(const fs::path& folder, std::string_view executable,
                                                          const core::FileStamp& stamp) {
  if (executable.empty()) return std::nullopt;
  const auto read = git::read_stamped_file(folder / std::string(kListingFile), listing_tag(executable));
  if (!read || !(read->stamp == stamp)) return std::nullopt;
  const std::string_view body = read->body();
  const std::size_t count = read->count;
  std::vector<std::string> names;
  // The count comes from the file; a name takes at least one byte, so the body's size caps what a
  // damaged count can reserve.
  names.reserve(std::min(count, body.size()));
  for (std::size_t at = 0; at < body.size();) {
    const auto end = body.find('\n', at);
    // Each name ends in a newline, so a last line without one means the body was cut short.
    if (end == std::string_view::npos || end == at) return std::nullopt;
    const std::string_view name = body.substr(at, end - at);
    // Strictly rising, so "b" after "b" or after "c" is refused, and the result is sorted with no
    // name twice.
    if (name.find('/') != std::string_view::npos || (!names.empty() && !(names.back() < name))) return std::nullopt;
    names.emplace_back(name);
    at = end + 1;
  }
  if (names.size() != count) return std::nullopt;
  return names;
}

// Names must come in strictly rising byte order; that is not checked here, but load refuses the
// file otherwise. A name that load could not read back, being empty or holding a slash or newline,
// stops the save.
void KeptListing::save(const fs::path& folder, std::string_view executable, const core::FileStamp& stamp,
                       const std::vector<std::string>& names) {
  if (CacheWritesHeld::on_this_thread()) return;
  if (executable.empty()) return;
  std::string body;
  for (const auto& name : names) {
    if (name.empty() || name.find_first_of("/\n") != std::string::npos) return;
    body.append(name).append("\n");
  }
  git::write_stamped_file(folder / std::string(kListingFile), listing_tag(executable), stamp, names.size(), body);
}

namespace {

// What an index read takes of a bucket file at first: its header line and
// the start of the index; the rest of the index follows in one more read.
constexpr std::size_t kFirstRead = 4096;

}  // namespace

// The descriptors stay open after load because tree() may still read through them; a bucket file
// replaced by name meanwhile still reads as the one whose index was parsed.
KeptEntries::OpenFiles::~OpenFiles() {
  for (const int fd : fds)
    if (fd >= 0) ::close(fd);
}

// A failed mapping is shown by `data` staying null, which the caller must test. Zero bytes cannot
// be mapped, so a caller asks for at least one.
KeptEntries::Block::Block(std::size_t bytes) {
  void* mapped = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return;
  data = static_cast<char*>(mapped);
  size = bytes;
}

KeptEntries::Block::~Block() {
  if (data != nullptr) ::munmap(data, size);
}

namespace {

// What a search of the trees reads at a time (trees that fit are read
// together; a larger one alone).
constexpr std::size_t kScanPiece = 32 * 1024;

}  // namespace

// A bucket whose file is missing, foreign or damaged is left out and the others are still used.
// Read::Whole takes in the trees as well; otherwise just header and index stay in memory, and
// Read::Holding also searches the trees for `text`.
KeptEntries KeptEntries::load(const fs::path& folder, std::string executable, Read read, std::string_view text) {
  // Items are constructed in mapped memory that is later unmapped without running a destructor.
  static_assert(std::is_trivially_destructible_v<Item>);
  KeptEntries kept;
  kept.executable_ = std::move(executable);
  if (!kept.enabled()) return kept;
  // First each file's header, for how much of it to read; then one block
  // for all of them, and each file read into its place by the thread that
  // parses it. No thread grows a heap of its own.
  struct File {
    int fd = -1;
    // `need` is how many bytes to read, `at` their place in the shared block, `first` the place of
    // the bucket's first item.
    std::size_t size = 0, need = 0, at = 0, first = 0;
    BucketHeader header;
  };
  std::array<File, kRecordCacheBuckets> files{};
  // Resetting sets `need` and the entry count to 0, so in the sums below the bucket takes no room,
  // and its fd of -1 makes the second pass skip it.
  const auto drop = [](File& file) {
    if (file.fd >= 0) ::close(file.fd);
    file = File{};
  };
  core::parallel_for(
      kRecordCacheBuckets,
      [&](std::size_t b) {
        File& file = files[b];
        // No file is an ordinary case: save removes the file of a bucket that has become empty.
        file.fd = ::open((folder / bucket_file_name(b)).c_str(), O_RDONLY | O_CLOEXEC);
        if (file.fd < 0) return;
        struct stat st{};
        std::array<char, kFirstRead> head;
        ssize_t got = -1;
        if (::fstat(file.fd, &st) == 0 && st.st_size > 0) {
          file.size = static_cast<std::size_t>(st.st_size);
          got = ::pread(file.fd, head.data(), std::min(file.size, head.size()), 0);
        }
        std::optional<BucketHeader> header;
        if (got > 0) header = parse_bucket_header(std::string_view(head.data(), static_cast<std::size_t>(got)),
                                                  kept.executable_, file.size);
        if (!header) return drop(file);
        file.header = *header;
        file.need = read == Read::Whole ? file.size : header->index_at + header->index_size;
      },
      8);
  std::size_t total = 0, count = 0;
  for (auto& file : files) {
    // Running sums give each bucket its own stretch: needs of 100, 0 and 250 start at 0, 100 and
    // 100, with 350 in all. The workers below can then write at once without a lock.
    file.at = total;
    file.first = count;
    total += file.need;
    count += file.header.count;
  }
  if (total == 0) return kept;
  kept.block_ = std::make_unique<Block>(total);
  // The count can be 0 while headers still need room, and a mapping of no bytes would fail.
  kept.items_ = std::make_unique<Block>(std::max<std::size_t>(count, 1) * sizeof(Item));
  // The descriptors are not yet in files_, so they have to be closed here by hand.
  if (kept.block_->data == nullptr || kept.items_->data == nullptr) {
    for (auto& file : files) drop(file);
    kept.block_.reset();
    kept.items_.reset();
    return kept;
  }
  kept.files_ = std::make_unique<OpenFiles>();
  Item* const items = reinterpret_cast<Item*>(kept.items_->data);
  core::parallel_for(
      kRecordCacheBuckets,
      [&](std::size_t b) {
        File& file = files[b];
        if (file.fd < 0) return;
        char* const at = kept.block_->data + file.at;
        if (!core::read_fully_at(file.fd, 0, at, file.need)) return drop(file);
        const std::string_view bytes(at, file.need);
        std::size_t k = file.first;
        const bool whole =
            parse_bucket_index(bytes.substr(file.header.index_at, file.header.index_size), file.header, file.size,
                               [&](std::string_view name, View view) {
                                 view.bucket = static_cast<std::uint32_t>(b);
                                 // True when the file was read whole. Otherwise the tree lies
                                 // beyond `bytes` and tree() checks it when it is asked for.
                                 if (view.tree_at + view.tree_size <= bytes.size())
                                   view.tree_checked =
                                       core::fnv1a64_words(bytes.substr(view.tree_at, view.tree_size)) == view.tree_check;
                                 std::construct_at(items + k++, name, view);
                               });
        // Items already built stay in the block, but ranges_ is not set for this bucket, so no
        // lookup reaches them.
        if (!whole) return drop(file);
        if (read == Read::Holding) {
          // The trees a piece at a time, in file order; a tree that does
          // not read back whole may hold anything.
          std::array<char, kScanPiece> piece;
          std::string large;
          for (std::size_t i = file.first; i < k;) {
            // Groups neighbouring trees into one read. With room for 32768 bytes, trees of 20000,
            // 10000 and 5000 are read as two and one; a first tree of 40000 is taken alone and
            // goes into `large`.
            std::size_t j = i, span = 0;
            while (j < k && (j == i || span + items[j].second.tree_size <= piece.size())) span += items[j++].second.tree_size;
            char* room = piece.data();
            if (span > piece.size()) {
              large.resize(span);
              room = large.data();
            }
            const bool read_whole = core::read_fully_at(file.fd, items[i].second.tree_at, room, span);
            for (std::size_t t = i; t < j; ++t) {
              View& view = items[t].second;
              if (!read_whole) continue;
              const std::string_view tree(room + (view.tree_at - items[i].second.tree_at), view.tree_size);
              if (core::fnv1a64_words(tree) != view.tree_check) continue;
              // The search is over encoded bytes, so a hit may lie in a key or a length: true
              // means perhaps, while false means the bytes do not occur in the tree.
              view.may_hold =
                  text.empty() || ::memmem(tree.data(), tree.size(), text.data(), text.size()) != nullptr;
            }
            i = j;
          }
        }
        // Set last, once the bucket has passed every check; each worker touches its own `b`. The
        // view points into the mapping, which stays put when the KeptEntries object is moved.
        kept.bytes_[b] = bytes;
        kept.ranges_[b] = {file.first, k};
        kept.files_->fds[b] = file.fd;
      },
      8);
  return kept;
}

// The pointer is good while this object keeps its blocks. The binary search relies on the rising
// order that parse_bucket_index enforced.
const KeptEntries::View* KeptEntries::find(std::string_view name) const {
  const auto [first, last] = ranges_[RecordCache::bucket_of(name)];
  const Item* const begin = items() + first;
  const Item* const end = items() + last;
  const Item* const it = std::lower_bound(begin, end, name, [](const Item& item, std::string_view key) { return item.first < key; });
  return it == end || it->first != name ? nullptr : &it->second;
}

std::size_t KeptEntries::size() const {
  std::size_t n = 0;
  for (const auto& [first, last] : ranges_) n += last - first;
  return n;
}

// `listed` must be in byte order for the binary search. The result comes bucket by bucket, so it
// is not sorted as a whole.
std::vector<std::string> KeptEntries::names_not_in(const std::vector<std::string>& listed) const {
  std::vector<std::string> out;
  for (const auto& [first, last] : ranges_)
    for (std::size_t k = first; k < last; ++k)
      if (!std::ranges::binary_search(listed, items()[k].first, std::less<>{})) out.emplace_back(items()[k].first);
  return out;
}

// The view returned points either into the loaded block or into `room`, so `room` must be left
// alone while it is in use. None means the bytes could not be read or fail their checksum.
std::optional<std::string_view> KeptEntries::tree(const View& view, std::string& room) const {
  if (view.bucket >= kRecordCacheBuckets) return std::nullopt;
  const std::string_view bytes = bytes_[view.bucket];
  if (view.tree_at + view.tree_size <= bytes.size()) {
    const std::string_view tree = bytes.substr(view.tree_at, view.tree_size);
    if (view.tree_checked || core::fnv1a64_words(tree) == view.tree_check) return tree;
    return std::nullopt;
  }
  const int fd = files_ ? files_->fds[view.bucket] : -1;
  if (fd < 0) return std::nullopt;
  room.resize(view.tree_size);
  if (!core::read_fully_at(fd, view.tree_at, room.data(), view.tree_size)) return std::nullopt;
  if (core::fnv1a64_words(room) != view.tree_check) return std::nullopt;
  return std::string_view(room);
}

// Reads nothing yet; put, drop and keep_only bring in a bucket when they first need it.
RecordCache RecordCache::open(fs::path folder, std::string executable) {
  RecordCache cache;
  cache.folder_ = std::move(folder);
  cache.executable_ = std::move(executable);
  return cache;
}

RecordCache RecordCache::load(fs::path folder, std::string executable) {
  RecordCache cache = open(std::move(folder), std::move(executable));
  if (!cache.enabled()) return cache;
  // Each worker fills a different bucket, so no lock is needed.
  core::parallel_for(kRecordCacheBuckets, [&](std::size_t b) { cache.read_bucket(b); }, 8);
  return cache;
}

void RecordCache::read_bucket(std::size_t b) {
  auto& bucket = buckets_[b];
  // Set before the read, so a missing or refused file counts as an empty bucket and is not tried
  // again.
  bucket.loaded = true;
  auto bytes = core::read_file(folder_ / bucket_file_name(b));
  if (!bytes) return;
  if (auto entries = decode_bucket(*bytes, executable_)) bucket.entries = std::move(*entries);
}

RecordCache::Bucket& RecordCache::bucket(std::size_t b) {
  if (!buckets_[b].loaded && enabled()) read_bucket(b);
  return buckets_[b];
}

// Being const it loads nothing: after open() it sees just the buckets that some other call has
// brought in. The pointer ends with the entry's removal.
const RecordCache::Entry* RecordCache::find(const std::string& name) const {
  const auto& entries = buckets_[bucket_of(name)].entries;
  const auto it = entries.find(name);
  return it == entries.end() ? nullptr : &it->second;
}

void RecordCache::put(const std::string& name, Entry entry) {
  // Loads the bucket's file first. save rewrites a bucket whole, so putting into an unread one
  // would lose its other entries.
  auto& bucket = this->bucket(bucket_of(name));
  bucket.entries.insert_or_assign(name, std::move(entry));
  bucket.dirty = true;
}

void RecordCache::drop(const std::string& name) {
  auto& bucket = this->bucket(bucket_of(name));
  if (bucket.entries.erase(name) != 0) bucket.dirty = true;
}

// Drops entries whose names are not listed. `listed` must name nothing twice, as the first pass
// compares counts: a bucket holding a and b, with a listed twice, would count 2 and keep b.
void RecordCache::keep_only(const std::vector<std::string>& listed) {
  std::array<std::size_t, kRecordCacheBuckets> seen{};
  for (const auto& name : listed) {
    const std::size_t b = bucket_of(name);
    if (bucket(b).entries.contains(name)) ++seen[b];
  }
  for (std::size_t b = 0; b < kRecordCacheBuckets; ++b) {
    auto& bucket = this->bucket(b);
    // Every entry was listed, so the bucket is neither filtered nor marked dirty; the name set is
    // built just for buckets with something to drop.
    if (bucket.entries.size() == seen[b]) continue;
    std::unordered_set<std::string_view> names;
    for (const auto& name : listed)
      if (bucket_of(name) == b) names.insert(name);
    std::erase_if(bucket.entries, [&](const auto& item) { return !names.contains(item.first); });
    bucket.dirty = true;
  }
}

// Writes the dirty buckets and reports no failure, as the entries can be made again. The dirty
// marks stay set, so a second save writes the same buckets again.
void RecordCache::save() const {
  if (!enabled() || CacheWritesHeld::on_this_thread()) return;
  bool any = false;
  for (const auto& bucket : buckets_) any = any || bucket.dirty;
  if (!any) return;
  std::error_code ec;
  fs::create_directories(folder_, ec);
  if (ec) return;
  for (std::size_t b = 0; b < kRecordCacheBuckets; ++b) {
    const auto& bucket = buckets_[b];
    if (!bucket.dirty) continue;
    const fs::path file = folder_ / bucket_file_name(b);
    // A missing file reads as an empty bucket, so removing it says the same as writing one with no
    // entries.
    if (bucket.entries.empty()) {
      ::unlink(file.c_str());
      continue;
    }
    // Only a cache: a crash loses it, a torn file fails its checksum.
    (void)core::write_file_atomic(file, encode_bucket(bucket.entries, executable_), {.mode = 0644, .sync = false});
  }
}

}  // namespace model::store::detail
