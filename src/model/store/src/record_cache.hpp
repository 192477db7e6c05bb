// Decoded records kept between runs: .kavel/cache/records/<kind>/<bucket>.
//
// Each entry remembers one shard file by what the file system says about it
// (device, inode, size, modification and change times in nanoseconds) and
// the git blob id of its bytes, and holds the record as this reader read it,
// as a compact binary value tree. A load still looks at every shard with one
// stat call; a shard whose stamp is exactly the remembered one is taken from
// the entry, anything else is read, decoded and verified as always.
//
// Entries are spread over a fixed number of bucket files by the shard name,
// so a command that changes one record rewrites one small file. A bucket
// file is a header line, then an index of its entries in name order (name,
// stamp, blob id, the few top-level fields a narrow reader selects by, and
// the size and checksum of the entry's value tree), then the value trees
// one after another. The header carries a checksum over the index, so a
// reader that needs only the stamps and a few records reads the index and
// then just those trees, each checked against its own checksum. Every file
// is written whole (core::AtomicFile, no flush: only a cache) and replaced
// by rename, so a reader holding a file open sees one version of it
// throughout. A missing, torn, damaged or foreign file (another executable,
// another layout) is simply empty; an entry whose tree fails its check is a
// miss. Only settled files are remembered (both times before the start of
// the scan, rounded down to an even second), so a write within the same
// clock tick as the read that remembered a file cannot leave its stamp
// unchanged.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "git/store_stat_cache.hpp"
#include "toml/value.hpp"

namespace model::store::detail {

inline constexpr std::size_t kRecordCacheBuckets = 64;

// A value tree in the cache's binary form, and back (nothing on damage).
void append_value_tree(std::string& out, const toml::Value& value);
[[nodiscard]] std::optional<toml::Value> read_value_tree(std::string_view bytes);
// The entries of a value tree's top table that a narrow reader selects
// records by (issue_id, status, sort_order), as a value tree of their own:
// value_tree_text and value_tree_integer read the same off it as off the
// whole tree. Empty when the bytes are damaged or hold no table.
[[nodiscard]] std::string value_tree_skim(std::string_view bytes);
// The string entry `key` of a value tree's top table, read off the bytes
// without building the tree; none when the bytes are damaged, the tree is
// no table, or the entry is missing or holds no string.
[[nodiscard]] std::optional<std::string_view> value_tree_text(std::string_view bytes, std::string_view key);
// The same for an integer entry.
[[nodiscard]] std::optional<std::int64_t> value_tree_integer(std::string_view bytes, std::string_view key);

class RecordCache {
 public:
  struct Entry {
    core::FileStamp stamp;
    git::RawOid blob{};
    std::string tree;  // append_value_tree of the record's value tree
  };

  // The cache folder of one kind folder of the store: .kavel/cache/records/<kind>.
  [[nodiscard]] static std::filesystem::path folder_for(const std::filesystem::path& store_dir, std::string_view kind);
  [[nodiscard]] static std::size_t bucket_of(std::string_view name);

  // Every bucket file of `folder` that reads back whole for `executable`
  // (an empty key disables the cache: nothing is read or written).
  [[nodiscard]] static RecordCache load(std::filesystem::path folder, std::string executable);
  // The same, each bucket file read only when put, drop or keep_only first
  // touches it: for a writer that changes a few entries.
  [[nodiscard]] static RecordCache open(std::filesystem::path folder, std::string executable);

  [[nodiscard]] bool enabled() const { return !executable_.empty(); }
  // The entry of `name` among the buckets read so far.
  [[nodiscard]] const Entry* find(const std::string& name) const;
  // The clock a scan starts by: the one file stamps come from. A test moves
  // it on to have files it has just written count as settled.
  [[nodiscard]] static std::int64_t scan_clock_ns();
  static void move_clock_for_test(std::int64_t by_ns);
  // Whether a shard with `stamp`, seen by a scan that started at
  // `scan_start_ns`, may be remembered.
  [[nodiscard]] static bool settled(const core::FileStamp& stamp, std::int64_t scan_start_ns);

  void put(const std::string& name, Entry entry);
  void drop(const std::string& name);
  // Keeps only the names in `listed` (a kind folder's listing).
  void keep_only(const std::vector<std::string>& listed);

  // Writes the buckets that changed; failures leave the old files (or none).
  void save() const;

  // The file form of one bucket, and back.
  [[nodiscard]] static std::string encode_bucket(const std::unordered_map<std::string, Entry>& entries,
                                                 std::string_view executable);
  [[nodiscard]] static std::optional<std::unordered_map<std::string, Entry>> decode_bucket(std::string_view bytes,
                                                                                          std::string_view executable);

