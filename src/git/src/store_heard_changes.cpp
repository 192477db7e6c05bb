// Commits of the store built from the tip's tree and the entries heard
// changed since this process's last commit (see store_heard_changes.hpp).
#include "store_heard_changes.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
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

struct TreeGuard {
  git_tree* tree = nullptr;
  ~TreeGuard() { git_tree_free(tree); }
};
struct BuilderGuard {
  git_treebuilder* builder = nullptr;
  ~BuilderGuard() { git_treebuilder_free(builder); }
};

// The tree of the folder at `prefix`, `existing` (null: none yet) with the
// edits of it and of the folders below it; none when it ends up empty (the
// walk leaves an empty folder out), an error when it cannot be built so.
core::Result<std::optional<git_oid>> edited_tree(git_repository* repo, const std::string& prefix,
                                                 const git_tree* existing,
                                                 const std::map<std::string, std::vector<Edit>>& edits) {
  BuilderGuard builder;
  if (git_treebuilder_new(&builder.builder, repo, existing) != 0) return core::fail(last_error());
  if (auto here = edits.find(prefix); here != edits.end()) {
    for (const Edit& edit : here->second) {
      const git_tree_entry* held = git_treebuilder_get(builder.builder, edit.name.c_str());
      if (held != nullptr && git_tree_entry_type(held) != GIT_OBJECT_BLOB) return core::fail("not a file");
      if (edit.blob) {
        if (git_treebuilder_insert(nullptr, builder.builder, edit.name.c_str(), &*edit.blob, GIT_FILEMODE_BLOB) != 0)
          return core::fail(last_error());
      } else if (held != nullptr && git_treebuilder_remove(builder.builder, edit.name.c_str()) != 0) {
        return core::fail(last_error());
      }
    }
  }
  // The folders right below this one that hold edits.
  std::set<std::string> below;
  for (auto it = edits.upper_bound(prefix); it != edits.end() && it->first.starts_with(prefix); ++it) {
    const std::string rest = it->first.substr(prefix.size());
    below.insert(rest.substr(0, rest.find('/')));
  }
  for (const std::string& name : below) {
    const git_tree_entry* held = git_treebuilder_get(builder.builder, name.c_str());
    TreeGuard sub;
    if (held != nullptr) {
      if (git_tree_entry_type(held) != GIT_OBJECT_TREE) return core::fail("not a folder");
      if (git_tree_lookup(&sub.tree, repo, git_tree_entry_id(held)) != 0) return core::fail(last_error());
    }
    CORE_TRY_ASSIGN(built, edited_tree(repo, prefix + name + "/", sub.tree, edits));
    if (built) {
      if (git_treebuilder_insert(nullptr, builder.builder, name.c_str(), &*built, GIT_FILEMODE_TREE) != 0)
        return core::fail(last_error());
    } else if (held != nullptr && git_treebuilder_remove(builder.builder, name.c_str()) != 0) {
      return core::fail(last_error());
    }
  }
  if (git_treebuilder_entrycount(builder.builder) == 0) return std::optional<git_oid>{};
  git_oid out;
  if (git_treebuilder_write(&out, builder.builder) != 0) return core::fail(last_error());
  return std::optional<git_oid>{out};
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
  // Taken again only once this commit stands.
  store->commit.reset();
  if (!store->complete) {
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

std::optional<std::string> HeardCommit::tree_from_tip(git_repository* repo, const git_oid& tip) {
  if (!heard_ || !base_ || !git_oid_equal(&*base_, &tip)) return std::nullopt;
  std::map<std::string, std::vector<Edit>> edits;
  bool folders_changed = false;
  for (const auto& [prefix, name] : *heard_) {
    const bool top = prefix.empty();
    if (is_machine_local_name(name, top)) continue;
    // Whether a top-level folder is build output the walk leaves out.
    if (name == "CACHEDIR.TAG" && is_top_level_folder(prefix)) folders_changed = true;
    if (folders_changed || is_forbidden_entry_name(name)) break;
    const fs::path path = kavel_ / prefix / name;
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) return std::nullopt;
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
    if (!bytes) return std::nullopt;
    // An emptied record is the walk's to refuse or take.
    if (bytes->empty() && prefix.starts_with("records/") && name.ends_with(".rec")) return std::nullopt;
    git_oid blob;
    if (git_blob_create_from_buffer(&blob, repo, bytes->data(), bytes->size()) != 0) return std::nullopt;
    edits[prefix].push_back({name, blob});
  }
  if (folders_changed) {
    // A folder came or went, or an entry the walk decides about came: the
    // store is walked, and watched anew (not at all while such an entry
    // stands).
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
  git_commit* tip_commit = nullptr;
  if (git_commit_lookup(&tip_commit, repo, &tip) != 0) return std::nullopt;
  TreeGuard root;
  const int looked = git_commit_tree(&root.tree, tip_commit);
  git_commit_free(tip_commit);
  if (looked != 0) return std::nullopt;
  // The walk writes a root of .kavel alone.
  if (git_tree_entrycount(root.tree) != 1) return std::nullopt;
  const git_tree_entry* kavel = git_tree_entry_byname(root.tree, ".kavel");
  if (kavel == nullptr || git_tree_entry_type(kavel) != GIT_OBJECT_TREE) return std::nullopt;
  TreeGuard inner;
  if (git_tree_lookup(&inner.tree, repo, git_tree_entry_id(kavel)) != 0) return std::nullopt;
  auto built = edited_tree(repo, "", inner.tree, edits);
  if (!built || !*built) return std::nullopt;
  BuilderGuard top;
  git_oid out;
  if (git_treebuilder_new(&top.builder, repo, nullptr) != 0 ||
      git_treebuilder_insert(nullptr, top.builder, ".kavel", &**built, GIT_FILEMODE_TREE) != 0 ||
      git_treebuilder_write(&out, top.builder) != 0)
    return std::nullopt;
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
