/*
 * Loads workspaces for tool calls and turns a failed load into an invalid-params refusal that
 * carries the loader's own error text. Callers get either a Workspace by value, for a whole root
 * or a selection of issues, or a shared pointer to a const one for reading. Changes take a
 * separate path, where load, change and save form one unit inside a retry helper and failures come
 * back as a core::Status.
 */
#include "mcp/workspace.hpp"

#include "model/workspace/store_owner.hpp"
#include "model/workspace/workspace_owner.hpp"

namespace mcp {

ToolExpected<model::workspace::Workspace> load_call_workspace(const std::filesystem::path& root) {
  auto workspace = model::workspace::cached_store_for(root);
  if (!workspace) return invalid_params("could not load workspace: " + workspace.error().text());
  return std::move(*workspace);
}

ToolExpected<model::workspace::Workspace> load_call_workspace_for(
    const std::filesystem::path& root, const model::store::IssueSelection& selection,
    std::shared_ptr<const model::workspace::Workspace>* kept) {
  auto workspace = model::workspace::store_for_selection(root, selection, kept);
  if (!workspace) return invalid_params("could not load workspace: " + workspace.error().text());
  return std::move(*workspace);
}

ToolExpected<model::workspace::Workspace> load_call_workspace_for_issues(const std::filesystem::path& root,
                                                                       const std::vector<std::string>& ids) {
  model::store::IssueSelection selection;
  selection.ids = ids;
  return load_call_workspace_for(root, selection);
}

core::Status change_call_workspace_for(const std::filesystem::path& root, const model::store::IssueSelection& selection,
                                      const std::function<core::Status(model::workspace::Workspace&)>& change) {
  // The load sits inside the lambda, so a repeated attempt starts from a fresh workspace and
  // `change` may run more than once. A failed load or change returns before the save.
  return model::workspace::retry_lost_save_race([&]() -> core::Status {
    CORE_TRY_ASSIGN(workspace, model::workspace::store_for_selection(root, selection));
    CORE_TRY(change(workspace));
    return model::workspace::save_workspace(workspace);
  });
}

ToolExpected<std::shared_ptr<const model::workspace::Workspace>> read_call_workspace(const std::filesystem::path& root) {
  auto workspace = model::workspace::shared_store_for(root);
  if (!workspace) return invalid_params("could not load workspace: " + workspace.error().text());
  return std::move(*workspace);
}

}  // namespace mcp
