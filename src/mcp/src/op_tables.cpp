// The op tables of the op-selected tools and their tool handlers, which only
// dispatch. Table order is the order of the schema's `op` enum and of the
// "expected one of" list.
#include <array>

#include "handlers.hpp"
#include "mcp/tool_table.hpp"

namespace mcp {

namespace {

// Each entry ties the op word a client sends to its handler, and nothing but this pairing connects
// the two, so a swapped handler would still compile. The array size is deduced from the entries,
// so adding an op means adding one entry.
constexpr std::array kPlanOps{
    ToolOpEntry{"next", handle_kavel_plan_next},         ToolOpEntry{"show", handle_kavel_plan_show},
    ToolOpEntry{"list", handle_kavel_plan_list},         ToolOpEntry{"use", handle_kavel_plan_use},
    ToolOpEntry{"set", handle_kavel_plan_set},           ToolOpEntry{"add", handle_kavel_plan_add},
    ToolOpEntry{"move", handle_kavel_plan_move},         ToolOpEntry{"remove", handle_kavel_plan_remove},
    ToolOpEntry{"clear", handle_kavel_plan_clear},       ToolOpEntry{"populate", handle_kavel_plan_populate},
    ToolOpEntry{"new", handle_kavel_plan_new},           ToolOpEntry{"rename", handle_kavel_plan_rename},
    ToolOpEntry{"deactivate", handle_kavel_plan_deactivate}, ToolOpEntry{"archive", handle_kavel_plan_archive},
    ToolOpEntry{"delete", handle_kavel_plan_delete},     ToolOpEntry{"drop", handle_kavel_plan_drop},
    ToolOpEntry{"milestone", handle_kavel_plan_milestone},
};

// The op word is free of C++ naming rules: "resolve-store" has a hyphen where its handler has an
// underscore. "gc" leads to a handler that answers with the not-delivered error, so it is a known
// op even though it does no work.
constexpr std::array kAdminOps{
    ToolOpEntry{"inventory", handle_kavel_admin_inventory}, ToolOpEntry{"lint", handle_kavel_admin_lint},
    ToolOpEntry{"preflight", handle_kavel_admin_preflight}, ToolOpEntry{"doctor", handle_kavel_admin_doctor},
    ToolOpEntry{"takeover", handle_kavel_admin_takeover},   ToolOpEntry{"gc", handle_kavel_admin_gc},
    ToolOpEntry{"resolve-store", handle_kavel_admin_resolve_store},
};

// "list" only reads; the other three load the issue, change its thread and save it.
constexpr std::array kCommentOps{
    ToolOpEntry{"list", handle_kavel_comment_list},
    ToolOpEntry{"add", handle_kavel_comment_add},
    ToolOpEntry{"edit", handle_kavel_comment_edit},
    ToolOpEntry{"remove", handle_kavel_comment_remove},
};

constexpr std::array kProjectOps{
    ToolOpEntry{"discover", handle_kavel_project_discover}, ToolOpEntry{"list", handle_kavel_project_list},
    ToolOpEntry{"link", handle_kavel_project_link},         ToolOpEntry{"relink", handle_kavel_project_relink},
    ToolOpEntry{"unlink", handle_kavel_project_unlink},
};

// Both handlers answer with the not-delivered error. Keeping them in the table makes a call get
// that answer instead of being refused as an unknown op.
constexpr std::array kRestoreOps{
    ToolOpEntry{"preview", handle_kavel_restore_preview},
    ToolOpEntry{"apply", handle_kavel_restore_apply},
};

constexpr std::array kDecisionOps{
    ToolOpEntry{"show", handle_kavel_decision_show},     ToolOpEntry{"list", handle_kavel_decision_list},
    ToolOpEntry{"adr", handle_kavel_decision_adr},       ToolOpEntry{"new", handle_kavel_decision_new},
    ToolOpEntry{"accept", handle_kavel_decision_accept}, ToolOpEntry{"edit", handle_kavel_decision_edit},
    ToolOpEntry{"supersede", handle_kavel_decision_supersede}, ToolOpEntry{"delete", handle_kavel_decision_delete},
};

// All three ops are known to the dispatcher, yet each answers with the not-delivered error.
constexpr std::array kVerificationOps{
    ToolOpEntry{"configure", handle_kavel_verification_configure},
    ToolOpEntry{"record", handle_kavel_verification_record},
    ToolOpEntry{"waive", handle_kavel_verification_waive},
};

}  // namespace

// These accessors hand out views of the same arrays the handlers below dispatch on, so a reader of
// the table and the dispatcher see the same ops. The arrays have static storage, so a span stays
// valid for the whole run and nobody has to own or free it.
std::span<const ToolOpEntry> plan_op_table() { return kPlanOps; }
std::span<const ToolOpEntry> admin_op_table() { return kAdminOps; }
std::span<const ToolOpEntry> comment_op_table() { return kCommentOps; }
std::span<const ToolOpEntry> project_op_table() { return kProjectOps; }
std::span<const ToolOpEntry> restore_op_table() { return kRestoreOps; }
std::span<const ToolOpEntry> decision_op_table() { return kDecisionOps; }
std::span<const ToolOpEntry> verification_op_table() { return kVerificationOps; }

// The label opens both dispatcher refusals: the tool name, except the bare
// word for the project and verification tools.
ToolResult handle_kavel_plan(const ToolCall& call) { return dispatch_tool_op("kavel_plan", kPlanOps, call); }
// The label and the table are separate arguments that nothing checks against each other. A tool
// added by copying one of these lines must change both, or it will run another tool's ops or
// refuse under another tool's name.
ToolResult handle_kavel_admin(const ToolCall& call) { return dispatch_tool_op("kavel_admin", kAdminOps, call); }
ToolResult handle_kavel_comment(const ToolCall& call) {
  return dispatch_tool_op("kavel_comment", kCommentOps, call);
}
// The short label affects only the text of the refusals; the ops come from the table passed beside
// it.
ToolResult handle_kavel_project(const ToolCall& call) { return dispatch_tool_op("project", kProjectOps, call); }
ToolResult handle_kavel_restore(const ToolCall& call) {
  return dispatch_tool_op("kavel_restore", kRestoreOps, call);
}
ToolResult handle_kavel_decision(const ToolCall& call) {
  return dispatch_tool_op("kavel_decision", kDecisionOps, call);
}
ToolResult handle_kavel_verification(const ToolCall& call) {
  return dispatch_tool_op("verification", kVerificationOps, call);
}

}  // namespace mcp
