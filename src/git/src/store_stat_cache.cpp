/*
 * Remembers object ids by path and file stamp, so that a file whose stamp is unchanged need not be
 * hashed again. Entries are spread over buckets by a hash of the path, and each bucket has its own
 * checksummed text file. A scan begins with load or refresh, which take its start time, then asks
 * find, records with remember, drops paths with retain_in_bucket and ends with save, which writes
 * just the changed buckets. A text that fails a check counts as absent, never as an error. The
 * stamped-file functions keep one body under a header line with a stamp, count and checksum.
 */
#include "git/store_stat_cache.hpp"

#include <time.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <vector>
#include <system_error>

#include <cstring>

#include "core/fnv.hpp"
#include "core/fs.hpp"
#include "core/worker_pool.hpp"

namespace git {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMagic = "kavel-store-stat";
// Parsing refuses a text with another version, so a change to the line format needs a new value
// here.
constexpr std::string_view kVersion = "1";
constexpr std::int64_t kSecond = 1'000'000'000;

// Two seconds: the coarsest time stamps a Linux file system keeps.
constexpr std::int64_t kStampGrain = 2 * kSecond;

std::int64_t stamp_ns(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * kSecond + static_cast<std::int64_t>(t.tv_nsec);
}

// Splits off the text up to the next space.
std::string_view next_field(std::string_view& rest) {
  // Without a space, the whole rest is the field and nothing remains. A further call then gives an
  // empty field, which the number and id parsers refuse, so a short line needs no check of its
  // own.
  const auto space = rest.find(' ');
  std::string_view field = rest.substr(0, space);
  rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
  return field;
}

// The whole text must be the number: "12x", an empty field and a value too large for T are all
// refused.
template <class T>
bool parse_number(std::string_view text, T& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && end == text.data() + text.size();
}

// Upper case is refused, as append_oid writes lower case.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// On failure `out` may already be partly overwritten, so it counts only when true comes back.
bool parse_oid(std::string_view text, RawOid& out) {
  if (text.size() != out.size() * 2) return false;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = hex_value(text[2 * i]);
    const int lo = hex_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return true;
}

void append_oid(std::string& out, const RawOid& oid) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (unsigned char byte : oid) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0xf]);
  }
}

template <class T>
void append_number(std::string& out, T value) {
  // The longest 64-bit values take 20 characters, sign included, so the conversion cannot run out
  // of room.
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}


// Checks the header and walks the lines of one cache file text, handing
// each entry to `take` (its path is a view into `text`). False when the text
// is off in anything or was written later than `scan_start_ns`.
template <class Take>
bool parse_cache_text(std::string_view text, std::int64_t scan_start_ns, Take&& take) {
  // The checksum is compared before any entry is handed out, but a malformed line or a wrong count
  // shows only during or after the walk. `take` may thus have run when false is returned, and the
  // caller must discard what it gathered.
  const auto header_end = text.find('\n');
  if (header_end == std::string_view::npos) return false;
  std::string_view header = text.substr(0, header_end);
  const std::string_view body = text.substr(header_end + 1);
  std::int64_t written_at = 0;
  std::size_t count = 0;
  if (next_field(header) != kMagic || next_field(header) != kVersion) return false;
  if (!parse_number(next_field(header), written_at) || !parse_number(next_field(header), count)) return false;
  if (next_field(header) != core::fnv1a64_words_hex(body) || !header.empty()) return false;
  // Written by a scan that started later than this one: the clock was set
  // back since, and stamps can no longer be told apart by time.
  if (written_at > scan_start_ns) return false;
  std::size_t lines = 0;
  std::string_view rest = body;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    if (end == std::string_view::npos) return false;
    std::string_view line = rest.substr(0, end);
    rest = rest.substr(end + 1);
    StoreStatCache::Entry entry;
    // Read as signed because encode_entries writes them so: a device number of 2^64-1 is stored as
    // -1 and the cast below restores it.
    std::int64_t dev = 0, ino = 0;
    if (!parse_oid(next_field(line), entry.oid) || !parse_number(next_field(line), dev) ||
        !parse_number(next_field(line), ino) || !parse_number(next_field(line), entry.stamp.size) ||
        !parse_number(next_field(line), entry.stamp.mtime_ns) || !parse_number(next_field(line), entry.stamp.ctime_ns))
      return false;
    entry.stamp.dev = static_cast<std::uint64_t>(dev);
    entry.stamp.ino = static_cast<std::uint64_t>(ino);
    // The path is whatever follows the six fields, so spaces inside it survive.
    if (line.empty() || line.find('\n') != std::string_view::npos) return false;
    take(line, entry);
    ++lines;
  }
  return lines == count;
}

