#include "model/workspace/store_owner.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "core/fs.hpp"
#include "core/path.hpp"
#include "git/repo.hpp"
#include "git/store_snapshot.hpp"
#include "model/records/issue_id_grammar.hpp"
#include "model/store/grouped_flush.hpp"
#include "model/store/sharded_store.hpp"
#include "model/store/store_files.hpp"
#include "model/store/store_io.hpp"
#include "model/store/store_lock.hpp"
#include "model/workspace/store_init.hpp"
#include "model/workspace/workspace_owner.hpp"
#include "model/store/store_sync.hpp"
#include "platform/dir_watch.hpp"
#include "platform/freed_memory.hpp"

namespace model::workspace {

using namespace records;
using namespace store;

namespace fs = std::filesystem;

namespace {

struct Registry {
  std::timed_mutex mutex;
  std::atomic<bool> poisoned{false};
  std::map<fs::path, std::shared_ptr<StoreOwner>> owners;
};

std::atomic<Registry*> g_registry{nullptr};

Registry& registry() {
  static Registry* created = [] {
    auto* r = new Registry();  // lives until the process ends, like its owners
    g_registry.store(r);
    return r;
  }();
  return *created;
}

fs::path key_of(const fs::path& p) {
  fs::path normal = p.lexically_normal();
  if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
  return normal;
}

fs::path store_root_of(const fs::path& path) {
  auto repo = git::find_git_root(path);
  return git::resolve_store_root(repo ? *repo : path);
}

std::mutex& reload_sink_mutex() {
  static std::mutex m;
  return m;
}
ResidentReloadSink& reload_sink_slot() {
  static ResidentReloadSink sink;
  return sink;
}

void shutdown_at_exit() { shutdown_store_owner_registry(); }

// The files of the store that a load reads and a change of which the cache
// must hear of: store.meta, and everything under records/ and avatars/ but
// the holds, backups and unfinished writes beside them (a record's
// ".rec.tmp.<pid>", any other file's atomic-write temporary).
bool names_store_content(std::string_view name) {
  return !name.ends_with(".lock") && !name.ends_with(".bak") && name.find(".tmp.") == std::string_view::npos &&
         !core::is_atomic_write_temporary(name);
}

}  // namespace

std::optional<StoreOwnerEvent> StoreEventChannel::Subscription::next(std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!ready_.wait_for(lock, wait, [&] { return !queue_.empty(); })) return std::nullopt;
  StoreOwnerEvent e = std::move(queue_.front());
  queue_.pop_front();
  return e;
}

std::uint64_t StoreEventChannel::Subscription::lagged() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lagged_;
}

std::shared_ptr<StoreEventChannel::Subscription> StoreEventChannel::subscribe() {
  auto sub = std::make_shared<Subscription>();
  std::lock_guard<std::mutex> lock(mutex_);
  subscribers_.push_back(sub);
  return sub;
}

void StoreEventChannel::send(const StoreOwnerEvent& event) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::erase_if(subscribers_, [](const auto& w) { return w.expired(); });
  for (const auto& weak : subscribers_) {
    auto sub = weak.lock();
    if (!sub) continue;
    {
      std::lock_guard<std::mutex> sl(sub->mutex_);
      if (sub->queue_.size() >= capacity_) {
        sub->queue_.pop_front();
        ++sub->lagged_;
      }
      sub->queue_.push_back(event);
    }
    sub->ready_.notify_one();
  }
}

core::Result<std::shared_ptr<StoreOwner>> store_owner_for(const fs::path& path) {
  fs::path store_root = store_root_of(path);
  fs::path issue_root = resolve_issue_root(store_root);
  std::error_code ec;
  fs::path owner_root = fs::is_directory(issue_root, ec) && git::store_root_has_store(issue_root) ? issue_root : path;
  Registry& r = registry();
  if (r.poisoned) return core::fail("store owner registry lock poisoned");
  std::lock_guard<std::timed_mutex> lock(r.mutex);
  auto& slot = r.owners[key_of(store_root)];
  if (!slot) {
    slot = std::make_shared<StoreOwner>();
    slot->store_root = owner_root;
    slot->created_at = std::chrono::system_clock::now();
  }
  return slot;
}

void fingerprint_dir_recursive(const fs::path& path, const fs::path& base, std::vector<FingerprintEntry>& entries) {
  std::error_code ec;
  auto status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status) || fs::is_symlink(status)) return;
  if (fs::is_directory(status)) {
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
      fingerprint_dir_recursive(it->path(), base, entries);
    return;
  }
  if (!names_store_content(path.filename().native())) return;
  auto size = fs::file_size(path, ec);
  if (ec) return;
  auto mtime = fs::last_write_time(path, ec);
  if (ec) return;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::file_clock::to_sys(mtime).time_since_epoch())
                .count();
  const auto inside = core::relative_inside(base, path);
  const std::string relative = inside ? inside->generic_string() : path.generic_string();
  entries.push_back({relative, static_cast<std::uint64_t>(size), ns < 0 ? 0 : static_cast<unsigned __int128>(ns)});
}

std::uint64_t store_fingerprint(const fs::path& path) {
  fs::path base = git::resolve_store_root(path) / ".kavel";
  std::vector<FingerprintEntry> entries;
  for (const char* part : {"store.meta", "records", "avatars"}) fingerprint_dir_recursive(base / part, base, entries);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    if (a.path != b.path) return a.path < b.path;
    if (a.size != b.size) return a.size < b.size;
    return a.mtime_ns < b.mtime_ns;
  });
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  auto feed = [&](unsigned char byte) { hash = (hash ^ byte) * 0x100000001b3ULL; };
  for (const auto& e : entries) {
    for (char c : e.path) feed(static_cast<unsigned char>(c));
    for (int i = 0; i < 8; ++i) feed(static_cast<unsigned char>(e.size >> (8 * i)));
    for (int i = 0; i < 16; ++i) feed(static_cast<unsigned char>(e.mtime_ns >> (8 * i)));
  }
  return hash;
}

namespace {

bool names_store_part(std::string_view name) { return name == "store.meta" || name == "records" || name == "avatars"; }

using Stamp = core::FileStamp;

std::optional<Stamp> stamp_of(const fs::path& path, bool follow) {
  struct stat st{};
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return std::nullopt;
  return core::file_stamp_of(st);
}

}  // namespace

// Every folder of a store, watched from before a load, with the entries a
// folder's watch cannot hear of (a symbolic link, a file with another hard
// link) and their stamps at the start.
struct StoreChangeWatch {
  struct Folder {
    std::unique_ptr<platform::FolderNameChanges> changes;
    bool top = false;  // .kavel itself, where only the store's parts matter
    fs::path path;     // as the kernel resolves it
  };
  std::vector<Folder> folders;
  std::vector<std::pair<fs::path, std::optional<Stamp>>> unheard;
  bool changed = false;
  // The names heard of no longer tell every change since start(): a file
  // was found changed after the names heard of it were let go of.
  bool lost = false;

  // A change heard of: the folder (as the kernel resolves it), the entry's
  // name, and whether it is there after its last change.
  struct Heard {
    fs::path folder;
    std::string name;
    bool present = false;
  };
  // The changes a refresh of the kept store took to read, each with the
  // number of the last take that heard of it; while any is left the store
  // is not fresh.
  struct Pending {
    bool present = false;
    std::uint64_t take = 0;
  };
  std::map<std::pair<fs::path, std::string>, Pending> pending;
  std::uint64_t takes = 0;
  struct Taken {
    std::vector<Heard> changes;
    std::uint64_t take = 0;
  };

