#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "platform/process.hpp"

namespace platform {

namespace {

struct ProcStat {
  pid_t pid = 0;
  pid_t parent = 0;
  char state = '?';
};

// Reads "pid (comm) state ppid ..." from /proc/<pid>/stat. The command name
// may hold spaces and parentheses, so the fields are taken after the last ")".
bool read_stat(pid_t pid, ProcStat& out) {
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[512];
  ssize_t n = ::read(fd, buffer, sizeof buffer - 1);
  ::close(fd);
  if (n <= 0) return false;
  std::string text(buffer, static_cast<std::size_t>(n));
  auto close_paren = text.rfind(')');
  if (close_paren == std::string::npos || close_paren + 4 >= text.size()) return false;
  out.pid = pid;
  out.state = text[close_paren + 2];
  out.parent = static_cast<pid_t>(std::strtol(text.c_str() + close_paren + 4, nullptr, 10));
  return true;
}

// Live descendants of `root`, and whether any child of `root` is a zombie
// still waiting to be reaped.
std::vector<pid_t> live_descendants(pid_t root, bool& unreaped_child) {
  std::multimap<pid_t, ProcStat> by_parent;
  if (DIR* dir = ::opendir("/proc")) {
    while (dirent* entry = ::readdir(dir)) {
      char* end = nullptr;
      long value = std::strtol(entry->d_name, &end, 10);
      if (value <= 0 || *end != '\0') continue;
      ProcStat stat;
      if (read_stat(static_cast<pid_t>(value), stat)) by_parent.emplace(stat.parent, stat);
    }
    ::closedir(dir);
  }
  std::vector<pid_t> found;
  std::vector<pid_t> queue{root};
  unreaped_child = false;
  while (!queue.empty()) {
    pid_t parent = queue.back();
    queue.pop_back();
    auto [first, last] = by_parent.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      queue.push_back(it->second.pid);
      bool dead = it->second.state == 'Z' || it->second.state == 'X';
      if (!dead) found.push_back(it->second.pid);
      else if (parent == root) unreaped_child = true;
    }
  }
  return found;
}

}  // namespace

void kill_descendants() {
  using clock = std::chrono::steady_clock;
  auto deadline = clock::now() + std::chrono::seconds(2);
  pid_t self = ::getpid();
  for (;;) {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    bool unreaped_child = false;
    auto alive = live_descendants(self, unreaped_child);
    // Done once nothing lives and every child of ours is reaped, so no id of
    // the tree is left for a stranger to meet.
    if ((alive.empty() && !unreaped_child) || clock::now() > deadline) break;
    // A process may fork between our scan and its kill; the next round
    // catches what it started.
    for (pid_t pid : alive) ::kill(pid, SIGKILL);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

}  // namespace platform
