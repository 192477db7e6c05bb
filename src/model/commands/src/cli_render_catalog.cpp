/*
 * Counts the labels, files and references that issues name and prints them as catalogs, and prints
 * an overview of the linked projects. Each collect function tallies into an ordered map that
 * entries_of flattens, and the cli functions hand the result to catalog_line or refs_section. The
 * overview takes another path: cli_list_linked gets each project's issues from a local store or a
 * cached clone, reduces both to LinkedRow, and lets print_loaded count and list them. A project
 * that yields no issues to read gets a notice instead, and the loop goes on.
 */
#include "model/commands/cli_render_catalog.hpp"

#include <map>
#include <ostream>

#include "model/workspace/linked_projects.hpp"
#include "model/records/service_text.hpp"
#include "model/workspace/store_sync_linked.hpp"
#include "model/workspace/workspace.hpp"

namespace model::commands {

using namespace records;
using namespace workspace;

namespace {

using Counts = std::map<std::string, std::uint64_t, std::less<>>;

// The map iterates in key order, so the entries come out sorted by name with no further sort.
std::vector<CatalogEntry> entries_of(const Counts& counts) {
  std::vector<CatalogEntry> out;
  out.reserve(counts.size());
  for (const auto& [name, count] : counts) out.push_back({name, count});
  return out;
}

// One issue of a linked project as the overview shows it.
struct LinkedRow {
  std::string id;
  std::string title;
  IssueStatus status;
};

void print_unresolved(std::ostream& out, const ResolvedLinkedProject& project) {
  out << "\n[" << project.key << "] " << project.label << " (unresolved \xe2\x80\x94 run `kavel relink " << project.key
      << " <path>`)\n";
}

// Goes over the rows once for the counts, which the header line needs first, then once per
// section. Rows of one active, one backlog and one declined issue give "1 active, 1 backlog, 1
// done" with no Done section below.
void print_loaded(std::ostream& out, const ResolvedLinkedProject& project, const std::vector<LinkedRow>& rows) {
  std::size_t active = 0, backlog = 0, other = 0;
  for (const auto& row : rows) {
    if (row.status == IssueStatus::Active) ++active;
    else if (row.status == IssueStatus::Backlog) ++backlog;
    else ++other;
  }
  out << "\n[" << project.key << "] " << project.label << " (" << active << " active, " << backlog << " backlog, "
      << other << " done)\n";
  // Declined issues are counted with the done ones but listed nowhere.
  const std::pair<std::string_view, IssueStatus> sections[] = {
      {"Active", IssueStatus::Active}, {"Backlog", IssueStatus::Backlog}, {"Done", IssueStatus::Done}};
  for (const auto& [name, status] : sections) {
    // The section title waits for its first matching row, so a section without rows prints nothing
    // at all.
    bool headed = false;
    for (const auto& row : rows) {
      if (row.status != status) continue;
      if (!headed) out << "  " << name << '\n';
      headed = true;
      out << "    [" << project.key << '/' << row.id << "] " << row.title << '\n';
    }
  }
}

}  // namespace

void catalog_line(std::ostream& out, const std::vector<CatalogEntry>& entries, std::string_view empty_message) {
  if (entries.empty()) {
    out << empty_message << '\n';
    return;
  }
  for (const auto& entry : entries) out << entry.name << " (" << entry.count << ")\n";
}

void refs_section(std::ostream& out, std::string_view title, const std::vector<CatalogEntry>& entries) {
  out << title << '\n';
  if (entries.empty()) out << "  None\n";
  for (const auto& entry : entries) out << "  " << entry.name << " (" << entry.count << ")\n";
}

// Counts namings, not issues: one issue labelled both "UI" and "ui" adds 2 to "ui".
std::vector<CatalogEntry> collect_labels(std::span<const WorkspaceIssue> issues) {
  Counts counts;
  for (const auto& issue : issues)
    for (const auto& label : issue.labels) ++counts[ascii_lower(label)];
  return entries_of(counts);
}

std::vector<CatalogEntry> collect_files(std::span<const WorkspaceIssue> issues) {
  Counts counts;
  for (const auto& issue : issues)
    for (const auto& file : issue.files) ++counts[file];
  return entries_of(counts);
}

// A reference is counted whether or not an issue of that id exists, since nothing is looked up
// here.
std::vector<CatalogEntry> collect_refs(std::span<const WorkspaceIssue> issues, RefList which) {
  Counts counts;
  for (const auto& issue : issues)
    for (const auto& ref : which == RefList::Links ? issue.links : issue.depends_on) ++counts[ref];
  return entries_of(counts);
}

void cli_labels(std::ostream& out, const Workspace& workspace) {
  catalog_line(out, collect_labels(workspace.issues), "No labels found.");
}

void cli_files(std::ostream& out, const Workspace& workspace) {
  catalog_line(out, collect_files(workspace.issues), "No files found.");
}

void cli_refs(std::ostream& out, const Workspace& workspace, RefKind kind) {
  // Both tests exclude the opposite kind, so All passes both and gets the two sections with a
  // blank line between them.
  if (kind != RefKind::DependsOn) refs_section(out, "Links", collect_refs(workspace.issues, RefList::Links));
  if (kind == RefKind::All) out << '\n';
  if (kind != RefKind::Links) refs_section(out, "Depends on", collect_refs(workspace.issues, RefList::DependsOn));
}

// Within the switch, `continue` moves on to the next project after its notice, while `break`
// leaves only the switch and reaches print_loaded with the rows filled. A new state must end in
// one of the two.
void cli_list_linked(std::ostream& out, std::ostream& warnings, const std::filesystem::path& root) {
  const std::vector<ResolvedLinkedProject> projects = load_project(root);
  if (projects.empty()) {
    out << "\nNo linked projects configured. Run `kavel link <path>` to add one.\n";
    return;
  }
  for (const auto& project : projects) {
    // Each project's issues are dropped before the next one is loaded.
    std::vector<LinkedRow> rows;
    switch (project.state) {
      case ResolvedLinkedProject::State::Unresolved:
        print_unresolved(out, project);
        continue;
      case ResolvedLinkedProject::State::Resolved: {
        auto loaded = open_workspace(project.path, OpenOptions::as_stored(LoadMode::ReadOnly));
        if (!loaded) {
          // A resolved path whose store does not open gets the same notice as an unresolved
          // project; the load error itself is not printed.
          print_unresolved(out, project);
          continue;
        }
        // Id and title are moved out, as the loaded workspace is dropped at the end of this block.
        for (auto& issue : loaded->issues) rows.push_back({std::move(issue.id), std::move(issue.title), issue.status});
        break;
      }
      case ResolvedLinkedProject::State::RemoteAvailable: {
        auto clone = refresh_remote_cache(root, project.repo);
        if (!clone) {
          // A failed clone prints two entries for the project: this one with the reason, then the
          // relink hint.
          out << "\n[" << project.key << "] " << project.label << " (remote: " << project.repo
              << " \xe2\x80\x94 clone failed: " << clone.error().text() << ")\n";
          print_unresolved(out, project);
          continue;
        }
        // A warning does not stop the project: its rows are still taken from the clone, and the
        // text stays out of the overview's own stream.
        if (!clone->warning.empty()) warnings << clone->warning << "\n";
        for (auto& record : clone->issues)
          rows.push_back({std::move(record.issue_id), std::move(record.title), record.status});
        break;
      }
    }
    print_loaded(out, project, rows);
  }
}

}  // namespace model::commands
