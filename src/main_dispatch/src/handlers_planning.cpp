/*
 * Runs the plan, decision, version, milestone, epic, roadmap and charter commands: a branch is
 * picked for the parsed command, calls into the model services, writes to the given streams and
 * returns 0 or 1. Plan edits and charter changes go to services that take the root path and leave
 * the caller's Workspace alone. New and edited decisions, milestones and epics are changed in that
 * Workspace first and then written by save_then. A branch that edits it in memory must therefore
 * end in save_then, and one that fails earlier must return before it.
 */
#include "main_dispatch/handlers_planning.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/fs.hpp"
#include "core/join.hpp"
#include "core/time.hpp"
#include "core/utf8.hpp"
#include "model/services/issues/service_status_words.hpp"
#include "model/services/decisions/adr.hpp"
#include "model/services/decisions/charter_service.hpp"
#include "model/services/releases/milestone_service.hpp"
#include "model/services/releases/roadmap_service.hpp"
#include "model/services/decisions/decision_service.hpp"
#include "model/services/decisions/decision_service_draft.hpp"
#include "model/services/plans/plan_next.hpp"
#include "model/services/plans/plan_service.hpp"
#include "model/services/plans/plan_service_entries.hpp"
#include "model/services/plans/plan_service_generate.hpp"
#include "model/services/issues/service_issue_ops.hpp"
#include "model/services/issues/service_labels.hpp"
#include "model/services/releases/version_service.hpp"
#include "model/workspace/workspace_ops.hpp"
#include "model/records/service_text.hpp"

