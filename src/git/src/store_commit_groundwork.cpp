// The commit's groundwork: the repository opened and the store ref's trees
// of .kavel read while the command that will commit is still at work (see
// store_commit_groundwork.hpp).
#include "store_commit_groundwork.hpp"

#include "store_tree_walk.hpp"

namespace git::detail {

namespace fs = std::filesystem;

namespace {

using GroundworkSlot = WorkSlot<CommitGroundwork>;

// An early return leaves work.repo null, which take_groundwork reads as nothing prepared.
void make_groundwork(CommitGroundwork& work) {
  auto repo = open_repository(work.store_root);
  if (!repo) return;
  git_odb* odb = nullptr;
  if (git_repository_odb(&odb, (*repo)->repo) != 0) return;
  std::unique_ptr<git_odb, decltype(&git_odb_free)> odb_guard(odb, git_odb_free);
  TreeWalk walk;
  walk.odb = odb;
  walk.repo = (*repo)->repo;
  walk.sink.objects_dir = objects_dir_of(walk.repo);
  if (const auto root_id = store_tip_root(walk.repo)) {
    auto keep = [&](std::unique_ptr<TipTree> tree) {
      // The key is the raw id bytes, so equal trees in different folders share one entry.
      std::string key(reinterpret_cast<const char*>(tree->id.id), GIT_OID_RAWSZ);
      work.trees.insert_or_assign(std::move(key), std::move(tree));
    };
    if (auto root = read_tip_tree(walk, *root_id)) {
      const TipEntry* held = nullptr;
      for (const TipEntry& entry : root->entries)
        if (entry.name == ".kavel" && entry.is_tree()) held = &entry;
      if (held != nullptr)
        if (auto store = read_tip_tree(walk, oid_of(held->id))) {
          std::unordered_map<std::string, std::unique_ptr<TipTree>> below;
          read_tip_subtrees(walk, *store, "", below);
          // The trees are moved away here, so store and root are handed over only after their
          // entries have been read.
          for (auto& [prefix, tree] : below) keep(std::move(tree));
          keep(std::move(store));
        }
      keep(std::move(root));
    }
  }
  // Set last, and also when the store ref has no tip: the open repository is still of use without
  // any trees.
  work.repo = std::move(*repo);
}

}  // namespace

void begin_commit_groundwork(const fs::path& store_root) {
  std::lock_guard held(GroundworkSlot::instance().mutex);
  auto& work = GroundworkSlot::instance().held;
  // There is one slot for the process; while it is filled, a further call does nothing, even for
  // another root.
  if (work != nullptr) return;
  work = std::make_unique<CommitGroundwork>();
  work->store_root = store_root;
  // The worker gets the object's own address, which stays valid when the slot's pointer is moved
  // out.
  CommitGroundwork* made = work.get();
  made->making.emplace([made] { make_groundwork(*made); });
}

std::unique_ptr<CommitGroundwork> take_groundwork(const fs::path& store_root) {
  std::unique_ptr<CommitGroundwork> work;
  {
    std::lock_guard hold(GroundworkSlot::instance().mutex);
    // Empties the slot under the lock, so one caller at most gets the groundwork.
    work = std::move(GroundworkSlot::instance().held);
  }
  if (work == nullptr) return nullptr;
  // Comes before repo is read, because the worker writes that field.
  work->making.reset();
  std::error_code ec;
  // Differently spelled paths to one folder still match through equivalent. Groundwork for another
  // root is dropped.
  if (work->repo == nullptr || !(work->store_root == store_root || fs::equivalent(work->store_root, store_root, ec)))
    return nullptr;
  return work;
}

}  // namespace git::detail