template <class Entries>
std::string encode_entries(const Entries& entries, std::int64_t written_at) {
  // The body comes first because the header ahead of it carries its checksum.
  std::string body;
  body.reserve(entries.size() * 128);
  for (const auto& [path, entry] : entries) {
    append_oid(body, entry.oid);
    for (std::int64_t value : {static_cast<std::int64_t>(entry.stamp.dev), static_cast<std::int64_t>(entry.stamp.ino),
                               entry.stamp.size, entry.stamp.mtime_ns, entry.stamp.ctime_ns}) {
      body.push_back(' ');
      append_number(body, value);
    }
    body.push_back(' ');
    body += path;
    body.push_back('\n');
  }
  std::string out;
  out.reserve(body.size() + 96);
  out += kMagic;
  out.push_back(' ');
  out += kVersion;
  out.push_back(' ');
  append_number(out, written_at);
  out.push_back(' ');
  append_number(out, entries.size());
  out.push_back(' ');
  out += core::fnv1a64_words_hex(body);
  out.push_back('\n');
  out += body;
  return out;
}

std::string bucket_file_name(std::size_t bucket) {
  // Bucket 7 gives "07". Two digits keep names distinct for up to 100 buckets; 107 would give "07"
  // as well.
  const char digits[] = {static_cast<char>('0' + bucket / 10 % 10), static_cast<char>('0' + bucket % 10)};
  return std::string(digits, 2);
}

// The stamp of a bucket file, unset when there is no such regular file.
std::optional<core::FileStamp> bucket_file_stamp(const fs::path& file) {
  struct stat st{};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return core::file_stamp_of(st);
}

}  // namespace

// The result has no line end; write_stamped_file adds it. read_stamped_header compares against
// this exact text, so a change here makes existing files unreadable.
std::string stamped_header(std::string_view tag, const core::FileStamp& stamp, std::size_t count, std::string_view body) {
  std::string out(tag);
  for (const std::int64_t field : {static_cast<std::int64_t>(stamp.dev), static_cast<std::int64_t>(stamp.ino),
                                   stamp.size, stamp.mtime_ns, stamp.ctime_ns})
    out.append(" ").append(std::to_string(field));
  out.append(" ").append(std::to_string(count)).append(" ").append(core::fnv1a64_words_hex(body));
  return out;
}

std::optional<StampedHeader> read_stamped_header(std::string_view header, std::string_view tag,
                                                 std::string_view body) {
  // The space after the tag is required, so a longer tag that merely begins with this one does not
  // match.
  if (!header.starts_with(tag) || header.size() == tag.size() || header[tag.size()] != ' ') return std::nullopt;
  std::string_view rest = header.substr(tag.size() + 1);
  // The stamp's five fields and the count.
  std::array<std::int64_t, 6> numbers{};
  for (std::int64_t& number : numbers) {
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
    // Each number, the count included, must be followed by a space, since the checksum still comes
    // after it.
    if (error != std::errc() || end == rest.data() + rest.size() || *end != ' ') return std::nullopt;
    rest.remove_prefix(static_cast<std::size_t>(end - rest.data()) + 1);
  }
  // A negative count would turn into a huge size in the cast below.
  if (numbers[5] < 0) return std::nullopt;
  StampedHeader out{{static_cast<std::uint64_t>(numbers[0]), static_cast<std::uint64_t>(numbers[1]), numbers[2],
                     numbers[3], numbers[4]},
                    static_cast<std::size_t>(numbers[5])};
  // Written just so, for this body.
  if (header != stamped_header(tag, out.stamp, out.count, body)) return std::nullopt;
  return out;
}

// Nothing is returned for a missing file, another tag or a damaged body alike. The body is kept as
// an offset into the bytes, which stays right when the string is moved, where a view might not.
std::optional<StampedFile> read_stamped_file(const fs::path& path, std::string_view tag) {
  auto bytes = core::read_file_errno(path);
  if (!bytes) return std::nullopt;
  StampedFile out;
  out.bytes = std::move(*bytes);
  const std::string_view text = out.bytes;
  const auto line_end = text.find('\n');
  if (line_end == std::string_view::npos) return std::nullopt;
  out.body_at = line_end + 1;
  const auto read = read_stamped_header(text.substr(0, line_end), tag, out.body());
  if (!read) return std::nullopt;
  out.stamp = read->stamp;
  out.count = read->count;
  return out;
}

// A failure is not reported, so a caller cannot count on the file being there afterwards.
void write_stamped_file(const fs::path& path, std::string_view tag, const core::FileStamp& stamp, std::size_t count,
                        std::string_view body) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return;
  std::string out = stamped_header(tag, stamp, count, body);
  out.append("\n").append(body);
  (void)core::write_file_atomic(path, out, {.mode = 0644, .sync = false});
}