  // Every change to the store's files heard of since start() and not yet
  // settled, taken to be read: each stays pending until settle() is given
  // this take's number, and a change heard of again meanwhile stays after
  // it. None when these are not every change there was: the kernel lost
  // some, or an entry no watch hears is among the store's files.
  std::optional<Taken> take_heard() {
    if (lost || !unheard.empty()) return std::nullopt;
    const std::uint64_t take = ++takes;
    for (auto& folder : folders) {
      auto names = folder.changes->since_start();
      if (!names) return std::nullopt;
      for (const auto& [name, present] : *names)
        if (folder.top ? names_store_part(name) : names_store_content(name))
          pending.insert_or_assign({folder.path, name}, Pending{present, take});
      folder.changes->forget_heard();
    }
    // What was heard is pending now: once it is settled the store is fresh
    // again, until the next change is heard.
    changed = false;
    Taken out{{}, take};
    for (const auto& [key, change] : pending) out.changes.push_back({key.first, key.second, change.present});
    return out;
  }
  // The changes of take `take` and before are in the kept store.
  void settle(std::uint64_t take) {
    std::erase_if(pending, [&](const auto& entry) { return entry.second.take <= take; });
  }

  // A change was found that the names heard of no longer show.
  void lose() { changed = lost = true; }

  // None where a change could go unheard, or a watch cannot be made.
  static std::shared_ptr<StoreChangeWatch> start(const fs::path& named) {
    std::error_code canonical_ec;
    const fs::path kavel = fs::weakly_canonical(named, canonical_ec);
    if (canonical_ec) return nullptr;
    auto watch = std::make_shared<StoreChangeWatch>();
    if (!watch->add(kavel, true)) return nullptr;
    watch->note_if_unheard(kavel / "store.meta");
    for (const char* part : {"records", "avatars"}) {
      std::error_code ec;
      const fs::path folder = kavel / part;
      if (fs::is_directory(fs::symlink_status(folder, ec)) && !watch->add_tree(folder)) return nullptr;
    }
    return watch;
  }

  // Whether nothing of the store changed since start().
  bool unchanged() {
    if (changed || !pending.empty()) return false;
    for (auto& folder : folders) {
      auto names = folder.changes->since_start();
      if (!names) return !(changed = true);
      for (const auto& [name, present] : *names)
        if (folder.top ? names_store_part(name) : names_store_content(name)) return !(changed = true);
    }
    for (const auto& [path, stamp] : unheard)
      if (stamp_of(path, true) != stamp) return !(changed = true);
    return true;
  }

  // Whether every change heard of since start() (or the last time this
  // said yes) is to one of `files` (folder as the kernel resolves it, and
  // name), with nothing stat-ed on each call instead. When it is, those
  // changes are let go of: from here on only later ones count, each read
  // once so that none heard meanwhile is lost. A look that found the
  // store changed by those very changes (a read while the write was under
  // way) is no reason to refuse: the names themselves are what tells.
  bool take_only(const std::set<std::pair<fs::path, std::string>>& files) {
    if (lost || !unheard.empty() || !pending.empty()) return false;
    for (auto& folder : folders) {
      auto names = folder.changes->since_start();
      if (!names) return !(changed = true);
      for (const auto& [name, present] : *names)
        if ((folder.top ? names_store_part(name) : names_store_content(name)) && !files.contains({folder.path, name}))
          return !(changed = true);
    }
    for (auto& folder : folders) folder.changes->forget_heard();
    // Whatever a look found changed was among them.
    changed = false;
    return true;
  }

  void stop() {
    for (auto& folder : folders) folder.changes->stop();
  }

  // What the kernel queued for each folder is read into the names heard of,
  // told by the looks above as before: a wait for the next change then
  // waits for one after these.
  void hear_queued() {
    for (auto& folder : folders) (void)folder.changes->since_start();
  }

  // A folder made in the store since start() (the folder as the kernel
  // resolves it): watched from now on, so that reading it after this hears
  // of every later change. Whether it is watched.
  bool adopt(const fs::path& folder) {
    if (std::ranges::any_of(folders, [&](const Folder& watched) { return watched.path == folder; })) return true;
    return add_tree(folder);
  }

 private:
  bool add(const fs::path& folder, bool top) {
    auto changes = platform::FolderNameChanges::start(folder, true);
    if (!changes) return false;
    folders.push_back({std::move(changes), top, folder});
    return true;
  }
  void note_if_unheard(const fs::path& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return;
    if (S_ISLNK(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink > 1)) unheard.emplace_back(path, stamp_of(path, true));
  }
  // The folder is watched before it is listed, so an entry added while it
  // is listed is heard of.
  bool add_tree(const fs::path& folder) {
    if (!add(folder, false)) return false;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code kind_ec;
      const auto type = it->symlink_status(kind_ec).type();
      if (type == fs::file_type::directory) {
        if (!add_tree(it->path())) return false;
      } else if (names_store_content(it->path().filename().native())) {
        note_if_unheard(it->path());
      }
    }
    return !ec;
  }
};

namespace {

void stamp_tree(const fs::path& path, std::vector<std::pair<std::string, Stamp>>& stamps) {
  std::error_code ec;
  auto status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status) || fs::is_symlink(status)) return;
  if (fs::is_directory(status)) {
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) stamp_tree(it->path(), stamps);
    return;
  }
  if (!names_store_content(path.filename().native())) return;
  if (auto stamp = stamp_of(path, false)) stamps.emplace_back(path.native(), *stamp);
}

}  // namespace

std::uint64_t store_stamp_fingerprint(const fs::path& path) {
  const fs::path base = git::resolve_store_root(path) / ".kavel";
  std::vector<std::pair<std::string, Stamp>> stamps;
  for (const char* part : {"store.meta", "records", "avatars"}) stamp_tree(base / part, stamps);
  std::sort(stamps.begin(), stamps.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  auto feed = [&](const void* bytes, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ static_cast<const unsigned char*>(bytes)[i]) * 0x100000001b3ULL;
  };
  for (const auto& [name, stamp] : stamps) {
    feed(name.data(), name.size() + 1);
    const std::int64_t fields[] = {static_cast<std::int64_t>(stamp.dev), static_cast<std::int64_t>(stamp.ino),
                                   static_cast<std::int64_t>(stamp.size), stamp.mtime_ns, stamp.ctime_ns};
    feed(fields, sizeof fields);
  }
  return hash;
}

