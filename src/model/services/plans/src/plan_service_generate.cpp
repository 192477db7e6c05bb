/*
 * Turns a workspace's issues into plan scripts and carries such scripts out. Generating walks the
 * issues, collects archive or rebalance actions, sorts them and serializes them as a version 1
 * plan, leaving the workspace as it was. Applying reads a script from disk, parses it, and lets
 * plan_apply work out a report of lines, moves and conflicts from the issue list. The workspace is
 * changed and saved only after the report shows no conflict and the call is not a dry run.
 */
#include "model/services/plans/plan_service_generate.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "model/services/plans/plan_apply.hpp"
#include "model/records/service_text.hpp"

namespace model::services::plans {

using namespace records;
using namespace workspace;

namespace {

// The folder prefix is compared exactly, while the bare file name matches in any ASCII case:
// "Archive.md" counts as an archive document, "Archive/x.md" does not.
bool is_archive_doc(std::string_view doc) { return doc.starts_with("archive/") || core::ascii_lower(doc) == "archive.md"; }

// The prefix is added only where it is missing, so an exported path "done.md" becomes
// "archive/done.md" and "archive/old.md" stays as it is.
std::string archive_target(std::string_view doc) {
  auto path = document_export_path(doc);
  return path.starts_with("archive/") ? path : "archive/" + path;
}

}  // namespace

core::Result<GenerateKind> parse_plan_generate_kind(std::string_view text) {
  auto word = core::ascii_lower(core::trim_unicode_whitespace(text));
  if (word == "archive") return GenerateKind::Archive;
  if (word == "rebalance") return GenerateKind::Rebalance;
  return core::fail("Unsupported plan kind: " + word);
}

// Done issues yield nothing. An open issue found in an archive document gets its own move, matched
// by id, so its finished neighbours stay archived. The remaining documents are gathered in a set,
// which gives one keep-doc action per document however many open issues it holds.
std::vector<records::plan_script::PlanAction> rebalance_plan_actions(const Workspace& ws) {
  std::vector<records::plan_script::PlanAction> actions;
  std::set<std::string> docs;
  for (const auto& issue : ws.issues) {
    if (issue.status == IssueStatus::Done) continue;
    if (is_archive_doc(issue.source_file)) {
      records::plan_script::PlanMatch match;
      match.ids = {issue.id};
      actions.push_back({"move", issue.status == IssueStatus::Backlog ? "roadmap.md" : "workbench.md", match});
      continue;
    }
    docs.insert(issue.source_file);
  }
  for (const auto& doc : docs) {
    records::plan_script::PlanMatch match;
    match.doc = doc;
    match.statuses = {"active", "backlog"};
    actions.push_back({"keep-doc", doc, match});
  }
  return actions;
}

// Compares open issues with the total for each document. With three issues, none done gives no
// action, one or two done gives a move limited to the done ones, and three done archives the whole
// document.
std::vector<records::plan_script::PlanAction> archive_plan_moves(const Workspace& ws) {
  std::set<std::string> docs;
  for (const auto& issue : ws.issues) docs.insert(issue.source_file);
  std::vector<records::plan_script::PlanAction> actions;
  for (const auto& doc : docs) {
    std::size_t total = 0, open = 0;
    for (const auto& issue : ws.issues)
      if (issue.source_file == doc) {
        ++total;
        if (issue.status != IssueStatus::Done) ++open;
      }
    if (total == 0 || open == total) continue;
    records::plan_script::PlanMatch match;
    match.doc = doc;
    if (open == 0) {
      actions.push_back({"archive-doc", archive_target(doc), match});
    } else {
      match.statuses = {"done"};
      actions.push_back({"move", archive_target(doc), match});
    }
  }
  return actions;
}

core::Result<std::string> plan_generate(const Workspace& ws, GenerateKind kind) {
  auto actions = kind == GenerateKind::Archive ? archive_plan_moves(ws) : rebalance_plan_actions(ws);
  // Ordering by type and then target makes the script independent of how the actions were
  // collected, except for ties: moves to the same target keep the order of their issues.
  std::ranges::stable_sort(actions,
                           [](const records::plan_script::PlanAction& a, const records::plan_script::PlanAction& b) {
                             if (a.type != b.type) return a.type < b.type;
                             return a.to < b.to;  // an absent target sorts first
                           });
  return records::plan_script::serialize_plan_script(records::plan_script::Plan{1, std::move(actions)});
}

core::Status apply_plan_file(Workspace& ws, const std::filesystem::path& script, bool dry_run, std::ostream& out) {
  std::string text;
  {
    // The inner scope closes the file before parsing. Opening a directory can succeed on some
    // platforms, so it is tested separately and gets its own message, because errno would hold no
    // useful reason.
    std::ifstream in(script, std::ios::binary);
    std::error_code ec;
    if (!in || std::filesystem::is_directory(script, ec))
      return core::fail("Failed to read " + script.string() + ": " +
                        (in ? std::string("Is a directory") : std::string(std::strerror(errno))));
    std::ostringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) return core::fail("Failed to read " + script.string() + ": " + std::strerror(errno));
    text = std::move(buffer).str();
  }
  auto parsed = records::plan_script::deserialize_plan_script(text);
  if (!parsed) return core::fail("Invalid plan TOML: " + parsed.error().message);
  if (parsed->version != 1) return core::fail("Unsupported plan version: " + std::to_string(parsed->version));
  // Works from the issue list and only reports; the moves reach `ws` in the loop further down.
  CORE_TRY_ASSIGN(report, plans::plan_apply(ws.issues, parsed->action));
  out << "Plan summary: " << report.actions << " action(s), " << report.matches << " issue match(es), "
      << report.conflicts << " conflict(s)\n";
  for (const auto& line : report.lines) out << line << "\n";
  // Tested after the report is printed, so the reader sees which issues clash, and before the
  // dry-run exit, so a dry run with conflicts fails as well.
  if (report.conflicts > 0) return core::fail("apply failed with " + std::to_string(report.conflicts) + " conflict(s)");
  if (dry_run) {
    out << "Dry run: no files changed.\n";
    return {};
  }
  for (const auto& move : report.moves) {
    const auto it = std::ranges::find_if(ws.issues, [&](const WorkspaceIssue& i) { return i.id == move.issue_id; });
    if (it != ws.issues.end()) it->source_file = move.document;
  }
  return save_workspace(ws);
}

}  // namespace model::services::plans
