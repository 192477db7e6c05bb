// The git agent guard's view of the store: after every whole-store write,
// the focus issue's id and status go to <store>/cache/agent-guard.state, so
// the pre-tool hook (`kavel agent-guard`) can decide without opening the
// store. The file is machine-local (the cache folder is never snapshotted).
#pragma once

#include <filesystem>
#include <string>

#include "model/records/project_store.hpp"

namespace model::store {

// "version = 1\nfocus_id = \"{}\"\nfocus_status = \"{}\"\n", the status one
// of NONE (no focus), ACTIVE, BACKLOG, DONE, DECLINED or UNKNOWN (no issue
// has the focus id).
[[nodiscard]] std::string agent_guard_state_text(const records::ProjectStore& store);
// Replaces the state file through a temporary sibling named after the
// process; every failure is swallowed (the store write still counts). A
// store that does not carry the focus issue (a write of the store-wide part
// alone) is completed from that shard in `store_dir`.
void write_agent_guard_state(const std::filesystem::path& store_dir, const records::ProjectStore& store);

}  // namespace model::store