namespace {

// A store the owner keeps. Each change the owner takes in makes a new one
// while readers still hold the one before; once the last of them lets go,
// the pages its records took are handed back to the system, rather than
// left among the live ones in the arenas of the threads that made them.
std::shared_ptr<Workspace> new_kept_store(Workspace&& store) {
  return std::shared_ptr<Workspace>(new Workspace(std::move(store)), [](Workspace* gone) {
    delete gone;
    platform::return_freed_memory();
  });
}

// Under the owner's cache lock: whether the kept store still stands for the
// store of `path` on disk.
// A name for each store the owner keeps, never given twice in a process.
std::uint64_t next_kept_version() {
  static std::atomic<std::uint64_t> last{0};
  return last.fetch_add(1) + 1;
}

bool cached_store_fresh(StoreOwner& owner, const fs::path& path) {
  if (!owner.cached_workspace || key_of(owner.cached_workspace->root) != key_of(path)) return false;
  if (owner.cached_watch) return owner.cached_watch->unchanged();
  return store_stamp_fingerprint(path) == owner.cached_fingerprint;
}

// The issue lists of a kept store that a change it takes goes into: its
// issues, and its base issues unless it shares them.
std::vector<std::vector<WorkspaceIssue>*> issue_lists(Workspace& kept) {
  if (kept.base_issues_are_current) return {&kept.issues};
  return {&kept.issues, &kept.base.issues};
}

void place_issue(std::vector<WorkspaceIssue>& issues, const WorkspaceIssue& issue) {
  auto same = std::ranges::find(issues, issue.id, &WorkspaceIssue::id);
  if (same != issues.end()) {
    *same = issue;
    return;
  }
  // A load lists the issues in the byte order of their shards' names.
  const std::string name = shard_file_stem(issue.id) + ".rec";
  auto after =
      std::ranges::find_if(issues, [&](const WorkspaceIssue& other) { return shard_file_name_before(name, other.id); });
  issues.insert(after, issue);
}

// The issues a load of the kept store read, for whatever a resident owner
// does with them (see set_resident_reload_sink).
void queue_for_resident_reload(StoreOwner& owner, const fs::path& path, std::span<const WorkspaceIssue> issues) {
  if (!owner.resident) return;
  ResidentReloadSink sink;
  {
    std::lock_guard lock(reload_sink_mutex());
    sink = reload_sink_slot();
  }
  if (sink) sink(path, issues);
}

// Under the owner's cache lock: `kept` becomes the owner's store, known
// fresh while `watch` (started before anything of it was read) hears
// nothing, having taken every write through the owner begun before `writes`.
void keep_store(StoreOwner& owner, std::shared_ptr<Workspace> kept, std::shared_ptr<StoreChangeWatch> watch,
                std::uint64_t stamps, std::uint64_t writes, std::optional<DocumentRegistry> documents) {
  if (owner.cached_watch) owner.cached_watch->stop();
  owner.retired_watch = std::move(owner.cached_watch);
  owner.cached_workspace = std::move(kept);
  owner.cached_watch = std::move(watch);
  // The thread that follows the kept store's changes waits on this watch now.
  if (owner.follow_wake) owner.follow_wake->wake();
  owner.cached_fingerprint = stamps;
  owner.cached_writes = writes;
  owner.cached_documents = std::move(documents);
  owner.cached_facts.reset();
}

// Under the owner's cache lock, as the store `to` takes the place of the
// kept store `from`: the facts read beside `from` go with it, the issue
// shards named in `shards` (read without fault, or removed) no longer among
// the unreadable records, the focus as `focus` says when store.meta was read
// again. Facts of another store are let go of.
void carry_facts(StoreOwner& owner, std::uint64_t from, std::uint64_t to, const std::vector<std::string>& shards,
                 const std::optional<std::optional<std::string>>& focus) {
  if (!owner.cached_facts || owner.cached_facts->kept_version != from) {
    owner.cached_facts.reset();
    return;
  }
  LookFacts& facts = owner.cached_facts->facts;
  const std::string folder = "records/" + std::string(record_kind_dir(RecordKind::Issues)) + "/";
  std::erase_if(facts.unreadable, [&](const UnreadableRecord& record) {
    return record.path.starts_with(folder) && std::ranges::find(shards, record.path.substr(folder.size())) != shards.end();
  });
  if (focus) facts.focus_issue_id = *focus;
  owner.cached_facts->kept_version = to;
}

// More changed shards than this share of the issues are read with the
// rest, in a whole load.
constexpr std::size_t kRefreshShare = 4;

// Whether `folder` is the records folder of decisions, milestones, epics or
// people in the store folder `kavel`.
bool is_other_kind_folder(const fs::path& kavel, const fs::path& folder) {
  if (folder.parent_path() != kavel / "records") return false;
  const std::string name = folder.filename().string();
  return std::ranges::any_of(std::array{RecordKind::Decisions, RecordKind::Milestones, RecordKind::Epics, RecordKind::People},
                             [&](RecordKind kind) { return name == record_kind_dir(kind); });
}

// Whether an unreadable record the facts list is an issue shard.
bool in_issues_folder(const UnreadableRecord& record) {
  return record.path.starts_with("records/" + std::string(record_kind_dir(RecordKind::Issues)) + "/");
}

// How often a read tries again when another refresh took the kept store's
// place under it, before it loads the store whole.
constexpr int kRefreshAttempts = 4;

// The kept store brought up to what changed on disk since it was read, by
// reading only the issue shards (and store.meta) its watch heard of, where
// that gives the store a whole load would: none when that cannot be told
// (a change went unheard; one the kept store holds nothing of, such as a
// folder, another kind's record, an avatar, a shard that does not read or
// one no watch hears; the documents of store.meta changed; the store had
// to follow its ref; a taken issue wants its time stamps repaired; another
// load took the kept store's place meanwhile), and the store is loaded
// whole. The same watch goes on: whatever it hears from the moment the
// changes are taken is left for the next read. The new store is made
// aside and takes the kept one's place whole under the cache lock;
// `taken` gets the issues read. `overtaken` is set when none is made only
// because another refresh or load took the kept store's place meanwhile.
// One refresh runs at a time: one that waited for another gives the store
// that one left when it is fresh now, having read nothing.
std::optional<std::shared_ptr<Workspace>> refresh_kept_store(StoreOwner& owner, const fs::path& path,
                                                            std::vector<WorkspaceIssue>& taken, bool& overtaken) {
  std::unique_lock<std::mutex> one_at_a_time(owner.refresh_mutex);
  std::error_code kavel_ec;
  const fs::path kavel = fs::weakly_canonical(store_dir_for(path), kavel_ec);
  if (kavel_ec) return std::nullopt;
  const fs::path issues_folder = kavel / "records" / std::string(record_kind_dir(RecordKind::Issues));
  std::shared_ptr<Workspace> base;
  std::shared_ptr<StoreChangeWatch> watch;
  DocumentRegistry documents;
  StoreChangeWatch::Taken heard;
  {
    if (owner.cache_poisoned) return std::nullopt;
    std::lock_guard<std::mutex> lock(owner.cache_mutex);
    if (cached_store_fresh(owner, path)) return owner.cached_workspace;
    if (!owner.cached_workspace || key_of(owner.cached_workspace->root) != key_of(path) || !owner.cached_watch ||
        !owner.cached_documents)
      return std::nullopt;
    auto names = owner.cached_watch->take_heard();
    if (!names) return std::nullopt;
    base = owner.cached_workspace;
    watch = owner.cached_watch;
    documents = *owner.cached_documents;
    heard = std::move(*names);
    // The first record of a kind makes its folder: watched before it is
    // read with the other small folders below.
    for (const auto& change : heard.changes) {
      const fs::path folder = change.folder / change.name;
      std::error_code ec;
      if (change.present && is_other_kind_folder(kavel, folder) && fs::is_directory(fs::symlink_status(folder, ec))) {
        if (!watch->adopt(folder)) return std::nullopt;
        // The thread that follows the kept store's changes waits on it too.
        if (owner.follow_wake) owner.follow_wake->wake();
      }
    }
  }
  bool meta_changed = false;
  bool others_changed = false;  // a shard of a decision, milestone, epic or person
  std::vector<std::string> present, gone;
  for (const auto& change : heard.changes) {
    if (change.folder == kavel && change.name == "store.meta") meta_changed = true;
    else if (change.folder == issues_folder && change.name.ends_with(".rec"))
      (change.present ? present : gone).push_back(change.name);
    else if (change.name.ends_with(".rec") && is_other_kind_folder(kavel, change.folder))
      others_changed = true;
    else if (std::error_code ec; change.present && is_other_kind_folder(kavel, change.folder / change.name) &&
                                 fs::is_directory(fs::symlink_status(change.folder / change.name, ec)))
      others_changed = true;
    else
      return std::nullopt;
  }
  if ((present.size() + gone.size()) * kRefreshShare > base->issues.size()) return std::nullopt;
  // As a whole load does: a store behind its ref follows it first.
  auto gate = reconcile_working_store(path, {.read = nullptr, .side = std::nullopt, .capture = false, .only_behind = true});
  if (!gate || gate->drift == git::StoreDrift::Behind) return std::nullopt;
  std::optional<ProjectStore> meta;
  if (meta_changed) {
    auto read = open_store_meta(path);
    // The issues were read through the documents as they were.
    if (!read || read->documents != documents) return std::nullopt;
    meta = std::move(*read);
  }
  std::vector<IssueRecord> records;
  for (const auto& name : present) {
    // An entry the folder's watch cannot hear of once it is read.
    struct stat st{};
    const fs::path file = issues_folder / name;
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink > 1) return std::nullopt;
    auto record = read_issue_shard_envelope(file);
    // A shard a whole load would list as unreadable, or hold under
    // another name than its id's.
    if (!record || shard_file_stem(record->issue_id) + ".rec" != name) return std::nullopt;
    records.push_back(std::move(*record));
  }
  taken.reserve(records.size());
  for (const auto& record : records) {
    taken.push_back(workspace_issue_from_record(record, documents.entries));
    // A whole load would repair it and save it again.
    if (!issue_timestamps_normal(taken.back())) return std::nullopt;
  }
  std::unordered_set<std::string> gone_ids;
  for (const auto& name : gone) {
    auto held = std::ranges::find_if(
        base->issues, [&](const WorkspaceIssue& issue) { return shard_file_stem(issue.id) + ".rec" == name; });
    // A shard the kept store holds nothing of (one that did not read, or
    // came and went) leaves what a whole load holds unknown.
    if (held == base->issues.end()) return std::nullopt;
    gone_ids.insert(held->id);
  }
  for (const auto& issue : taken) gone_ids.erase(issue.id);
  // Those folders are small: read whole, as a whole load reads them. A
  // shard among them that does not read is left to a whole load.
  std::optional<ShardRecords> others;
  if (others_changed) {
    auto read = read_sharded_other_kinds(store_dir_for(path));
    if (!read || !read->unreadable_records.empty()) return std::nullopt;
    others = std::move(*read);
  }
  // What was read, put into a store made from `base`.
  const auto apply = [&](Workspace& next) {
    for (auto* issues : issue_lists(next)) {
      if (!gone_ids.empty())
        std::erase_if(*issues, [&](const WorkspaceIssue& issue) { return gone_ids.contains(issue.id); });
      for (const auto& issue : taken) place_issue(*issues, issue);
    }
    next.base.issue_records = with_saved_records(next.base.issue_records, std::move(records));
    if (others) {
      next.decisions.clear();
      for (const auto& record : others->decisions.entries) next.decisions.push_back(decision_from_record(record));
      next.base.decisions = next.decisions;
      next.milestones = next.base.milestones = std::move(others->milestones.entries);
      next.epics = next.base.epics = std::move(others->epics.entries);
      next.people = next.base.people = std::move(others->people.entries);
    }
    if (meta) {
      next.version_config = next.base.version_config = meta->version_config;
      next.version_history = next.base.version_history = meta->version_history.entries;
      next.roadmap = next.base.roadmap = meta->roadmap.sequence;
    }
    next.kept_version = next_kept_version();
  };
  // Another load or refresh took the kept store's place meanwhile: this one
  // may be older than it.
  const auto overtaken_now = [&] { return owner.cached_workspace != base || owner.cached_watch != watch; };
  // Readers hold the kept store, so its values stay where they are: the new
  // store is made from a copy of it here, outside the cache lock, so that no
  // reader waits for the whole issue list to be copied. Nothing moves out of
  // a kept store while this refresh holds it.
  std::shared_ptr<Workspace> next;
  if (base.use_count() > 2) {
    {
      if (owner.cache_poisoned) return std::nullopt;
      std::lock_guard<std::mutex> lock(owner.cache_mutex);
      if (overtaken_now()) {
        overtaken = true;
        return std::nullopt;
      }
    }
    next = new_kept_store(copy_sharing_base_issues(*base));
    apply(*next);
  }
  if (owner.cache_poisoned) return std::nullopt;
  std::lock_guard<std::mutex> lock(owner.cache_mutex);
  if (overtaken_now()) {
    overtaken = true;
    return std::nullopt;
  }
  const std::uint64_t from = base->kept_version;
  if (!next) {
    // No reader holds the kept store (this refresh's hold aside): its values
    // move to the new one, which no reader sees until it is whole; a fault
    // half-way leaves no kept store, and the next read loads it whole.
    if (base.use_count() <= 2) {
      owner.cached_workspace.reset();
      next = new_kept_store(std::move(*base));
    } else {
      next = new_kept_store(copy_sharing_base_issues(*base));
    }
    apply(*next);
  }
  base.reset();
  watch->settle(heard.take);
  std::vector<std::string> shards = std::move(present);
  shards.insert(shards.end(), gone.begin(), gone.end());
  carry_facts(owner, from, next->kept_version, shards,
              meta ? std::optional(meta->metadata.current_focus_issue_id) : std::nullopt);
  // Every such shard read now; facts that listed one of them as unreadable
  // are read again when next asked for.
  if (others && owner.cached_facts && !std::ranges::all_of(owner.cached_facts->facts.unreadable, in_issues_folder))
    owner.cached_facts.reset();
  owner.cached_workspace = next;
  // Every write through the owner begun by now is in the new store or is
  // still to be heard of: what it wrote before the changes were taken was
  // read above (or was in the store refreshed), and whatever it writes from
  // then on the same watch hears, so the store is not fresh again until a
  // read takes it in. A write begun while this refresh ran is thus no
  // reason to keep the owner's next writes out of it.
  owner.cached_writes = owner.writes_begun.load();
  return next;
}

}  // namespace

