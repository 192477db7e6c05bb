// One desktop instance per data folder: an exclusive lock on the first byte of
// <data folder>/ui-instance.lock, held for the life of the process.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

namespace main_dispatch {

enum class InstanceLock { Acquired, Held, Unavailable };

// Tries for 250 ms (sleeps of at most 2 ms). On success the holder's process
// id is written into the file and the lock is kept until the process ends.
[[nodiscard]] InstanceLock take_single_instance_lock(const std::optional<std::filesystem::path>& data_folder);

// Opens the desktop window on a store root and runs it until it closes;
// returns the exit code.
using DesktopWindow = std::function<int(const std::filesystem::path& root)>;

// The hand-over after `dash` or no command: ignore rules, store root, the
// single-instance lock, then `window`. Returns the exit code.
[[nodiscard]] int launch_dashboard(const std::filesystem::path& workspace, const DesktopWindow& window);

}  // namespace main_dispatch
