/*
 * Maps, verifies and rewrites table files whose bytes are covered by one checksum per fixed-size
 * block. Readers take a mapping from a small process-wide cache and verify only the blocks a range
 * touches, with verdicts shared between users of the same file version. Writers build a new file
 * beside the old one and commit it only after every step has succeeded. An update can start
 * copying the old file early with TableCopyAhead and pass that copy to copy_table_file, which uses
 * it only if path, size and source still agree. Both caches are guarded by their own mutex.
 */
#include "lorvex_index/checked_table.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "core/fnv.hpp"
#include "core/fs.hpp"
#include "core/worker_pool.hpp"

namespace lorvex {

// Callers with the same file version and block count share one set of verdicts, so a block
// verified for one is not hashed again for another. If fstat fails the file cannot be identified,
// and the caller gets a fresh set that nobody shares.
std::shared_ptr<TableChecks> table_checks(int fd, std::size_t blocks) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::make_shared<TableChecks>(blocks);
  using Key = std::pair<core::FileStamp, std::size_t>;
  const Key key{core::file_stamp_of(st), blocks};
  // The few versions met last: the tables of the roots a server answers for.
  constexpr std::size_t kKept = 8;
  static std::mutex mutex;
  static std::vector<std::pair<Key, std::shared_ptr<TableChecks>>> kept;
  std::lock_guard lock(mutex);
  for (auto it = kept.begin(); it != kept.end(); ++it)
    if (it->first == key) {
      // Copied out before the erase destroys the entry. Appending it again keeps the list in order
      // of last use, so the front is the one to drop when the list is full.
      auto found = it->second;
      kept.erase(it);
      kept.emplace_back(key, found);
      return found;
    }
  auto made = std::make_shared<TableChecks>(blocks);
  if (kept.size() == kKept) kept.erase(kept.begin());
  kept.emplace_back(key, made);
  return made;
}

// Tells whether the n bytes at `at` lie in blocks that match their stored sums. Blocks are counted
// from `large`; bytes before it have no sum here, so a range starting there is refused. An empty
// range is accepted wherever it lies.
bool table_bytes_sound(std::string_view file, std::size_t large, const char* sums, TableChecks& checks, std::size_t at,
                       std::size_t n) {
  if (n == 0) return true;
  // Testing `at` first keeps the subtraction from wrapping, and subtracting instead of adding n
  // keeps a huge n from overflowing.
  if (at < large || at > file.size() || n > file.size() - at) return false;
  // Both ends are inclusive. If blocks were 4096 bytes, large 1000, at 5000 and n 200, first would
  // be 4000 / 4096 = 0 and last 4199 / 4096 = 1, so two blocks are checked.
  const std::size_t first = (at - large) / kTableBlock, last = (at + n - 1 - large) / kTableBlock;
  if (last >= checks.block_count) return false;
  auto block_sound = [&](std::size_t b) {
    // 0 is not yet checked, 1 matched, 2 did not match. A mismatch is remembered too, so later
    // calls fail without hashing. Threads may hash the same block at once; each stores its own
    // verdict, and no lock is needed.
    const std::uint8_t known = checks.blocks[b].load(std::memory_order_acquire);
    if (known != 0) return known == 1;
    const std::size_t begin = large + b * kTableBlock;
    std::uint64_t sum = 0;
    // Copied bytewise because sums is a plain char pointer that need not be aligned for a 64-bit
    // read.
    std::memcpy(&sum, sums + b * sizeof sum, sizeof sum);
    // substr stops at the end of the file, so a short last block is summed over the bytes it has.
    const bool ok = core::fnv1a64_words(file.substr(begin, kTableBlock)) == sum;
    checks.blocks[b].store(ok ? 1 : 2, std::memory_order_release);
    return ok;
  };
  // A range of many blocks (a whole table's arrays, read through by an
  // update) is checked over the worker pool.
  constexpr std::size_t kBlocksAtOnce = 64;
  // Up to 64 blocks are checked on the calling thread; the 65th makes the difference 64 and sends
  // the range to the pool.
  if (last - first < kBlocksAtOnce) {
    for (std::size_t b = first; b <= last; ++b)
      if (!block_sound(b)) return false;
    return true;
  }
  std::atomic<bool> failed{false};
  core::parallel_for_ranges(last - first + 1, kBlocksAtOnce / 4, [&](std::size_t begin, std::size_t end) {
    // One mismatch settles the answer, so the other ranges stop early. Blocks they did not reach
    // stay at 0 and are checked when next asked for.
    for (std::size_t b = first + begin; b < first + end && !failed.load(std::memory_order_relaxed); ++b)
      if (!block_sound(b)) failed.store(true, std::memory_order_relaxed);
  });
  return !failed.load();
}

