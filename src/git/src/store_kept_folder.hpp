// The issue records folder as the last write that heard every change to it
// left it (.kavel/cache/records-folder): read back for the next write's
// prelisting, and written beside the commit that left the folder so.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/worker_pool.hpp"
#include "git/store_stat_cache.hpp"
#include "platform/dir_watch.hpp"
#include "store_folders.hpp"
#include "store_support.hpp"

namespace git::detail {

// The issue records folder as a write left it (see kept_folder_file).
struct KeptFolder {
  core::FileStamp stamp;  // the folder's, as it was kept
  FolderListing listing;
  std::vector<std::pair<std::string, unsigned char>> left_out;
};

// A smaller folder is listed about as fast as the file is read.
constexpr std::size_t kKeptFolderAtLeast = 256;

// The kept folder of `records_dir`, when it reads back whole; every entry
// is checked to be one the listing would give. It stands for the folder
// only while the folder's stamp is the one it holds.
[[nodiscard]] std::optional<KeptFolder> read_kept_folder(const std::filesystem::path& records_dir);

// What the kept folder file holds below its header; none when a name
// cannot be kept in it (one holding a line break).
[[nodiscard]] std::optional<std::string> kept_folder_body(
    const FolderListing& listing, const std::vector<std::pair<std::string, unsigned char>>& left_out);

// Keeps `body` (`count` entries) as the records folder `dir` is now, when
// nothing changed there since `heard` but what it accounts for, and its
// stamp is one a later change cannot leave as it is. Then lets the watch
// go. Runs beside the commit.
void keep_folder(const std::filesystem::path& dir, const std::string& body, std::size_t count,
                 const std::map<std::string, bool>& heard, platform::FolderNameChanges& watch);

// The keeping of the folder a snapshot began, beside the commit.
using KeepingSlot = WorkSlot<core::Beside>;

// Returns once the folder a snapshot began to keep is kept (or not).
void wait_for_keeping();

}  // namespace git::detail
