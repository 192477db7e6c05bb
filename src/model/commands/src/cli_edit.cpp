/*
 * Applies one set of explicit field options to one issue of a loaded workspace and saves the
 * result. cli_edit first reads the text fields through read_text_field_arg, then checks status,
 * references, decisions and labels, so that a refusal there comes before update_issue runs. The
 * accepted values are gathered in one IssueEdit, the owner follows as a separate step, and a
 * single save ends the edit. Copies taken before update_issue let a refused owner or a failed save
 * put the issues back in memory.
 */
#include "model/commands/cli_edit.hpp"

#include <algorithm>
#include <ostream>
#include <utility>
#include <vector>

#include "core/fs.hpp"
#include "model/commands/file_issue.hpp"
#include "model/services/issues/issue_edit.hpp"
#include "model/services/issues/issue_edit_refs.hpp"
#include "model/services/people/people_service.hpp"
#include "model/services/issues/service_labels.hpp"
#include "model/services/issues/service_status_words.hpp"
#include "model/records/service_text.hpp"
#include "model/workspace/workspace.hpp"

namespace model::commands {

using namespace records;
using namespace workspace;
using namespace services::people;
using namespace services::issues;

// A success holding no text means that neither form was given, which the caller passes on as
// "leave this field alone". Giving both forms is refused first, on either surface, and a file is
// opened only after the surface check.
core::Result<std::optional<std::string>> read_text_field_arg(std::string_view field,
                                                             const std::optional<std::string>& inline_text,
                                                             const std::optional<std::filesystem::path>& file,
                                                             EditSurface surface, std::ostream& warn) {
  if (inline_text && file)
    return core::fail(fill("Use either --{} or --{}-file, not both (got {})", {field, field, file->string()}));
  if (inline_text) {
    // Only a warning: the text is returned unchanged, so "a\nb" typed with a backslash keeps its
    // four characters.
    if (inline_text->find("\\n") != std::string::npos)
      warn << "Warning: --" << field << " contains literal '\\n' (backslash-n). If you intended newlines, use --"
           << field << "-file to pass text from a file instead.\n";
    return inline_text;
  }
  if (!file) return std::optional<std::string>();
  if (surface != EditSurface::CommandLine)
    return core::fail(fill("{}_file is not accepted from agent tools; pass the {} text inline", {field, field}));
  CORE_TRY_ASSIGN(text, core::read_input_text_file(*file, "--" + std::string(field) + "-file",
                                                    fill("Failed to read {} from {}", {field, file->string()})));
  return std::optional<std::string>(std::move(text));
}

core::Result<EditOutcome> cli_edit(Workspace& workspace, std::string_view id, const EditOptions& o,
                                   EditSurface surface, std::ostream& warn) {
  const bool any = o.title || o.title_file || o.status || o.labels || o.files || o.links || o.depends_on ||
                   o.decisions || o.description || o.description_file || o.resolution || o.resolution_file ||
                   o.file || o.owner;
  // An option given as an empty text still counts as given, so an empty owner alone is a valid
  // edit.
  if (!any) return core::fail("edit requires explicit field options; markdown editor mode has been removed");
  CORE_TRY_ASSIGN(title, read_text_field_arg("title", o.title, o.title_file, surface, warn));
  CORE_TRY_ASSIGN(description, read_text_field_arg("description", o.description, o.description_file, surface, warn));
  CORE_TRY_ASSIGN(resolution, read_text_field_arg("resolution", o.resolution, o.resolution_file, surface, warn));
  // Keeps an absent option apart from one given as an empty text: only the absent one becomes
  // nullopt.
  const auto split = [](const std::optional<std::string>& text) -> std::optional<std::vector<std::string>> {
    if (!text) return std::nullopt;
    return split_comma_list(*text);
  };
  const auto links = split(o.links);
  const auto depends_on = split(o.depends_on);
  const auto decisions = split(o.decisions);
  std::optional<IssueStatus> status;
  if (o.status) {
    CORE_TRY_ASSIGN(parsed, parse_issue_status(*o.status));
    // Done is refused here before anything changes; every other status that parses goes on to the
    // edit.
    if (parsed == IssueStatus::Done)
      return core::fail("Use `kavel land " + std::string(id) +
                        "` to mark an issue done once it is accepted into the main branch");
    status = parsed;
  }
  if (links) CORE_TRY(validate_issue_refs(workspace, id, "links", *links));
  if (depends_on) CORE_TRY(validate_issue_refs(workspace, id, "depends_on", *depends_on));
  EditOutcome outcome{std::string(id), {}, false, {}};
  if (decisions) {
    CORE_TRY(validate_decision_refs(workspace, *decisions));
    // Worked out while the issue still holds its earlier decisions, so it has to stay ahead of
    // update_issue.
    outcome.warnings = dropped_decision_warnings(workspace, id, *decisions);
  }
  IssueEdit edit;
  if (o.labels) {
    // Labels unknown to the registry do not fail the edit by being unknown; they are reported in
    // the outcome, and only the registered ones reach the issue.
    CORE_TRY_ASSIGN(labels, settle_issue_labels(filing_label_catalog(workspace.root), split_comma_list(*o.labels)));
    edit.labels = std::move(labels.registered);
    outcome.stripped_labels = std::move(labels.unknown);
  }
  edit.title = title;
  edit.files = split(o.files);
  edit.links = links;
  edit.depends_on = depends_on;
  edit.decision_refs = decisions;
  edit.description = description;
  edit.resolution = resolution;
  // `file` sets the issue's source file, while `files` above is the list of paths the issue names.
  edit.source_file = o.file;
  edit.status = status;
  const auto it = std::find_if(workspace.issues.begin(), workspace.issues.end(),
                               [&](const WorkspaceIssue& i) { return i.id == id; });
  // Must run before update_issue, which changes the issue and takes `edit` by move.
  if (it != workspace.issues.end()) outcome.tier_invalidated = edit_invalidates_routine_tier(*it, edit);
  // The issues the edit may change are kept, so that a refused owner or
  // save leaves the workspace as it was, not only the store: the edited
  // one, and the active ones a move to active sends back to the backlog.
  std::vector<std::pair<std::size_t, WorkspaceIssue>> before;
  for (std::size_t i = 0; i < workspace.issues.size(); ++i)
    if (const auto& issue = workspace.issues[i];
        issue.id == id || (status == IssueStatus::Active && issue.status == IssueStatus::Active))
      before.emplace_back(i, issue);
  // Puts each copy back at its remembered index, so the steps in between must not add, remove or
  // reorder issues. The copies are moved out, so it can run only once; each caller returns right
  // after it.
  auto restore = [&] {
    for (auto& [i, issue] : before) workspace.issues[i] = std::move(issue);
  };
  if (auto updated = update_issue(workspace.issues, id, std::move(edit)); !updated) return std::unexpected(updated.error());
  if (o.owner) {
    // A blank owner, such as "" or spaces, becomes nullopt and clears the owner; an absent option
    // skips this step altogether.
    const std::optional<std::string> owner = is_blank(*o.owner) ? std::nullopt : o.owner;
    if (auto set = set_issue_owner(workspace, id, owner); !set) {
      restore();
      return std::unexpected(set.error());
    }
  }
  if (auto saved = save_workspace(workspace); !saved) {
    restore();
    return std::unexpected(saved.error());
  }
  return outcome;
}

core::Json edit_result_json(const EditOutcome& outcome) {
  core::Json j = core::Json::object();
  j["id"] = outcome.id;
  if (!outcome.warnings.empty()) j["warnings"] = outcome.warnings;
  // Written even when false, unlike the two lists, so a reader finds the key in every reply.
  j["tier_invalidated"] = outcome.tier_invalidated;
  if (!outcome.stripped_labels.empty()) j["stripped_labels"] = outcome.stripped_labels;
  return j;
}

}  // namespace model::commands