// Follows symbolic links, unlike the lstat in map_kept_table.
std::optional<core::FileStamp> regular_file_stamp(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return core::file_stamp_of(st);
}

namespace {

// The tables mapped lately: those of the roots a server answers for.
struct KeptTables {
  std::mutex mutex;
  struct Entry {
    std::string path;
    core::FileStamp stamp;
    std::shared_ptr<const MappedTable> table;
  };
  std::vector<Entry> entries;
};

KeptTables& kept_tables() {
  static KeptTables kept;
  return kept;
}

}  // namespace

// Returns a mapping of the file now at path, reusing a kept one if stamp and size allow, or null
// on failure. The shared pointer keeps a table alive for its holder after the cache has dropped
// it.
std::shared_ptr<const MappedTable> map_kept_table(const std::filesystem::path& path, std::size_t min_size) {
  constexpr std::size_t kKept = 8;
  KeptTables& kept = kept_tables();
  struct stat placed {};
  if (::lstat(path.c_str(), &placed) != 0 || !S_ISREG(placed.st_mode)) return nullptr;
  const core::FileStamp now = core::file_stamp_of(placed);
  {
    std::lock_guard lock(kept.mutex);
    for (const auto& e : kept.entries)
      if (e.path == path.native() && e.stamp == now && e.table->mapping.text().size() >= min_size) return e.table;
  }
  auto made = std::make_shared<MappedTable>();
  if (!map_table_file(path, min_size, made->fd, made->mapping)) return nullptr;
  struct stat st {};
  // The stamp comes from the descriptor that was opened, not from the earlier lstat. If the path
  // was replaced in between, the entry still describes the file that is mapped.
  if (::fstat(made->fd.get(), &st) != 0) return nullptr;
  std::lock_guard lock(kept.mutex);
  // Leaves at most one entry per path. A hit does not move its entry, so the front is the table
  // mapped longest ago, not the one used longest ago.
  std::erase_if(kept.entries, [&](const KeptTables::Entry& e) { return e.path == path.native(); });
  if (kept.entries.size() == kKept) kept.entries.erase(kept.entries.begin());
  kept.entries.push_back({path.native(), core::file_stamp_of(st), made});
  return made;
}

void forget_kept_table(const std::filesystem::path& path) {
  KeptTables& kept = kept_tables();
  std::shared_ptr<const MappedTable> going;  // unmapped outside the lock
  std::lock_guard lock(kept.mutex);
  for (auto it = kept.entries.begin(); it != kept.entries.end(); ++it)
    if (it->path == path.native()) {
      going = std::move(it->table);
      kept.entries.erase(it);
      break;
    }
}

// Block borders do not depend on how the emitter cuts its output. With blocks of 10 bytes, pieces
// of 7 and 8 give one sum over 7 + 3 bytes and one over the last 5.
std::vector<std::uint64_t> table_block_sums(const TableEmitter& emit) {
  std::vector<std::uint64_t> sums;
  std::string block;
  block.reserve(kTableBlock);
  emit([&](std::string_view bytes) {
    while (!bytes.empty()) {
      const std::size_t take = std::min(bytes.size(), kTableBlock - block.size());
      block.append(bytes.substr(0, take));
      bytes.remove_prefix(take);
      if (block.size() == kTableBlock) {
        sums.push_back(core::fnv1a64_words(block));
        block.clear();
      }
    }
  });
  if (!block.empty()) sums.push_back(core::fnv1a64_words(block));
  return sums;
}

