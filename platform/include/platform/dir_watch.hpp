// Folder watching: the Linux form of a recursive directory change watcher
// (inotify). Reports created, modified, removed and moved paths, each as an
// absolute path, on the watcher's own thread; opens and reads are never
// reported.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "core/error.hpp"

namespace platform {

struct DirEvent {
  std::vector<std::filesystem::path> paths;
  // The kernel's queue overflowed and changes were lost: whatever is
  // watched may have changed.
  bool overflowed = false;
};

class DirWatcher {
 public:
  // `on_event` runs on the watcher's thread; it must only hand the paths on.
  [[nodiscard]] static core::Result<std::unique_ptr<DirWatcher>> create(
      std::function<void(const DirEvent&)> on_event);
  ~DirWatcher();
  DirWatcher(const DirWatcher&) = delete;
  DirWatcher& operator=(const DirWatcher&) = delete;

  // Watches a folder; with `recursive`, its sub-folders too, including those
  // created later. The error names the folder.
  [[nodiscard]] core::Status watch(const std::filesystem::path& folder, bool recursive);

 private:
  struct State;
  explicit DirWatcher(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform
