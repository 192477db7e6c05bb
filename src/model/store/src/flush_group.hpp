// The state behind grouped flushes of one store (see grouped_flush.hpp),
// shared by the writes that rename files into it and the waits that flush
// them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/fs.hpp"

namespace model::store::detail {

struct FlushGroup {
  std::filesystem::path store_dir;
  std::mutex mutex;
  std::condition_variable flushed;
  // Writes numbered in the order their renames were made; those up to
  // `durable` have their folders flushed.
  std::uint64_t made = 0;
  std::uint64_t durable = 0;
  bool flushing = false;  // a wait is flushing folders taken from `folders`
  // The folders renamed into and not yet flushed.
  std::set<std::filesystem::path> folders;
  // One line of the intent file for each target of a write not yet
  // flushed, the last write's step for it, with that write's number.
  struct Step {
    std::string target;  // relative to the store folder
    std::string line;
    std::uint64_t write = 0;
  };
  std::vector<Step> unflushed;
  // The intent file as this process left it on disk, and the last write it
  // lists; a write is putting its own in place while `recording`.
  std::optional<core::FileStamp> intent;
  std::uint64_t intent_write = 0;
  bool recording = false;
};

// The store's group when its flushes are grouped; null otherwise.
[[nodiscard]] std::shared_ptr<FlushGroup> flush_group_of(const std::filesystem::path& store_dir);

// Whether the intent file on disk is the one this process left for writes
// whose folders are flushed, or about to be, by its own waits. Under the
// group's mutex.
[[nodiscard]] bool intent_is_own(const FlushGroup& group);

// Under the whole-store hold and the group's mutex: the intent file removed
// when it is this process's own and every write it lists is durable.
void settle_intent_held(FlushGroup& group);

// Flushes `folders` at once on the worker pool (see write_plan.cpp), or
// `folder` alone on the calling thread.
void sync_folders(const std::set<std::filesystem::path>& folders);
void sync_folder(const std::filesystem::path& folder);

}  // namespace model::store::detail
