// Commits of the store built from the tip's tree and the entries heard
// changed since this process's last commit (see store_heard_changes.hpp).
#include "store_heard_changes.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/fs.hpp"
#include "git/repo.hpp"
#include "git/store_snapshot.hpp"
#include "platform/dir_watch.hpp"
#include "store_support.hpp"
#include "store_tree_objects.hpp"

namespace git {

namespace fs = std::filesystem;

namespace detail {

namespace {

// One watched folder of the store tree: its prefix below .kavel ("" for
// .kavel itself, "records/", ...).
struct WatchedFolder {
  std::string prefix;
  std::unique_ptr<platform::FolderNameChanges> changes;
};

// What this process knows of one store between its commits.
struct HeardStore {
  std::mutex mutex;
  std::vector<WatchedFolder> folders;
  // Every folder the walk takes is watched, and nothing there is decided
  // by more than the entry itself (no link, no file with another hard link).
  bool complete = false;
  // The commit this process left on the ref, whose tree the working store
  // was but for the changes heard since.
  std::optional<git_oid> commit;
  // The trees that commit's tree was spliced into along the paths it
  // changed: the next commit splices them again without reading them back.
  KeptTrees trees;
};

std::mutex& registry_mutex() {
  static std::mutex m;
  return m;
}
std::unordered_map<std::string, std::shared_ptr<HeardStore>>& registry() {
  static std::unordered_map<std::string, std::shared_ptr<HeardStore>> stores;
  return stores;
}
std::atomic<std::uint64_t> g_from_heard{0};

bool is_top_level_folder(const std::string& prefix) {
  return !prefix.empty() && prefix.find('/') == prefix.size() - 1;
}

// Watches `dir` (below .kavel at `prefix`) and the folders below it the
// walk takes; false when the walk decides about something there by more
// than its entry (a link, another file type, a hard link, a name git does
// not allow, a folder of build output) or a watch cannot be made.
bool watch_folder(HeardStore& store, const fs::path& dir, const std::string& prefix) {
  auto changes = platform::FolderNameChanges::start(dir, true);
  if (!changes) return false;
  store.folders.push_back({prefix, std::move(changes)});
  const bool top = prefix.empty();
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (is_machine_local_name(name, top)) continue;
    if (is_forbidden_entry_name(name)) return false;
    struct stat st{};
    if (::lstat(it->path().c_str(), &st) != 0) return false;
    if (S_ISDIR(st.st_mode)) {
      if (top && has_cachedir_tag(it->path())) return false;
      if (!watch_folder(store, it->path(), prefix + name + "/")) return false;
    } else if (!S_ISREG(st.st_mode) || st.st_nlink > 1) {
      return false;
    }
  }
  return !ec;
}

void start_watching(HeardStore& store, const fs::path& kavel) {
  for (auto& folder : store.folders) folder.changes->stop();
  store.folders.clear();
  store.commit.reset();
  store.complete = watch_folder(store, kavel, "");
  if (!store.complete) {
    for (auto& folder : store.folders) folder.changes->stop();
    store.folders.clear();
  }
}

// One edit of a folder's tree: the blob now at `name`, or none (removed).
struct Edit {
  std::string name;
  std::optional<git_oid> blob;
};

// The tree a change goes into: the folder's tree as the last commit left
// it, its entries replaced, added or removed where the edits say, the rest
// of its bytes taken over as they are. Only the trees on the paths of the
// edits are read and written; a folder of thousands of records costs a
// copy of its tree's bytes and one hash.
struct Splice {
  TreeSink sink;
  const std::map<std::string, std::vector<Edit>>& edits;
  const KeptTrees& kept;  // the trees of the commit spliced onto, as far as kept
  KeptTrees& made;        // the trees of the commit being made
};

std::string key_of(const unsigned char* raw) { return std::string(reinterpret_cast<const char*>(raw), GIT_OID_RAWSZ); }

// The tree `raw` of the commit spliced onto: as kept from the last splice,
// or read from the database.
std::shared_ptr<const TipTree> tree_at(const Splice& splice, const unsigned char* raw) {
  if (const auto it = splice.kept.find(key_of(raw)); it != splice.kept.end()) return it->second;
  git_oid id;
  std::memcpy(id.id, raw, GIT_OID_RAWSZ);
  return read_tree_object(splice.sink, id);
}

// The entry of `tree` (tree order) named `name`, of the kind `is_tree`.
const TipEntry* entry_named(const TipTree* tree, std::string_view name, bool is_tree) {
  if (tree == nullptr) return nullptr;
  const auto& entries = tree->entries;
  const auto it = std::lower_bound(entries.begin(), entries.end(), name, [&](const TipEntry& e, std::string_view n) {
    return tree_compare(e.name, e.is_tree(), n, is_tree) < 0;
  });
  return it != entries.end() && it->name == name && it->is_tree() == is_tree ? &*it : nullptr;
}

// One entry of a folder's new tree: its object now, or none (removed).
struct Change {
  std::string_view name;
  bool is_tree = false;
  std::optional<git_oid> id;
};

// The tree of the folder at `prefix`, `existing` (null: none yet) with the
// edits of it and of the folders below it; none when it ends up empty (the
// walk leaves an empty folder out), an error when it cannot be built so (a
// file where a folder is, or the other way round).
core::Result<std::optional<git_oid>> edited_tree(Splice& splice, const std::string& prefix,
                                                 const std::shared_ptr<const TipTree>& existing) {
  std::vector<Change> changes;
  if (auto here = splice.edits.find(prefix); here != splice.edits.end()) {
    // A name heard more than once counts as it was looked at last.
    std::map<std::string_view, const Edit*> last;
    for (const Edit& edit : here->second) last.insert_or_assign(edit.name, &edit);
    for (const auto& [name, edit] : last) {
      const TipEntry* held = entry_named(existing.get(), name, false);
      if ((held != nullptr && !held->is_blob()) || entry_named(existing.get(), name, true) != nullptr)
        return core::fail("not a file");
      changes.push_back({name, false, edit->blob});
    }
  }
  // The folders right below this one that hold edits.
  std::set<std::string> below;
  for (auto it = splice.edits.upper_bound(prefix); it != splice.edits.end() && it->first.starts_with(prefix); ++it) {
    const std::string rest = it->first.substr(prefix.size());
    below.insert(rest.substr(0, rest.find('/')));
  }
  for (const std::string& name : below) {
    if (entry_named(existing.get(), name, false) != nullptr ||
        std::any_of(changes.begin(), changes.end(), [&](const Change& c) { return c.name == name && c.id; }))
      return core::fail("not a folder");
    const TipEntry* held = entry_named(existing.get(), name, true);
    std::shared_ptr<const TipTree> sub;
    if (held != nullptr && !(sub = tree_at(splice, held->id)))
      return core::fail("the tree of " + prefix + name + " cannot be read");
    CORE_TRY_ASSIGN(built, edited_tree(splice, prefix + name + "/", sub));
    if (built || held != nullptr) changes.push_back({name, true, built});
  }
  if (changes.empty() && existing) {
    splice.made.insert_or_assign(key_of(existing->id.id), existing);
    return std::optional<git_oid>{existing->id};
  }
  std::sort(changes.begin(), changes.end(), [](const Change& a, const Change& b) {
    return tree_compare(a.name, a.is_tree, b.name, b.is_tree) < 0;
  });

  // The entries of the existing tree between changes are copied over in
  // runs, as their bytes stand.
  std::string body;
  const char* base = existing ? existing->bytes.data() : nullptr;
  body.reserve((existing ? existing->bytes.size() : 0) + changes.size() * 64);
  std::size_t run_from = 0;
  std::size_t at = 0;
  auto flush = [&] {
    body.append(base + run_from, at - run_from);
    run_from = at;
  };
  auto emit = [&](const Change& change) {
    if (!change.id) return;
    body.append(change.is_tree ? "40000 " : "100644 ").append(change.name).push_back('\0');
    body.append(reinterpret_cast<const char*>(change.id->id), GIT_OID_RAWSZ);
  };
  std::size_t next = 0;
  if (existing)
    for (const TipEntry& entry : existing->entries) {
      const std::size_t end = static_cast<std::size_t>(reinterpret_cast<const char*>(entry.id) - base) + GIT_OID_RAWSZ;
      while (next < changes.size()) {
        const Change& change = changes[next];
        const int order = tree_compare(change.name, change.is_tree, entry.name, entry.is_tree());
        if (order > 0) break;
        flush();
        emit(change);
        ++next;
        if (order == 0) {
          // The entry itself is replaced or removed.
          run_from = end;
          break;
        }
      }
      at = end;
    }
  flush();
  for (; next < changes.size(); ++next) emit(changes[next]);
  if (body.empty()) return std::optional<git_oid>{};
  git_oid out;
  if (write_tree_body(&out, splice.sink, body) != 0) return core::fail(last_error());
  if (existing && git_oid_equal(&out, &existing->id)) {
    splice.made.insert_or_assign(key_of(out.id), existing);
  } else {
    std::shared_ptr<const TipTree> made = tip_tree_of(out, std::move(body));
    if (!made) return core::fail("the tree written for " + prefix + " does not read back");
    splice.made.insert_or_assign(key_of(out.id), std::move(made));
  }
  return std::optional<git_oid>{out};
}

// Whether `base` is `tip` or one of the few commits of its first parents
// below it: another writer's commits on top of this process's last one
// keep that commit's objects reachable, so its trees may be spliced into
// the next one. A ref put elsewhere (a reset, a resolution) is walked.
bool stands_below(git_repository* repo, const git_oid& tip, const git_oid& base) {
  constexpr int kMostCommitsAbove = 32;
  git_oid at = tip;
  for (int above = 0; above <= kMostCommitsAbove; ++above) {
    if (git_oid_equal(&at, &base)) return true;
    git_commit* commit = nullptr;
    if (git_commit_lookup(&commit, repo, &at) != 0) return false;
    const bool has_parent = git_commit_parentcount(commit) > 0;
    if (has_parent) at = *git_commit_parent_id(commit, 0);
    git_commit_free(commit);
    if (!has_parent) return false;
  }
  return false;
}

}  // namespace

std::optional<HeardCommit> HeardCommit::begin(const fs::path& store_root) {
  std::shared_ptr<HeardStore> store;
  {
    std::lock_guard hold(registry_mutex());
    auto it = registry().find(store_root.string());
    if (it == registry().end()) return std::nullopt;
    if (!it->second) it->second = std::make_shared<HeardStore>();
    store = it->second;
  }
  HeardCommit out(store_root.string());
  out.kavel_ = store_root / ".kavel";
  std::lock_guard hold(store->mutex);
  out.base_ = store->commit;
  out.kept_ = std::move(store->trees);
  // Taken again only once this commit stands.
  store->commit.reset();
  store->trees.clear();
  // Without a commit of this process to start from, the whole store is
  // walked; the watch starts again before it, so that it covers every
  // folder the walk takes (one made since the watch began included) and
  // the commits after it may start from the one made now.
  if (!store->complete || !out.base_) {
    start_watching(*store, out.kavel_);
    out.base_.reset();
    return out;
  }
  std::vector<std::pair<std::string, std::string>> heard;
  for (auto& folder : store->folders) {
    auto names = folder.changes->since_start();
    if (!names) {
      // A change may have gone unheard: the walk of the whole store decides,
      // and the watch starts again before it.
      start_watching(*store, out.kavel_);
      out.base_.reset();
      return out;
    }
    for (const auto& [name, present] : *names) heard.emplace_back(folder.prefix, name);
  }
  for (auto& folder : store->folders) {
    folder.changes->forget_heard();
    out.watched_.insert(folder.prefix);
  }
  out.heard_ = std::move(heard);
  return out;
}

std::nullopt_t HeardCommit::walk_anew() {
  std::shared_ptr<HeardStore> store;
  {
    std::lock_guard hold(registry_mutex());
    if (auto it = registry().find(key_); it != registry().end()) store = it->second;
  }
  if (store) {
    std::lock_guard hold(store->mutex);
    start_watching(*store, kavel_);
  }
  return std::nullopt;
}

std::optional<std::string> HeardCommit::tree_from_tip(git_repository* repo, const git_oid& tip) {
  if (!heard_ || !base_) return std::nullopt;
  if (!stands_below(repo, tip, *base_)) return walk_anew();
  std::map<std::string, std::vector<Edit>> edits;
  bool folders_changed = false;
  for (const auto& [prefix, name] : *heard_) {
    const bool top = prefix.empty();
    if (is_machine_local_name(name, top)) continue;
    // Whether a top-level folder is build output the walk leaves out, and
    // a name git does not allow, which the walk leaves out and warns of:
    // the walk decides, as about every entry heard after it.
    if ((name == "CACHEDIR.TAG" && is_top_level_folder(prefix)) || is_forbidden_entry_name(name)) {
      folders_changed = true;
      break;
    }
    const fs::path path = kavel_ / prefix / name;
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) return walk_anew();
      edits[prefix].push_back({name, std::nullopt});
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      // A folder watched already: what changed in it is heard there.
      if (watched_.contains(prefix + name + "/")) continue;
      folders_changed = true;
      break;
    }
    // A link or a hard link: the walk decides about it at every commit.
    if (!S_ISREG(st.st_mode) || st.st_nlink > 1) {
      folders_changed = true;
      break;
    }
    auto bytes = core::read_file(path);
    if (!bytes) return walk_anew();
    // An emptied record is the walk's to refuse or take.
    if (bytes->empty() && prefix.starts_with("records/") && name.ends_with(".rec")) return walk_anew();
    git_oid blob;
    if (git_blob_create_from_buffer(&blob, repo, bytes->data(), bytes->size()) != 0) return walk_anew();
    edits[prefix].push_back({name, blob});
  }
  // A folder came or went, or an entry the walk decides about came: the
  // store is walked, and watched anew (not at all while such an entry
  // stands).
  if (folders_changed) return walk_anew();
  git_odb* odb = nullptr;
  if (git_repository_odb(&odb, repo) != 0) return walk_anew();
  std::unique_ptr<git_odb, decltype(&git_odb_free)> odb_guard(odb, git_odb_free);
  // The working store is the tree of the commit this process left, with
  // the entries heard changed since as they are now, whoever changed them:
  // another writer's commit on top of it (the command line's, a sync's
  // merge) changed the working store too, and was heard of, so the tree is
  // spliced from the trees kept from that commit whatever the tip is now.
  git_commit* base_commit = nullptr;
  if (git_commit_lookup(&base_commit, repo, &*base_) != 0) return walk_anew();
  const git_oid root_id = *git_commit_tree_id(base_commit);
  git_commit_free(base_commit);
  KeptTrees made;
  Splice splice{TreeSink{odb, objects_dir_of(repo)}, edits, kept_, made};
  const auto root = tree_at(splice, root_id.id);
  // The walk writes a root of .kavel alone.
  if (!root || root->entries.size() != 1) return walk_anew();
  const TipEntry* kavel = entry_named(root.get(), ".kavel", true);
  if (kavel == nullptr) return walk_anew();
  const auto inner = tree_at(splice, kavel->id);
  if (!inner) return walk_anew();
  auto built = edited_tree(splice, "", inner);
  if (!built || !*built) return walk_anew();
  git_oid out;
  if (write_tree_object(&out, splice.sink, {{".kavel", GIT_FILEMODE_TREE, **built}}) != 0) return walk_anew();
  kept_ = std::move(made);
  g_from_heard.fetch_add(1);
  return hex(out);
}

void HeardCommit::committed(const git_oid& commit) {
  std::shared_ptr<HeardStore> store;
  {
    std::lock_guard hold(registry_mutex());
    if (auto it = registry().find(key_); it != registry().end()) store = it->second;
  }
  if (!store) return;
  std::lock_guard hold(store->mutex);
  if (store->complete) store->commit = commit;
  store->trees = std::move(kept_);
}

}  // namespace detail

void commit_store_from_heard_changes(const fs::path& workspace) {
  auto git_root = find_git_root(workspace);
  if (!git_root) return;
  const fs::path store_root = resolve_store_root(*git_root);
  {
    std::lock_guard hold(detail::registry_mutex());
    if (!detail::registry().try_emplace(store_root.string()).second) return;
  }
  detail::watch_store_from_its_tip(store_root);
}

std::uint64_t store_commits_from_heard_changes() { return detail::g_from_heard.load(); }

}  // namespace git