namespace main_dispatch {
namespace fs = std::filesystem;
using namespace model::services::plans;
namespace decisions = model::services::decisions;
namespace releases = model::services::releases;

namespace {

constexpr int kOk = 0;
constexpr int kFail = 1;

// Joins the lambdas of a visit into one object whose call operators form a single overload set, so
// std::visit picks the branch by the command's type. A command type that no branch accepts does
// not compile, and the branches must all return the same type, here int.
template <class... Ts>
struct overloaded : Ts... {
  using Ts::operator()...;
};

// Returns the failure code after printing, so a caller can report and leave in one statement.
int fail(std::ostream& err, std::string_view message) {
  err << "Error: " << message << "\n";
  return kFail;
}

// The caller builds the success line before the outcome is known; it is printed only when the
// status is good. This suits commands whose service returns nothing but success or an error.
int status_of(const core::Status& s, std::ostream& out, std::ostream& err, std::string_view success_line) {
  if (!s) return fail(err, s.error().message);
  out << success_line << "\n";
  return kOk;
}


std::string queue_word(ExecutionState state) { return std::string(model::services::plans::execution_state_word(state)); }

// Resolves the entries against an index built from the store at root, then prints a numbered row
// for each one. An entry whose issue is not in the index is still shown, marked as missing, so the
// user can see it and remove it.
void render_plan_listing(const fs::path& root, const std::vector<PlanEntry>& entries, std::ostream& out) {
  if (entries.empty()) {
    out << "Plan is empty. Add entries with: kavel plan add local/ISS-42\n";
    return;
  }
  auto index = build_plan_issue_index(root);
  auto rows = resolve_plan_entries(local_issue_table(index), entries);
  std::size_t n = 0;
  for (const auto& row : rows) {
    // Counted before the lookup, so a missing issue keeps its number: if the second of three is
    // not found, the rows still read 1, 2, 3.
    ++n;
    auto summary = lookup_plan_issue(index, row.project_key, row.issue_id);
    if (!summary) {
      out << n << ". [?][MISSING] " << row.project_key << "/" << row.issue_id << " — (not found)\n";
      continue;
    }
    out << n << ". [" << model::services::issues::status_word_upper(summary->status) << "]["
        << queue_word(summary->execution_state) << "] " << row.project_key << "/" << row.issue_id << " — "
        << summary->title;
    if (!summary->blocked_by.empty()) out << " blocked by " << core::join(summary->blocked_by, ", ");
    out << "\n";
  }
}

// Gives the active named plan's entries, or the Backlog's when no named plan is active. The
// reference points into state, so state must outlive its use.
const std::vector<PlanEntry>& shown_entries(const PlanState& state) {
  const auto* active = active_named_plan(state);
  return active ? active->entries : state.entries;
}

int plan_show(const fs::path& root, std::ostream& out, std::ostream& err) {
  auto state = load_plan_state_checked(root);
  if (!state) return fail(err, state.error().message);
  // The hint depends on whether named plans exist, not on whether one is active. With named plans
  // but none active, the Backlog entries are listed.
  if (state->named_plans.empty()) {
    out << "No active plan. Use `kavel plan new-plan <name>` to create one.\n";
    return kOk;
  }
  out << "Active plan: " << active_plan_name(*state) << "\n";
  render_plan_listing(root, shown_entries(*state), out);
  return kOk;
}

int plan_next_command(const fs::path& root, std::ostream& out, std::ostream& err) {
  auto state = load_plan_state_checked(root);
  if (!state) return fail(err, state.error().message);
  // The choice is made from the plan state loaded above and a freshly built issue index. Finding
  // nothing is a normal answer, so the branch below returns kOk.
  auto item = plan_next_in(*state, build_plan_issue_index(root));
  if (!item) {
    // Separates a plan without entries from one whose entries offer nothing to work on, judged by
    // the same list that plan show prints.
    out << (shown_entries(*state).empty() ? "Plan is empty.\n" : "No ready plan item (all items are done or blocked).\n");
    return kOk;
  }
  out << "Next plan item:\n";
  // At most one note is printed, and the order sets its priority: pressure from an urgent issue
  // first, then an item pulled from another plan, then the Backlog fallback. An ordinary item of
  // the active plan gets none.
  if (item->urgent_via)
    out << "  note:   raised by urgent pressure — unblocks urgent " << *item->urgent_via << " (DEC-90)\n";
  else if (item->cross_plan)
    out << "  note:   urgent interrupt — pulled across plans from '" << item->source_plan << "' (DEC-90)\n";
  else if (item->from_fallback)
    out << "  note:   active plan has no ready item — next is from Backlog\n";
  out << "  ref:    " << item->project_key << "/" << item->issue_id << "\n"
      << "  title:  " << item->title << "\n"
      << "  status: " << model::services::issues::status_word_upper(item->status) << "\n"
      << "  queue:  " << queue_word(item->execution_state) << "\n"
      << "  tier:   " << item->tier.value_or("(none)") << "\n"
      << "  plan:   " << item->source_plan << "\n";
  return kOk;
}

int plan_list(const model::workspace::Workspace& ws, bool all, std::ostream& out, std::ostream& err) {
  auto loaded = load_plan_state_checked(ws.root);
  if (!loaded) return fail(err, loaded.error().message);
  // Moved into a local, because the listing adjusts the active plan for display and leaves the
  // stored state as it is.
  auto state = std::move(*loaded);
  FinishedMap finished;
  // Declined and superseded issues count as finished here along with done ones, so they do not
  // keep a plan open.
  for (const auto& issue : ws.issues)
    finished[issue.id] = issue.status == model::records::IssueStatus::Done ||
                         issue.status == model::records::IssueStatus::Declined || issue.superseded_by.has_value();
  // Shown, never saved: a completed plan is not listed as active.
  (void)clear_completed_active_plan(state, finished);
  // If the active id no longer finds a plan, it is dropped, so the star goes to the Backlog line
  // instead of to no line.
  if (state.active_plan_id && !active_named_plan(state)) state.active_plan_id.reset();
  out << (state.active_plan_id ? " " : "*") << " Backlog (" << state.entries.size() << " items)\n";
  for (const auto& plan : state.named_plans) {
    if (plan.archived && !all) continue;
    // The emptiness test is needed because all_of is true for an empty range, which would mark a
    // new plan complete. An entry with a result other than Finished keeps the plan open.
    bool complete = !plan.entries.empty() && std::ranges::all_of(plan.entries, [&](const PlanEntry& e) {
      return plan_entry_finished(finished, e.project_key, e.issue_id) == EntryFinished::Finished;
    });
    // An empty active id equals no plan id, so with the Backlog active each named plan gets a
    // blank here instead of a star.
    out << (state.active_plan_id == plan.plan_id ? "*" : " ") << " " << plan.name << " (" << plan.entries.size()
        << " items)" << (complete ? " — complete" : "") << (plan.archived ? " [archived]" : "") << "\n";
  }
  return kOk;
}

// Handles the six commands that change a plan's entries. The types are tried one after another,
// and clear has no test of its own: it is what remains at the end. A new entry command routed here
// needs its own branch above that point, or it would clear the plan.
int plan_edit_entries(const model::workspace::Workspace& ws, const cli::plan::Command& command, std::ostream& out,
                      std::ostream& err) {
  const auto& root = ws.root;
  auto pair = [](const PlanEntry& e) { return e.project_key + "/" + e.issue_id; };
  if (const auto* add = std::get_if<cli::plan::Add>(&command)) {
    // The anchor is optional for add. --after is tested first, so it would win if both were set.
    std::optional<PlanAnchor> anchor;
    if (add->after) anchor = PlanAnchor{*add->after, AnchorSide::After};
    else if (add->before) anchor = PlanAnchor{*add->before, AnchorSide::Before};
    auto r = plan_add(root, add->id, anchor);
    if (!r) return fail(err, r.error().message);
    // With an anchor, changed tells a real insertion from an entry that was already in the plan.
    // The second case is not moved, and the message points to plan move for that.
    if (!anchor)
      out << "Added " << pair(r->entry) << " to plan '" << r->plan_name << "'.\n";
    else if (r->changed)
      out << "Added " << pair(r->entry) << (anchor->side == AnchorSide::After ? " after " : " before ") << anchor->ref
          << " in plan '" << r->plan_name << "'.\n";
    else
      out << pair(r->entry) << " is already in plan '" << r->plan_name
          << "'; left in place (use plan move to reorder).\n";
    return kOk;
  }
  if (const auto* move = std::get_if<cli::plan::Move>(&command)) {
    // Unlike add, move means nothing without a place to move to, so a missing anchor is an error.
    // The check also guards the next statement, which reads before whenever after is absent.
    if (!move->after && !move->before) return fail(err, "specify --after <id> or --before <id>");
    PlanAnchor anchor = move->after ? PlanAnchor{*move->after, AnchorSide::After}
                                    : PlanAnchor{*move->before, AnchorSide::Before};
    auto r = plan_move(root, move->id, anchor);
    if (!r) return fail(err, r.error().message);
    out << "Moved " << pair(r->entry) << (anchor.side == AnchorSide::After ? " after " : " before ") << anchor.ref
        << " in plan '" << r->plan_name << "'.\n";
    return kOk;
  }
  if (const auto* remove = std::get_if<cli::plan::Remove>(&command)) {
    auto r = plan_remove(root, remove->id);
    if (!r) return fail(err, r.error().message);
    // Removing an entry that is not there succeeds with a different message, since the plan is
    // already as the user wants it.
    if (r->changed)
      out << "Removed " << pair(r->entry) << " from plan '" << r->plan_name << "'.\n";
    else
      out << "Entry " << pair(r->entry) << " not found in plan.\n";
    return kOk;
  }
  if (const auto* set = std::get_if<cli::plan::Set>(&command)) {
    auto r = plan_set(root, set->ids);
    if (!r) return fail(err, r.error().message);
    out << "Plan '" << r->plan_name << "' replaced.\n";
    // The replacement stands and the command succeeds; the warning goes to err because the plan
    // kept its name while none of its old entries did.
    if (r->replaced_all)
      err << "Warning: plan '" << r->plan_name
          << "' now holds an entirely different id set; its name may no longer describe its contents. Relabel with: "
             "kavel plan rename <new-name>\n";
    return kOk;
  }
  if (const auto* populate = std::get_if<cli::plan::Populate>(&command)) {
    auto r = plan_populate(root, populate->labels);
    if (!r) return fail(err, r.error().message);
    // The result is a pair: the plan's name first, the number of issues added second.
    out << "Plan '" << r->first << "' prepended with " << r->second << " live issue(s) in dependency-safe order.\n";
    return kOk;
  }
  // clear: a failure is reported and is a failure.
  if (auto state = load_plan_state_checked(root); !state) {
    // The state is loaded only to find out whether it can be read; the value itself is not used.
    // Both failures of clear are printed with their own wording instead of through fail, so they
    // have no "Error: " in front.
    err << "Failed to clear plan: " << state.error().message << "\n";
    return kFail;
  }
  // On success the call returns the name of the plan it cleared, which the message needs.
  auto name = plan_clear(root);
  if (!name) {
    err << "Failed to clear plan: " << name.error().message << "\n";
    return kFail;
  }
  out << "Plan '" << *name << "' cleared.\n";
  return kOk;
}

// The kind is parsed before text is generated, so an unknown word costs no work. The rebalance
// command comes through here as well, with its kind fixed, and the text is printed without an
// added line end.
int plan_generate_command(const model::workspace::Workspace& ws, std::string_view kind, std::ostream& out,
                          std::ostream& err) {
  auto parsed = parse_plan_generate_kind(kind);
  if (!parsed) return fail(err, parsed.error().message);
  auto text = plan_generate(ws, *parsed);
  if (!text) return fail(err, text.error().message);
  out << *text;
  return kOk;
}

// ---- decisions --------------------------------------------------------------------------------

core::Result<std::optional<std::string>> section_arg(std::string_view name, const std::optional<std::string>& text,
                                                     const std::optional<fs::path>& file) {
  // The result has three forms: an error when both sources are given or the file cannot be read, a
  // text, or an empty optional for a section that was not mentioned. decision edit depends on the
  // difference between the last two, since an empty text is still a given value.
  if (text && file)
    return core::fail("Provide --" + std::string(name) + " or --" + std::string(name) + "-file, not both");
  if (text) return text;
  if (file) {
    CORE_TRY_ASSIGN(read, core::read_input_text_file(*file, "--" + std::string(name) + "-file",
                                                     "Failed to read " + std::string(name) + " file " + file->string()));
    return std::optional<std::string>(std::move(read));
  }
  return std::optional<std::string>{};
}

// The values are known only by position, from 0 for decision to 7 for supporting-note, in the
// order of the table in resolve_sections. The new and edit commands read them by these numbers, so
// a change of order must be made in all three places.
struct ResolvedSections {
  std::array<std::optional<std::string>, 8> values;
};

core::Result<ResolvedSections> resolve_sections(const cli::decision::Sections& s) {
  ResolvedSections r;
  // The table holds pointers to the parsed arguments, so no text is copied until a section is
  // resolved. Each name also forms the option names in error messages: "rule" yields --rule and
  // --rule-file.
  const std::array<std::tuple<std::string_view, const std::optional<std::string>*, const std::optional<fs::path>*>, 8>
      table = {{{"decision", &s.decision, &s.decision_file},
                {"problem", &s.problem, &s.problem_file},
                {"scope", &s.scope, &s.scope_file},
                {"rule", &s.rule, &s.rule_file},
                {"consequences", &s.consequences, &s.consequences_file},
                {"alternatives-rejected", &s.alternatives_rejected, &s.alternatives_rejected_file},
                {"operational-impact", &s.operational_impact, &s.operational_impact_file},
                {"supporting-note", &s.supporting_note, &s.supporting_note_file}}};
  // Sections are read in table order and the first failure ends the function, so the caller gets
  // all eight slots or an error, not a partly filled set.
  for (std::size_t i = 0; i < table.size(); ++i) {
    auto [name, text, file] = table[i];
    CORE_TRY_ASSIGN(value, section_arg(name, *text, *file));
    r.values[i] = std::move(value);
  }
  return r;
}

// Splits at commas, trims each piece and drops empty ones: "a, ,b," gives "a" and "b". An option
// that was not given yields an empty list, the same as an empty value, so callers that care must
// test the optional themselves.
std::vector<std::string> split_list(const std::optional<std::string>& text) {
  std::vector<std::string> out;
  if (!text) return out;
  std::string_view rest = *text;
  while (true) {
    auto comma = rest.find(',');
    // When no comma is left, the length is npos and substr takes the rest, so the last piece
    // passes through the same trimming as the others.
    auto part = core::trim_unicode_whitespace(rest.substr(0, comma));
    if (!part.empty()) out.emplace_back(part);
    // This must come before the prefix is cut: npos + 1 wraps to 0, nothing would be removed, and
    // the loop would not end.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return out;
}

// Accepts the three status words in any ASCII letter case and with whitespace around them, so "
// Accepted " is read as accepted. The error message shows the word as trimmed and lower-cased.
core::Result<model::records::DecisionStatus> parse_decision_status(std::string_view text) {
  std::string word(core::trim_unicode_whitespace(text));
  for (auto& c : word)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  if (word == "proposed") return model::records::DecisionStatus::Proposed;
  if (word == "accepted") return model::records::DecisionStatus::Accepted;
  if (word == "superseded") return model::records::DecisionStatus::Superseded;
  return core::fail("Unknown decision status '" + word + "'; expected: proposed, accepted, superseded");
}

// Unknown tags are dropped with a note; too many is an error.
core::Result<std::vector<std::string>> strip_unknown_tags(std::vector<std::string> tags, std::ostream& err) {
  // The checked labels come back as a pair: the known ones, which are returned, and the unknown
  // ones, which are only named in the note. The caller gets a good result even if each label was
  // unknown, and then the list is empty.
  CORE_TRY_ASSIGN(split, decisions::check_decision_labels(std::move(tags)));
  if (!split.second.empty())
    err << "Note: unknown decision label(s) stripped: " << core::join(split.second | core::skip_leading_empty, ", ")
        << ". Valid: " << decisions::decision_label_list() << "\n";
  return split.first;
}

bool is_dec_id(std::string_view id) {
  // "DEC-7" passes; "dec-7", "DEC-7a" and "DEC-" do not. The size test is needed for the last one,
  // because all_of over no digits is true.
  if (!id.starts_with("DEC-") || id.size() == 4) return false;
  return std::ranges::all_of(id.substr(4), [](char c) { return c >= '0' && c <= '9'; });
}

// Returns a pointer into ws.decisions, or null when no record has the id. It is good only until
// the vector grows or shrinks; through it, callers change the record that save_then writes.
model::workspace::Decision* find_decision(model::workspace::Workspace& ws, std::string_view id) {
  auto it = std::ranges::find(ws.decisions, id, &model::workspace::Decision::decision_id);
  return it == ws.decisions.end() ? nullptr : &*it;
}

int save_then(model::workspace::Workspace& ws, std::ostream& out, std::ostream& err, std::string_view line) {
  // The line is printed only after the save has succeeded, so a change that was not stored is not
  // announced as done. After a failed save the workspace in memory still holds the change.
  if (auto saved = model::workspace::save_workspace(ws); !saved) return fail(err, saved.error().message);
  out << line << "\n";
  return kOk;
}

// Sections, status and tags are read in turn before a record is made, and each failure returns
// with ws as it was. The new record joins ws.decisions only at the end, just before the save.
int decision_new_command(model::workspace::Workspace& ws, const cli::decision::New& args, std::ostream& out,
                         std::ostream& err) {
  auto sections = resolve_sections(args.sections);
  if (!sections) return fail(err, sections.error().message);
  // An empty status argument stands for proposed.
  auto status = parse_decision_status(args.status.empty() ? "proposed" : args.status);
  if (!status) return fail(err, status.error().message);
  auto tags = strip_unknown_tags(split_list(args.tags), err);
  if (!tags) return fail(err, tags.error().message);
  decisions::NewDecision input;
  input.title = args.title;
  auto& v = sections->values;
  // The index follows the order of ResolvedSections. A section that was not given becomes empty
  // text here, while the edit command keeps it as not given.
  input.decision = v[0].value_or("");
  input.problem = v[1].value_or("");
  input.scope = v[2].value_or("");
  input.rule = v[3].value_or("");
  input.consequences = v[4].value_or("");
  input.alternatives_rejected = v[5].value_or("");
  input.operational_impact = v[6].value_or("");
  input.supporting_note = v[7].value_or("");
  input.related_issues = split_list(args.issues);
  input.related_files = split_list(args.files);
  input.tags = std::move(*tags);
  input.status = *status;
  auto created = decisions::decision_new(ws, input, core::now_rfc3339());
  if (!created) return fail(err, created.error().message);
  // The id is copied before the record is moved into the workspace, because the message needs it
  // afterwards. decision_new returns the record without placing it, so the push_back is what makes
  // the save include it.
  auto id = created->decision_id;
  ws.decisions.push_back(std::move(*created));
  return save_then(ws, out, err, "Created decision [" + id + "]");
}

int decision_edit_command(model::workspace::Workspace& ws, const cli::decision::Edit& args, std::ostream& out,
                          std::ostream& err) {
  auto sections = resolve_sections(args.sections);
  if (!sections) return fail(err, sections.error().message);
  // Only the form of the id is checked here; an id of the right form goes to decision_edit, which
  // reports its own failure.
  if (!is_dec_id(args.id)) return fail(err, "'" + args.id + "' is not a valid decision ID (expected DEC-N)");
  // A field counts as given when its option is present, even with an empty value, so an edit that
  // only empties a section is allowed. Without a single field the command fails and saves nothing.
  const bool no_field = !args.title && !args.tags && !args.issues && !args.files &&
                        std::ranges::none_of(sections->values, [](const auto& v) { return v.has_value(); });
  if (no_field)
    return fail(err, "decision edit " + args.id +
                         " needs at least one field option (such as --title or --decision); nothing was changed");
  decisions::DecisionEdit edit;
  edit.title = args.title;
  auto& v = sections->values;
  // The optionals are copied as they are, so a section that was not mentioned reaches
  // decision_edit without a value and is not confused with one set to empty text.
  edit.decision = v[0];
  edit.problem = v[1];
  edit.scope = v[2];
  edit.rule = v[3];
  edit.consequences = v[4];
  edit.alternatives_rejected = v[5];
  edit.operational_impact = v[6];
  edit.supporting_note = v[7];
  // The option is tested before the list is split, because split_list gives an empty list for both
  // an absent and an empty value. Without the test, an edit of the title alone would also hand
  // over empty tags, issues and files.
  if (args.tags) {
    auto tags = strip_unknown_tags(split_list(args.tags), err);
    if (!tags) return fail(err, tags.error().message);
    edit.tags = std::move(*tags);
  }
  if (args.issues) edit.related_issues = split_list(args.issues);
  if (args.files) edit.related_files = split_list(args.files);
  if (auto s = decisions::decision_edit(ws.decisions, args.id, edit); !s) return fail(err, s.error().message);
  return save_then(ws, out, err, "Updated [" + args.id + "]");
}

int decision_list_command(const model::workspace::Workspace& ws, const cli::decision::List& args, std::ostream& out) {
  // An empty store gets its own message, apart from the one at the end for filters that match
  // nothing.
  if (ws.decisions.empty()) {
    out << "No decision records.\n";
    return kOk;
  }
  // The label matches a tag exactly; the text, lower-cased in full Unicode,
  // is searched in the id, title, the eight sections and the tags.
  const std::optional<std::string> needle =
      args.text ? std::optional<std::string>(model::records::unicode_lower_text(*args.text)) : std::nullopt;
  std::size_t shown = 0;
  for (const auto& d : ws.decisions) {
    // The filters add up: with both a label and a text given, a decision must pass the two of them
    // to be listed.
    if (args.label && std::ranges::none_of(d.tags, [&](const auto& t) { return t == *args.label; })) continue;
    if (needle) {
      // The parts are joined with single spaces and searched as one text, so a search phrase
      // containing a space can also match across the end of one part and the start of the next.
      std::string hay;
      for (const std::string* part : {&d.decision_id, &d.title, &d.decision, &d.problem, &d.scope, &d.rule,
                                      &d.consequences, &d.alternatives_rejected, &d.operational_impact,
                                      &d.supporting_note})
        hay += (hay.empty() ? "" : " ") + *part;
      hay += " ";
      for (std::size_t i = 0; i < d.tags.size(); ++i) hay += (i ? " " : "") + d.tags[i];
      // The search text was lower-cased once before the loop, and the joined text is lower-cased
      // here by the same function, so both sides are folded alike. Folding only one of them would
      // miss matches.
      if (model::records::unicode_lower_text(hay).find(*needle) == std::string::npos) continue;
    }
    out << decisions::decision_list_line(d);
    ++shown;
  }
  if (shown == 0) out << "No decision records match the filter.\n";
  return kOk;
}

// The first id is the decision being replaced and the second the one that takes its place. The
// change is made in ws.decisions, and a refusal returns before the save.
int decision_supersede_command(model::workspace::Workspace& ws, const cli::decision::Supersede& args, std::ostream& out,
                               std::ostream& err) {
  if (auto s = model::services::decisions::supersede_decision_with_reason(ws.decisions, args.superseded, args.new_id,
                                                                          args.reason);
      !s)
    return fail(err, s.error().message);
  return save_then(ws, out, err, "Superseded [" + args.superseded + "] → [" + args.new_id + "]");
}

}  // namespace

// Each command type has its branch. The six entry commands pass the whole variant on, because
// plan_edit_entries tells them apart itself. Most of the others pair one service call with one
// success line.
int handle_plan(model::workspace::Workspace& ws, const cli::PlanArgs& args, std::ostream& out, std::ostream& err) {
  namespace p = cli::plan;
  const auto& root = ws.root;
  return std::visit(
      overloaded{
          [&](const p::Show&) { return plan_show(root, out, err); },
          [&](const p::Next&) { return plan_next_command(root, out, err); },
          [&](const p::ListPlans& a) { return plan_list(ws, a.all, out, err); },
          [&](const p::Add&) { return plan_edit_entries(ws, args.command, out, err); },
          [&](const p::Move&) { return plan_edit_entries(ws, args.command, out, err); },
          [&](const p::Remove&) { return plan_edit_entries(ws, args.command, out, err); },
          [&](const p::Set&) { return plan_edit_entries(ws, args.command, out, err); },
          [&](const p::Populate&) { return plan_edit_entries(ws, args.command, out, err); },
          [&](const p::Clear&) { return plan_edit_entries(ws, args.command, out, err); },
          [&](const p::NewPlan& a) {
            // The name goes to plan_new as typed, while the message shows it trimmed. The returned
            // value is the new plan's id.
            auto id = plan_new(root, a.name);
            if (!id) return fail(err, id.error().message);
            out << "Created plan '" << core::trim_unicode_whitespace(a.name) << "' (id: " << *id << ") and switched to it.\n";
            return kOk;
          },
          [&](const p::Use& a) { return status_of(plan_use(root, a.name), out, err, "Switched to plan '" + a.name + "'."); },
          [&](const p::Deactivate&) {
            return status_of(plan_deactivate(root), out, err, "Active plan is now Backlog.");
          },
          [&](const p::Rename& a) {
            // Only the new name is passed: there is no argument for the plan to rename, which is
            // the active one.
            return status_of(plan_rename(root, a.name), out, err,
                             "Renamed active plan to '" + std::string(core::trim_unicode_whitespace(a.name)) + "'.");
          },
          [&](const p::Archive& a) {
            return status_of(plan_archive(root, a.name), out, err,
                             "Archived plan '" + a.name +
                                 "'. It is hidden from the default list (use `kavel plan list-plans --all`).");
          },
          [&](const p::Delete& a) {
            return status_of(plan_delete(root, a.name), out, err, "Deleted empty plan '" + a.name + "'.");
          },
          [&](const p::DropPlan& a) {
            return status_of(plan_drop(root, a.name), out, err, "Deleted plan '" + a.name + "'.");
          },
          [&](const p::Milestone& a) {
            // Without a milestone argument the command clears the link, and the message is chosen
            // by the same optional that is handed to the service.
            return status_of(plan_milestone(root, a.plan, a.milestone), out, err,
                             a.milestone ? "Linked plan '" + a.plan + "' to milestone '" + *a.milestone + "'."
                                         : "Cleared the milestone link on plan '" + a.plan + "'.");
          },
          [&](const p::Generate& a) { return plan_generate_command(ws, a.kind, out, err); },
          [&](const p::Rebalance&) { return plan_generate_command(ws, "rebalance", out, err); },
      },
      args.command);
}

int handle_decision(model::workspace::Workspace& ws, const cli::DecisionArgs& args, std::ostream& out,
                    std::ostream& err) {
  namespace d = cli::decision;
  // The branches get ws by reference. Those that change a record stop at the first failed check
  // and reach save_then only when the change in memory is complete.
  return std::visit(
      overloaded{
          [&](const d::New& a) { return decision_new_command(ws, a, out, err); },
          [&](const d::Edit& a) { return decision_edit_command(ws, a, out, err); },
          [&](const d::List& a) { return decision_list_command(ws, a, out); },
          [&](const d::Show& a) {
            const auto* found = find_decision(ws, a.id);
            if (!found) err << "Decision " << a.id << " not found\n";
            else out << decisions::decision_show_text(*found);
            return kOk;
          },
          [&](const d::Adr& a) {
            const auto* found = find_decision(ws, a.id);
            if (!found) err << "Decision " << a.id << " not found\n";
            else out << decisions::decision_adr_markdown(*found);
            return kOk;
          },
          [&](const d::Accept& a) {
            // The status changes in ws.decisions first. If it is refused, the branch returns
            // without a save.
            if (auto s = decisions::accept_decision(ws.decisions, a.id); !s) return fail(err, s.error().message);
            return save_then(ws, out, err, "Accepted [" + a.id + "]");
          },
          [&](const d::Supersede& a) { return decision_supersede_command(ws, a, out, err); },
          [&](const d::Set& a) {
            // The status word, the form of the id and the record's existence are checked in that
            // order, and the record is touched only after all three.
            auto status = parse_decision_status(a.status);
            if (!status) return fail(err, status.error().message);
            if (!is_dec_id(a.id)) return fail(err, "'" + a.id + "' is not a valid decision ID (expected DEC-N)");
            auto* found = find_decision(ws, a.id);
            if (!found) return fail(err, "Decision " + a.id + " not found");
            // The pointer leads into ws.decisions, so this assignment changes the workspace itself
            // and the save right after it writes the new status.
            found->status = *status;
            return save_then(
                ws, out, err,
                "Decision [" + a.id + "] status → " + std::string(decisions::decision_status_word(*status)));
          },
          [&](const d::Delete& a) {
            if (!is_dec_id(a.id)) return fail(err, "'" + a.id + "' is not a valid decision ID (expected DEC-N)");
            // The confirmation is asked for before the record is looked up, so without --confirm
            // the command fails in the same way whether or not the decision exists.
            if (!a.confirm)
              return fail(err, "Pass --confirm to permanently delete [" + a.id + "]. This cannot be undone.");
            // The deleted record is handed back, which lets the message still show its title.
            auto removed = model::workspace::delete_decision(ws, a.id);
            if (!removed) return fail(err, removed.error().message);
            out << "Deleted [" << a.id << "] " << removed->title << "\n";
            return kOk;
          },
          [&](const d::DraftIssues& a) {
            // The draft is only printed; this branch changes neither the workspace nor the store.
            // The allow_non_accepted flag is passed through, so the service decides which
            // decisions may be drafted from.
            auto draft = decisions::decision_issue_draft(ws.decisions, a.id, a.category,
                                                     a.document, a.allow_non_accepted);
            if (!draft) return fail(err, draft.error().message);
            out << *draft;
            return kOk;
          },
      },
      args.command);
}

int handle_version(model::workspace::Workspace& ws, const cli::VersionArgs& args, std::ostream& out,
                   std::ostream& err) {
  namespace v = cli::version;
  return std::visit(overloaded{
                        [&](const v::Get&) {
                          auto current = releases::load_version_config(ws);
                          if (!current) return fail(err, current.error().message);
                          out << *current << "\n";
                          return kOk;
                        },
                        [&](const v::Bump& a) {
                          // A dry run takes the same path: the flag goes to the service, and the
                          // report it returns is printed in both cases.
                          auto report = releases::version_bump(ws, a.target_version, a.dry_run);
                          if (!report) return fail(err, report.error().message);
                          out << *report << "\n";
                          return kOk;
                        },
                        [&](const v::SetSource& a) {
                          // The source is set in the workspace and then written by save_then. The
                          // kind is passed on as typed and trimmed only for the message.
                          if (auto s = releases::set_version_source(ws, a.source_file, a.kind); !s)
                            return fail(err, s.error().message);
                          return save_then(ws, out, err,
                                           "Version source set to " + a.source_file + " (" +
                                               std::string(core::trim_unicode_whitespace(a.kind)) + ")");
                        },
                        [&](const v::Assess& a) {
                          // The answer holds the impact and facts as recorded, and the line is
                          // built from these instead of from the arguments.
                          auto recorded = model::services::issues::cli_version_assess(ws, a.id, a.impact, a.facts);
                          if (!recorded) return fail(err, recorded.error().message);
                          std::string line = "Recorded " +
                                             std::string(model::records::version_impact_name(recorded->impact)) +
                                             " version impact for " + a.id;
                          // The count is added only when there is something to count: two recorded
                          // facts end the line with "(2 fact(s))".
                          if (!recorded->facts.empty())
                            line += " (" + std::to_string(recorded->facts.size()) + " fact(s))";
                          out << line << "\n";
                          return kOk;
                        },
                    },
                    args.command);
}

int handle_milestone(model::workspace::Workspace& ws, const cli::MilestoneArgs& args, std::ostream& out,
                     std::ostream& err) {
  namespace m = cli::milestone;
  // Shared by show and check, whose services both return a whole text or an error. The text is
  // written as it comes, with no line end added.
  auto print = [&](const core::Result<std::string>& text) {
    if (!text) return fail(err, text.error().message);
    out << *text;
    return kOk;
  };
  return std::visit(
      overloaded{
          [&](const m::New& a) {
            auto record = releases::milestone_new(ws, a.title, a.target_version, core::now_rfc3339());
            if (!record) return fail(err, record.error().message);
            // The message is built before the record is moved into the list; afterwards its id and
            // title could no longer be relied on.
            auto line = "Created milestone [" + record->milestone_id + "] " + record->title;
            ws.milestones.push_back(std::move(*record));
            return save_then(ws, out, err, line);
          },
          [&](const m::List&) {
            out << releases::milestone_list_text(ws.milestones);
            return kOk;
          },
          [&](const m::Show& a) { return print(releases::milestone_show(ws, a.id)); },
          [&](const m::Check& a) { return print(releases::milestone_check(ws, a.id)); },
          [&](const m::Close& a) {
            // The closing time is taken here and handed in. A refused close returns before the
            // save, so nothing is written for it.
            if (auto s = releases::milestone_close(ws.milestones, a.id, core::now_rfc3339()); !s)
              return fail(err, s.error().message);
            return save_then(ws, out, err, "Closed milestone [" + a.id + "]");
          },
          [&](const m::Link& a) {
            // Takes the whole workspace, not just the milestones as close does, because an issue
            // id is involved as well. The link is stored by the save that follows.
            if (auto s = releases::milestone_link_issue(ws, a.issue_id, a.milestone_id); !s)
              return fail(err, s.error().message);
            return save_then(ws, out, err, "Linked [" + a.issue_id + "] to milestone [" + a.milestone_id + "]");
          },
      },
      args.command);
}

int handle_epic(model::workspace::Workspace& ws, const cli::EpicArgs& args, std::ostream& out, std::ostream& err) {
  namespace e = cli::epic;
  return std::visit(overloaded{
                        [&](const e::New& a) {
                          // epic_new only builds the record or refuses it; the branch itself adds
                          // it to ws.epics and saves. As with milestones, the message is put
                          // together before the record is moved away.
                          auto record = releases::epic_new(ws, a.prefix, a.name, a.description, a.milestone_id);
                          if (!record) return fail(err, record.error().message);
                          auto line = "Created epic [" + record->prefix + "] " + record->name;
                          ws.epics.push_back(std::move(*record));
                          return save_then(ws, out, err, line);
                        },
                        [&](const e::List&) {
                          out << releases::epic_list_text(ws.epics);
                          return kOk;
                        },
                        [&](const e::Show& a) {
                          auto text = releases::epic_detail_text(ws, a.prefix);
                          if (!text) return fail(err, text.error().message);
                          out << *text;
                          return kOk;
                        },
                    },
                    args.command);
}

int handle_roadmap(model::workspace::Workspace& ws, const cli::RoadmapArgs& args, std::ostream& out,
                   std::ostream& err) {
  // Setting a roadmap is answered with a fixed error text before the plan state is loaded, so the
  // answer does not depend on whether that state can be read. Each other roadmap command prints
  // the text worked out from the plans.
  if (std::holds_alternative<cli::roadmap::Set>(args.command)) return fail(err, releases::kRoadmapSetRemoved);
  auto state = load_plan_state_checked(ws.root);
  if (!state) return fail(err, state.error().message);
  out << releases::roadmap_plans_text(ws, *state);
  return kOk;
}

int handle_charter(model::workspace::Workspace& ws, const cli::CharterArgs& args, std::ostream& out,
                   std::ostream& err) {
  namespace ch = cli::charter;
  // Reads the four charter fields, each from its text or its file, for both set and edit. The
  // first one that fails ends the lambda, so neither service is called with a partly read set of
  // fields.
  auto fields_of = [](const ch::Fields& f) -> core::Result<decisions::CharterFields> {
    decisions::CharterFields fields;
    CORE_TRY_ASSIGN(purpose, decisions::read_charter_field(f.purpose, f.purpose_file, "purpose"));
    CORE_TRY_ASSIGN(audience, decisions::read_charter_field(f.audience, f.audience_file, "audience"));
    CORE_TRY_ASSIGN(success, decisions::read_charter_field(f.success, f.success_file, "success"));
    CORE_TRY_ASSIGN(non_goals, decisions::read_charter_field(f.non_goals, f.non_goals_file, "non-goals"));
    fields.purpose = std::move(purpose);
    fields.audience = std::move(audience);
    fields.success = std::move(success);
    fields.non_goals = std::move(non_goals);
    return fields;
  };
  return std::visit(overloaded{
                        [&](const ch::Set& a) {
                          auto fields = fields_of(a.fields);
                          if (!fields) return fail(err, fields.error().message);
                          // Set and edit gather their fields in the same way and differ only in
                          // the service they call. Both take ws.root, so the caller's workspace is
                          // left alone and no save_then follows.
                          return status_of(decisions::charter_set(ws.root, *fields), out, err, "Charter set.");
                        },
                        [&](const ch::Edit& a) {
                          auto fields = fields_of(a.fields);
                          if (!fields) return fail(err, fields.error().message);
                          return status_of(decisions::charter_update(ws.root, *fields), out, err, "Charter updated.");
                        },
                        [&](const ch::Show&) {
                          // There are two levels to the answer: the outer result tells whether
                          // loading worked, the inner optional whether a charter exists. Having
                          // none is not a failure, so a hint is printed and kOk returned.
                          auto charter = decisions::load_charter(ws.root);
                          if (!charter) return fail(err, charter.error().message);
                          if (!*charter)
                            out << "No charter set. Create one with `kavel charter set --purpose ...`.\n";
                          else
                            out << decisions::charter_markdown(**charter);
                          return kOk;
                        },
                    },
                    args.command);
}

}  // namespace main_dispatch
