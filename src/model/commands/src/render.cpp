/*
 * Prints issues as plain text to the streams the caller passes: a list, one issue in full, or a
 * table of files with the issues that name them. The shared view functions choose the rows and
 * work out derived facts such as missing contract fields, while the code here settles order,
 * labels and layout. The workspace is read through const references and nothing is kept between
 * calls, so the printing functions can run in any order.
 */
#include "model/commands/render.hpp"

#include <algorithm>
#include <ostream>

#include "core/join.hpp"
#include "model/services/people/people_service.hpp"
#include "model/render/projection.hpp"
#include "model/services/issues/service_status_words.hpp"
#include "model/records/service_text.hpp"
#include "model/render/service_view.hpp"
#include "model/workspace/workspace.hpp"
#include "render_decisions.hpp"

namespace model::commands {

using namespace records;
using namespace workspace;
using namespace services::people;
using namespace services::issues;
using namespace render;

namespace {

// A minimum, not a limit: longer paths are printed whole and push the marks to the right.
constexpr std::size_t kHeatmapPathWidth = 40;

// The dash keeps an empty list visible as a field of its own in a compact row.
std::string dash_or_joined(const std::vector<std::string>& items) {
  return items.empty() ? std::string("-") : core::join(items, ",");
}

// Fields are told apart by position alone, so a new one changes what readers of the later columns
// get. With the title last, a separator inside it cannot shift the columns before it. The owner is
// the raw id here, not the display label that grouped rows show.
void compact_row(std::ostream& out, const WorkspaceIssue& issue) {
  const std::string fields[] = {
      issue.id,
      status_word_upper(issue.status),
      issue.recorded_at.value_or("-"),
      issue.closed_at.value_or("-"),
      issue.source_file,
      dash_or_joined(issue.labels),
      dash_or_joined(issue.files),
      dash_or_joined(issue.links),
      dash_or_joined(issue.depends_on),
      dash_or_joined(issue.decision_refs),
      issue.owner_id.value_or("-"),
      issue.title,
  };
  bool first = true;
  for (const auto& field : fields) {
    if (!first) out << " | ";
    out << field;
    first = false;
  }
  out << '\n';
}

void grouped_row(std::ostream& out, const WorkspaceIssue& issue, const std::vector<PersonRecord>& people) {
  out << "  [" << issue.id << "] " << issue.title;
  if (!issue.files.empty()) out << " (" << issue.files.size() << " files)";
  if (auto owner = person_display_label(people, issue.owner_id)) out << " owner: " << *owner;
  out << '\n';
}

// Skips empty lists, so callers can pass one without checking it first.
void list_line(std::ostream& out, std::string_view label, const std::vector<std::string>& items) {
  if (!items.empty()) out << label << core::join(items, ", ") << '\n';
}

// The option name is built into the suggested command: "resolution" becomes --resolution-file.
void contract_warning(std::ostream& out, std::string_view contract, const std::vector<std::string>& missing,
                      std::string_view rejecting, std::string_view id, std::string_view option) {
  out << "\n[!] INVALID " << contract
      << " Contract \xe2\x80\x94 these fields are missing or not in the accepted **Field:** syntax: "
      << core::join(missing, ", ") << ".\n";
  out << "    " << rejecting << " will reject it. Fix with: kavel edit " << id << " --" << option << "-file <file>\n";
}

}  // namespace

void cli_list(std::ostream& out, const Workspace& workspace, const IssueQuery& query, bool group_by_document,
              bool compact) {
  const std::vector<const WorkspaceIssue*> rows = matching_issue_rows(workspace.issues, query, group_by_document);
  if (compact) {
    for (const WorkspaceIssue* issue : rows) compact_row(out, *issue);
  } else {
    // Counted over the whole workspace, not the query: a filter matching 2 of 50 issues still
    // prints 50 in this line.
    const IssueStatusCounts stats = count_issue_statuses(workspace.issues);
    out << "Kavel: " << stats.total << " issues (" << stats.active << " active, " << stats.backlog << " backlog, "
        << stats.done << " done)\n";
    std::string group;
    for (const WorkspaceIssue* issue : rows) {
      std::string key =
          group_by_document ? document_display_title(issue->source_file) : status_word_upper(issue->status);
      // A heading is printed only when the key changes, so rows of one group must arrive next to
      // each other; otherwise its heading would repeat.
      if (key != group) {
        out << '\n' << key << '\n';
        group = std::move(key);
      }
      grouped_row(out, *issue, workspace.people);
    }
  }
  // Applies to compact output too, where it is the only line printed when nothing matches.
  if (rows.empty()) out << "No issues matched.\n";
}

// An unknown id writes only to err and leaves out untouched; the caller gets no return value to
// tell the cases apart.
void cli_show(std::ostream& out, std::ostream& err, const Workspace& workspace, std::string_view id) {
  const std::optional<IssueView> found = issue_view(workspace, id);
  if (!found) {
    err << "Issue " << id << " not found\n";
    return;
  }
  const IssueView& view = *found;
  const WorkspaceIssue& issue = view.issue;
  out << '[' << issue.id << "] " << issue.title << '\n';
  out << "Status: " << status_word_upper(issue.status) << '\n';
  if (issue.recorded_at) out << "Recorded: " << *issue.recorded_at << '\n';
  if (issue.closed_at) out << "Closed: " << *issue.closed_at << '\n';
  if (!issue.retire_reason.empty()) out << "Retire reason: " << issue.retire_reason << '\n';
  if (issue.superseded_by) out << "Superseded by: " << *issue.superseded_by << '\n';
  list_line(out, "Supersedes: ", view.supersedes);
  if (issue.base_commit) out << "Base commit: " << *issue.base_commit << '\n';
  out << "File: " << issue.source_file << '\n';
  out << "Ownership: " << view.ownership.label << " (epoch " << issue.ownership_epoch << ")\n";
  list_line(out, "Files: ", issue.files);
  list_line(out, "Labels: ", issue.labels);
  list_line(out, "Links: ", issue.links);
  list_line(out, "Depends on: ", issue.depends_on);
  if (issue.decomposed_from && !issue.decomposed_from->empty())
    out << "Decomposed from: " << *issue.decomposed_from << '\n';
  list_line(out, "Decomposed into: ", issue.decomposed_into);
  if (view.umbrella_ready) {
    out << "\n[>] All decomposed children are done \xe2\x80\x94 this umbrella is ready for its Resolution Contract.\n";
    out << "    Write it, then close it: kavel resolve " << issue.id << " \xe2\x80\xa6 ; kavel done " << issue.id
        << '\n';
  }
  // The guard is for the reference lines below, since list_line already skips an empty list.
  if (!issue.decision_refs.empty()) {
    list_line(out, "Decisions: ", issue.decision_refs);
    out << decision_reference_lines(workspace, issue);
  }
  if (issue.status != IssueStatus::Done)
    if (auto governing = governing_text(workspace, issue)) out << '\n' << *governing << '\n';
  // The contract warning sits inside this check, so an issue with no description gets neither text
  // nor warning. The resolution below works the same way.
  if (!issue.description.empty()) {
    out << '\n' << issue.description << '\n';
    if (!view.scope_complete)
      contract_warning(out, "Scope", view.scope_missing, "`kavel land`/`set active`", issue.id, "description");
  }
  if (!issue.resolution.empty()) {
    out << "\nResolution\n" << issue.resolution << '\n';
    if (!view.resolution_complete)
      contract_warning(out, "Resolution", view.resolution_missing, "`kavel land`", issue.id, "resolution");
  }
}

// Ids keep the order of the issues, and a file listed twice by one issue adds its id twice. The
// map sorts the paths, which cli_heatmap relies on for ties.
std::map<std::string, std::vector<std::string>> heatmap_rows(std::span<const WorkspaceIssue> issues) {
  std::map<std::string, std::vector<std::string>> rows;
  for (const auto& issue : issues)
    for (const auto& file : issue.files) rows[file].push_back(issue.id);
  return rows;
}

void cli_heatmap(std::ostream& out, const Workspace& workspace) {
  const auto rows = heatmap_rows(workspace.issues);
  out << "File Heatmap\n";
  // Points at the map's own entries to avoid copying them, so rows must stay alive and unchanged
  // while this is used.
  std::vector<const std::pair<const std::string, std::vector<std::string>>*> order;
  for (const auto& entry : rows) order.push_back(&entry);
  // Stability keeps equal counts in path order: a.cpp with 1, b.cpp with 3 and c.cpp with 1 print
  // as b.cpp, a.cpp, c.cpp.
  std::stable_sort(order.begin(), order.end(),
                   [](const auto* a, const auto* b) { return a->second.size() > b->second.size(); });
  for (const auto* entry : order) {
    const auto& [path, ids] = *entry;
    out << path;
    // A path counted as 12 characters gets 28 spaces here; one of 40 or more gets none, and the
    // single space written next still separates it from the marks.
    for (std::size_t n = char_count(path); n < kHeatmapPathWidth; ++n) out << ' ';
    out << ' ' << std::string(ids.size(), '#') << ' ' << ids.size() << " (";
    for (std::size_t i = 0; i < ids.size(); ++i) out << (i ? ", #" : "#") << ids[i];
    out << ")\n";
  }
}

}  // namespace model::commands
