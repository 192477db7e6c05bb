// What the last look at the working store learnt: for each record file, the
// blob id of its bytes together with what the file system said about the
// file when they were read. Opening a store compares its working tree with
// the store ref; with this cache an unchanged file is recognised by one stat
// call instead of being read and hashed again.
//
// The cache is machine-local (it lives in .kavel/cache/) and only ever
// speeds things up: a missing, unreadable, corrupt or foreign cache file is
// an empty cache, and any difference in device, inode, size, modification
// or change time means the file is read again.
//
// Files whose times are too close to the moment they were read are never
// remembered: a later write within the same clock tick could leave every
// stamp as it was (the "racy" case git's index knows too). A file counts as
// settled only when both its times lie before the start of the scan that
// read it, rounded down to an even second so file systems that keep coarse
// time stamps (whole seconds, or two) are covered as well.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/error.hpp"
#include "core/fs.hpp"

namespace git {

// The first line of a cache file kept for what had `stamp` (a folder's
// listing, say): `tag` (its kind and layout), the stamp's five fields, the
// `count` of entries and a check of `body`, the bytes after the line.
[[nodiscard]] std::string stamped_header(std::string_view tag, const core::FileStamp& stamp, std::size_t count,
                                         std::string_view body);
struct StampedHeader {
  core::FileStamp stamp;
  std::size_t count = 0;
};
// The stamp and count `header` gives, when it is the line stamped_header
// writes for `tag` and `body`; none when it is not (another layout, a torn
// or changed body).
[[nodiscard]] std::optional<StampedHeader> read_stamped_header(std::string_view header, std::string_view tag,
                                                               std::string_view body);

// A cache file kept for what had `stamp` (a folder's listing, say): the
// line stamped_header writes, then the body it checks.
struct StampedFile {
  core::FileStamp stamp;
  std::size_t count = 0;
  std::string bytes;  // the whole file
  std::size_t body_at = 0;
  [[nodiscard]] std::string_view body() const { return std::string_view(bytes).substr(body_at); }
};
// The file at `path` when it reads back whole as one of `tag`; none when it
// is missing, torn, changed or of another kind or layout.
[[nodiscard]] std::optional<StampedFile> read_stamped_file(const std::filesystem::path& path, std::string_view tag);
// Writes `body` (`count` entries), kept for `stamp`, to `path`, creating its
// folder. Only a cache: not flushed, and a failure leaves the old file or
// none (a torn one fails its check).
void write_stamped_file(const std::filesystem::path& path, std::string_view tag, const core::FileStamp& stamp,
                        std::size_t count, std::string_view body);

// A git object id in raw form.
using RawOid = std::array<unsigned char, 20>;

// The number of files the cache is split into, by path: a scan that learns
// about a few files rewrites only the files those paths fall in.
inline constexpr std::size_t kStoreStatBuckets = 64;

class StoreStatCache {
 public:
  struct Entry {
    core::FileStamp stamp;
    RawOid oid{};
    friend bool operator==(const Entry&, const Entry&) = default;
  };

  // The cache folder of a store root: <root>/.kavel/cache/stat, one file
  // per bucket, each with its own checked header.
  [[nodiscard]] static std::filesystem::path path_for(const std::filesystem::path& store_root);
  [[nodiscard]] static std::size_t bucket_of(std::string_view path);

  // The cache in `folder` as a scan starting at `scan_start_ns` (the file
  // system's coarse clock, see scan_clock_ns) may use it. A bucket file
  // that is missing or off in anything, including one written at a later
  // time than `scan_start_ns` (the clock was set back), is an empty bucket.
  [[nodiscard]] static StoreStatCache load(const std::filesystem::path& folder, std::int64_t scan_start_ns);
  // The clock file time stamps come from, in nanoseconds since the epoch.
  [[nodiscard]] static std::int64_t scan_clock_ns();

  explicit StoreStatCache(std::int64_t scan_start_ns) : scan_start_ns_(scan_start_ns) {}

  StoreStatCache(const StoreStatCache&) = delete;
  StoreStatCache& operator=(const StoreStatCache&) = delete;
  StoreStatCache(StoreStatCache&&) = default;
  StoreStatCache& operator=(StoreStatCache&&) = default;

  // Makes a cache kept from an earlier scan fit for a scan starting at
  // `scan_start_ns`: bucket files changed since this cache read or wrote
  // them are read again, and buckets learnt later than the new scan's start
  // (the clock was set back) are dropped.
  void refresh(const std::filesystem::path& folder, std::int64_t scan_start_ns);

  // The blob id remembered for `path` (relative to .kavel, '/'-separated)
  // when the file still has exactly `stamp`.
  [[nodiscard]] std::optional<RawOid> find(std::string_view path, const core::FileStamp& stamp) const;
  [[nodiscard]] bool contains(std::string_view path) const;
  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] bool empty() const { return size() == 0; }
  [[nodiscard]] std::size_t bucket_size(std::size_t bucket) const { return buckets_[bucket].entries.size(); }

  // Whether a file with `stamp`, read by this scan, may be remembered.
  [[nodiscard]] bool settled(const core::FileStamp& stamp) const;
  // Remembers `path` when settled(stamp); otherwise forgets it. Paths with
  // a line break are never remembered. Returns whether it was remembered.
  bool remember(std::string_view path, const core::FileStamp& stamp, const RawOid& oid);
  // Forgets every path of `bucket` that `keep` does not hold.
  void retain_in_bucket(std::size_t bucket, const std::unordered_set<std::string_view>& keep);

  [[nodiscard]] std::int64_t scan_start_ns() const { return scan_start_ns_; }

  // The text of one cache file holding every entry (a checked header, one
  // line per entry); each bucket file is such a text of its own entries.
  [[nodiscard]] std::string encode() const;
  [[nodiscard]] static std::optional<StoreStatCache> decode(std::string_view text, std::int64_t scan_start_ns);
  // Writes the buckets changed since they were read or written, each
  // atomically (creating the folder).
  [[nodiscard]] core::Status save(const std::filesystem::path& folder);

 private:
  struct Bucket {
    // The keys are views into the decoded file text or into `added`.
    std::unique_ptr<std::string> text;
    std::deque<std::string> added;
    std::unordered_map<std::string_view, Entry> entries;
    bool dirty = false;
    // The bucket file as last read or written; unset when there was none.
    std::optional<core::FileStamp> file;
    // The latest scan start the entries were read or learnt by.
    std::int64_t learnt_at = 0;
  };

  void load_bucket(const std::filesystem::path& folder, std::size_t bucket);
  void load_buckets(const std::filesystem::path& folder, const std::vector<std::size_t>& which);
  void clear_bucket(Bucket& bucket);

  std::int64_t scan_start_ns_ = 0;
  std::array<Bucket, kStoreStatBuckets> buckets_{};
};

}  // namespace git