 private:
  struct Bucket {
    std::unordered_map<std::string, Entry> entries;
    bool loaded = false;
    bool dirty = false;
  };
  Bucket& bucket(std::size_t b);
  void read_bucket(std::size_t b);
  std::filesystem::path folder_;
  std::string executable_;
  std::array<Bucket, kRecordCacheBuckets> buckets_{};
};

// The names of one kind folder as a look last listed them, kept beside
// its entries with the folder's own stamp. Adding, removing or renaming an
// entry gives a folder new modification and change times, so while the
// stamp is the remembered one (remembered only once settled, as entries
// are) the folder holds exactly these names; each of them is still
// stat-checked by the reader. A missing, damaged or foreign file is a miss.
class KeptListing {
 public:
  // The names, in byte order, when `folder` remembers them for a kind
  // folder with `stamp`.
  [[nodiscard]] static std::optional<std::vector<std::string>> load(const std::filesystem::path& folder,
                                                                   std::string_view executable,
                                                                   const core::FileStamp& stamp);
  // Remembers `names` (in byte order) for a kind folder with `stamp`.
  static void save(const std::filesystem::path& folder, std::string_view executable, const core::FileStamp& stamp,
                   const std::vector<std::string>& names);
};

// The kept entries of one kind folder read in place, for a reader that
// decodes only some of them: views into the bucket files' indexes, all
// read into one block of memory, the files held open so that a tree asked
// for later comes from the very file its index was read from. With
// Read::Index nothing more is read at first; with Read::Whole every tree
// is read beside its index and checked (for a reader that decodes every
// record); with Read::Holding every tree is read a piece at a time,
// checked, and searched for a text, and only what it found is kept.
class KeptEntries {
 public:
  enum class Read { Index, Whole, Holding };
  struct View {
    core::FileStamp stamp;
    git::RawOid blob{};
    std::string_view skim;  // value_tree_skim of the tree
    std::uint32_t bucket = 0;
    std::uint32_t tree_size = 0;
    std::uint64_t tree_at = 0;  // offset in its file
    std::uint64_t tree_check = 0;
    bool tree_checked = false;  // read beside the index, and found whole
    // Read::Holding: the tree holds the text, or did not read back whole.
    bool may_hold = true;
  };
  // `text` is what Read::Holding searches for.
  [[nodiscard]] static KeptEntries load(const std::filesystem::path& folder, std::string executable, Read read,
                                        std::string_view text = {});
  [[nodiscard]] bool enabled() const { return !executable_.empty(); }
  [[nodiscard]] const View* find(std::string_view name) const;
  [[nodiscard]] std::size_t size() const;
  // The names of the entries that `listed` (in byte order) lacks.
  [[nodiscard]] std::vector<std::string> names_not_in(const std::vector<std::string>& listed) const;
  // The value tree of `view` when it reads back whole (in `room` when it
  // had to be read from its file); none otherwise. Safe from several
  // threads at once, each with its own room.
  [[nodiscard]] std::optional<std::string_view> tree(const View& view, std::string& room) const;

 private:
  using Item = std::pair<std::string_view, View>;
  // Memory of its own, mapped and unmapped whole (never a thread's heap).
  struct Block {
    char* data = nullptr;
    std::size_t size = 0;
    explicit Block(std::size_t bytes);
    Block(const Block&) = delete;
    Block& operator=(const Block&) = delete;
    ~Block();
  };
  // The bucket files, open while the entries last (-1: none).
  struct OpenFiles {
    std::array<int, kRecordCacheBuckets> fds;
    OpenFiles() { fds.fill(-1); }
    OpenFiles(const OpenFiles&) = delete;
    OpenFiles& operator=(const OpenFiles&) = delete;
    ~OpenFiles();
  };
  std::string executable_;
  std::unique_ptr<Block> block_;  // what was read of each file
  std::unique_ptr<Block> items_;  // every entry, bucket by bucket
  std::array<std::string_view, kRecordCacheBuckets> bytes_{};
  std::unique_ptr<OpenFiles> files_;
  // Per bucket, its entries in items_ (in name order, kept so by the
  // writer, searched by halving: no node per entry).
  std::array<std::pair<std::size_t, std::size_t>, kRecordCacheBuckets> ranges_{};
  [[nodiscard]] const Item* items() const { return items_ ? reinterpret_cast<const Item*>(items_->data) : nullptr; }
};

}  // namespace model::store::detail
