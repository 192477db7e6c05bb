// The prelisting of the issue records folder: listing it on a helper thread
// (or taking the kept folder), hearing every change to it since, answering
// the command's reads from it, and handing the folder as it is now to the
// commit, which keeps it for the next write (see store_prelisting.hpp).
#include "store_prelisting.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/worker_pool.hpp"
#include "git/repo.hpp"
#include "git/store_snapshot.hpp"
#include "platform/dir_watch.hpp"
#include "store_commit_groundwork.hpp"
#include "store_kept_folder.hpp"
#include "store_support.hpp"

namespace git {

namespace fs = std::filesystem;

namespace detail {

namespace {

// The issue records folder listed ahead of a snapshot (prelist_store_records)
// on a helper thread: the folder as a walk lists it, and its `.rec` names in
// byte order with each one's stamp, all taken after the folder's changes
// began to be heard. An entry that is a symbolic link, or a file with other
// links, may change unheard: it is looked at again whenever asked for.
struct Prelisting {
  fs::path dir;
  std::unique_ptr<platform::FolderNameChanges> changes;
  std::optional<core::Result<FolderListing>> listing;
  // The records and their stamps as listed, handed out as they are while
  // nothing changed since and none may change unheard.
  std::shared_ptr<const std::vector<std::string>> records;
  std::shared_ptr<const std::vector<std::optional<core::FileStamp>>> stamps;
  std::vector<char> unheard;  // per record: may change unheard
  bool all_heard = false;
  // The names the listing leaves out (machine-local ones, unfinished atomic
  // writes' files among them), with their kinds as listed.
  std::vector<std::pair<std::string, unsigned char>> left_out;
  std::optional<KeptFolder> kept;  // as the last write left the folder, when it did
  std::optional<core::Beside> reading_kept;
  std::optional<core::Beside> listing_it;
};

using PrelistingSlot = WorkSlot<Prelisting>;
std::mutex& prelisting_mutex() { return PrelistingSlot::instance().mutex; }
std::unique_ptr<Prelisting>& prelisting_slot() { return PrelistingSlot::instance().held; }

// The prelisting of `dir`, listed; null when there is none. Called with
// the prelisting lock.
Prelisting* listed_prelisting(const fs::path& dir) {
  auto& slot = prelisting_slot();
  if (slot == nullptr) return nullptr;
  std::error_code ec;
  if (slot->dir != dir && !fs::equivalent(slot->dir, dir, ec)) return nullptr;
  slot->listing_it->wait();
  if (slot->changes == nullptr) {
    slot.reset();
    return nullptr;
  }
  return slot.get();
}

// How many entries a listing of the open folder `dir_fd` may hold at most,
// going by the folder's size (no entry takes fewer than 12 bytes of it on
// the common file systems): room made for them is only address space until
// used.
std::size_t entries_at_most(int dir_fd) {
  struct stat st{};
  if (::fstat(dir_fd, &st) != 0 || st.st_size <= 0) return 0;
  constexpr std::size_t kLargest = std::size_t{1} << 22;
  return std::min<std::size_t>(static_cast<std::size_t>(st.st_size) / 12 + 16, kLargest);
}

void list_prelisting(Prelisting& pre, std::optional<KeptFolder> kept) {
  DirFd folder{::open(pre.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (folder.fd < 0) {
    pre.listing.emplace(core::fail("Failed to read store directory " + pre.dir.string() + ": " + std::strerror(errno)));
    return;
  }
  // One pass gives the folder as a walk lists it and every `.rec` name, as
  // the store's reader lists them: those are the listing's in tree order,
  // which for files is byte order, unless a record name is machine-local or
  // names a folder.
  // The folder as the last write left it, when nothing changed there since:
  // the folder is looked at after its changes began to be heard.
  struct stat folder_stat{};
  if (kept && !(::fstat(folder.fd, &folder_stat) == 0 && kept->stamp == core::file_stamp_of(folder_stat))) kept.reset();
  core::Result<FolderListing> listed = FolderListing{};
  if (kept) {
    pre.left_out = std::move(kept->left_out);
    listed = std::move(kept->listing);
  } else {
    listed = list_store_folder(folder.fd, pre.dir, false, entries_at_most(folder.fd),
                               [&](std::string_view name, unsigned char kind) { pre.left_out.emplace_back(name, kind); });
  }
  if (!listed) {
    pre.listing.emplace(std::move(listed));
    return;
  }
  FolderListing listing = std::move(*listed);
  RecordNames names = record_names_of(listing, pre.left_out);
  std::vector<std::string>& records = names.names;
  pre.unheard = std::move(names.unheard);
  pre.listing.emplace(std::move(listing));
  std::vector<std::optional<core::FileStamp>> stamps(records.size());
  core::parallel_for_ranges(
      records.size(), 256,
      [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
          struct stat st{};
          if (pre.unheard[i] || ::fstatat(folder.fd, records[i].c_str(), &st, 0) != 0) continue;
          if (st.st_nlink != 1) {
            pre.unheard[i] = 1;
            continue;
          }
          stamps[i] = core::file_stamp_of(st);
        }
      },
      8);
  pre.all_heard = std::ranges::none_of(pre.unheard, [](char c) { return c != 0; });
  pre.records = std::make_shared<const std::vector<std::string>>(std::move(records));
  pre.stamps = std::make_shared<const std::vector<std::optional<core::FileStamp>>>(std::move(stamps));
}

}  // namespace

std::optional<FolderListing> take_prelisted(const fs::path& dir) {
  std::unique_ptr<Prelisting> taken;
  std::optional<std::map<std::string, bool>> changes;
  {
    std::lock_guard hold(prelisting_mutex());
    Prelisting* pre = listed_prelisting(dir);
    if (pre == nullptr) return std::nullopt;
    taken = std::move(prelisting_slot());
    changes = taken->changes->since_start();
  }
  // The watch is let go once the folder is kept, or at once.
  std::unique_ptr<platform::FolderNameChanges> watch = std::move(taken->changes);
  auto let_go = [](std::unique_ptr<platform::FolderNameChanges> done) {
    static std::mutex mutex;
    static auto* stopped = new std::vector<std::unique_ptr<platform::FolderNameChanges>>;
    done->stop();
    std::lock_guard hold(mutex);
    stopped->push_back(std::move(done));
  };
  if (!*taken->listing || !changes) {
    let_go(std::move(watch));
    return std::nullopt;
  }
  FolderListing listing = std::move(**taken->listing);
  auto& left_out = taken->left_out;
  // The folder as it is now is kept for the next write, beside the commit.
  auto keep = [&] {
    const std::size_t count = listing.entries.size() + left_out.size();
    std::optional<std::string> body;
    if (listing.entries.size() >= kKeptFolderAtLeast) body = kept_folder_body(listing, left_out);
    if (!body) {
      let_go(std::move(watch));
      return;
    }
    wait_for_keeping();
    auto held = std::make_shared<std::unique_ptr<platform::FolderNameChanges>>(std::move(watch));
    auto work = std::make_unique<core::Beside>([dir, body = std::move(*body), count, heard = *changes, held, let_go] {
      keep_folder(dir, body, count, heard, **held);
      let_go(std::move(*held));
    });
    std::lock_guard hold(KeepingSlot::instance().mutex);
    KeepingSlot::instance().held = std::move(work);
  };
  if (changes->empty()) {
    keep();
    return listing;
  }
  // Each changed name as its last change left it: out of the listing, then
  // back in, in its place, with the kind it has now when it is there.
  // The listing is in tree order: each changed name is looked up there, as
  // a file and as a folder, rather than every entry in the changes.
  std::vector<TreeEntry>& entries = listing.entries;
  std::vector<std::size_t> gone;
  for (const auto& change : *changes)
    for (const bool tree : {false, true}) {
      const auto at = std::lower_bound(entries.begin(), entries.end(), change.first,
                                       [tree](const TreeEntry& entry, const std::string& name) {
                                         return tree_compare(entry.name, entry.mode == GIT_FILEMODE_TREE, name, tree) < 0;
                                       });
      if (at != entries.end() && at->name == change.first && (at->mode == GIT_FILEMODE_TREE) == tree)
        gone.push_back(static_cast<std::size_t>(at - entries.begin()));
    }
  std::ranges::sort(gone);
  if (!gone.empty()) {
    std::size_t out = gone.front();
    for (std::size_t i = gone.front(), g = 0; i < entries.size(); ++i) {
      if (g < gone.size() && gone[g] == i) {
        ++g;
        continue;
      }
      entries[out++] = std::move(entries[i]);
    }
    entries.resize(out);
  }
  const std::size_t kept = entries.size();
  // The names left out as they are now too.
  std::erase_if(left_out, [&](const auto& item) { return changes->contains(item.first); });
  DirFd folder{::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (folder.fd < 0) {
    let_go(std::move(watch));
    return std::nullopt;
  }
  for (const auto& [name, present] : *changes) {
    if (!present) continue;
    struct stat st{};
    if (::fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;  // gone again since
      let_go(std::move(watch));
      return std::nullopt;
    }
    if (is_machine_local_name(name, false)) left_out.emplace_back(name, listed_kind_of(st.st_mode));
    else if (const auto mode = tree_mode_of(st.st_mode & S_IFMT)) listing.entries.push_back({name, *mode, {}});
  }
  std::sort(listing.entries.begin() + static_cast<std::ptrdiff_t>(kept), listing.entries.end(), tree_order);
  std::inplace_merge(listing.entries.begin(), listing.entries.begin() + static_cast<std::ptrdiff_t>(kept),
                     listing.entries.end(), tree_order);
  keep();
  return listing;
}

}  // namespace detail

using namespace detail;

std::optional<PrelistedRecords> prelisted_records(const fs::path& dir, PrelistedParts parts) {
  std::lock_guard hold(prelisting_mutex());
  Prelisting* pre = listed_prelisting(dir);
  if (pre == nullptr || !*pre->listing) return std::nullopt;
  auto changes = pre->changes->since_start();
  if (!changes) return std::nullopt;
  PrelistedRecords out;
  for (const auto& [name, present] : *changes)
    if (present && is_temporary_write_name(name)) out.temporary_files = true;
  for (const auto& [name, kind] : pre->left_out)
    if (is_temporary_write_name(name) && !changes->contains(name)) out.temporary_files = true;
  if (parts == PrelistedParts::Temporary) return out;
  const bool with_stamps = parts == PrelistedParts::Stamps;
  if (pre->all_heard && changes->empty()) {
    out.names = pre->records;
    if (with_stamps) out.stamps = pre->stamps;
    return out;
  }
  const std::vector<std::string>& records = *pre->records;
  const std::vector<std::optional<core::FileStamp>>& stamps = *pre->stamps;
  std::vector<std::string> names;
  std::vector<std::optional<core::FileStamp>> stamped;
  names.reserve(records.size() + changes->size());
  if (with_stamps) stamped.reserve(records.size() + changes->size());
  DirFd folder;
  // A name changed since it was looked at, or one that may change unheard,
  // is looked at now.
  auto look = [&](const std::string& name) -> std::optional<core::FileStamp> {
    if (folder.fd < 0) folder.fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat st{};
    if (folder.fd < 0 || ::fstatat(folder.fd, name.c_str(), &st, 0) != 0) return std::nullopt;
    return core::file_stamp_of(st);
  };
  auto add = [&](const std::string& name, const std::optional<core::FileStamp>* stamp) {
    names.push_back(name);
    if (with_stamps) stamped.push_back(stamp != nullptr ? *stamp : look(name));
  };
  // Both in byte order: the listed names, each as its last change left it,
  // merged with the names added since.
  auto change = changes->begin();
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string& name = records[i];
    for (; change != changes->end() && change->first < name; ++change)
      if (change->second && is_record_name(change->first)) add(change->first, nullptr);
    if (change != changes->end() && change->first == name) {
      if (change->second) add(name, nullptr);
      ++change;
    } else {
      add(name, pre->unheard[i] ? nullptr : &stamps[i]);
    }
  }
  for (; change != changes->end(); ++change)
    if (change->second && is_record_name(change->first)) add(change->first, nullptr);
  out.names = std::make_shared<const std::vector<std::string>>(std::move(names));
  if (with_stamps) out.stamps = std::make_shared<const std::vector<std::optional<core::FileStamp>>>(std::move(stamped));
  return out;
}

void prelist_store_records(const fs::path& workspace) {
  auto git_root = find_git_root(workspace);
  if (!git_root) return;
  const fs::path store_root = resolve_store_root(*git_root);
  const fs::path dir = store_root / ".kavel" / "records" / "issues";
  std::lock_guard hold(prelisting_mutex());
  auto& slot = prelisting_slot();
  std::error_code ec;
  // One still to be taken stays good: its changes keep being heard.
  if (slot != nullptr && (slot->dir == dir || fs::equivalent(slot->dir, dir, ec))) return;
  // A write before this one in the process may still be keeping the folder.
  wait_for_keeping();
  auto prelisting = std::make_unique<Prelisting>();
  prelisting->dir = dir;
  Prelisting* raw = prelisting.get();
  // Watching a folder of thousands of entries takes the kernel a while
  // (it marks every entry it holds in memory), so that too is done beside.
  // The folder as the last write left it is read meanwhile, on a thread of
  // its own.
  raw->reading_kept.emplace([raw] { raw->kept = read_kept_folder(raw->dir); });
  raw->listing_it.emplace([raw] {
    raw->changes = platform::FolderNameChanges::start(raw->dir, true);
    raw->reading_kept->wait();
    if (raw->changes != nullptr) list_prelisting(*raw, std::move(raw->kept));
  });
  slot = std::move(prelisting);
  // The commit's groundwork too, on a thread of its own, which sets libgit2
  // up as the process's own set-up would (OpenSSL left alone at exit). Work
  // no commit took, and the keeping of the folder after a commit, are
  // waited for as the process ends, so that nothing is torn down under
  // them.
  set_up_in_process_git_beside();
  static const bool waited_for_at_exit = [] {
    return std::atexit([] {
      (void)take_groundwork({});
      wait_for_keeping();
    }) == 0;
  }();
  (void)waited_for_at_exit;
  begin_commit_groundwork(store_root);
}

}  // namespace git
