// Listing the store's folders as a walk takes them, and the rule for which
// names stay out of the store tree (see store_folders.hpp).
#include "store_folders.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "git/store_snapshot.hpp"

namespace git {

namespace fs = std::filesystem;

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The type of a listed entry: the listing's own when it gives one, else an
// lstat of the entry.
mode_t entry_type(int dir_fd, const dirent& entry) {
  switch (entry.d_type) {
    case DT_REG: return S_IFREG;
    case DT_DIR: return S_IFDIR;
    case DT_LNK: return S_IFLNK;
    case DT_UNKNOWN: break;
    default: return 0;  // sockets, fifos, devices
  }
  struct stat st{};
  if (::fstatat(dir_fd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  return st.st_mode & S_IFMT;
}

}  // namespace

namespace detail {

unsigned char listed_kind_of(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFREG: return DT_REG;
    case S_IFDIR: return DT_DIR;
    case S_IFLNK: return DT_LNK;
    case S_IFIFO: return DT_FIFO;
    case S_IFSOCK: return DT_SOCK;
    case S_IFCHR: return DT_CHR;
    case S_IFBLK: return DT_BLK;
    default: return DT_UNKNOWN;
  }
}

std::optional<git_filemode_t> tree_mode_of(mode_t kind) {
  switch (kind) {
    case S_IFLNK: return GIT_FILEMODE_LINK;
    case S_IFDIR: return GIT_FILEMODE_TREE;
    case S_IFREG: return GIT_FILEMODE_BLOB;
    default: return std::nullopt;
  }
}

core::Result<FolderListing> list_store_folder(int dir_fd, const fs::path& dir, bool top_level, std::size_t expected,
                                              const std::function<void(std::string_view, unsigned char)>& left_out) {
  // The listing reads its own descriptor; `dir_fd` stays for the reads.
  const int list_fd = ::dup(dir_fd);
  DIR* listing = list_fd < 0 ? nullptr : ::fdopendir(list_fd);
  if (listing == nullptr) {
    const int error = errno;
    if (list_fd >= 0) ::close(list_fd);
    return core::fail("Failed to read store directory " + dir.string() + ": " + std::strerror(error));
  }
  struct CloseListing {
    void operator()(DIR* d) const { ::closedir(d); }
  };
  std::unique_ptr<DIR, CloseListing> listing_guard(listing);
  FolderListing out;
  std::vector<TreeEntry>& listed = out.entries;
  listed.reserve(expected);
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      if (errno != 0) return core::fail("Failed to read store directory entry: " + std::string(std::strerror(errno)));
      break;
    }
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (is_machine_local_name(name, top_level)) {
      if (left_out) left_out(name, entry->d_type);
      continue;
    }
    if (const auto mode = tree_mode_of(entry_type(dir_fd, *entry))) listed.push_back({std::move(name), *mode, {}});
  }
  listing_guard.reset();
  // Put in tree order where they are: for thousands of entries a second
  // array would be mostly first touches of fresh memory.
  std::vector<std::uint32_t> order = tree_ordering(listed);
  for (std::uint32_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    TreeEntry held = std::move(listed[start]);
    std::uint32_t at = start;
    for (;;) {
      const std::uint32_t from = order[at];
      order[at] = at;
      if (from == start) {
        listed[at] = std::move(held);
        break;
      }
      listed[at] = std::move(listed[from]);
      at = from;
    }
  }
  return out;
}

RecordNames record_names_of(const FolderListing& listing,
                            const std::vector<std::pair<std::string, unsigned char>>& left_out) {
  RecordNames out;
  std::vector<std::string>& records = out.names;
  bool in_order = std::ranges::none_of(left_out, [](const auto& item) { return is_record_name(item.first); });
  for (const TreeEntry& entry : listing.entries) {
    if (!is_record_name(entry.name)) continue;
    if (entry.mode == GIT_FILEMODE_TREE) in_order = false;
    records.push_back(entry.name);
    out.unheard.push_back(entry.mode == GIT_FILEMODE_BLOB ? 0 : 1);
  }
  if (!in_order) {
    // The listing is in tree order, which for files is byte order: put in
    // byte order here.
    for (const auto& [name, kind] : left_out) {
      if (!is_record_name(name)) continue;
      records.push_back(name);
      out.unheard.push_back(kind == DT_REG ? 0 : 1);
    }
    std::vector<std::uint32_t> order(records.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::ranges::sort(order, [&](std::uint32_t x, std::uint32_t y) { return records[x] < records[y]; });
    std::vector<std::string> sorted;
    std::vector<char> unheard;
    sorted.reserve(order.size());
    unheard.reserve(order.size());
    for (const std::uint32_t i : order) {
      sorted.push_back(std::move(records[i]));
      unheard.push_back(out.unheard[i]);
    }
    records = std::move(sorted);
    out.unheard = std::move(unheard);
  }
  return out;
}

}  // namespace detail

bool is_machine_local_name(std::string_view name, bool top_level) {
  if (top_level && (name == "cache" || name == "target" || name == "worktrees")) return true;
  if (name.find(".local.") != std::string_view::npos) return true;
  // A record file: none of the names below ends so.
  if (ends_with(name, ".rec")) return false;
  for (std::string_view suffix : {".bak", ".lock", ".tmp", ".temp", ".swp", "~", ".token", ".pid"})
    if (ends_with(name, suffix)) return true;
  if (is_temporary_write_name(name)) return true;
  if (name == "mcp-owner.json") return true;
  return false;
}

bool is_temporary_write_name(std::string_view name) {
  // A file being written in place of its target: "<name>.tmp.<pid>".
  const auto at = name.rfind(".tmp.");
  if (at == std::string_view::npos || at + 5 == name.size()) return false;
  return name.find_first_not_of("0123456789", at + 5) == std::string_view::npos;
}

}  // namespace git
