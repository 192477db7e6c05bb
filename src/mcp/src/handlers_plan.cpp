// The ops of `kavel_plan`: each reads its arguments, calls the one plan
// service the command line uses for the same verb (which loads, changes and
// saves the plan state itself) and answers a small object.
#include "core/join.hpp"
#include "core/text.hpp"
#include "core/utf8.hpp"
#include "handlers.hpp"
#include "mcp/workspace.hpp"
#include "model/render/json_views.hpp"
#include "model/services/plans/plan_next.hpp"
#include "model/services/plans/plan_service.hpp"
#include "model/services/plans/plan_service_entries.hpp"
#include "model/services/plans/plan_state.hpp"
#include "support.hpp"

namespace mcp {

namespace plan = model::services::plans;

namespace {

// Common answer of add, move and remove. `ref` joins the two keys, so project "app" with issue
// "X-7" gives "app/X-7". `changed` is passed on from the service, so a call can succeed and still
// report that nothing changed.
Json entry_change_json(const plan::PlanEditResult& change) {
  Json result = Json::object();
  result["ref"] = change.entry.project_key + "/" + change.entry.issue_id;
  result["project_key"] = change.entry.project_key;
  result["issue_id"] = change.entry.issue_id;
  result["active_plan"] = change.plan_name;
  result["changed"] = change.changed;
  return result;
}

Json one_member(std::string_view key, Json value) {
  Json result = Json::object();
  result[std::string(key)] = std::move(value);
  return result;
}

// Callers write the service call and the answer as two arguments of one call, and C++ does not fix
// which is evaluated first. The answer must therefore be built from the arguments or constants
// alone, never from state the service has just written. On an error the prepared answer is thrown
// away.
ToolResult status_or(core::Status status, Json result) {
  if (!status) return refuse(status.error());
  return result;
}

// The anchor of add and move: at most one of `after` / `before`, each a
// non-blank string (trimmed) or absent.
ToolExpected<std::optional<plan::PlanAnchor>> anchor_arg(const Json& arguments) {
  // The result has three outcomes: an error when both are given, a filled anchor for one, and an
  // empty optional for none. The empty one is a success here, because add may go without an
  // anchor; move rejects it by itself.
  auto after = optional_string_arg(arguments, "after");
  auto before = optional_string_arg(arguments, "before");
  if (after && before) return invalid_params("pass at most one of 'after'/'before', not both");
  if (before) return std::optional<plan::PlanAnchor>(plan::PlanAnchor{*before, plan::AnchorSide::Before});
  if (after) return std::optional<plan::PlanAnchor>(plan::PlanAnchor{*after, plan::AnchorSide::After});
  return std::optional<plan::PlanAnchor>{};
}

// Body of archive, delete and drop, which differ only in the service function and the answer key.
// The answer repeats the name as it was read from the call, not as the service may have stored it.
ToolResult named_plan_op(const ToolCall& call, core::Status (*service)(const std::filesystem::path&, std::string_view),
                         std::string_view answer_key) {
  auto name = required_string_arg(call.arguments, "name");
  if (!name) return std::unexpected(name.error());
  return status_or(service(call.root, *name), one_member(answer_key, *name));
}

}  // namespace

// The reads of plans take the local issues from the store's owner; a store
// the owner cannot load is read as the plan services read it.
ToolResult handle_kavel_plan_next(const ToolCall& call) {
  auto shared = read_call_workspace(call.root);
  // A failed shared read is not reported; the overload without a workspace is used instead. The
  // same fallback serves plan_show.
  auto item = shared ? plan::plan_next(call.root, *shared) : plan::plan_next(call.root);
  // Having no next item is a success with a null issue_id, so a caller tests that value and not
  // for an error.
  if (!item) return one_member("issue_id", nullptr);
  return plan::plan_next_item_json(*item);
}

ToolResult handle_kavel_plan_show(const ToolCall& call) {
  auto shared = read_call_workspace(call.root);
  // Only the named view can be refused. Without a name, plan_show gives a view directly and there
  // is no error to map.
  if (auto name = optional_string_arg(call.arguments, "name")) {
    auto view = shared ? plan::plan_show_named(call.root, *name, (*shared)->issues) : plan::plan_show_named(call.root, *name);
    if (!view) return refuse(view.error());
    return plan::plan_view_json(*view);
  }
  return plan::plan_view_json(shared ? plan::plan_show(call.root, (*shared)->issues) : plan::plan_show(call.root));
}

// Unlike next and show, the list has no fallback: its rows are built from the workspace's issues,
// so a failed read is returned as an error.
ToolResult handle_kavel_plan_list(const ToolCall& call) {
  auto shared = read_call_workspace(call.root);
  if (!shared) return std::unexpected(shared.error());
  const model::workspace::Workspace* workspace = shared->get();
  const auto rows = model::render::plan_list(plan::load_plan_state(call.root), workspace->issues);
  Json plans = Json::array();
  // The backlog name is the answer unless a row is marked active. The first such row wins: with A
  // inactive and B and C active, active_plan is "B", while all three rows are still listed.
  std::string active = std::string(plan::kBacklogName);
  bool found = false;
  for (const auto& row : rows) {
    if (row.active && !found) {
      active = row.name;
      found = true;
    }
    plans.push_back(model::render::plan_status_counts_json(row));
  }
  Json result = Json::object();
  result["active_plan"] = active;
  result["plans"] = std::move(plans);
  return result;
}

// plan_use is tried first, and its refusal is final unless the name spells "backlog" in any letter
// case.
ToolResult handle_kavel_plan_use(const ToolCall& call) {
  auto name = required_string_arg(call.arguments, "name");
  if (!name) return std::unexpected(name.error());
  if (auto used = plan::plan_use(call.root, *name); !used) {
    // 7 is the length of "backlog", so "Backlog" and "BACKLOG" pass while "backlogs" fails on
    // length before it is lowercased. A match leaves the current plan through plan_deactivate
    // instead of reporting the refusal.
    if (name->size() != 7 || core::ascii_lower(*name) != "backlog") return refuse(used.error());
    if (auto cleared = plan::plan_deactivate(call.root); !cleared) return refuse(cleared.error());
  }
  // The state is loaded again so that both routes answer with the name now active, not with the
  // spelling the caller typed.
  return one_member("active_plan", plan::active_plan_name(plan::load_plan_state(call.root)));
}

ToolResult handle_kavel_plan_new(const ToolCall& call) {
  auto name = required_string_arg(call.arguments, "name");
  if (!name) return std::unexpected(name.error());
  auto id = plan::plan_new(call.root, *name);
  if (!id) return refuse(id.error());
  Json result = Json::object();
  // The service gets the name as read, while the answer shows it without surrounding whitespace: "
  // Sprint " is reported as "Sprint".
  result["name"] = std::string(core::trim_unicode_whitespace(*name));
  result["plan_id"] = *id;
  result["active"] = true;
  return result;
}

ToolResult handle_kavel_plan_set(const ToolCall& call) {
  auto ids = required_list_arg(call.arguments, "ids");
  if (!ids) return std::unexpected(ids.error());
  auto set = plan::plan_set(call.root, *ids);
  if (!set) return refuse(set.error());
  Json result = Json::object();
  result["active_plan"] = set->plan_name;
  result["wholesale_replacement"] = set->replaced_all;
  // Counts the ids in the call; it is not read back from the saved plan.
  result["entry_count"] = ids->size();
  return result;
}

ToolResult handle_kavel_plan_add(const ToolCall& call) {
  auto ref = required_string_arg(call.arguments, "ref");
  if (!ref) return std::unexpected(ref.error());
  auto anchor = anchor_arg(call.arguments);
  if (!anchor) return std::unexpected(anchor.error());
  // The anchor may be an empty optional here; where the entry then goes is up to the service.
  auto added = plan::plan_add(call.root, *ref, *anchor);
  if (!added) return refuse(added.error());
  return entry_change_json(*added);
}

ToolResult handle_kavel_plan_move(const ToolCall& call) {
  auto ref = required_string_arg(call.arguments, "ref");
  if (!ref) return std::unexpected(ref.error());
  auto anchor = anchor_arg(call.arguments);
  if (!anchor) return std::unexpected(anchor.error());
  // The first test asked whether the argument was valid; this one asks whether an anchor was given
  // at all. It must precede the double dereference below, which is undefined on an empty optional.
  if (!*anchor) return invalid_params("kavel_plan_move requires an anchor: pass exactly one of 'after'/'before'");
  auto moved = plan::plan_move(call.root, *ref, **anchor);
  if (!moved) return refuse(moved.error());
  return entry_change_json(*moved);
}

ToolResult handle_kavel_plan_remove(const ToolCall& call) {
  auto ref = required_string_arg(call.arguments, "ref");
  if (!ref) return std::unexpected(ref.error());
  auto removed = plan::plan_remove(call.root, *ref);
  if (!removed) return refuse(removed.error());
  return entry_change_json(*removed);
}

// Takes no arguments: the service picks the plan and returns its name for the answer.
ToolResult handle_kavel_plan_clear(const ToolCall& call) {
  auto cleared = plan::plan_clear(call.root);
  if (!cleared) return refuse(cleared.error());
  Json result = Json::object();
  result["active_plan"] = *cleared;
  result["cleared"] = true;
  return result;
}

ToolResult handle_kavel_plan_populate(const ToolCall& call) {
  std::optional<std::string> labels;
  // Labels are optional, but once the key is present it must be a valid list. An absent key leaves
  // the optional empty, which the service can tell apart from a given list.
  if (call.arguments.is_object() && call.arguments.contains("labels")) {
    auto list = required_list_arg(call.arguments, "labels");
    if (!list) return std::unexpected(list.error());
    // The service takes one comma-separated string, so ["bug", "ui"] is passed as "bug,ui".
    labels = core::join(*list, ",");
  }
  // The service returns a pair: first is the plan name, second is the value reported as
  // `prepended`.
  auto populated = plan::plan_populate(call.root, labels);
  if (!populated) return refuse(populated.error());
  Json result = Json::object();
  result["active_plan"] = populated->first;
  result["prepended"] = populated->second;
  return result;
}

// Takes only the new name; which plan is renamed is decided by the service. The answer is trimmed
// from the argument and needs no second load of the state.
ToolResult handle_kavel_plan_rename(const ToolCall& call) {
  auto name = required_string_arg(call.arguments, "name");
  if (!name) return std::unexpected(name.error());
  return status_or(plan::plan_rename(call.root, *name),
                   one_member("active_plan", std::string(core::trim_unicode_whitespace(*name))));
}

ToolResult handle_kavel_plan_deactivate(const ToolCall& call) {
  return status_or(plan::plan_deactivate(call.root), one_member("active_plan", std::string(plan::kBacklogName)));
}

// The three services are passed as plain function pointers, so each must keep the signature
// named_plan_op expects: a path and a string_view in, a Status out.
ToolResult handle_kavel_plan_archive(const ToolCall& call) { return named_plan_op(call, plan::plan_archive, "archived"); }
ToolResult handle_kavel_plan_delete(const ToolCall& call) { return named_plan_op(call, plan::plan_delete, "deleted"); }
ToolResult handle_kavel_plan_drop(const ToolCall& call) { return named_plan_op(call, plan::plan_drop, "dropped"); }

// The plan is named by the field `plan`, not `name` as in the other ops. A missing milestone is
// handed to the service as an empty optional and answered as null.
ToolResult handle_kavel_plan_milestone(const ToolCall& call) {
  auto name = required_string_arg(call.arguments, "plan");
  if (!name) return std::unexpected(name.error());
  auto milestone = optional_string_arg(call.arguments, "milestone");
  if (auto linked = plan::plan_milestone(call.root, *name, milestone); !linked) return refuse(linked.error());
  Json result = Json::object();
  result["plan"] = *name;
  result["milestone"] = milestone ? Json(*milestone) : Json(nullptr);
  return result;
}

}  // namespace mcp