namespace {

// Whether the repository of `path` has the store ref.
bool store_ref_present(const fs::path& path) {
  auto git_root = git::find_git_root(path);
  return git_root && git::read_store_ref_id(git::resolve_store_root(*git_root), git::kStoreRef).has_value();
}

// Whether the store ref stands elsewhere than the working store's base
// marker once no commit is under way: a commit of this process moves the
// ref, then the marker, in the store turn, so a look between the two is
// made again in the turn (and let go of before any gate, which takes the
// turn itself after its hold of the store).
bool ref_moved_beside(const fs::path& path) {
  auto git_root = git::find_git_root(path);
  if (!git_root) return false;
  auto turn = git::take_store_turn(git::resolve_store_root(*git_root));
  return !store_settled_on_tip(path);
}

// Set while this thread loads the owner's kept store whole: that load is
// counted as the owner's own.
thread_local bool t_owner_loading = false;

// Set on the thread of a write through the owner while it is under way:
// what that write reads of the store never waits for the write itself.
thread_local bool t_owner_writing = false;

// How long a read waits for the owner's writes under way, and how many
// times, before it reads what they changed itself.
constexpr auto kOwnWritesWait = std::chrono::seconds(2);
constexpr int kOwnWritesWaits = 3;

// Whether a write through the owner was under way: then this waits until
// every write begun so far has ended (or the wait gives up).
bool waited_for_own_writes(StoreOwner& owner) {
  if (t_owner_writing) return false;
  const std::uint64_t begun = owner.writes_begun.load();
  if (owner.writes_ended.load() >= begun) return false;
  std::unique_lock<std::mutex> lock(owner.writes_ended_mutex);
  owner.writes_ended_signal.wait_for(lock, kOwnWritesWait, [&] { return owner.writes_ended.load() >= begun; });
  return true;
}

}  // namespace

core::Result<std::shared_ptr<const Workspace>> owner_refreshed_store(StoreOwner& owner, const fs::path& path) {
  // Readers that find the store changed at once each try to refresh it;
  // one that another refresh overtook looks again at the store that took
  // the place (fresh, or a refresh away) rather than loading it whole.
  int waits = 0;
  for (int attempt = 0; attempt < kRefreshAttempts; ++attempt) {
    {
      if (owner.cache_poisoned) return core::fail("store owner cache poisoned");
      std::lock_guard<std::mutex> lock(owner.cache_mutex);
      if (cached_store_fresh(owner, path)) return owner.cached_workspace;
    }
    // What a write of the owner's under way changes is its own to take
    // into the kept store: a read that took those files in first would
    // leave the write unkept, and the next write to refresh the store
    // under the write queue. The read looks again once it has ended: at
    // the kept store that took it, or at another writer's change.
    if (waits < kOwnWritesWaits && waited_for_own_writes(owner)) {
      ++waits;
      --attempt;
      continue;
    }
    if (waits > 0 && !t_owner_writing && owner.writes_ended.load() < owner.writes_begun.load())
      owner.reads_past_own_writes.fetch_add(1);
    std::vector<WorkspaceIssue> taken;
    bool overtaken = false;
    if (auto refreshed = refresh_kept_store(owner, path, taken, overtaken)) {
      queue_for_resident_reload(owner, path, taken);
      return *refreshed;
    }
    if (!overtaken) break;
  }
  return std::shared_ptr<const Workspace>();
}

