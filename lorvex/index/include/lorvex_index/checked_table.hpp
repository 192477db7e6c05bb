// What the binary tables beside the index (the look-up table, the term
// index) share: their large arrays are checked a block at a time, when a
// reader first touches a block, against a sum kept among their small
// sections, which are checked whole when a table opens; and a table is
// written whole to a new file that replaces the old one.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/fs.hpp"
#include "lorvex_index/mapped_file.hpp"

namespace lorvex {

inline constexpr std::size_t kTableBlock = std::size_t{64} << 10;

// What is known of one version of a table file (its device, inode, size
// and times), shared by every reader of that version in this process, so
// that a long-lived server checks the small sections and each block once,
// not on every query: the state of each block (0 not checked yet, 1 sound,
// 2 damaged) and whether the small sections were found sound.
struct TableChecks {
  explicit TableChecks(std::size_t count)
      : blocks(std::make_unique<std::atomic<std::uint8_t>[]>(count)), block_count(count) {}
  std::unique_ptr<std::atomic<std::uint8_t>[]> blocks;
  std::size_t block_count = 0;
  std::atomic<bool> small_sound{false};
};

// The checks of the version of the table open on `fd`, of `blocks` blocks;
// a version not met before (or when it cannot be told) starts unchecked.
[[nodiscard]] std::shared_ptr<TableChecks> table_checks(int fd, std::size_t blocks);

// Whether the bytes [at, at + n) of a table's large section are as written:
// `file` is the whole table, its large section the bytes from `large` to
// its end, cut into blocks of kTableBlock whose sums lie at `sums` (8 bytes
// each, in this machine's order). Each block a range touches is checked
// once, its state kept in `checks`; false when a range leaves the large
// section or a block it touches fails.
[[nodiscard]] bool table_bytes_sound(std::string_view file, std::size_t large, const char* sums, TableChecks& checks,
                                     std::size_t at, std::size_t n);

// The stamp (device, inode, size and times) of the regular file at `path`,
// by which a table names a file it was made from; none when there is no
// regular file there.
[[nodiscard]] std::optional<core::FileStamp> regular_file_stamp(const std::filesystem::path& path);

// A table file opened and mapped whole (map_table_file), shared by every
// reader of that version of it in this process: a long-lived server maps
// each version once and keeps its pages mapped between queries, rather
// than mapping and faulting them in again on every call. Another version at
// the path (a table written anew, or changed in place: its stamp differs)
// is opened and mapped afresh. None when the path holds no regular file of
// `min_size` bytes at least, or is a link.
struct MappedTable {
  Fd fd;
  Mapping mapping;
};
[[nodiscard]] std::shared_ptr<const MappedTable> map_kept_table(const std::filesystem::path& path,
                                                                std::size_t min_size);
// Drops the kept mapping of `path` (before the table there is written anew
// or removed), so that the old version goes once its readers let go.
void forget_kept_table(const std::filesystem::path& path);

// A writer of a table's large arrays: calls its sink with their bytes in
// order, as often as it is called.
using TableEmitter = std::function<void(const std::function<void(std::string_view)>&)>;

// The sums of the blocks of what `emit` gives.
[[nodiscard]] std::vector<std::uint64_t> table_block_sums(const TableEmitter& emit);
// The same of `pieces` laid end to end, the blocks summed on the workers.
[[nodiscard]] std::vector<std::uint64_t> table_block_sums(std::span<const std::string_view> pieces);

// Writes `head` (the header and the small sections), then what `emit`
// gives, to `path` through a new file that replaces it (the kept mapping of
// the old one dropped first); false (and nothing
// replaced) unless `total` bytes were written and committed. `final_head`,
// when given, is asked once everything is written, and told the new file's
// temporary path, for the head that takes the place of `head` (of its
// size), or none to replace nothing.
[[nodiscard]] bool write_table_file(
    const std::filesystem::path& path, std::string_view head, const TableEmitter& emit, std::size_t total,
    const std::function<std::optional<std::string>(const std::filesystem::path& temporary)>& final_head = {});

// Bytes that take the place of those at `at` in a table copied from another.
struct TablePatch {
  std::size_t at;
  std::string bytes;
};

// The `total` bytes of the open table `from` copied file to file into a new
// file for `path` on a thread of its own, begun before it is known whether
// copy_table_file will be asked for that copy, and with which head and
// patches: the copy of a table of hundreds of megabytes then goes beside
// the work that finds them. Dropped unused, it stops where it is and
// replaces nothing.
class TableCopyAhead {
 public:
  TableCopyAhead(const std::filesystem::path& path, int from, std::size_t total);
  TableCopyAhead(const TableCopyAhead&) = delete;
  TableCopyAhead& operator=(const TableCopyAhead&) = delete;
  ~TableCopyAhead();

 private:
  friend bool copy_table_file(const std::filesystem::path&, std::string_view, int, std::size_t,
                              std::span<const TablePatch>,
                              const std::function<std::optional<std::string>(const std::filesystem::path&)>&,
                              TableCopyAhead*);
  struct State;
  std::unique_ptr<State> state_;
};

// The same with `head`, then the bytes of the open table `from` after its
// own head (of the same size) to `total`, copied file to file, then
// `patches` written over them: a table that differs from the one it is
// made from in its head and a few bytes is not written out of memory.
// With `ahead` a copy of that very file to `path`, of `total` bytes, its
// copy is taken (waited for) instead of copying the bytes again.
[[nodiscard]] bool copy_table_file(
    const std::filesystem::path& path, std::string_view head, int from, std::size_t total,
    std::span<const TablePatch> patches,
    const std::function<std::optional<std::string>(const std::filesystem::path& temporary)>& final_head = {},
    TableCopyAhead* ahead = nullptr);

}  // namespace lorvex