// Cuts at the same offsets as the emitter form, but with all pieces at hand the blocks can be
// summed in parallel, each range writing only its own elements of sums.
std::vector<std::uint64_t> table_block_sums(std::span<const std::string_view> pieces) {
  std::vector<std::size_t> piece_at{0};  // where each piece begins
  for (const std::string_view piece : pieces) piece_at.push_back(piece_at.back() + piece.size());
  const std::size_t size = piece_at.back();
  // Rounded up so a short last block gets a sum; no bytes give no sums.
  std::vector<std::uint64_t> sums((size + kTableBlock - 1) / kTableBlock);
  core::parallel_for_ranges(sums.size(), 64, [&](std::size_t first, std::size_t last) {
    std::vector<std::string_view> parts;
    for (std::size_t b = first; b < last; ++b) {
      const std::size_t from = b * kTableBlock, to = std::min(size, from + kTableBlock);
      // Finds the last piece that begins at or before from. Empty pieces share their start with
      // the next one and are stepped over: with starts 0, 5, 5, 9 and from 5, upper_bound gives
      // index 3 and k is 2.
      auto k = static_cast<std::size_t>(std::upper_bound(piece_at.begin(), piece_at.end(), from) - piece_at.begin()) - 1;
      if (to <= piece_at[k + 1]) {
        sums[b] = core::fnv1a64_words(pieces[k].substr(from - piece_at[k], to - from));
        continue;
      }
      // A block across pieces: summed over its parts of each.
      parts.clear();
      for (std::size_t at = from; at < to; ++k) {
        // substr ends at the piece's own end, so `at` advances by what this piece supplied and the
        // next piece goes on from there.
        const std::string_view part = pieces[k].substr(at - piece_at[k], to - at);
        parts.push_back(part);
        at += part.size();
      }
      sums[b] = core::fnv1a64_words_joined(parts);
    }
  });
  return sums;
}

namespace {

// Shared by both places that create a file, so a copy made ahead is written under the same options
// as one made on the spot.
core::AtomicWriteOptions table_write_options() {
  return {.mode = 0644, .sync = false, .exchange = true, .release_in_background = true};
}

// The identity of the file open on `fd`; none when it cannot be told.
std::optional<core::FileStamp> stamp_of_fd(int fd) {
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0) return std::nullopt;
  return core::file_stamp_of(st);
}

// Writes `head`, then what `body` appends (false when it failed), to `path`
// through a new file that replaces it, as write_table_file does; with
// `made`, through that file, whose bytes `body` has over the head.
bool write_table_through(
    const std::filesystem::path& path, std::string_view head, std::size_t total,
    const std::function<bool(core::AtomicFile& file)>& body,
    const std::function<std::optional<std::string>(const std::filesystem::path&)>& final_head,
    std::optional<core::AtomicFile> made = std::nullopt) {
  // Drops the cache's hold on the old file before it is replaced; readers that still have the
  // table keep it.
  forget_kept_table(path);
  if (!made) {
    auto file = core::AtomicFile::create(path, table_write_options());
    if (!file) return false;
    made.emplace(std::move(*file));
    // The blocks of a table of hundreds of megabytes taken in one step.
    made->reserve(total);
    // A new file gets its head by appending, which leaves the position where body continues. A
    // file handed in already holds the source's head, so that is overwritten in place.
    if (!made->write(head)) return false;
  } else if (!made->write_at(0, head)) {
    return false;
  }
  core::AtomicFile& file = *made;
  if (!body(file)) return false;
  if (final_head) {
    const auto last = final_head(file.temporary());
    // The last head must be as long as the first, because the bytes after it are already in place.
    if (!last || last->size() != head.size() || !file.write_at(0, *last)) return false;
  }
  // Each failure above returns before this, so path is not replaced by a partly written table.
  return file.commit().has_value();
}

}  // namespace

bool write_table_file(const std::filesystem::path& path, std::string_view head, const TableEmitter& emit,
                      std::size_t total,
                      const std::function<std::optional<std::string>(const std::filesystem::path&)>& final_head) {
  return write_table_through(
      path, head, total,
      [&](core::AtomicFile& file) {
        std::size_t written = head.size();
        emit([&](std::string_view bytes) {
          // The emitter cannot be told to stop, so SIZE_MAX marks a failed write and later pieces
          // are ignored. It also makes the comparison with total fail.
          if (written == SIZE_MAX) return;
          if (file.write(bytes)) written += bytes.size();
          else written = SIZE_MAX;
        });
        // total counts the head: with a head of 100 and a total of 500, emit must supply exactly
        // 400 bytes.
        return written == total;
      },
      final_head);
}

struct TableCopyAhead::State {
  std::filesystem::path path;
  std::optional<core::FileStamp> from;
  std::size_t total = 0;
  std::atomic<bool> dropped{false};
  // The new file with the whole source copied into it; none when the copy
  // failed or was stopped.
  std::future<std::optional<core::AtomicFile>> copied;
};

TableCopyAhead::TableCopyAhead(const std::filesystem::path& path, int from, std::size_t total)
    : state_(std::make_unique<State>()) {
  state_->path = path;
  state_->from = stamp_of_fd(from);
  state_->total = total;
  // The copy gets its own descriptor, so the caller may close `from` while it runs. If this or the
  // stamp fails, no copy is started and copy_table_file does the copying itself.
  Fd source(::fcntl(from, F_DUPFD_CLOEXEC, 0));
  if (source.get() < 0 || !state_->from) return;
  // The task holds a bare pointer to the state, which is valid because the destructor waits for
  // the task before the state goes.
  state_->copied = core::run_beside([state = state_.get(), source = std::move(source)]() -> std::optional<core::AtomicFile> {
    // Dropped before it began (run only once waited for, with no thread
    // to spare), it makes no file.
    if (state->dropped.load(std::memory_order_relaxed)) return std::nullopt;
    auto file = core::AtomicFile::create(state->path, table_write_options());
    if (!file) return std::nullopt;
    file->reserve(state->total);
    // In runs, so that a copy no longer wanted stops soon.
    constexpr std::size_t kRun = std::size_t{32} << 20;
    // A total of 70 MiB is copied as 32, 32 and 6 MiB, with the flag read before each run.
    for (std::size_t at = 0; at < state->total; at += kRun) {
      if (state->dropped.load(std::memory_order_relaxed)) return std::nullopt;
      if (!file->append_copy(source.get(), static_cast<off_t>(at), std::min(kRun, state->total - at)))
        return std::nullopt;
    }
    return std::optional<core::AtomicFile>(std::move(*file));
  });
}

TableCopyAhead::~TableCopyAhead() {
  if (!state_) return;
  // Set before waiting, or the wait would last for the whole copy.
  state_->dropped = true;
  if (state_->copied.valid()) state_->copied.wait();
}

bool copy_table_file(const std::filesystem::path& path, std::string_view head, int from, std::size_t total,
                     std::span<const TablePatch> patches,
                     const std::function<std::optional<std::string>(const std::filesystem::path&)>& final_head,
                     TableCopyAhead* ahead) {
  // Keeps total - head.size() below from wrapping.
  if (total < head.size()) return false;
  // The early copy is used only if path, total and the stamp of the source are those it was
  // started with; otherwise its bytes could belong to another version.
  const bool taken = ahead && ahead->state_->copied.valid() && ahead->state_->path == path &&
                     ahead->state_->total == total && stamp_of_fd(from) == ahead->state_->from;
  // Waits for the copy to finish. A failed copy gives none, and the body below copies instead. A
  // future yields its result once, so a second call with the same `ahead` makes its own copy.
  std::optional<core::AtomicFile> copied = taken ? ahead->state_->copied.get() : std::nullopt;
  const bool whole = copied.has_value();
  return write_table_through(
      path, head, total,
      [&](core::AtomicFile& file) {
        // The new head is already written, so the source is copied from just past it.
        if (!whole && !file.append_copy(from, static_cast<off_t>(head.size()), total - head.size())) return false;
        // Patches may change neither the head nor the size: with a head of 100 and a total of
        // 1000, 10 bytes at 990 fit and 11 are refused. They are applied in order, so a later one
        // wins where two overlap.
        for (const TablePatch& patch : patches)
          if (patch.at < head.size() || patch.at + patch.bytes.size() > total || !file.write_at(patch.at, patch.bytes))
            return false;
        return true;
      },
      final_head, std::move(copied));
}

}  // namespace lorvex