fs::path StoreStatCache::path_for(const fs::path& store_root) { return store_root / ".kavel" / "cache" / "stat"; }

// The number also names the bucket's file, and load_bucket refuses a file holding a path of
// another bucket. Changing the hash or the bucket count therefore drops such files instead of
// misplacing their entries.
std::size_t StoreStatCache::bucket_of(std::string_view path) { return core::fnv1a64(path) % kStoreStatBuckets; }

std::int64_t StoreStatCache::scan_clock_ns() {
  // File time stamps are taken from the coarse clock (or a finer one, which
  // is never behind it): a write after this moment gets a stamp no earlier.
  struct timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return stamp_ns(now);
}

// A stamp is settled when a write after the scan began could no longer produce it. With a start at
// 7.3 s the limit is 6 s: on a file system with two-second stamps a write at 7.9 s is still
// stamped 6 s, so 6 s is not settled while 5.9 s is.
bool StoreStatCache::settled(const core::FileStamp& stamp) const {
  std::int64_t limit = scan_start_ns_ - scan_start_ns_ % kStampGrain;
  // The remainder rounds towards zero, which for negative times gives a limit too late: -3 s would
  // yield -2 s, and this step brings it to -4 s.
  if (scan_start_ns_ < 0 && scan_start_ns_ % kStampGrain != 0) limit -= kStampGrain;
  return stamp.mtime_ns < limit && stamp.ctime_ns < limit;
}

// An entry with a different stamp is treated like none: the caller must read the file again.
std::optional<RawOid> StoreStatCache::find(std::string_view path, const core::FileStamp& stamp) const {
  const auto& entries = buckets_[bucket_of(path)].entries;
  auto it = entries.find(path);
  if (it == entries.end() || !(it->second.stamp == stamp)) return std::nullopt;
  return it->second.oid;
}

bool StoreStatCache::contains(std::string_view path) const { return buckets_[bucket_of(path)].entries.contains(path); }

std::size_t StoreStatCache::size() const {
  std::size_t total = 0;
  for (const Bucket& bucket : buckets_) total += bucket.entries.size();
  return total;
}

// Returns whether the path is now cached. An unsettled stamp also removes the older entry, and a
// path that is empty or has a line break cannot be written as a line.
bool StoreStatCache::remember(std::string_view path, const core::FileStamp& stamp, const RawOid& oid) {
  Bucket& bucket = buckets_[bucket_of(path)];
  if (!settled(stamp) || path.find('\n') != std::string_view::npos || path.empty()) {
    if (bucket.entries.erase(path) != 0) bucket.dirty = true;
    return false;
  }
  const Entry entry{stamp, oid};
  if (auto it = bucket.entries.find(path); it != bucket.entries.end()) {
    // An identical entry leaves the bucket unmarked, so a scan that finds nothing new makes save
    // write nothing.
    if (!(it->second == entry)) {
      it->second = entry;
      bucket.dirty = true;
    }
    return true;
  }
  // The key is a view into the copy held in `added`, so that container must not move its strings
  // as it grows.
  bucket.entries.emplace(bucket.added.emplace_back(path), entry);
  bucket.dirty = true;
  return true;
}

// `keep` needs to hold the wanted paths of this bucket; paths of other buckets in it do no harm.
// An empty set empties the bucket, and save then removes its file.
void StoreStatCache::retain_in_bucket(std::size_t bucket, const std::unordered_set<std::string_view>& keep) {
  Bucket& b = buckets_[bucket];
  if (std::erase_if(b.entries, [&](const auto& item) { return !keep.contains(item.first); }) != 0) b.dirty = true;
}

std::string StoreStatCache::encode() const {
  std::vector<std::pair<std::string_view, Entry>> all;
  all.reserve(size());
  for (const Bucket& bucket : buckets_) all.insert(all.end(), bucket.entries.begin(), bucket.entries.end());
  return encode_entries(all, scan_start_ns_);
}

// Unlike load, one fault rejects the whole text. Paths are copied into `added`, so the cache does
// not depend on `text` afterwards.
std::optional<StoreStatCache> StoreStatCache::decode(std::string_view text, std::int64_t scan_start_ns) {
  StoreStatCache cache(scan_start_ns);
  bool repeated = false;
  const bool ok = parse_cache_text(text, scan_start_ns, [&](std::string_view path, const Entry& entry) {
    Bucket& bucket = cache.buckets_[bucket_of(path)];
    if (bucket.entries.contains(path)) repeated = true;
    else bucket.entries.emplace(bucket.added.emplace_back(path), entry);
  });
  if (!ok || repeated) return std::nullopt;
  return cache;
}

// The keys are views into `added` and `text`, so the three are emptied together.
void StoreStatCache::clear_bucket(Bucket& bucket) {
  bucket.entries.clear();
  bucket.added.clear();
  bucket.text.reset();
  bucket.dirty = false;
  bucket.learnt_at = 0;
}

