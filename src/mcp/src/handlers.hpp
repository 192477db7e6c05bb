// Every handler the tool table and the op tables name. The op-selected
// tools' own handlers (handle_kavel_plan, ...) only dispatch and live in
// op_tables.cpp; the others live in the handlers_*.cpp file of their area.
#pragma once

#include "mcp/frame.hpp"

namespace mcp {

// ---- tools selected by name ----
[[nodiscard]] ToolResult handle_kavel_status(const ToolCall& call);
// Refuses unless the process has installed an agent brief service; the text itself comes from that
// service, asked for the call's root.
[[nodiscard]] ToolResult handle_kavel_brief(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_people_whoami(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_people_use(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_show(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_list(const ToolCall& call);
// The full list's answer printed from the kept issues; nothing for a compact
// list, which handle_kavel_list answers.
[[nodiscard]] ToolExpected<std::optional<PrintedAnswer>> print_kavel_list(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_candidates(const ToolCall& call);
// Checks the argument object and its fields before it records anything, so a bad argument leaves
// no signal behind.
[[nodiscard]] ToolResult handle_kavel_hero_signal(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_new(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_decompose(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_resolve(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_edit(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_delete(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_shelve(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_decline(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_supersede(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_version_assess(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_rename_id(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_set_active(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_start(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_stop(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_handoff(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_done(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_hotfix(const ToolCall& call);

// ---- op-selected tools: dispatch on `op` ----
[[nodiscard]] ToolResult handle_kavel_plan(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_admin(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_comment(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_project(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_restore(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_decision(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_verification(const ToolCall& call);

// ---- kavel_plan ops ----
[[nodiscard]] ToolResult handle_kavel_plan_next(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_plan_show(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_plan_list(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_plan_use(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_plan_set(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_plan_add(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_plan_move(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_plan_remove(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_plan_clear(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_plan_populate(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_plan_new(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_plan_rename(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_plan_deactivate(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_plan_archive(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_plan_delete(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_plan_drop(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_plan_milestone(const ToolCall& call);

// ---- kavel_admin ops ----
[[nodiscard]] ToolResult handle_kavel_admin_inventory(const ToolCall& call);
// Findings are part of a normal answer, not an error: a caller has to read `ok` or `count` to
// learn whether the store passed.
[[nodiscard]] ToolResult handle_kavel_admin_lint(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_admin_preflight(const ToolCall& call);
// Without `fix` it stops after the report. With `fix` it repairs from that report, takes a second
// one and answers with both, so the caller can compare before and after.
[[nodiscard]] ToolResult handle_kavel_admin_doctor(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_admin_takeover(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_admin_gc(const ToolCall& call);
// Two steps in one op: called without `side` it lists the conflicts, called with a side it settles
// them and names the backups.
[[nodiscard]] ToolResult handle_kavel_admin_resolve_store(const ToolCall& call);

// ---- kavel_comment ops ----
[[nodiscard]] ToolResult handle_kavel_comment_list(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_comment_add(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_comment_edit(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_comment_remove(const ToolCall& call);

// ---- kavel_project ops ----
[[nodiscard]] ToolResult handle_kavel_project_discover(const ToolCall& call);
// Rows cover linked projects in every state, including those that cannot be resolved on this
// machine.
[[nodiscard]] ToolResult handle_kavel_project_list(const ToolCall& call);
// The key may be left out, in which case it is derived from the folder name; a name that gives no
// valid key is refused.
[[nodiscard]] ToolResult handle_kavel_project_link(const ToolCall& call);
// Unlike link, both the key and the path must be given, as there is nothing to derive the key
// from.
[[nodiscard]] ToolResult handle_kavel_project_relink(const ToolCall& call);
// Answers with the project as it stood before the removal.
[[nodiscard]] ToolResult handle_kavel_project_unlink(const ToolCall& call);

// ---- kavel_restore ops ----
[[nodiscard]] ToolResult handle_kavel_restore_preview(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_restore_apply(const ToolCall& call);

// ---- kavel_decision ops ----
[[nodiscard]] ToolResult handle_kavel_decision_show(const ToolCall& call);
// Gives short rows only; the full text of a decision comes from the show op.
[[nodiscard]] ToolResult handle_kavel_decision_list(const ToolCall& call);
// Finds the decision as show does but answers with Markdown instead of separate fields.
[[nodiscard]] ToolResult handle_kavel_decision_adr(const ToolCall& call);
// A new decision starts as proposed whatever the caller sends; accepting it is a separate op.
[[nodiscard]] ToolResult handle_kavel_decision_new(const ToolCall& call);
// Opens the call's workspace once as a check, then changes the decisions in a write of its own.
[[nodiscard]] ToolResult handle_kavel_decision_accept(const ToolCall& call);
// Without `confirm` it answers `confirmation_required` as a normal result and changes nothing, so
// a caller must look at `status` before it takes the edit as done.
[[nodiscard]] ToolResult handle_kavel_decision_edit(const ToolCall& call);
// Also answers with the live issues that still refer to the replaced decision. It does not change
// those issues.
[[nodiscard]] ToolResult handle_kavel_decision_supersede(const ToolCall& call);
// Asks for confirmation in the same way as edit, and after the removal answers with the id and
// title of what was removed.
[[nodiscard]] ToolResult handle_kavel_decision_delete(const ToolCall& call);

// ---- kavel_verification ops ----
[[nodiscard]] ToolResult handle_kavel_verification_configure(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_verification_record(const ToolCall& call);
[[nodiscard]] ToolResult handle_kavel_verification_waive(const ToolCall& call);

}  // namespace mcp
