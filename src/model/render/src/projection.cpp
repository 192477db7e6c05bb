/*
 * Groups issues by the document they belong to and renders each group as one Markdown text.
 * projection_targets builds a map from document name to issue pointers, projection_file_names
 * lists its keys, and render_projection_files turns a list of names plus that map into files, one
 * render_projection_file call per name. The map points into the caller's issues, so they must
 * outlive it and must not move while it is in use.
 */
#include "model/services/issues/service_status_words.hpp"
#include "model/render/projection.hpp"

namespace model::render {

using namespace records;

namespace {


// "**Label:** a, b\n" with every item wrapped in `open`/`close`; nothing for
// an empty list.
void list_line(std::string& out, std::string_view label, const std::vector<std::string>& items,
               std::string_view open, std::string_view close) {
  if (items.empty()) return;
  out += "**";
  out += label;
  out += ":** ";
  for (std::size_t n = 0; n < items.size(); ++n) {
    if (n) out += ", ";
    out += open;
    out += items[n];
    out += close;
  }
  out += '\n';
}

}  // namespace

ProjectionGrouping projection_targets(std::span<const WorkspaceIssue> issues) {
  ProjectionGrouping grouping;
  for (const auto& issue : issues) {
    // Issues with a blank source file share the default document. The rest are keyed by export
    // path, so two source files that map to the same path end up in one group.
    std::string key = is_blank(issue.source_file) ? std::string(kDefaultDocument) : document_export_path(issue.source_file);
    grouping[std::move(key)].push_back(&issue);
  }
  return grouping;
}

std::vector<std::string> projection_file_names(const ProjectionGrouping& grouping) {
  std::vector<std::string> names;
  names.reserve(grouping.size());
  for (const auto& [name, issues] : grouping) names.push_back(name);
  // An empty grouping still yields one name, so a project without issues gets its default
  // document.
  if (names.empty()) names.emplace_back(kDefaultDocument);
  return names;  // already in byte order: the map's keys compare as unsigned bytes
}

std::string render_projection_issue(const WorkspaceIssue& issue) {
  std::string out;
  out += "## [" + issue.id + "] " + issue.title + "\n";
  out += "**Status:** ";
  out += services::issues::status_word_upper(issue.status);
  out += '\n';
  list_line(out, "Files", issue.files, "`", "`");
  list_line(out, "Labels", issue.labels, "", "");
  if (issue.recorded_at) out += "**Recorded:** " + *issue.recorded_at + "\n";
  if (issue.closed_at) out += "**Closed:** " + *issue.closed_at + "\n";
  list_line(out, "Links", issue.links, "[", "]");
  list_line(out, "Depends on", issue.depends_on, "[", "]");
  for (const auto& [name, value] : issue.extra_fields) out += "**" + name + ":** " + value + "\n";
  if (!issue.description.empty()) out += "\n" + issue.description + "\n";
  // Written even when the resolution is empty, while an empty description above leaves no trace.
  out += "\n**Resolution:** " + issue.resolution + "\n";
  return out;
}

std::string render_projection_file(std::string_view path, std::span<const WorkspaceIssue* const> issues,
                                   std::optional<std::string_view> header) {
  std::string out;
  if (header) {
    out += *header;
    out += '\n';
  }
  out += "# " + document_title_from_path(path) + "\n\n---\n";
  for (const WorkspaceIssue* issue : issues) {
    out += '\n';
    out += render_projection_issue(*issue);
    out += "\n\n---\n";
  }
  return out;
}

std::vector<ProjectionFile> render_projection_files(std::span<const std::string> names,
                                                    const ProjectionGrouping& grouping) {
  std::vector<ProjectionFile> files;
  files.reserve(names.size());
  for (const auto& name : names) {
    const auto group = grouping.find(name);
    // A name without a group gets an empty span, and its file then holds just the header and
    // title. The default name added for an empty grouping takes this path.
    const std::span<const WorkspaceIssue* const> issues =
        group == grouping.end() ? std::span<const WorkspaceIssue* const>{} : std::span(group->second);
    files.push_back({name, render_projection_file(name, issues, kProjectionHeader)});
  }
  return files;
}

}  // namespace model::render
