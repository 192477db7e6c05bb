// The kept issue records folder, .kavel/cache/records-folder: its file's
// layout, reading it back, and keeping the folder as a write left it (see
// store_kept_folder.hpp).
#include "store_kept_folder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "git/store_snapshot.hpp"

namespace git {

namespace fs = std::filesystem;

namespace detail {

namespace {

// The issue records folder as the last write that heard every change to
// it left it: its listing in tree order and the names a walk leaves out,
// kept in the store's cache with the folder's stamp as that write saw it
// last. A write's prelisting takes it in place of listing the folder again
// while the folder's stamp is still that one: a name added, removed or
// renamed there since changes the folder's times, and the write's watch,
// made before the stamp is looked at, hears of every change after.
constexpr std::string_view kKeptFolderMagic = "kavel-records-folder";
constexpr std::string_view kKeptFolderVersion = "1";

fs::path kept_folder_file(const fs::path& records_dir) {
  return records_dir.parent_path().parent_path() / "cache" / "records-folder";
}

// The kind and layout of the kept folder file, first on its first line.
std::string kept_folder_tag() { return std::string(kKeptFolderMagic) + " " + std::string(kKeptFolderVersion); }

char kept_kind_of(git_filemode_t mode) {
  switch (mode) {
    case GIT_FILEMODE_TREE: return 'd';
    case GIT_FILEMODE_LINK: return 'l';
    default: return 'f';
  }
}

}  // namespace

std::optional<KeptFolder> read_kept_folder(const fs::path& records_dir) {
  const auto read = read_stamped_file(kept_folder_file(records_dir), kept_folder_tag());
  if (!read) return std::nullopt;
  const std::string_view body = read->body();
  const std::size_t count = read->count;
  KeptFolder out;
  out.stamp = read->stamp;
  out.listing.entries.reserve(std::min(count, body.size() / 2));
  for (std::size_t at = 0; at < body.size();) {
    const auto end = body.find('\n', at);
    if (end == std::string_view::npos || end < at + 2) return std::nullopt;
    const char kind = body[at];
    std::string_view name = body.substr(at + 1, end - at - 1);
    at = end + 1;
    if (kind == 'o') {
      const unsigned char listed_kind = static_cast<unsigned char>(name[0] - 'a');
      name.remove_prefix(1);
      if (listed_kind > 14 || name.empty() || !is_machine_local_name(name, false)) return std::nullopt;
      out.left_out.emplace_back(std::string(name), listed_kind);
      continue;
    }
    git_filemode_t mode = GIT_FILEMODE_BLOB;
    if (kind == 'd') mode = GIT_FILEMODE_TREE;
    else if (kind == 'l') mode = GIT_FILEMODE_LINK;
    else if (kind != 'f') return std::nullopt;
    if (name == "." || name == ".." || name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos ||
        is_machine_local_name(name, false))
      return std::nullopt;
    TreeEntry entry{std::string(name), mode, {}};
    if (!out.listing.entries.empty() && !tree_order(out.listing.entries.back(), entry)) return std::nullopt;
    out.listing.entries.push_back(std::move(entry));
  }
  if (out.listing.entries.size() + out.left_out.size() != count) return std::nullopt;
  return out;
}

std::optional<std::string> kept_folder_body(const FolderListing& listing,
                                            const std::vector<std::pair<std::string, unsigned char>>& left_out) {
  std::size_t size = 0;
  for (const TreeEntry& entry : listing.entries) size += entry.name.size() + 2;
  for (const auto& [name, kind] : left_out) size += name.size() + 3;
  std::string body;
  body.reserve(size);
  for (const TreeEntry& entry : listing.entries) {
    if (entry.name.find('\n') != std::string::npos) return std::nullopt;
    body.push_back(kept_kind_of(entry.mode));
    body.append(entry.name).push_back('\n');
  }
  for (const auto& [name, kind] : left_out) {
    if (name.find('\n') != std::string::npos || kind > 14) return std::nullopt;
    body.push_back('o');
    body.push_back(static_cast<char>('a' + kind));
    body.append(name).push_back('\n');
  }
  return body;
}

void keep_folder(const fs::path& dir, const std::string& body, std::size_t count,
                 const std::map<std::string, bool>& heard, platform::FolderNameChanges& watch) {
  DirFd folder{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  struct stat st{};
  if (folder.fd < 0 || ::fstat(folder.fd, &st) != 0) return;
  const core::FileStamp stamp = core::file_stamp_of(st);
  // Once the clock changes are stamped from is past the folder's times, a
  // change after this moment leaves other times.
  const std::int64_t newest = std::max(stamp.mtime_ns, stamp.ctime_ns);
  for (int waited = 0; StoreStatCache::scan_clock_ns() <= newest; ++waited) {
    if (waited == 50) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // A change being made holds the folder until it has been told to the
  // watch; a read of the folder's entries waits for it.
  alignas(8) char some[512];
  (void)::syscall(SYS_getdents64, folder.fd, some, sizeof some);
  const auto now = watch.since_start();
  if (!now || *now != heard) return;
  struct stat again{};
  if (::fstat(folder.fd, &again) != 0 || !(core::file_stamp_of(again) == stamp)) return;
  write_stamped_file(kept_folder_file(dir), kept_folder_tag(), stamp, count, body);
}

void wait_for_keeping() {
  std::unique_ptr<core::Beside> work;
  {
    std::lock_guard hold(KeepingSlot::instance().mutex);
    work = std::move(KeepingSlot::instance().held);
  }
}

}  // namespace detail

using namespace detail;

std::optional<std::vector<std::string>> kept_record_names(const fs::path& dir, const core::FileStamp& stamp) {
  auto kept = read_kept_folder(dir);
  if (!kept || !(kept->stamp == stamp)) return std::nullopt;
  return std::move(record_names_of(kept->listing, kept->left_out).names);
}

}  // namespace git
