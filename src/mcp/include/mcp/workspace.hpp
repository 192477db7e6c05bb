// The workspace a tool call works on, served by the repository's store owner
// from its cache (reloaded only when the store changed on disk). A tool that
// changes the store gets its own value, and its writes go back through the
// workspace save; a tool that only reads shares the owner's.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mcp/frame.hpp"
#include "model/workspace/workspace.hpp"

namespace mcp {

// "could not load workspace: {}" when the store cannot be opened.
[[nodiscard]] ToolExpected<model::workspace::Workspace> load_call_workspace(const std::filesystem::path& root);
// The same for a tool that reads or changes only the issues `selection`
// names: of the issues, the workspace holds only those
// (model::workspace::store_for_selection; `kept` is set to the whole store
// it was taken from).
[[nodiscard]] ToolExpected<model::workspace::Workspace> load_call_workspace_for(
    const std::filesystem::path& root, const model::store::IssueSelection& selection,
    std::shared_ptr<const model::workspace::Workspace>* kept = nullptr);
// The same for the issues with `ids`.
[[nodiscard]] ToolExpected<model::workspace::Workspace> load_call_workspace_for_issues(
    const std::filesystem::path& root, const std::vector<std::string>& ids);
// A write of the issues `selection` names (of the store's other
// collections, any): `change` runs on load_call_workspace_for's workspace and
// what it changed is saved, again on a fresh one while the save loses a race
// with another writer. A store that cannot be opened, a refusal of `change`
// or a failed save ends it with that error, nothing written.
[[nodiscard]] core::Status change_call_workspace_for(
    const std::filesystem::path& root, const model::store::IssueSelection& selection,
    const std::function<core::Status(model::workspace::Workspace&)>& change);
// The same for a tool that changes nothing: the owner's own store, never
// copied.
[[nodiscard]] ToolExpected<std::shared_ptr<const model::workspace::Workspace>> read_call_workspace(
    const std::filesystem::path& root);

}  // namespace mcp
