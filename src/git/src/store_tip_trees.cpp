// Reading the trees of the store ref's tip (see store_tip_trees.hpp).
#include "store_tip_trees.hpp"

#include "git/repo.hpp"
#include "git/store_snapshot.hpp"
#include "loose_objects.hpp"
#include "store_tree_walk.hpp"

namespace git::detail {

namespace {

// "<octal mode> <name>\0<20-byte id>" after one another; false when the
// bytes are not that.
bool parse_tip_tree(TipTree& tree) {
  // Names and ids in the entries point into this buffer instead of being copied, so `bytes` must
  // stay unchanged for as long as the entries are used.
  const std::string_view bytes = tree.bytes;
  std::size_t at = 0;
  while (at < bytes.size()) {
    TipEntry entry;
    const auto space = bytes.find(' ', at);
    if (space == std::string_view::npos || space == at) return false;
    for (std::size_t k = at; k < space; ++k) {
      if (bytes[k] < '0' || bytes[k] > '7') return false;
      entry.mode = entry.mode * 8 + static_cast<std::uint32_t>(bytes[k] - '0');
    }
    const auto nul = bytes.find('\0', space + 1);
    // An empty name and an id cut off by the end of the buffer both fail here. For "40000 a", a
    // NUL and 20 id bytes, the space is at 5 and the NUL at 7, so the next entry starts at 28.
    if (nul == std::string_view::npos || nul == space + 1 || nul + 1 + GIT_OID_RAWSZ > bytes.size()) return false;
    entry.name = bytes.substr(space + 1, nul - space - 1);
    entry.id = reinterpret_cast<const unsigned char*>(bytes.data() + nul + 1);
    tree.entries.push_back(entry);
    at = nul + 1 + GIT_OID_RAWSZ;
  }
  return true;
}

}  // namespace

std::unique_ptr<TipTree> tip_tree_of(const git_oid& id, std::string bytes) {
  // The bytes are moved into the heap object before parsing, so the entries view them at their
  // final address, and passing the unique_ptr on leaves those views valid.
  auto tree = std::make_unique<TipTree>();
  tree->id = id;
  tree->bytes = std::move(bytes);
  if (!parse_tip_tree(*tree)) return {};
  return tree;
}

std::unique_ptr<TipTree> read_tree_object(const TreeSink& sink, const git_oid& id) {
  // A loose read that yields nothing is no failure yet: the database below is asked next. With an
  // empty objects folder it is the only source.
  if (auto body = sink.objects_dir.empty() ? std::nullopt : loose::read_tree(sink.objects_dir, id))
    return tip_tree_of(id, std::move(*body));
  git_odb_object* object = nullptr;
  if (sink.odb == nullptr || git_odb_read(&object, sink.odb, &id) != 0) return {};
  std::string bytes;
  const bool is_tree = git_odb_object_type(object) == GIT_OBJECT_TREE;
  // The data belongs to `object`, so type and bytes are taken before the free.
  if (is_tree) bytes.assign(static_cast<const char*>(git_odb_object_data(object)), git_odb_object_size(object));
  git_odb_object_free(object);
  if (!is_tree) return {};
  return tip_tree_of(id, std::move(bytes));
}

std::unique_ptr<TipTree> read_tip_tree(const TreeWalk& walk, const git_oid& id) {
  // Trees read ahead are keyed by the 20 raw id bytes. A hit is moved out and erased, so a second
  // folder with the same id reads the object again, as does a key holding null.
  if (walk.read_ahead != nullptr)
    if (const auto it = walk.read_ahead->find(std::string(reinterpret_cast<const char*>(id.id), GIT_OID_RAWSZ));
        it != walk.read_ahead->end() && it->second) {
      auto tree = std::move(it->second);
      walk.read_ahead->erase(it);
      return tree;
    }
  return read_tree_object(walk.sink, id);
}

void read_tip_subtrees(const TreeWalk& walk, const TipTree& tree, const std::string& prefix,
                       std::unordered_map<std::string, std::unique_ptr<TipTree>>& out) {
  for (const TipEntry& entry : tree.entries) {
    if (!entry.is_tree()) continue;
    git_oid id;
    std::memcpy(id.id, entry.id, GIT_OID_RAWSZ);
    auto sub = read_tip_tree(walk, id);
    // An unreadable subtree is left out of the map, and take_tip_tree tries it again when the walk
    // gets to that folder.
    if (!sub) continue;
    const std::string below = prefix + std::string(entry.name) + "/";
    // The recursion needs `*sub`, so it runs before the move into the map. Prefix "records/" and
    // entry "issues" give the key "records/issues/", the form write_dir_tree looks up.
    read_tip_subtrees(walk, *sub, below, out);
    out.insert_or_assign(below, std::move(sub));
  }
}

std::unique_ptr<TipTree> take_tip_tree(const TreeWalk& walk, const std::string& prefix, const git_oid& id) {
  // The prefix alone is not enough: the tree must also have the id that the parent's entry names,
  // otherwise it stays in the map and `id` is read.
  if (walk.tip_trees != nullptr)
    if (auto it = walk.tip_trees->find(prefix); it != walk.tip_trees->end() && it->second &&
                                                 git_oid_equal(&it->second->id, &id)) {
      auto tree = std::move(it->second);
      walk.tip_trees->erase(it);
      return tree;
    }
  return read_tip_tree(walk, id);
}

std::string objects_dir_of(git_repository* repo) {
  git_buf objects = GIT_BUF_INIT;
  std::string dir;
  if (git_repository_item_path(&objects, repo, GIT_REPOSITORY_ITEM_OBJECTS) == 0) dir = objects.ptr;
  git_buf_dispose(&objects);
  return dir;
}

std::optional<git_oid> store_tip_root(git_repository* repo) {
  git_oid tip;
  git_commit* commit = nullptr;
  if (git_reference_name_to_id(&tip, repo, std::string(kStoreRef).c_str()) != 0 ||
      git_commit_lookup(&commit, repo, &tip) != 0)
    return std::nullopt;
  // The tree id is owned by the commit, so it is copied before the commit is freed.
  const git_oid root = *git_commit_tree_id(commit);
  git_commit_free(commit);
  return root;
}

}  // namespace git::detail
