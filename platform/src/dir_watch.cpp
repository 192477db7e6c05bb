#include "platform/dir_watch.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace fs = std::filesystem;

namespace platform {

namespace {
constexpr std::uint32_t kMask =
    IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF;
}

struct DirWatcher::State {
  int inotify = -1;
  int wake = -1;
  std::mutex mutex;
  std::unordered_map<int, std::pair<fs::path, bool>> folders;  // descriptor -> (folder, recursive)
  std::function<void(const DirEvent&)> on_event;
  std::thread thread;

  core::Status add(const fs::path& folder, bool recursive) {
    int wd = inotify_add_watch(inotify, folder.c_str(), kMask);
    if (wd < 0) return core::fail("cannot watch " + folder.string() + ": " + std::strerror(errno));
    {
      std::lock_guard lock(mutex);
      folders[wd] = {folder, recursive};
    }
    if (!recursive) return {};
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) (void)add(it->path(), true);
    }
    return {};
  }

  void run() {
    alignas(inotify_event) char buffer[64 * 1024];
    pollfd fds[2] = {{inotify, POLLIN, 0}, {wake, POLLIN, 0}};
    for (;;) {
      if (poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      ssize_t n = read(inotify, buffer, sizeof buffer);
      if (n <= 0) {
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return;
      }
      DirEvent event;
      for (char* at = buffer; at < buffer + n;) {
        auto* raw = reinterpret_cast<inotify_event*>(at);
        at += sizeof(inotify_event) + raw->len;
        if (raw->mask & IN_Q_OVERFLOW) {
          event.overflowed = true;
          continue;
        }
        fs::path folder;
        bool recursive = false;
        {
          std::lock_guard lock(mutex);
          auto it = folders.find(raw->wd);
          if (it == folders.end()) continue;
          folder = it->second.first;
          recursive = it->second.second;
          if (raw->mask & IN_IGNORED) folders.erase(it);
        }
        if (raw->mask & IN_IGNORED) continue;
        fs::path path = raw->len ? folder / raw->name : folder;
        if (recursive && (raw->mask & IN_ISDIR) && (raw->mask & (IN_CREATE | IN_MOVED_TO))) (void)add(path, true);
        event.paths.push_back(std::move(path));
      }
      if (!event.paths.empty() || event.overflowed) on_event(event);
    }
  }
};

DirWatcher::DirWatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}

core::Result<std::unique_ptr<DirWatcher>> DirWatcher::create(std::function<void(const DirEvent&)> on_event) {
  auto state = std::make_unique<State>();
  state->inotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (state->inotify < 0) return core::fail(std::string("cannot start a file watcher: ") + std::strerror(errno));
  state->wake = eventfd(0, EFD_CLOEXEC);
  if (state->wake < 0) {
    close(state->inotify);
    return core::fail(std::string("cannot start a file watcher: ") + std::strerror(errno));
  }
  state->on_event = std::move(on_event);
  State* raw = state.get();
  state->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<DirWatcher>(new DirWatcher(std::move(state)));
}

DirWatcher::~DirWatcher() {
  std::uint64_t one = 1;
  (void)!write(state_->wake, &one, sizeof one);
  if (state_->thread.joinable()) state_->thread.join();
  close(state_->inotify);
  close(state_->wake);
}

core::Status DirWatcher::watch(const fs::path& folder, bool recursive) { return state_->add(folder, recursive); }

namespace {

// File systems whose every change goes through this machine's kernel.
bool changes_all_local(const fs::path& folder) {
  struct statfs info{};
  if (::statfs(folder.c_str(), &info) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53UL:      // ext2, ext3, ext4
    case 0x58465342UL:  // xfs
    case 0x9123683EUL:  // btrfs
    case 0xF2F52010UL:  // f2fs
    case 0x01021994UL:  // tmpfs
      return true;
    default:
      return false;
  }
}

}  // namespace

std::unique_ptr<FolderNameChanges> FolderNameChanges::start(const fs::path& folder, bool contents) {
  if (!changes_all_local(folder)) return nullptr;
  const int inotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (inotify < 0) return nullptr;
  const std::uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                             IN_ONLYDIR | (contents ? IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE : 0U);
  const int watch = inotify_add_watch(inotify, folder.c_str(), mask);
  if (watch < 0) {
    close(inotify);
    return nullptr;
  }
  return std::unique_ptr<FolderNameChanges>(new FolderNameChanges(inotify, watch));
}

FolderNameChanges::~FolderNameChanges() { close(inotify_); }

void FolderNameChanges::stop() {
  if (watch_ >= 0) (void)inotify_rm_watch(inotify_, watch_);
  watch_ = -1;
  lost_ = true;
}

std::optional<std::map<std::string, bool>> FolderNameChanges::since_start() {
  alignas(inotify_event) char buffer[16 * 1024];
  while (!lost_) {
    const ssize_t n = read(inotify_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    if (n <= 0) {
      lost_ = true;
      break;
    }
    for (char* at = buffer; at < buffer + n;) {
      const auto* raw = reinterpret_cast<const inotify_event*>(at);
      at += sizeof(inotify_event) + raw->len;
      if ((raw->mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) != 0 ||
          raw->wd != watch_) {
        lost_ = true;
        break;
      }
      if (raw->len == 0) continue;
      names_.insert_or_assign(std::string(raw->name), (raw->mask & (IN_DELETE | IN_MOVED_FROM)) == 0);
    }
  }
  if (lost_) return std::nullopt;
  return names_;
}

}  // namespace platform
