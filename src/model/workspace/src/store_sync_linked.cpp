/*
 * Loads the issues of a linked project from a cached clone of its repository. Both entry points
 * obtain a clone folder from the git layer and pass it to load_cloned_workspace; the refreshing
 * one also carries over the clone's warning.
 */
#include "model/workspace/store_sync_linked.hpp"

#include "git/linked_cache.hpp"
#include "model/workspace/store_init.hpp"
#include "model/store/store_io.hpp"
#include "model/workspace/workspace.hpp"

namespace model::workspace {

using namespace store;

core::Result<LinkedRemoteIssues> load_cloned_workspace(const std::filesystem::path& clone_dir) {
  std::filesystem::path root = resolve_issue_root(clone_dir);
  records::ProjectStore store;
  // The records arrive through the store pointer; the workspace this open returns holds just its
  // root. The read-only mode leaves the clone's store unsettled and its time stamps unrepaired.
  if (auto opened = open_workspace(root, OpenOptions::unsettled(&store)); !opened)
    return core::fail("Failed to load cloned workspace: " + opened.error().message);
  return LinkedRemoteIssues{std::move(store.issues.entries), root, {}};
}

core::Result<LinkedRemoteIssues> refresh_remote_cache(const std::filesystem::path& workspace_root,
                                                      std::string_view url) {
  CORE_TRY_ASSIGN(clone, git::refresh_remote_cache_clone(workspace_root, url));
  CORE_TRY_ASSIGN(loaded, load_cloned_workspace(clone.dir));
  loaded.warning = std::move(clone.warning);
  return loaded;
}

core::Result<LinkedRemoteIssues> load_remote_cache(const std::filesystem::path& workspace_root, std::string_view url) {
  CORE_TRY_ASSIGN(dir, git::remote_cache_clone(workspace_root, url));
  return load_cloned_workspace(dir);
}

}  // namespace model::workspace