namespace {

// The thread of follow_kept_store_changes: it waits on the folders of the
// kept store's watch and, once one of them hears a change, refreshes the
// kept store as a read would (waiting first for the owner's own writes
// under way, whose files are theirs to take). A watch whose changes only a
// whole load can take in is not waited on again: the next read loads the
// store, and the thread goes on with that load's watch.
void follow_kept_store(const std::shared_ptr<StoreOwner>& owner, const std::shared_ptr<platform::FolderChangeWait>& wake,
                       const std::shared_ptr<const std::atomic<bool>>& stop) {
  std::shared_ptr<StoreChangeWatch> given_up;
  while (!*stop && !owner->cache_poisoned) {
    // Held while waiting, so that the folders waited on stay open.
    std::shared_ptr<StoreChangeWatch> watch;
    std::vector<platform::FolderNameChanges*> folders;
    {
      std::lock_guard<std::mutex> lock(owner->cache_mutex);
      if (owner->cached_watch && owner->cached_watch != given_up) {
        watch = owner->cached_watch;
        for (const auto& folder : watch->folders) folders.push_back(folder.changes.get());
      }
    }
    wake->wait(folders);
    if (!watch || *stop) continue;
    {
      std::lock_guard<std::mutex> lock(owner->cache_mutex);
      if (owner->cached_watch != watch) continue;
      watch->hear_queued();
    }
    // The owner's own writes under way take their files themselves.
    while (!*stop && waited_for_own_writes(*owner)) {
    }
    if (*stop) break;
    // A writer holding the whole store (the command line writing or
    // committing) is let finish: the refresh's gate would wait for its
    // hold, and the hold's end is a change heard of like any other.
    if (std::error_code ec; fs::exists(lock_file_path(whole_store_guard_key(store_dir_for(owner->store_root))), ec))
      continue;
    std::vector<WorkspaceIssue> taken;
    bool overtaken = false;
    if (refresh_kept_store(*owner, owner->store_root, taken, overtaken))
      queue_for_resident_reload(*owner, owner->store_root, taken);
    else if (!overtaken)
      given_up = std::move(watch);
  }
}

}  // namespace

void follow_kept_store_changes(const fs::path& path) {
  auto found = store_owner_for(path);
  if (!found) return;
  std::shared_ptr<StoreOwner> owner = std::move(*found);
  std::lock_guard<std::mutex> slot(owner->embed_mutex);
  if (owner->follow_thread.joinable()) return;
  std::shared_ptr<platform::FolderChangeWait> wake = platform::FolderChangeWait::create();
  if (!wake) return;
  auto stop = std::make_shared<std::atomic<bool>>(false);
  {
    std::lock_guard<std::mutex> lock(owner->cache_mutex);
    owner->follow_wake = wake;
  }
  try {
    owner->follow_thread = std::thread(follow_kept_store, owner, wake, stop);
  } catch (const std::system_error&) {
    // No thread to be had: reads refresh the kept store themselves.
    std::lock_guard<std::mutex> lock(owner->cache_mutex);
    owner->follow_wake.reset();
    return;
  }
  owner->follow_stop = std::move(stop);
  stop_owner_workers_at_exit();
}

core::Result<std::shared_ptr<const Workspace>> owner_shared_store(StoreOwner& owner, const fs::path& path) {
  // A store ref moved on beside the owner (a fetch into it, a push from
  // another clone or checkout) changes none of the working store's files,
  // so the watch hears nothing of it: the working store follows the ref
  // first, as the gate of a whole load makes it, and the watch then hears
  // what that wrote. A write through the owner has passed the gate already;
  // a store without the ref has nothing to follow.
  if (!t_owner_writing && !store_settled_on_tip(path) && store_ref_present(path) && ref_moved_beside(path))
    CORE_TRY(reconcile_working_store_before_write(path));
  CORE_TRY_ASSIGN(kept, owner_refreshed_store(owner, path));
  if (kept) return kept;
  // One whole load at a time: a reader that waited for another's looks
  // again at the store it kept. A write through the owner loads on its own,
  // as does a read made within a load: a load may save what it repairs,
  // through the write queue, and neither may wait for itself.
  std::unique_lock<std::mutex> one_load(owner.load_mutex, std::defer_lock);
  if (!t_owner_writing && !t_owner_loading) {
    one_load.lock();
    CORE_TRY_ASSIGN(loaded_meanwhile, owner_refreshed_store(owner, path));
    if (loaded_meanwhile) return loaded_meanwhile;
  }
  // The watch starts before anything is read: whatever changes from here on
  // is heard of by the next read, even a change the load below already saw.
  // A write through the owner that begins from here on is one this load
  // may have missed.
  const std::uint64_t writes = owner.writes_begun.load();
  auto watch = StoreChangeWatch::start(git::resolve_store_root(path) / ".kavel");
  const std::uint64_t stamps = watch ? 0 : store_stamp_fingerprint(path);
  t_owner_loading = true;
  auto opened = open_workspace(path);
  t_owner_loading = false;
  CORE_TRY_ASSIGN(loaded, std::move(opened));
  // Read after the load: a change of them meanwhile is heard of all the same.
  std::optional<DocumentRegistry> documents;
  if (watch)
    if (auto meta = open_store_meta(path)) documents = std::move(meta->documents);
  owner.reloads.fetch_add(1);
  loaded.kept_version = next_kept_version();
  // Kept, its issues need no second copy as its base.
  (void)share_base_issues(loaded);
  auto shared = new_kept_store(std::move(loaded));
  if (!owner.cache_poisoned) {
    std::lock_guard<std::mutex> lock(owner.cache_mutex);
    keep_store(owner, shared, std::move(watch), stamps, writes, std::move(documents));
  }
  queue_for_resident_reload(owner, path, shared->issues);
  return shared;
}

core::Result<Workspace> owner_cached_store(StoreOwner& owner, const fs::path& path) {
  CORE_TRY_ASSIGN(shared, owner_shared_store(owner, path));
  return Workspace(*shared);
}

core::Result<std::optional<Workspace>> owner_cached_store_if_valid(StoreOwner& owner, const fs::path& path) {
  if (owner.cache_poisoned) return core::fail("store owner cache poisoned");
  std::lock_guard<std::mutex> lock(owner.cache_mutex);
  if (cached_store_fresh(owner, path)) return std::optional<Workspace>(*owner.cached_workspace);
  return std::optional<Workspace>();
}

core::Result<std::shared_ptr<const Workspace>> owner_shared_store_if_valid(StoreOwner& owner, const fs::path& path) {
  if (owner.cache_poisoned) return core::fail("store owner cache poisoned");
  std::lock_guard<std::mutex> lock(owner.cache_mutex);
  if (cached_store_fresh(owner, path)) return owner.cached_workspace;
  return std::shared_ptr<const Workspace>();
}

std::optional<LookFacts> owner_store_facts(const fs::path& path, const std::shared_ptr<const Workspace>& kept) {
  // Kept only for the owner's own store folder, as the owner holds it now.
  std::shared_ptr<StoreOwner> owner;
  if (kept && kept->kept_version != 0)
    if (auto found = store_owner_for(path);
        found && key_of(store_dir_for(path)) == key_of(store_dir_for((*found)->store_root)))
      owner = std::move(*found);
  if (owner && !owner->cache_poisoned) {
    std::lock_guard<std::mutex> lock(owner->cache_mutex);
    if (owner->cached_workspace == kept && owner->cached_facts && owner->cached_facts->kept_version == kept->kept_version)
      return owner->cached_facts->facts;
  }
  // Read in place: a legacy single-file store is not converted by a look.
  std::optional<LookFacts> looked;
  if (!open_workspace(path, OpenOptions::facts(&looked)) || !looked) return std::nullopt;
  // Read while `kept` was the owner's store: whatever changed since is
  // heard of, and a refresh reads it again.
  if (owner && !owner->cache_poisoned) {
    std::lock_guard<std::mutex> lock(owner->cache_mutex);
    if (owner->cached_workspace == kept) owner->cached_facts = StoreOwner::KeptFacts{kept->kept_version, *looked};
  }
  return looked;
}

