#include "handlers_query.hpp"

#include <iostream>
#include <sstream>

#include "core/debug_text.hpp"
#include "core/text.hpp"
#include "handlers_issues.hpp"
#include "main_dispatch/dispatch.hpp"
#include "model/services/issues/service_issue_ops.hpp"
#include "model/commands/cli_render_catalog.hpp"
#include "model/commands/render.hpp"
#include "output.hpp"
#include "workspace_open.hpp"

namespace fs = std::filesystem;

namespace main_dispatch {

namespace {

std::vector<model::IssueStatus> status_markers(const std::vector<std::string>& words) {
  std::vector<model::IssueStatus> statuses;
  statuses.reserve(words.size());
  for (const auto& word : words) statuses.push_back(model::issue_status_marker(word));
  return statuses;
}

// Renders into memory and writes once: a long listing reaches standard
// output in one piece instead of one small write per field.
template <class Render>
void print_rendered(Render render) {
  std::ostringstream text;
  render(text);
  out(text.view());
}

// Moves what the query selects (or the listed ids) and reports it.
int move_and_report(const fs::path& root, const model::IssueQuery& query, const std::vector<std::string>& ids,
                    const std::string& to, std::string_view verb) {
  model::Workspace workspace = open_workspace_or_exit(root);
  auto moved = model::move_issues_to_document(
      workspace, [&](const model::WorkspaceIssue& issue) { return model::issue_query_matches(query, issue); }, ids,
      to);
  if (!moved) {
    error_line(moved.error().text());
    return kExitFailure;
  }
  out_line(std::string(verb) + " " + std::to_string(*moved) + " issue(s) to " + to);
  return kExitOk;
}

}  // namespace

model::IssueQuery issue_query_from_args(const cli::IssueQueryArgs& args) {
  model::IssueQuery query;
  query.text = args.filter;
  query.labels = args.label;
  query.any_labels = args.any_label;
  query.touches_file = args.touches_file;
  query.links_to = args.links_to;
  query.depends_on = args.depends_on;
  query.recorded_after = args.recorded_after;
  query.recorded_before = args.recorded_before;
  query.closed_after = args.closed_after;
  query.closed_before = args.closed_before;
  query.statuses = status_markers(args.status);
  query.document = args.file;
  query.categories = args.category;
  return query;
}

model::IssueQuery bulk_query_from_args(const cli::BulkQueryArgs& args) {
  model::IssueQuery query;
  query.text = args.filter;
  query.labels = args.label;
  query.any_labels = args.any_label;
  query.statuses = status_markers(args.status);
  query.document = args.file;
  return query;
}

int handle_move(const fs::path& root, const cli::cmd::Move& args) {
  return move_and_report(root, bulk_query_from_args(args.bulk_args), args.ids, args.to, "Moved");
}

int handle_split_or_archive(const fs::path& root, const cli::BulkQueryArgs& args, const std::string& to,
                            bool archive) {
  model::IssueQuery query = bulk_query_from_args(args);
  if (archive && query.statuses.empty()) query.statuses = {model::IssueStatus::Done};
  return move_and_report(root, query, {}, to, archive ? "Archived" : "Moved");
}

int handle_list(const fs::path& root, const cli::cmd::List& args) {
  const model::Workspace& workspace = open_workspace_for_reading(root);
  const model::IssueQuery query = issue_query_from_args(args.query_args);
  const bool by_document = is_document_keyword(args.group_by);
  std::ostringstream warnings;
  print_rendered([&](std::ostream& text) {
    model::commands::cli_list(text, workspace, query, by_document, args.compact);
    if (args.linked) model::commands::cli_list_linked(text, warnings, root);
  });
  for (const auto line : core::split_lines(warnings.view())) err_line(line);
  return kExitOk;
}

int handle_show(const fs::path& root, const std::string& id) {
  const model::Workspace& workspace = open_workspace_for_reading(root);
  std::ostringstream text, problems;
  model::commands::cli_show(text, problems, workspace, id);
  out(text.view());
  if (!problems.view().empty()) {
    std::fflush(stdout);
    std::cerr << core::terminal_safe_text(problems.view()) << std::flush;
  }
  return kExitOk;
}

int handle_refs(const fs::path& root, cli::RefKind kind) {
  const model::Workspace& workspace = open_workspace_for_reading(root);
  const model::commands::RefKind which = kind == cli::RefKind::Links       ? model::commands::RefKind::Links
                                    : kind == cli::RefKind::DependsOn ? model::commands::RefKind::DependsOn
                                                                      : model::commands::RefKind::All;
  print_rendered([&](std::ostream& text) { model::commands::cli_refs(text, workspace, which); });
  return kExitOk;
}

int handle_files(const fs::path& root) {
  const model::Workspace& workspace = open_workspace_for_reading(root);
  print_rendered([&](std::ostream& text) { model::commands::cli_files(text, workspace); });
  return kExitOk;
}

int handle_labels(const fs::path& root) {
  const model::Workspace& workspace = open_workspace_for_reading(root);
  print_rendered([&](std::ostream& text) { model::commands::cli_labels(text, workspace); });
  return kExitOk;
}

int handle_heatmap(const fs::path& root) {
  const model::Workspace& workspace = open_workspace_for_reading(root);
  print_rendered([&](std::ostream& text) { model::commands::cli_heatmap(text, workspace); });
  return kExitOk;
}

}  // namespace main_dispatch
