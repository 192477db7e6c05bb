// One store write, all or nothing: every file it writes is first written in
// full beside its target, then flushed (all of them at once, with the
// intent file), then the renames and removals that
// make up the write are recorded in the store's intent file, then made, and
// the intent file removed. A writer killed among its renames leaves the
// intent file behind, and the next holder of the store makes the renames
// that are left (each temporary file still there is one not yet renamed),
// so no write is ever left half made: a record never holds half of a
// change that spans several files, such as a new active issue, the one it
// took over from and the focus naming it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace model::store::detail {

// `<store dir>/write-intent.local.list`: machine-local, never snapshotted.
[[nodiscard]] std::filesystem::path write_intent_path(const std::filesystem::path& store_dir);

class WritePlan {
 public:
  explicit WritePlan(std::filesystem::path store_dir) : store_dir_(std::move(store_dir)) {}
  WritePlan(const WritePlan&) = delete;
  WritePlan& operator=(const WritePlan&) = delete;
  // Removes the temporary files of a plan that was not carried out.
  ~WritePlan();

  // Writes `bytes` to the target's temporary file now ("Failed to create
  // temp file {}: {}", "Failed to write {}: {}"); it is flushed with the
  // write's other files ("Failed to fsync {}: {}"), by carry_out or once a
  // batch of them is open, and the rename waits for carry_out.
  // `held`: the caller already holds the target's single-file hold (as a
  // store.meta write does over its generation check).
  [[nodiscard]] core::Status add_file(const std::filesystem::path& target, std::string_view bytes, bool held = false);
  // A file the write removes; one already gone is what was wanted.
  void add_removal(const std::filesystem::path& target);
  [[nodiscard]] bool empty() const { return steps_.empty(); }

  // The files not flushed yet flushed, then the renames and removals in the
  // order they were added, each under the file's single-file hold; more
  // than one is recorded in the intent file first. Once the folders of the
  // renames are flushed too, the write is durable. A failure stops there and takes the intent back: what was
  // renamed stays, nothing more is made later.
  [[nodiscard]] core::Status carry_out();

 private:
  struct Step {
    std::filesystem::path target;
    std::filesystem::path temporary;  // empty: a removal
    bool held = false;
    bool done = false;
    int unflushed = -1;  // the temporary file, open until it is flushed
  };
  // The most temporary files held open unflushed.
  static constexpr std::size_t kFlushBatch = 64;
  // Flushes every open temporary file at once, `beside` (when given) at the
  // same time, and closes them; the first failure, in the order added.
  [[nodiscard]] core::Status flush_all(const std::function<void()>& beside);

  std::filesystem::path store_dir_;
  std::vector<Step> steps_;
  std::size_t unflushed_ = 0;
};

// Whether a killed writer left a write to finish.
[[nodiscard]] bool interrupted_write_pending(const std::filesystem::path& store_dir);
// Makes the renames and removals a killed writer left undone, then removes
// the intent file. The caller holds the whole-store hold.
[[nodiscard]] core::Status finish_interrupted_write(const std::filesystem::path& store_dir);

}  // namespace model::store::detail