core::Result<std::shared_ptr<const Workspace>> shared_store_for(const fs::path& path) {
  CORE_TRY_ASSIGN(owner, store_owner_for(path));
  return owner_shared_store(*owner, owner->store_root);
}

namespace {

// store_for_selection's workspace, taken from `kept` (a whole store).
Workspace narrowed_store(const Workspace& kept, const store::IssueSelection& selection) {
  const std::vector<WorkspaceIssue>& issues = kept.issues;
  const IssueRecordIndex* index = kept.base.issue_records.get();
  std::vector<char> wanted(issues.size(), 0);
  std::optional<std::size_t> largest;
  std::uint32_t largest_order = 0;
  for (std::size_t i = 0; i < issues.size(); ++i) {
    const WorkspaceIssue& issue = issues[i];
    if (std::ranges::find(selection.ids, issue.id) != selection.ids.end() ||
        std::ranges::find(selection.statuses, issue.status) != selection.statuses.end())
      wanted[i] = 1;
    if (!selection.largest_sort_order) continue;
    // An issue without its stored record has no order to compare: it goes
    // with the selection, as a save then numbers it as a whole one would.
    const IssueRecord* record = index ? index->find(issue.id) : nullptr;
    if (record == nullptr) {
      wanted[i] = 1;
    } else if (!largest || record->sort_order > largest_order) {
      largest = i;
      largest_order = record->sort_order;
    }
  }
  if (largest) wanted[*largest] = 1;
  StoreCollections selected;
  for (std::size_t i = 0; i < issues.size(); ++i)
    if (wanted[i]) selected.issues.push_back(issues[i]);
  selected.decisions = kept.decisions;
  selected.milestones = kept.milestones;
  selected.version_config = kept.version_config;
  selected.version_history = kept.version_history;
  selected.epics = kept.epics;
  selected.roadmap = kept.roadmap;
  selected.people = kept.people;
  selected.issue_records = kept.base.issue_records;
  Workspace narrow = workspace_from_collections(kept.root, std::move(selected));
  // A new issue's id is taken past every one stored: those of the kept
  // store's issues (a shard may be named otherwise than by its id) and
  // those the issue folder's names show (a shard the load could not read);
  // the save checks again under its lock.
  if (selection.largest_sort_order) {
    // The folder's names as the owner hears them, shared rather than listed
    // again for each filing; of the kept issues' names only the highest
    // number each prefix shows, rather than a name per issue beside them.
    if (auto listed = issue_shard_names(store_dir_for(kept.root))) narrow.listed_issue_shards = std::move(*listed);
    else narrow.listed_issue_shards = std::make_shared<const std::vector<std::string>>();
    auto& numbers = narrow.kept_issue_numbers;
    for (const auto& issue : issues) {
      auto parsed = parse_issue_id(shard_file_stem(issue.id));
      if (!parsed) continue;
      const std::uint64_t past = std::uint64_t(parsed->second) + 1;
      auto at = std::ranges::find(numbers, parsed->first, &std::pair<std::string, std::uint64_t>::first);
      if (at == numbers.end()) numbers.emplace_back(std::move(parsed->first), past);
      else at->second = std::max(at->second, past);
    }
  }
  // Its issues and base are those of the kept store, narrowed: a save of it
  // is one the kept store can take.
  narrow.kept_version = kept.kept_version;
  return narrow;
}

}  // namespace

core::Result<Workspace> store_for_selection(const fs::path& path, const store::IssueSelection& selection,
                                            std::shared_ptr<const Workspace>* kept) {
  CORE_TRY_ASSIGN(shared, shared_store_for(path));
  Workspace narrow = narrowed_store(*shared, selection);
  if (kept) *kept = std::move(shared);
  return narrow;
}

core::Result<Workspace> store_for_selection(const fs::path& path,
                                            const std::function<store::IssueSelection(const Workspace&)>& select) {
  CORE_TRY_ASSIGN(shared, shared_store_for(path));
  return narrowed_store(*shared, select(*shared));
}

core::Result<Workspace> cached_store_for(const fs::path& path) {
  CORE_TRY_ASSIGN(owner, store_owner_for(path));
  return owner_cached_store(*owner, owner->store_root);
}

void owner_cached_store_for_reconciler(const fs::path& path) {
  auto owner = store_owner_for(path);
  if (!owner || !(*owner)->resident) return;
  (void)owner_shared_store(**owner, (*owner)->store_root);
}

namespace {

// Raised once this process adopts a store as its resident owner.
std::atomic<bool> g_any_resident{false};

}  // namespace

bool served_by_resident_owner(const fs::path& path) {
  if (!g_any_resident) return false;
  auto owner = store_owner_for(path);
  return owner && (*owner)->resident && !(*owner)->cache_poisoned &&
         key_of(store_dir_for(path)) == key_of(store_dir_for((*owner)->store_root));
}

namespace {

// Set while an UncountedWholeOpens lives on this thread.
thread_local bool t_uncounted_opens = false;

}  // namespace

UncountedWholeOpens::UncountedWholeOpens() : outer_(!t_uncounted_opens) { t_uncounted_opens = true; }
UncountedWholeOpens::~UncountedWholeOpens() {
  if (outer_) t_uncounted_opens = false;
}

void note_whole_store_open(const fs::path& path) {
  if (t_owner_loading || t_uncounted_opens) return;
  if (served_by_resident_owner(path))
    if (auto owner = store_owner_for(path)) (*owner)->reloads.fetch_add(1);
}

core::Result<std::shared_ptr<StoreOwner>> mark_store_owner_resident(const fs::path& path) {
  CORE_TRY_ASSIGN(owner, store_owner_for(path));
  owner->resident = true;
  g_any_resident = true;
  // It lives as long as its fronts call, making a new kept store for each
  // change: what the old ones held goes back to the system.
  platform::start_returning_freed_memory();
  // Its commits come one after another: each may start from the last.
  git::commit_store_from_heard_changes(owner->store_root);
  // Its writes' checks hear the issue folder's names change, not list them.
  model::store::hear_issue_names_between_writes(model::store::store_dir_for(owner->store_root));
  // Its writes queue behind one another: their flushes are made together.
  model::store::group_store_flushes(model::store::store_dir_for(owner->store_root));
  return owner;
}

void set_resident_reload_sink(ResidentReloadSink sink) {
  std::lock_guard lock(reload_sink_mutex());
  reload_sink_slot() = std::move(sink);
}

void finish_owner_worker_thread(std::thread& thread) {
  if (!thread.joinable()) return;
  // A worker that queues a job for its own store finds its own thread here
  // only once it has been replaced; it cannot wait for itself.
  if (thread.get_id() == std::this_thread::get_id())
    thread.detach();
  else
    thread.join();
}

void stop_owner_workers_at_exit() { std::atexit(shutdown_at_exit); }

void shutdown_store_owner_registry() {
  Registry* r = g_registry.load();
  if (!r) return;
  // A worker stopped here may have queued a job for a store on its way out
  // and so started another worker: repeat until no owner has one.
  for (;;) {
    std::vector<std::shared_ptr<StoreOwner>> owners;
    {
      std::lock_guard<std::timed_mutex> lock(r->mutex);
      for (const auto& [key, owner] : r->owners) owners.push_back(owner);
    }
    // The threads that follow the kept stores' changes end at their next
    // look, woken to take it.
    std::vector<std::thread> followers;
    for (const auto& owner : owners) {
      std::lock_guard lock(owner->embed_mutex);
      if (!owner->follow_thread.joinable()) continue;
      if (owner->follow_stop) *owner->follow_stop = true;
      {
        std::lock_guard<std::mutex> cache(owner->cache_mutex);
        if (owner->follow_wake) owner->follow_wake->wake();
        owner->follow_wake.reset();
      }
      followers.push_back(std::move(owner->follow_thread));
    }
    for (auto& follower : followers) finish_owner_worker_thread(follower);
    std::vector<std::pair<std::shared_ptr<OwnerWorkerQueue>, std::thread>> workers;
    for (const auto& owner : owners) {
      std::lock_guard lock(owner->embed_mutex);
      if (!owner->embed_sender && !owner->embed_thread.joinable()) continue;
      workers.emplace_back(std::move(owner->embed_sender), std::move(owner->embed_thread));
      owner->embed_sender.reset();
    }
    if (workers.empty()) return;
    for (auto& [queue, thread] : workers) {
      if (!queue) continue;
      queue->close();
      queue->request_stop();
    }
    for (auto& [queue, thread] : workers) finish_owner_worker_thread(thread);
  }
}

