/*
 * Turns a workspace's issues into a serialized plan script of one of two kinds. The kind word is
 * parsed first, then plan_generate picks the matching builder, sorts its actions and serializes
 * them. Both builders only read the workspace and group issues by source document, so the script
 * proposes changes and applies none.
 */
#include "model/plan_service_generate.hpp"

#include <algorithm>
#include <set>

#include "core/utf8.hpp"
#include "model/service_text.hpp"

namespace model::plan {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

bool is_archive_doc(std::string_view doc) { return doc.starts_with("archive/") || lower(doc) == "archive.md"; }

// Yields a path under archive/ without doubling the prefix: an export path "notes.md" becomes
// "archive/notes.md", while "archive/notes.md" stays.
std::string archive_target(std::string_view doc) {
  auto path = document_export_path(doc);
  return path.starts_with("archive/") ? path : "archive/" + path;
}

}  // namespace

core::Result<GenerateKind> parse_plan_generate_kind(std::string_view text) {
  auto word = lower(core::trim_unicode_whitespace(text));
  if (word == "archive") return GenerateKind::Archive;
  if (word == "rebalance") return GenerateKind::Rebalance;
  return core::fail("Unsupported plan kind: " + word);
}

std::vector<cli::plan::PlanAction> rebalance_plan_actions(const Workspace& ws) {
  std::vector<cli::plan::PlanAction> actions;
  std::set<std::string> docs;
  for (const auto& issue : ws.issues) {
    if (issue.status == IssueStatus::Done) continue;
    // An open issue in an archive document is moved out by id, so the done issues beside it stay
    // put.
    if (is_archive_doc(issue.source_file)) {
      cli::plan::PlanMatch match;
      match.ids = {issue.id};
      actions.push_back({"move", issue.status == IssueStatus::Backlog ? "roadmap.md" : "workbench.md", match});
      continue;
    }
    docs.insert(issue.source_file);
  }
  for (const auto& doc : docs) {
    cli::plan::PlanMatch match;
    match.doc = doc;
    match.statuses = {"active", "backlog"};
    actions.push_back({"keep-doc", doc, match});
  }
  return actions;
}

std::vector<cli::plan::PlanAction> archive_plan_moves(const Workspace& ws) {
  std::set<std::string> docs;
  for (const auto& issue : ws.issues) docs.insert(issue.source_file);
  std::vector<cli::plan::PlanAction> actions;
  for (const auto& doc : docs) {
    std::size_t total = 0, open = 0;
    for (const auto& issue : ws.issues)
      if (issue.source_file == doc) {
        ++total;
        if (issue.status != IssueStatus::Done) ++open;
      }
    // A document with nothing done yields no action. With 3 issues, 0 open archives the whole
    // document, 1 open moves just the done ones, and 3 open skips it.
    if (total == 0 || open == total) continue;
    cli::plan::PlanMatch match;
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
  // Stability keeps actions of equal type and target in the order their builder produced them.
  std::ranges::stable_sort(actions, [](const cli::plan::PlanAction& a, const cli::plan::PlanAction& b) {
    if (a.type != b.type) return a.type < b.type;
    return a.to < b.to;  // an absent target sorts first
  });
  return cli::plan::serialize_plan_script(cli::plan::Plan{1, std::move(actions)});
}

}  // namespace model::plan
