// A store committed again and again by one long-lived process (the resident
// owner): every folder the store tree takes is watched from before a commit
// walks the store, so the next commit can start from the tree of the commit
// this process made and look again only at the entries heard changed since.
#pragma once

#include <git2.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "store_tip_trees.hpp"

namespace git::detail {

// Trees of the store by raw id.
using KeptTrees = std::unordered_map<std::string, std::shared_ptr<const TipTree>>;

// Heard changes of the store at `store_root`, taken under the store turn
// just before a commit builds its tree.
class HeardCommit {
 public:
  // None when this process did not ask for commits from heard changes.
  [[nodiscard]] static std::optional<HeardCommit> begin(const std::filesystem::path& store_root);

  // The store tree: the tree of the commit this process left, with the
  // entries heard changed since looked at again, when that commit is `tip`
  // or stands below it (another writer committed on top of it, its changes
  // heard like any other) with every change since heard; none when the
  // whole store must be walked (the ref was put elsewhere, a change could
  // have gone unheard, a folder, link or name appeared that the walk
  // decides about).
  [[nodiscard]] std::optional<std::string> tree_from_tip(git_repository* repo, const git_oid& tip);

  // `commit` stands on the ref now, its tree made from what the working
  // store held at begin() or later.
  void committed(const git_oid& commit);

 private:
  explicit HeardCommit(std::string key) : key_(std::move(key)) {}
  // The names heard were taken, and the store is walked instead of built
  // from them: the watch starts again before the walk, so that a folder
  // made since it began (heard of only by its name) is watched too.
  std::nullopt_t walk_anew();
  std::string key_;
  // What was heard since the last commit: (folder prefix below .kavel, name).
  std::optional<std::vector<std::pair<std::string, std::string>>> heard_;
  std::filesystem::path kavel_;
  std::set<std::string> watched_;  // the prefixes of the folders watched
  std::optional<git_oid> base_;    // the commit this process left last
  // Trees of `base_` kept from its making, then those of the tree made.
  KeptTrees kept_;
};

// Watches the store at `store_root` at once, before its first commit: when
// the working store is the tree of the store ref's tip, that first commit
// starts from the tip's tree as every later one does, instead of walking
// the whole store. Nothing is written; a store that is not its tip's tree is
// walked by its first commit as before.
void watch_store_from_its_tip(const std::filesystem::path& store_root);

}  // namespace git::detail
