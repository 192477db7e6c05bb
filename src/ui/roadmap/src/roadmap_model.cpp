/*
 * Turns stored plans and workspace issues into the data behind the roadmap page, and narrows it by
 * a filter. build_roadmap_model splits plans into live and completed lists and counts their
 * entries. build_home_issue_index makes the table through which the filter and facet code resolve
 * the issue ids of those plans. Nothing is kept between calls, so an index built earlier does not
 * follow later issue changes.
 */
#include "ui/roadmap/roadmap_model.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <unordered_map>

#include "core/text.hpp"
#include "core/utf8.hpp"
#include "model/records/service_text.hpp"
#include "model/services/releases/version_service.hpp"

namespace ui::roadmap {

using model::records::IssueStatus;
using model::records::WorkspaceIssue;

namespace {

// These labels count as tiers: facet_options leaves them out, and the tier value "none" means an
// entry carries none of them. A new tier also needs a chip in the view.
constexpr std::array<std::string_view, 5> kTierLabels = {"urgent", "important", "mid", "later", "shelved"};

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// The map yields its keys in order and the stable sort keeps that order for equal counts, so b=2,
// a=2, c=5 comes out as c, a, b.
std::vector<FacetCount> ranked(const std::map<std::string, std::uint64_t, std::less<>>& counts) {
  std::vector<FacetCount> out;
  out.reserve(counts.size());
  for (const auto& [value, count] : counts) out.push_back({value, count});
  std::ranges::stable_sort(out, [](const FacetCount& a, const FacetCount& b) { return a.count > b.count; });
  return out;
}

}  // namespace

// A plan is complete when it has at least one entry and each entry is a local, known issue that is
// Done or Declined. Completed plans are listed even when archived; an archived plan that is not
// complete appears in neither list.
RoadmapModel build_roadmap_model(const model::workspace::Workspace& workspace,
                                 const model::records::NamedPlansStore& plans) {
  // The keys view id strings inside workspace.issues, so that vector must not change while the map
  // is in use. With duplicate ids the later issue wins.
  std::unordered_map<std::string_view, const WorkspaceIssue*> by_id;
  by_id.reserve(workspace.issues.size());
  for (const auto& issue : workspace.issues) by_id[issue.id] = &issue;

  RoadmapModel model;
  std::vector<std::pair<RoadmapPlanItem, std::string>> completed;
  for (const auto& plan : plans.plans) {
    RoadmapPlanItem item{plan.plan_id, plan.name, {}, 0, 0, plan.entries.size()};
    bool complete = !plan.entries.empty();
    std::string latest_closed;
    for (const auto& entry : plan.entries) {
      if (!core::ascii_iequals(entry.project_key, "local")) {
        complete = false;
        continue;
      }
      // Recorded before the lookup, so an id without a workspace issue stays in issue_ids though
      // it adds to neither count.
      item.issue_ids.push_back(entry.issue_id);
      auto found = by_id.find(entry.issue_id);
      if (found == by_id.end()) {
        complete = false;
        continue;
      }
      const WorkspaceIssue& issue = *found->second;
      if (issue.status == IssueStatus::Done) ++item.done;
      if (issue.status == IssueStatus::Declined) ++item.declined;
      if (issue.status != IssueStatus::Done && issue.status != IssueStatus::Declined) {
        complete = false;
        continue;
      }
      // Dates compare as text, which follows time order only while they share one year-first
      // format. Blank dates are skipped.
      if (issue.closed_at && !core::trim_unicode_whitespace(*issue.closed_at).empty() &&
          *issue.closed_at > latest_closed)
        latest_closed = *issue.closed_at;
    }
    if (complete)
      completed.emplace_back(std::move(item), std::move(latest_closed));
    else if (!plan.archived)
      model.live_plans.push_back(std::move(item));
  }
  // Newest closing first. A plan without a date holds an empty string and sorts last; equal dates
  // keep store order.
  std::ranges::stable_sort(completed, [](const auto& a, const auto& b) { return a.second > b.second; });
  for (auto& [item, closed] : completed) model.completed_plans.push_back(std::move(item));

  // The source name is set before loading, so a failed load still leaves it in place, with
  // current_version empty.
  if (workspace.version_config) {
    model.version_source = workspace.version_config->source_file;
    if (auto version = model::services::releases::load_version_config(workspace)) model.current_version = *version;
  }
  model.people = workspace.people;
  return model;
}

RoadmapModel roadmap_for_window(const std::filesystem::path& root, const std::vector<WorkspaceIssue>& issues,
                                const model::records::NamedPlansStore& plans) {
  auto workspace = model::workspace::open_workspace(root, model::workspace::OpenOptions::store_meta());
  if (!workspace) return {};
  // The caller's issues replace whatever the opened workspace holds, so the counts match the list
  // the caller has.
  workspace->issues = issues;
  return build_roadmap_model(*workspace, plans);
}

// ---- the Home issue index ----

HomeIssueIndex build_home_issue_index(std::vector<HomeIssueEntry> entries) {
  auto positions = std::make_shared<std::map<std::string, std::size_t, std::less<>>>();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    HomeIssueEntry& entry = entries[i];
    // Without a hyphen, find gives npos and substr takes the whole id: fix-01 gives FIX, NOHYPHEN
    // stays as it is. The id itself keeps its case, and a repeated id points at its last entry.
    std::string prefix = entry.issue_id.substr(0, entry.issue_id.find('-'));
    for (char& c : prefix)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    entry.id_prefix = std::move(prefix);
    (*positions)[entry.issue_id] = i;
  }
  return {std::make_shared<std::vector<HomeIssueEntry>>(std::move(entries)), std::move(positions)};
}

