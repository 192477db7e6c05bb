// The store's side of syncing refs/kavel/store between machines: how two
// versions of store.meta are combined, and the sync, preview and resolution
// entry points that hand that knowledge to the git layer.
//
// Records live one per file, so two machines that filed different issues
// touch different files and git merges them; store.meta is one file that
// every write changes (its generation at least), so it is merged field by
// field here: the generation moves past both sides, each store-wide field
// takes the side that changed it, plan entries and named plans merge by
// entry, and only a field that both sides changed differently conflicts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "git/store_merge.hpp"
#include "git/store_resolve.hpp"
#include "model/store/store_meta.hpp"

namespace model {

// Three-way merge of store.meta; none on a true conflict unless `prefer`
// names the side that wins it. The result's generation is one past the
// larger of the two sides.
[[nodiscard]] std::optional<StoreMeta> merge_store_meta_versions(const StoreMeta& base, const StoreMeta& ours,
                                                                 const StoreMeta& theirs, git::MergePreference prefer);

// The merge hook for the store's files (today: .kavel/store.meta).
[[nodiscard]] git::StoreMergeHook store_merge_hook();

// One sync pass of the store ref of the repository at `root`.
[[nodiscard]] core::Result<git::StoreSyncOutcome> sync_store(const std::string& root);
[[nodiscard]] core::Result<std::vector<std::string>> preview_store_resolution(const std::string& root);
[[nodiscard]] core::Result<git::StoreResolution> resolve_store(const std::string& root, git::StoreResolutionSide side);

}  // namespace model
