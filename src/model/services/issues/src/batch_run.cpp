/*
 * Runs a batch from its text to a saved workspace. run_batch reads and parses the commands, checks
 * them in two passes over one BatchValidation, and then either prints a dry run or applies the ops
 * and saves. The first pass handles `new` commands so that their keys and issues exist before the
 * second checks references, edits and plan entries. Changes to the real workspace begin only once
 * every command has passed, and saving happens only if every op was applied.
 */
#include "model/services/issues/batch_run.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>

#include "core/debug_text.hpp"
#include "core/join.hpp"
#include "core/text.hpp"
#include "model/services/issues/issue_edit_refs.hpp"
#include "model/services/issues/service_labels.hpp"
#include "model/services/plans/plan_service_entries.hpp"
#include "model/records/service_text.hpp"
#include "model/store/store_io.hpp"
#include "model/workspace/workspace.hpp"

namespace fs = std::filesystem;

namespace model::services::issues {

using namespace records;
using namespace store;
using namespace workspace;

namespace {

// Shown in the error for an unknown op. It is plain text, so a new op must be added here as well
// as to the comparisons in run_batch.
constexpr std::string_view kValidOps = "new, edit, set, plan_clear, plan_set, plan_add, plan_remove";

std::string prefix(std::size_t index) { return "command[" + num(index) + "]"; }

// Applied here to the project key of a plan reference; it admits the same characters as batch
// keys.
bool key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The id of a set / edit command: present, an issue reference, and the id
// of an issue of the batch's view of the workspace.
core::Result<std::string> command_issue_id(const BatchValidation& v, std::size_t index,
                                           const BatchCommandEntry& entry) {
  // The id is taken exactly as written, neither trimmed nor resolved: @ references work in the
  // links, depends_on and plan fields, not as the target of a set or edit.
  if (!entry.id || entry.id->empty())
    return core::fail(fill("{} op={}: missing required field 'id'", {prefix(index), entry.op}));
  const std::string& id = *entry.id;
  if (!is_issue_ref(id))
    return core::fail(fill("{} op={}: malformed id '{}'", {prefix(index), entry.op, core::shorten_for_message(id)}));
  if (!find_issue(v.workspace.issues, id))
    return core::fail(fill("{} op={}: issue '{}' not found", {prefix(index), entry.op, core::shorten_for_message(id)}));
  return id;
}

// The list a plan command edits: the active named plan's entries, or the
// Backlog when no plan is active or the active one is archived.
std::vector<PlanEntryStore>& active_list(WorkspacePlan& plan) {
  // The result refers into `plan`, so edits through it change the plan directly, and it must not
  // outlive the plan or a change to its list of named plans. An active id that matches no plan
  // also falls through to the Backlog.
  if (plan.named_plans.active_plan_id)
    for (auto& named : plan.named_plans.plans)
      if (named.plan_id == *plan.named_plans.active_plan_id && !named.archived) return named.entries;
  return plan.entries;
}

// Reads standard input when no file is given or the file is "-". Empty input is not an error here;
// it yields empty text for the parser.
core::Result<std::string> read_batch_text(const std::optional<fs::path>& file, std::istream& in) {
  std::ostringstream buffer;
  if (!file || file->native() == "-") {
    buffer << in.rdbuf();
    if (in.bad()) return core::fail(std::string("Failed to read stdin: ") + std::strerror(errno));
    return std::move(buffer).str();
  }
  std::error_code ec;
  // Opening a directory as a stream can succeed on some platforms and fail only on reading, so it
  // is refused by name first. A path that doesn't exist makes is_directory return false through
  // `ec` and is then reported by the open below.
  if (fs::is_directory(*file, ec)) return core::fail("Failed to read " + file->string() + ": Is a directory");
  std::ifstream stream(*file, std::ios::binary);
  if (!stream) return core::fail("Failed to read " + file->string() + ": " + std::strerror(errno));
  buffer << stream.rdbuf();
  if (stream.bad()) return core::fail("Failed to read " + file->string() + ": " + std::strerror(errno));
  return std::move(buffer).str();
}

}  // namespace

// The id is checked before the status, so a command wrong in both reports the id. `done` parses as
// a status but is refused, since an issue is finished by landing it.
core::Result<BatchSetOp> batch_op_set(const BatchValidation& v, std::size_t index, const BatchCommandEntry& entry) {
  CORE_TRY_ASSIGN(id, command_issue_id(v, index, entry));
  if (!entry.status) return core::fail(prefix(index) + " op=set: missing required field 'status'");
  const auto status = parse_issue_status(*entry.status);
  if (!status) return core::fail(prefix(index) + " op=set: " + status.error().message);
  if (*status == IssueStatus::Done)
    return core::fail(fill("{} op=set: use 'kavel land {}' to mark an issue done", {prefix(index), id}));
  return BatchSetOp{std::move(id), *status};
}

// Builds an IssueEdit in which an unset field means "not mentioned in the command". The labels,
// links, depends_on and decisions are checked here; title, description, resolution, file and files
// are passed on as written.
core::Result<BatchEditOp> batch_op_edit(const BatchValidation& v, std::size_t index, const BatchCommandEntry& entry,
                                        std::ostream& notes) {
  CORE_TRY_ASSIGN(id, command_issue_id(v, index, entry));
  IssueEdit edit;
  if (entry.status) {
    const auto status = parse_issue_status(*entry.status);
    if (!status) return core::fail(prefix(index) + " op=edit: " + status.error().message);
    if (*status == IssueStatus::Done)
      return core::fail(prefix(index) + " op=edit: use op=land (or 'kavel land') to mark done");
    edit.status = *status;
  }
  // Keeps absent and empty apart: a missing field stays unset, while a field given as empty text
  // becomes a set list and counts as an update in the `any` test below.
  const auto list = [](const std::optional<std::string>& text) -> std::optional<std::vector<std::string>> {
    if (!text) return std::nullopt;
    return split_comma_list(*text);
  };
  edit.title = entry.title;
  edit.description = entry.description;
  edit.resolution = entry.resolution;
  edit.source_file = entry.file;
  // The field stays set even when every label was stripped, so a command whose labels are all
  // unknown still counts as having something to update.
  if (entry.labels) {
    auto labels = settle_issue_labels(v.labels, split_comma_list(*entry.labels));
    if (!labels) return core::fail(fill("{} op=edit '{}': {}", {prefix(index), id, labels.error().message}));
    if (!labels->unknown.empty())
      notes << "Note: " << prefix(index) << " op=edit '" << id
            << "': unknown label(s) stripped: " << core::join(labels->unknown, ", ") << "\n";
    edit.labels = std::move(labels->registered);
  }
  edit.files = list(entry.files);
  edit.links = list(entry.links);
  edit.depends_on = list(entry.depends_on);
  edit.decision_refs = list(entry.decisions);
  const auto checked = [&](const core::Status& s) -> core::Status {
    if (!s) return core::fail(fill("{} op=edit '{}': {}", {prefix(index), id, s.error().message}));
    return {};
  };
  // Replaces each reference before validating the list, because the validator is given issue ids
  // and not batch keys. Resolver errors already carry the command's position, so only the
  // validator's go through `checked`.
  const auto resolve = [&](std::optional<std::vector<std::string>>& refs, std::string_view field) -> core::Status {
    if (!refs) return {};
    for (auto& ref : *refs) {
      CORE_TRY_ASSIGN(resolved, resolve_symbolic_ref(v.keys, index, field, ref));
      ref = std::move(resolved);
    }
    return checked(validate_issue_refs(v.workspace, id, field, *refs));
  };
  CORE_TRY(resolve(edit.links, "links"));
  CORE_TRY(resolve(edit.depends_on, "depends_on"));
  // Decision references skip the @ step: batch keys map to issue ids only.
  if (edit.decision_refs) CORE_TRY(checked(validate_decision_refs(v.workspace, *edit.decision_refs)));
  // Every field of the edit that can be set above has to appear here, or a command giving only
  // that field would be refused as empty.
  const bool any = edit.title || edit.description || edit.resolution || edit.source_file || edit.labels ||
                   edit.files || edit.links || edit.depends_on || edit.decision_refs || edit.status;
  if (!any)
    return core::fail(fill("{} op=edit '{}': no fields to update; provide at least one field", {prefix(index), id}));
  return BatchEditOp{std::move(id), std::move(edit)};
}

// Turns the `refs` or `id` of plan_set, plan_add or plan_remove into local plan entries, in the
// order written. The first bad reference refuses the whole command. `op` is used in messages and
// to choose the wording for a removal.
core::Result<std::vector<plans::PlanEntry>> plan_checks_refs(const BatchValidation& v, std::size_t index,
                                                             const BatchCommandEntry& entry, std::string_view op) {
  const std::string head = prefix(index) + " op=" + std::string(op);
  // What the refusal says could not be done: a remove is not an add.
  const bool removing = op == "plan_remove";
  const auto cannot = [&](std::string_view key, std::string_view id, std::string_view why) {
    return core::fail(fill(removing ? "{}: cannot remove {}/{} from plan: {}" : "{}: cannot add {}/{} to plan: {}",
                           {head, std::string(key), std::string(id), std::string(why)}));
  };
  // `refs` wins when both fields are present, and a present but empty `refs` is an error rather
  // than a fall back to `id`. A plan_set can therefore not empty a plan; plan_clear does that.
  std::vector<std::string> refs;
  if (entry.refs) {
    refs = split_comma_list(*entry.refs);
    if (refs.empty()) return core::fail(head + ": 'refs' must not be empty");
  } else {
    if (!entry.id || is_blank(*entry.id))
      return core::fail(head + ": provide 'refs' or 'id' with at least one plan ref");
    refs.emplace_back(trim_text(*entry.id));
  }
  std::vector<plans::PlanEntry> entries;
  for (const auto& written : refs) {
    // Works on a copy so that the parse error below can quote the reference as the user wrote it.
    std::string text = written;
    if (text.starts_with('@')) {
      CORE_TRY_ASSIGN(resolved, resolve_symbolic_ref(v.keys, index, op, text));
      text = std::move(resolved);
    }
    text = std::string(trim_text(text));
    // A bare id means the local project: "FIX-01" becomes "local/FIX-01". A key that resolved to
    // an issue id takes the same path.
    if (text.find('/') == std::string::npos) text = "local/" + text;
    const auto parsed = plans::parse_plan_ref(text);
    if (!parsed) return core::fail(fill("{}: invalid plan ref '{}'", {head, core::shorten_for_message(written)}));
    const std::string key(trim_text(parsed->project_key));
    const std::string& id = parsed->issue_id;
    if (key.empty() || !std::ranges::all_of(key, key_char))
      return core::fail(fill("{}: invalid plan ref '{}/{}': project key is malformed",
                             {head, core::shorten_for_message(parsed->project_key), core::shorten_for_message(id)}));
    if (!is_issue_ref(id))
      return core::fail(fill("{}: invalid plan ref '{}/{}': issue id is malformed",
                             {head, core::shorten_for_message(parsed->project_key), core::shorten_for_message(id)}));
    // Both halves are checked for form first, so a well-formed reference to another project gets
    // this message and not a complaint about its spelling.
    if (key != "local") return cannot(parsed->project_key, id, "plan ownership is local");
    // Looks in the validation state, which already holds the issues of this batch's `new`
    // commands.
    const WorkspaceIssue* issue = find_issue(v.workspace.issues, id);
    if (!issue) return cannot("local", id, "local issue not found");
    if (issue->status == IssueStatus::Done) return cannot("local", id, "done issues do not belong in the live sequence");
    plans::PlanEntry e{"local", id};
    // Repeats are dropped after normalizing, so "FIX-01,local/FIX-01" yields one entry, at the
    // place of the first.
    if (std::ranges::find(entries, e) == entries.end()) entries.push_back(std::move(e));
  }
  return entries;
}

// Tries each alternative in turn and takes the rest to be a plan list; std::get throws if the op
// holds anything else, so a new kind of op needs its own branch here and in apply_batch_commands.
std::string batch_op_summary(const BatchOp& op) {
  if (const auto* n = std::get_if<BatchNewOp>(&op)) return batch_new_summary(n->issue, n->key);
  if (const auto* e = std::get_if<BatchEditOp>(&op)) return batch_edit_summary(e->id, e->edit);
  if (const auto* s = std::get_if<BatchSetOp>(&op)) return batch_set_summary(s->id, s->status);
  const auto& p = std::get<BatchPlanListOp>(op);
  return batch_plan_summary(p.op, p.entries);
}

// Applies the ops in file order and adds one line for each. `ops[i]` must come from `commands[i]`,
// because a set line prints the command's own status text. A failed op doesn't stop the ones after
// it; the caller decides what a failed line means. Nothing is saved here.
BatchApplyOutcome apply_batch_commands(Workspace& ws, const std::vector<BatchCommandEntry>& commands,
                                       std::vector<BatchOp> ops) {
  BatchApplyOutcome outcome;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    auto& op = ops[i];
    if (auto* n = std::get_if<BatchNewOp>(&op)) {
      // A new active issue takes the place of the one active before it.
      const bool exists = find_issue(ws.issues, n->issue.id) != nullptr;
      // If the id is taken, apply_batch_new will refuse the issue, so the current active one must
      // keep its status. The demotion comes before the push so that it can't reach the new issue.
      if (!exists && n->issue.status == IssueStatus::Active)
        for (auto& other : ws.issues)
          if (other.status == IssueStatus::Active) other.status = IssueStatus::Backlog;
      outcome.lines.push_back(apply_batch_new(ws.issues, std::move(*n)));
    } else if (auto* e = std::get_if<BatchEditOp>(&op)) {
      std::string line = "[OK]   edit     " + e->id;
      join_list_field(line, e->edit);
      if (auto s = update_issue(ws.issues, e->id, e->edit); !s)
        outcome.lines.push_back({"[FAIL] edit     " + e->id + ": " + s.error().message, false});
      else
        outcome.lines.push_back({std::move(line), true});
    } else if (auto* s = std::get_if<BatchSetOp>(&op)) {
      // A set is an edit with only the status filled in, so both ops go through update_issue.
      IssueEdit edit;
      edit.status = s->status;
      if (auto r = update_issue(ws.issues, s->id, std::move(edit)); !r)
        outcome.lines.push_back({"[FAIL] set      " + s->id + ": " + r.error().message, false});
      else
        outcome.lines.push_back({"[OK]   set      " + s->id + " \u2192 " + commands[i].status.value_or(""), true});
    } else {
      auto& p = std::get<BatchPlanListOp>(op);
      // The plan is loaded at the first plan op and kept in the outcome, so later plan ops build
      // on earlier ones. Without a plan op it stays unset, which tells run_batch to save without a
      // plan.
      if (!outcome.plan) outcome.plan = workspace::load_plan_state(ws.root);
      auto& list = active_list(*outcome.plan);
      // Counts the references the command named after repeats were dropped, not the entries the
      // list gained or lost.
      const std::string count = num(p.entries.size());
      switch (p.op) {
        case BatchPlanOp::Clear:
          list.clear();
          outcome.lines.push_back({"[OK]   plan_clear", true});
          break;
        case BatchPlanOp::Set:
          list.clear();
          for (const auto& entry : p.entries) workspace::append_to_plan(list, entry.project_key, entry.issue_id);
          outcome.lines.push_back({"[OK]   plan_set  " + count + " entries", true});
          break;
        case BatchPlanOp::Add:
          for (const auto& entry : p.entries) workspace::append_to_plan(list, entry.project_key, entry.issue_id);
          outcome.lines.push_back({"[OK]   plan_add  " + count + " entries", true});
          break;
        case BatchPlanOp::Remove:
          for (const auto& entry : p.entries) workspace::remove_plan_entry(list, entry.project_key, entry.issue_id);
          outcome.lines.push_back({"[OK]   plan_remove " + count + " entries", true});
          break;
      }
    }
  }
  return outcome;
}

