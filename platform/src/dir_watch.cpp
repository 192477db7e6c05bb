#include "platform/dir_watch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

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

// Reads every event queued on a non-blocking inotify descriptor, handing
// each to `on_event`, which says false to stop; false when reading failed
// or was stopped there.
template <class OnEvent>
bool read_queued_events(int inotify, OnEvent&& on_event) {
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t n = read(inotify, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    if (n <= 0) return false;
    for (char* at = buffer; at < buffer + n;) {
      const auto* raw = reinterpret_cast<const inotify_event*>(at);
      at += sizeof(inotify_event) + raw->len;
      if (!on_event(*raw)) return false;
    }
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
  if (!lost_ && !read_queued_events(inotify_, [&](const inotify_event& raw) {
        if ((raw.mask & (IN_Q_OVERFLOW | IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)) != 0 ||
            raw.wd != watch_)
          return false;
        if (raw.len != 0) names_.insert_or_assign(std::string(raw.name), (raw.mask & (IN_DELETE | IN_MOVED_FROM)) == 0);
        return true;
      }))
    lost_ = true;
  if (lost_) return std::nullopt;
  return names_;
}

void FolderNameChanges::forget_heard() { names_.clear(); }

std::unique_ptr<FolderChangeWait> FolderChangeWait::create() {
  const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return nullptr;
  return std::unique_ptr<FolderChangeWait>(new FolderChangeWait(wake));
}

FolderChangeWait::~FolderChangeWait() { close(wake_); }

void FolderChangeWait::wake() {
  const std::uint64_t one = 1;
  while (write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void FolderChangeWait::wait(std::span<FolderNameChanges* const> changes) {
  std::vector<pollfd> fds;
  fds.reserve(changes.size() + 1);
  fds.push_back({wake_, POLLIN, 0});
  for (const FolderNameChanges* folder : changes) fds.push_back({folder->inotify_, POLLIN, 0});
  while (poll(fds.data(), fds.size(), -1) < 0 && errno == EINTR) {
  }
  std::uint64_t raised = 0;
  if ((fds[0].revents & POLLIN) != 0) (void)read(wake_, &raised, sizeof raised);
}

struct TreeChanges::State {
  fs::path root;
  Heeded heeded;
  int inotify = -1;
  int root_watch = -1;
  std::unordered_map<int, std::string> folders;  // descriptor -> path relative to the root

  ~State() {
    if (inotify >= 0) close(inotify);
  }

  static std::string joined(const std::string& folder, std::string_view name) {
    std::string out = folder;
    if (!out.empty()) out += '/';
    out += name;
    return out;
  }

  // Watches `relative` and the heeded folders below it; false when the
  // kernel refuses a watch for want of room. A folder that cannot be opened
  // (gone meanwhile, or not readable) is left unwatched: its removal is
  // heard in its parent, and the walk leaves an unreadable one out too.
  bool add_tree(const std::string& relative) {
    std::vector<std::string> pending{relative};
    while (!pending.empty()) {
      const std::string folder = std::move(pending.back());
      pending.pop_back();
      const fs::path path = folder.empty() ? root : root / folder;
      // The watch comes before the listing: a sub-folder made between the
      // two is both listed and heard of, never neither.
      const int wd = inotify_add_watch(inotify, path.c_str(), kTreeMask);
      if (wd < 0) {
        if (errno == ENOSPC || errno == ENOMEM) return false;
        continue;
      }
      folders.insert_or_assign(wd, folder);
      if (folder.empty()) root_watch = wd;
      DIR* dir = ::opendir(path.c_str());
      if (!dir) continue;
      const int dfd = ::dirfd(dir);
      while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        bool is_folder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
          struct stat st {};
          is_folder = ::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        if (!is_folder) continue;
        std::string child = joined(folder, name);
        if (heeded(child, true)) pending.push_back(std::move(child));
      }
      ::closedir(dir);
    }
    return true;
  }

  static constexpr std::uint32_t kTreeMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                             IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                             IN_ONLYDIR | IN_DONT_FOLLOW;
};

TreeChanges::TreeChanges(std::unique_ptr<State> state) : state_(std::move(state)) {}
TreeChanges::~TreeChanges() = default;

std::unique_ptr<TreeChanges> TreeChanges::start(const fs::path& folder, Heeded heeded) {
  if (!changes_all_local(folder)) return nullptr;
  auto state = std::make_unique<State>();
  state->root = folder;
  state->heeded = std::move(heeded);
  state->inotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (state->inotify < 0) return nullptr;
  // Out of room part way, the watches already made go with the instance.
  if (!state->add_tree("") || state->root_watch < 0) return nullptr;
  return std::unique_ptr<TreeChanges>(new TreeChanges(std::move(state)));
}

bool TreeChanges::changed() {
  State& s = *state_;
  bool heard = false;
  if (!lost_ && !read_queued_events(s.inotify, [&](const inotify_event& raw) {
        if (raw.mask & IN_Q_OVERFLOW) {
          heard = true;
          return true;
        }
        const auto it = s.folders.find(raw.wd);
        if (it == s.folders.end()) return true;
        if (raw.wd == s.root_watch && (raw.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED | IN_UNMOUNT)))
          return false;
        if (raw.mask & IN_IGNORED) {
          s.folders.erase(it);
          return true;
        }
        // A sub-folder's own removal or move is heard in its parent.
        if (raw.len == 0) return true;
        const bool is_folder = (raw.mask & IN_ISDIR) != 0;
        const std::string relative = State::joined(it->second, std::string_view(raw.name));
        if (!s.heeded(relative, is_folder)) return true;
        heard = true;
        return !(is_folder && (raw.mask & (IN_CREATE | IN_MOVED_TO)) && !s.add_tree(relative));
      }))
    lost_ = true;
  return heard || lost_;
}

}  // namespace platform