HomeIssueIndex build_home_issue_index(const std::vector<WorkspaceIssue>& issues) {
  std::vector<HomeIssueEntry> entries;
  entries.reserve(issues.size());
  for (const auto& issue : issues)
    entries.push_back({issue.id, issue.title, {}, issue.labels,
                       std::string(model::records::issue_status_name(issue.status)), issue.superseded_by});
  return build_home_issue_index(std::move(entries));
}

// The match is exact, letter case included. The pointer aims into the index's shared list, so it
// is valid only while that list is held.
const HomeIssueEntry* home_issue_lookup(const HomeIssueIndex& index, std::string_view issue_id) {
  if (!index.list || !index.positions) return nullptr;
  auto found = index.positions->find(issue_id);
  return found == index.positions->end() ? nullptr : &(*index.list)[found->second];
}

// ---- the filter ----

bool is_tier_label(std::string_view label) { return std::ranges::find(kTierLabels, label) != kTierLabels.end(); }

std::string filter_query(const RoadmapFilter& filter) {
  return model::records::unicode_lower_text(core::trim_unicode_whitespace(filter.search));
}

bool filtering(const RoadmapFilter& filter) {
  return !filter_query(filter).empty() || active_facet_count(filter) > 0;
}

unsigned active_facet_count(const RoadmapFilter& filter) {
  return unsigned(!filter.status.empty()) + unsigned(!filter.tier.empty()) + unsigned(filter.id_prefix.has_value()) +
         unsigned(filter.label.has_value());
}

// Joins the raw search, not the trimmed query. The view builds accordion keys from it, so the text
// must change whenever a filter field does.
std::string filter_signature(const RoadmapFilter& filter) {
  return filter.search + "|" + filter.status + "|" + filter.tier + "|" + filter.id_prefix.value_or("") + "|" +
         filter.label.value_or("");
}

namespace {

// query must already be trimmed and lowercased by filter_query. plan_match replaces the text
// search alone; status, prefix, label and tier must still pass.
bool entry_passes(const HomeIssueEntry& entry, const RoadmapFilter& filter, std::string_view query, bool plan_match) {
  if (!filter.status.empty() && entry.status != filter.status) return false;
  if (filter.id_prefix && entry.id_prefix != *filter.id_prefix) return false;
  if (filter.label && std::ranges::find(entry.labels, *filter.label) == entry.labels.end()) return false;
  if (filter.tier == "none") {
    if (std::ranges::any_of(entry.labels, [](const std::string& l) { return is_tier_label(l); })) return false;
  } else if (!filter.tier.empty() && std::ranges::find(entry.labels, filter.tier) == entry.labels.end()) {
    return false;
  }
  return query.empty() || plan_match || contains(model::records::unicode_lower_text(entry.issue_id), query) ||
         contains(model::records::unicode_lower_text(entry.title), query);
}

}  // namespace

