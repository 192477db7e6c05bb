// The facts of the desktop home view's sync card: whether the shared store
// copy holds this machine's work, the code-branch choices, recent projects,
// publish health and how durable the store is. Runs git; call it off the
// interface thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "git/sync_choices.hpp"
#include "model/store/local_files.hpp"
#include "model/workspace/store_sync_background.hpp"

namespace model::workspace {

struct BoardSyncStatus {
  std::string state;  // pending, local, synced, behind, unverified
  git::CodeBranchSync conflict_choices;
  std::vector<store::ProjectEntry> recent;  // at most 5, newest first
  PublishHealth publish_health;
  std::uint32_t unpublished_store_count = 0;
  std::uint8_t publish_state = 0;  // 0 local, 1 synced, 2 behind, 3 unverified
  std::uint8_t durability = 0;     // 0 no repository, 1 no origin, else 4 - watermark freshness
};

// Read from the watermarks of the primary checkout that owns the store.
// 0: a store watermark matches origin's push URL or a fetch watermark its
// fetch URL; 1: a watermark without URL; 2: otherwise.
[[nodiscard]] std::uint8_t store_watermark_freshness(const std::filesystem::path& root);

[[nodiscard]] BoardSyncStatus board_sync_status(const std::filesystem::path& workspace);

}  // namespace model::workspace
