// `kavel new`: the filing discipline (a named plan home, an explicit ADR
// linkage and blocker declaration, a complete Scope Contract, at most five
// known labels), then the issue, its save and its plan enrolment.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/fs.hpp"
#include "core/join.hpp"
#include "core/text.hpp"
#include "core/worker_pool.hpp"
#include "handlers.hpp"
#include "handlers_issues.hpp"
#include "main_dispatch/dispatch.hpp"
#include "model/commands/file_issue.hpp"
#include "model/services/issues/contract.hpp"
#include "model/services/issues/issue_create.hpp"
#include "model/services/issues/issue_edit_refs.hpp"
#include "model/services/issues/service_decompose.hpp"
#include "model/services/issues/service_labels.hpp"
#include "model/services/issues/service_status_words.hpp"
#include "model/services/plans/plan_service.hpp"
#include "model/services/plans/plan_state.hpp"
#include "model/store/sharded_store.hpp"
#include "model/store/store_io.hpp"
#include "model/workspace/workspace_owner.hpp"
#include "main_dispatch/output.hpp"
#include "model/store/store_sync.hpp"
#include "workspace_open.hpp"

namespace fs = std::filesystem;

namespace main_dispatch {

namespace {

// Tells three inputs apart: an option that was not given, the word "none", and a list of ids. The
// first yields the text in missing, the second an empty list, the third the ids; a value that
// holds no id yields the text in empty.
std::expected<std::vector<std::string>, std::string> parse_explicit_list(const std::optional<std::string>& value,
                                                                         std::string_view missing,
                                                                         std::string_view empty) {
  if (!value) return std::unexpected(std::string(missing));
  std::string trimmed(core::trim(*value));
  // The word counts in any letter case but only as the whole value: " None " gives the empty list,
  // while "none,A-1" is split like other ids.
  if (core::ascii_lower(trimmed) == "none") return std::vector<std::string>{};
  auto ids = core::split_commas(trimmed);
  if (ids.empty()) return std::unexpected(std::string(empty));
  return ids;
}

// These four texts carry their own "Error: " prefix, so report_violation prints them through
// err_line as they stand. A text added here without the prefix would appear without one.
constexpr std::string_view kDecisionsMissing =
    "Error: issue creation requires an explicit ADR linkage.\n\nLink the governing decision(s):  --decisions "
    "DEC-31,DEC-30\nOr assert none constrains it:    --decisions none\n\n(presence required, not correctness "
    "\xe2\x80\x94 ADR-02 / DEC-12)";
constexpr std::string_view kDecisionsEmpty =
    "Error: --decisions was empty. Use `--decisions none` to assert no ADR constrains this issue.";
constexpr std::string_view kDependsMissing =
    "Error: issue creation requires an explicit blocker declaration.\n\nDeclare the blocking issue(s):   "
    "--depends-on CLI-31,STOR-09\nOr assert none blocks it:        --depends-on none\n\n(presence required, not "
    "correctness \xe2\x80\x94 DEC-43)";
constexpr std::string_view kDependsEmpty =
    "Error: --depends-on was empty. Use `--depends-on none` to assert no issue blocks this one.";

// Giving neither option is not an error here: the result is empty text, and the filing's own
// checks judge it. Giving both is refused before the file is read.
std::expected<std::string, std::string> read_description(const std::optional<std::string>& description,
                                                         const std::optional<fs::path>& file) {
  if (description && file)
    return std::unexpected("Use either --description or --description-file, not both (got " + file->string() + ")");
  if (description) return *description;
  if (!file) return std::string();
  auto text = core::read_input_text_file(*file, "--description-file", "Failed to read description from " + file->string());
  if (!text) return std::unexpected(text.error().message);
  return std::move(*text);
}

// Looks for one of the five urgency keys by exact, case-sensitive match. handle_new uses it only
// to decide whether to print its closing note.
bool has_priority_label(const std::vector<std::string>& labels) {
  return std::any_of(labels.begin(), labels.end(), [](const std::string& key) {
    return key == "urgent" || key == "important" || key == "mid" || key == "later" || key == "shelved";
  });
}

namespace commands = model::commands;

// The description and the declarations of one issue to file as the command
// line gives them; what cannot be read is left for the filing to refuse at
// its place among the checks.
void read_filing_input(commands::IssueFiling& filing, const std::optional<std::string>& description,
                       const std::optional<fs::path>& description_file, const std::optional<std::string>& decisions,
                       const std::optional<std::string>& depends_on) {
  if (auto text = read_description(description, description_file))
    filing.description = std::move(*text);
  else
    filing.unread_description = core::Error{"Error: " + text.error(), {}};
  // Both lists are parsed, but only one error is kept, and the one about decisions goes first. If
  // both options are missing, the user is told about --decisions, and about --depends-on on the
  // next try.
  auto decision_refs = parse_explicit_list(decisions, kDecisionsMissing, kDecisionsEmpty);
  auto blockers = parse_explicit_list(depends_on, kDependsMissing, kDependsEmpty);
  if (!decision_refs)
    filing.unread_declarations = core::Error{decision_refs.error(), {}};
  else if (!blockers)
    filing.unread_declarations = core::Error{blockers.error(), {}};
  else {
    // The lists are stored only when both could be read, so a filing carries either both
    // declarations or an error in unread_declarations, not one half of them.
    filing.decision_refs = std::move(*decision_refs);
    filing.depends_on = std::move(*blockers);
  }
}

// The text is built on the first call and kept until the process ends, so the returned reference
// stays good for callers that join it into longer messages.
const std::string& scope_syntax() {
  static const std::string text =
      "\n\nA valid Scope Contract uses this exact syntax:\n\n" + model::services::issues::scope_contract_template();
  return text;
}

// A refused filing's violation as its lines on standard error.
void report_violation(const commands::FilingViolation& violation, std::string_view description,
                      std::string_view empty_contract, std::string_view use_line) {
  // The check decides both the wording and the printer. Contract violations are built here from
  // the caller's texts and the syntax template, while PlanTarget and Unread bring complete
  // messages that must not get a second "Error: " in front.
  switch (violation.check) {
    case commands::FilingCheck::EmptyContract:
      error_line(std::string(empty_contract) + scope_syntax() + std::string(use_line));
      return;
    case commands::FilingCheck::IncompleteContract:
      // The description is passed along with the missing fields because the lines about them are
      // worked out from both. The syntax and the caller's closing hint follow the list.
      error_line("incomplete Scope Contract. Missing fields:\n" +
                 model::services::issues::missing_field_lines(description, violation.missing_fields) + scope_syntax() +
                 std::string(use_line));
      return;
    case commands::FilingCheck::PlanTarget:
      err_line(violation.error.text());  // already a complete "Error: ..." refusal
      return;
    case commands::FilingCheck::Unread:
      err_line(violation.error.message);
      return;
    default:
      error_line(violation.error.text());
  }
}

}  // namespace

int handle_new(const fs::path& root, const cli::cmd::New& args) {
  // One load and one save, then the process ends: the loaded records are
  // the workspace's alone, not also this process's.
  model::store::keep_decoded_records(false);
  // The filing is filled in completely before anything is refused. Unreadable input is kept inside
  // it as an error, so file_issue can report problems in its own order instead of the order in
  // which the options are read here.
  commands::IssueFiling filing;
  filing.title = args.title;
  filing.category = args.category;
  filing.labels = args.labels ? core::split_commas(*args.labels) : std::vector<std::string>{};
  read_filing_input(filing, args.description, args.description_file, args.decisions, args.depends_on);
  // Active is the starting value, so --active wins over --status, whose word is then not parsed at
  // all. A bad status word shares the unread_declarations slot, which is why it is looked at only
  // while that slot is empty: it would otherwise replace the earlier error.
  filing.status = model::records::IssueStatus::Active;
  if (!args.active && !filing.unread_declarations) {
    if (auto parsed = model::services::issues::parse_issue_status(args.status))
      filing.status = *parsed;
    else
      filing.unread_declarations = core::Error{"Error: " + parsed.error().text(), {}};
  }
  filing.document = args.file.value_or("issues-active.md");

  // The workspace is this process's until it ends, holding only the issues
  // the filing reads or changes where the store allows.
  model::workspace::Workspace* opened = nullptr;
  commands::FileIssueOptions options;
  // file_issue calls this when it needs the workspace and says which issues it wants loaded. The
  // lambda holds references to root and opened, so options must not be used after this function
  // returns.
  options.open = [&](const model::store::IssueSelection& selection)
      -> core::Result<std::reference_wrapper<model::workspace::Workspace>> {
    // The address is kept because the loaded issues are released further down. It stays null if
    // file_issue ends without opening the workspace.
    opened = &open_workspace_for_write_until_exit(root, selection);
    return std::ref(*opened);
  };
  // The result holds either the filed issue with its record, which a later withdrawal needs, or a
  // refusal that tells how far the filing got.
  auto filed = commands::file_issue(root, filing, args.plan, options);

  auto note_stripped = [&](const std::vector<std::string>& stripped) {
    if (!stripped.empty())
      err_line("Note: " +
               model::services::issues::stripped_labels_note(commands::filing_label_catalog(root), stripped));
  };
  if (!filed) {
    const commands::FilingRefusal& refusal = filed.error();
    // Labels can have been stripped before the refusal came about, so the note is printed on this
    // path too, ahead of the error.
    note_stripped(refusal.stripped);
    switch (refusal.failure) {
      case commands::FilingFailure::Refused:
        // Only the first violation is reported. The front() calls here and in the next case rely
        // on a Refused result having at least one violation and an Unenrolled one at least one
        // kept issue.
        report_violation(refusal.violations.front(), filing.description,
                         "description is required and must contain a complete Scope Contract.",
                         "\n\nUse: kavel new \"<title>\" --description-file <file>");
        break;
      case commands::FilingFailure::Unenrolled:
        error_line("plan enrollment failed, so [" + refusal.kept.front().id + "] was not kept: " + refusal.error.text());
        break;
      default:
        // This message is for an issue that was saved, could not be enrolled and could not be
        // removed either, so the user learns its id. Where there is no withdraw error or no kept
        // issue, the plain error text is enough.
        if (refusal.withdraw_error && !refusal.kept.empty())
          error_line("[" + refusal.kept.front().id + "] " + refusal.kept.front().title +
                     " is saved in the working store but not enrolled in its plan: " + refusal.error.text() +
                     "; it could not be taken out again either: " + refusal.withdraw_error->text());
        else
          error_line(refusal.error.text());
    }
    return kExitFailure;
  }
  note_stripped(filed->stripped);
  // This is a reference into filed, which has to stay in place for the rest of the function.
  const model::services::issues::CreatedIssue& created = filed->created;
  // Saved: the issues as they were loaded are not looked at again. They are
  // freed on a helper thread while the commit goes on, so that the commit's
  // walk of the store reuses their memory.
  std::optional<core::Beside> freeing;
  // The issues are moved into the task, so opened->base.issues must not be read after this line.
  // The optional stands at function scope, so the helper object is not destroyed before the commit
  // has run; a temporary inside the if would be gone at its end.
  if (opened != nullptr) freeing.emplace([issues = std::move(opened->base.issues)]() mutable { issues = {}; });
  // Committed before it is reported: an issue that cannot be committed is
  // taken out again, so the same command run once more files it once.
  auto committed = commit_store_mutation(root);
  if (!committed) {
    // The record from file_issue says what to take out again. Its result picks the message: either
    // nothing remains filed, or the issue is still in the working store, in which case both the
    // commit error and the withdrawal error are shown. The command fails either way.
    auto withdrawn = commands::withdraw_filing(root, filed->record);
    if (withdrawn)
      error_line("nothing was filed, because [" + created.id + "] " + created.title +
                 " could not be committed to refs/kavel/store: " + committed.error().text());
    else
      error_line("[" + created.id + "] " + created.title +
                 " is saved in the working store but not committed to refs/kavel/store: " + committed.error().text() +
                 "; it could not be taken out again either: " + withdrawn.error().text());
    return kExitFailure;
  }
  // Another clone filed the same id first: the id this issue ended with.
  out_line("Created [" + model::store::final_issue_id(*committed, created.id) + "] " + created.title);
  report_store_publish(*committed);
  // The note goes to standard error and does not change the exit code: the issue is already filed
  // and committed, and the list is only there for the user to look through.
  if (!created.similar_retired.empty()) {
    err_line("Note: similar retired (declined/superseded) issues already exist \xe2\x80\x94 review before proceeding:");
    for (const auto& similar : created.similar_retired) err_line("  [" + similar.id + "] " + similar.title);
  }
  // Reads the labels reported back by the filing, not the ones typed. The note is advice, and the
  // command still succeeds.
  if (!has_priority_label(filed->labels))
    err_line("Note: assess urgency at creation with --labels: urgent=cross-plan interrupt, important=high-value "
             "active-plan work, mid=normal, later=deferred, shelved=retained/excluded; or intentionally leave it "
             "unlabeled (DEC-90).");
  return kExitOk;
}

// Files a new child under a parent, attaches existing issues to it, or does both in one request.
// The order afterwards matters: the report is held back until the commit has succeeded, since a
// failed commit withdraws the child.
int handle_decompose(const fs::path& root, const cli::cmd::Decompose& args) {
  // Without a title and without links there is nothing to do, so the command stops before it loads
  // anything.
  if (!args.title && args.link.empty()) {
    error_line("decompose needs a child title (to file a new issue) and/or --link <id> (to attach existing issues "
               "under the parent).");
    return kExitFailure;
  }
  commands::DecomposeRequest request;
  request.parent = args.parent;
  request.links = args.link;
  // The command line can describe one child, so request.children holds one entry or none. With
  // links alone it stays empty and no description or declaration is asked for.
  if (args.title) {
    commands::IssueFiling child;
    child.title = *args.title;
    child.category = args.category;
    child.labels = args.labels ? core::split_commas(*args.labels) : std::vector<std::string>{};
    read_filing_input(child, args.description, args.description_file, args.decisions, args.depends_on);
    request.children.push_back(std::move(child));
  }
  // Declared outside the callback because decompose_issue receives a reference to it; it must
  // outlive that call. It stays empty until the callback is run.
  std::optional<model::workspace::Workspace> workspace;
  commands::DecomposeOptions options;
  options.open = [&]() -> core::Result<std::reference_wrapper<model::workspace::Workspace>> {
    workspace.emplace(open_workspace_or_exit(root));
    return std::ref(*workspace);
  };
  auto result = commands::decompose_issue(root, request, options);
  auto note_stripped = [](const std::vector<std::string>& stripped) {
    if (!stripped.empty())
      err_line("Note: stripped unknown labels: " + core::join(stripped | core::skip_leading_empty, ", "));
  };
  if (!result) {
    // For a Refused result the child field is an index into request.children, and at() throws if
    // it is out of range instead of reading past the end. The usage hint is added only for an
    // empty contract; an incomplete one already lists its missing fields.
    const commands::FilingRefusal& refusal = result.error();
    note_stripped(refusal.stripped);
    if (refusal.failure == commands::FilingFailure::Refused)
      report_violation(refusal.violations.front(), request.children.at(refusal.child).description,
                       "the child needs a complete Scope Contract.",
                       refusal.violations.front().check == commands::FilingCheck::EmptyContract
                           ? "\n\nUse: kavel decompose <parent> \"<title>\" --description-file <file>"
                           : "");
    else
      error_line(refusal.error.text());
    return kExitFailure;
  }
  note_stripped(result->stripped);
  // A named empty vector gives the conditional below two lvalues, so filed refers to an existing
  // vector on both sides and no list is copied.
  const std::vector<model::services::issues::CreatedIssue> no_children;
  const auto& filed = result->decomposed ? result->decomposed->children : no_children;
  // Reported once saved and committed, so a failed save never claims a child.
  auto report = [&] {
    for (const auto& created : filed) out_line("Created child [" + created.id + "] " + created.title);
    if (result->linked)
      out_line("Linked under [" + result->linked->parent_id + "]: " + core::join(result->linked->linked, ", "));
  };
  // The child exists at this point, so it is reported before the warning, and the exit code still
  // tells a script that the plan step failed. This path returns before the commit below.
  if (result->unenrolled) {
    report();
    err_line("Warning: child created but plan enrollment failed: " + result->unenrolled->text());
    return kExitFailure;
  }
  // With links alone there is no new child to commit or withdraw, so the command ends with the
  // report.
  if (filed.empty()) {
    report();
    return kExitOk;
  }
  // A child that cannot be committed is taken out again with the links made
  // for it, so the same command run once more files it once.
  auto committed = commit_store_mutation(root);
  if (!committed) {
    std::string ids;
    // The first id opens with "[", later ones with ", [", so two children give "[A-1], [A-2]". The
    // verb in the message below follows the same count.
    for (const auto& created : filed) ids += (ids.empty() ? "[" : ", [") + created.id + "]";
    // The list of ids was built first because the message needs it whether or not the withdrawal
    // works. On success nothing is left filed; otherwise both errors are printed.
    auto withdrawn = commands::withdraw_filing(root, result->record);
    if (withdrawn)
      error_line("nothing was filed, because " + ids + " could not be committed to refs/kavel/store: " +
                 committed.error().text());
    else
      error_line(ids + (filed.size() == 1 ? " is" : " are") +
                 " saved in the working store but not committed to refs/kavel/store: " + committed.error().text() +
                 "; it could not be taken out again either: " + withdrawn.error().text());
    return kExitFailure;
  }
  report();
  report_store_publish(*committed);
  return kExitOk;
}

}  // namespace main_dispatch
