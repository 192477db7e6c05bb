/*
 * Syncs the store with its remote, brings the working store in line with the store ref, and keeps
 * the latest status per store root for later queries. The work can run on a thread from
 * spawn_store_publish_thread, while background_publish_status reads the result as JSON. A mutex
 * guards the shared map, and both sides resolve their path to the same store root, which serves as
 * the key.
 */
#include "model/workspace/store_sync_publish.hpp"

#include <map>
#include <mutex>

#include "git/repo.hpp"
#include "git/store_merge.hpp"
#include "git/store_snapshot.hpp"
#include "model/workspace/store_owner.hpp"
#include "model/store/store_sync.hpp"

namespace model::workspace {

using namespace store;

namespace fs = std::filesystem;

namespace {

std::mutex g_mutex;
std::map<fs::path, BackgroundPublishStatus> g_statuses;

// The primary checkout owning the path's store; the path itself outside a
// repository.
fs::path store_root_of(const fs::path& path) {
  auto repo = git::find_git_root(path);
  return git::resolve_store_root(repo ? *repo : path);
}

void record(const fs::path& store_root, const BackgroundPublishStatus& status) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_statuses[store_root] = status;
}

}  // namespace

// Pass a resolved store root: the status is filed under the path as given, and a lookup by any
// other spelling misses it. A failed sync does not end the call, as the working store is still
// reconciled with the local ref.
BackgroundPublishStatus publish_store_ref(const fs::path& store_root) {
  BackgroundPublishStatus status;
  auto outcome = sync_store(store_root.string());
  using K = git::StoreSyncOutcome::Kind;
  if (!outcome) {
    status.state = "error";
    status.reason = outcome.error().message;
  } else {
    switch (outcome->kind) {
      case K::NoRemote: status.state = "no_remote"; break;
      case K::UpToDate: status.state = "up_to_date"; break;
      case K::Pushed: status.state = "pushed"; break;
      case K::Queued: status.state = "queued"; break;
      case K::Pulled: status.state = "pulled"; break;
      case K::Deferred:
        status.state = "deferred";
        status.reason = outcome->reason;
        break;
      case K::Conflict:
        status.state = "conflict";
        status.paths = outcome->paths;
        break;
    }
  }
  // As a command's own load does: a checkout without a working store first
  // has the store ref made to travel with ordinary fetches and the store
  // written from it. An existing working store goes straight to the gate,
  // whose word the status reports.
  core::Status configured;
  // An existing store skips this step and leaves the status at success, so the gate below runs.
  if (!git::store_root_has_store(store_root)) configured = git::configure_store_fetch_refspec(store_root);
  auto drift = configured ? git::ensure_store_reconciled(store_root)
                          : core::Result<git::StoreDrift>(std::unexpected(configured.error()));
  if (!drift) {
    status.reconcile = "error";
    // Keeps both causes when the sync failed too, as in "timed out; reconcile: locked".
    status.reason = status.reason ? *status.reason + "; reconcile: " + drift.error().message : drift.error().message;
  } else {
    switch (*drift) {
      case git::StoreDrift::NoRef: status.reconcile = "no_ref"; break;
      case git::StoreDrift::InSync: status.reconcile = "in_sync"; break;
      case git::StoreDrift::Behind: status.reconcile = "reconciled"; break;
      case git::StoreDrift::Ahead: status.reconcile = "local_ahead"; break;
    }
  }
  record(store_root, status);
  return status;
}

std::thread spawn_store_publish_thread(const fs::path& workspace_root) {
  fs::path store_root = store_root_of(workspace_root);
  // Recorded before the thread starts, so a query made right after this call finds an entry. A
  // repeated call resets the earlier status. The caller must join or detach the returned thread.
  record(store_root, BackgroundPublishStatus{});
  return std::thread([store_root] {
    (void)publish_store_ref(store_root);
    (void)shared_store_for(store_root);
  });
}

// Ignores its argument and counts every call as a change.
bool mcp_tool_mutates(const core::Json&) { return true; }

core::Json serialize_background_publish_status(const BackgroundPublishStatus& status) {
  core::Json out = core::Json::object();
  out["store_ref"] = status.store_ref;
  out["state"] = status.state;
  out["reconcile"] = status.reconcile;
  if (status.reason) out["reason"] = *status.reason;
  if (!status.paths.empty()) out["paths"] = status.paths;
  return out;
}

// Copies the entry under the lock and builds the JSON after releasing it, so a publishing thread
// is not held up. Gives none when nothing was recorded for the store root.
std::optional<core::Json> background_publish_status(const fs::path& path) {
  fs::path store_root = store_root_of(path);
  std::optional<BackgroundPublishStatus> copy;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (auto it = g_statuses.find(store_root); it != g_statuses.end()) copy = it->second;
  }
  if (!copy) return std::nullopt;
  return serialize_background_publish_status(*copy);
}

}  // namespace model::workspace
