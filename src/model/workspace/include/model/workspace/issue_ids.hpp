// Allocating issue and decision ids (their grammar is in
// model/records/issue_id_grammar.hpp). A new id follows the highest number the workspace already uses for
// its prefix; within one process a per-workspace counter keeps ids handed out
// before their issues reach the store from repeating, and across processes
// the allocation also counts the issue shards on disk under the workspace
// save lock (the save then refuses an id that another process stored first).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "model/records/issue_id_grammar.hpp"
#include "model/records/project_identity.hpp"

namespace model::workspace {

struct Workspace;

// The next issue id for `category`. Fails with "Failed to lock session ID
// counters" when the counter table is unusable, and with "No issue number
// left for prefix <P>" once every 32-bit number is taken.
[[nodiscard]] core::Result<std::string> next_issue_id(const Workspace& workspace, std::string_view category);

// Keeps the store's per-prefix marks of issue numbers taken back, for a
// save that files the `added` issues and removes the `removed` ones: a
// removed issue that reached the store ref raises its prefix's mark to its
// number. A prefix the store has no mark for yet starts from the numbers
// its ref's history took back.
void keep_issue_id_marks(const std::filesystem::path& root, records::StoreMetadata& metadata,
                         const std::vector<std::string>& added, const std::vector<std::string>& removed);

// The next "DEC-NN" after the workspace's decisions.
[[nodiscard]] std::string next_decision_id(const Workspace& workspace);

}  // namespace model::workspace
