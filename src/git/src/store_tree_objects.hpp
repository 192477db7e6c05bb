// Tree objects of the store as git writes them: entries, git's tree order,
// the names git refuses, and blobs and trees written straight into the
// object database (or only their ids computed, without one).
#pragma once

#include <git2.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace git::detail {

struct TreeEntry {
  std::string name;
  git_filemode_t mode;
  git_oid oid;
};

// Names git refuses inside a tree; the snapshot fails on them rather than
// write a tree git would reject.
[[nodiscard]] bool is_forbidden_entry_name(std::string_view name);

// Git's tree order: names compared byte for byte, a folder as if its name
// ended in "/".
inline int tree_compare(std::string_view a, bool a_tree, std::string_view b, bool b_tree) {
  const std::size_t n = std::min(a.size(), b.size());
  if (int c = std::memcmp(a.data(), b.data(), n); c != 0) return c;
  auto next = [n](std::string_view name, bool tree) -> unsigned char {
    if (name.size() > n) return static_cast<unsigned char>(name[n]);
    return tree ? '/' : '\0';
  };
  return static_cast<int>(next(a, a_tree)) - static_cast<int>(next(b, b_tree));
}

inline bool tree_order(const TreeEntry& a, const TreeEntry& b) {
  return tree_compare(a.name, a.mode == GIT_FILEMODE_TREE, b.name, b.mode == GIT_FILEMODE_TREE) < 0;
}

// The places of `entries` in tree order. Each is first ordered by the
// first eight bytes of its name as the order sees it (the name, then "/"
// for a folder or nothing, then zeros): for a folder of records that
// settles almost every comparison without looking at the names again.
[[nodiscard]] std::vector<std::uint32_t> tree_ordering(const std::vector<TreeEntry>& entries);

// Where a walk writes the trees it builds: into the database, when there
// is one, as loose objects of its objects folder when it is known.
struct TreeSink {
  git_odb* odb = nullptr;  // null: ids only
  std::filesystem::path objects_dir;
};

// The tree object is written straight from its entries, which are in tree
// order: every entry's object was written (or found) just before, so there
// is nothing to look up again, which a tree builder would do for each
// entry. Without a database only its id is computed.
int write_tree_object(git_oid* out, const TreeSink& sink, const std::vector<TreeEntry>& entries);

// The same for a tree object's whole body, its entries already in git's
// form: written unless the database holds it (a loose one found is
// freshened, as git does).
int write_tree_body(git_oid* out, const TreeSink& sink, std::string_view body);

}  // namespace git::detail
