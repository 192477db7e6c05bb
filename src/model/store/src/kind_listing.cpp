// Listing the store's kind folders: the names in byte order, and the last
// listing of each folder kept for as long as the folder's settled stamp
// says nothing changed there (see kind_listing.hpp).
#include "kind_listing.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "core/process_wide.hpp"
#include "git/store_snapshot.hpp"
#include "git/store_stat_cache.hpp"
#include "platform/dir_watch.hpp"
#include "changed_files.hpp"
#include "record_cache.hpp"

namespace model::store {

using namespace records;

namespace fs = std::filesystem;

namespace detail {

namespace {

// The last listing this process took of a kind folder, with the stamp the
// folder had just before it was listed. Adding, removing or renaming an
// entry gives the folder new modification and change times; once those
// times have settled (the kept record cache's rule, which allows for file
// systems that keep whole or even seconds), a later change gives the folder
// another stamp, and while the folder keeps it the folder holds exactly
// these names. An unsettled stamp proves nothing: its names are not kept.
//
// What the listing saw of unfinished atomic writes is kept either way. Only
// the sweep of files that writers which died left behind looks at it: a
// listing whose stamp had not settled may have missed a file added within
// the same stamp, and such a file is left for a later sweep, never taken
// for a record.
struct ListedFolder {
  core::FileStamp stamp;
  bool settled = false;            // `names` are the folder's while it keeps `stamp`
  std::vector<std::string> names;  // empty unless settled
  bool temporary_files = false;    // names of unfinished atomic writes were seen
};

struct ListedFolders : core::ProcessWide<ListedFolders> {
  std::unordered_map<std::string, ListedFolder> folders;
};

}  // namespace

core::Result<KindListing> list_kind(const fs::path& store_dir, RecordKind kind) {
  KindListing listing{kind_dir_of(store_dir, kind), {}};
  auto& listed = ListedFolders::instance();
  const std::string key = detail::folder_key(listing.dir);
  const std::int64_t clock = detail::RecordCache::scan_clock_ns();
  DIR* dir = ::opendir(listing.dir.c_str());
  if (dir == nullptr) {
    const int error = errno;
    {
      std::lock_guard hold(listed.mutex);
      listed.folders.erase(key);
    }
    if (error == ENOENT) return listing;
    return core::fail("Failed to read " + listing.dir.string() + ": " + std::strerror(error));
  }
  struct stat st{};
  std::optional<core::FileStamp> seen, stamp;
  if (::fstat(::dirfd(dir), &st) == 0) {
    seen = core::file_stamp_of(st);
    if (detail::RecordCache::settled(*seen, clock)) stamp = seen;
  }
  if (stamp) {
    std::lock_guard hold(listed.mutex);
    if (auto it = listed.folders.find(key);
        it != listed.folders.end() && it->second.settled && it->second.stamp == *stamp) {
      ::closedir(dir);
      listing.names = it->second.names;
      return listing;
    }
  }
  // The names are gathered in one buffer and put in order there (thousands
  // of them: sorting small places beats moving strings), then made once.
  // Each place carries the name's first eight bytes as a number that orders
  // as they do (zeros past a shorter name's end, which no name holds), so
  // that most comparisons never look at the text.
  struct Place {
    std::uint64_t head = 0;
    std::uint32_t at = 0, size = 0;  // offset and length in `text`
  };
  bool temporary_files = false;
  std::string text;
  std::vector<Place> places;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (has_rec_extension(name)) {
      Place place{0, static_cast<std::uint32_t>(text.size()), static_cast<std::uint32_t>(name.size())};
      for (std::size_t k = 0; k < 8; ++k)
        place.head = (place.head << 8) | (k < name.size() ? static_cast<unsigned char>(name[k]) : 0U);
      places.push_back(place);
      text.append(name);
    } else if (git::is_temporary_write_name(name)) {
      temporary_files = true;
    }
  }
  ::closedir(dir);
  const auto name_at = [&](const Place& place) { return std::string_view(text).substr(place.at, place.size); };
  std::ranges::sort(places, [&](const Place& a, const Place& b) {
    return a.head != b.head ? a.head < b.head : name_at(a) < name_at(b);
  });
  listing.names.reserve(places.size());
  for (const auto& place : places) listing.names.emplace_back(name_at(place));
  std::lock_guard hold(listed.mutex);
  if (seen)
    listed.folders.insert_or_assign(
        key, ListedFolder{*seen, stamp.has_value(), stamp ? listing.names : std::vector<std::string>{}, temporary_files});
  else
    listed.folders.erase(key);
  return listing;
}

namespace {

// The issue folder of a store whose names this process hears: the names
// as listed after the watch began, each heard change applied since. The
// list is handed out shared; one still held by a caller is copied before a
// change is applied, so a caller's list never changes under it.
struct HeardFolder {
  std::unique_ptr<platform::FolderNameChanges> changes;
  std::shared_ptr<std::vector<std::string>> names;
};

struct HeardFolders : core::ProcessWide<HeardFolders> {
  std::unordered_set<std::string> wanted;  // folder keys of the issue folders to hear
  std::unordered_map<std::string, HeardFolder> folders;
};

}  // namespace

using SharedNames = std::shared_ptr<const std::vector<std::string>>;

std::optional<core::Result<SharedNames>> heard_issue_names(const fs::path& store_dir) {
  const fs::path dir = kind_dir_of(store_dir, RecordKind::Issues);
  const std::string key = detail::folder_key(dir);
  auto& heard = HeardFolders::instance();
  std::lock_guard hold(heard.mutex);
  if (!heard.wanted.contains(key)) return std::nullopt;
  if (auto it = heard.folders.find(key); it != heard.folders.end()) {
    HeardFolder& folder = it->second;
    if (auto changes = folder.changes->since_start()) {
      folder.changes->forget_heard();
      // Each changed name as its last change left it.
      for (const auto& [name, present] : *changes) {
        if (!has_rec_extension(name)) continue;
        const auto at = std::ranges::lower_bound(*folder.names, name);
        const bool listed = at != folder.names->end() && *at == name;
        if (present == listed) continue;
        if (folder.names.use_count() > 1) {
          const auto offset = at - folder.names->begin();
          folder.names = std::make_shared<std::vector<std::string>>(*folder.names);
          if (present) folder.names->insert(folder.names->begin() + offset, name);
          else folder.names->erase(folder.names->begin() + offset);
        } else if (present) {
          folder.names->insert(at, name);
        } else {
          folder.names->erase(at);
        }
      }
      return core::Result<SharedNames>(folder.names);
    }
    // A change may have gone unheard: the folder is listed again.
    heard.folders.erase(it);
  }
  // Heard from before it is listed, so that no change made meanwhile is missed.
  auto changes = platform::FolderNameChanges::start(dir);
  if (changes == nullptr) return std::nullopt;
  auto listing = list_kind(store_dir, RecordKind::Issues);
  if (!listing) return core::Result<SharedNames>(std::unexpected(std::move(listing.error())));
  auto names = std::make_shared<std::vector<std::string>>(std::move(listing->names));
  heard.folders.insert_or_assign(key, HeardFolder{std::move(changes), names});
  return core::Result<SharedNames>(std::move(names));
}

}  // namespace detail

