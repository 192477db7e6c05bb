/*
 * Turns issues into display views and builds the header and pane around them. Local issues are
 * sorted by time, joined with people and passed on to the home index. Blockers of the active plan
 * take a second path: plan rows are built first, then matched with the issues of linked projects.
 * Both paths copy the common fields through one helper, so a field added there reaches both kinds
 * of view.
 */
#include "ui/app/content.hpp"

#include <algorithm>

#include "git/repo.hpp"
#include "model/render/service_view.hpp"
#include "model/services/issues/service_labels.hpp"
#include "model/services/people/current_person.hpp"
#include "plan_views.hpp"
#include "ui/app/dashboard_model.hpp"
#include "ui/app/label_filters.hpp"
#include "ui/app/texts.hpp"
#include "ui/view/host.hpp"

namespace ui::app {

using view::el;
using view::Event;
using view::Node;

namespace {

// Changes only the letters a to z; other bytes, including those of UTF-8 characters, pass through.
std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return out;
}

// Keeps the text before the first T. A stamp without a T comes back whole, since substr accepts
// npos as a length, and a missing stamp gives an empty string.
std::string date_of(const std::optional<std::string>& recorded_at) {
  if (!recorded_at) return {};
  return recorded_at->substr(0, recorded_at->find('T'));
}

}  // namespace

// A linked project counts as synced when its local path lies in the git cache; one without a local
// path does not.
bool linked_project_synced(const LinkedProjectView& view) {
  return view.local_path && git::is_kavel_cache_path(*view.local_path);
}

// The banner appears only while a linked project is viewed, and the filters only when there is a
// prefix or a tally to offer. With neither, the result is an empty header element.
Node render_content_header(const FilterSignals& filters, const std::vector<std::string>& prefixes,
                           const std::vector<std::pair<std::string, std::size_t>>& tallies, std::size_t filtered_count,
                           const DashboardSignals& s) {
  auto header = el("div").cls("sticky-header");
  if (const auto& linked = s.linked_view.get()) {
    const bool synced = linked_project_synced(*linked);
    auto banner = el("div").cls("active-project-banner");
    auto help = s.help_text;
    std::string text(linked_banner_help(synced));
    view::on(banner, "mouseenter", [help, text](const Event&) { help.set(text); });
    view::on(banner, "mouseleave", [help](const Event&) { help.set(kDefaultHelpText); });
    banner.child(el("span").cls("active-project-badge").text(linked->label));
    banner.child(el("span").cls("active-project-hint")
                     .text(synced ? " \xe2\x80\x94 viewing linked project (synced via git)"
                                  : " \xe2\x80\x94 viewing linked project"));
    header.child(std::move(banner));
  }
  if (!prefixes.empty() || !tallies.empty()) {
    LabelFilterProps props{prefixes, {}, filtered_count};
    for (const auto& [label, count] : tallies) props.topics.push_back({label, count});
    header.child(label_filters("label-filters", props, filters, s.help_text));
  }
  return header;
}

// While the board is visible the pane holds an empty text node and the decision page is not built.
Node content_pane(bool board_visible, const DashboardSignals& s) {
  if (board_visible) return view::Text{};
  return detail::decision_page_for(s);
}

namespace {

// The content every view takes from its issue.
void fill_from_issue(HomeIssueView& view, const model::records::WorkspaceIssue& issue) {
  // Id, title, status and project are left to the callers: one takes them from the issue, the
  // other from the plan row.
  view.description = issue.description;
  view.resolution = issue.resolution;
  view.labels = issue.labels;
  view.files = issue.files;
  view.links = issue.links;
  view.depends_on = issue.depends_on;
  view.decision_refs = issue.decision_refs;
  view.date = date_of(issue.recorded_at);
  view.owner_id = issue.owner_id;
  view.superseded_by = issue.superseded_by;
}

}  // namespace

