#include "record_cache.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <unordered_set>

#include "core/fnv.hpp"
#include "core/fs.hpp"
#include "core/worker_pool.hpp"

namespace fs = std::filesystem;

namespace model::store::detail {

namespace {

constexpr std::string_view kMagic = "kavel-record-cache";
constexpr std::string_view kVersion = "1";
constexpr std::int64_t kStampGrain = 2'000'000'000;  // two seconds, as the stat cache
constexpr int kMaxDepth = 64;

template <class T>
void put_raw(std::string& out, T value) {
  char bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  out.append(bytes, sizeof(T));
}

void put_text(std::string& out, std::string_view text) {
  put_raw(out, static_cast<std::uint32_t>(text.size()));
  out.append(text);
}

// Reads what put_raw and put_text wrote; any overrun sets `ok` false for good.
struct Reader {
  const char* at;
  const char* end;
  bool ok = true;

  template <class T>
  T raw() {
    T value{};
    if (!ok || static_cast<std::size_t>(end - at) < sizeof(T)) {
      ok = false;
      return value;
    }
    std::memcpy(&value, at, sizeof(T));
    at += sizeof(T);
    return value;
  }
  std::string_view text() {
    const auto size = raw<std::uint32_t>();
    if (!ok || static_cast<std::size_t>(end - at) < size) {
      ok = false;
      return {};
    }
    std::string_view out(at, size);
    at += size;
    return out;
  }
  [[nodiscard]] bool done() const { return ok && at == end; }
};

bool read_value(Reader& in, toml::Value& out, int depth) {
  if (depth > kMaxDepth) return false;
  const auto tag = in.raw<std::uint8_t>();
  if (!in.ok) return false;
  const auto kind = static_cast<toml::Kind>(tag & 0x7f);
  out.kind = kind;
  out.sorted = (tag & 0x80) != 0;
  switch (kind) {
    case toml::Kind::String:
    case toml::Kind::Datetime:
      out.text = std::string(in.text());
      break;
    case toml::Kind::Integer:
      out.integer = in.raw<std::int64_t>();
      break;
    case toml::Kind::Float:
      out.floating = in.raw<double>();
      break;
    case toml::Kind::Boolean: {
      const auto b = in.raw<std::uint8_t>();
      if (b > 1) return false;
      out.boolean = b == 1;
      break;
    }
    case toml::Kind::Array: {
      const auto count = in.raw<std::uint32_t>();
      if (!in.ok || count > static_cast<std::size_t>(in.end - in.at)) return false;
      out.items.resize(count);
      for (auto& item : out.items)
        if (!read_value(in, item, depth + 1)) return false;
      break;
    }
    case toml::Kind::Table: {
      const auto count = in.raw<std::uint32_t>();
      if (!in.ok || count > static_cast<std::size_t>(in.end - in.at)) return false;
      out.entries.resize(count);
      for (auto& entry : out.entries) {
        entry.key = std::string(in.text());
        if (!in.ok || !read_value(in, entry.value, depth + 1)) return false;
      }
      break;
    }
    default:
      return false;
  }
  return in.ok;
}

// Steps over one value as read_value reads it.
bool skip_value(Reader& in, int depth) {
  if (depth > kMaxDepth) return false;
  const auto kind = static_cast<toml::Kind>(in.raw<std::uint8_t>() & 0x7f);
  if (!in.ok) return false;
  switch (kind) {
    case toml::Kind::String:
    case toml::Kind::Datetime: (void)in.text(); break;
    case toml::Kind::Integer: (void)in.raw<std::int64_t>(); break;
    case toml::Kind::Float: (void)in.raw<double>(); break;
    case toml::Kind::Boolean: (void)in.raw<std::uint8_t>(); break;
    case toml::Kind::Array: {
      const auto count = in.raw<std::uint32_t>();
      for (std::uint32_t i = 0; in.ok && i < count; ++i)
        if (!skip_value(in, depth + 1)) return false;
      break;
    }
    case toml::Kind::Table: {
      const auto count = in.raw<std::uint32_t>();
      for (std::uint32_t i = 0; in.ok && i < count; ++i) {
        (void)in.text();
        if (!skip_value(in, depth + 1)) return false;
      }
      break;
    }
    default: return false;
  }
  return in.ok;
}

std::atomic<std::int64_t>& clock_offset() {
  static std::atomic<std::int64_t> offset{0};
  return offset;
}

std::string bucket_file_name(std::size_t bucket) {
  const char digits[] = {static_cast<char>('0' + bucket / 10 % 10), static_cast<char>('0' + bucket % 10)};
  return std::string(digits, 2) + ".cache";
}

}  // namespace

void append_value_tree(std::string& out, const toml::Value& value) {
  put_raw(out, static_cast<std::uint8_t>(static_cast<std::uint8_t>(value.kind) | (value.sorted ? 0x80 : 0)));
  switch (value.kind) {
    case toml::Kind::String:
    case toml::Kind::Datetime:
      put_text(out, value.text);
      break;
    case toml::Kind::Integer:
      put_raw(out, value.integer);
      break;
    case toml::Kind::Float:
      put_raw(out, value.floating);
      break;
    case toml::Kind::Boolean:
      put_raw(out, static_cast<std::uint8_t>(value.boolean ? 1 : 0));
      break;
    case toml::Kind::Array:
      put_raw(out, static_cast<std::uint32_t>(value.items.size()));
      for (const auto& item : value.items) append_value_tree(out, item);
      break;
    case toml::Kind::Table:
      put_raw(out, static_cast<std::uint32_t>(value.entries.size()));
      for (const auto& entry : value.entries) {
        put_text(out, entry.key);
        append_value_tree(out, entry.value);
      }
      break;
  }
}

std::optional<toml::Value> read_value_tree(std::string_view bytes) {
  Reader in{bytes.data(), bytes.data() + bytes.size()};
  toml::Value value;
  if (!read_value(in, value, 0) || !in.done()) return std::nullopt;
  return value;
}

namespace {

// The reader standing at the value of the top table's entry `key`, with
// its kind; none when the bytes are damaged, the tree is no table, or the
// entry is missing.
std::optional<std::pair<Reader, toml::Kind>> top_entry(std::string_view bytes, std::string_view key) {
  Reader in{bytes.data(), bytes.data() + bytes.size()};
  if (static_cast<toml::Kind>(in.raw<std::uint8_t>() & 0x7f) != toml::Kind::Table) return std::nullopt;
  const auto count = in.raw<std::uint32_t>();
  for (std::uint32_t i = 0; in.ok && i < count; ++i) {
    const std::string_view name = in.text();
    if (in.ok && name == key) {
      const auto kind = static_cast<toml::Kind>(in.raw<std::uint8_t>() & 0x7f);
      if (!in.ok) return std::nullopt;
      return std::pair{in, kind};
    }
    if (!skip_value(in, 1)) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> value_tree_text(std::string_view bytes, std::string_view key) {
  auto entry = top_entry(bytes, key);
  if (!entry || entry->second != toml::Kind::String) return std::nullopt;
  const std::string_view text = entry->first.text();
  if (!entry->first.ok) return std::nullopt;
  return text;
}

std::optional<std::int64_t> value_tree_integer(std::string_view bytes, std::string_view key) {
  auto entry = top_entry(bytes, key);
  if (!entry || entry->second != toml::Kind::Integer) return std::nullopt;
  const auto value = entry->first.raw<std::int64_t>();
  if (!entry->first.ok) return std::nullopt;
  return value;
}

fs::path RecordCache::folder_for(const fs::path& store_dir, std::string_view kind) {
  return store_dir / "cache" / "records" / std::string(kind);
}

std::size_t RecordCache::bucket_of(std::string_view name) { return core::fnv1a64(name) % kRecordCacheBuckets; }

std::int64_t RecordCache::scan_clock_ns() { return git::StoreStatCache::scan_clock_ns() + clock_offset().load(); }

void RecordCache::move_clock_for_test(std::int64_t by_ns) { clock_offset() += by_ns; }

bool RecordCache::settled(const git::FileStamp& stamp, std::int64_t scan_start_ns) {
  std::int64_t limit = scan_start_ns - scan_start_ns % kStampGrain;
  if (scan_start_ns < 0 && scan_start_ns % kStampGrain != 0) limit -= kStampGrain;
  return stamp.mtime_ns < limit && stamp.ctime_ns < limit;
}

std::string RecordCache::encode_bucket(const std::unordered_map<std::string, Entry>& entries,
                                       std::string_view executable) {
  std::string body;
  for (const auto& [name, entry] : entries) {
    put_text(body, name);
    put_raw(body, entry.stamp.dev);
    put_raw(body, entry.stamp.ino);
    put_raw(body, entry.stamp.size);
    put_raw(body, entry.stamp.mtime_ns);
    put_raw(body, entry.stamp.ctime_ns);
    body.append(reinterpret_cast<const char*>(entry.blob.data()), entry.blob.size());
    put_text(body, entry.tree);
  }
  std::string out;
  out.reserve(body.size() + 96);
  out.append(kMagic).append(" ").append(kVersion).append(" ").append(executable).append(" ");
  out.append(std::to_string(entries.size())).append(" ").append(core::fnv1a64_words_hex(body)).append("\n");
  out.append(body);
  return out;
}

// The entries of one bucket file's bytes, in place: `take(name, stamp,
// blob, tree)` for each, the views pointing into `bytes`. False, with
// perhaps some taken, when the file is not whole for `executable`.
template <class Take>
bool parse_bucket(std::string_view bytes, std::string_view executable, Take take) {
  const auto line_end = bytes.find('\n');
  if (line_end == std::string_view::npos || executable.empty()) return false;
  const std::string_view body = bytes.substr(line_end + 1);
  std::string expected;
  expected.append(kMagic).append(" ").append(kVersion).append(" ").append(executable).append(" ");
  const std::string_view header = bytes.substr(0, line_end);
  if (!header.starts_with(expected)) return false;
  std::string_view rest = header.substr(expected.size());
  const auto space = rest.find(' ');
  if (space == std::string_view::npos || rest.substr(space + 1) != core::fnv1a64_words_hex(body)) return false;
  std::size_t count = 0;
  for (char c : rest.substr(0, space)) {
    if (c < '0' || c > '9' || count > body.size()) return false;
    count = count * 10 + static_cast<std::size_t>(c - '0');
  }
  Reader in{body.data(), body.data() + body.size()};
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view name = in.text();
    git::FileStamp stamp;
    stamp.dev = in.raw<std::uint64_t>();
    stamp.ino = in.raw<std::uint64_t>();
    stamp.size = in.raw<std::int64_t>();
    stamp.mtime_ns = in.raw<std::int64_t>();
    stamp.ctime_ns = in.raw<std::int64_t>();
    git::RawOid blob{};
    for (auto& byte : blob) byte = in.raw<unsigned char>();
    const std::string_view tree = in.text();
    if (!in.ok) return false;
    take(name, stamp, blob, tree);
  }
  return in.done();
}

std::optional<std::unordered_map<std::string, RecordCache::Entry>> RecordCache::decode_bucket(
    std::string_view bytes, std::string_view executable) {
  std::unordered_map<std::string, Entry> entries;
  std::size_t count = 0;
  const bool whole = parse_bucket(bytes, executable,
                                  [&](std::string_view name, const git::FileStamp& stamp, const git::RawOid& blob,
                                      std::string_view tree) {
                                    ++count;
                                    entries.insert_or_assign(std::string(name), Entry{stamp, blob, std::string(tree)});
                                  });
  if (!whole || entries.size() != count) return std::nullopt;
  return entries;
}

namespace {

constexpr std::string_view kListingMagic = "kavel-record-listing";
constexpr std::string_view kListingFile = "listing";

std::string listing_header(std::string_view executable, const git::FileStamp& stamp) {
  std::string out;
  out.append(kListingMagic).append(" ").append(kVersion).append(" ").append(executable);
  for (const auto field : {static_cast<std::int64_t>(stamp.dev), static_cast<std::int64_t>(stamp.ino), stamp.size,
                           stamp.mtime_ns, stamp.ctime_ns})
    out.append(" ").append(std::to_string(field));
  return out;
}

}  // namespace

std::optional<std::vector<std::string>> KeptListing::load(const fs::path& folder, std::string_view executable,
                                                          const git::FileStamp& stamp) {
  if (executable.empty()) return std::nullopt;
  auto bytes = core::read_file_errno(folder / std::string(kListingFile));
  if (!bytes) return std::nullopt;
  const std::string_view text = *bytes;
  const auto line_end = text.find('\n');
  if (line_end == std::string_view::npos) return std::nullopt;
  const std::string_view body = text.substr(line_end + 1);
  const std::string expected = listing_header(executable, stamp) + " ";
  const std::string_view header = text.substr(0, line_end);
  if (!header.starts_with(expected)) return std::nullopt;
  std::string_view rest = header.substr(expected.size());
  const auto space = rest.find(' ');
  if (space == std::string_view::npos || rest.substr(space + 1) != core::fnv1a64_words_hex(body)) return std::nullopt;
  std::size_t count = 0;
  for (char c : rest.substr(0, space)) {
    if (c < '0' || c > '9' || count > body.size()) return std::nullopt;
    count = count * 10 + static_cast<std::size_t>(c - '0');
  }
  std::vector<std::string> names;
  names.reserve(count);
  for (std::size_t at = 0; at < body.size();) {
    const auto end = body.find('\n', at);
    if (end == std::string_view::npos || end == at) return std::nullopt;
    const std::string_view name = body.substr(at, end - at);
    if (name.find('/') != std::string_view::npos || (!names.empty() && !(names.back() < name))) return std::nullopt;
    names.emplace_back(name);
    at = end + 1;
  }
  if (names.size() != count) return std::nullopt;
  return names;
}

void KeptListing::save(const fs::path& folder, std::string_view executable, const git::FileStamp& stamp,
                       const std::vector<std::string>& names) {
  if (executable.empty()) return;
  std::string body;
  for (const auto& name : names) {
    if (name.empty() || name.find_first_of("/\n") != std::string::npos) return;
    body.append(name).append("\n");
  }
  std::string out = listing_header(executable, stamp);
  out.append(" ").append(std::to_string(names.size())).append(" ").append(core::fnv1a64_words_hex(body)).append("\n");
  out.append(body);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return;
  // Only a cache: a crash loses it, a torn file fails its checksum.
  (void)core::write_file_atomic(folder / std::string(kListingFile), out, {.mode = 0644, .sync = false});
}

KeptEntries KeptEntries::load(const fs::path& folder, std::string executable) {
  KeptEntries kept;
  kept.executable_ = std::move(executable);
  if (!kept.enabled()) return kept;
  core::parallel_for(
      kRecordCacheBuckets,
      [&](std::size_t b) {
        auto bytes = core::read_file(folder / bucket_file_name(b));
        if (!bytes) return;
        kept.bytes_[b] = std::make_unique<const std::string>(std::move(*bytes));
        auto& entries = kept.entries_[b];
        const bool whole = parse_bucket(*kept.bytes_[b], kept.executable_,
                                        [&](std::string_view name, const git::FileStamp& stamp,
                                            const git::RawOid& blob, std::string_view tree) {
                                          entries.emplace_back(name, View{stamp, blob, tree});
                                        });
        std::ranges::sort(entries, {}, &std::pair<std::string_view, View>::first);
        const bool unique = std::ranges::adjacent_find(entries, {}, &std::pair<std::string_view, View>::first) ==
                            entries.end();
        if (!whole || !unique) {
          entries.clear();
          kept.bytes_[b].reset();
        }
      },
      8);
  return kept;
}

const KeptEntries::View* KeptEntries::find(std::string_view name) const {
  const auto& entries = entries_[RecordCache::bucket_of(name)];
  const auto it = std::ranges::lower_bound(entries, name, {}, &std::pair<std::string_view, View>::first);
  return it == entries.end() || it->first != name ? nullptr : &it->second;
}

std::size_t KeptEntries::size() const {
  std::size_t n = 0;
  for (const auto& entries : entries_) n += entries.size();
  return n;
}

RecordCache RecordCache::load(fs::path folder, std::string executable) {
  RecordCache cache;
  cache.folder_ = std::move(folder);
  cache.executable_ = std::move(executable);
  if (!cache.enabled()) return cache;
  core::parallel_for(
      kRecordCacheBuckets,
      [&](std::size_t b) {
        auto bytes = core::read_file(cache.folder_ / bucket_file_name(b));
        if (!bytes) return;
        if (auto entries = decode_bucket(*bytes, cache.executable_)) cache.buckets_[b].entries = std::move(*entries);
      },
      8);
  return cache;
}

const RecordCache::Entry* RecordCache::find(const std::string& name) const {
  const auto& entries = buckets_[bucket_of(name)].entries;
  const auto it = entries.find(name);
  return it == entries.end() ? nullptr : &it->second;
}

void RecordCache::put(const std::string& name, Entry entry) {
  auto& bucket = buckets_[bucket_of(name)];
  bucket.entries.insert_or_assign(name, std::move(entry));
  bucket.dirty = true;
}

void RecordCache::drop(const std::string& name) {
  auto& bucket = buckets_[bucket_of(name)];
  if (bucket.entries.erase(name) != 0) bucket.dirty = true;
}

void RecordCache::keep_only(const std::vector<std::string>& listed) {
  std::array<std::size_t, kRecordCacheBuckets> seen{};
  for (const auto& name : listed) {
    const std::size_t b = bucket_of(name);
    if (buckets_[b].entries.contains(name)) ++seen[b];
  }
  for (std::size_t b = 0; b < kRecordCacheBuckets; ++b) {
    auto& bucket = buckets_[b];
    if (bucket.entries.size() == seen[b]) continue;
    std::unordered_set<std::string_view> names;
    for (const auto& name : listed)
      if (bucket_of(name) == b) names.insert(name);
    std::erase_if(bucket.entries, [&](const auto& item) { return !names.contains(item.first); });
    bucket.dirty = true;
  }
}

void RecordCache::save() const {
  if (!enabled()) return;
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
    if (bucket.entries.empty()) {
      ::unlink(file.c_str());
      continue;
    }
    // Only a cache: a crash loses it, a torn file fails its checksum.
    (void)core::write_file_atomic(file, encode_bucket(bucket.entries, executable_), {.mode = 0644, .sync = false});
  }
}

}  // namespace model::store::detail
