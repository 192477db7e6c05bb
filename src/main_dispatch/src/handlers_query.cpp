/*
 * Checks parsed command options, turns them into the model's issue query, and either lists issues
 * or moves them to another document. The commands that take a status or a date check those values
 * before they open a workspace, so a bad value ends with the usage code and nothing loaded. Both
 * bulk commands then meet in move_and_report, which opens the workspace and prints the count. The
 * listings build their whole text in memory and hand it to out(), which escapes control
 * characters; diagnostics follow on standard error. The int each handler returns is the exit code.
 */
#include "handlers_query.hpp"

#include <initializer_list>
#include <iostream>
#include <sstream>

#include "core/debug_text.hpp"
#include "core/text.hpp"
#include "core/time.hpp"
#include "handlers_issues.hpp"
#include "main_dispatch/dispatch.hpp"
#include "model/services/issues/service_issue_ops.hpp"
#include "model/commands/cli_render_catalog.hpp"
#include "model/commands/render.hpp"
#include "main_dispatch/output.hpp"
#include "workspace_open.hpp"

namespace fs = std::filesystem;

namespace main_dispatch {

namespace {

// One status for each word, in the same order and with duplicates kept. No words give an empty
// list, which handle_split_or_archive relies on to tell that no status was asked for. Words are
// not judged here, so the handlers run check_query_values first.
std::vector<model::records::IssueStatus> status_markers(const std::vector<std::string>& words) {
  std::vector<model::records::IssueStatus> statuses;
  statuses.reserve(words.size());
  for (const auto& word : words) statuses.push_back(model::render::issue_status_marker(word));
  return statuses;
}

// Renders into memory and writes once: a long listing reaches standard
// output in one piece instead of one small write per field.
template <class Render>
void print_rendered(Render render) {
  std::ostringstream text;
  render(text);
  // The view points into the stream's own buffer, so the stream has to stay alive and unwritten
  // until out() returns.
  out(text.view());
}

// Moves what the query selects (or the listed ids) and reports it.
int move_and_report(const fs::path& root, const model::render::IssueQuery& query, const std::vector<std::string>& ids,
                    const std::string& to, std::string_view verb) {
  model::workspace::Workspace workspace = open_workspace_or_exit(root);
  // The query goes in as a predicate that holds it by reference; it is needed only while this call
  // runs.
  auto moved = model::services::issues::move_issues_to_document(
      workspace,
      [&](const model::records::WorkspaceIssue& issue) { return model::render::issue_query_matches(query, issue); },
      ids, to);
  if (!moved) {
    error_line(moved.error().text());
    return kExitFailure;
  }
  // A count of zero is still a success: it prints "0 issue(s)" and returns kExitOk.
  out_line(std::string(verb) + " " + std::to_string(*moved) + " issue(s) to " + to);
  return kExitOk;
}

// Works on ASCII bytes alone, so the locale has no say and bytes of multi-byte characters pass
// unchanged. The range '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage
// return: " Done\n" becomes "done", and a text of nothing but spaces becomes empty.
std::string ascii_lower_trimmed(std::string_view text) {
  auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A usage error in the parser's form: the value, the option and what it takes.
int usage_error(std::string_view value, std::string_view option, std::string_view accepted) {
  // `accepted` follows the closing quote directly, so the caller supplies its own separator: a
  // line break before the list of possible values, or a colon before a description.
  err_line("error: invalid value '" + std::string(value) + "' for '" + std::string(option) + "'" +
           std::string(accepted) + "\n\nFor more information, try '--help'.");
  return kExitUsage;
}

// A day (YYYY-MM-DD, a real date) or an RFC 3339 time: the forms the
// recorded and closed bounds compare with.
// The bounds are compared as text, so any four-digit year will do.
bool is_date_bound(std::string_view text) {
  if (core::is_rfc3339(text)) return true;
  // Exactly ten characters are required before indexes up to 9 are read below.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9') return false;
  // The digits are known to be in place; month and day ranges are left to is_rfc3339. "2024-13-01"
  // gets this far and is judged as "2024-13-01T00:00:00Z".
  return core::is_rfc3339(std::string(text) + "T00:00:00Z");
}

// The first status word or date bound the query cannot use, reported as a
// usage error; 0 when every value parses.
int check_query_values(const std::vector<std::string>& statuses,
                       std::initializer_list<std::pair<std::string_view, const cli::OptText*>> bounds) {
  for (const auto& word : statuses) {
    // The folded copy serves the comparison only; the error quotes the word as it was typed.
    const std::string w = ascii_lower_trimmed(word);
    if (w != "active" && w != "backlog" && w != "done" && w != "declined")
      return usage_error(word, "--status <STATUS>", "\n  [possible values: active, backlog, done, declined]");
  }
  // Each pair points at an optional in the caller's arguments: `*value` asks whether the option
  // was given, `**value` is its text. Options left out are skipped.
  for (const auto& [option, value] : bounds)
    if (*value && !is_date_bound(**value))
      return usage_error(**value, option, ": expected a date YYYY-MM-DD or an RFC 3339 time");
  return 0;
}

// Bulk queries carry no date bounds, so only the status words are checked.
int check_bulk_values(const cli::BulkQueryArgs& args) { return check_query_values(args.status, {}); }

}  // namespace

model::render::IssueQuery issue_query_from_args(const cli::IssueQueryArgs& args) {
  model::render::IssueQuery query;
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
  // The field is called `file`, but it fills the document axis, the one users set with --document;
  // `touches_file` above is a separate filter.
  query.document = args.file;
  query.categories = args.category;
  return query;
}

model::render::IssueQuery bulk_query_from_args(const cli::BulkQueryArgs& args) {
  model::render::IssueQuery query;
  query.text = args.filter;
  query.labels = args.label;
  query.any_labels = args.any_label;
  query.statuses = status_markers(args.status);
  query.document = args.file;
  return query;
}

int handle_move(const fs::path& root, const cli::cmd::Move& args) {
  // Nonzero is the exit code of a usage error already reported; zero means carry on.
  if (int code = check_bulk_values(args.bulk_args)) return code;
  const auto& q = args.bulk_args;
  // Nothing chosen is not "everything": moving every issue takes a filter
  // that says so.
  if (args.ids.empty() && !q.filter && q.label.empty() && q.any_label.empty() && q.status.empty() && !q.file) {
    error_line("move needs issue ids or a filter (--filter, --label, --any-label, --status or --document); "
               "nothing was moved to " + args.to);
    return kExitFailure;
  }
  return move_and_report(root, bulk_query_from_args(args.bulk_args), args.ids, args.to, "Moved");
}

int handle_split_or_archive(const fs::path& root, const cli::BulkQueryArgs& args, const std::string& to,
                            bool archive) {
  if (int code = check_bulk_values(args)) return code;
  model::render::IssueQuery query = bulk_query_from_args(args);
  // The default applies only when no status was given, so an archive of declined issues stays
  // limited to those. It narrows the other filters and does not replace them: a label with no
  // status selects the done issues with that label.
  if (archive && query.statuses.empty()) query.statuses = {model::records::IssueStatus::Done};
  return move_and_report(root, query, {}, to, archive ? "Archived" : "Moved");
}

int handle_list(const fs::path& root, const cli::cmd::List& args) {
  const auto& q = args.query_args;
  if (int code = check_query_values(q.status, {{"--recorded-after <RECORDED_AFTER>", &q.recorded_after},
                                               {"--recorded-before <RECORDED_BEFORE>", &q.recorded_before},
                                               {"--closed-after <CLOSED_AFTER>", &q.closed_after},
                                               {"--closed-before <CLOSED_BEFORE>", &q.closed_before}}))
    return code;
  const model::workspace::Workspace& workspace = open_workspace_for_look(root);
  const model::render::IssueQuery query = issue_query_from_args(args.query_args);
  const bool by_document = is_document_keyword(args.group_by);
  // Warnings are collected while the listing is rendered and printed after it, so the two never
  // interleave.
  std::ostringstream warnings;
  print_rendered([&](std::ostream& text) {
    model::commands::cli_list(text, workspace, query, by_document, args.compact);
    if (args.linked) model::commands::cli_list_linked(text, warnings, root);
  });
  // Sent line by line because err_line adds the line break itself; it also flushes standard output
  // first, which keeps the listing ahead of its warnings.
  for (const auto line : core::split_lines(warnings.view())) err_line(line);
  return kExitOk;
}

int handle_show(const fs::path& root, const std::string& id) {
  const model::workspace::Workspace& workspace = open_issue_for_reading(root, id);
  std::ostringstream text, problems;
  model::commands::cli_show(text, problems, workspace, id);
  out(text.view());
  // This writes to std::cerr directly and not through err(), so it has to do by hand what err()
  // does: flush standard output first to keep the order, and escape control characters. No line
  // break is added. Problems leave the exit code at kExitOk.
  if (!problems.view().empty()) {
    std::fflush(stdout);
    std::cerr << core::terminal_safe_text(problems.view()) << std::flush;
  }
  return kExitOk;
}

int handle_refs(const fs::path& root, cli::RefKind kind) {
  const model::workspace::Workspace& workspace = open_workspace_for_reading(root);
  // Whatever is neither Links nor DependsOn falls through to All, so a kind added to cli::RefKind
  // would list everything until it gets its own arm here.
  const model::commands::RefKind which = kind == cli::RefKind::Links       ? model::commands::RefKind::Links
                                    : kind == cli::RefKind::DependsOn ? model::commands::RefKind::DependsOn
                                                                      : model::commands::RefKind::All;
  // The lambda runs before print_rendered returns, so capturing the locals by reference is enough.
  print_rendered([&](std::ostream& text) { model::commands::cli_refs(text, workspace, which); });
  return kExitOk;
}

int handle_files(const fs::path& root) {
  const model::workspace::Workspace& workspace = open_workspace_for_reading(root);
  print_rendered([&](std::ostream& text) { model::commands::cli_files(text, workspace); });
  return kExitOk;
}

int handle_labels(const fs::path& root) {
  const model::workspace::Workspace& workspace = open_workspace_for_reading(root);
  print_rendered([&](std::ostream& text) { model::commands::cli_labels(text, workspace); });
  return kExitOk;
}

int handle_heatmap(const fs::path& root) {
  const model::workspace::Workspace& workspace = open_workspace_for_reading(root);
  print_rendered([&](std::ostream& text) { model::commands::cli_heatmap(text, workspace); });
  return kExitOk;
}

}  // namespace main_dispatch
