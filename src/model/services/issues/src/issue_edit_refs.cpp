/*
 * Checks references against the contents of a workspace: issues and linked projects in
 * validate_issue_refs, decisions in validate_decision_refs. Both stop at the first bad reference
 * and return its message. dropped_decision_warnings does not reject anything; it lists the live
 * decision links that a new list would lose.
 */
#include "model/services/issues/issue_edit_refs.hpp"

#include <algorithm>
#include <set>

#include "model/store/local_files.hpp"
#include "model/records/service_text.hpp"
#include "model/workspace/workspace.hpp"

namespace model::services::issues {

using namespace records;
using namespace store;
using namespace workspace;

namespace {

// Returns a pointer into the workspace's decision list, valid as long as that list is not changed,
// or null when the id is unknown.
const Decision* find_decision(const Workspace& workspace, std::string_view id) {
  for (const auto& d : workspace.decisions)
    if (d.decision_id == id) return &d;
  return nullptr;
}

}  // namespace

// kind is used only to word the messages. An empty refs list passes.
core::Status validate_issue_refs(const Workspace& workspace, std::string_view own_id, std::string_view kind,
                                 const std::vector<std::string>& refs) {
  std::set<std::string, std::less<>> ids;
  for (const auto& issue : workspace.issues) ids.insert(issue.id);
  std::set<std::string, std::less<>> keys;
  for (const auto& project : load_linked_projects(linked_projects_path(workspace.root)).value.projects)
    keys.insert(project.key);
  for (const auto& ref : refs) {
    if (is_cross_project_text(ref)) {
      auto parsed = parse_cross_project_ref(ref);
      if (auto* err = std::get_if<std::string>(&parsed)) return core::fail(*err);
      // For another project, the form and the registration of its key are checked; the issue
      // itself is not looked up there.
      const auto& key = std::get<CrossProjectRef>(parsed).project_key;
      if (!keys.contains(key))
        return core::fail(fill("Invalid {} ref '{}': linked project '{}' is not registered", {kind, ref, key}));
      continue;
    }
    if (!is_issue_ref(ref)) return core::fail(fill("Invalid {} ref '{}'", {kind, ref}));
    // own_id counts as known even when the list does not hold it, so a self-reference is not
    // refused at this point.
    if (ref != own_id && !ids.contains(ref))
      return core::fail(fill("Invalid {} ref '{}': local issue not found", {kind, ref}));
  }
  return {};
}

core::Status validate_decision_refs(const Workspace& workspace, const std::vector<std::string>& refs) {
  for (const auto& ref : refs) {
    const auto parsed = parse_issue_id(ref);
    if (!parsed || parsed->first != "DEC") return core::fail("Invalid decision ref '" + ref + "'");
    const Decision* d = find_decision(workspace, ref);
    if (!d) return core::fail("Invalid decision ref '" + ref + "': decision not found");
    // A decision must exist and still be in force to be linked.
    if (d->status == DecisionStatus::Superseded)
      return core::fail("Invalid decision ref '" + ref + "': superseded decisions cannot be referenced");
  }
  return {};
}

// Call it before the edit is applied: it compares new_refs with the refs still stored on the
// issue. An unknown id gives no warnings.
std::vector<std::string> dropped_decision_warnings(const Workspace& workspace, std::string_view id,
                                                   const std::vector<std::string>& new_refs) {
  std::vector<std::string> warnings;
  const auto it = std::find_if(workspace.issues.begin(), workspace.issues.end(),
                               [&](const WorkspaceIssue& i) { return i.id == id; });
  if (it == workspace.issues.end()) return warnings;
  for (const auto& ref : it->decision_refs) {
    if (std::find(new_refs.begin(), new_refs.end(), ref) != new_refs.end()) continue;
    const Decision* d = find_decision(workspace, ref);
    // Losing a link to a missing or superseded decision is no loss worth a warning.
    if (!d || d->status == DecisionStatus::Superseded) continue;
    warnings.push_back(fill("edit drops decision link {}, which is still accepted. --decisions replaces the whole "
                            "list; restate {} in --decisions if the link should remain.",
                            {ref, ref}));
  }
  return warnings;
}

}  // namespace model::services::issues