core::Result<StoreOwnerStatus> store_owner_status(const fs::path& path) {
  CORE_TRY_ASSIGN(owner, store_owner_for(path));
  return StoreOwnerStatus{owner->store_root, owner->created_at, owner->write_generation.load(), owner->reloads.load()};
}

std::optional<ServedStoreProblem> served_store_owner_status() {
  Registry* r = g_registry.load();
  if (!r) return std::nullopt;
  if (r->poisoned) return ServedStoreProblem{ServedStoreProblem::Kind::RegistryPoisoned, {}};
  // A health check never waits long behind a busy registry.
  std::unique_lock<std::timed_mutex> lock(r->mutex, std::chrono::milliseconds(200));
  if (!lock.owns_lock()) return std::nullopt;
  for (const auto& [key, owner] : r->owners) {
    if (owner->write_queue_poisoned) return ServedStoreProblem{ServedStoreProblem::Kind::WriteQueuePoisoned, owner->store_root};
    if (owner->cache_poisoned) return ServedStoreProblem{ServedStoreProblem::Kind::CachePoisoned, owner->store_root};
  }
  return std::nullopt;
}

std::string owner_registry_poisoned_error(const ServedStoreProblem& problem) {
  switch (problem.kind) {
    case ServedStoreProblem::Kind::RegistryPoisoned:
      return "the resident store-owner registry lock is poisoned; no workspace in this process can be served";
    case ServedStoreProblem::Kind::WriteQueuePoisoned:
      return "the serial write queue for " + problem.store_root.string() +
             " is poisoned, so every store mutation is refused until this process is replaced";
    case ServedStoreProblem::Kind::CachePoisoned:
      return "the resident store cache for " + problem.store_root.string() +
             " is poisoned, so every store read is refused until this process is replaced";
  }
  return {};
}

namespace {

thread_local KeptStoreSave* t_kept_save = nullptr;

// What a write through the owner that the kept store may take settles,
// still under the write queue, once its files are written: the kept store
// as it stood fresh just before the write, and what it takes.
struct KeepableWrite {
  std::shared_ptr<Workspace> kept;
  const SavedIssues* saved = nullptr;
  KeptStoreSave* save = nullptr;  // the workspace save, if a copy of `kept`
  bool meta_only = false;         // a write of store.meta alone
};

// Whether the kept store holds each issue `save` touches as the store it
// was copied from held it: a stored record equal to the one copied (the
// same one, or one the kept store took since that holds the same), and
// held or not alike. A save of such a copy writes those issues as a save
// of the kept store itself would.
bool touched_issues_unchanged(const Workspace& kept, const KeptStoreSave& save) {
  if (!save.saved || !save.origin_records || !kept.base.issue_records) return false;
  const auto unchanged = [&](const std::string& id) {
    const IssueRecord* record = kept.base.issue_records->find(id);
    const IssueRecord* copied = save.origin_records->find(id);
    if (record != copied && (record == nullptr || copied == nullptr || !(*record == *copied))) return false;
    const bool held = std::ranges::find(kept.issues, id, &WorkspaceIssue::id) != kept.issues.end();
    return held == (record != nullptr);
  };
  return std::ranges::all_of(save.saved->issues, [&](const WorkspaceIssue& issue) { return unchanged(issue.id); }) &&
         std::ranges::all_of(save.saved->removed, unchanged);
}

// Under the write queue, before the write: the kept store, when it is fresh,
// took every write through the owner begun so far, every later change to it
// is heard of, and (for a workspace save) the saved workspace is a copy of it
// or of an earlier kept store as it still holds what the save touches. A
// kept store that is not fresh is first refreshed with what its watch heard
// (the files of an earlier write it did not take, another writer's): else
// one write it could not take would keep every write queued behind it out
// too, each finding the files of the one before unread.
std::optional<KeepableWrite> keepable_write(StoreOwner& owner, KeptStoreSave* save, bool meta_only) {
  const SavedIssues* saved = nullptr;
  static const SavedIssues kNone;
  if (meta_only) saved = &kNone;
  else if (save && save->saved && save->origin != 0) saved = &*save->saved;
  else return std::nullopt;
  for (int attempt = 0;; ++attempt) {
    if (owner.cache_poisoned) return std::nullopt;
    {
      std::lock_guard<std::mutex> lock(owner.cache_mutex);
      if (!owner.cached_watch || !owner.cached_watch->unheard.empty()) return std::nullopt;
      if (cached_store_fresh(owner, owner.store_root)) {
        if (owner.cached_writes != owner.writes_begun.load()) return std::nullopt;
        const bool copy_of_kept = save && save->origin != 0 &&
                                  (owner.cached_workspace->kept_version == save->origin ||
                                   touched_issues_unchanged(*owner.cached_workspace, *save));
        if (!meta_only && !copy_of_kept) return std::nullopt;
        return KeepableWrite{owner.cached_workspace, saved, copy_of_kept ? save : nullptr, meta_only};
      }
    }
    if (attempt == kRefreshAttempts) return std::nullopt;
    // Only a refresh: a store that needs a whole load is left to the next
    // read, outside the write queue.
    std::vector<WorkspaceIssue> taken;
    bool overtaken = false;
    if (refresh_kept_store(owner, owner.store_root, taken, overtaken))
      queue_for_resident_reload(owner, owner.store_root, taken);
    else if (!overtaken)
      return std::nullopt;
  }
}

// Still under the write queue, once the write is made: when the write put
// the given bytes into the files it named, and nothing but those changed
// since the kept store was last known fresh, the kept store takes what the
// write saved; otherwise the next read loads it again.
void keep_write(StoreOwner& owner, const KeepableWrite& write, const StoreWriteJournal& journal) {
  if (!journal.as_given() || owner.cache_poisoned) return;
  // A load would repair such an issue and save it again.
  if (!std::ranges::all_of(write.saved->issues, issue_timestamps_normal)) return;
  std::error_code kavel_ec;
  const fs::path kavel = fs::weakly_canonical(git::resolve_store_root(owner.store_root) / ".kavel", kavel_ec);
  if (kavel_ec) return;
  // The store's own files among those written (not the write's intent list
  // or a lock), as the watch names them.
  std::set<std::pair<fs::path, std::string>> files;
  std::vector<const StoreWriteJournal::File*> made;
  bool meta_written = false;
  // The issue shards among them, and whether any other record was written.
  const fs::path issues_folder = kavel / "records" / std::string(record_kind_dir(RecordKind::Issues));
  std::vector<std::string> shards;
  bool other_records = false;
  for (const auto& file : journal.files()) {
    std::error_code ec;
    const fs::path folder = fs::weakly_canonical(file.path.parent_path(), ec);
    if (ec) return;
    const std::string name = file.path.filename().string();
    const bool top = folder == kavel;
    if (!(top ? names_store_part(name) : names_store_content(name))) continue;
    if (const fs::path inside = folder.lexically_relative(kavel); !top && (inside.empty() || *inside.begin() == ".."))
      return;
    files.emplace(folder, name);
    made.push_back(&file);
    meta_written = meta_written || (top && name == "store.meta");
    if (folder == issues_folder) shards.push_back(name);
    else if (!top) other_records = true;
  }
  // A store.meta merged with another writer's is taken only as it reads
  // back below.
  if (journal.meta_merged() && !meta_written) return;
  // What the write saved, put into a store made from the kept one.
  const auto apply = [&](Workspace& next) {
    for (auto* issues : issue_lists(next)) {
      for (const auto& id : write.saved->removed)
        if (auto gone = std::ranges::find(*issues, id, &WorkspaceIssue::id); gone != issues->end()) issues->erase(gone);
      for (const auto& issue : write.saved->issues) place_issue(*issues, issue);
    }
    next.base.issue_records = with_saved_records(next.base.issue_records, write.saved->records);
    next.kept_version = next_kept_version();
  };
  // Readers hold the kept store (beside the owner and this write): the new
  // one is made from a copy of it here, outside the cache lock, as a refresh
  // makes its own. Nothing moves out of a kept store while this write holds
  // it.
  std::optional<Workspace> aside;
  if (!write.meta_only && write.kept.use_count() > 2) {
    {
      std::lock_guard<std::mutex> lock(owner.cache_mutex);
      if (owner.cached_workspace != write.kept) return;
    }
    aside.emplace(copy_sharing_base_issues(*write.kept));
    apply(*aside);
  }
  std::lock_guard<std::mutex> lock(owner.cache_mutex);
  if (owner.cached_workspace != write.kept || !owner.cached_watch) return;
  // The saved issues read back through other documents than the kept
  // store's issues.
  if (!write.meta_only && (!owner.cached_documents || write.saved->documents != *owner.cached_documents)) return;
  StoreChangeWatch& watch = *owner.cached_watch;
  // Every change heard of is to a file this write made; read once, so that
  // whatever another writer does from here on is heard of by the next read.
  if (!watch.take_only(files)) return;
  // Another writer that replaced one of these files after this write, but
  // before the changes were read, leaves other bytes in it.
  for (const auto* file : made)
    if (!StoreWriteJournal::still_as_made(*file)) return watch.lose();
  const Workspace& kept = *owner.cached_workspace;
  std::optional<std::optional<std::string>> focus;  // as store.meta names it, when written
  if (meta_written) {
    auto meta = open_store_meta(owner.store_root);
    if (!meta || !owner.cached_documents || meta->documents != *owner.cached_documents ||
        meta->version_config != kept.version_config || meta->version_history.entries != kept.version_history ||
        meta->roadmap.sequence != kept.roadmap)
      return watch.lose();
    focus = meta->metadata.current_focus_issue_id;
  }
  owner.cached_writes = owner.writes_begun.load();
  const std::uint64_t from = kept.kept_version;
  if (other_records) owner.cached_facts.reset();
  // store.meta alone: the kept store holds none of what changed.
  if (write.meta_only) {
    carry_facts(owner, from, from, shards, focus);
    if (write.save) write.save->adopted = kept.kept_version;
    return;
  }
  Workspace next;
  if (aside) {
    next = std::move(*aside);
  } else {
    // No reader holds the kept store (the write's own hold aside): its
    // values move to the new one.
    next = owner.cached_workspace.use_count() <= 2 ? std::move(*owner.cached_workspace) : copy_sharing_base_issues(kept);
    apply(next);
  }
  carry_facts(owner, from, next.kept_version, shards, focus);
  write.save->adopted = next.kept_version;
  owner.cached_workspace = new_kept_store(std::move(next));
}

}  // namespace