void hear_issue_names_between_writes(const fs::path& store_dir) {
  auto& heard = detail::HeardFolders::instance();
  std::lock_guard hold(heard.mutex);
  heard.wanted.insert(detail::folder_key(detail::kind_dir_of(store_dir, RecordKind::Issues)));
}

namespace detail {

bool listed_without_temporary_files(const fs::path& dir) {
  if (auto prelisted = git::prelisted_records(dir, git::PrelistedParts::Temporary)) return !prelisted->temporary_files;
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) return false;
  const core::FileStamp now = core::file_stamp_of(st);
  auto& listed = ListedFolders::instance();
  std::lock_guard hold(listed.mutex);
  const std::string key = detail::folder_key(dir);
  const auto it = listed.folders.find(key);
  return it != listed.folders.end() && it->second.stamp == now && !it->second.temporary_files;
}

}  // namespace detail

using namespace detail;

core::Result<std::vector<std::string>> list_shard_names(const fs::path& store_dir, RecordKind kind) {
  CORE_TRY_ASSIGN(listing, list_kind(store_dir, kind));
  return std::move(listing.names);
}

core::Result<std::shared_ptr<const std::vector<std::string>>> issue_shard_names(const fs::path& store_dir) {
  if (auto heard = heard_issue_names(store_dir)) return std::move(*heard);
  CORE_TRY_ASSIGN(listing, list_kind(store_dir, RecordKind::Issues));
  return std::make_shared<const std::vector<std::string>>(std::move(listing.names));
}

core::Result<std::vector<fs::path>> list_shard_files(const fs::path& kind_dir) {
  std::vector<fs::path> paths;
  std::error_code ec;
  fs::directory_iterator it(kind_dir, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory) return paths;
    return core::fail("Failed to read " + kind_dir.string() + ": " + ec.message());
  }
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (has_rec_extension(it->path().filename().string())) paths.push_back(it->path());
  }
  return paths;
}

}  // namespace model::store