// A missing, unreadable or refused file leaves the bucket empty and unmarked. The stamp of a
// refused file is kept, so refresh does not read it again until it changes.
void StoreStatCache::load_bucket(const fs::path& folder, std::size_t b) {
  Bucket& bucket = buckets_[b];
  clear_bucket(bucket);
  const fs::path file = folder / bucket_file_name(b);
  // The stamp taken before the read: a write between the two shows as a
  // changed stamp at the next refresh, and the bucket is read again.
  bucket.file = bucket_file_stamp(file);
  if (!bucket.file) return;
  auto text = core::read_file(file);
  if (!text) return;
  // The string lives on the heap because the keys point into it: handing over the pointer leaves
  // the characters where they are, while moving a short string itself would not.
  auto owned = std::make_unique<std::string>(std::move(*text));
  bool fits = true;
  const bool ok = parse_cache_text(*owned, scan_start_ns_, [&](std::string_view path, const Entry& entry) {
    // A path in the wrong bucket, or twice, is a file not written by us.
    if (bucket_of(path) != b || !bucket.entries.emplace(path, entry).second) fits = false;
  });
  if (!ok || !fits) {
    bucket.entries.clear();
    return;
  }
  bucket.text = std::move(owned);
  bucket.learnt_at = scan_start_ns_;
}

// Each bucket is read into its own slot only, so a few threads read them.
void StoreStatCache::load_buckets(const fs::path& folder, const std::vector<std::size_t>& which) {
  // `which` must not name a bucket twice, or two threads could fill the same slot. Ten buckets
  // give a limit of 2, a hundred the full 8.
  core::parallel_for(which.size(), [&](std::size_t k) { load_bucket(folder, which[k]); },
                     std::min<std::size_t>(8, which.size() / 8 + 1));
}

StoreStatCache StoreStatCache::load(const fs::path& folder, std::int64_t scan_start_ns) {
  StoreStatCache cache(scan_start_ns);
  std::vector<std::size_t> all(kStoreStatBuckets);
  for (std::size_t b = 0; b < kStoreStatBuckets; ++b) all[b] = b;
  cache.load_buckets(folder, all);
  return cache;
}

// Changes not yet saved are lost here, as marked buckets are read again from disk. The start time
// is set first because load_bucket checks files against it.
void StoreStatCache::refresh(const fs::path& folder, std::int64_t scan_start_ns) {
  scan_start_ns_ = scan_start_ns;
  std::vector<std::size_t> stale;
  for (std::size_t b = 0; b < kStoreStatBuckets; ++b) {
    Bucket& bucket = buckets_[b];
    // A bucket learnt in a later scan than this one means the clock went back, so it is not kept.
    // A file absent both then and now compares equal, and its bucket stays.
    if (!bucket.dirty && bucket.learnt_at <= scan_start_ns && bucket_file_stamp(folder / bucket_file_name(b)) == bucket.file)
      continue;
    stale.push_back(b);
  }
  load_buckets(folder, stale);
}

// A bucket that fails to write does not stop the others, and the last such failure is returned.
core::Status StoreStatCache::save(const fs::path& folder) {
  bool any = false;
  for (const Bucket& bucket : buckets_) any = any || bucket.dirty;
  if (!any) return {};
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    fs::create_directories(folder, ec);
    if (ec) return core::fail("Failed to create " + folder.string() + ": " + ec.message());
    // The single file an older build kept in this folder's place.
    fs::remove(folder.parent_path() / "store-stat", ec);
  }
  core::Status status;
  for (std::size_t b = 0; b < kStoreStatBuckets; ++b) {
    Bucket& bucket = buckets_[b];
    if (!bucket.dirty) continue;
    bucket.dirty = false;
    const fs::path file = folder / bucket_file_name(b);
    // An empty bucket has no file, which load_bucket reads as empty.
    if (bucket.entries.empty()) {
      fs::remove(file, ec);
      bucket.file.reset();
      continue;
    }
    // A cache: losing it to a crash costs one slower open, and a torn file
    // fails its checksum, so it is not synced.
    bucket.learnt_at = std::max(bucket.learnt_at, scan_start_ns_);
    auto written =
        core::write_file_atomic(file, encode_entries(bucket.entries, bucket.learnt_at), {.mode = 0644, .sync = false});
    if (!written) {
      status = written;
      // With no stamp held, an older file still on disk differs at the next refresh and is read
      // again.
      bucket.file.reset();
      continue;
    }
    // The stamp of the file just written lets the next refresh keep these entries without reading
    // them back.
    bucket.file = bucket_file_stamp(file);
  }
  return status;
}

}  // namespace git