// Order matters throughout: parsing and the version test come before any check, the checks before
// the dry-run exit, and that exit before the first change to `ws`. Reports go to `out`; label
// notes and refused commands go to `err`.
core::Status run_batch(Workspace& ws, const std::optional<fs::path>& file, bool dry_run, std::istream& in,
                       std::ostream& out, std::ostream& err) {
  CORE_TRY_ASSIGN(text, read_batch_text(file, in));
  auto parsed = records::batch_file::parse_batch_file(text);
  if (!parsed) return core::fail("Invalid batch TOML: " + parsed.error().message);
  if (parsed->version != 1)
    return core::fail("Unsupported batch version " + std::to_string(parsed->version) +
                      "; only version 1 is supported");
  const auto& commands = parsed->command;
  // An empty batch is a success and returns before the label registry is looked up or anything is
  // saved.
  if (commands.empty()) {
    out << "Batch is empty \u2014 nothing to do.\n";
    return {};
  }

  // The checks add new issues and demote active ones in this separate workspace, so a refused
  // batch or a dry run leaves the issues of `ws` as they were.
  BatchValidation v{workspace_from_collections(ws.root, ws.collections()), {}, {}};
  // The store's own labels are used when it can be opened and lists at least one; otherwise the
  // catalog's stand in, and a store that can't be opened is not reported here.
  if (auto meta = open_store_meta(ws.root); meta && !meta->labels.entries.empty())
    v.labels = meta->labels;
  else
    v.labels = catalog_label_registry();

  // Collects a message per refused command instead of stopping, so the user sees the faults of a
  // whole pass at once. The second pass runs only when the first found none, so the list stays in
  // command order.
  std::vector<std::pair<std::size_t, std::string>> failures;
  std::vector<std::optional<PendingBatchNew>> pending(commands.size());
  // First pass: with command[0] an edit linking to "@a" and command[1] a new with key "a", the key
  // is known by the time command[0] is checked below. Unknown ops are also caught here, which is
  // why the last `else` of the second pass can only be plan_remove.
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const std::string& op = commands[i].op;
    if (op == "new") {
      auto p = check_batch_new(v, i, commands[i], err);
      if (!p)
        failures.emplace_back(i, p.error().message);
      else
        pending[i] = std::move(*p);
    } else if (op != "edit" && op != "set" && op != "plan_clear" && op != "plan_set" && op != "plan_add" &&
               op != "plan_remove") {
      failures.emplace_back(
          i, fill("{}: unknown op '{}'; valid ops: {}", {prefix(i), core::shorten_for_message(op), kValidOps}));
    }
  }

  std::vector<BatchOp> ops;
  if (failures.empty()) {
    // Second pass: each command adds either one op or one failure. If there are no failures, `ops`
    // has the same length and order as `commands`, which both the dry run and the apply step rely
    // on.
    for (std::size_t i = 0; i < commands.size(); ++i) {
      const auto& entry = commands[i];
      // Generic because each check returns its own op type; the value is converted to a BatchOp as
      // it is stored.
      const auto record = [&](auto result) {
        if (!result)
          failures.emplace_back(i, result.error().message);
        else
          ops.emplace_back(std::move(*result));
      };
      const auto plan_list = [&](BatchPlanOp kind) -> core::Result<BatchPlanListOp> {
        CORE_TRY_ASSIGN(entries, plan_checks_refs(v, i, entry, entry.op));
        return BatchPlanListOp{kind, std::move(entries)};
      };
      // `pending[i]` holds a value for every `new` command here, as a refused one would have kept
      // this pass from running.
      if (entry.op == "new")
        record(check_batch_refs(v, i, entry, std::move(*pending[i])));
      else if (entry.op == "set")
        record(batch_op_set(v, i, entry));
      else if (entry.op == "edit")
        record(batch_op_edit(v, i, entry, err));
      else if (entry.op == "plan_clear")
        ops.emplace_back(BatchPlanListOp{BatchPlanOp::Clear, {}});
      else if (entry.op == "plan_set")
        record(plan_list(BatchPlanOp::Set));
      else if (entry.op == "plan_add")
        record(plan_list(BatchPlanOp::Add));
      else
        record(plan_list(BatchPlanOp::Remove));
    }
  }

  if (!failures.empty()) {
    for (const auto& [index, message] : failures) {
      // A check's message names its command itself; the line names it once.
      std::string_view text = message;
      const std::string head = prefix(index);
      // "command[0] op=set: x" prints as "[FAIL] command[0]: op=set: x", and "command[0]: y" as
      // "[FAIL] command[0]: y". The closing bracket is part of the head, so command[1] is not
      // mistaken for the start of command[10].
      if (text.starts_with(head)) {
        text.remove_prefix(head.size());
        text = text.starts_with(": ") ? text.substr(2) : core::trim_start(text, " ");
      }
      err << "[FAIL] " << head << ": " << text << "\n";
    }
    err.flush();
    return core::fail("Batch rejected: " + num(failures.size()) + " of " + num(commands.size()) +
                      " command(s) failed validation");
  }

  // A dry run has passed the same checks as a real one, but it does not call update_issue or
  // apply_batch_new, so failures found only on applying don't show in it.
  if (dry_run) {
    out << "Dry run: " << commands.size() << " command(s) validated, no changes written.\n";
    for (std::size_t i = 0; i < ops.size(); ++i)
      out << "[DRY]  " << prefix(i) << " " << batch_op_summary(ops[i]) << "\n";
    return {};
  }

  auto applied = apply_batch_commands(ws, commands, std::move(ops));
  std::size_t failed = 0;
  for (const auto& line : applied.lines) {
    out << line.line << "\n";
    if (!line.applied) ++failed;
  }
  // One failed line keeps the whole batch from being saved, including ops already reported as OK.
  // `ws` still holds their changes in memory, so a caller must not save it after this error.
  if (failed > 0) return core::fail(num(failed) + " command(s) failed during apply");
  // The plan is passed along only if a plan op loaded one.
  CORE_TRY(applied.plan ? save_workspace(ws, SaveOptions::with_plan(*applied.plan)) : save_workspace(ws));
  out << "Batch applied: " << applied.lines.size() << " command(s) committed.\n";
  return {};
}

}  // namespace model::services::issues
