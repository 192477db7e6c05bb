// kavel's side of the resident owner: its configuration per workspace, the
// start step that brings up the background store threads, the exit hook,
// the health function, and retiring a workspace's owner.
#include <thread>

#include "core/fs.hpp"
#include "git/repo.hpp"
#include "git/store_snapshot.hpp"
#include "mcp_dravel/socket.hpp"
#include "mcp_serve/server.hpp"
#include "model/search/embedding_worker.hpp"
#include "model/workspace/store_owner.hpp"
#include "model/workspace/store_sync_background.hpp"
#include "model/workspace/store_sync_publish.hpp"

namespace mcp_serve {

namespace fs = std::filesystem;

mcp_dravel::OwnerConfig owner_config_for(const fs::path& path) {
  const fs::path root = git::resolve_store_root(path);
  auto config = mcp_dravel::owner_config_new("kavel", root, root / ".kavel" / "cache");
  config.version = std::string(kRelease);
  config.args = {"--path", root.string(), "mcp-owner"};
  config.watch_dir = root / ".kavel";
  config.idle_timeout_env = "KAVEL_OWNER_IDLE_TIMEOUT_MS";
  config = mcp_dravel::with_exit_hook(std::move(config), model::workspace::store_owner_change_callback(root));
  // An owner holds a store: a front started before `kavel init` elects one
  // once the store is there.
  config = mcp_dravel::with_can_serve(std::move(config), [root] { return git::store_root_has_store(root); });
  return mcp_dravel::with_health_hook_fn(std::move(config), kavel_owner_health);
}

core::Status owner_store_present(const fs::path& root) {
  if (!git::store_root_has_store(root))
    return core::fail("'" + root.string() + "' has no kavel store (.kavel/store.meta); run `kavel init` there first");
  return {};
}

core::Status owner_start_step(const fs::path& root) {
  // An owner holds a store; without one there is nothing to serve.
  CORE_TRY(owner_store_present(root));
  // The owner runs the store's embedding worker: every save it makes and
  // every reload of its cached store feed the worker.
  model::search::install_embedding_sinks();
  // The store owner first: when it cannot be had, the run ends before any
  // background thread has started.
  auto owner = model::workspace::mark_store_owner_resident(root);
  if (!owner) return std::unexpected(owner.error());
  // What another writer changes is taken into the kept store as it is
  // heard of, so that the next call finds the store fresh.
  model::workspace::follow_kept_store_changes(root);
  model::workspace::spawn_store_publish_thread(root).detach();
  if (auto publisher = model::workspace::spawn_auto_publisher(root); publisher.thread) publisher.thread->detach();
  if (auto reconciler = model::workspace::spawn_store_reconciler(root); reconciler.thread) reconciler.thread->detach();
  return {};
}

mcp_dravel::AppHealth kavel_owner_health() {
  auto problem = model::workspace::served_store_owner_status();
  if (!problem) return {mcp_dravel::OwnerHealthState::Ready, std::nullopt};
  return {mcp_dravel::OwnerHealthState::Unhealthy, model::workspace::owner_registry_poisoned_error(*problem)};
}

core::Result<bool> shutdown_workspace_owner(const fs::path& path) {
  const auto config = owner_config_for(path);
  const fs::path file = mcp_dravel::owner_endpoint_path(config);
  std::error_code ec;
  if (!fs::exists(file, ec)) return false;
  auto text = core::read_file(file);
  if (!text) return core::fail("could not read resident owner registration " + file.string() + ": " + text.error().message);
  auto endpoint = mcp_dravel::parse_owner_endpoint(*text);
  if (!endpoint) return core::fail("could not parse resident owner registration " + file.string() + ": invalid record");
  // A copied workspace's file names the original's owner: that one is not ours to stop.
  if (!mcp_dravel::endpoint_serves(config, *endpoint)) return false;
  if (!mcp_dravel::send_owner_request(*endpoint, mcp_dravel::kOwnerShutdownLine, mcp_dravel::kOwnerControlTimeout))
    return false;
  for (int attempt = 0; attempt < 80; ++attempt) {
    if (!mcp_dravel::send_owner_request(*endpoint, mcp_dravel::kOwnerPingLine, mcp_dravel::kOwnerControlTimeout))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return core::fail("resident owner acknowledged shutdown but did not retire within 2 seconds");
}

bool workspace_owner_reachable(const fs::path& path) {
  const auto config = owner_config_for(path);
  auto endpoint = mcp_dravel::read_owner_endpoint(config);
  return endpoint && mcp_dravel::endpoint_serves(config, *endpoint) && mcp_dravel::connect_tcp(endpoint->addr, std::chrono::milliseconds(150)).has_value();
}

}  // namespace mcp_serve
