/*
 * Gathers the board's synchronisation state into one status record: unpublished store changes, the
 * verdict on the published store, recent projects and a durability grade. The grade comes from the
 * saved watermarks, which count fully only when their recorded URL is still the remote's current
 * one.
 */
#include "model/workspace/board_sync.hpp"

#include "core/time.hpp"
#include "git/repo.hpp"
#include "git/store_remote.hpp"
#include "git/watermarks.hpp"
#include "model/workspace/project_library.hpp"

namespace fs = std::filesystem;

namespace model::workspace {

// Returns 0 when a push or fetch watermark matches its current URL, 1 when a watermark has a
// commit but no recorded URL, and 2 otherwise. A watermark for a different URL therefore counts as
// none, as after the remote was changed.
std::uint8_t store_watermark_freshness(const fs::path& root) {
  // The watermarks live with the store in the primary checkout; a linked
  // worktree has none of its own and would always read as unconfirmed.
  const auto marks = git::load_watermarks(git::resolve_store_root(root));
  const auto push_url = git::remote_url(root.string(), true);
  const auto fetch_url = git::remote_url(root.string(), false);
  if (marks.store && !marks.store->sha.empty() && marks.store->url && push_url && *marks.store->url == *push_url)
    return 0;
  if (marks.store_fetch && !marks.store_fetch->sha.empty() && marks.store_fetch->url && fetch_url &&
      *marks.store_fetch->url == *fetch_url)
    return 0;
  const bool bare_store = marks.store && !marks.store->sha.empty() && !marks.store->url;
  const bool bare_fetch = marks.store_fetch && !marks.store_fetch->sha.empty() && !marks.store_fetch->url;
  return (bare_store || bare_fetch) ? 1 : 2;
}

BoardSyncStatus board_sync_status(const fs::path& workspace) {
  BoardSyncStatus status;
  for (const auto& line : git::publish_status_main_and_store(workspace))
    if (line.label == "store") {
      status.unpublished_store_count = line.ahead_by;
      break;
    }
  auto root = git::find_git_root(workspace);
  const auto verification =
      git::store_publish_status(workspace, git::store_verify_fresh_minutes(), std::chrono::system_clock::now());
  switch (verification) {
    case git::StoreVerification::LocalOnly: status.publish_state = 0; break;
    case git::StoreVerification::Verified: status.publish_state = 1; break;
    case git::StoreVerification::Behind: status.publish_state = 2; break;
    case git::StoreVerification::Unverified: status.publish_state = 3; break;
  }
  // The words stand in the order of the publish_state numbers set above. A nonzero unpublished
  // count overrides the word with "pending", while publish_state keeps its own value.
  static constexpr const char* kWords[] = {"local", "synced", "behind", "unverified"};
  status.state = status.unpublished_store_count != 0 ? "pending" : kWords[status.publish_state];
  status.conflict_choices = git::sync_conflict_choices(root ? std::optional<fs::path>(*root) : std::nullopt);
  status.recent = recent_projects();
  if (status.recent.size() > 5) status.recent.resize(5);
  status.publish_health = publish_health_snapshot();
  // Durability rises with the evidence: 0 without a repository, 1 without an origin, then 2, 3 or
  // 4 for freshness 2, 1 or 0.
  if (!root) status.durability = 0;
  else if (!git::has_origin_remote(root->string())) status.durability = 1;
  else status.durability = static_cast<std::uint8_t>(4 - store_watermark_freshness(*root));
  return status;
}

}  // namespace model::workspace
