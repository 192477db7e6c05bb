/*
 * Renders the roadmap and the detail page of one epic as Markdown text, without changing the
 * workspace. The roadmap walks the named plans, leaves out archived and completed ones, and looks
 * up each plan entry in the workspace's issues to count progress. The epic page finds the epic by
 * its normalised prefix and selects its issues by that same prefix.
 */
#include "model/services/issues/service_status_words.hpp"
#include "model/services/releases/roadmap_service.hpp"

#include <algorithm>

#include "core/utf8.hpp"
#include "model/workspace/issue_ids.hpp"
#include "model/services/releases/milestone_service.hpp"

namespace model::services::releases {

using namespace records;
using namespace workspace;

namespace {

// Wider than Done: declined and superseded issues need no more work, so they do not keep a plan on
// the roadmap.
bool finished(const WorkspaceIssue& i) {
  return i.status == IssueStatus::Done || i.status == IssueStatus::Declined || i.superseded_by.has_value();
}


}  // namespace

std::string roadmap_plans_text(const Workspace& ws, const plans::PlanState& state) {
  std::string out = "## Roadmap\n\n";
  int n = 0;
  for (const auto& p : state.named_plans) {
    if (p.archived) continue;
    // A plan without entries is not complete and stays listed as "0/0 done". An entry whose issue
    // is not found counts as unfinished and keeps the plan visible.
    bool complete = !p.entries.empty() && !ws.issues.empty() && std::ranges::all_of(p.entries, [&](const auto& e) {
      const auto* i = find_issue(ws.issues, e.issue_id);
      return i && finished(*i);
    });
    if (complete) continue;
    // Stricter than finished(): with one issue done, one declined and one active the row reads
    // "1/3 done". Once the active one is finished too, the plan counts as complete and its row
    // disappears.
    auto done = std::ranges::count_if(p.entries, [&](const auto& e) {
      const auto* i = find_issue(ws.issues, e.issue_id);
      return i && i->status == IssueStatus::Done && !i->superseded_by;
    });
    // The number rises only for plans that are shown, so skipped plans leave no gaps.
    out += std::to_string(++n) + ". **" + p.name + "** — " + std::to_string(done) + "/" +
           std::to_string(p.entries.size()) + " done";
    if (p.milestone_id) {
      // Shows the milestone's title, or the bare id if no such milestone exists.
      auto it = std::ranges::find(ws.milestones, *p.milestone_id, &MilestoneRecord::milestone_id);
      out += "  →  " + (it == ws.milestones.end() ? *p.milestone_id : it->title);
    }
    out += "\n";
  }
  // At this point `out` holds nothing but the heading, so the message is returned in its place.
  if (n == 0) return "No plans to show on the roadmap.";
  return out;
}

core::Result<std::string> epic_detail_text(const Workspace& ws, std::string_view prefix) {
  auto normalised = default_issue_category(core::trim_unicode_whitespace(prefix));
  auto it = std::ranges::find(ws.epics, normalised, &EpicRecord::prefix);
  if (it == ws.epics.end()) return core::fail("Epic '" + normalised + "' not found");
  auto issues = issues_in_epic(ws.issues, normalised);
  std::string out = "## Epic " + normalised + ": " + it->name + "\n\n";
  if (it->description) out += *it->description + "\n\n";
  if (it->milestone_id) out += "**Milestone:** " + *it->milestone_id + "\n";
  // Active and done need not add up to the total, because issues in other states, such as
  // declined, count only towards the total.
  auto count = [&](IssueStatus s) { return std::ranges::count_if(issues, [&](const auto* i) { return i->status == s; }); };
  out += "**Issues:** " + std::to_string(issues.size()) + " total, " + std::to_string(count(IssueStatus::Active)) +
         " active, " + std::to_string(count(IssueStatus::Done)) + " done\n";
  if (!issues.empty()) {
    out += "\n### Issues\n\n";
    for (const auto* i : issues)
      out += "- [" + i->id + "] " + i->title + " (" + issues::status_word_upper(i->status) + ")\n";
  }
  return out;
}

}  // namespace model::services::releases
