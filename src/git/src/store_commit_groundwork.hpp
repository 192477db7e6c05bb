// What a commit of the store needs before it looks at the working store,
// made ready on a helper thread as a command that changes the store begins.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "core/worker_pool.hpp"
#include "store_support.hpp"
#include "store_tip_trees.hpp"

namespace git::detail {

// What a commit of the store needs before it can look at the working
// store, made ready on a helper thread as a command that changes the store
// begins: the repository opened, and the store ref's trees of .kavel as its
// tip had them then, by id (a tip moved on since only leaves them unused).
struct CommitGroundwork {
  std::filesystem::path store_root;
  std::unique_ptr<RepoHandle> repo;
  std::unordered_map<std::string, std::unique_ptr<TipTree>> trees;
  std::optional<core::Beside> making;
};

// Begins making the groundwork for a commit of `store_root` on a thread of
// its own, unless the process holds some already.
void begin_commit_groundwork(const std::filesystem::path& store_root);

// The groundwork made for a commit of `store_root`, once made, taken out of
// its slot; none when there is none for that store.
[[nodiscard]] std::unique_ptr<CommitGroundwork> take_groundwork(const std::filesystem::path& store_root);

}  // namespace git::detail
