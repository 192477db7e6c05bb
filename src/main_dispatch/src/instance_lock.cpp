/*
 * Uses a lock file in the data folder to keep to one dashboard window at a time, and starts that
 * window. When another process holds the lock, launch_dashboard adds the project to the library
 * and returns 0 without opening a window. When the lock cannot be tried at all, it warns and opens
 * the window anyway, so a broken data folder does not block the program.
 */
#include "main_dispatch/instance_lock.hpp"

#include <unistd.h>

#include <chrono>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "git/repo.hpp"
#include "handlers.hpp"
#include "main_dispatch/workspace_root.hpp"
#include "main_dispatch/output.hpp"
#include "model/workspace/store_init.hpp"
#include "platform/file_lock.hpp"

namespace fs = std::filesystem;

namespace main_dispatch {

namespace {

// The held lock lives until the process ends; the system releases it then.
std::mutex held_mutex;
std::optional<platform::FileLock>* held_lock() {
  static auto* cell = new std::optional<platform::FileLock>();  // never destroyed: released by process exit
  return cell;
}

}  // namespace

// Held means that another holder kept the lock for the whole wait. Unavailable covers the rest: no
// data folder, a folder that cannot be created, a failed lock attempt, or a process id that could
// not be written.
InstanceLock take_single_instance_lock(const std::optional<fs::path>& data_folder) {
  if (!data_folder) return InstanceLock::Unavailable;
  fs::path lock_path = *data_folder / "ui-instance.lock";
  std::error_code ec;
  fs::create_directories(lock_path.parent_path(), ec);
  if (ec) return InstanceLock::Unavailable;

  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(250);
  for (;;) {
    auto attempt = platform::FileLock::try_acquire(lock_path, 0644);
    // Two layers: the outer result is empty on an error, the inner one when somebody else has the
    // lock. Only the second is worth another try.
    if (!attempt) return InstanceLock::Unavailable;
    if (attempt->has_value()) {
      platform::FileLock lock = std::move(**attempt);
      if (!lock.write_content(std::to_string(::getpid()))) return InstanceLock::Unavailable;
      std::lock_guard guard(held_mutex);
      // A lock already in the cell is kept, and the call still reports Acquired.
      if (!held_lock()->has_value()) *held_lock() = std::move(lock);
      return InstanceLock::Acquired;
    }
    auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return InstanceLock::Held;
    // Never sleeps past the deadline: with 1 ms left it sleeps 1 ms, not 2, and then makes one
    // last attempt before giving up.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(deadline - now,
                                                                             std::chrono::milliseconds(2)));
  }
}

int launch_dashboard(const fs::path& workspace, const DesktopWindow& window) {
  // Done before the lock is tried, so it happens even when no window opens.
  ensure_store_ignore_rules(workspace);
  fs::path root = git::resolve_store_root(workspace);
  switch (take_single_instance_lock(data_dir())) {
    case InstanceLock::Acquired:
      break;
    case InstanceLock::Unavailable:
      err_line("kavel: single-instance lock unavailable; launching anyway.");
      break;
    case InstanceLock::Held: {
      // The folder as the person would find it again (not "."), and only a
      // folder that holds a project goes into the library.
      std::error_code ec;
      fs::path shown = fs::weakly_canonical(fs::absolute(root, ec), ec);
      if (ec || shown.empty()) shown = root;
      if (!model::workspace::store_root_has_store(shown)) {
        err_line("Kavel is already running; " + shown.string() +
                 " holds no Kavel project, so it was not added to your project library \xe2\x80\x94 set it up "
                 "from the Library.");
        return 0;
      }
      if (auto recorded = record_recent_project(shown); !recorded) {
        err_line("kavel: could not add " + shown.string() + " to the project library: " + recorded.error().text());
        return 0;
      }
      err_line("Kavel is already running; added " + shown.string() +
               " to your project library \xe2\x80\x94 open it from the Library.");
      return 0;
    }
  }
  // The window's result becomes the exit code. The lock, if taken, stays in held_lock's cell while
  // the window runs.
  return window(root);
}

}  // namespace main_dispatch
