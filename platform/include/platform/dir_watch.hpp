// Folder watching: the Linux form of a recursive directory change watcher
// (inotify). Reports created, modified, removed and moved paths, each as an
// absolute path, on the watcher's own thread; opens and reads are never
// reported.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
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

// The entries added to, removed from or (with `contents`) changed in one
// folder since a moment, as the kernel reports them (inotify), read only
// when asked: no thread of its own. With a listing taken after start(), they
// tell the folder's names at any later moment exactly, without listing it
// again; with `contents`, also which entries may have changed since they
// were looked at (a change made through another hard link, or to what a
// symbolic link leads to, is not reported: those entries are the caller's
// to look at again).
class FolderNameChanges {
 public:
  // Starts hearing of `folder`'s entries; none where changes could go
  // unheard (a file system other than a local disk's or memory's, where
  // another machine's changes never reach this one's kernel) or no watch
  // can be made.
  [[nodiscard]] static std::unique_ptr<FolderNameChanges> start(const std::filesystem::path& folder,
                                                                bool contents = false);
  ~FolderNameChanges();
  FolderNameChanges(const FolderNameChanges&) = delete;
  FolderNameChanges& operator=(const FolderNameChanges&) = delete;

  // Every name whose entry was added, removed, renamed or (with `contents`)
  // written to or given other attributes since start(), with whether the
  // entry is there after its last change; none once a
  // change may have gone unheard (the kernel's queue overflowed, the folder
  // itself was removed or moved).
  [[nodiscard]] std::optional<std::map<std::string, bool>> since_start();
  // Lets go of the names since_start() last told of: from here on it tells
  // only of changes it had not yet read then (none once a change went
  // unheard). What the kernel queued meanwhile is kept.
  void forget_heard();
  // Stops hearing of changes; since_start() says none after. Closing the
  // watch (the destructor, or the process's end) then no longer waits for
  // the kernel to let go of it, which it does meanwhile.
  void stop();

 private:
  friend class FolderChangeWait;
  FolderNameChanges(int inotify, int watch) : inotify_(inotify), watch_(watch) {}
  int inotify_ = -1;
  int watch_ = -1;
  bool lost_ = false;
  std::map<std::string, bool> names_;
};

// What a thread of its own waits on to take folder changes as they come:
// the changes queued for some FolderNameChanges, or a wake-up that another
// thread raises (to say that the folders to wait for changed, or that the
// waiting is over).
class FolderChangeWait {
 public:
  // None when the system gives no wake-up.
  [[nodiscard]] static std::unique_ptr<FolderChangeWait> create();
  ~FolderChangeWait();
  FolderChangeWait(const FolderChangeWait&) = delete;
  FolderChangeWait& operator=(const FolderChangeWait&) = delete;

  // Raises the wake-up: the wait under way, or else the next one, returns.
  void wake();
  // Waits until one of `changes` has a change queued that its since_start()
  // has not read yet (or a stopped one, its end), or the wake-up is raised;
  // a raised wake-up is lowered. The caller keeps each of `changes` alive
  // meanwhile.
  void wait(std::span<FolderNameChanges* const> changes);

 private:
  explicit FolderChangeWait(int wake) : wake_(wake) {}
  int wake_ = -1;
};

// Whether anything below a folder changed since a moment, as the kernel
// reports it (inotify), read only when asked: no thread of its own, so a
// change whose system call returned before the question is always counted.
// One watch for each folder of the tree the caller heeds, sub-folders made
// later too, all on one inotify instance. A change made through a hard link
// from outside the tree, or through a shared memory map, is not reported.
class TreeChanges {
 public:
  // Tells, for a path relative to the watched folder (forward slashes) and
  // whether it names a folder, if changes to it count; a folder not heeded
  // is not watched, nor anything below it.
  using Heeded = std::function<bool(std::string_view relative, bool folder)>;

  // Starts hearing of `folder`'s tree; none where changes could go unheard
  // (a file system other than a local disk's or memory's) or the watches
  // run out (the kernel's limit on watches of one user).
  [[nodiscard]] static std::unique_ptr<TreeChanges> start(const std::filesystem::path& folder, Heeded heeded);
  ~TreeChanges();
  TreeChanges(const TreeChanges&) = delete;
  TreeChanges& operator=(const TreeChanges&) = delete;

  // Whether a heeded change was heard since start() or the last call; also
  // true when changes were lost (the kernel's queue overflowed).
  [[nodiscard]] bool changed();
  // Whether the watch no longer hears every change (the folder itself was
  // removed or moved, or a new sub-folder could not be watched): changed()
  // says true from then on, and the caller had better start another.
  [[nodiscard]] bool lost() const { return lost_; }

 private:
  struct State;
  explicit TreeChanges(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
  bool lost_ = false;
};

}  // namespace platform
