// Flushes of store writes made together. A process whose writes of one
// store wait one behind another (the resident owner) groups its flushes:
// a write of several files made while a GroupedFlush is open on its thread
// renames its files into place and leaves the flush of the folders it
// renamed them into to the GroupedFlush's wait(), which runs outside the
// store's hold. The writes queued behind it go on meanwhile, and one wait
// flushes the folders of every write renamed by then at once.
//
// Until its folders are flushed such a write keeps the store's intent file
// (see write_plan.hpp) on disk, listing its renames with those of the
// earlier writes of this process not yet flushed. A writer of another
// process that takes the store after it therefore finishes that write
// first, which flushes its folders, before it reads anything of it: nothing
// it writes is built on renames that could still be lost.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <utility>
#include <vector>

namespace model::store {

// From now on the writes of the store at `store_dir` made under a
// GroupedFlush are flushed together.
void group_store_flushes(const std::filesystem::path& store_dir);

namespace detail {
struct FlushGroup;
}

// Open on the thread that makes it until it is destroyed; the last one
// opened on a thread takes the writes made there. Not copied or moved.
class GroupedFlush {
 public:
  GroupedFlush();
  // Waits, as wait() does: a write is never answered before it is durable.
  ~GroupedFlush();
  GroupedFlush(const GroupedFlush&) = delete;
  GroupedFlush& operator=(const GroupedFlush&) = delete;

  // Returns once every write made under this one is durable: the folders
  // its renames were made in flushed, with those of any other write renamed
  // by then, by this thread or by another one waiting meanwhile.
  void wait();

  // The one open on this thread, when any.
  [[nodiscard]] static GroupedFlush* open_here();
  // A write of `group`, its number `write`, was renamed and waits for its flush.
  void note(std::shared_ptr<detail::FlushGroup> group, std::uint64_t write);

 private:
  GroupedFlush* outer_ = nullptr;
  // For each store written under this one, the last of its writes noted.
  std::vector<std::pair<std::shared_ptr<detail::FlushGroup>, std::uint64_t>> writes_;
};

}  // namespace model::store