std::vector<HomeIssueView> build_sorted_issue_views(const std::vector<model::render::IssueRow>& rows,
                                                    const std::vector<model::records::PersonRecord>& people,
                                                    const std::optional<std::string>& current_person) {
  // Sorting pointers avoids copying the issues; they point into rows, which stays unchanged during
  // the call.
  std::vector<const model::records::WorkspaceIssue*> order;
  order.reserve(rows.size());
  for (const auto& row : rows) order.push_back(&row.issue);
  // Oldest first, with undated issues last. Two undated issues compare as equal, and the stable
  // sort keeps them in their incoming order. The stamps are compared as stored, without parsing.
  std::stable_sort(order.begin(), order.end(), [](const auto* a, const auto* b) {
    if (!a->recorded_at || !b->recorded_at) return a->recorded_at.has_value() && !b->recorded_at.has_value();
    return *a->recorded_at < *b->recorded_at;
  });
  std::vector<HomeIssueView> out;
  out.reserve(order.size());
  for (const auto* issue : order) {
    HomeIssueView view;
    view.id = issue->id;
    view.title = issue->title;
    view.status_key = std::string(model::records::issue_status_name(issue->status));
    view.status_label = upper(view.status_key);
    fill_from_issue(view, *issue);
    // An owner id that matches no person leaves the name empty while owner_id stays set. There is
    // no break, so the last match wins if ids repeat.
    if (issue->owner_id)
      for (const auto& person : people)
        if (person.user_id == *issue->owner_id) view.owner_name = person.name;
    view.ownership = model::render::ownership_line(*issue, people, current_person).label;
    view.land_commit = model::services::issues::land_field(*issue, model::records::kLandCommitKey);
    view.land_tree = model::services::issues::land_field(*issue, model::records::kLandTreeKey);
    out.push_back(std::move(view));
  }
  return out;
}

// Entries keep the time order of the sorted views. The signals are read with get, so a caller that
// renders from this index follows changes to issues, people and badges.
ui::roadmap::HomeIssueIndex home_issue_index(const Dashboard& d) {
  const auto views =
      build_sorted_issue_views(build_issue_rows(d.s.issues.get(), d.filters.document_badges.get()), d.s.people.get(),
                               model::services::people::load_current_person(d.root));
  std::vector<ui::roadmap::HomeIssueEntry> entries;
  entries.reserve(views.size());
  for (const auto& view : views)
    entries.push_back({view.id, view.title, {}, view.labels, view.status_key, view.superseded_by});
  return ui::roadmap::build_home_issue_index(std::move(entries));
}

// Gives one view for each blocker row, in row order, even when its issue cannot be found.
std::vector<HomeIssueView> collect_linked_blocker_views(const std::vector<PlanStripRow>& rows,
                                                        const std::vector<LinkedProjectView>& linked) {
  std::vector<HomeIssueView> out;
  for (const auto& row : rows) {
    if (!row.blocker) continue;
    const model::records::WorkspaceIssue* found = nullptr;
    for (const auto& project : linked) {
      if (project.key != row.project_key) continue;
      for (const auto& issue : project.issues)
        if (issue.id == row.issue_id) {
          found = &issue;
          break;
        }
      // The search ends at the first project with the row's key, whether or not the issue was in
      // it.
      break;
    }
    HomeIssueView view;
    view.id = row.issue_id;
    view.title = row.title.empty() ? row.issue_id : row.title;
    // Status and title come from the plan row, so the view agrees with the strip and can be filled
    // without the issue. An empty title falls back to the id.
    view.status_key = std::string(model::records::issue_status_name(row.status));
    view.status_label = upper(view.status_key);
    view.project_label = row.project_label;
    view.project_key = row.project_key;
    if (found) {
      fill_from_issue(view, *found);
    } else {
      view.description = kMissingBlockerText;
    }
    out.push_back(std::move(view));
  }
  return out;
}

std::vector<HomeIssueView> active_plan_blocker_views(const model::workspace::WorkspacePlan& plan,
                                                     const std::vector<model::records::WorkspaceIssue>& issues,
                                                     const std::vector<LinkedProjectView>& linked,
                                                     const std::filesystem::path& root) {
  std::vector<PlanStripRow> rows;
  // The row's injected flag lands in the blocker field, which is what the collector selects on.
  // The values are given by position, so their order must follow the fields of PlanStripRow.
  for (const auto& row :
       plans::build_plan_rows(active_plan_view(plan, issues).entries, issues, linked_plan_sources(linked), root))
    rows.push_back({row.project_key, row.project_label, row.issue_id, row.title, row.injected, row.status});
  return collect_linked_blocker_views(rows, linked);
}

}  // namespace ui::app
