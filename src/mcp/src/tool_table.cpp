// The tool table: kavel's 31 MCP tools in the order agents see them in
// tools/list. Registration, the input schemas, scheduling and annotations
// are all read from these rows.
#include "mcp/tool_table.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "core/utf8.hpp"
#include "handlers.hpp"
#include "mcp/schemas.hpp"

namespace mcp {

namespace {

// For rows that count as reads whatever the call says: `mutates` answers false without looking at
// the arguments, so even a malformed call to such a tool is a read. The predicate slot is null
// because this kind does not use it.
constexpr MutationRule kNever{MutationRule::Kind::Never, nullptr};
// For tools that count as writes on each call, including one the handler goes on to refuse: the
// answer comes from the row and the arguments alone, not from the outcome. A tool with an op that
// should count as a read needs by_arguments instead.
constexpr MutationRule kAlways{MutationRule::Kind::Always, nullptr};
// For tools where one name covers calls that are classified differently. It is constexpr because
// kRows is built at compile time, so the predicate has to be a function whose address is a
// constant. The predicates named in the rows are defined further down, outside the unnamed
// namespace, and need a declaration ahead of the table. A null predicate is accepted here, and
// `mutates` then answers true.
constexpr MutationRule by_arguments(MutationPredicate predicate) {
  return MutationRule{MutationRule::Kind::ByArguments, predicate};
}

// kavel_admin is classified by its arguments, not registered read-only:
// takeover, gc, a healing doctor and an applied resolve-store all write, so
// they take the exclusive lane, run the after-mutation hook and are never
// advertised to hosts as safe to auto-approve.
constexpr std::array<ToolTableRow, 31> kRows{{
    {
        .name = "kavel_status",
        .op = "status",
        .backing = "main_dispatch::status_report",
        .mutates = kNever,
        .code = "MCP-02",
        .description = "Live orientation: workspace root, store health, active plan, current focus "
        "(ownership/worktree/contract state), the recommended next command, and any gated command. "
        "Mirrors `kavel status`.",
        .schema = schema_no_arguments,
        .handler = handle_kavel_status,
    },
    {
        .name = "kavel_brief",
        .op = "brief",
        .backing = "main_dispatch::agent_brief",
        .mutates = kNever,
        .code = "MCP-32",
        .description = "The full agent protocol (same as `kavel brief`): LORVEX-first workflow, Scope/Resolution "
        "Contracts, the land gates. Auto-loaded into context via the MCP initialize instructions; "
        "call this to re-read on demand (e.g. after context compaction).",
        .schema = schema_no_arguments,
        .handler = handle_kavel_brief,
    },
    {
        .name = "kavel_people_whoami",
        .op = "people_whoami",
        .backing = "model::load_current_person",
        .mutates = kNever,
        .code = "MCP-69",
        .description = "Read the machine-local current person. Returns a typed `unselected` state, or the selected "
        "registered PersonId and display label. The selection is local to this machine and is never "
        "stored in the shared canonical store. Mirrors `kavel people whoami`.",
        .schema = schema_no_arguments,
        .handler = handle_kavel_people_whoami,
    },
    {
        .name = "kavel_people_use",
        .op = "people_use",
        .backing = "model::set_current_person",
        .mutates = by_arguments(is_not_object),
        .code = "MCP-69",
        .description = "Select the registered PersonId acting on this machine. Validates the id and writes only the "
        "gitignored machine-local binding; it never mutates or publishes the shared canonical store. "
        "Mirrors `kavel people use`.",
        .schema = schema_kavel_people_use,
        .handler = handle_kavel_people_use,
    },
    {
        .name = "kavel_show",
        .op = "show",
        .backing = "model::issue_view",
        .mutates = kNever,
        .code = "MCP-05",
        .description = "Show one issue in full: fields plus derived scope/resolution completeness. Mirrors `kavel "
        "show <id>`.",
        .schema = schema_issue_id,
        .handler = handle_kavel_show,
    },
    {
        .name = "kavel_list",
        .op = "list",
        .backing = "model::issue_list",
        .mutates = kNever,
        .code = "MCP-05",
        .description = "List/query issues with stats. Mirrors `kavel list`.",
        .schema = schema_kavel_list,
        .handler = handle_kavel_list,
        .printed = print_kavel_list,
    },
    {
        .name = "kavel_candidates",
        .op = "candidates",
        .backing = "model::candidate_gather::gather_candidates",
        .mutates = kNever,
        .code = "ISS-235",
        .description = "Gather the bounded next-work candidate set for a `lens` (a short phrase of high-priority "
        "concepts you draft from the charter/current phase). Composes concept recall (ISS-234 search "
        "by meaning) with an always-on `safety`/`breaking` label anchor backstop, restricted to live "
        "issues, minus anything blocked by an unfinished dependency. Read-only; persists nothing "
        "(priority is relative/time-varying, never a stored field). Returns the candidates with why "
        "each was included (`by_concept`/`by_anchor`, score), `total_live` vs the candidate count, "
        "and `dropped_blocked`. Deep-read and sequence only this bounded set — not the whole store. "
        "Mirrors `kavel candidates`.",
        .schema = schema_kavel_candidates,
        .handler = handle_kavel_candidates,
    },
    {
        .name = "kavel_project",
        .op = "project",
        .backing = "model::{discover_known_projects,load/link/relink/unlink_project} (op-dispatched)",
        .mutates = by_arguments(project_call_mutates),
        .code = "MCP-72",
        .description = "Discover machine-known Kavel repositories and manage the selected repository's "
        "linked-project registrations. Reads: `discover` (the user-wide Library with canonical "
        "roots, stable project ids, and health) and `list` (linked registrations for the request "
        "target). Writes: `link` (`path`, optional `key`/`label`/`repo`), `relink` (`key`, `path`), "
        "and `unlink` (`key`). Repository selection itself uses the common optional `root` argument.",
        .schema = schema_kavel_project,
        .handler = handle_kavel_project,
    },
    {
        .name = "kavel_hero_signal",
        .op = "hero_signal",
        .backing = "model::record_home_hero_activity_signal",
        .mutates = kAlways,
        .code = "MCP-55",
        .description = "Record a typed, expiring Home hero activity signal. Agents may contribute only enum "
        "activity facts for the active state; this tool accepts no display prose and cannot produce "
        "attention.",
        .schema = schema_kavel_hero_signal,
        .handler = handle_kavel_hero_signal,
    },
    {
        .name = "kavel_plan",
        .op = "plan",
        .backing = "model::plan_* (op-dispatched)",
        .mutates = by_arguments(plan_call_mutates),
        .code = "MCP-57",
        .description = "All plan operations, selected by `op` (DEC-86 — replaces the kavel_plan_* tools). Reads: "
        "`next` (the ready front), `show` (a plan in full; optional `name`), `list` (every plan). "
        "Writes: `use`/`new`/`rename`/`deactivate`/`archive`/`delete`/`drop` (take `name`), `set` "
        "(`ids`), `add`/`move` (`ref` plus optional `after`/`before`), `remove` (`ref`), `populate` "
        "(optional `labels`), `clear`, `milestone` (`plan` plus optional `milestone`). Mirrors "
        "`kavel plan <op>`; derived order from depends_on (via kavel_edit) is usually preferable to "
        "manual sequencing.",
        .schema = schema_kavel_plan,
        .handler = handle_kavel_plan,
    },
    {
        .name = "kavel_new",
        .op = "new",
        .backing = "model::create_issue",
        .mutates = kAlways,
        .code = "MCP-04",
        .description = "Create an issue with a complete Scope Contract. The four contract fields (concrete_change, "
        "main_surface, proof_of_done, out_of_scope) are schema-required and assembled into the "
        "canonical contract. Assess urgency at creation in `labels` (cost direction if ignored — "
        "DEC-90): `urgent` = cost keeps rising if left alone (cross-plan interrupt); `important` = "
        "high value but flat cost of delay; `mid` = normal work; `later` is deferred; `shelved` is "
        "retained knowledge excluded from normal next work. Choose one tier, or intentionally leave "
        "it unlabeled (DEC-90).",
        .schema = schema_kavel_new,
        .handler = handle_kavel_new,
    },
    {
        .name = "kavel_decompose",
        .op = "decompose",
        .backing = "model::decompose / model::link_decomposition",
        .mutates = kAlways,
        .code = "FEAT-15",
        .description = "Split a parent issue into one or more child issues, and/or link existing issue ids under "
        "the parent, recording the typed parent↔child decomposition lineage in one operation (DEC-61 "
        "/ FIX-87). New children (`children`) declare a full Scope Contract plus ADR/blocker linkage "
        "and inherit the parent's plan. `link` attaches already-existing ids (both directions, "
        "cycle/self/unknown rejected) without creating issues. The relation is distinct from "
        "links/depends_on and does not retire the parent.",
        .schema = schema_kavel_decompose,
        .handler = handle_kavel_decompose,
    },
    {
        .name = "kavel_resolve",
        .op = "resolve",
        .backing = "model::cli_edit",
        .mutates = kAlways,
        .code = "MCP-04",
        .description = "Write an issue's Resolution Contract. The four contract fields (what_changed, why, "
        "verification, handoff) are schema-required and assembled into the canonical contract. An "
        "optional structured `review` records reviewer identity, verdict, and findings-fixed count "
        "as an advisory Review line; it never changes completeness or done gates.",
        .schema = schema_kavel_resolve,
        .handler = handle_kavel_resolve,
    },
    {
        .name = "kavel_edit",
        .op = "edit",
        .backing = "model::cli_edit",
        .mutates = kAlways,
        .code = "MCP-13",
        .description = "Edit an existing issue's non-resolution fields by id: title, description (Scope Contract "
        "text), labels, files, links, depends_on, decisions, owner. Only provided fields change; a "
        "present empty value clears (\"\" for a scalar, [] for a list). Mirrors `kavel edit` — incl. "
        "the brief's `--depends-on` blocker conversion. category is not editable (it is the id "
        "prefix — use kavel_rename_id); resolution is owned by kavel_resolve; status by "
        "set_active/start/land.",
        .schema = schema_kavel_edit,
        .handler = handle_kavel_edit,
    },
    {
        .name = "kavel_comment",
        .op = "comment",
        .backing = "model::*_comment_by_id (op-dispatched)",
        .mutates = by_arguments(comment_call_mutates),
        .code = "MCP-59",
        .description = "All comment operations on an issue, selected by `op` (DEC-86 — replaces the kavel_comment_* "
        "tools). Read: `list` (an issue's comments in order; `id`). Writes: `add` (`id`, `text`, "
        "optional `author`), `edit` (`id`, 0-based `index`, `text`), `remove` (`id`, 0-based "
        "`index`). `index` is oldest-first, matching `op:list` order. Mirrors `kavel comment <op>`.",
        .schema = schema_kavel_comment,
        .handler = handle_kavel_comment,
    },
    {
        .name = "kavel_admin",
        .op = "admin",
        .backing = "model::{inventory,lint,preflight,doctor,takeover,gc} (op-dispatched)",
        .mutates = by_arguments(admin_call_mutates),
        .code = "MCP-60",
        .description = "Maintenance & diagnostics, selected by `op` (DEC-86 — replaces the bare "
        "kavel_inventory/lint/preflight/doctor/takeover/gc tools). `op:inventory` (in-use "
        "labels/files/refs), `op:lint` (store-integrity findings; `strict:true`), `op:preflight` "
        "(land-readiness card for `id`), `op:doctor` (diagnose store durability; `fix:true` heals), "
        "`op:takeover` (take durable ownership of `id` from its current owner, audited; DEC-112), "
        "`op:gc` (sweep substrate of unowned issues; owned issues are never touched). No admin op "
        "snapshots the store ref. Mirrors the matching `kavel` command.",
        .schema = schema_kavel_admin,
        .handler = handle_kavel_admin,
    },
    {
        .name = "kavel_delete",
        .op = "delete",
        .backing = "model::Workspace::delete_issue",
        .mutates = kAlways,
        .code = "MCP-15",
        .description = "Permanently delete an issue by id and prune any dangling plan entries (mirrors `kavel "
        "delete`), returning the deleted id/title and the pruned-entry count. A DONE issue is "
        "refused unless force:true — guarding landed history, since there is no interactive "
        "confirmation.",
        .schema = schema_kavel_delete,
        .handler = handle_kavel_delete,
    },
    {
        .name = "kavel_shelve",
        .op = "shelve",
        .backing = "model::cli_shelve",
        .mutates = kAlways,
        .code = "URGE-05",
        .description = "Shelve a `shelved`-labeled issue as retained knowledge (DEC-90): retire it (status "
        "declined, leaves the live queue, stays queryable per DEC-47) WITHOUT the normal "
        "implementation-completion gates. The issue must already carry the `shelved` tier label (add "
        "it via kavel_edit) — use kavel_delete to remove, or the CLI decline verb to retire a "
        "non-shelved issue. A non-empty `reason` is required. Mirrors `kavel shelve`.",
        .schema = schema_kavel_shelve,
        .handler = handle_kavel_shelve,
    },
    {
        .name = "kavel_decline",
        .op = "decline",
        .backing = "model::cli_decline",
        .mutates = kAlways,
        .code = "CORE-07",
        .description = "Decline an issue (DEC-47): retire a rejected idea to status declined so it leaves the live "
        "queue and `plan next` but stays queryable in list/search as rejected knowledge. A non-empty "
        "`reason` is required. Use kavel_supersede instead when the work is replaced by a specific "
        "issue, or kavel_delete to erase a true typo/test record. Mirrors `kavel decline`.",
        .schema = schema_kavel_decline,
        .handler = handle_kavel_decline,
    },
    {
        .name = "kavel_supersede",
        .op = "supersede",
        .backing = "model::cli_supersede",
        .mutates = kAlways,
        .code = "CORE-07",
        .description = "Supersede an issue with a replacement (DEC-47): retire the superseded issue (status "
        "declined, leaves the live queue, stays queryable) and record the replacement id so the "
        "replacement surfaces what it replaced. Requires `replacement` (an existing, different issue "
        "id) and a non-empty `reason`. Mirrors `kavel supersede`.",
        .schema = schema_kavel_supersede,
        .handler = handle_kavel_supersede,
    },
    {
        .name = "kavel_version_assess",
        .op = "version_assess",
        .backing = "model::cli_version_assess",
        .mutates = kAlways,
        .code = "VER-10",
        .description = "Record or update an issue's version-impact assessment (DEC-128): the SemVer impact enum "
        "(`none`, `patch`, `minor`, `major`) plus the hard facts that justify it. A non-`none` "
        "impact requires at least one fact; an out-of-set enum is rejected. Submitting again "
        "overwrites the stored assessment. No completion-gating or version bump/writeback happens "
        "here. Mirrors `kavel version assess`.",
        .schema = schema_kavel_version_assess,
        .handler = handle_kavel_version_assess,
    },
    {
        .name = "kavel_verification",
        .op = "verification",
        .backing = "model::gates::{configure_verification_requirements,record_verification_result,approve_verification_waiver} (op-dispatched)",
        .mutates = kAlways,
        .code = "VERI-07",
        .description = "Manage external verification evidence for an issue's exact frozen candidate. `configure` "
        "selects named invariant/required/advisory checks and invalidates prior results and waivers; "
        "`record` stores one external pass/fail result bound to the current commit and tree; `waive` "
        "records a narrow human approval for one exact failed required check. Invariants and blanket "
        "waivers are refused.",
        .schema = schema_kavel_verification,
        .handler = handle_kavel_verification,
    },
    {
        .name = "kavel_rename_id",
        .op = "rename_id",
        .backing = "model::rename_issue_id",
        .mutates = kAlways,
        .code = "MCP-30",
        .description = "Rename an issue's id (mirrors `kavel rename-id`) — the proper way to re-categorize (change "
        "the prefix), since the id is the primary key and not an editable field. Updates "
        "links/depends_on references and plan entries across all plans. Returns old_id and new_id.",
        .schema = schema_kavel_rename_id,
        .handler = handle_kavel_rename_id,
    },
    {
        .name = "kavel_set_active",
        .op = "set_active",
        .backing = "model::gates::set_active",
        .mutates = kAlways,
        .code = "MCP-06",
        .description = "Set an issue active (subject to the plan-front and scope-contract gates). Returns a "
        "structured BeginVerdict.",
        .schema = schema_issue_id,
        .handler = handle_kavel_set_active,
    },
    {
        .name = "kavel_start",
        .op = "start",
        .backing = "model::gates::start",
        .mutates = kAlways,
        .code = "MCP-06",
        .description = "Take durable ownership of an issue and create its execution worktree (after the begin "
        "gates). You own the issue until you stop, hand off, are taken over, or complete it — "
        "ownership survives restarts and machine churn (DEC-112). Resuming your own issue is a "
        "silent no-op. Returns a structured BeginVerdict.",
        .schema = schema_issue_id,
        .handler = handle_kavel_start,
    },
    {
        .name = "kavel_stop",
        .op = "stop",
        .backing = "model::gates::finish",
        .mutates = kAlways,
        .code = "FIX-188",
        .description = "Release your durable ownership of an issue and remove its execution worktree. A merged "
        "execution branch is removed; an unmerged branch is retained as recovery state. Only the "
        "current owner may stop owned work. Returns the shared compatibility FinishVerdict (success "
        "status `FINISHED`). Mirrors the CLI `finish` behavior using the authoritative Stop "
        "vocabulary (DEC-112/DEC-114).",
        .schema = schema_issue_id,
        .handler = handle_kavel_stop,
    },
    {
        .name = "kavel_handoff",
        .op = "handoff",
        .backing = "model::gates::handoff",
        .mutates = kAlways,
        .code = "OWN-31",
        // The "+" and the 26 blanks after it are part of the published text.
        .description = "Hand an issue you own to another registered PersonId. The durable +"
                       "                          ownership epoch increments exactly once; branch and worktree "
                       "substrate +                          are preserved. Returns a structured HandoffVerdict.",
        .schema = schema_kavel_handoff,
        .handler = handle_kavel_handoff,
    },
    {
        .name = "kavel_done",
        .op = "done",
        .backing = "model::gates::land",
        .mutates = kAlways,
        .code = "MCP-43",
        .description = "Complete an issue through the primary DEC-13 lifecycle verb. On a live execution worktree "
        "this auto-commits from the Resolution Contract, runs the gates, fast-forwards main, pushes, "
        "and tears down the worktree; without a worktree it follows the shared-tree completion "
        "gates. Compatibility alias: kavel_land.",
        .schema = schema_kavel_done,
        .handler = handle_kavel_done,
    },
    {
        .name = "kavel_hotfix",
        .op = "hotfix",
        .backing = "model::gates::hotfix",
        .mutates = kAlways,
        .code = "FEAT-38",
        .description = "Land an explicitly enumerated dirty tracked-file fix from the shared integration tree in "
        "one call (DEC-117). Creates a synthesized commit, pushes main plus the store, and files a "
        "DONE issue labeled `hotfix`. Any dirty tracked file outside `files` blocks. Returns "
        "computed, non-blocking CONSECUTIVE/FREQUENCY usage nags. Mirrors `kavel hotfix`.",
        .schema = schema_kavel_hotfix,
        .handler = handle_kavel_hotfix,
    },
    {
        .name = "kavel_restore",
        .op = "restore",
        .backing = "model::gates::restore_preview / restore_apply (op-dispatched)",
        .mutates = by_arguments(restore_call_mutates),
        .code = "REST-02",
        .description = "Typed DEC-75 safe-restore operations over a landed issue's recorded landing identity, "
        "selected by `op` (UI-232/REST-02). `preview` (non-mutating): resolves and verifies the "
        "identity against current history and reports the exact target commit/tree, the expected "
        "HEAD an apply must present, the changed paths, the issues an apply would reopen, and typed "
        "refusal facts (dirty tree, diverged, non-ancestor target, missing/unverified identity). "
        "`apply` (requires `expected_head` from a fresh preview): performs the safe rewind — one "
        "forward snapshot commit whose tree equals the target, history kept, never a force-push — "
        "reopens the undone issues, and publishes. Fails closed with no mutation on a stale expected "
        "HEAD or any refusal fact. Use only after human restore intent is established (DEC-62).",
        .schema = schema_kavel_restore,
        .handler = handle_kavel_restore,
    },
    {
        .name = "kavel_decision",
        .op = "decision",
        .backing = "model::decision_* (op-dispatched)",
        .mutates = by_arguments(decision_call_mutates),
        .code = "MCP-58",
        .description = "All ADR operations, selected by `op` (DEC-86 — replaces the kavel_decision_* tools). Reads: "
        "`show` (one ADR in full; `id`), `list` (id/title/status/labels; optional `label`/`text` "
        "filters), `adr` (render one ADR as canonical markdown; `id`). Writes: `new` (author "
        "PROPOSED — `title`/`decision`/`problem` required, plus optional section fields), `accept` "
        "(`id`), `edit` (`id` + section fields; `confirm:true`), `supersede` "
        "(`superseded_id`/`new_id`/`reason`), `delete` (`id`, `confirm:true` — discouraged, prefer "
        "supersede per DEC-12). Mirrors `kavel decision <op>`.",
        .schema = schema_kavel_decision,
        .handler = handle_kavel_decision,
    },
}};

// Folds three cases into one null: arguments that are not an object, no "op" member, and an "op"
// that is not a string. A non-null result therefore also proves that `arguments` is an object,
// which admin_call_mutates relies on. The pointer aims into `arguments` and is good only while
// that value lives unchanged.
const Json* op_member(const Json& arguments) {
  if (!arguments.is_object()) return nullptr;
  auto it = arguments.find("op");
  if (it == arguments.end() || !it->is_string()) return nullptr;
  // Dereferencing the iterator and taking the address hands out the member itself, not a copy.
  return &*it;
}

// False only for an object whose "op" is one of `reading` (exact, no trim).
bool op_mutates(const Json& arguments, std::initializer_list<std::string_view> reading) {
  const Json* op = op_member(arguments);
  // Without a readable op the call cannot be shown to be a read, so it counts as a write. Null, {}
  // and {"op":3} all end here with true.
  if (op == nullptr) return true;
  // get_ref throws when the stored value is not a string; op_member has already ruled that out.
  const auto& text = op->get_ref<const std::string&>();
  // Reaching end() means the op is not in the reading list. With the list {"list", "discover"},
  // "list" is found and gives false, while "link", "List", " list" and "" are not found and give
  // true. An op newly added to a handler thus counts as a write until it is listed.
  return std::find(reading.begin(), reading.end(), text) == reading.end();
}

}  // namespace

// Turns a row's rule into the answer for one call. Two of the kinds ignore the arguments; the
// third passes them to the row's predicate unchanged, so a predicate must cope with any JSON
// value, null and arrays included. With {"op":"show"}, the kavel_plan row goes through
// plan_call_mutates and gives false, whereas the kavel_edit row gives true for the same arguments.
bool MutationRule::mutates(const Json& arguments) const {
  switch (kind) {
    case Kind::Never: return false;
    case Kind::Always: return true;
    // The null test comes first and short-circuits, so a rule without a predicate yields true and
    // no null pointer is called.
    case Kind::ByArguments: return predicate == nullptr || predicate(arguments);
  }
  // Reached only if `kind` holds a value that none of the cases names. There is no default label,
  // so a compiler that checks enum switches can point out a newly added kind; until it is handled,
  // it counts as a write.
  return true;
}

// The span is a pointer and a length into kRows, which has static storage, so callers may keep it
// for the life of the program and have nothing to free. The array length is written out as 31: a
// further row does not compile until that number is raised, and taking a row out without lowering
// it would leave a value-initialized entry at the end of this span.
std::span<const ToolTableRow> build_tool_table() { return kRows; }

// Looks rows up by `name`, not by their short `op`: "kavel_show" finds a row, "show" gives null.
// The pointer refers to static storage and does not go stale, but callers have to test it for
// null.
const ToolTableRow* find_tool_row(std::string_view name) {
  // A plain scan in table order, exact and case-sensitive. If two rows shared a name, the first
  // would be returned and the second could not be reached through this lookup, so names have to
  // stay unique.
  for (const auto& row : kRows)
    if (row.name == name) return &row;
  // Also the result for an empty name, since no row is nameless, and for "kavel_land", which the
  // kavel_done description mentions as an alias but which has no row of its own.
  return nullptr;
}

// Here and in the next four predicates the list holds the ops that only read, and whatever is not
// listed is a write. `link`, `relink` and `unlink` give true, as does a call with no op. Add an op
// to a list only if its handler writes nothing, because scheduling and annotations rest on this
// answer.
bool project_call_mutates(const Json& arguments) { return op_mutates(arguments, {"list", "discover"}); }
// The other plan ops, such as `use`, `set` or `milestone`, give true. A slip such as "Next" gives
// true as well, because the comparison is exact.
bool plan_call_mutates(const Json& arguments) { return op_mutates(arguments, {"next", "show", "list"}); }
// {"op":"list","id":"X-1"} gives false; `add`, `edit` and `remove` give true. Only the op is
// looked at, so a missing `id` or `index` does not alter the answer.
bool comment_call_mutates(const Json& arguments) { return op_mutates(arguments, {"list"}); }
// `apply` gives true even when the handler then refuses it over a stale `expected_head`, since
// nothing but the op is examined here.
bool restore_call_mutates(const Json& arguments) { return op_mutates(arguments, {"preview"}); }
// `adr` belongs with the reads because it renders a record as markdown. `edit` and `delete` give
// true with or without `confirm`, which is not consulted here.
bool decision_call_mutates(const Json& arguments) { return op_mutates(arguments, {"show", "list", "adr"}); }
// Runs the other way round from the op-based predicates: an object, whatever its members, counts
// as not mutating, while null, an array or a string gives true. It serves kavel_people_use, whose
// row describes a write to a machine-local binding that leaves the shared store alone. For that
// tool, false therefore means no change to the shared store, not that nothing is written.
bool is_not_object(const Json& arguments) { return !arguments.is_object(); }

// Decides in steps: ops that read in every case, then the lack of a readable op, then the two ops
// whose effect hangs on a further argument. Whatever is left, such as `takeover`, `gc` or an
// unknown op, is a write. The order matters, since the later steps rely on what the earlier ones
// ruled out.
bool admin_call_mutates(const Json& arguments) {
  // Only a false from op_mutates is final. It answers true both for an op outside this list and
  // for no op at all, so a true has to be split up further below.
  if (!op_mutates(arguments, {"inventory", "lint", "preflight"})) return false;
  const Json* op = op_member(arguments);
  // Keeps the `*op` comparisons below from dereferencing null. Past this line `arguments` is known
  // to be an object, so the find calls that follow search its members.
  if (op == nullptr) return true;
  // The handlers read these the same way: only a JSON true heals, and a
  // `side` that is absent, not a string or blank only lists the conflicts.
  if (*op == "doctor") {
    // {"op":"doctor"} gives false and adding "fix":true gives true; "fix":"true" and "fix":1 stay
    // false.
    auto fix = arguments.find("fix");
    // The tests run left to right and each guards the next: the end iterator must not be
    // dereferenced, and get<bool> throws on a value that is not a boolean. This is the same check
    // that true_arg in support.cpp makes.
    return fix != arguments.end() && fix->is_boolean() && fix->get<bool>();
  }
  if (*op == "resolve-store") {
    auto side = arguments.find("side");
    // The type check goes before get_ref, which throws for anything but a string. Trimming makes
    // "" and "  " count as blank, so both give false, while "x" gives true. The word itself is not
    // judged here, so one that the handler cannot use still counts as a write.
    return side != arguments.end() && side->is_string() &&
           !core::trim_unicode_whitespace(side->get_ref<const std::string&>()).empty();
  }
  // A misspelt op such as "Lint" ends here too, as it matches neither the reading list nor the two
  // special cases.
  return true;
}

// Builds the message from the row's fixed text. For kavel_plan with op "next" it reads "Tool
// 'kavel_plan' op 'next' is registered (capability 'plan', core fn model::plan_* (op-dispatched));
// its handler is delivered by MCP-57." The parameter `op` is the one the call selected, while
// row.op is the table's own capability name, so the two must not be swapped.
ToolError not_delivered_error(const ToolTableRow& row, std::string_view op) {
  std::string subject = "Tool '" + std::string(row.name) + "'";
  // An empty op drops this part, and the sentence goes straight from the tool name to "is
  // registered". `op` is a string_view, so it is copied into a string before it is joined.
  if (!op.empty()) subject += " op '" + std::string(op) + "'";
  return ToolError{kHandlerNotDelivered,
                   subject + " is registered (capability '" + std::string(row.op) + "', core fn " +
                       std::string(row.backing) + "); its handler is delivered by " + std::string(row.code) + ".",
                   std::nullopt, false};
}

// Finds the row for the call and hands over to the overload above; the two-argument form cannot
// recurse into this one. Without a row it falls back to a message that names only what the call
// carries. Both paths use the same error code, so a caller can act on the code whichever text it
// gets.
ToolError not_delivered_error(const ToolCall& call) {
  if (const ToolTableRow* row = find_tool_row(call.tool)) return not_delivered_error(*row, call.op);
  // An empty tool name gets this far because no row matches it, and the sentence then opens with
  // "this tool" in place of empty quotes. With tool "x" and op "y" the full text is "Tool 'x' op
  // 'y' is registered but its handler is not delivered yet."
  std::string subject = call.tool.empty() ? std::string("this tool") : "Tool '" + std::string(call.tool) + "'";
  if (!call.op.empty()) subject += " op '" + std::string(call.op) + "'";
  return ToolError{kHandlerNotDelivered, subject + " is registered but its handler is not delivered yet.",
                   std::nullopt, false};
}

}  // namespace mcp