std::vector<RoadmapPlanItem> filter_plan_items(const std::vector<RoadmapPlanItem>& items, const RoadmapFilter& filter,
                                               const HomeIssueIndex& index) {
  const std::string query = filter_query(filter);
  const bool has_facet = active_facet_count(filter) > 0;
  if (query.empty() && !has_facet) return items;
  std::vector<RoadmapPlanItem> out;
  for (const auto& item : items) {
    const bool plan_match = !query.empty() && contains(model::records::unicode_lower_text(item.name), query);
    std::vector<std::string> matching;
    for (const auto& id : item.issue_ids) {
      const HomeIssueEntry* entry = home_issue_lookup(index, id);
      if (entry && entry_passes(*entry, filter, query, plan_match)) matching.push_back(id);
    }
    // A plan without matching issues survives only by its own name, and only with no facet set.
    // The copy keeps done, declined and total, so these still describe the whole plan, not the
    // narrowed list.
    if (!matching.empty() || (plan_match && !has_facet)) {
      RoadmapPlanItem narrowed = item;
      narrowed.issue_ids = std::move(matching);
      out.push_back(std::move(narrowed));
    }
  }
  return out;
}

FacetOptions facet_options(const RoadmapModel& model, const HomeIssueIndex& index) {
  // Shared by both visits, so an issue that sits in several plans, live or completed, counts once.
  std::set<std::string_view> seen;
  std::map<std::string, std::uint64_t, std::less<>> prefixes;
  std::map<std::string, std::uint64_t, std::less<>> labels;
  auto visit = [&](const std::vector<RoadmapPlanItem>& items) {
    for (const auto& item : items)
      for (const auto& id : item.issue_ids) {
        const HomeIssueEntry* entry = home_issue_lookup(index, id);
        if (!entry || !seen.insert(entry->issue_id).second) continue;
        ++prefixes[entry->id_prefix];
        for (const auto& label : entry->labels)
          if (!is_tier_label(label)) ++labels[label];
      }
  };
  visit(model.live_plans);
  visit(model.completed_plans);
  return {ranked(prefixes), ranked(labels)};
}

// ---- one plan's header ----

unsigned done_percent(const RoadmapPlanItem& plan) {
  if (plan.total == 0) return 0;
  const double share = std::round(double(plan.done) / double(plan.total) * 100.0);
  return share < 0 ? 0u : static_cast<unsigned>(share);
}

// Cuts the fraction off where done_percent rounds. With 1 done and 7 declined of 8 the two give 13
// and 87, so their sum stays within 100 as long as done plus declined stays within total.
unsigned retired_percent(const RoadmapPlanItem& plan) {
  return static_cast<unsigned>(plan.declined * 100 / std::max<std::uint64_t>(plan.total, 1));
}

// Once something is declined, a completed plan drops the total: 3 done and 1 declined of 4 starts
// "3 done", while a live plan starts "3/4 done".
std::string plan_count_text(const RoadmapPlanItem& plan, bool completed) {
  const std::string done = std::to_string(plan.done);
  const std::string total = std::to_string(plan.total);
  if (plan.declined == 0) return done + "/" + total + " done";
  const std::string retired = " \xc2\xb7 " + std::to_string(plan.declined) + " retired";
  return completed ? done + " done" + retired : done + "/" + total + " done" + retired;
}

IssueStatusLook issue_status_look(const HomeIssueEntry& entry) {
  if (entry.status == "active") return {"Active", "\xe2\x97\x8b", false};
  if (entry.status == "done") return {"Done", "\xe2\x9c\x93", false};
  if (entry.status == "declined") return {entry.superseded_by ? "Superseded" : "Declined", "", true};
  return {"Backlog", "", false};
}

}  // namespace ui::roadmap
