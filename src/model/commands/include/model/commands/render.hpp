// The command-line renderings of issues: the `list` rows (compact or grouped
// by status or document), the full `show` text of one issue, and the file
// heatmap. Each prints to the streams its caller gives and writes nothing.
#pragma once

#include <iosfwd>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "model/records/workspace_issue.hpp"
#include "model/render/issue_query.hpp"

namespace model::workspace {
struct Workspace;
struct Decision;
}  // namespace model::workspace

namespace model::commands {

// The issues the query selects, in row order: one " | "-joined line of
// twelve fields each when compact, else a header with the status counts and
// the rows under their group titles. "No issues matched." ends an empty list.
void cli_list(std::ostream& out, const workspace::Workspace& workspace, const render::IssueQuery& query,
              bool group_by_document, bool compact);

// One issue in full. An unknown id prints "Issue <id> not found" on `err`
// and nothing on `out`.
void cli_show(std::ostream& out, std::ostream& err, const workspace::Workspace& workspace, std::string_view id);

// The "  [<id>] <status> <title>[ — <summary>]" line of a referenced
// decision: its first non-blank line, cut after 80 characters with "…".
[[nodiscard]] std::string decision_reference_line(std::string_view ref, const workspace::Decision& decision);

// File path -> the ids of the issues naming it, once per naming, in
// workspace order; paths in byte order.
[[nodiscard]] std::map<std::string, std::vector<std::string>> heatmap_rows(
    std::span<const records::WorkspaceIssue> issues);
// "File Heatmap", then one bar line per file, most-named first.
void cli_heatmap(std::ostream& out, const workspace::Workspace& workspace);

}  // namespace model::commands