KeptStoreSave::KeptStoreSave(std::uint64_t origin) : origin(origin), outer_(t_kept_save) { t_kept_save = this; }
KeptStoreSave::~KeptStoreSave() { t_kept_save = outer_; }
KeptStoreSave* KeptStoreSave::pending() { return t_kept_save && !t_kept_save->taken ? t_kept_save : nullptr; }

namespace {

// The owner write step; `keepable`: a save the kept store may take (see
// KeptStoreSave), `meta_only` when it writes store.meta alone.
core::Status owner_write_as(const fs::path& path, const std::function<core::Status()>& mutation, bool keepable,
                            bool meta_only = false) {
  // Whichever write comes first after a workspace save began is the one it
  // could be; nothing later takes it.
  KeptStoreSave* save = KeptStoreSave::pending();
  if (save) save->taken = true;
  CORE_TRY_ASSIGN(owner, store_owner_for(path));
  if (owner->write_queue_poisoned)
    return core::fail("store owner write queue poisoned for " + owner->store_root.string());
  // Left after the queue: the write's folders are flushed, with those of the
  // writes renamed meanwhile, while the next write goes on, and the write
  // returns only once they are; by the one a caller opened further out, when
  // there is one (a workspace save, outside its lock).
  std::optional<GroupedFlush> flushed;
  if (!GroupedFlush::open_here()) flushed.emplace();
  std::lock_guard<std::mutex> queue(owner->write_queue);
  auto gate = reconcile_working_store_before_write(owner->store_root);
  if (!gate) return core::fail("Refusing store write until it is reconciled with refs/kavel/store: " + gate.error().message);
  if (gate->merge_error)
    return core::fail("Refusing store write until it is reconciled with refs/kavel/store: " + *gate->merge_error);
  // A write now would land on one side of a conflict that only a
  // resolution can settle; the working store stays as it is.
  if (!gate->conflicts.empty())
    return core::fail("Refusing store write until it is reconciled with refs/kavel/store: " +
                      store_conflict_advice(gate->conflicts) + ".");
  std::optional<KeepableWrite> keep = keepable ? keepable_write(*owner, save, meta_only) : std::nullopt;
  owner->writes_begun.fetch_add(1);
  // However the write ends, the reads waiting for it look again.
  struct Ending {
    StoreOwner& owner;
    explicit Ending(StoreOwner& o) : owner(o) { t_owner_writing = true; }
    ~Ending() {
      t_owner_writing = false;
      {
        std::lock_guard<std::mutex> lock(owner.writes_ended_mutex);
        owner.writes_ended.fetch_add(1);
      }
      owner.writes_ended_signal.notify_all();
    }
  } ending(*owner);
  std::optional<StoreWriteJournal> journal;
  if (keep) journal.emplace();
  core::Status result;
  try {
    result = mutation();
  } catch (const std::exception& e) {
    // A fault half-way through a write leaves the store in an unknown
    // state: refuse every later write rather than build on it.
    owner->write_queue_poisoned = true;
    return core::fail("store owner write failed unexpectedly for " + owner->store_root.string() + ": " + e.what());
  }
  if (!result) return result;
  if (keep) keep_write(*owner, *keep, *journal);
  std::uint64_t generation = owner->write_generation.fetch_add(1) + 1;
  owner->events.send({owner->store_root, generation});
  return {};
}

}  // namespace

core::Status owner_write(const fs::path& path, const std::function<core::Status()>& mutation) {
  return owner_write_as(path, mutation, false);
}

core::Status owner_write_store(const fs::path& workspace_root, const ProjectStore& store) {
  return owner_write(workspace_root, [&] { return write_store(store, workspace_root); });
}

core::Status owner_write_store_with_base(const fs::path& workspace_root, const ProjectStore& base,
                                         const ProjectStore& store) {
  // A write of store.meta alone (a plan, the focus) changes no record the
  // kept store holds.
  const auto no_records = [](const ProjectStore& s) {
    return s.issues.entries.empty() && s.decisions.entries.empty() && s.milestones.entries.empty() &&
           s.epics.entries.empty() && s.people.entries.empty();
  };
  return owner_write_as(workspace_root, [&] { return save_store_with_base(workspace_root, base, store); }, true,
                        no_records(base) && no_records(store));
}

core::Status owner_write_reconciled_store(const fs::path& workspace_root) {
  return owner_write(workspace_root, [] { return core::Status{}; });
}

void install_store_owner_writer() { set_store_owner_writer(owner_write_store_with_base); }

core::Status owner_announce_store_change(const fs::path& path) {
  return owner_write(path, [] { return core::Status{}; });
}

core::Result<bool> owner_write_migrate_store(const fs::path& store_path) {
  bool changed = false;
  CORE_TRY(owner_write(store_path, [&]() -> core::Status {
    CORE_TRY_ASSIGN(migrated, migrate_store_wire_format(store_path));
    changed = migrated;
    return {};
  }));
  return changed;
}

std::function<void()> store_owner_change_callback(fs::path workspace_root) {
  return [root = std::move(workspace_root)] { (void)owner_announce_store_change(root); };
}

}  // namespace model::workspace
