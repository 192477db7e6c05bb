// Content hashes of indexed files and the judgements built on them: one
// file's staleness (the banner of the per-file views), the whole index's
// freshness (checked before every MCP tool call) and the source list as the
// generator would see it now. Nothing here reports an error.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs.hpp"
#include "lorvex_index/config.hpp"
#include "lorvex_index/records.hpp"

namespace platform {
class TreeChanges;
}  // namespace platform

namespace lorvex {

// "binary" when a NUL byte occurs among the first 512 bytes, "unreadable"
// when the file exists but reading it fails, else 64 lower-case hex digits of
// the SHA-256 of all its bytes (read in chunks, never whole into memory).
// None when the file does not exist.
[[nodiscard]] std::optional<std::string> content_hash(const std::filesystem::path& path);
// The same hash of bytes already read ("binary" or the SHA-256 digits).
[[nodiscard]] std::string content_hash_of(std::string_view bytes);

struct FileStaleness {
  enum class Kind : std::uint8_t { Fresh, Stale, NotIndexed } kind = Kind::Fresh;
  std::string path;  // Stale: the index path
  friend bool operator==(const FileStaleness&, const FileStaleness&) = default;
};

struct IndexFreshness {
  enum class Kind : std::uint8_t { Fresh, Stale, NeedsFull } kind = Kind::Fresh;
  std::vector<std::string> paths;  // Stale: 1 to 10 index paths, ascending
  friend bool operator==(const IndexFreshness&, const IndexFreshness&) = default;
};

// NotIndexed without a `file_hashes` entry; Fresh when the current hash equals
// the stored one; Stale otherwise (also when the file is gone).
[[nodiscard]] FileStaleness file_staleness(const std::filesystem::path& root, std::string_view index_path,
                                           const ProjectIndex& index);
// The same from the one stored hash of the file (none without an entry).
[[nodiscard]] FileStaleness file_staleness(const std::filesystem::path& root, std::string_view index_path,
                                           const std::optional<std::string>& indexed_hash);

// For each of `paths`, whether file_staleness finds it other than Fresh; a
// file whose stamp in file_stamps is current with its recorded hash is
// taken as unchanged without being read, as index_freshness takes it.
[[nodiscard]] std::vector<char> files_not_fresh(const std::filesystem::path& root,
                                                const std::vector<std::string_view>& paths, const ProjectIndex& index);

// The banner line without its newline; empty for Fresh.
[[nodiscard]] std::string staleness_banner(const FileStaleness& staleness);

// Records in <root>/.lorvex/file_stamps, for each recorded file, its stamp
// now beside its recorded hash, so that index_freshness can take a file
// whose stamp is unchanged as unchanged without reading it. `reads_began` is
// when the reads that gave `hashes` began (nanoseconds since the epoch):
// only a file whose times lie more than kStampGranularityNs before it is
// recorded, so an edit in the same timestamp tick as the read, which could
// leave every time as it was, is never taken for no change. A cache only:
// a failure to write it is ignored. `known`, when given, gives the stamp
// of a file taken since the reads began (by the walk that found it, as a
// regular file not followed through a link): that one is recorded rather
// than one taken again, and a file it gives none for is stamped now.
inline constexpr std::int64_t kStampGranularityNs = 2'000'000'000;  // the coarsest common (FAT)
using KnownStamp = std::function<const core::FileStamp*(std::string_view path)>;
void record_file_stamps(const std::filesystem::path& root, const std::map<std::string, std::string>& hashes,
                        std::int64_t reads_began, const KnownStamp& known = {});
// Adds to the stamps of the last generate those of files refreshed since,
// under the same rule (a later line for a path stands over an earlier
// one); nothing when there are no stamps of ours to add to.
void add_file_stamps(const std::filesystem::path& root, const std::map<std::string, std::string>& hashes,
                     std::int64_t reads_began);
// For each of `paths`, the hash the stamps recorded for it when the file
// there is still the regular file they stamped (device, inode, size and
// both times alike): its bytes are then the ones that hash was taken of.
// Empty for the others, and for every path when there are no stamps of
// ours.
[[nodiscard]] std::vector<std::string> stamped_hashes(const std::filesystem::path& root,
                                                      const std::vector<std::string>& paths);
// The same, where `seen[i]`, when set, is the stamp the walk took of
// `paths[i]` (a regular file) a moment before: it stands for the file's
// stamp now, and that file is not looked up again. `seen` holds one entry
// per path.
[[nodiscard]] std::vector<std::string> stamped_hashes(const std::filesystem::path& root,
                                                      const std::vector<std::string>& paths,
                                                      const std::vector<std::optional<core::FileStamp>>& seen);
// The stamps the last generate recorded, read once: a run reads them while
// it walks the tree, then looks the walk's paths up in them.
struct RecordedStamps;
[[nodiscard]] std::shared_ptr<const RecordedStamps> read_recorded_stamps(const std::filesystem::path& root);
// stamped_hashes(root, paths, seen) with the stamps read so.
[[nodiscard]] std::vector<std::string> stamped_hashes(const std::filesystem::path& root,
                                                      const RecordedStamps& recorded,
                                                      const std::vector<std::string>& paths,
                                                      const std::vector<std::optional<core::FileStamp>>& seen);
// Now, in nanoseconds since the epoch, as file times count.
[[nodiscard]] std::int64_t file_clock_now_ns();

// Reads <root>/.lorvex/project.json itself (never a borrowed index).
// Fresh without an index; NeedsFull when project.json exists but cannot be
// read or parsed, when a source file is new, an indexed file is gone,
// lorvex.toml changed, or more than ten files changed; Stale with the changed
// paths otherwise. A recorded file is hashed again unless its stamp and hash
// in file_stamps match its stamp now and its recorded hash. When Stale,
// `project` (if given) gets project.json as it was read.
[[nodiscard]] IndexFreshness index_freshness(const std::filesystem::path& root, ProjectIndex* project = nullptr);

// Index paths of the files the generator would index now: the walk (links
// not followed, hidden and excluded names left out) keeps files whose
// extension is accepted, drops LORVEX.md, zz_generated.* and *.pb.go, and
// adds lorvex.toml when the root holds one. Ascending, without repeats.
[[nodiscard]] std::vector<std::string> discover_source_files(const std::filesystem::path& root);
[[nodiscard]] std::vector<std::string> discover_source_files(const std::filesystem::path& root, const Config& config);

// A discovered file and its size in bytes as the walk saw it (0 when it could
// not be told), with its stamp when the walk could take one.
struct DiscoveredFile {
  std::string path;
  std::uint64_t size = 0;
  std::optional<core::FileStamp> stamp;
};
// The same files as discover_source_files, with their sizes.
[[nodiscard]] std::vector<DiscoveredFile> discover_sized_source_files(const std::filesystem::path& root,
                                                                     const Config& config);

// True when a walk entry (not the start, depth > 0) must be left out: its
// name begins with "." or equals one of `excluded`.
[[nodiscard]] bool is_hidden_or_excluded_dir(const std::filesystem::path& entry, std::size_t depth,
                                             const std::vector<std::string>& excluded);
// The same test on the entry's name alone.
[[nodiscard]] bool is_hidden_or_excluded_dir(std::string_view name, const std::vector<std::string>& excluded);

// True when the walk keeps a file of this name (not a folder's): its
// extension is accepted and it is not LORVEX.md, zz_generated.* or *.pb.go.
[[nodiscard]] bool is_walked_source_name(std::string_view name, const Config& config);

// Hears of every change to what index_freshness looks at below a root: the
// folders and source files its walk visits, lorvex.toml and the index's
// project.json. While it has heard nothing since a check found the index
// fresh, the check need not be made again.
class SourceTreeWatch {
 public:
  // None where the tree's changes cannot all be heard (a file system other
  // than a local one, or the kernel's watches ran out).
  [[nodiscard]] static std::unique_ptr<SourceTreeWatch> start(const std::filesystem::path& root);
  ~SourceTreeWatch();
  SourceTreeWatch(const SourceTreeWatch&) = delete;
  SourceTreeWatch& operator=(const SourceTreeWatch&) = delete;

  // Whether anything the check looks at may have changed since start() or
  // the last call. When the configuration now walks other folders or names,
  // the watch starts again under it (and says true).
  [[nodiscard]] bool changed();
  // Whether the watch stopped hearing every change: changed() says true
  // from then on.
  [[nodiscard]] bool lost() const;

 private:
  SourceTreeWatch(std::filesystem::path root, Config config, std::unique_ptr<platform::TreeChanges> changes);
  std::filesystem::path root_;
  Config config_;
  std::unique_ptr<platform::TreeChanges> changes_;
  std::optional<core::FileStamp> user_layer_;
};

}  // namespace lorvex
