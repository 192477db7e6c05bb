/*
 * Ties issues into parent and child: decompose creates the children, link_decomposition connects
 * existing ones. Both record the relation on two sides, decomposed_from on the child and
 * decomposed_into on the parent, and the two must be kept in step. link_decomposition checks the
 * whole request before it writes anything. The last two functions turn the results into JSON.
 */
#include "model/services/issues/service_decompose.hpp"

#include <algorithm>
#include <set>

#include "model/records/service_text.hpp"
#include "model/workspace/workspace.hpp"

namespace model::services::issues {

using namespace records;
using namespace workspace;

namespace {

core::Status check_parent(const std::vector<WorkspaceIssue>& issues, std::string_view parent) {
  if (!is_issue_ref(parent)) return core::fail("Malformed parent issue id '" + std::string(parent) + "'");
  if (std::none_of(issues.begin(), issues.end(), [&](const WorkspaceIssue& i) { return i.id == parent; }))
    return core::fail("Parent issue '" + std::string(parent) + "' not found");
  return {};
}

// Keeps decomposed_into free of repeats, so linking the same child again does not lengthen it.
void append_child(WorkspaceIssue& parent, const std::string& child) {
  if (std::find(parent.decomposed_into.begin(), parent.decomposed_into.end(), child) == parent.decomposed_into.end())
    parent.decomposed_into.push_back(child);
}

}  // namespace

core::Result<DecomposeResult> decompose(Workspace& workspace, const std::vector<NamedPlanRecord>& plans,
                                        std::string_view parent, const std::vector<ChildRequest>& children) {
  CORE_TRY(check_parent(workspace.issues, parent));
  if (children.empty()) return core::fail("decompose requires at least one child issue");
  DecomposeResult result;
  result.parent_id = std::string(parent);
  // The first plan that lists the parent is reported as the inherited one; the plans themselves
  // are not changed.
  for (const auto& plan : plans) {
    const bool listed = std::any_of(plan.entries.begin(), plan.entries.end(),
                                    [&](const PlanEntryStore& e) { return e.issue_id == parent; });
    if (listed) {
      result.inherited_plan_id = plan.plan_id;
      break;
    }
  }
  for (const auto& child : children) {
    CORE_TRY_ASSIGN(created, create_issue(workspace, child.request, child.decision_refs, child.depends_on));
    // create_issue returns a summary, not the stored record, so the record is looked up by id to
    // set its parent.
    if (WorkspaceIssue* issue = find_issue(workspace.issues, created.id)) issue->decomposed_from = std::string(parent);
    result.children.push_back(std::move(created));
  }
  // Looked up only after the loop: creating children appends to workspace.issues, which can
  // reallocate it and leave an earlier pointer dangling. check_parent has already established that
  // the parent exists.
  WorkspaceIssue* parent_issue = find_issue(workspace.issues, parent);
  for (const auto& created : result.children) append_child(*parent_issue, created.id);
  return result;
}

core::Result<LinkDecompositionResult> link_decomposition(std::vector<WorkspaceIssue>& issues, std::string_view parent,
                                                         const std::vector<std::string>& children) {
  CORE_TRY(check_parent(issues, parent));
  // Collects the children that passed, skips repeats and puts the linked list in sorted order.
  std::set<std::string> accepted;
  for (const auto& child : children) {
    if (accepted.contains(child)) continue;
    if (!is_issue_ref(child)) return core::fail("Malformed child issue id '" + child + "'");
    if (child == parent) return core::fail("Cannot link '" + child + "' as its own child (self-link)");
    const WorkspaceIssue* issue = find_issue(issues, child);
    if (!issue) return core::fail("Child issue '" + child + "' not found");
    // A child already under this same parent is accepted, so a link can be repeated; one under
    // another parent is refused rather than moved.
    if (issue->decomposed_from && *issue->decomposed_from != parent)
      return core::fail(fill("Child '{}' already has decomposed_from '{}'; clear or re-parent explicitly before "
                             "linking under '{}'",
                             {child, *issue->decomposed_from, parent}));
    // Climbs from the parent through its ancestors. If A is already under B, linking B under A
    // starts at A, steps to B, finds the child there and fails.
    std::string cursor(parent);
    // The step limit ends the climb even when stored data already contains a loop that does not
    // include the child.
    for (std::size_t steps = 0; steps <= issues.size(); ++steps) {
      const WorkspaceIssue* at = find_issue(issues, cursor);
      if (!at || !at->decomposed_from) break;
      cursor = *at->decomposed_from;
      if (cursor == child)
        return core::fail(fill("Linking '{}' under '{}' would create a cycle ({} is already under {} via "
                               "decomposed_from)",
                               {child, parent, parent, child}));
    }
    accepted.insert(child);
  }
  LinkDecompositionResult result{std::string(parent), {accepted.begin(), accepted.end()}};
  // Writing starts once all children have passed. None of them is an ancestor of the parent, so
  // setting several links in one call cannot close a cycle.
  for (const auto& child : result.linked) find_issue(issues, child)->decomposed_from = std::string(parent);
  WorkspaceIssue* parent_issue = find_issue(issues, parent);
  for (const auto& child : result.linked) append_child(*parent_issue, child);
  return result;
}

core::Json decompose_result_json(const DecomposeResult& result) {
  core::Json j = core::Json::object();
  j["parent_id"] = result.parent_id;
  // This key is always present, with null when no plan lists the parent, unlike similar_retired,
  // which is omitted when empty.
  j["inherited_plan_id"] = result.inherited_plan_id ? core::Json(*result.inherited_plan_id) : core::Json(nullptr);
  core::Json children = core::Json::array();
  for (const auto& c : result.children) children.push_back(created_issue_json(c));
  j["children"] = std::move(children);
  return j;
}

core::Json decompose_link_result_json(const LinkDecompositionResult& result) {
  core::Json j = core::Json::object();
  j["parent_id"] = result.parent_id;
  j["linked"] = result.linked;
  return j;
}

}  // namespace model::services::issues
