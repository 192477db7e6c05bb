#include "git/store_stat_cache.hpp"

#include <time.h>

#include <charconv>
#include <system_error>

#include <cstring>

#include "core/fnv.hpp"
#include "core/fs.hpp"

namespace git {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kMagic = "kavel-store-stat";
constexpr std::string_view kVersion = "1";
constexpr std::int64_t kSecond = 1'000'000'000;

// Two seconds: the coarsest time stamps a Linux file system keeps.
constexpr std::int64_t kStampGrain = 2 * kSecond;

std::int64_t stamp_ns(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * kSecond + static_cast<std::int64_t>(t.tv_nsec);
}

// Splits off the text up to the next space.
std::string_view next_field(std::string_view& rest) {
  const auto space = rest.find(' ');
  std::string_view field = rest.substr(0, space);
  rest = space == std::string_view::npos ? std::string_view{} : rest.substr(space + 1);
  return field;
}

template <class T>
bool parse_number(std::string_view text, T& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && end == text.data() + text.size();
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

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
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}


}  // namespace

FileStamp file_stamp_of(const struct stat& st) {
  return FileStamp{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::int64_t>(st.st_size), stamp_ns(st.st_mtim), stamp_ns(st.st_ctim)};
}

fs::path StoreStatCache::path_for(const fs::path& store_root) { return store_root / ".kavel" / "cache" / "store-stat"; }

std::int64_t StoreStatCache::scan_clock_ns() {
  // File time stamps are taken from the coarse clock (or a finer one, which
  // is never behind it): a write after this moment gets a stamp no earlier.
  struct timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return stamp_ns(now);
}

bool StoreStatCache::settled(const FileStamp& stamp) const {
  std::int64_t limit = scan_start_ns_ - scan_start_ns_ % kStampGrain;
  if (scan_start_ns_ < 0 && scan_start_ns_ % kStampGrain != 0) limit -= kStampGrain;
  return stamp.mtime_ns < limit && stamp.ctime_ns < limit;
}

std::optional<RawOid> StoreStatCache::find(std::string_view path, const FileStamp& stamp) const {
  auto it = entries_.find(path);
  if (it == entries_.end() || !(it->second.stamp == stamp)) return std::nullopt;
  return it->second.oid;
}

bool StoreStatCache::remember(std::string_view path, const FileStamp& stamp, const RawOid& oid) {
  if (!settled(stamp) || path.find('\n') != std::string_view::npos || path.empty()) {
    entries_.erase(path);
    return false;
  }
  if (auto it = entries_.find(path); it != entries_.end()) {
    it->second = Entry{stamp, oid};
    return true;
  }
  entries_.emplace(added_.emplace_back(path), Entry{stamp, oid});
  return true;
}

std::string StoreStatCache::encode() const {
  std::string body;
  body.reserve(entries_.size() * 128);
  for (const auto& [path, entry] : entries_) {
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
  append_number(out, scan_start_ns_);
  out.push_back(' ');
  append_number(out, entries_.size());
  out.push_back(' ');
  out += core::fnv1a64_words_hex(body);
  out.push_back('\n');
  out += body;
  return out;
}

std::optional<StoreStatCache> StoreStatCache::decode(std::string input, std::int64_t scan_start_ns) {
  auto owned = std::make_unique<std::string>(std::move(input));
  const std::string_view text = *owned;
  const auto header_end = text.find('\n');
  if (header_end == std::string_view::npos) return std::nullopt;
  std::string_view header = text.substr(0, header_end);
  const std::string_view body = text.substr(header_end + 1);
  std::int64_t written_at = 0;
  std::size_t count = 0;
  if (next_field(header) != kMagic || next_field(header) != kVersion) return std::nullopt;
  if (!parse_number(next_field(header), written_at) || !parse_number(next_field(header), count)) return std::nullopt;
  if (next_field(header) != core::fnv1a64_words_hex(body) || !header.empty()) return std::nullopt;
  // Written by a scan that started later than this one: the clock was set
  // back since, and stamps can no longer be told apart by time.
  if (written_at > scan_start_ns) return std::nullopt;

  StoreStatCache cache(scan_start_ns);
  cache.text_ = std::move(owned);
  cache.entries_.reserve(count);
  std::string_view rest = body;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    std::string_view line = rest.substr(0, end);
    rest = rest.substr(end + 1);
    Entry entry;
    std::int64_t dev = 0, ino = 0;
    if (!parse_oid(next_field(line), entry.oid) || !parse_number(next_field(line), dev) ||
        !parse_number(next_field(line), ino) || !parse_number(next_field(line), entry.stamp.size) ||
        !parse_number(next_field(line), entry.stamp.mtime_ns) || !parse_number(next_field(line), entry.stamp.ctime_ns))
      return std::nullopt;
    entry.stamp.dev = static_cast<std::uint64_t>(dev);
    entry.stamp.ino = static_cast<std::uint64_t>(ino);
    if (line.empty()) return std::nullopt;
    cache.entries_.insert_or_assign(line, entry);
  }
  if (cache.entries_.size() != count) return std::nullopt;
  return cache;
}

StoreStatCache StoreStatCache::load(const fs::path& file, std::int64_t scan_start_ns) {
  auto text = core::read_file(file);
  if (!text) return StoreStatCache(scan_start_ns);
  auto decoded = decode(std::move(*text), scan_start_ns);
  return decoded ? std::move(*decoded) : StoreStatCache(scan_start_ns);
}

core::Status StoreStatCache::save(const fs::path& file) const {
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (ec) return core::fail("Failed to create " + file.parent_path().string() + ": " + ec.message());
  // A cache: losing it to a crash costs one slower open, and a torn file
  // fails its checksum, so it is not synced.
  return core::write_file_atomic(file, encode(), {.mode = 0644, .sync = false});
}

}  // namespace git
