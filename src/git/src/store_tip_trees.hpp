// The trees of the store ref's tip, read as their objects hold them: a
// commit compares the working store with them folder by folder, and a file
// whose blob the tip holds at the same path needs no look-up in the object
// database.
#pragma once

#include <git2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store_tree_objects.hpp"

namespace git::detail {

struct TreeWalk;

// A tree of the store ref's tip, as its object holds it: the entries in
// the tree's own order, each viewing the object's bytes.
struct TipEntry {
  std::string_view name;
  std::uint32_t mode = 0;
  const unsigned char* id = nullptr;
  [[nodiscard]] bool is_tree() const { return mode == 040000; }
  // libgit2's rule: what is neither a tree nor a submodule is a blob.
  [[nodiscard]] bool is_blob() const { return !is_tree() && (mode & 0170000) != 0160000; }
};
struct TipTree {
  git_oid id{};
  std::string bytes;
  std::vector<TipEntry> entries;
};

// The tree `id` whose object holds `bytes`; none when they do not read as
// a tree's entries.
[[nodiscard]] std::unique_ptr<TipTree> tip_tree_of(const git_oid& id, std::string bytes);

// The tree `id` as the database of `sink` holds it (a loose object of its
// objects folder read in this process, anything else through libgit2);
// none when it cannot be read as one.
[[nodiscard]] std::unique_ptr<TipTree> read_tree_object(const TreeSink& sink, const git_oid& id);

// The tree `id` of the tip; none when it cannot be read as one (the walk
// then looks at every file, as without a tip).
[[nodiscard]] std::unique_ptr<TipTree> read_tip_tree(const TreeWalk& walk, const git_oid& id);

// Reads every tree below `tree` into `out`, by folder prefix.
void read_tip_subtrees(const TreeWalk& walk, const TipTree& tree, const std::string& prefix,
                       std::unordered_map<std::string, std::unique_ptr<TipTree>>& out);

// The tip's tree `id` at folder `prefix`: the one read before the walk, or
// read now.
[[nodiscard]] std::unique_ptr<TipTree> take_tip_tree(const TreeWalk& walk, const std::string& prefix,
                                                     const git_oid& id);

// The objects folder of `repo`; empty when libgit2 cannot say.
[[nodiscard]] std::string objects_dir_of(git_repository* repo);

// The root tree of the store ref's tip; none when there is no tip to read.
[[nodiscard]] std::optional<git_oid> store_tip_root(git_repository* repo);

// The entries of a tip tree met in tree order: each call names an entry
// of the folder walked, in that order too, and gets the tip's entry of the
// same name and kind, if any.
class TipCursor {
 public:
  explicit TipCursor(const TipTree* tip) : tip_(tip) {}
  const TipEntry* find(std::string_view name, bool is_tree) {
    if (tip_ == nullptr) return nullptr;
    const auto& entries = tip_->entries;
    while (next_ < entries.size() && tree_compare(entries[next_].name, entries[next_].is_tree(), name, is_tree) < 0)
      ++next_;
    if (next_ < entries.size() && entries[next_].name == name && entries[next_].is_tree() == is_tree)
      return &entries[next_++];
    return nullptr;
  }

 private:
  const TipTree* tip_;
  std::size_t next_ = 0;
};

}  // namespace git::detail
