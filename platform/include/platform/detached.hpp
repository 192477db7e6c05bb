// Processes that outlive their starter, and questions about other processes:
// the Linux form of a hidden, handle-free child and of OpenProcess /
// GetExitCodeProcess, plus who sits at the other end of a loopback socket.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace platform {

struct DetachedSpec {
  std::string executable;              // run as given, never searched on PATH
  std::vector<std::string> arguments;  // after argv[0], which is `executable`
  std::filesystem::path working_directory;
  // The program itself leads its new session, as the caller's child rather
  // than its grandchild: for a starter that ends right after it (the
  // program is never reaped here; the system adopts it when the starter
  // ends).
  bool lead_session = false;
};

// Starts the program in a session of its own (setsid), with standard input,
// output and error on /dev/null and no other descriptor passed on, and
// returns once execve has succeeded. The program is the grandchild of the
// caller unless it leads its session (the intermediate process is reaped here), so it never becomes a
// zombie of the caller and is adopted by the system when it ends. Returns the
// program's process id. The environment is the caller's.
[[nodiscard]] core::Result<std::uint32_t> spawn_detached(const DetachedSpec& spec);
// The same, failing with the errno of the step that stopped it (that of
// execve when the program could not be run).
[[nodiscard]] std::expected<std::uint32_t, int> spawn_detached_errno(const DetachedSpec& spec);

// The start time of a process in clock ticks since boot (field 22 of
// /proc/<pid>/stat); none when the process does not exist or cannot be read.
[[nodiscard]] std::optional<std::uint64_t> process_start_ticks(std::uint32_t pid);

// Whether the process with this id still runs. With `start_ticks`, a process
// whose start time differs is a later process that reuses the id, and counts
// as ended; so does a zombie. A process we may not signal (EPERM) runs.
[[nodiscard]] bool process_running(std::uint32_t pid, std::optional<std::uint64_t> start_ticks = std::nullopt);

// The id of the system's current boot (/proc/sys/kernel/random/boot_id),
// read once: a process id and start time recorded under another boot name
// no process of this one. Empty when it cannot be read.
[[nodiscard]] const std::string& boot_id();

// The user id owning the other end of a connected loopback TCP socket, asked
// of the kernel's socket diagnostics (else looked up in /proc/net/tcp{,6});
// none when it cannot be found (the check is then not possible).
[[nodiscard]] std::optional<std::uint32_t> loopback_peer_uid(int socket_fd);

// True unless the peer of the socket is known to run as another user than
// this process.
[[nodiscard]] bool loopback_peer_is_same_user(int socket_fd);

}  // namespace platform
